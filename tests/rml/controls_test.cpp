// Form controls: text and password fields, and the select with its list.

#include <RmlUi/Core/Elements/ElementFormControlInput.h>
#include <RmlUi/Core/Elements/ElementFormControlSelect.h>

#include "layout_support.h"

namespace {

using rmltest::LayoutTest;
namespace In = Rml::Input;

class ControlsTest : public LayoutTest {
protected:
    void Click(Rml::Element* e) {
        Rml::Vector2f p = e->GetAbsoluteOffset() + e->GetBox().GetSize(Rml::BoxArea::Border) * 0.5f;
        context->ProcessMouseMove(static_cast<int>(p.x), static_cast<int>(p.y), 0);
        context->ProcessMouseButtonDown(0, 0);
        context->ProcessMouseButtonUp(0, 0);
        context->Update();
    }
    std::vector<std::string> changes;
    std::vector<std::string> log;
    rmltest::Recorder recorder{&log};
    rmltest::Lambda on_change{
        [this](Rml::Event& e) { changes.push_back(e.GetParameter<Rml::String>("value", "?")); }};
};

TEST_F(ControlsTest, TextFieldEditsWithCaretSelectionAndClipboard) {
    Load("input { display: inline-block; width: 200px; }", "<input id='f' type='text' value='hi'/>");
    auto* f = static_cast<Rml::ElementFormControlInput*>(Get("f"));
    f->AddEventListener("change", &on_change);
    ASSERT_TRUE(f->Focus());
    EXPECT_EQ(f->GetCaretIndex(), 2);
    context->ProcessTextInput("!");
    EXPECT_EQ(f->GetAttribute<Rml::String>("value", ""), "hi!");
    context->ProcessKeyDown(In::KI_LEFT, 0);
    context->ProcessKeyDown(In::KI_LEFT, In::KM_SHIFT);
    int a, b;
    Rml::String sel;
    f->GetSelection(&a, &b, &sel);
    EXPECT_EQ(sel, "i");
    // Left and right edit the text: they do not move the focus away.
    EXPECT_EQ(context->GetFocusElement(), f);
    context->ProcessKeyDown(In::KI_C, In::KM_CTRL);
    context->ProcessKeyDown(In::KI_BACK, 0);
    EXPECT_EQ(f->GetValue(), "h!");
    context->ProcessKeyDown(In::KI_END, 0);
    context->ProcessKeyDown(In::KI_V, In::KM_CTRL);
    EXPECT_EQ(f->GetValue(), "h!i");
    // A single-line field drops line breaks; Return does not click it either.
    context->ProcessKeyDown(In::KI_RETURN, 0);
    context->ProcessTextInput("\n");
    EXPECT_EQ(f->GetValue(), "h!i");
    context->ProcessKeyDown(In::KI_HOME, 0);
    context->ProcessKeyDown(In::KI_DELETE, 0);
    EXPECT_EQ(f->GetValue(), "!i");
    // Every edit left the new text in "value" before "change" told of it.
    EXPECT_EQ(changes, (std::vector<std::string>{"hi!", "h!", "h!i", "!i"}));
    // Set from code: the text is replaced and no change is reported.
    f->SetAttribute("value", "fresh");
    EXPECT_EQ(f->GetValue(), "fresh");
    EXPECT_EQ(f->GetCaretIndex(), 5);
    EXPECT_EQ(changes.size(), 4u);
    // Multi-byte characters are edited whole.
    context->ProcessTextInput("\xC3\xA9");
    context->ProcessKeyDown(In::KI_BACK, 0);
    EXPECT_EQ(f->GetValue(), "fresh");
    Frame(); // the caret and text draw
}

TEST_F(ControlsTest, PasswordFieldHidesTextAndDisabledFieldIsInert) {
    Load("input { display: inline-block; width: 200px; }",
         "<input id='p' type='password' value='secret'/><input id='d' type='text' disabled value=''/>");
    auto* p = static_cast<Rml::ElementFormControlInput*>(Get("p"));
    ASSERT_TRUE(p->Focus());
    system.SetClipboardText("before");
    context->ProcessKeyDown(In::KI_A, In::KM_CTRL);
    context->ProcessKeyDown(In::KI_C, In::KM_CTRL);
    Rml::String clip;
    system.GetClipboardText(clip);
    EXPECT_EQ(clip, "before"); // a password is never copied
    Frame();
    // Six bullets are drawn, not the letters: one glyph repeated six times.
    std::map<std::pair<float, float>, int> quads;
    int glyphs = 0;
    for (const auto& d : render.draws)
        if (d.texture > 1) glyphs += static_cast<int>(d.indices.size()) / 6;
    EXPECT_EQ(glyphs, 6);
    Rml::Element* d = Get("d");
    EXPECT_FALSE(d->Focus());
    context->ProcessTextInput("typed");
    EXPECT_EQ(d->GetAttribute<Rml::String>("value", "?"), "");
}

TEST_F(ControlsTest, SelectOpensChoosesAndCloses) {
    Load("select { display: inline-block; width: 150px; height: 20px; } selectarrow { width: 16px; } "
         "selectbox { background-color: #202020; } option { display: block; height: 20px; } "
         "#after { height: 200px; background-color: red; }",
         "<select id='s' value='b'><option value='a'>Alpha</option><option value='b'>Beta</option>"
         "<option value='c'><span>Gamma</span></option></select><div id='after'/>");
    context->Update();
    auto* s = static_cast<Rml::ElementFormControlSelect*>(Get("s"));
    s->AddEventListener("change", &on_change);
    // Three parts of its own, after the DOM children, reachable by index.
    ASSERT_EQ(s->GetNumChildren(true), s->GetNumChildren() + 3);
    Rml::Element* value = s->GetChild(s->GetNumChildren());
    Rml::Element* arrow = s->GetChild(s->GetNumChildren() + 1);
    Rml::Element* box = s->GetChild(s->GetNumChildren() + 2);
    EXPECT_EQ(value->GetTagName(), "selectvalue");
    EXPECT_EQ(arrow->GetTagName(), "selectarrow");
    EXPECT_EQ(box->GetTagName(), "selectbox");
    EXPECT_EQ(s->GetNumOptions(), 3);
    EXPECT_EQ(s->GetSelection(), 1);
    EXPECT_EQ(value->GetInnerRML(), "Beta");
    EXPECT_EQ(arrow->GetOffsetWidth(), 16);
    EXPECT_EQ(value->GetOffsetWidth(), 134);

    Click(s);
    ASSERT_TRUE(s->IsOpen());
    EXPECT_TRUE(value->IsPseudoClassSet("checked"));
    // The list opens below the select, on top of what follows it.
    Rml::Element* gamma = s->GetOption(2);
    EXPECT_EQ(gamma->GetAbsoluteOffset().y, s->GetAbsoluteOffset().y + 20 + 40);
    gamma->AddEventListener("mouseover", &recorder);
    gamma->AddEventListener("focus", &recorder);
    Click(gamma->GetFirstChild()); // the span inside the option
    EXPECT_FALSE(s->IsOpen());
    EXPECT_FALSE(value->IsPseudoClassSet("checked"));
    EXPECT_EQ(s->GetAttribute<Rml::String>("value", ""), "c");
    EXPECT_EQ(changes, (std::vector<std::string>{"c"}));
    EXPECT_TRUE(gamma->IsPseudoClassSet("checked"));
    EXPECT_NE(std::find(log.begin(), log.end(), ":mouseover:target"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), ":focus:target"), log.end());
    // From code.
    s->SetValue("a");
    EXPECT_EQ(s->GetSelection(), 0);
    EXPECT_EQ(changes.back(), "a");
    // Escape closes an open list.
    Click(s);
    ASSERT_TRUE(s->IsOpen());
    s->GetOption(1)->Focus();
    context->ProcessKeyDown(In::KI_ESCAPE, 0);
    EXPECT_FALSE(s->IsOpen());
    EXPECT_EQ(context->GetFocusElement(), s); // not left on a hidden option
    // Disabled: inert.
    s->SetAttribute("disabled", "");
    Click(s);
    EXPECT_FALSE(s->IsOpen());
}

TEST_F(ControlsTest, HoveredOptionsTakeFocusWhileTheListIsOpen) {
    Load("select { display: inline-block; width: 150px; height: 20px; } selectarrow { width: 16px; } "
         "option { display: block; height: 20px; }",
         "<select id='s' value='a'><option id='a' value='a'>Alpha</option><option id='b' "
         "value='b'>Beta</option>"
         "</select>");
    auto* s = static_cast<Rml::ElementFormControlSelect*>(Get("s"));
    for (int i = 0; i < 2; ++i)
        for (const char* ev : {"mouseover", "mouseout", "focus", "blur"})
            s->GetOption(i)->AddEventListener(ev, &recorder);
    auto hover = [&](Rml::Element* e) {
        Rml::Vector2f p = e->GetAbsoluteOffset() + Rml::Vector2f(5, 5);
        context->ProcessMouseMove(static_cast<int>(p.x), static_cast<int>(p.y), 0);
        context->Update();
    };
    // Closed: nothing under the pointer belongs to the list.
    hover(s);
    EXPECT_TRUE(log.empty());
    Click(s);
    ASSERT_TRUE(s->IsOpen());
    // The pointer moves down the open list over the options' text: focus follows it.
    hover(s->GetOption(0));
    EXPECT_EQ(context->GetFocusElement(), s->GetOption(0));
    hover(s->GetOption(1));
    EXPECT_EQ(context->GetFocusElement(), s->GetOption(1));
    EXPECT_TRUE(s->IsOpen());
    // Events at the options themselves (their text sends its own on the way up).
    std::vector<std::string> at_options;
    for (const std::string& l : log)
        if (l.size() > 7 && l.compare(l.size() - 7, 7, ":target") == 0) at_options.push_back(l);
    EXPECT_EQ(at_options,
              (std::vector<std::string>{"a:mouseover:target", "a:focus:target", "a:mouseout:target",
                                        "b:mouseover:target", "a:blur:target", "b:focus:target"}));
    // Return chooses the focused option and closes the list.
    context->ProcessKeyDown(In::KI_RETURN, 0);
    context->Update();
    EXPECT_FALSE(s->IsOpen());
    EXPECT_EQ(s->GetValue(), "b");
}

TEST_F(ControlsTest, SelectBuiltFromCode) {
    Load("select { display: inline-block; width: 100px; }", "<select id='s'/>");
    auto* s = static_cast<Rml::ElementFormControlSelect*>(Get("s"));
    s->AddEventListener("change", &on_change);
    EXPECT_EQ(s->Add("One", "1"), 0);
    EXPECT_EQ(s->Add("Two", "2"), 1);
    EXPECT_EQ(s->Add("Zero", "0", 0), 0);
    EXPECT_EQ(s->GetOption(1)->GetAttribute<Rml::String>("value", ""), "1");
    s->SetSelection(2);
    EXPECT_EQ(s->GetValue(), "2");
    s->Remove(2);
    EXPECT_EQ(s->GetNumOptions(), 2);
    EXPECT_EQ(s->GetSelection(), 0);
    s->RemoveAll();
    EXPECT_EQ(s->GetNumOptions(), 0);
    context->Update();
    Frame();
}

TEST_F(ControlsTest, SelectPartsHonourTheirOwnPlacement) {
    // The parts styled as the UI styles them: the value absolutely placed and centred, the
    // arrow not shown, the list with a top margin.
    Load("select { display: block; position: relative; box-sizing: border-box; width: 300px; height: 48px; "
         "padding: 0px 16px; border-width: 2px; } "
         "selectvalue { display: block; position: absolute; top: 50%; left: 16px; width: auto; height: auto; "
         "transform: translate(0px, -50%); } "
         "selectarrow { width: 16px; display: none; background-color: #ff0000; } "
         "selectbox { margin-top: 4px; padding: 8px 0px; border-width: 2px; background-color: #202020; } "
         "option { display: block; height: 20px; }",
         "<div id='pad' style='padding: 10px 30px;'><select id='s' value='b'><option value='a'>Alpha</option>"
         "<option value='b'>Beta</option></select></div>");
    Frame();
    auto* s = static_cast<Rml::ElementFormControlSelect*>(Get("s"));
    Rml::Element* value = s->GetChild(s->GetNumChildren());
    Rml::Element* arrow = s->GetChild(s->GetNumChildren() + 1);
    Rml::Element* box = s->GetChild(s->GetNumChildren() + 2);
    const Rml::Vector2f origin = s->GetAbsoluteOffset();
    EXPECT_EQ(Border("s"), (rmltest::Rect{30, 10, 300, 48}));
    // Against the padding box (2, 2, 296 x 44): left 16, top 22; one 20 px line high and
    // only as wide as its text; the translation then centres it on the box's middle.
    const Rml::Vector2f at = value->GetAbsoluteOffset() - origin;
    const Rml::Vector2f size = value->GetBox().GetSize(Rml::BoxArea::Border);
    EXPECT_FLOAT_EQ(at.x, 18.f);
    EXPECT_FLOAT_EQ(at.y, 24.f);
    EXPECT_FLOAT_EQ(size.y, 20.f);
    EXPECT_GT(size.x, 10.f);
    EXPECT_LT(size.x, 100.f);
    // The arrow takes no room and draws nothing.
    EXPECT_EQ(arrow->GetBox().GetSize(Rml::BoxArea::Border).x, 0.f);
    auto red_drawn = [&] {
        for (const auto& draw : render.draws)
            for (const Rml::Vertex& v : draw.vertices)
                if (v.colour.red == 255 && v.colour.green == 0 && v.colour.blue == 0 && v.colour.alpha > 0)
                    return true;
        return false;
    };
    EXPECT_FALSE(red_drawn());

    // The open list: under the border box, 4 px down, as wide as the select.
    Click(s);
    ASSERT_TRUE(s->IsOpen());
    Frame();
    const Rml::Vector2f box_at = box->GetAbsoluteOffset() - origin;
    EXPECT_FLOAT_EQ(box_at.x, 0.f);
    EXPECT_FLOAT_EQ(box_at.y, 48.f + 4.f);
    EXPECT_FLOAT_EQ(box->GetBox().GetSize(Rml::BoxArea::Border).x, 300.f);
    EXPECT_FLOAT_EQ(box->GetBox().GetSize(Rml::BoxArea::Border).y, 2 + 8 + 40 + 8 + 2);
    EXPECT_FLOAT_EQ(s->GetOption(1)->GetAbsoluteOffset().y - origin.y, 52.f + 2 + 8 + 20);
    // Hit testing follows the placement: a click on the second option chooses it.
    s->AddEventListener("change", &on_change);
    Click(s->GetOption(0));
    EXPECT_EQ(changes, (std::vector<std::string>{"a"}));
    EXPECT_FALSE(red_drawn());

    // A list with a width and insets of its own, absolutely placed against the padding box.
    box->SetProperty("position", "absolute");
    box->SetProperty("width", "120px");
    box->SetProperty("top", "10px");
    box->SetProperty("left", "50px");
    arrow->SetProperty("display", "block");
    Click(s);
    ASSERT_TRUE(s->IsOpen());
    Frame();
    EXPECT_EQ(box->GetAbsoluteOffset() - origin, Rml::Vector2f(2 + 50, 2 + 10 + 4));
    EXPECT_FLOAT_EQ(box->GetBox().GetSize(Rml::BoxArea::Border).x, 120.f + 2 + 2); // content box 120
    // Shown again, the arrow sits at the content box's right end (padding 16 from the border).
    EXPECT_FLOAT_EQ(arrow->GetAbsoluteOffset().x - origin.x, 300 - 2 - 16 - 16);
    EXPECT_TRUE(red_drawn());
}

TEST_F(ControlsTest, SelectValueFollowsTheChosenOptionsContent) {
    Load("select { display: inline-block; width: 150px; height: 20px; } option { display: block; }",
         "<select id='s' value='b'><option value='a'>Alpha</option><option id='b' "
         "value='b'></option></select>");
    auto* s = static_cast<Rml::ElementFormControlSelect*>(Get("s"));
    Rml::Element* value = s->GetChild(s->GetNumChildren());
    EXPECT_EQ(value->GetInnerRML(), "");
    // Content given to the chosen option later (as the UI's queued texts arrive) shows up.
    s->GetOption(1)->SetInnerRML("Beta");
    context->Update();
    EXPECT_EQ(value->GetInnerRML(), "Beta");
    // A change of another option leaves the value alone.
    s->GetOption(0)->SetInnerRML("First");
    context->Update();
    EXPECT_EQ(value->GetInnerRML(), "Beta");
}

} // namespace
