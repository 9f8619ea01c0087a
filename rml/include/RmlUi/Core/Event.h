#pragma once
// An event travelling through the element tree: capture, target, then bubble phase.

#include <optional>

#include "ID.h"
#include "ObserverPtr.h"
#include "Variant.h"

namespace Rml {

enum class EventPhase { None = 0, Capture = 1, Target = 2, Bubble = 4 };
enum class DefaultActionPhase { None = 0, Target = 2, TargetAndBubble = 6 };

class Event {
public:
    Event(Element* target, EventId id, const String& type, const Dictionary& parameters, bool interruptible);
    // An event over a name and parameters that outlive it (the dispatcher's own): they are read in
    // place, and the parameters copied only when a listener asks to change them.
    struct BorrowParameters {};
    Event(Element* target, EventId id, const String& type, const Dictionary& parameters, bool interruptible,
          BorrowParameters);
    virtual ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    EventPhase GetPhase() const { return phase_; }
    void SetPhase(EventPhase phase) { phase_ = phase; }
    void SetCurrentElement(Element* element) { current_ = element; }
    Element* GetCurrentElement() const { return current_; }
    // Null once the target has been destroyed by a handler.
    Element* GetTargetElement() const { return target_.get(); }
    const String& GetType() const { return *type_; }
    EventId GetId() const { return id_; }
    bool operator==(EventId id) const { return id_ == id; }
    bool operator==(const String& type) const { return *type_ == type; }

    // Stops the event after the listeners of the current element have run.
    void StopPropagation();
    // Stops the event at once: later listeners on the current element are skipped too.
    void StopImmediatePropagation();
    bool IsInterruptible() const { return interruptible_; }
    bool IsPropagating() const { return !interrupted_; }
    bool IsImmediatePropagating() const { return !interrupted_immediate_; }

    template <typename T> T GetParameter(const String& key, const T& default_value) const {
        // Events carry a handful of parameters: comparing their names costs less than hashing.
        if (parameters_->size() <= 8) {
            for (const auto& [name, value] : *parameters_)
                if (name == key) return value.template Get<T>(default_value);
            return default_value;
        }
        auto it = parameters_->find(key);
        return it == parameters_->end() ? default_value : it->second.Get<T>(default_value);
    }
    // The pointer position of a mouse event: its "mouse_x" and "mouse_y" parameters as floats, 0
    // where absent or not a number. Every listener on the way asks for it: it is read once while
    // the parameters are the dispatcher's (nothing can change them then), and afresh each time
    // once a listener has taken them for changing.
    Vector2f GetMousePosition() const;
    const Dictionary& GetParameters() const { return *parameters_; }
    Dictionary& GetParameters() {
        if (!own_parameters_) parameters_ = &own_parameters_.emplace(*parameters_);
        return *own_parameters_;
    }

private:
    // Made only when the event owns its parameters (copied from the borrowed ones on the first
    // request to change them), and its name (the owning constructor).
    std::optional<Dictionary> own_parameters_;
    const Dictionary* parameters_; // own_parameters_ or the borrowed ones
    ObserverPtr<Element> target_;
    Element* current_ = nullptr;
    std::optional<String> own_type_;
    const String* type_; // own_type_ or the borrowed name
    EventId id_;
    EventPhase phase_ = EventPhase::None;
    mutable Vector2f mouse_position_;
    mutable bool mouse_position_read_ = false;
    bool interruptible_;
    bool interrupted_ = false;
    bool interrupted_immediate_ = false;
};

class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void ProcessEvent(Event& event) = 0;
    virtual void OnAttach(Element* /*element*/) {}
    virtual void OnDetach(Element* /*element*/) {}
};

class EventListenerInstancer {
public:
    virtual ~EventListenerInstancer() = default;
    // Makes a listener for an inline event attribute ("onclick" and the like); null attaches nothing.
    virtual EventListener* InstanceEventListener(const String& value, Element* element) = 0;
};

// The registry of event types: names, ids, and how each travels.
namespace EventSpecificationInterface {
struct EventTraits {
    EventId id;
    bool interruptible;
    bool bubbles;
    DefaultActionPhase default_action_phase;
    String type;
};
// Known or already used names return their id; a new name gets a new id (bubbling, interruptible).
EventId GetIdOrInsert(const String& type);
const EventTraits& Get(EventId id);
const EventTraits& GetOrInsert(const String& type);
} // namespace EventSpecificationInterface

} // namespace Rml
