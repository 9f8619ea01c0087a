// Selects: the wrapper, ring and caret, the styled parts of the library's control, marks
// and change reports from picks through the library, the caret turn, options.
#include <RmlUi/Core/Elements/ElementFormControlSelect.h>

#include "tavrinui/select.hpp"
#include "widget_test_support.hpp"

namespace {

using namespace tavrinui;
using P = Rml::PropertyId;
using TC = theme::Color;
using widget_tests::WidgetTest;

// Each record holds the shown text, the value that is matched and a data number. The data numbers
// start at 1, so a report of the data can't be mistaken for the index, which starts at 0.
const std::vector<SelectOption> profiles = {
    {"Keyboard", "kb", 1},
    {"Controller", "pad", 2},
    {"Custom", "custom", 3},
};

class SelectTest : public WidgetTest {
protected:
    // Queued updates run before the library's Update, so style changes they make are laid out
    // within the same frame.
    void frame() {
        id.apply_queued_updates();
        rml_context()->Update();
    }
    // Sends a real press and release through the context, aimed at the middle of the border box: a
    // box at (0, 0) measuring 192 by 48 is hit at (96, 24). The library finds the target by
    // position, so the element must have been laid out by an earlier frame(). The closing frame()
    // lets the results take effect.
    void click(Rml::Element* e) {
        const Rml::Vector2f p = e->GetAbsoluteOffset() + e->GetBox().GetSize(Rml::BoxArea::Border) * 0.5f;
        rml_context()->ProcessMouseMove(int(p.x), int(p.y), 0);
        rml_context()->ProcessMouseButtonDown(0, 0);
        rml_context()->ProcessMouseButtonUp(0, 0);
        frame();
    }
    // The cast is unchecked and relies on the Select's base being the library's select control.
    static Rml::ElementFormControlSelect* control(Select* s) {
        return static_cast<Rml::ElementFormControlSelect*>(s->get_base());
    }
    // The value, arrow and list box are children the library adds outside the document's normal
    // ones, so GetNumChildren needs true to count them. Returns null if no child has the tag.
    static Rml::Element* part(Select* s, const char* tag) {
        Rml::Element* base = s->get_base();
        for (int i = 0; i < base->GetNumChildren(true); ++i)
            if (base->GetChild(i)->GetTagName() == tag) return base->GetChild(i);
        return nullptr;
    }
    static std::vector<bool> marks(Select* s) {
        std::vector<bool> out;
        for (Option* o : s->get_option_elements())
            out.push_back(o->is_active());
        return out;
    }
    // Gives -1 both without a local transform and without a rotation in it, so a missing rotation
    // can't pass for an angle of 0.
    static float rotation(const Element* e) {
        const Rml::Property* p = local(e, P::Transform);
        if (p == nullptr) return -1;
        for (const Rml::TransformPrimitive& t : p->Get<Rml::TransformPtr>()->GetPrimitives())
            if (t.type == Rml::TransformPrimitive::ROTATE2D) return t.rotate_2d.values[0].number;
        return -1;
    }
};

TEST_F(SelectTest, WrapperRingCaretAndStyledParts) {
    Element* page = id.create_element<Element>(root(), 0u, "div", false);
    Select* s = id.create_element<Select>(page, profiles, "pad");
    Element* wrapper = s->get_wrapper();
    EXPECT_EQ(s->get_type_name(), "Select");
    EXPECT_EQ(s->get_events_enabled(), 94u);
    EXPECT_EQ(s->get_base()->GetTagName(), "select");
    // The wrapper took the select's place under the page.
    ASSERT_EQ(page->get_children().size(), 1u);
    EXPECT_EQ(page->get_children()[0], wrapper);
    // The Select was created with page as its parent, yet reports the wrapper. Code that moves or
    // removes the whole control has to go through get_wrapper().
    EXPECT_EQ(s->get_parent(), wrapper);
    EXPECT_EQ(s->get_base()->GetParentNode(), wrapper->get_base());
    EXPECT_EQ(length(wrapper, P::Height), 48.f);
    EXPECT_EQ(keyword(wrapper, P::Position), 1);
    ASSERT_EQ(wrapper->get_children().size(), 3u);
    EXPECT_EQ(wrapper->get_children()[0], s);
    EXPECT_EQ(wrapper->get_children()[1]->get_type_name(), "FocusBorder");
    EXPECT_FLOAT_EQ(length(wrapper->get_children()[1], P::BorderTopLeftRadius),
                    4 * theme::border::width + 12);
    EXPECT_EQ(wrapper->get_children()[2], s->get_caret());
    EXPECT_EQ(length(s->get_caret(), P::Right), 16.f);
    // The caret is a sibling of the select and lies over it. With pointer events off, a click on
    // the caret reaches the select and opens the list.
    EXPECT_EQ(keyword(s->get_caret(), P::PointerEvents), 0);
    EXPECT_EQ(length(s, P::MinWidth), 192.f);
    EXPECT_EQ(keyword(s, P::NavDown), 1);
    // The control's parts.
    Rml::Element* value = part(s, "selectvalue");
    Rml::Element* arrow = part(s, "selectarrow");
    Rml::Element* box = part(s, "selectbox");
    // The lines below dereference all three, so the test stops here if one is missing.
    ASSERT_TRUE(value && arrow && box);
    EXPECT_EQ(value->GetLocalProperty(P::Position)->Get<int>(), 2);
    EXPECT_EQ(value->GetLocalProperty(P::Left)->Get<float>(), 16.f);
    // The library's own arrow is hidden because the wrapper's caret takes its place.
    EXPECT_EQ(arrow->GetLocalProperty(P::Display)->Get<int>(), 0);
    EXPECT_EQ(box->GetLocalProperty(P::MarginTop)->Get<float>(), 4.f);
    // The options live in the list box, the library's place for them; the wrapper's focus
    // name follows the select's.
    EXPECT_EQ(s->get_option_elements()[0]->get_base()->GetParentNode(), box);
    // The two trees differ here: the library's parent of an option is the list box, while
    // get_parent() gives the Select.
    EXPECT_EQ(s->get_option_elements()[0]->get_parent(), s);
    rml_context()->Update();
    ASSERT_TRUE(s->focus());
    EXPECT_TRUE(wrapper->is_style_enabled("focus"));
    s->blur();
    EXPECT_FALSE(wrapper->is_style_enabled("focus"));
    s->set_enabled(false);
    // A disabled select keeps a quarter of the border's alpha, rounded down: 255 would become 63.
    EXPECT_EQ(colour(s, P::BorderTopColor).alpha, theme::get_theme_color(TC::ElevatedBorder).a >> 2);
    EXPECT_EQ(keyword(s, P::Focus), 0);
}

TEST_F(SelectTest, TheClosedValueIsCentredSixteenFromTheLeft) {
    Element* page = id.create_element<Element>(root(), 0u, "div", false);
    page->set_width(400, Unit::Px);
    // The value needs a font to have any height, which the last check depends on.
    page->set_font_family("Inter Variable");
    Select* s = id.create_element<Select>(page, profiles, "kb");
    frame();
    frame(); // the option's text arrives, the shown value follows it
    Rml::Element* value = part(s, "selectvalue");
    EXPECT_NE(value->GetInnerRML().find("Keyboard"), std::string::npos);
    const float w = theme::border::width;
    const Rml::Vector2f at = value->GetAbsoluteOffset() - s->get_base()->GetAbsoluteOffset();
    // An absolute left offset counts from the padding box, so the border's width comes on top of
    // the 16.
    EXPECT_NEAR(at.x, w + 16, 0.01);
    // Top 50 % of the padding box; the translation lifts it by half its own height.
    EXPECT_NEAR(at.y, 24, 0.01);
    // Makes sure that text was really laid out, since an empty value could pass the position
    // checks too.
    EXPECT_GT(value->GetBox().GetSize().y, 10.f);
}

TEST_F(SelectTest, ConstructorValues) {
    // The records and initial value handed to the constructor, with the index and marks they must
    // lead to.
    struct Case {
        std::vector<SelectOption> records;
        std::string value;
        int index;
        std::vector<bool> marks;
    };
    // A value no record has gives index -1 and no marks, and so does a list without records. When
    // records share a value, all of them are marked but the index is that of the last: "same"
    // marks A and B and gives 1.
    const Case cases[] = {
        {profiles, "pad", 1, {false, true, false}},
        {profiles, "nope", -1, {false, false, false}},
        {profiles, "", -1, {false, false, false}},
        {{{"A", "same", 0}, {"B", "same", 1}, {"C", "c", 2}}, "same", 1, {true, true, false}},
        {{}, "x", -1, {}},
    };
    for (const Case& c : cases) {
        Select* s = id.create_element<Select>(root(), c.records, c.value);
        EXPECT_EQ(s->get_selected_index(), c.index) << c.value;
        EXPECT_EQ(marks(s), c.marks) << c.value;
    }
}

TEST_F(SelectTest, PicksMarkAndReport) {
    Select* s = id.create_element<Select>(root(), profiles, "kb");
    std::vector<std::pair<std::string, int>> calls;
    // Added after construction, so the report for the initial value "kb" isn't in the list. Both
    // callbacks write to one list, which also shows the order they run in.
    s->add_change_callback([&](const SelectOption& o, int i) { calls.emplace_back(o.value, i); });
    s->add_change_callback([&](const SelectOption& o, int) { calls.emplace_back("data", o.data); });
    frame();
    // Open the list, pick the third option.
    click(s->get_base());
    // The option can be hit by position only while the list is open, so there is no point in going
    // on if it isn't.
    ASSERT_TRUE(control(s)->IsOpen());
    click(s->get_option_elements()[2]->get_base());
    EXPECT_FALSE(control(s)->IsOpen());
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, int>>{{"custom", 2}, {"data", 3}}));
    EXPECT_EQ(s->get_selected_index(), 2);
    EXPECT_EQ(marks(s), (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(s->get_option_elements()[2]->is_style_enabled("active"));
    // A value no record has: every mark cleared, nothing called, the index kept.
    s->handle_event(Event::text_event("unknown"));
    EXPECT_EQ(marks(s), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(s->get_selected_index(), 2);
    // Setting the form value from code (as the constructor does) reports as a pick would.
    s->set_select_value("pad");
    EXPECT_EQ(s->get_selected_index(), 1);
    // The last entry comes from the second callback: "pad" is at index 1 and carries data 2.
    EXPECT_EQ(calls.back(), (std::pair<std::string, int>{"data", 2}));
}

TEST_F(SelectTest, TheCaretTurnsWithTheList) {
    Select* s = id.create_element<Select>(root(), profiles, "kb");
    frame();
    EXPECT_FALSE(s->is_list_open());
    EXPECT_EQ(opened_context_data->pending_updates.count(s->get_resource_id()), 1u); // polled every frame
    click(s->get_base());
    ASSERT_TRUE(control(s)->IsOpen());
    frame();
    // IsOpen() asks the library directly, while is_list_open() is the state the Select picked up
    // by polling, so frames have to run between the click and this check.
    EXPECT_TRUE(s->is_list_open());
    EXPECT_EQ(rotation(s->get_caret()), 180.f);
    click(s->get_base());
    frame();
    EXPECT_FALSE(s->is_list_open());
    // Closing sets the rotation back to 0 and doesn't remove it, as rotation() would then give -1.
    EXPECT_EQ(rotation(s->get_caret()), 0.f);
}

TEST_F(SelectTest, OptionsPrintHoversAndMoveFromTheirLibraryParent) {
    Select* s = id.create_element<Select>(root(), profiles, "kb");
    Option* o = s->get_option_elements()[1];
    EXPECT_EQ(o->get_type_name(), "Option");
    EXPECT_EQ(o->get_events_enabled(), 30u);
    EXPECT_EQ(o->get_input_text(), "pad");
    EXPECT_EQ(length(o, P::BorderLeftWidth), 4.f);
    ::testing::internal::CaptureStdout();
    o->handle_event(Event::hover_event(true));
    o->set_enabled(false);
    o->handle_event(Event::hover_event(true));
    // Both events print the same line, so being disabled doesn't silence the option. Fetching the
    // text also ends the capture.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Option hovered: Controller\nOption hovered: Controller\n");
    EXPECT_FALSE(o->is_style_enabled("hover")); // disabled: printed, not lit
    EXPECT_TRUE(o->is_style_enabled("disabled"));
    // Moving an option takes it from the list box, where the library keeps it.
    Element* elsewhere = id.create_element<Element>(root(), 0u, "div", false);
    o->set_parent(elsewhere);
    EXPECT_EQ(o->get_base()->GetParentNode(), elsewhere->get_base());
    // The control counts one option fewer, down from three, so the option has really left the
    // library's list.
    EXPECT_EQ(control(s)->GetNumOptions(), 2);
    // Destroying the select's wrapper takes everything with it.
    id.destroy_element(s->get_wrapper());
    // The select had itself queued for each frame, so this runs the queue once more after its
    // destruction. There is no check after it: the test passes if the frame completes without
    // touching the destroyed elements. The pointer s must not be used from here on.
    frame();
}

} // namespace
