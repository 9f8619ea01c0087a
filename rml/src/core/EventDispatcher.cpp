/*
 * Sends an event along a path of elements, from the outermost ancestor in to the target and back
 * out, then runs the default actions. Dispatch and DispatchToChain record the path as observers
 * before any handler runs, and DispatchPath walks it, skipping elements destroyed on the way. For
 * each element a bit mask rules out most needless work before RunListeners collects the matching
 * listeners and calls them. One Event object serves the whole walk, so a stop in one phase is seen
 * by the later ones.
 */
#include "EventDispatcher.h"

#include <algorithm>
#include <new>

namespace Rml::detail {

// Calls the listeners of one element for one phase. Listeners added while they run wait for
// the next event; listeners removed before their turn are skipped. The matching listeners are
// collected before the first one runs: up to a handful on the stack, more on the heap.
void EventDispatcher::RunListeners(Element* element, const ObserverPtr<Element>& alive, Event& event,
                                   EventPhase phase) {
    const uint64_t bit = Element::ListenerBit(event.GetId());
    // At the target both kinds of listener take part, so the two masks are joined; elsewhere the
    // phase picks one.
    const uint64_t bits = phase == EventPhase::Target
                              ? element->capture_listener_bits_ | element->bubble_listener_bits_
                          : phase == EventPhase::Capture ? element->capture_listener_bits_
                                                         : element->bubble_listener_bits_;
    if ((bits & bit) == 0) return;
    const EventId id = event.GetId();
    Element::SingleListener& single = element->single_listener_;
    // The element remembers the last lookup that found exactly one listener. The entry holds only
    // while the list version, the id and the phase all match, so a changed version sends us back
    // to the list.
    if (single.listener != nullptr && single.version == element->listeners_version_ && single.id == id &&
        single.phase == phase) {
        event.SetPhase(phase);
        event.SetCurrentElement(element);
        // The handler may destroy the element, so nothing of it is touched after this call.
        single.listener->ProcessEvent(event);
        return;
    }
    constexpr int local_size = 8;
    ListenerCall local[local_size];
    int count = 0;
    for (const auto& l : element->listeners_) {
        if (l.id != id) continue;
        if (phase != EventPhase::Target && (phase == EventPhase::Capture) != l.in_capture_phase) continue;
        // A ninth match does not fit the local array, so the collection starts again on the heap.
        if (count == local_size) {
            RunManyListeners(element, alive, event, phase); // nothing has run yet
            return;
        }
        local[count++] = {l.listener, l.in_capture_phase};
    }
    if (count == 1) {
        // Remembered before the call, since the entry lives inside the element and the handler may
        // destroy that.
        single = {local[0].listener, element->listeners_version_, id, phase};
        // Nothing ran since the element was found alive with this listener attached.
        event.SetPhase(phase);
        event.SetCurrentElement(element);
        local[0].listener->ProcessEvent(event);
    } else if (count != 0) {
        RunCollected(element, alive, event, phase, local, count);
    }
}

void EventDispatcher::RunManyListeners(Element* element, const ObserverPtr<Element>& alive, Event& event,
                                       EventPhase phase) {
    Vector<ListenerCall> calls;
    const EventId id = event.GetId();
    for (const auto& l : element->listeners_) {
        if (l.id != id) continue;
        if (phase != EventPhase::Target && (phase == EventPhase::Capture) != l.in_capture_phase) continue;
        calls.push_back({l.listener, l.in_capture_phase});
    }
    RunCollected(element, alive, event, phase, calls.data(), static_cast<int>(calls.size()));
}

void EventDispatcher::RunCollected(Element* element, const ObserverPtr<Element>& alive, Event& event,
                                   EventPhase phase, const ListenerCall* calls, int count) {
    // Phase and current element are set once here, because they are the same for every listener in
    // the batch.
    event.SetPhase(phase);
    event.SetCurrentElement(element);
    // While no listener was added or removed, every one collected is still attached.
    const uint64_t version = element->listeners_version_;
    for (int i = 0; i < count; ++i) {
        // The previous listener may have destroyed the element; this test must come before the
        // version is read from it.
        if (!alive) return;
        const ListenerCall& call = calls[i];
        bool still = element->listeners_version_ == version;
        // The list changed, so the pointer collected earlier may be stale. It is only compared,
        // not followed, until an entry with the same listener, id and phase flag is found again.
        if (!still) {
            for (auto& l : element->listeners_)
                if (l.listener == call.listener && l.id == event.GetId() &&
                    l.in_capture_phase == call.capture) {
                    still = true;
                    break;
                }
        }
        if (!still) continue;
        call.listener->ProcessEvent(event);
        // StopPropagation lets the other listeners of this element finish; only the immediate
        // variant ends the batch.
        if (!event.IsImmediatePropagating()) return;
    }
}

inline bool EventDispatcher::MayListen(const Element* e, uint64_t bit, EventPhase phase) {
    const uint64_t bits = phase == EventPhase::Target ? e->capture_listener_bits_ | e->bubble_listener_bits_
                          : phase == EventPhase::Capture ? e->capture_listener_bits_
                                                         : e->bubble_listener_bits_;
    return (bits & bit) != 0;
}

// The mask can only rule a listener out; a set bit still needs the scan of the list for the exact
// id and phase.
bool EventDispatcher::HasListener(const Element* e, EventId id, bool capture) {
    if (((capture ? e->capture_listener_bits_ : e->bubble_listener_bits_) & Element::ListenerBit(id)) == 0)
        return false;
    for (auto& l : e->listeners_)
        if (l.id == id && l.in_capture_phase == capture) return true;
    return false;
}

bool EventDispatcher::Dispatch(Element* target, EventId id, const String& type, const Dictionary& parameters,
                               bool interruptible, bool bubbles, DefaultActionPhase default_phase) {
    if (!target) return false;
    // The path: the target first, then its ancestors. Observed so that a handler may destroy any of them.
    // A path of usual depth is kept on the stack.
    constexpr size_t stack_depth = 32;
    // Raw storage avoids constructing 32 observers for a short path. The count tells the
    // destructor of StackPath how many were really built, so it must rise only after the placement
    // new.
    alignas(ObserverPtr<Element>) unsigned char storage[stack_depth * sizeof(ObserverPtr<Element>)];
    struct StackPath {
        ObserverPtr<Element>* path;
        size_t count = 0;
        ~StackPath() {
            for (size_t i = 0; i < count; ++i)
                path[i].~ObserverPtr<Element>();
        }
    } path{reinterpret_cast<ObserverPtr<Element>*>(storage)};
    // The capture phase runs before any handler: when no ancestor listens in it now, none can.
    uint64_t capture_bits = 0;
    Element* e = target;
    for (; e && path.count < stack_depth; e = e->parent_) {
        new (&path.path[path.count]) ObserverPtr<Element>(e->GetObserverPtr());
        ++path.count;
        // The target's own capture listeners are left out: they run in the target phase, not in
        // the capture walk.
        if (e != target) capture_bits |= e->capture_listener_bits_;
    }
    // A remaining element means the path has more than 32 entries. For 33, the first 32 are on the
    // stack, and the walk is repeated from the target to get one contiguous array.
    if (e) {
        // Deeper than the stack holds: the whole path on the heap.
        Vector<ObserverPtr<Element>> heap_path;
        for (Element* a = target; a; a = a->parent_) {
            heap_path.push_back(a->GetObserverPtr());
            if (a != target) capture_bits |= a->capture_listener_bits_;
        }
        return DispatchPath(heap_path.data(), heap_path.size(), id, type, parameters, interruptible, bubbles,
                            default_phase, (capture_bits & Element::ListenerBit(id)) != 0, true);
    }
    // The bubble walk is passed as needed without a check, because a capture or target handler may
    // still add a bubble listener to an ancestor.
    return DispatchPath(path.path, path.count, id, type, parameters, interruptible, bubbles, default_phase,
                        (capture_bits & Element::ListenerBit(id)) != 0, true);
}

void EventDispatcher::DispatchToChain(Element* innermost, size_t targets, bool outer_first, EventId id,
                                      const Dictionary& parameters) {
    if (!innermost || targets == 0) return;
    const auto& traits = EventSpecificationInterface::Get(id);
    Vector<ObserverPtr<Element>> path;
    Vector<char> capture_above, bubble_above; // any listener strictly above index i
    for (Element* e = innermost; e; e = e->parent_)
        path.push_back(e->GetObserverPtr());
    capture_above.assign(path.size(), 0);
    bubble_above.assign(path.size(), 0);
    // Runs from the second outermost element inwards, each entry building on the one above it. For
    // a path of three, index 1 looks at element 2, then index 0 at element 1 plus the result for
    // index 1. The outermost keeps 0, having nothing above.
    for (size_t i = path.size() - 1; i-- > 0;) {
        const Element* above = path[i + 1].get();
        capture_above[i] = capture_above[i + 1] || HasListener(above, id, true);
        bubble_above[i] = bubble_above[i + 1] || HasListener(above, id, false);
    }
    targets = std::min(targets, path.size());
    for (size_t k = 0; k < targets; ++k) {
        // With three targets, outer_first visits indexes 2, 1, 0; otherwise 0, 1, 2.
        size_t i = outer_first ? targets - 1 - k : k;
        // An earlier event's handler may have destroyed this element, in which case it gets no
        // event.
        if (!path[i]) continue;
        // The tail of the path starting at i is itself a complete path, with element i as target,
        // so the observers are shared by all the events.
        DispatchPath(path.data() + i, path.size() - i, id, traits.type, parameters, traits.interruptible,
                     traits.bubbles, traits.default_action_phase, capture_above[i] != 0,
                     bubble_above[i] != 0);
    }
}

bool EventDispatcher::DispatchPath(const ObserverPtr<Element>* path, size_t path_size, EventId id,
                                   const String& type, const Dictionary& parameters, bool interruptible,
                                   bool bubbles, DefaultActionPhase default_phase, bool walk_capture,
                                   bool walk_bubble) {
    Element* target = path[0].get();
    if (!target) return false;
    // The event borrows type and parameters, which the callers keep alive until this function
    // returns.
    Event event(target, id, type, parameters, interruptible, Event::BorrowParameters{});
    const uint64_t bit = Element::ListenerBit(id);
    // Starting at 1 makes the loop below run zero times. Otherwise it goes from path_size - 1 down
    // to 1, so index 0, the target, is left to its own phase.
    const size_t capture_from = walk_capture ? path_size : 1;
    for (size_t i = capture_from; i-- > 1;) {
        Element* e = path[i].get();
        if (!e) continue;
        if (MayListen(e, bit, EventPhase::Capture)) RunListeners(e, path[i], event, EventPhase::Capture);
        if (!event.IsPropagating()) break;
    }
    if (event.IsPropagating()) {
        if (Element* e = path[0].get(); e && MayListen(e, bit, EventPhase::Target))
            RunListeners(e, path[0], event, EventPhase::Target);
    }
    // A type that does not bubble ends at its target, but it has still gone through the capture
    // phase above.
    if (bubbles && walk_bubble && event.IsPropagating()) {
        for (size_t i = 1; i < path_size; ++i) {
            Element* e = path[i].get();
            if (!e) continue;
            if (MayListen(e, bit, EventPhase::Bubble)) RunListeners(e, path[i], event, EventPhase::Bubble);
            if (!event.IsPropagating()) break;
        }
    }

    const bool propagating = event.IsPropagating();
    // A listener that stopped the event also prevents the default actions.
    if (propagating && default_phase != DefaultActionPhase::None) {
        if (Element* e = path[0].get()) {
            event.SetPhase(EventPhase::Target);
            event.SetCurrentElement(e);
            e->ProcessDefaultAction(event);
        }
        if (default_phase == DefaultActionPhase::TargetAndBubble) {
            // Ancestors get their default action even if the target is gone by now, until one of
            // the actions stops the event.
            for (size_t i = 1; i < path_size && event.IsPropagating(); ++i) {
                Element* e = path[i].get();
                if (!e) continue;
                event.SetPhase(EventPhase::Bubble);
                event.SetCurrentElement(e);
                e->ProcessDefaultAction(event);
            }
        }
    }
    // Read again rather than taken from the value above, since a default action can stop the event
    // too.
    return event.IsPropagating();
}

} // namespace Rml::detail
