// The "buttons" demo: Button, IconButton and PillButton in every style and in the states
// base, hover, focus (ring at a fixed pulse time), disabled and hover + disabled; the
// sizes; the four label styles; text fields; inside and outside borders; a settings page
// frame with header and footer shown.
#include <string>

#include "gallery.hpp"
#include "tavrinui/buttons.hpp"
#include "tavrinui/theme.hpp"

namespace tavrinui::gallery {

namespace {

// Builds one tall page of widgets for a still picture. The page is a stack of rows under the
// gallery's root: row() and caption() lay out each line, and set_state() forces a button into a
// state by switching its styles, since no pointer or keyboard input takes part. The main grid
// crosses seven styles with five states, and later rows add sizes, labels, text fields, borders
// and a page frame. The gallery's context has to be open while the page is built.
const char* const style_names[] = {"Primary", "Secondary", "Tertiary", "Success",
                                   "Warning", "Danger",    "Basic"};

// The bottom margin is part of the row, so stacked rows need no spacing from their callers. `gap`
// only spaces the children inside the row.
Container* row(ContextId context, Element* parent, float gap = 14) {
    Container* r =
        context.create_element<Container>(parent, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    r->set_align_items(AlignItems::Center);
    r->set_gap(gap, Unit::Dp);
    r->set_margin_bottom(14, Unit::Dp);
    return r;
}

// A `width` of 0 or less sets no width at all. A positive one makes the label a fixed column, as
// the 100 dp captions at the start of the rows do.
void caption(ContextId context, Element* parent, const std::string& text, float width = 0) {
    Label* label = context.create_element<Label>(parent, text, LabelStyle::Small);
    label->set_color(theme::Color::TextDim);
    if (width > 0) label->set_width(width, Unit::Dp);
}

// Puts a button into one of the five states.
void set_state(ButtonBase* button, int state) {
    switch (state) {
    case 1:
        button->set_style_enabled("hover", true);
        break;
    case 2:
        button->set_style_enabled("focus", true);
        break;
    case 3:
        button->set_enabled(false);
        break;
    case 4:
        button->set_style_enabled("hover", true);
        button->set_enabled(false);
        break;
    // State 0 lands here and leaves the button as it was created, as would a number outside 1 to
    // 4.
    default:
        break;
    }
}

} // namespace

void build_buttons_demo(Gallery& gallery) {
    const ContextId context = gallery.context();
    Element* page = context.create_element<Element>(gallery.root(), 0u, "div", false);
    page->set_padding(24, Unit::Dp);

    Container* header = row(context, page);
    // Takes up the 100 dp that the style names use in the rows below, so that the state captions
    // start to the right of that column.
    caption(context, header, "", 100);
    for (const char* state : {"base", "hover", "focus", "disabled", "hover + disabled"})
        caption(context, header, state, 5 * 46.0f + 4 * 8);

    for (uint32_t s = 0; s < 7; ++s) {
        // The index is both the enum value and the place in style_names, so that array has to keep
        // the order of ButtonStyle and hold an entry for each pass of the loop.
        const auto style = static_cast<ButtonStyle>(s);
        Container* r = row(context, page, 8);
        caption(context, r, style_names[s], 100);
        for (int state = 0; state < 5; ++state) {
            Container* cell = row(context, r, 6);
            // The cell also comes from row(), whose 14 dp bottom margin would otherwise add to
            // that of the row around it.
            cell->set_margin_bottom(0, Unit::Dp);
            // 230 + 32 - 6 = 256 dp, whatever the three widgets measure, so a state begins at the
            // same x in every style row.
            cell->set_width(5 * 46.0f + 4 * 8 - 6, Unit::Dp);
            set_state(context.create_element<Button>(cell, "Play", style, 48), state);
            set_state(context.create_element<IconButton>(cell, "icons/X.svg", style, 48), state);
            set_state(context.create_element<PillButton>(cell, "2", "icons/Cont.svg", style, 48), state);
        }
    }

    Container* sizes = row(context, page);
    caption(context, sizes, "Sizes", 100);
    context.create_element<Button>(sizes, "Size 48", ButtonStyle::Primary, 48);
    context.create_element<Button>(sizes, "Size 72", ButtonStyle::Primary, 72);
    for (int size : {32, 48, 72})
        context.create_element<IconButton>(sizes, "icons/Trash.svg", ButtonStyle::Tertiary, size);
    context.create_element<PillButton>(sizes, "Player 1", "icons/Keyboard.svg", ButtonStyle::Secondary, 56);
    context.create_element<PillButton>(sizes, "Text only", "", ButtonStyle::Secondary, 56);
    context.create_element<PillButton>(sizes, "", "icons/Question.svg", ButtonStyle::Secondary, 56);
    context.create_element<PillButton>(sizes, "", "icons/Reset.svg", ButtonStyle::Basic, 32);

    Container* labels = row(context, page, 24);
    caption(context, labels, "Labels", 100);
    const char* label_names[] = {"Small", "Normal", "Large", "Header"};
    // Label i is drawn in style i, so the names have to follow the order of LabelStyle.
    for (uint32_t i = 0; i < 4; ++i)
        context.create_element<Label>(labels, std::string(label_names[i]), static_cast<LabelStyle>(i));

    Container* inputs = row(context, page, 24);
    caption(context, inputs, "Text fields", 100);
    context.create_element<TextInput>(inputs, true)->set_text("Player One");
    context.create_element<TextInput>(inputs, false)->set_text("secret");
    TextInput* focused = context.create_element<TextInput>(inputs, true);
    // The text holds markup characters, so the picture shows how a field treats them.
    focused->set_text("focused <b>&");
    focused->set_style_enabled("focus", true);

    Container* borders = row(context, page, 40);
    caption(context, borders, "Borders", 100);
    for (bool inside : {true, false}) {
        Element* box = context.create_element<Element>(borders, 0u, "div", false);
        // Makes the box the containing block for absolutely positioned children.
        box->set_position(Position::Relative);
        box->set_width(120, Unit::Dp);
        box->set_height(50, Unit::Dp);
        box->set_background_color(theme::Color::Elevated);
        PseudoBorder* border = context.create_element<PseudoBorder>(box, inside, 3.0f, 4.0f);
        border->set_border_color(theme::Color::Warning);
        border->set_border_radius(6, Unit::Dp);
    }

    Container* frame_row = row(context, page);
    caption(context, frame_row, "Page", 100);
    Element* frame = context.create_element<Element>(frame_row, 0u, "div", false);
    frame->set_width(900, Unit::Dp);
    frame->set_height(260, Unit::Dp);
    frame->set_display(Display::Flex);
    ConfigPage* config = context.create_element<ConfigPage>(frame, 0u);
    config->set_background_color(theme::Color::Background2);
    ConfigHeaderFooter* top = config->add_header();
    context.create_element<Label>(top->left, std::string("Settings"), LabelStyle::Header);
    context.create_element<IconButton>(top->right, "icons/Quit.svg", ButtonStyle::Tertiary, 48);
    // The body is used without a call that adds it, whereas the header and footer come from
    // add_header() and add_footer().
    context.create_element<Label>(config->body->left, std::string("Option list"), LabelStyle::Normal);
    context.create_element<Label>(config->body->right, std::string("Description pane"), LabelStyle::Normal);
    ConfigHeaderFooter* bottom = config->add_footer();
    context.create_element<Button>(bottom->right, "Apply", ButtonStyle::Primary, 48);
}

} // namespace tavrinui::gallery
