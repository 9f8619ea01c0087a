#pragma once
#include "RmlUi/Core/Element.h"

namespace Rml::detail {

class EventDispatcher {
public:
    // Runs capture, target and bubble phases, then the default actions. Returns true when the
    // event was not stopped. Elements and listeners may be added, removed or destroyed by handlers.
    static bool Dispatch(Element* target, EventId id, const String& type, const Dictionary& parameters,
                         bool interruptible, bool bubbles, DefaultActionPhase default_phase);
    // Sends one event of the given id to each of the first `targets` elements of a chain (an
    // element followed by its ancestors), in the order given by `outer_first`. The chain's
    // observers and its listener summary are built once, so a chain of depth d costs O(d) plus
    // the listeners that actually run, not O(d^2).
    static void DispatchToChain(Element* innermost, size_t targets, bool outer_first, EventId id,
                                const Dictionary& parameters);

private:
    struct ListenerCall {
        EventListener* listener;
        bool capture;
    };
    // Calls the listeners of one element for one phase.
    static void RunListeners(Element* element, const ObserverPtr<Element>& alive, Event& event,
                             EventPhase phase);
    // The same for more listeners than RunListeners collects on the stack.
    static void RunManyListeners(Element* element, const ObserverPtr<Element>& alive, Event& event,
                                 EventPhase phase);
    // Calls listeners collected before the first of them ran, skipping those removed meanwhile.
    static void RunCollected(Element* element, const ObserverPtr<Element>& alive, Event& event,
                             EventPhase phase, const ListenerCall* calls, int count);
    static bool HasListener(const Element* e, EventId id, bool capture);
    // False when the element has no listener for the event's bit in the phase (RunListeners
    // would return at once).
    static bool MayListen(const Element* e, uint64_t bit, EventPhase phase);
    // Runs the phases along a path (target first, then its ancestors).
    static bool DispatchPath(const ObserverPtr<Element>* path, size_t path_size, EventId id,
                             const String& type, const Dictionary& parameters, bool interruptible,
                             bool bubbles, DefaultActionPhase default_phase, bool walk_capture,
                             bool walk_bubble);
};

} // namespace Rml::detail
