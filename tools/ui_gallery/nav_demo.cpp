// The "navigation" demo: a vertical list, a row with a primary member, a vertical grid of
// three rows of unequal length and a free (Auto) area. A fixed key sequence is played
// through the library context; every element shows the step numbers at which it took
// focus, and the element focused at the end has a bright border.
#include <map>
#include <string>
#include <vector>

#include <RmlUi/Core.h>

#include "gallery.hpp"
#include "tavrinui/document.hpp"
#include "tavrinui/theme.hpp"

namespace tavrinui::gallery {

namespace {

using Key = Rml::Input::KeyIdentifier;

// Items stand in the order of their creation. The first one takes the initial focus, and each
// keeps its plain name beside the element so that the final text can be rebuilt from it.
struct Page {
    ContextId context;
    std::vector<std::pair<std::string, Element*>> items;
};

// Captions are neither made focusable nor added to the page's items, so the key sequence leaves no
// step numbers on them.
Element* caption(Page& page, Element* parent, const char* text) {
    Element* label = page.context.create_element<Element>(parent, 0u, "div", true);
    label->set_text(text);
    label->set_typography(theme::Typography::LabelSM);
    label->set_color(theme::Color::TextDim);
    label->set_margin_top(14, Unit::Dp);
    label->set_margin_bottom(6, Unit::Dp);
    return label;
}

// The navigation type and the row layout are separate arguments, so the caller must keep them in
// agreement: a horizontal type goes with true, because the flex row is what puts the members side
// by side.
Element* container(Page& page, Element* parent, NavigationType type, bool row) {
    Element* e = page.context.create_element<Element>(parent, 0u, "div", false);
    if (row) {
        e->set_display(Display::Flex);
        e->set_flex_direction(FlexDirection::Row);
        e->set_gap(10, Unit::Dp);
    }
    e->set_as_navigation_container(type);
    return e;
}

// Makes a focusable box and records it in the page's items. An element made another way would get
// no step numbers at the end, even if the focus reached it.
Element* item(Page& page, Element* parent, const char* name) {
    Element* e = page.context.create_element<Element>(parent, 0u, "div", true);
    e->set_width(120, Unit::Dp);
    e->set_height(44, Unit::Dp);
    e->set_margin_bottom(8, Unit::Dp);
    e->set_padding(6, Unit::Dp);
    e->set_border_width(2, Unit::Dp);
    e->set_border_radius(theme::border::radius_sm, Unit::Dp);
    e->set_border_color(theme::Color::Border);
    e->set_background_color(theme::Color::Elevated);
    e->set_typography(theme::Typography::LabelXSM);
    e->enable_focus();
    e->set_text(name);
    page.items.emplace_back(name, e);
    return e;
}

} // namespace

void build_navigation_demo(Gallery& gallery) {
    Page page{gallery.context(), {}};
    Document* document = page.context.get_root_element();
    Element* body = container(page, document, NavigationType::Vertical, false);
    body->set_padding(24, Unit::Dp);

    caption(page, body, "VERTICAL LIST");
    Element* list = container(page, body, NavigationType::Vertical, false);
    for (const char* n : {"list 1", "list 2", "list 3"})
        item(page, list, n);

    caption(page, body, "ROW (middle member primary)");
    Element* row = container(page, body, NavigationType::Horizontal, true);
    item(page, row, "row 1");
    // The star in the name marks the primary member in the picture; the navigation setting comes
    // from the call after it.
    item(page, row, "row 2 *")->set_as_primary_focus(true);
    item(page, row, "row 3");

    caption(page, body, "VERTICAL GRID OF ROWS");
    Element* grid = container(page, body, NavigationType::VerticalGrid, false);
    // The rows hold 4, 2 and 3 cells, so going down from grid 1.3 or 1.4 finds no cell of the same
    // column in the second row.
    const std::vector<std::vector<const char*>> rows = {{"grid 1.1", "grid 1.2", "grid 1.3", "grid 1.4"},
                                                        {"grid 2.1", "grid 2.2"},
                                                        {"grid 3.1", "grid 3.2", "grid 3.3"}};
    for (const auto& cells : rows) {
        Element* line = container(page, grid, NavigationType::HorizontalGrid, true);
        for (const char* n : cells)
            item(page, line, n);
    }

    caption(page, body, "FREE AREA");
    // The spots are offsets inside this area, which is why it is positioned itself. Absolutely
    // positioned children add nothing to their parent's height, so the height is set by hand; the
    // lowest spot starts at 110 dp of the 170.
    Element* area = container(page, body, NavigationType::Auto, false);
    area->set_position(Position::Relative);
    area->set_height(170, Unit::Dp);
    const struct {
        const char* name;
        float x, y;
    } spots[] = {{"area A", 0, 0}, {"area B", 200, 20}, {"area C", 60, 110}, {"area D", 420, 90}};
    for (const auto& spot : spots) {
        Element* e = item(page, area, spot.name);
        e->set_position(Position::Absolute);
        e->set_left(spot.x, Unit::Dp);
        e->set_top(spot.y, Unit::Dp);
    }

    // Lay out, then play the keys with the context closed, as the UI thread does.
    gallery.run_frames(1);
    Rml::Context* rml = gallery.rml_context();
    // Keyed by the RmlUi element because that is what the focus query returns; get_base() leads
    // from an item to its key.
    std::map<Rml::Element*, std::string> visits;
    int step = 0;
    // Each call uses up one step number, so it must run exactly once after the first focus and
    // once after each key. An element focused at steps 0 and 4 collects "0, 4". A key that leaves
    // the focus in place adds another number to the same element.
    auto note = [&] {
        Rml::Element* focus = rml->GetFocusElement();
        std::string& text = visits[focus];
        text += (text.empty() ? "" : ", ") + std::to_string(step++);
    };
    // The first item, "list 1", is focused directly and noted as step 0, so the fifteen keys below
    // are steps 1 to 15.
    page.items.front().second->focus();
    note();
    const Key keys[] = {Key::KI_DOWN,  Key::KI_DOWN,  Key::KI_DOWN,  Key::KI_RIGHT, Key::KI_DOWN,
                        Key::KI_RIGHT, Key::KI_RIGHT, Key::KI_RIGHT, Key::KI_DOWN,  Key::KI_DOWN,
                        Key::KI_DOWN,  Key::KI_RIGHT, Key::KI_DOWN,  Key::KI_RIGHT, Key::KI_UP};
    const ContextId context = page.context;
    context.close();
    for (Key key : keys) {
        // The key is handled within this call, so the new focus can be noted at once; the update
        // then brings the document up to date before the next key.
        rml->ProcessKeyDown(key, 0);
        note();
        rml->Update();
    }
    // Opened again before the items are changed below, which also leaves the context open for the
    // caller, as it was on entry.
    context.open();
    Rml::Element* last = rml->GetFocusElement();
    for (auto& [name, element] : page.items) {
        // A lookup with find adds no entry for an item that was not visited; such an item keeps
        // its plain name and colours.
        auto visit = visits.find(element->get_base());
        if (visit == visits.end()) continue;
        // An item visited at step 0 alone reads "list 1  #0".
        element->set_text(name + "  #" + visit->second);
        element->set_background_color(theme::Color::Primary, 77);
        if (element->get_base() == last) {
            element->set_border_color(theme::Color::Warning);
            element->set_border_width(4, Unit::Dp);
        }
    }
}

} // namespace tavrinui::gallery
