// The "theme" demo: every theme colour as a labelled swatch, the eight typographies, a
// sentence coloured through <tavrin-color> markup, and one element in each state of its
// named styles.
#include <string>

#include "gallery.hpp"
#include "tavrinui/theme.hpp"

namespace tavrinui::gallery {

namespace {

// Indexed by the numeric value of theme::Typography, so the order must follow that enumeration. A
// name too many does not compile, but one too few leaves a null pointer, which typographies()
// would turn into a std::string with undefined behaviour.
const char* const typography_names[theme::typography_count] = {
    "Header1", "Header2", "Header3", "LabelLG", "LabelMD", "LabelSM", "LabelXSM", "Body",
};

Element* block(ContextId context, Element* parent) {
    return context.create_element<Element>(parent, 0u, "div", false);
}

// The text goes in through set_text; a line that needs markup has to replace it through
// set_text_unsafe, as colour_markup() does.
Element* label(ContextId context, Element* parent, std::string_view text) {
    Element* element = context.create_element<Element>(parent, 0u, "div", true);
    element->set_text(text);
    return element;
}

// The heading is a sibling of what follows, not its parent: callers add their content to the page
// after this call, and that order places it under the heading.
Element* section(ContextId context, Element* page, std::string_view title) {
    Element* heading = label(context, page, title);
    heading->set_typography(theme::Typography::LabelSM);
    heading->set_color(theme::Color::TextDim);
    heading->set_margin_top(18, Unit::Dp);
    heading->set_margin_bottom(8, Unit::Dp);
    return heading;
}

// Walks the colour values from 0 up to the theme's count and asks the theme for each name, so a
// colour added there appears here without a change, provided the values stay consecutive.
void colour_swatches(ContextId context, Element* page) {
    section(context, page, "THEME COLOURS");
    Element* grid = block(context, page);
    // Cells of 106 dp with gaps of 6 wrap to the page's width: ten in a line need 10 x 106 + 9 x 6
    // = 1114 dp.
    grid->set_display(Display::Flex);
    grid->set_flex_wrap(FlexWrap::Wrap);
    grid->set_gap(6, Unit::Dp);
    for (uint32_t i = 0; i < theme::color_count; ++i) {
        const auto color = static_cast<theme::Color>(i);
        Element* cell = block(context, grid);
        cell->set_width(106, Unit::Dp);
        Element* swatch = block(context, cell);
        swatch->set_height(34, Unit::Dp);
        swatch->set_background_color(color);
        // The thin border keeps the swatch's outline visible where its colour is close to the
        // background.
        swatch->set_border_width(1, Unit::Dp);
        swatch->set_border_color(theme::Color::BorderSoft);
        swatch->set_border_radius(theme::border::radius_sm, Unit::Dp);
        Element* name = label(context, cell, theme::get_theme_color_name(color));
        name->set_font_size(11, Unit::Dp);
        name->set_line_height(15, Unit::Dp);
        // A long name stays on one line, so the cells keep the same height, though the name may
        // run past the cell's width.
        name->set_white_space(WhiteSpace::NoWrap);
    }
}

// Each line is set in the typography it names; index 0 gives "Header1: Play ball 0123".
void typographies(ContextId context, Element* page) {
    section(context, page, "TYPOGRAPHY");
    for (uint32_t i = 0; i < theme::typography_count; ++i) {
        Element* line = label(context, page, std::string(typography_names[i]) + ": Play ball 0123");
        line->set_typography(static_cast<theme::Typography>(i));
        line->set_margin_bottom(4, Unit::Dp);
    }
}

void colour_markup(ContextId context, Element* page) {
    section(context, page, "COLOUR MARKUP");
    // Created empty because label() would set the sentence as plain text; the call below sets it
    // with its colour tags.
    Element* sentence = label(context, page, "");
    sentence->set_typography(theme::Typography::LabelLG);
    sentence->set_text_unsafe("Words set through markup: <tavrin-color primary>primary</tavrin-color>, "
                              "<tavrin-color secondary>secondary</tavrin-color>, "
                              "<tavrin-color warning>warning</tavrin-color>, "
                              "<tavrin-color danger>danger</tavrin-color> and "
                              "<tavrin-color success>success</tavrin-color>.");
}

// Four boxes share three style objects and differ in which style names are switched on. The base
// look is set on each box directly, and the styles change parts of it.
void named_style_states(ContextId context, Element* page) {
    section(context, page, "NAMED STYLES");
    Element* row = block(context, page);
    row->set_display(Display::Flex);
    row->set_gap(16, Unit::Dp);

    // Sets no text colour, so a hovered box keeps the one from its base look.
    Style* hover = context.create_style();
    hover->set_background_color(theme::Color::Primary, 77);
    hover->set_border_color(theme::Color::Primary, 255);
    Style* disabled = context.create_style();
    disabled->set_background_color(theme::Color::Elevated, 3);
    disabled->set_border_color(theme::Color::Primary, 51);
    disabled->set_color(theme::Color::TextDim, 128);
    // Covers the state with both names on. It sets background, border and text colour, which is
    // everything the other two styles set between them, so the combined look has its own value for
    // each.
    Style* hover_disabled = context.create_style();
    hover_disabled->set_background_color(theme::Color::Primary, 19);
    hover_disabled->set_border_color(theme::Color::Primary, 63);
    hover_disabled->set_color(theme::Color::Text, 128);

    struct State {
        const char* caption;
        bool hover;
        bool disabled;
    };
    // The four combinations of the two flags, one box for each.
    const State states[] = {{"base", false, false},
                            {"hover", true, false},
                            {"disabled", false, true},
                            {"hover + disabled", true, true}};
    for (const State& state : states) {
        Element* box = context.create_element<Element>(row, 0u, "div", true);
        box->set_text(state.caption);
        box->set_typography(theme::Typography::LabelMD);
        box->set_color(theme::Color::Text);
        box->set_padding(14, Unit::Dp);
        box->set_min_width(180, Unit::Dp);
        box->set_text_align(TextAlign::Center);
        box->set_border_width(theme::border::width, Unit::Dp);
        box->set_border_radius(theme::border::radius_md, Unit::Dp);
        box->set_border_color(theme::Color::Primary, 204);
        box->set_background_color(theme::Color::Primary, 13);
        box->add_style(hover, "hover");
        box->add_style(disabled, "disabled");
        // Tied to both names at once, unlike the two styles above, which depend on one name each.
        box->add_style(hover_disabled, {"hover", "disabled"});
        // The states are switched by hand, so the still picture needs no pointer over a box.
        box->set_style_enabled("hover", state.hover);
        box->set_style_enabled("disabled", state.disabled);
        // Enabling the element is a separate setting from the style named "disabled"; both follow
        // the same flag so that they agree.
        box->set_enabled(!state.disabled);
        // Comes last, once the styles are attached and their names switched, so that it works from
        // the final state.
        box->apply_styles();
    }
}

} // namespace

// Each section adds itself to the end of the same page, so the order of these calls is the order
// in the picture.
void build_theme_demo(Gallery& gallery) {
    const ContextId context = gallery.context();
    Element* page = block(context, gallery.root());
    page->set_padding(24, Unit::Dp);
    Element* title = label(context, page, "Theme");
    title->set_typography(theme::Typography::Header2);
    colour_swatches(context, page);
    typographies(context, page);
    colour_markup(context, page);
    named_style_states(context, page);
}

} // namespace tavrinui::gallery
