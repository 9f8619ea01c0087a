#pragma once
// `Document`: the root element of a UI context. It remembers the element that last had
// focus and the focusable element the mouse last entered (the UI core restores focus
// from them), and it moves focus with the arrow keys between the navigation containers
// of its tree: vertical lists, horizontal rows, grids and free (Auto) areas.
#include <cstdint>
#include <vector>

#include "tavrinui/element.hpp"

namespace tavrinui {

// A move being resolved: the focused element, the step along the axis and the key's direction.
struct NavigationRequest {
    Element* origin = nullptr;
    int step = 0;
    NavigationType axis = NavigationType::Vertical;
    NavDirection direction = NavDirection::Down;
};

class Document : public Element {
public:
    Document(ResourceId resource_id, Rml::Element* document);
    ~Document() override;

    bool handle_key_event_before(Rml::Event& event) override;
    std::string_view get_type_name() override { return "Document"; }

    // One Update of the document on the next frame, where the focused element is captured.
    void request_focus_capture();
    // Remembers the element as last hovered when it takes focus in the tab order.
    void note_hovered(Element* element);
    // Forgets the element if it is the remembered focused or hovered one.
    void on_element_destroyed(Element* element);
    Element* get_last_focused() const { return last_focused_; }
    Element* get_last_hovered() const { return last_hovered_; }
    void set_last_focused(Element* element) { last_focused_ = element; }
    void set_last_hovered(Element* element) { last_hovered_ = element; }
    bool is_focus_capture_pending() const { return focus_capture_pending_; }
    uint32_t update_count() const { return update_count_; }

    // The navigation steps, public for the benchmark and the tests. `rebuild` refills the
    // member lists of every container from the tree; `find_next` climbs from `from` to the
    // next target (null: none; the document itself: past the outermost container);
    // `enter` descends into a target to the element that takes focus (null: none).
    void rebuild_nav_children(Element* focused);
    Element* find_next(const NavigationRequest& request, Element* from, int column);
    Element* enter(const NavigationRequest& request, Element* target);

protected:
    void process_event(const Event& event) override;

private:
    Element* last_focused_ = nullptr;
    Element* last_hovered_ = nullptr;
    bool focus_capture_pending_ = false;
    uint32_t update_count_ = 0;
};

// The orientation of a container type: Vertical for Vertical and VerticalGrid,
// Horizontal for Horizontal and HorizontalGrid, else the type itself.
NavigationType nav_orientation(NavigationType type);

} // namespace tavrinui
