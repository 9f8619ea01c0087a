/*
 * Carries one event through its listeners and keeps the table of event types. An Event either
 * copies its type and parameters or borrows them from the caller; the code reads them through
 * pointers that work the same for both. Stopping an event just sets flags, which the dispatcher
 * checks between calls. The table is filled with the built-in types on first use and grows as
 * unknown names are asked for, so an id is also a position in it.
 */
#include "RmlUi/Core/Event.h"

#include <cstring>
#include <deque>

#include "RmlUi/Core/Element.h"

namespace Rml {

// Copies the type and parameters, so the arguments may go away before the event does. The pointers
// are taken from the copies, so the copies must be declared before the pointers in the class:
// members are initialised in declaration order.
Event::Event(Element* target, EventId id, const String& type, const Dictionary& parameters,
             bool interruptible)
    : own_parameters_(parameters), parameters_(&*own_parameters_),
      target_(target ? target->GetObserverPtr() : ObserverPtr<Element>()), own_type_(type),
      type_(&*own_type_), id_(id), interruptible_(interruptible) {}

// Keeps pointers to the caller's type and parameters, so both must outlive the event. The own
// copies stay empty, which is how GetMousePosition recognises a borrowing event.
Event::Event(Element* target, EventId id, const String& type, const Dictionary& parameters,
             bool interruptible, BorrowParameters)
    : parameters_(&parameters), target_(target ? target->GetObserverPtr() : ObserverPtr<Element>()),
      type_(&type), id_(id), interruptible_(interruptible) {}

Event::~Event() = default;

Vector2f Event::GetMousePosition() const {
    const bool borrowed = !own_parameters_;
    // The stored position is reused for a borrowing event, so its dictionary must not change while
    // the event is in use.
    if (borrowed && mouse_position_read_) return mouse_position_;
    // "mouse_x" and "mouse_y" compared at a fixed length, in one pass over the parameters.
    Vector2f position;
    for (const auto& [name, value] : *parameters_) {
        // The length test comes first, so neither memcmp nor name[6] can read past the end of a
        // shorter name.
        if (name.size() != 7 || std::memcmp(name.data(), "mouse_", 6) != 0) continue;
        if (name[6] == 'x')
            position.x = value.Get<float>(0.0f);
        else if (name[6] == 'y')
            position.y = value.Get<float>(0.0f);
    }
    if (borrowed) {
        mouse_position_ = position;
        mouse_position_read_ = true;
    }
    return position;
}

void Event::StopPropagation() {
    if (interruptible_) interrupted_ = true;
}

void Event::StopImmediatePropagation() {
    if (interruptible_) {
        interrupted_ = true;
        interrupted_immediate_ = true;
    }
}

namespace EventSpecificationInterface {
namespace {
struct Registry {
    std::deque<EventTraits> traits_by_id; // indexed by id; deque keeps references stable
    Vector<const EventTraits*> lookup;    // the same, one step away
    UnorderedMap<String, EventId> by_name;
    Registry() {
        using P = DefaultActionPhase;
        struct Row {
            EventId id;
            const char* name;
            bool interruptible;
            bool bubbles;
            P phase;
        };
        // The rows must stand in the numeric order of EventId without gaps, because each row's
        // position becomes its index in both tables.
        static const Row rows[] = {
            {EventId::Invalid, "invalid", false, false, P::None},
            {EventId::Mousedown, "mousedown", true, true, P::TargetAndBubble},
            {EventId::Mousescroll, "mousescroll", true, true, P::None},
            {EventId::Mouseover, "mouseover", true, true, P::Target},
            {EventId::Mouseout, "mouseout", true, true, P::Target},
            {EventId::Focus, "focus", false, false, P::Target},
            {EventId::Blur, "blur", false, false, P::Target},
            {EventId::Keydown, "keydown", true, true, P::TargetAndBubble},
            {EventId::Keyup, "keyup", true, true, P::TargetAndBubble},
            {EventId::Textinput, "textinput", true, true, P::TargetAndBubble},
            {EventId::Mouseup, "mouseup", true, true, P::TargetAndBubble},
            {EventId::Click, "click", true, true, P::TargetAndBubble},
            {EventId::Dblclick, "dblclick", true, true, P::TargetAndBubble},
            {EventId::Load, "load", false, false, P::None},
            {EventId::Unload, "unload", false, false, P::None},
            {EventId::Show, "show", false, false, P::None},
            {EventId::Hide, "hide", false, false, P::None},
            {EventId::Mousemove, "mousemove", true, true, P::None},
            {EventId::Dragmove, "dragmove", true, true, P::None},
            {EventId::Drag, "drag", true, true, P::Target},
            {EventId::Dragstart, "dragstart", true, true, P::Target},
            {EventId::Dragover, "dragover", true, true, P::None},
            {EventId::Dragdrop, "dragdrop", true, true, P::None},
            {EventId::Dragout, "dragout", true, true, P::None},
            {EventId::Dragend, "dragend", true, true, P::None},
            {EventId::Handledrag, "handledrag", false, true, P::None},
            {EventId::Resize, "resize", false, false, P::None},
            {EventId::Scroll, "scroll", false, true, P::None},
            {EventId::Animationend, "animationend", false, true, P::None},
            {EventId::Transitionend, "transitionend", false, true, P::None},
            {EventId::Change, "change", true, true, P::None},
            {EventId::Submit, "submit", true, true, P::None},
            {EventId::Tabchange, "tabchange", true, true, P::None},
        };
        for (const Row& r : rows) {
            traits_by_id.push_back({r.id, r.interruptible, r.bubbles, r.phase, r.name});
            lookup.push_back(&traits_by_id.back());
            // Invalid stays out of the name map, so index 0 serves as the answer for failed
            // lookups.
            if (r.id != EventId::Invalid) by_name.emplace(r.name, r.id);
        }
    }
};
Registry& GetRegistry() {
    static Registry* registry = new Registry; // never destroyed: used from static destructors
    return *registry;
}
} // namespace

const EventTraits& GetOrInsert(const String& type) {
    Registry& r = GetRegistry();
    auto it = r.by_name.find(type);
    if (it != r.by_name.end()) return r.traits_by_id[static_cast<size_t>(it->second)];
    // With all ids used up, a new name is not registered and gets the Invalid entry instead.
    if (r.traits_by_id.size() >= static_cast<size_t>(EventId::MaxNumIds)) return r.traits_by_id[0];
    EventId id = static_cast<EventId>(r.traits_by_id.size());
    // A type first seen here can be stopped, bubbles, and has no default action. Its id is the
    // size before the push, so it equals the new entry's index.
    r.traits_by_id.push_back({id, true, true, DefaultActionPhase::None, type});
    r.lookup.push_back(&r.traits_by_id.back());
    r.by_name.emplace(type, id);
    return r.traits_by_id.back();
}

EventId GetIdOrInsert(const String& type) {
    return GetOrInsert(type).id;
}

const EventTraits& Get(EventId id) {
    Registry& r = GetRegistry();
    size_t i = static_cast<size_t>(id);
    // An id beyond the table falls back to the Invalid entry, so the reference is valid for any
    // id.
    return *(i < r.lookup.size() ? r.lookup[i] : r.lookup[0]);
}

} // namespace EventSpecificationInterface
} // namespace Rml
