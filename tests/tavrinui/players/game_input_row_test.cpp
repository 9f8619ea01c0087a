// The controls page's mapping rows and binding buttons, in a context of a started UI.
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrininput/bindings.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrininput/testing.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/game_input_row.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_state.hpp"
#include "ui_state_testing.hpp"

namespace {

using namespace tavrinui;
using PropertyId = Rml::PropertyId;
using tavrininput::GameInput;
using tavrininput::InputField;
using tavrininput::InputType;

// Builds mapping rows on a shown page, drives them with hand-made events and binding updates, and
// reads back their styles, texts and callbacks. The fixture keeps the page's context open while a
// test touches elements and records what the rows report in hovers, binds and clears. Texts are
// queued first, so a test that reads them from the document calls frame() before. The clock value
// here matters only once a test installs fixed_clock as the time source.
std::atomic<uint64_t> fixed_now{0};
// The time is in nanoseconds: a test that counts in milliseconds stores t * 1'000'000.
uint64_t fixed_clock() {
    return fixed_now.load();
}

// Gives the horizontal factor of the first 2D scale in the element's transform. Without a
// transform, or without a scale in it, the element has its natural size, hence 1.
float scale_of(const Style* style) {
    const auto& properties = style->get_properties();
    const auto it = properties.find(PropertyId::Transform);
    if (it == properties.end()) return 1.0f;
    for (const Rml::TransformPrimitive& t : it->second.Get<Rml::TransformPtr>()->GetPrimitives())
        if (t.type == Rml::TransformPrimitive::SCALE2D) return t.scale_2d.values[0];
    return 1.0f;
}

float opacity_of(const Style* style) {
    const auto& properties = style->get_properties();
    const auto it = properties.find(PropertyId::Opacity);
    // -1 lies outside the range of opacities, so a property that was never set cannot pass for 0
    // or 1.
    return it == properties.end() ? -1.0f : it->second.Get<float>();
}

class GameInputRowTest : public tavrinui::testing::UiStateTest {
protected:
    // Profiles outlive a single test, so they are reset before the UI is set up and again at the
    // end. The page stays open on return because the tests create elements straight away.
    void SetUp() override {
        tavrininput::testing::reset_profiles();
        UiStateTest::SetUp();
        page = create_context();
        page.open();
        show_context(page);
    }
    // The page has to be closed before the base class tears the UI down. The time source is put
    // back for every test, so a fixed clock cannot leak into the next one.
    void TearDown() override {
        try_close_current_context();
        UiStateTest::TearDown();
        platform::set_time_source(nullptr);
        tavrininput::testing::reset_profiles();
    }

    // Needs the page to be open. The callbacks capture the fixture and only record their
    // arguments, so a test can compare exactly what a row reported.
    GameInputRow* make_row(GameInput input) {
        GameInputContext context{tavrininput::get_input_name(input),
                                 tavrininput::get_input_description(input), input,
                                 tavrininput::is_input_clearable(input)};
        return page.create_element<GameInputRow>(
            page.get_root_element(), context, [this] { ++hovers; },
            [this](GameInput in, int index) { binds.emplace_back(in, index); },
            [this](GameInput in, bool reset) { clears.emplace_back(in, reset); });
    }
    // A frame of the page: its queued texts and Updates reach the document.
    void frame() {
        // The frame is drawn with the page closed; it is opened again so that the test can go on
        // using its elements.
        page.close();
        draw_frame();
        page.open();
    }
    // Reads the queue of the context that is open now, so the page must be open. With no frame in
    // between, the difference of two calls is the number of texts set.
    static size_t queued_texts() { return opened_context_data->queued_texts.size(); }
    // Reads the document itself, so a text that is still queued does not show yet.
    static std::string text_of(const Element* element) { return element->get_base()->GetInnerRML(); }

    ContextId page;
    int hovers = 0;
    std::vector<std::pair<GameInput, int>> binds;
    // The flag is true when the button asks for a reset and false when it asks for a clear.
    std::vector<std::pair<GameInput, bool>> clears;
};

TEST_F(GameInputRowTest, RowNamesButtonsAndTheClearOrResetButton) {
    struct Case {
        GameInput input;
        const char* icon;
        ButtonStyle style;
        bool reset;
    };
    // The last field serves twice: it names the kind of button expected and is the flag the clear
    // callback has to pass on.
    for (const Case& c : {Case{GameInput::A, "icons/Trash.svg", ButtonStyle::Danger, false},
                          Case{GameInput::TOGGLE_MENU, "icons/Reset.svg", ButtonStyle::Warning, true},
                          Case{GameInput::ACCEPT_MENU, "icons/Reset.svg", ButtonStyle::Warning, true},
                          Case{GameInput::BACK_MENU, "icons/Trash.svg", ButtonStyle::Danger, false}}) {
        const std::string name = tavrininput::get_input_name(c.input);
        SCOPED_TRACE(name);
        GameInputRow* row = make_row(c.input);
        EXPECT_EQ(row->get_debug_name(), "GameInputRow (" + name + ")");
        ASSERT_EQ(row->get_binding_buttons().size(), 2u);
        for (int i = 0; i < 2; ++i) {
            BindingButton* button = row->get_binding_buttons()[size_t(i)];
            EXPECT_EQ(button->get_debug_name(),
                      "BindingButton (" + name + " Binding " + std::to_string(i) + ")");
            // Only the first binding is the primary focus, so entering the row by keys has one
            // defined target.
            EXPECT_EQ(button->is_primary_focus(), i == 0);
            EXPECT_FALSE(button->is_recording());
        }
        IconButton* clear = row->get_clear_button();
        EXPECT_EQ(clear->get_style(), c.style);
        EXPECT_EQ(clear->get_size(), 56);
        EXPECT_EQ(clear->get_svg()->get_base()->GetAttribute<Rml::String>("src", ""), c.icon);

        // The records are shared by all rows of the loop; emptied here, they can be compared with
        // a list of exactly one entry.
        binds.clear();
        clears.clear();
        // Clicks the second button rather than the first, so an index that was always 0 would be
        // noticed.
        row->get_binding_buttons()[1]->handle_event(Event::click_event(0, 0));
        EXPECT_EQ(binds, (std::vector<std::pair<GameInput, int>>{{c.input, 1}}));
        EXPECT_TRUE(row->get_binding_buttons()[1]->is_recording());
        clear->handle_event(Event::click_event(0, 0));
        EXPECT_EQ(clears, (std::vector<std::pair<GameInput, bool>>{{c.input, c.reset}}));
    }
    // The binding button's height leaves room for its border.
    GameInputRow* row = make_row(GameInput::B);
    const auto& properties = row->get_binding_buttons()[0]->get_properties();
    // The first check ties the height to the theme's border width, the second pins the number: 56
    // - 2 * 1.1 = 53.8. A changed border width fails only the second.
    EXPECT_FLOAT_EQ(properties.at(PropertyId::Height).Get<float>(), 56 - 2 * theme::border::width);
    EXPECT_FLOAT_EQ(properties.at(PropertyId::Height).Get<float>(), 53.8f);
}

// Only gaining hover or focus is reported. The count goes to 1 on hover, stays there when hover
// ends, goes to 2 on focus and stays at 2 when focus is lost.
TEST_F(GameInputRowTest, HoverAndFocusLightTheRowAndReportIt) {
    GameInputRow* row = make_row(GameInput::Z);
    row->handle_event(Event::hover_event(true));
    EXPECT_TRUE(row->is_style_enabled("cont_opt_active"));
    EXPECT_EQ(hovers, 1);
    row->handle_event(Event::hover_event(false));
    EXPECT_FALSE(row->is_style_enabled("cont_opt_active"));
    row->handle_event(Event::focus_event(true));
    EXPECT_TRUE(row->is_style_enabled("cont_opt_active"));
    EXPECT_EQ(hovers, 2);
    row->handle_event(Event::focus_event(false));
    EXPECT_EQ(hovers, 2);
    ScrollBuffer* buffer = row->get_scroll_buffer();
    EXPECT_EQ(buffer->get_type_name(), "ScrollBuffer");
    EXPECT_FLOAT_EQ(buffer->get_properties().at(PropertyId::Top).Get<float>(), -16.0f);
}

TEST_F(GameInputRowTest, GlyphsUnknownKeysAndEmptyBindings) {
    GameInputRow* row = make_row(GameInput::A);
    BindingButton* first = row->get_binding_buttons()[0];
    BindingButton* second = row->get_binding_buttons()[1];
    struct Case {
        InputField field;
        bool unknown; // the question mark instead of text
        bool empty;
    };
    const Case cases[] = {
        {{InputType::Keyboard, 4}, false, false},          // "A"
        {{InputType::ControllerDigital, 0}, false, false}, // a prompt-font glyph
        {{InputType::Reserved, 0}, true, false},           // nothing to draw it with
        {{InputType::Keyboard, 0}, true, false},           // a key without a name
        {{InputType::None, 0}, false, true},
    };
    for (const Case& c : cases) {
        // Packs type and id into one number, which names the failing case in the output.
        SCOPED_TRACE(static_cast<int>(c.field.input_type) * 1000 + c.field.input_id);
        const std::string glyph = tavrininput::get_input_field_glyph(c.field);
        // Checks the table against the glyph lookup first, so that a wrong row is not mistaken for
        // a fault of the button.
        ASSERT_EQ(glyph == "UNKNOWN", c.unknown) << glyph;
        // Through a different binding first, so that the row sees a change.
        row->update_bindings({InputField{InputType::Keyboard, 5}, InputField{InputType::Keyboard, 5}});
        // The second slot gets a default InputField, which has to look like an empty binding: no
        // text and no question mark.
        row->update_bindings({c.field, InputField{}});
        // The label's text is read from the document below, so the queued one must be delivered
        // first.
        frame();
        EXPECT_EQ(first->get_glyph(), glyph);
        // Label and question mark are never shown together. An empty binding counts as known: its
        // label stays displayed, with no text in it.
        EXPECT_EQ(first->get_glyph_label()->get_display(), c.unknown ? Display::None : Display::Block);
        EXPECT_EQ(first->get_unknown_icon()->get_display(), c.unknown ? Display::Block : Display::None);
        EXPECT_EQ(text_of(first->get_glyph_label()), c.unknown || c.empty ? "" : glyph);
        EXPECT_EQ(text_of(first->get_glyph_label()).find("UNKNOWN"), std::string::npos);
        EXPECT_EQ(text_of(second->get_glyph_label()), "");
        EXPECT_EQ(second->get_unknown_icon()->get_display(), Display::None);
    }
}

// A player may press the input that is already bound. The row then has no new glyph to set, yet
// the button must still leave its recording state.
TEST_F(GameInputRowTest, UnchangedBindingsKeepTheirTextButEndTheRecordingLook) {
    GameInputRow* row = make_row(GameInput::B);
    const std::vector<InputField> fields = {{InputType::Keyboard, 5}, {InputType::ControllerDigital, 1}};
    row->update_bindings(fields);
    frame();
    BindingButton* button = row->get_binding_buttons()[0];
    button->handle_event(Event::click_event(0, 0));
    ASSERT_TRUE(button->is_recording());
    // While recording, the indicator takes the place of the glyph through opacity alone; both go
    // back once the bindings are updated.
    EXPECT_EQ(opacity_of(button->get_recording_indicator()), 1.0f);
    EXPECT_EQ(opacity_of(button->get_glyph_label()), 0.0f);
    // Taken after the click, so whatever the click queued is not counted. No frame may run before
    // the last comparison, since it would deliver the queue.
    const size_t before = queued_texts();
    row->update_bindings(fields);
    EXPECT_EQ(queued_texts(), before); // no glyph text set
    EXPECT_FALSE(button->is_recording());
    EXPECT_EQ(opacity_of(button->get_recording_indicator()), 0.0f);
    EXPECT_EQ(opacity_of(button->get_glyph_label()), 1.0f);
    // One changed binding: one text.
    row->update_bindings({{InputType::Keyboard, 6}, {InputType::ControllerDigital, 1}});
    // Only the first field differs, keyboard 5 becoming 6, so the count rises by one and not by
    // two.
    EXPECT_EQ(queued_texts(), before + 1);
    EXPECT_EQ(row->get_bindings()[0], (InputField{InputType::Keyboard, 6}));
}

TEST_F(GameInputRowTest, DisabledButtonIgnoresClicksAndHover) {
    GameInputRow* row = make_row(GameInput::L);
    BindingButton* button = row->get_binding_buttons()[0];
    button->set_enabled(false);
    // Lets the queued updates run before the style is read.
    frame();
    EXPECT_TRUE(button->is_style_enabled("disabled"));
    button->handle_event(Event::click_event(0, 0));
    EXPECT_TRUE(binds.empty());
    EXPECT_FALSE(button->is_recording());
    button->handle_event(Event::hover_event(true));
    EXPECT_FALSE(button->is_style_enabled("hover"));
    EXPECT_EQ(button->is_focusable(), 2);

    button->set_enabled(true);
    frame();
    EXPECT_FALSE(button->is_style_enabled("disabled"));
    button->handle_event(Event::hover_event(true));
    EXPECT_TRUE(button->is_style_enabled("hover"));
    button->handle_event(Event::click_event(0, 0));
    // The list was still empty after the click on the disabled button, so this single entry comes
    // from the second click.
    EXPECT_EQ(binds.size(), 1u);
    EXPECT_TRUE(button->is_recording());
}

TEST_F(GameInputRowTest, RecordingDotAndFocusPulseFollowTheUiClock) {
    platform::set_time_source(fixed_clock);
    GameInputRow* row = make_row(GameInput::R);
    BindingButton* button = row->get_binding_buttons()[0];
    // Starts recording directly, without a click and so without a bind request.
    button->set_recording(true);
    for (uint64_t t : {0ull, 375ull, 1125ull}) {
        fixed_now = t * 1'000'000ull;
        frame();
        // Compares with the shared scale function at the same time in milliseconds, which shows
        // that the dot is redrawn from the clock in each frame.
        EXPECT_NEAR(scale_of(button->get_recording_dot()), recording_dot_scale(t), 1e-6) << t;
    }
    // The clock still stands at 1125 ms, the last time of the loop. The fixed number keeps the
    // check from resting on recording_dot_scale alone.
    EXPECT_NEAR(scale_of(button->get_recording_dot()), 0.775f, 1e-5);

    button->handle_event(Event::focus_event(true));
    // 200 ms lies inside the 750 ms period and away from its start and middle, so the expected
    // colour is a blend and not one of the two end colours.
    fixed_now = 200'000'000ull;
    frame();
    // Reads the same fixed clock as the frame just drawn, so the colours can be compared exactly.
    const Color pulse = get_pulse_color_value(750);
    const Rml::Colourb expected(pulse.r, pulse.g, pulse.b, pulse.a);
    const Rml::Element* base = button->get_base();
    // A local property is one set on the element itself, so a text colour inherited from a parent
    // cannot satisfy this.
    EXPECT_EQ(base->GetLocalProperty(PropertyId::Color)->Get<Rml::Colourb>(), expected);
    EXPECT_EQ(base->GetLocalProperty(PropertyId::BorderTopColor)->Get<Rml::Colourb>(), expected);
}

} // namespace
