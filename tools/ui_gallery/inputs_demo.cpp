// The "inputs" demo: a radio row (second option checked, third focused), large and small
// toggles off, on, disabled and one caught mid-slide, an icon toggle in both states,
// three sliders (Double with precision 2, Percent, a disabled Integer one), a closed
// select with a chosen value and an open one whose list is drawn in the top layer.
#include <string>

#include <RmlUi/Core.h>
#include <RmlUi/Core/Elements/ElementFormControlSelect.h>

#include "gallery.hpp"
#include "tavrinui/radio.hpp"
#include "tavrinui/select.hpp"
#include "tavrinui/slider.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/toggles.hpp"

namespace tavrinui::gallery {

namespace {

// The demo's clock: as fixed as the gallery's, at the same moment, so that the pulses
// match the other demos and the sliding knob stays where the demo left it.
uint64_t demo_now = 0;
uint64_t demo_clock() {
    return demo_now;
}

Container* row(ContextId context, Element* parent, const std::string& caption) {
    Container* r =
        context.create_element<Container>(parent, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    r->set_align_items(AlignItems::Center);
    r->set_gap(24, Unit::Dp);
    r->set_margin_bottom(28, Unit::Dp);
    Label* label = context.create_element<Label>(r, caption, LabelStyle::Small);
    label->set_color(theme::Color::TextDim);
    label->set_width(120, Unit::Dp);
    return r;
}

Element* cell(ContextId context, Element* parent, float width) {
    Element* c = context.create_element<Element>(parent, 0u, "div", false);
    c->set_width(width, Unit::Dp);
    return c;
}

const SelectOption* demo_profiles() {
    static const SelectOption list[] = {
        {"Keyboard profile", "keyboard", 0},
        {"Controller profile", "controller", 1},
        {"Custom profile", "custom", 2},
    };
    return list;
}

} // namespace

void build_inputs_demo(Gallery& gallery) {
    demo_now = 200'000'000ull; // the gallery's pulse moment
    platform::set_time_source(demo_clock);
    const ContextId context = gallery.context();
    Element* page = context.create_element<Element>(gallery.root(), 0u, "div", false);
    page->set_padding(32, Unit::Dp);

    Radio* radio = context.create_element<Radio>(row(context, page, "Radio"));
    for (const char* text : {"Off", "Low", "Medium", "High"})
        radio->add_option(text);
    radio->set_index(1);
    RadioOption* focused = radio->get_options()[2];
    focused->set_style_enabled("focus", true);
    focused->queue_update(); // the pulse

    for (bool large : {true, false}) {
        Container* r = row(context, page, large ? "Toggle, large" : "Toggle, small");
        context.create_element<Toggle>(r, large);
        context.create_element<Toggle>(r, large)->set_checked(true);
        Toggle* disabled_off = context.create_element<Toggle>(r, large);
        disabled_off->set_enabled(false);
        Toggle* disabled_on = context.create_element<Toggle>(r, large);
        disabled_on->set_checked(true);
        disabled_on->set_enabled(false);
        // Switched on 25 ms before the picture: caught on its way (18.5 dp along).
        Toggle* sliding = context.create_element<Toggle>(r, large);
        demo_now -= 25'000'000ull;
        sliding->set_checked(true, true, false, false);
        demo_now += 25'000'000ull;
        sliding->handle_event(Event::update_event());
    }

    Container* icons = row(context, page, "Icon toggle");
    context.create_element<IconToggle>(icons, "icons/Keyboard.svg", true, "icons/Cont.svg");
    context.create_element<IconToggle>(icons, "icons/Keyboard.svg", true, "icons/Cont.svg")
        ->set_checked(true);

    Container* sliders = row(context, page, "Sliders");
    Slider* fine = context.create_element<Slider>(cell(context, sliders, 300), SliderType::Double);
    fine->set_min_value(0);
    fine->set_max_value(2);
    fine->set_step_value(0.05);
    fine->set_precision(2);
    fine->set_value(1.35);
    Slider* percent = context.create_element<Slider>(cell(context, sliders, 300), SliderType::Percent);
    percent->set_value(72.6);
    Slider* disabled = context.create_element<Slider>(cell(context, sliders, 300), SliderType::Integer);
    disabled->set_max_value(10);
    disabled->set_step_value(1);
    disabled->set_value(3);
    disabled->set_enabled(false);

    const std::vector<SelectOption> options(demo_profiles(), demo_profiles() + 3);
    Container* selects = row(context, page, "Selects");
    selects->set_align_items(AlignItems::FlexStart);
    Element* closed_cell = cell(context, selects, 320);
    closed_cell->set_id("closed-select");
    context.create_element<Select>(closed_cell, options, "controller");
    Element* open_cell = cell(context, selects, 320);
    open_cell->set_id("open-select");
    Select* open = context.create_element<Select>(open_cell, options, "keyboard");
    gallery.rml_context()->Update();
    static_cast<Rml::ElementFormControlSelect*>(open->get_base())->ShowSelectBox();
}

} // namespace tavrinui::gallery
