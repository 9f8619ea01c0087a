// The element core: construction and destruction, children, named styles, disabled
// propagation, text, attributes, focus and geometry.
#include "tavrinui/element.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <RmlUi/Core.h>
#include <RmlUi/Core/Elements/ElementFormControlSelect.h>

#include "tavrinui/context.hpp"
#include "tavrinui/menu_keys.hpp"
#include "tavrinui/ui_callbacks.hpp"

namespace tavrinui {

namespace {

// While an element destroys its subtree, the elements still to destroy: descendants
// met on the way are appended instead of being destroyed from inside their parent's
// destructor, so that the depth of a tree never becomes the depth of the stack.
thread_local std::vector<Element*>* destruction_queue = nullptr;

// The library stores box-sizing as a keyword index, 0 for content-box and 1 for border-box, and
// the constructor passes this number with Unit::KEYWORD. With border-box, padding and border count
// inside the set width and height.
constexpr int box_sizing_border_box = 1;

// The elements whose event handling is running on this thread, innermost first: an
// element destroyed by its own handler is marked here, so that the rest of the
// translation leaves it alone.
struct RunningHandler {
    // Compared by address in ~Element and not dereferenced, so the record stays usable after the
    // element is gone.
    const Element* element;
    bool destroyed;
    RunningHandler* outer;
};
// Head of a linked list whose records live on the stack of ProcessEvent. Each call pushes its
// record before translating and puts back the outer one afterwards, so nested dispatches unwind in
// order.
thread_local RunningHandler* running_handlers = nullptr;

// Makes plain text show literally when it is parsed as RML, with line breaks kept. Each input
// character is looked at once, so the ampersand of a produced entity is not escaped again: "a<b"
// becomes "a&lt;b".
std::string escape_rml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\n':
            out += "<br/>";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

} // namespace

// Converting a double outside the target's range is undefined behaviour in C++, so the ends are
// clamped before the cast. Fractions are cut off: 3.9 gives 3, -2.0 gives 0 and 5e9 gives
// 4294967295.
uint32_t saturate_to_u32(double value) {
    if (!(value > 0.0)) return 0; // NaN, zero and negatives
    if (value >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(value);
}

// --- Construction and destruction ---

Element::Element(ResourceId resource_id, Element* parent, uint32_t events_enabled, std::string_view tag,
                 bool can_set_text)
    : Style(resource_id), events_enabled_(events_enabled), can_set_text_(can_set_text) {
    // Construction needs an open context, since the library element is created by that context's
    // document.
    Rml::ElementDocument* document = get_current_context().get_document();
    owned_rml_element_ = document->CreateElement(std::string(tag));
    if (parent != nullptr) {
        // Ownership moves into the library tree and owned_rml_element_ becomes empty. The
        // destructor and detach_for_teardown read that emptiness as "the library parent owns it".
        rml_element_ = parent->rml_element_->AppendChild(std::move(owned_rml_element_));
        parent->add_child(this);
        parent_ = parent;
    } else {
        // Without a parent the wrapper keeps ownership, and the library element is freed together
        // with the owned_rml_element_ member.
        rml_element_ = owned_rml_element_.get();
    }
    // The observer turns null when the library destroys the element. Cleanup goes through it
    // because the raw rml_element_ pointer would dangle unnoticed.
    rml_alive_ = rml_element_->GetObserverPtr();
    set_display(Display::Block);
    set_property(Rml::PropertyId::BoxSizing, Rml::Property(box_sizing_border_box, Rml::Unit::KEYWORD));
    register_event_listeners(events_enabled);
}

// Wraps a library element that already exists and is owned elsewhere. As a shim, its destructor
// neither destroys the children nor takes the element out of the tree.
Element::Element(ResourceId resource_id, Rml::Element* existing) : Style(resource_id), is_shim_(true) {
    set_base(existing);
}

// Wraps one of the parts a select builds for itself. The search covers direct children only, takes
// the first with the given tag, and throws when there is none.
Element::Element(Element* select, std::string_view tag) : Style(ResourceId{0}), is_shim_(true) {
    Rml::Element* base = select->rml_element_;
    // Passing true counts the non-DOM children as well. A select's own parts are of that kind, and
    // the default count would miss them.
    const int count = base->GetNumChildren(true);
    for (int i = 0; i < count; ++i) {
        Rml::Element* child = base->GetChild(i);
        if (child != nullptr && child->GetTagName() == tag) {
            set_base(child);
            return;
        }
    }
    throw std::runtime_error("Select element has no child with the specified tag name");
}

Element::~Element() {
    // The whole list is walked, because a nested dispatch can have the same element in more than
    // one running handler, and each of those calls must learn that it is gone.
    for (RunningHandler* running = running_handlers; running != nullptr; running = running->outer) {
        if (running->element == this) running->destroyed = true;
    }
    // Has to come before the library element is removed, while the observer can still reach it to
    // detach this listener.
    remove_event_listeners();
    if (!is_shim_) {
        // The whole subtree is gone when this returns and destruction_queue is null again, so the
        // outermost element passes the test below while its queued descendants do not.
        if (!children_.empty()) destroy_children(true);
        // Inside a subtree's destruction only the outermost element takes its library
        // element out (with everything below it).
        if (!owned_rml_element_ && destruction_queue == nullptr) {
            if (Rml::Element* base = rml_alive_.get()) {
                if (Rml::Element* rml_parent = base->GetParentNode()) rml_parent->RemoveChild(base);
            }
        }
    }
    if (parent_ != nullptr) {
        // No dangling entry stays in the parent's list.
        auto& siblings = parent_->children_;
        // Children released by destroy_children or remove_child arrive with parent_ already null,
        // so this search runs only for an element destroyed directly.
        auto entry = std::find(siblings.begin(), siblings.end(), this);
        if (entry != siblings.end()) siblings.erase(entry);
        if (parent_->is_shim_ && !opened_context_id.is_null()) opened_context_id.unregister_root_child(this);
    }
}

// Destroys the children in one of three ways: queued for an outer destruction already under way,
// one by one when this element lives on, or as a flat loop over the whole subtree when it is
// dying.
void Element::destroy_children(bool owner_dying) {
    const ContextId context = get_current_context();
    // The list is taken out first, so that nothing run by a child's destructor sees or edits it
    // through this element.
    std::vector<Element*> children = std::move(children_);
    children_.clear();
    // With no parent_, a child's destructor does not look for itself in a sibling list.
    for (Element* child : children)
        child->parent_ = nullptr;
    // Reached from the destructor of an element that the loop below is destroying. Its children
    // are only appended, and the outer loop gets to them later.
    if (destruction_queue != nullptr) {
        destruction_queue->insert(destruction_queue->end(), children.begin(), children.end());
        return;
    }
    if (!owner_dying) {
        // This element stays: each child takes its own library element out.
        for (Element* child : children)
            context.destroy_element(child);
        return;
    }
    // Breadth first: each element's own destructor runs before its children go.
    destruction_queue = &children;
    // The vector grows while it is walked, so the loop uses an index and reads size() again on
    // each pass; iterators would be invalidated. With children B and C, where B has a child D, the
    // list starts as B, C and becomes B, C, D once B is destroyed.
    for (size_t i = 0; i < children.size(); ++i)
        context.destroy_element(children[i]);
    // The queue points at a local vector, so it must not outlive this call. The dying owner also
    // needs it null to remove its own library element.
    destruction_queue = nullptr;
}

// Cuts the wrapper's links without destroying anything. Its destructor then finds no children, no
// parent and, when the library tree owns the element, no library element to remove. Listeners go
// first because detaching them needs rml_alive_.
void Element::detach_for_teardown() {
    remove_event_listeners();
    parent_ = nullptr;
    children_.clear();
    applied_to_ = nullptr;
    if (!owned_rml_element_) {
        rml_element_ = nullptr;
        rml_alive_.reset();
    }
}

namespace {

// The library events of each bit of the events word, in the order they are attached.
struct ListenedEvent {
    EventType bit;
    Rml::EventId id;
};
// Attaching and removing both walk this table, so the two stay symmetrical. One bit may stand for
// several library events: Drag attaches three.
constexpr ListenedEvent listened_events[] = {
    {EventType::Click, Rml::EventId::Click},         {EventType::MouseButton, Rml::EventId::Mousedown},
    {EventType::MouseButton, Rml::EventId::Mouseup}, {EventType::Focus, Rml::EventId::Focus},
    {EventType::Focus, Rml::EventId::Blur},          {EventType::Hover, Rml::EventId::Mouseover},
    {EventType::Hover, Rml::EventId::Mouseout},      {EventType::Drag, Rml::EventId::Drag},
    {EventType::Drag, Rml::EventId::Dragstart},      {EventType::Drag, Rml::EventId::Dragend},
    {EventType::Text, Rml::EventId::Change},
};
// Both of these bits are served by Keydown. It is kept out of the table so that an element with
// both bits set gets one Keydown listener and not two.
constexpr uint32_t key_bits = event_bit(EventType::Navigate) | event_bit(EventType::MenuAction);

template <class Visit> void for_each_listened_event(uint32_t events, Visit visit) {
    for (const ListenedEvent& entry : listened_events) {
        if (events & event_bit(entry.bit)) visit(entry.id);
    }
    if (events & key_bits) visit(Rml::EventId::Keydown);
}

// The parameter names the mouse events are read by, made once.
const Rml::String button_key = "button";
const Rml::String key_identifier_key = "key_identifier";

// Both pointer coordinates of a mouse event (0 where absent): the handle, its track and the bar
// of a slider each translate the same drag, which reads them once.
struct MousePosition {
    float x = 0.0f, y = 0.0f;
};
MousePosition mouse_position(const Rml::Event& event) {
    const Rml::Vector2f position = event.GetMousePosition();
    return {position.x, position.y};
}

} // namespace

void Element::register_event_listeners(uint32_t events_enabled) {
    events_enabled_ = events_enabled;
    // Listeners are attached at most once; a second set would make the library report each event
    // twice.
    if (rml_element_ == nullptr || listeners_attached_) return;
    for_each_listened_event(events_enabled,
                            [&](Rml::EventId id) { rml_element_->AddEventListener(id, this); });
    listeners_attached_ = true;
}

void Element::remove_event_listeners() {
    if (!listeners_attached_) return;
    // Cleared even when the library element is already gone, since its listeners went with it and
    // nothing is left to detach.
    listeners_attached_ = false;
    Rml::Element* base = rml_alive_.get();
    if (base == nullptr) return;
    // Walks events_enabled_ again, so that word must still be the one the listeners were attached
    // with.
    for_each_listened_event(events_enabled_, [&](Rml::EventId id) { base->RemoveEventListener(id, this); });
}

// Points the wrapper at another library element, or at none. The old listeners must be removed
// before rml_alive_ is replaced, as it is the only way back to the old element.
void Element::set_base(Rml::Element* base) {
    // Remembered here because remove_event_listeners clears the flag.
    const bool listening = listeners_attached_;
    remove_event_listeners();
    rml_element_ = base;
    // Forgetting where the styles were last applied forces the next apply_styles to go through
    // them all for the new element.
    applied_to_ = nullptr;
    rml_alive_ = base != nullptr ? base->GetObserverPtr() : Rml::ObserverPtr<Rml::Element>();
    if (listening) register_event_listeners(events_enabled_);
}

// Hook for subclasses, called for Keydown when Navigate is enabled. Returning true consumes the
// key: neither a navigation nor a menu action event is made from it.
bool Element::handle_key_event_before(Rml::Event&) {
    return false;
}

// Entry point from the library. It finds the context that owns the event's target, opens it for
// the handler, and afterwards puts back the one that was open before.
void Element::ProcessEvent(Rml::Event& event) {
    // Handlers run with the event's own context open, and no other.
    ContextId own = ContextId::null();
    Rml::ElementDocument* document = nullptr;
    if (Rml::Element* target = event.GetTargetElement()) document = target->GetOwnerDocument();
    if (document != nullptr) own = get_context_from_document(document);
    if (!own.is_null() && opened_context_id == own) {
        // Already open (an event dispatched from the context's own frame or handler): closing
        // and reopening it around the handler would leave it as it is.
        RunningHandler running{this, false, running_handlers};
        running_handlers = &running;
        // The flag is passed by reference, so translate_event sees it change as soon as a handler
        // destroys this element.
        translate_event(event, own, running.destroyed);
        // Only locals are used from here on, because this may have been destroyed by the handler.
        running_handlers = running.outer;
        if (!(opened_context_id == own)) {
            // The handler left the context closed or another open: the same checks as below.
            own.close();
            own.open();
        }
        return;
    }
    // The current context is closed before the event's own is opened. At the end the order is
    // reversed: own is closed, if it was opened here, and then the previous one is reopened.
    const ContextId previous = try_close_current_context();
    bool opened = false;
    if (!own.is_null()) opened = own.open_if_not_already();
    RunningHandler running{this, false, running_handlers};
    running_handlers = &running;
    translate_event(event, own, running.destroyed);
    running_handlers = running.outer;
    if (opened) own.close();
    if (!previous.is_null()) previous.open();
}

// Turns one library event into the toolkit's events. The first switch accepts any phase, so a
// click on a child also reaches a listening ancestor; the second handles only events aimed at this
// element itself. After each handle_event the element may be gone, so destroyed is tested before
// any member is used again.
void Element::translate_event(Rml::Event& event, ContextId own, const bool& destroyed) {
    const Rml::EventId id = event.GetId();
    const bool target_phase = event.GetPhase() == Rml::EventPhase::Target;
    switch (id) {
    case Rml::EventId::Mousedown:
    case Rml::EventId::Mouseup: {
        const Rml::Variant* button = nullptr;
        // Looked up by hand so that a missing button can be told apart from button 0.
        for (const auto& [name, value] : std::as_const(event).GetParameters())
            if (name == button_key) button = &value;
        int index = -1;
        // Without a button that converts to 0, 1 or 2 no event is made, which keeps the cast to
        // MouseButton in range.
        if (button == nullptr || !button->GetInto(index) || index < 0 || index > 2) return;
        const MousePosition at = mouse_position(event);
        handle_event(Event::mouse_button_event(at.x, at.y, static_cast<MouseButton>(index),
                                               id == Rml::EventId::Mousedown));
        return;
    }
    case Rml::EventId::Click: {
        const MousePosition at = mouse_position(event);
        handle_event(Event::click_event(at.x, at.y));
        return;
    }
    case Rml::EventId::Drag: {
        const MousePosition at = mouse_position(event);
        handle_event(Event::drag_event(at.x, at.y, DragPhase::Move));
        return;
    }
    case Rml::EventId::Keydown: {
        const uint8_t key = static_cast<uint8_t>(event.GetParameter<int>(key_identifier_key, 0) & 0xFF);
        // Copied once, so that both tests below use the same word even if a handler changes the
        // element's events.
        const uint32_t events = events_enabled_;
        if (events & event_bit(EventType::Navigate)) {
            if (handle_key_event_before(event)) return;
            if (destroyed) return;
            // The order must follow the library's key identifiers, which run left, up, right, down
            // from 90: key 92 gives arrows[2], Right.
            static constexpr NavDirection arrows[] = {NavDirection::Left, NavDirection::Up,
                                                      NavDirection::Right, NavDirection::Down};
            if (key >= 90 && key <= 93) handle_event(Event::navigate_event(arrows[key - 90]));
            if (destroyed) return;
        }
        // Not an alternative to navigation: an element with both bits set can receive both events
        // from a single key press.
        if (events & event_bit(EventType::MenuAction)) {
            const MenuAction action = menu_action_from_key(key);
            if (action != MenuAction::None) handle_event(Event::menu_action_event(action));
        }
        return;
    }
    default:
        break;
    }
    // Hover, focus, drag start and end, and text changes count only for the element they are aimed
    // at. Without this test an ancestor would also report hover and focus for its descendants.
    if (!target_phase) return;
    switch (id) {
    case Rml::EventId::Mouseover:
        handle_event(Event::hover_event(true));
        // Only a pointer that moved here is remembered: a window opening under a resting
        // pointer, or a layout change under it, says nothing about where the user went.
        if (!destroyed && !own.is_null() && event.GetParameter<bool>("pointer_moved", false))
            own.get_root_element()->note_hovered(this);
        return;
    case Rml::EventId::Mouseout:
        handle_event(Event::hover_event(false));
        return;
    case Rml::EventId::Focus:
        handle_event(Event::focus_event(true));
        if (!destroyed && !own.is_null()) {
            Document* root = own.get_root_element();
            // The root taking focus itself does not ask for capture; focus on another element
            // does.
            if (root != this) root->request_focus_capture();
        }
        return;
    case Rml::EventId::Blur:
        handle_event(Event::focus_event(false));
        return;
    case Rml::EventId::Dragstart: {
        const MousePosition at = mouse_position(event);
        handle_event(Event::drag_event(at.x, at.y, DragPhase::Start));
        return;
    }
    case Rml::EventId::Dragend: {
        const MousePosition at = mouse_position(event);
        handle_event(Event::drag_event(at.x, at.y, DragPhase::End));
        return;
    }
    case Rml::EventId::Change:
        if (!(events_enabled_ & event_bit(EventType::Text))) return;
        // The new text is read from the value attribute; when there is none, no event is sent.
        if (const Rml::Variant* value = rml_element_->GetAttribute("value"))
            handle_event(Event::text_event(value->Get<std::string>()));
        return;
    default:
        return;
    }
}

// --- Properties and named styles ---

void Element::set_property(Rml::PropertyId id, const Rml::Property& property) {
    // Written to the library at once and also recorded in this element's own style, so that
    // apply_styles can write it again later.
    rml_element_->SetProperty(id, property);
    record_property(id, property);
}

void Element::clear_property(Rml::PropertyId id) {
    rml_element_->RemoveProperty(id);
    // The qualified name reaches the base class, which drops the record; a plain call would come
    // back to this method.
    Style::clear_property(id);
}

void Element::add_style(Style* style, std::string_view name) {
    add_style(style, {name});
}

// Adds a style that applies only while all of its names are enabled. The pointer is kept and read
// again by style_signature and apply_styles, so the style must live at least as long as it is
// listed here.
void Element::add_style(Style* style, std::initializer_list<std::string_view> names) {
    // One index serves both styles_ and style_pending_names_, so the two vectors must grow
    // together.
    const uint32_t index = static_cast<uint32_t>(styles_.size());
    int pending = 0;
    for (std::string_view name : names) {
        style_name_indices_.emplace(name, index);
        // Counts the names still missing. With two names of which one is already enabled it ends
        // at 1, and the style applies once it reaches 0.
        if (!is_style_enabled(name)) pending++;
    }
    styles_.push_back(style);
    style_pending_names_.push_back(pending);
    ++style_changes_;
}

void Element::set_style_enabled(std::string_view name, bool enabled) {
    const auto found = std::find(enabled_style_names_.begin(), enabled_style_names_.end(), name);
    if (enabled) {
        // A repeated call must stop here: changing the counts twice for one name would make them
        // wrong for good.
        if (found != enabled_style_names_.end()) return;
        enabled_style_names_.push_back(name);
    } else {
        if (found == enabled_style_names_.end()) return;
        *found = enabled_style_names_.back();
        enabled_style_names_.pop_back();
    }
    // Enabling takes one off the count of each style that lists the name, and disabling adds one.
    // A style with two names goes 2, 1, 0 as they are enabled, and back to 1 when either is
    // disabled.
    const int change = enabled ? -1 : 1;
    auto [first, last] = style_name_indices_.equal_range(name);
    for (auto it = first; it != last; ++it)
        style_pending_names_[it->second] += change;
    ++style_changes_;
    apply_styles();
}

bool Element::is_style_enabled(std::string_view name) const {
    return std::find(enabled_style_names_.begin(), enabled_style_names_.end(), name) !=
           enabled_style_names_.end();
}

void Element::apply_style(const Style& style) {
    for (const auto& [id, property] : style.get_properties()) {
        // Values already in place are not written again, which saves the library from marking the
        // property changed and updating the element for nothing.
        const Rml::Property* local = rml_element_->GetLocalProperty(id);
        if (local != nullptr && *local == property) continue;
        rml_element_->SetProperty(id, property);
        applied_property_writes_++;
    }
}

// Sums the counter and versions that decide what apply_styles writes, so an edit to a shared style
// is noticed without that style knowing its users. This relies on the versions only growing,
// because opposite changes would cancel out in a sum.
uint64_t Element::style_signature() const {
    uint64_t signature = style_changes_ + get_version();
    for (const Style* style : styles_)
        signature += style->get_version();
    return signature;
}

void Element::apply_styles() {
    const uint64_t signature = style_signature();
    // Skips the work only if the library element, the styles and the element's local properties
    // are all as the last run left them. A property written directly changes the local version and
    // causes a new pass.
    if (rml_element_ != nullptr && applied_to_ == rml_element_ && applied_signature_ == signature &&
        applied_local_version_ == rml_element_->GetLocalPropertiesVersion())
        return;
    // The element's own properties go first. Enabled styles then override them in the order they
    // were added, and once a style is disabled this pass brings back the own value wherever one is
    // recorded.
    apply_style(*this);
    for (size_t i = 0; i < styles_.size(); ++i) {
        if (style_pending_names_[i] == 0) apply_style(*styles_[i]);
    }
    if (rml_element_ == nullptr) return;
    applied_to_ = rml_element_;
    applied_signature_ = signature;
    // Read after the writes above, since they change the version themselves.
    applied_local_version_ = rml_element_->GetLocalPropertiesVersion();
}

// --- Enabled state ---

void Element::set_enabled(bool enabled) {
    enabled_ = enabled;
    // Run again with the last state received from the parent, so enabling an element under a
    // disabled parent leaves it disabled.
    propagate_disabled(disabled_from_parent_);
}

void Element::propagate_disabled(bool disabled_from_parent) {
    // Iterative over the subtree: a deep tree must not become a deep stack.
    struct Step {
        Element* element;
        bool from_parent;
    };
    std::vector<Step> pending{{this, disabled_from_parent}};
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        Element* element = step.element;
        // Stored even when the effective state stays the same, because a later set_enabled starts
        // from it.
        element->disabled_from_parent_ = step.from_parent;
        const bool disabled = step.from_parent || !element->enabled_;
        // An unchanged element ends the walk on this branch, since its children already follow its
        // state. If a parent is enabled while its child is disabled by its own flag, that child's
        // subtree is not visited.
        if (disabled == element->disabled_) continue;
        element->disabled_ = disabled;
        if (disabled)
            element->rml_element_->SetAttribute("disabled", true);
        else
            element->rml_element_->RemoveAttribute("disabled");
        if (element->events_enabled_ & event_bit(EventType::Enable))
            element->handle_event(Event::enable_event(!disabled));
        // Children in order: pushed in reverse so that the first is handled first.
        for (auto it = element->children_.rbegin(); it != element->children_.rend(); ++it)
            pending.push_back({*it, disabled});
    }
}

// --- Children ---

void Element::add_child(Element* child) {
    // An element that takes text keeps no list of children.
    if (can_set_text_) return;
    children_.push_back(child);
    if (is_shim_) get_current_context().register_root_child(child);
}

bool Element::remove_child(ResourceId child, bool destroy) {
    const ContextId context = get_current_context();
    auto entry = std::find_if(children_.begin(), children_.end(),
                              [&](Element* e) { return e->get_resource_id() == child; });
    if (entry == children_.end()) return false;
    Element* element = *entry;
    children_.erase(entry);
    // Cleared before any destruction, so that the destructor does not search the list the element
    // has just left.
    element->parent_ = nullptr;
    if (is_shim_) context.unregister_root_child(element);
    if (destroy) context.destroy_element(element);
    return true;
}

void Element::clear_children() {
    get_current_context();
    if (!children_.empty()) destroy_children(false);
}

void Element::set_parent(Element* new_parent) {
    // Only moves an element that already has a parent; one created without a parent is left as it
    // is.
    if (parent_ == nullptr || new_parent == nullptr) return;
    get_current_context();
    auto& siblings = parent_->children_;
    auto entry = std::find(siblings.begin(), siblings.end(), this);
    if (entry != siblings.end()) siblings.erase(entry);
    if (parent_->is_shim_) get_current_context().unregister_root_child(this);
    // Taken from its actual library parent: a control may have moved it into one of its
    // own parts (a select keeps its options in its list box).
    Rml::Element* library_parent = rml_element_->GetParentNode();
    // RemoveChild hands ownership back, and moved keeps the library element alive until the new
    // parent takes it.
    Rml::ElementPtr moved = library_parent != nullptr ? library_parent->RemoveChild(rml_element_) : nullptr;
    parent_ = new_parent;
    if (moved) rml_element_ = new_parent->rml_element_->AppendChild(std::move(moved));
    new_parent->add_child(this);
}

// --- Text and attributes ---

void Element::set_text(std::string_view text) {
    if (!can_set_text_) return;
    // The change is queued on the context and not made here. Escaping happens now, so the queue
    // carries RML from both setters.
    get_current_context().queue_set_text(this, escape_rml(text));
}

// The string is used as RML, so tags in it take effect; a caller who wants literal characters must
// escape them first.
void Element::set_text_unsafe(std::string_view rml) {
    if (!can_set_text_) return;
    get_current_context().queue_set_text(this, std::string(rml));
}

void Element::set_id(const std::string& id) {
    id_ = id;
    if (rml_element_ != nullptr) rml_element_->SetId(id);
}

void Element::set_attribute(const std::string& name, const std::string& value) {
    rml_element_->SetAttribute(name, value);
}

std::string Element::get_input_text() const {
    return rml_element_->GetAttribute<std::string>("value", std::string());
}

void Element::set_input_text(std::string_view text) {
    rml_element_->SetAttribute("value", std::string(text));
}

void Element::set_src(std::string_view src) {
    rml_element_->SetAttribute("src", std::string(src));
}

Element* Element::add_option(std::string_view text, std::string_view value) {
    if (rml_element_->GetTagName() != "select") return nullptr;
    // Created as a child of the select, with no events and with text allowed, because set_text
    // ignores elements built without that flag.
    Element* option = get_current_context().create_element<Element>(this, 0u, "option", true);
    option->set_text(text);
    option->set_attribute("value", std::string(value));
    return option;
}

void Element::set_select_value(std::string_view value) {
    if (rml_element_->GetTagName() != "select") return;
    if (auto* select = dynamic_cast<Rml::ElementFormControlSelect*>(rml_element_))
        select->SetValue(std::string(value));
}

bool Element::is_pseudo_class_set(const std::string& pseudo_class) const {
    return rml_element_->IsPseudoClassSet(pseudo_class);
}

// --- Values ---

uint32_t Element::get_input_value_u32() {
    const ElementValue value = get_input_value();
    if (const uint32_t* u = std::get_if<uint32_t>(&value)) return *u;
    // Floating values are clamped and cut: -1.5 gives 0 and 7.9 gives 7. A value that holds none
    // of the three number types gives 0.
    if (const float* f = std::get_if<float>(&value)) return saturate_to_u32(*f);
    if (const double* d = std::get_if<double>(&value)) return saturate_to_u32(*d);
    return 0;
}

float Element::get_input_value_float() {
    const ElementValue value = get_input_value();
    // A float holds whole numbers exactly only up to 2^24, so 16777217 comes back as 16777216. The
    // double version below keeps any uint32_t exact.
    if (const uint32_t* u = std::get_if<uint32_t>(&value)) return static_cast<float>(*u);
    if (const float* f = std::get_if<float>(&value)) return *f;
    if (const double* d = std::get_if<double>(&value)) return static_cast<float>(*d);
    return 0.0f;
}

double Element::get_input_value_double() {
    const ElementValue value = get_input_value();
    if (const uint32_t* u = std::get_if<uint32_t>(&value)) return static_cast<double>(*u);
    if (const float* f = std::get_if<float>(&value)) return *f;
    if (const double* d = std::get_if<double>(&value)) return *d;
    return 0.0;
}

// --- Focus, scrolling, updates, callbacks ---

bool Element::focus() {
    return rml_element_->Focus(false);
}

void Element::blur() {
    rml_element_->Blur();
}

void Element::enable_focus() {
    set_tab_index_auto();
    set_focusable(true);
    set_nav_auto(NavDirection::Up);
    set_nav_auto(NavDirection::Down);
    set_nav_auto(NavDirection::Left);
    set_nav_auto(NavDirection::Right);
}

// The result is a code and not a truth value: 2 means it cannot take focus, 1 that it can and has
// an automatic tab index, 0 that it can but its tab index is not automatic.
int Element::is_focusable() const {
    if (!rml_element_->IsVisible(false) || !enabled_) return 2;
    const Rml::Style::ComputedValues& computed = rml_element_->GetComputedValues();
    if (computed.focus == Rml::Style::Focus::None) return 2;
    return computed.tab_index == Rml::Style::TabIndex::Auto ? 1 : 0;
}

void Element::scroll_into_view(bool smooth) {
    rml_element_->ScrollIntoView(
        Rml::ScrollIntoViewOptions(Rml::ScrollAlignment::Nearest, Rml::ScrollAlignment::Nearest,
                                   smooth ? Rml::ScrollBehavior::Smooth : Rml::ScrollBehavior::Instant));
}

void Element::queue_update() {
    // Queued by id and not by pointer, so the queue itself holds no pointer to this element.
    get_current_context().queue_element_update(resource_id_);
}

void Element::register_callback(const UICallback& callback) {
    callbacks_.push_back(callback);
}

// Callbacks are queued before process_event runs, because that call may destroy the element and
// callbacks_ with it. They are queued in the order they were registered.
void Element::handle_event(const Event& event) {
    for (const UICallback& callback : callbacks_)
        queue_ui_callback(resource_id_, event, callback);
    process_event(event);
}

// --- Geometry ---

float Element::get_absolute_left() const {
    return rml_element_->GetAbsoluteLeft();
}
float Element::get_absolute_top() const {
    return rml_element_->GetAbsoluteTop();
}
float Element::get_offset_left() const {
    return rml_element_->GetOffsetLeft();
}
float Element::get_offset_top() const {
    return rml_element_->GetOffsetTop();
}
float Element::get_scroll_left() const {
    return rml_element_->GetScrollLeft();
}
float Element::get_scroll_top() const {
    return rml_element_->GetScrollTop();
}
float Element::get_client_left() const {
    return rml_element_->GetClientLeft();
}
float Element::get_client_top() const {
    return rml_element_->GetClientTop();
}
float Element::get_client_width() const {
    return rml_element_->GetClientWidth();
}
float Element::get_client_height() const {
    return rml_element_->GetClientHeight();
}

float Element::get_dp_ratio() const {
    Rml::Context* context = rml_element_->GetContext();
    // An element that belongs to no context is treated as unscaled.
    return context != nullptr ? context->GetDensityIndependentPixelRatio() : 1.0f;
}

// --- Navigation containers ---

void Element::set_as_navigation_container(NavigationType type) {
    is_nav_container_ = true;
    nav_type_ = type;
    // Joins the nearest container above, so the element must already have its parent, and outer
    // containers should be marked before inner ones.
    if (Element* container = find_nav_container()) container->nav_children_.push_back(this);
}

Element* Element::find_nav_container() const {
    // Starts at the parent, so a container does not find itself.
    for (Element* e = parent_; e != nullptr; e = e->parent_) {
        if (e->is_nav_container_) return e;
    }
    return nullptr;
}

} // namespace tavrinui
