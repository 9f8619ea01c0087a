// The root document: focus capture, the remembered hovered element, and arrow-key
// navigation between the navigation containers of the element tree.
#include "tavrinui/document.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include <RmlUi/Core.h>

#include "tavrinui/context.hpp"

namespace tavrinui {

namespace {

// Moves the keyboard focus with the arrow keys and remembers which elements were last focused and
// hovered. A key press rebuilds the member lists of the navigation containers from the live tree,
// climbs from the focused element until a container has a neighbour in that direction, then
// descends from that neighbour to a leaf and focuses it. The lists live in the elements and are
// shared by these steps, so rebuild_nav_children must run before find_next and enter. The new
// focus is recorded later, when the next update event arrives.
std::atomic<uint32_t> document_counter{0};

// Edges in absolute coordinates with y growing downwards, so top is the smaller value.
struct Rect {
    float left, top, right, bottom;
};

// The content box in absolute coordinates.
Rect content_rect(const Element* element) {
    const Rml::Element* base = element->get_base();
    const Rml::Vector2f position = base->GetAbsoluteOffset(Rml::BoxArea::Content);
    const Rml::Vector2f size = base->GetBox().GetSize(Rml::BoxArea::Content);
    return {position.x, position.y, position.x + size.x, position.y + size.y};
}

// The smaller distance between facing edges, whichever box comes first: 0 to 100 against 120 to
// 200 gives min(20, 200) = 20.
float horizontal_gap(const Rect& a, const Rect& b) {
    return std::min(std::fabs(a.right - b.left), std::fabs(a.left - b.right));
}

// Overlap does not give 0: 0 to 50 against 40 to 90 gives min(10, 90) = 10.
float vertical_gap(const Rect& a, const Rect& b) {
    return std::min(std::fabs(a.bottom - b.top), std::fabs(a.top - b.bottom));
}

bool is_grid(NavigationType type) {
    return type == NavigationType::VerticalGrid || type == NavigationType::HorizontalGrid;
}

// Looks at the element's own visibility and not at its ancestors. The tree walks make up for that
// by not descending below a hidden element.
bool visible(const Element* element) {
    return element->get_base() != nullptr && element->get_base()->IsVisible(false);
}

// Takes focus by itself and stops in the tab order.
bool focusable_in_tab_order(const Rml::Element* base) {
    const Rml::Style::ComputedValues& computed = base->GetComputedValues();
    return computed.focus == Rml::Style::Focus::Auto && computed.tab_index == Rml::Style::TabIndex::Auto;
}

// The nearest member in the request's direction among those wholly beyond `from`.
Element* find_spatial(const NavigationRequest& request, Element* from, const std::vector<Element*>& members) {
    const Rect origin = content_rect(from);
    Element* best = nullptr;
    float best_primary = std::numeric_limits<float>::max();
    float best_secondary = std::numeric_limits<float>::max();
    for (Element* member : members) {
        if (member == nullptr || member == from) continue;
        const Rect m = content_rect(member);
        bool beyond = false;
        switch (request.direction) {
        case NavDirection::Up:
            // Boxes that just touch count as beyond; boxes that overlap along the direction do
            // not.
            beyond = m.bottom <= origin.top;
            break;
        case NavDirection::Down:
            beyond = m.top >= origin.bottom;
            break;
        case NavDirection::Left:
            beyond = m.right <= origin.left;
            break;
        case NavDirection::Right:
            beyond = m.left >= origin.right;
            break;
        }
        if (!beyond) continue;
        const float h = horizontal_gap(origin, m);
        const float v = vertical_gap(origin, m);
        // The gap along the requested axis ranks first and the other one breaks ties. Moving
        // right, a member 10 away beats one 30 away even if it lies further off vertically.
        const bool horizontal = request.axis == NavigationType::Horizontal;
        const float primary = horizontal ? h : v;
        const float secondary = horizontal ? v : h;
        if (best == nullptr || primary < best_primary ||
            (primary == best_primary && secondary < best_secondary)) {
            best = member;
            best_primary = primary;
            best_secondary = secondary;
        }
    }
    return best;
}

// Appends, in tree order, the focusable elements below `node` (the members of a
// container that lists none by itself).
void collect_focusables(Element* node, std::vector<Element*>& list) {
    // An explicit stack in place of recursion. Each frame remembers the next child to visit, so
    // the tree must not change during the walk.
    struct Frame {
        const std::vector<Element*>* children;
        size_t next;
    };
    std::vector<Frame> stack{{&node->get_children(), 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.children->size()) {
            stack.pop_back();
            continue;
        }
        // The index is advanced before anything is pushed, because push_back can move the frames
        // and leave the reference dangling.
        Element* child = (*frame.children)[frame.next++];
        if (!visible(child) || !child->own_enabled()) continue;
        const Rml::Style::ComputedValues& computed = child->get_base()->GetComputedValues();
        // Skips the whole subtree and not just this element.
        if (computed.focus != Rml::Style::Focus::Auto) continue;
        // An element that is a tab stop is listed and its children are not searched; any other is
        // searched for tab stops below it.
        if (computed.tab_index == Rml::Style::TabIndex::Auto)
            list.push_back(child);
        else
            stack.push_back({&child->get_children(), 0});
    }
}

} // namespace

// Reduces a grid to its main axis. Other types pass through unchanged, so Auto matches neither
// axis of a key request.
NavigationType nav_orientation(NavigationType type) {
    switch (type) {
    case NavigationType::Vertical:
    case NavigationType::VerticalGrid:
        return NavigationType::Vertical;
    case NavigationType::Horizontal:
    case NavigationType::HorizontalGrid:
        return NavigationType::Horizontal;
    default:
        return type;
    }
}

Document::Document(ResourceId resource_id, Rml::Element* document) : Element(resource_id, document) {
    // The root of a context owns and destroys its children like any element.
    is_shim_ = false;
    last_focused_ = nullptr;
    last_hovered_ = nullptr;
    focus_capture_pending_ = false;
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    // As the outermost container, the document is where a climb ends when no inner container can
    // make the move.
    is_nav_container_ = true;
    nav_type_ = NavigationType::Vertical;
    debug_name_ = "Document #" + std::to_string(document_counter.fetch_add(1));
    register_event_listeners(events(EventType::Focus, EventType::Update, EventType::Navigate));
}

Document::~Document() = default;

// Puts the reading of the focus off until the next update. The flag makes several requests before
// that share one queued update.
void Document::request_focus_capture() {
    if (focus_capture_pending_) return;
    focus_capture_pending_ = true;
    queue_update();
}

// Hovering something that does not qualify keeps the earlier element remembered.
void Document::note_hovered(Element* element) {
    if (element->is_focusable() == 1) last_hovered_ = element;
}

// The two pointers do not own their elements, so they must be cleared here before they dangle.
void Document::on_element_destroyed(Element* element) {
    if (last_focused_ == element) last_focused_ = nullptr;
    if (last_hovered_ == element) last_hovered_ = nullptr;
}

void Document::process_event(const Event& event) {
    if (event.type != EventType::Update) return;
    update_count_++;
    if (!focus_capture_pending_) return;
    // If nothing has focus, the earlier element stays remembered; the request counts as served
    // either way.
    if (Element* focused = get_current_context().get_focused_element()) last_focused_ = focused;
    focus_capture_pending_ = false;
}

// Returns true when the key has been used up. On false the event goes on propagating, so others
// can still act on it.
bool Document::handle_key_event_before(Rml::Event& event) {
    if (event.GetId() != Rml::EventId::Keydown || event.GetPhase() != Rml::EventPhase::Bubble ||
        !event.IsPropagating()) {
        return false;
    }
    const int key = event.GetParameter<int>("key_identifier", 0);
    if (key < 90 || key > 93) return false;
    // The move needs the document's context open (the event's own, opened by ProcessEvent).
    if (opened_context_id.is_null() || &opened_context_data->root != this) return false;
    // Indexed by key code minus 90, so the order of the entries is tied to the codes: 91 gives
    // entry 1, which is up.
    static constexpr NavigationRequest requests[] = {
        {nullptr, -1, NavigationType::Horizontal, NavDirection::Left},
        {nullptr, -1, NavigationType::Vertical, NavDirection::Up},
        {nullptr, +1, NavigationType::Horizontal, NavDirection::Right},
        {nullptr, +1, NavigationType::Vertical, NavDirection::Down},
    };
    NavigationRequest request = requests[key - 90];
    request.origin = get_current_context().get_focused_element();
    // Rebuilt on each arrow key, since elements may have been added, hidden or disabled since the
    // last one.
    rebuild_nav_children(request.origin);
    if (request.origin == nullptr) return false;
    Element* target = find_next(request, request.origin, -1);
    if (target == nullptr) return false;
    // Getting the document itself back means the climb found no neighbour. The key is still used
    // up, and the focus stays where it is.
    if (target == this) {
        event.StopPropagation();
        return true;
    }
    // The target may be a container, which cannot simply take the focus; enter finds the leaf
    // inside it.
    Element* leaf = enter(request, target);
    if (leaf == nullptr) return false;
    event.StopPropagation();
    leaf->focus();
    request_focus_capture();
    return true;
}

void Document::rebuild_nav_children(Element* focused) {
    nav_children_.clear();
    if (!visible(this)) return;
    // Depth first over the tree without recursion. A container frame, when done, is
    // refilled from its focusable descendants if nothing listed itself, and taken out of
    // its own container's list when still empty.
    struct Frame {
        Element* node;
        Element* container;
        Element* outer; // for a container frame: the container it was listed in
        size_t next;
    };
    // Kept between calls to reuse its memory, and cleared first because its old entries point to
    // elements that may be gone.
    static thread_local std::vector<Frame> stack;
    stack.clear();
    stack.push_back({this, this, nullptr, 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.node->children_.size()) {
            // Copied, because pop_back ends the life of the frame that the reference names.
            const Frame done = frame;
            stack.pop_back();
            if (done.outer != nullptr && done.node->nav_children_.empty()) {
                collect_focusables(done.node, done.node->nav_children_);
                // The container is still the last entry of the outer list: its later siblings are
                // not visited until its own frame is done.
                if (done.node->nav_children_.empty()) done.outer->nav_children_.pop_back();
            }
            continue;
        }
        Element* child = frame.node->children_[frame.next++];
        // Read now, since the pushes below can move the frame.
        Element* container = frame.container;
        // The focused element is listed even if it is hidden or disabled, because find_next needs
        // its position to start from. Its children are not walked.
        if (child == focused) {
            container->nav_children_.push_back(child);
            continue;
        }
        if (!visible(child) || !child->enabled_) continue;
        if (child->is_nav_container_ || focusable_in_tab_order(child->rml_element_))
            container->nav_children_.push_back(child);
        // A plain element hands its container on, so deeply nested elements are listed directly in
        // the nearest container above them.
        if (!child->is_nav_container_) {
            if (!child->children_.empty()) stack.push_back({child, container, nullptr, 0});
        } else {
            child->nav_children_.clear();
            stack.push_back({child, child, container, 0});
        }
    }
}

// Goes up one container per round until one can make the move. column is the position inside a
// grid row, carried up to the enclosing grid, and -1 when there is none. The result may itself be
// a container.
Element* Document::find_next(const NavigationRequest& request, Element* from, int column) {
    while (true) {
        Element* container = from->find_nav_container();
        if (container == nullptr) return from;
        const std::vector<Element*>& members = container->nav_children_;
        const auto found = std::find(members.begin(), members.end(), from);
        // An element outside the rebuilt lists has no place to move from.
        if (found == members.end()) return nullptr;
        const int index = static_cast<int>(found - members.begin());
        const int size = static_cast<int>(members.size());
        const NavigationType type = container->nav_type_;
        const int next = index + request.step;
        const bool next_valid = next >= 0 && next < size && members[size_t(next)] != nullptr;

        // Between two rows of a grid: keep the column.
        if (column >= 0 && is_grid(type) && is_grid(from->nav_type_) && from->nav_type_ != type &&
            next_valid) {
            Element* row = members[size_t(next)];
            const std::vector<Element*>& cells = row->nav_children_;
            // An entry with no members of its own is itself the next member.
            if (cells.empty()) return row;
            // A shorter row is entered at its last cell: coming from column 2 into a row of two
            // cells gives min(2, 1) = 1.
            return cells[size_t(std::min(column, static_cast<int>(cells.size()) - 1))];
        }
        if (nav_orientation(type) == request.axis) {
            if (next_valid) return members[size_t(next)];
            // The plain comparison of types leaves grids out, so wrapping applies to simple rows
            // and columns alone.
            if (container->nav_wrapping_ && type == request.axis && size > 0)
                return request.step > 0 ? members.front() : members.back();
            from = container;
            column = -1;
            continue;
        }
        // The key runs across this grid's main axis. Pressing down in the third cell of a row
        // climbs to the row with column 2, and the next round uses it to pick a cell in the row
        // below.
        if (is_grid(type)) {
            from = container;
            column = index;
            continue;
        }
        column = -1;
        // An Auto container has no order to step through, so its members are compared by position
        // on screen.
        if (type == NavigationType::Auto) {
            if (Element* spatial = find_spatial(request, from, members)) return spatial;
        }
        from = container;
    }
}

// Descends until the target has no members of its own. A null result means no usable member was
// found, and the caller then leaves the key alone.
Element* Document::enter(const NavigationRequest& request, Element* target) {
    while (target != nullptr && !target->nav_children_.empty()) {
        const std::vector<Element*>& members = target->nav_children_;
        if (nav_orientation(target->nav_type_) == request.axis) {
            // Enters at the near end: moving down lands on the first member, moving up on the
            // last.
            target = request.step > 0 ? members.front() : members.back();
            continue;
        }
        // When entering across the axis, a member marked as primary focus wins over the nearest
        // one.
        auto primary = std::find_if(members.begin(), members.end(),
                                    [](const Element* m) { return m != nullptr && m->is_primary_focus_; });
        if (primary != members.end()) {
            target = *primary;
            continue;
        }
        Element* nearest = nullptr;
        float best = std::numeric_limits<float>::max();
        // Without an origin, distances are measured from the top left corner of the coordinate
        // space.
        const Rect origin = request.origin != nullptr ? content_rect(request.origin) : Rect{0, 0, 0, 0};
        for (Element* member : members) {
            if (member == nullptr || member == request.origin) continue;
            const Rect m = content_rect(member);
            const float d = std::min(horizontal_gap(origin, m), vertical_gap(origin, m));
            // The strict comparison keeps the earlier member when two are equally near.
            if (d < best) {
                best = d;
                nearest = member;
            }
        }
        target = nearest;
    }
    return target;
}

} // namespace tavrinui
