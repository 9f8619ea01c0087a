// Input semantics: pointer, focus, keyboard navigation, Return as click, wheel, drags, documents.

#include "support.h"

using namespace rmltest;
using Strings = std::vector<std::string>;
using Rml::Input::KeyIdentifier;
namespace In = Rml::Input;

namespace {

// Tests feed raw input to the context and check the events in log, along with focus and hover. The
// Process calls return true when the input was left for the application and false when an element
// used it or a handler stopped it, so an EXPECT_FALSE on them means "consumed".
class InputTest : public LibraryTest {
protected:
    // Registers for the target and bubble phases, so an ancestor also logs events of its children,
    // marked "bubble".
    void Listen(Rml::Element* e, std::initializer_list<const char*> events) {
        for (const char* ev : events)
            e->AddEventListener(ev, &rec);
    }
    Strings log;
    Recorder rec{&log};
};

// The click comes from the key-down alone. The line feed and the key-up that follow must not add a
// second one, or a press of Enter would trigger a button twice.
TEST_F(InputTest, ReturnClicksTheFocusedElementOnce) {
    Rml::Element* button = Add(document, "button");
    Listen(button, {"click"});
    ASSERT_TRUE(button->Focus());
    // What a keyboard Enter sends: a key-down, then a line-feed text input.
    EXPECT_FALSE(context->ProcessKeyDown(In::KI_RETURN, 0));
    EXPECT_TRUE(context->ProcessTextInput("\n"));
    context->ProcessKeyUp(In::KI_RETURN, 0);
    EXPECT_EQ(log, Strings{"button:click:target"});
    // A controller's accept repeats key-downs without key-ups; the keypad's Enter clicks too.
    context->ProcessKeyDown(In::KI_RETURN, 0);
    context->ProcessKeyDown(In::KI_NUMPADENTER, 0);
    // One click from the first press and one for each of the two key-downs since: a missing key-up
    // in between does not hold the next click back.
    EXPECT_EQ(log.size(), 3u);
}

// Three ways for Return not to click, checked by one log that must still be empty at the end. The
// results differ: a stopped key-down counts as consumed and returns false, while a text field or
// the document leaves the key to the application and returns true.
TEST_F(InputTest, ReturnDoesNotClickWhenStoppedOrInTextFieldsOrOnTheDocument) {
    Rml::Element* button = Add(document, "button");
    Rml::Element* field = Add(document, "field", 0, 0, 0, 0, "input");
    field->SetAttribute("type", "text");
    Listen(button, {"click"});
    Listen(field, {"click"});
    // The document listens too, so it would also log a click bubbling up from one of its children.
    Listen(document, {"click"});
    Lambda& stop = On([](Rml::Event& e) { e.StopPropagation(); });

    button->Focus();
    button->AddEventListener("keydown", &stop);
    EXPECT_FALSE(context->ProcessKeyDown(In::KI_RETURN, 0));
    button->RemoveEventListener("keydown", &stop);
    field->Focus();
    EXPECT_TRUE(context->ProcessKeyDown(In::KI_RETURN, 0));
    document->Focus();
    EXPECT_TRUE(context->ProcessKeyDown(In::KI_RETURN, 0));
    EXPECT_TRUE(log.empty());
}

// Offsets are relative to the parent: the button covers x 110 to 160 and y 110 to 130, its label x
// 115 to 135 and y 115 to 125, and the plain box starts at (110, 200). So (112, 112) is on the
// button beside the label, and (117, 117) is on the label.
TEST_F(InputTest, PointerClickFocusesAndHoversChains) {
    Rml::Element* panel = Add(document, "panel", 100, 100, 200, 200);
    Rml::Element* button = Add(panel, "button", 10, 10, 50, 20);
    Rml::Element* label = Add(button, "label", 5, 5, 20, 10);
    Rml::Element* plain = Add(panel, "plain", 10, 100, 50, 20);
    plain->SetProperty("focus", "none");
    for (Rml::Element* e : {panel, button, label}) {
        e->AddEventListener("mouseover", &rec);
        e->AddEventListener("mouseout", &rec);
    }
    Listen(button, {"click", "mousedown", "mouseup"});

    context->ProcessMouseMove(112, 112, 0); // over the button, beside its label
    EXPECT_TRUE(button->IsPseudoClassSet("hover"));
    EXPECT_TRUE(panel->IsPseudoClassSet("hover"));
    // Hover enters from the outside in, with one event for each element that is newly hovered. The
    // last entry is the event of the button bubbling through panel, not a second entry of the
    // pointer.
    EXPECT_EQ(log, (Strings{"panel:mouseover:target", "button:mouseover:target", "panel:mouseover:bubble"}));
    log.clear();

    // Into the label: the button keeps its hover and hears only the bubbling mouseover.
    context->ProcessMouseMove(117, 117, 0);
    EXPECT_EQ(context->GetHoverElement(), label);
    EXPECT_EQ(log, (Strings{"label:mouseover:target", "button:mouseover:bubble", "panel:mouseover:bubble"}));
    log.clear();

    EXPECT_FALSE(context->ProcessMouseButtonDown(0, 0));
    EXPECT_EQ(context->GetFocusElement(), label); // the innermost element that can take focus
    EXPECT_TRUE(label->IsPseudoClassSet("active"));
    // The press was on the label and the release is on the button around it. The click then goes
    // to the button, although the pressed element itself is no longer under the pointer.
    context->ProcessMouseMove(112, 112, 0); // release over the button itself
    // Drops the mousedown that bubbled up from the label and the hover changes of the move, so
    // that the next check sees the release alone.
    log.clear();
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(log, (Strings{"button:mouseup:target", "button:click:target"}));
    // The pressed look ends with the release wherever the pointer is by then, not only on the
    // element that was pressed.
    EXPECT_FALSE(label->IsPseudoClassSet("active"));

    // An element with focus: none passes focus to its nearest ancestor that can take it.
    context->ProcessMouseMove(120, 205, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(context->GetFocusElement(), panel);
    EXPECT_TRUE(button->IsPseudoClassSet("hover") == false);
}

// A press and release of button 1 are reported with position and modifier keys, but make no click.
// The x of 30 comes from the earlier move, as the button calls carry no position of their own. The
// default of -1 in the reads stands for a missing parameter.
TEST_F(InputTest, MouseButtonParametersAndNoClickForOtherButtons) {
    Rml::Element* box = Add(document, "box", 0, 0, 100, 100);
    std::vector<int> buttons;
    Lambda& l = On([&](Rml::Event& e) {
        buttons.push_back(e.GetParameter<int>("button", -1));
        EXPECT_EQ(e.GetParameter<int>("mouse_x", -1), 30);
        EXPECT_EQ(e.GetParameter<int>("shift_key", -1), 1);
    });
    box->AddEventListener("mousedown", &l);
    box->AddEventListener("mouseup", &l);
    Listen(box, {"click"});
    context->ProcessMouseMove(30, 40, 0);
    context->ProcessMouseButtonDown(1, In::KM_SHIFT);
    context->ProcessMouseButtonUp(1, In::KM_SHIFT);
    EXPECT_EQ(buttons, (std::vector<int>{1, 1}));
    EXPECT_TRUE(log.empty());
}

TEST_F(InputTest, DoubleClickWithinHalfASecond) {
    Rml::Element* box = Add(document, "box", 0, 0, 100, 100);
    Listen(box, {"click", "dblclick"});
    context->ProcessMouseMove(10, 10, 0);
    auto click = [&] {
        context->ProcessMouseButtonDown(0, 0);
        context->ProcessMouseButtonUp(0, 0);
    };
    click();
    system.now += 0.2;
    click();
    system.now += 2.0;
    click();
    EXPECT_EQ(log,
              (Strings{"box:click:target", "box:click:target", "box:dblclick:target", "box:click:target"}));
}

TEST_F(InputTest, TabOrderFollowsTheTreeAndWraps) {
    // a, group{ b, hidden{x}, noFocus{y} }, c, d(no tab-index)
    Rml::Element* a = Add(document, "a");
    Rml::Element* group = Add(document, "group");
    Rml::Element* b = Add(group, "b");
    Rml::Element* hidden = Add(group, "hidden");
    Rml::Element* x = Add(hidden, "x");
    Rml::Element* nofocus = Add(group, "nofocus");
    Rml::Element* y = Add(nofocus, "y");
    Rml::Element* c = Add(document, "c");
    Add(document, "d");
    for (Rml::Element* e : {a, b, x, y, c})
        e->SetProperty("tab-index", "auto");
    // Set on the parent, not on x, which is a tab stop by itself. An element under a hidden or
    // unfocusable parent must be skipped, and the same goes for y below.
    hidden->SetProperty("display", "none");
    nofocus->SetProperty("focus", "none");

    struct Step {
        int mods;
        Rml::Element* expected;
    };
    a->Focus();
    // Forward from a: b, then past x and y to c, then past d, which has no tab-index, round to a.
    // With Shift the same stops come in reverse, starting with the wrap from a back to c.
    const Step steps[] = {{0, b}, {0, c}, {0, a}, {In::KM_SHIFT, c}, {In::KM_SHIFT, b}, {In::KM_SHIFT, a}};
    for (const Step& s : steps) {
        // Tab is consumed when it moves the focus, so the call returns false.
        EXPECT_FALSE(context->ProcessKeyDown(In::KI_TAB, s.mods));
        EXPECT_EQ(context->GetFocusElement(), s.expected) << context->GetFocusElement()->GetId();
    }
    // Focus reached with the keyboard gets this extra state, so that a style can show it.
    EXPECT_TRUE(context->GetFocusElement()->IsPseudoClassSet("focus-visible"));
    // A tab-stop document is reached before wrapping.
    document->SetProperty("tab-index", "auto");
    // Starts at the last stop again. With the document itself a tab stop, the next Tab lands there
    // and not on a.
    c->Focus();
    context->ProcessKeyDown(In::KI_TAB, 0);
    EXPECT_EQ(context->GetFocusElement(), document);
    // A handler that stops Tab keeps the focus where it is.
    Lambda& stop = On([](Rml::Event& e) { e.StopPropagation(); });
    document->AddEventListener("keydown", &stop);
    context->ProcessKeyDown(In::KI_TAB, 0);
    EXPECT_EQ(context->GetFocusElement(), document);
}

TEST_F(InputTest, NavigationPropertiesMoveFocus) {
    // A 2x2 grid of tab stops, 100x50 each with 10 px gaps.
    Rml::Element* tl = Add(document, "tl", 0, 0, 100, 50);
    Rml::Element* tr = Add(document, "tr", 110, 0, 100, 50);
    Rml::Element* bl = Add(document, "bl", 0, 60, 100, 50);
    Rml::Element* br = Add(document, "br", 110, 60, 100, 50);
    Rml::Element* far = Add(document, "far", 400, 400, 10, 10);
    for (Rml::Element* e : {tl, tr, bl, br, far}) {
        e->SetProperty("tab-index", "auto");
        e->SetProperty("nav", "auto");
    }
    // The single directions are set after the "nav" above, which would otherwise put them back to
    // auto. Each of them goes against the layout: tl has bl right below it, tr has tl to its left,
    // and br has tr above it.
    tl->SetProperty("nav-down", "#far");
    tr->SetProperty("nav-left", "none");
    br->SetProperty("nav-up", "#missing");

    // A key pressed with from focused, the element that must have the focus afterwards, and
    // whether the key was used. When nothing moves, from and to are the same.
    struct Case {
        Rml::Element* from;
        KeyIdentifier key;
        Rml::Element* to;
        bool consumed;
    };
    // In the last case, from far upward, br shares its column with tr and its row with bl. It wins
    // over tr because it is 60 px nearer, and over bl because it is less far to the side.
    const Case cases[] = {
        {tl, In::KI_RIGHT, tr, true}, // auto: nearest to the right
        {tl, In::KI_DOWN, far, true}, // "#id"
        {tr, In::KI_LEFT, tr, false}, // none: nothing happens, the key is not consumed
        {tr, In::KI_DOWN, br, true},  // auto prefers the aligned element over a nearer diagonal
        {bl, In::KI_LEFT, bl, false}, // auto with nothing in that direction
        {br, In::KI_UP, br, false},   // an id that names nothing
        {far, In::KI_UP, br, true},   // nearest by gap plus twice the sideways offset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from->GetId() + " key " + std::to_string(c.key));
        c.from->Focus();
        // The call returns true for a key that was not used, hence the negation.
        EXPECT_EQ(context->ProcessKeyDown(c.key, 0), !c.consumed);
        EXPECT_EQ(context->GetFocusElement(), c.to);
    }
    // A handler that stops the arrow key disables navigation for it.
    Lambda& stop = On([](Rml::Event& e) { e.StopPropagation(); });
    tl->AddEventListener("keydown", &stop);
    tl->Focus();
    // False here comes from the stopped event and not from a move, so the focus has to be checked
    // separately.
    EXPECT_FALSE(context->ProcessKeyDown(In::KI_RIGHT, 0));
    EXPECT_EQ(context->GetFocusElement(), tl);
}

// Both neighbours are 10 px away, so distance decides nothing: Down does not move to the one below
// because "horizontal" leaves that axis out, while Right works as with auto.
TEST_F(InputTest, HorizontalAndVerticalNavKeywordsLimitTheAxis) {
    Rml::Element* a = Add(document, "a", 0, 0, 10, 10);
    Rml::Element* right = Add(document, "right", 20, 0, 10, 10);
    Rml::Element* below = Add(document, "below", 0, 20, 10, 10);
    for (Rml::Element* e : {a, right, below})
        e->SetProperty("tab-index", "auto");
    a->SetProperty("nav", "horizontal");
    a->Focus();
    context->ProcessKeyDown(In::KI_DOWN, 0);
    EXPECT_EQ(context->GetFocusElement(), a);
    context->ProcessKeyDown(In::KI_RIGHT, 0);
    EXPECT_EQ(context->GetFocusElement(), right);
}

// The outer box and the list can both scroll, and the pointer is over a row of the list. The wheel
// must move the list, the nearer of the two, and leave the outer box at 0.
TEST_F(InputTest, WheelScrollsTheNearestScrollContainer) {
    Rml::Element* outer = Add(document, "outer", 0, 0, 300, 300);
    Rml::Element* list = Add(outer, "list", 0, 0, 200, 100);
    Rml::Element* row = Add(list, "row", 0, 0, 200, 20);
    for (Rml::Element* e : {outer, list}) {
        e->SetProperty("overflow", "auto");
        // Sets the size of the content to scroll over. With a height of 100 the list can go down
        // to 1000 - 100 = 900, and that is where the 1000 steps below end.
        e->SetScrollableOverflow({200, 1000});
    }
    context->ProcessMouseMove(10, 10, 0);
    ASSERT_EQ(context->GetHoverElement(), row);
    context->ProcessMouseWheel(1.f, 0);
    EXPECT_GT(list->GetScrollTop(), 0.f);
    EXPECT_EQ(outer->GetScrollTop(), 0.f);
    float down = list->GetScrollTop();
    context->ProcessMouseWheel(-1.f, 0); // an upward step
    EXPECT_EQ(list->GetScrollTop(), 0.f);
    context->ProcessMouseWheel(-1.f, 0); // clamped at the top
    EXPECT_EQ(list->GetScrollTop(), 0.f);
    context->ProcessMouseWheel(1000.f, 0); // clamped at the bottom: 1000 - 100
    EXPECT_EQ(list->GetScrollTop(), 900.f);
    EXPECT_GT(down, 0.f);
    // The scrolled list shifts what lies under the pointer.
    context->ProcessMouseMove(10, 10, 0);
    EXPECT_EQ(context->GetHoverElement(), list);
    // A handler that stops the wheel event keeps the offset.
    Lambda& stop = On([](Rml::Event& e) { e.StopPropagation(); });
    list->AddEventListener("mousescroll", &stop);
    // At 900 the list had room to go up, so the unchanged offset is due to the stopped event and
    // not to the clamp.
    context->ProcessMouseWheel(-1.f, 0);
    EXPECT_EQ(list->GetScrollTop(), 900.f);
}

// Both modes must give the same reports. The press lands on the knob, which has no drag property
// of its own, and the drag belongs to the handle around it. No event is due until the pointer
// moves: the move to 30 brings dragstart and the first drag, the move to 300 a second drag, and
// the release dragend.
TEST_F(InputTest, DragModesReportToTheElementWithoutMovingIt) {
    for (const char* mode : {"block", "drag"}) {
        SCOPED_TRACE(mode);
        log.clear();
        Rml::Element* handle = Add(document, std::string("handle-") + mode, 10, 10, 50, 50);
        handle->SetProperty("drag", mode);
        Rml::Element* knob = Add(handle, std::string("knob-") + mode, 5, 5, 10, 10);
        // One x per event, which must come out as 30, 30, 300, 300. The third is far outside the
        // handle, whose right edge is at 60, so a running drag is not bound to the box.
        std::vector<int> xs;
        Lambda& pos = On([&](Rml::Event& e) { xs.push_back(e.GetParameter<int>("mouse_x", -1)); });
        for (const char* ev : {"dragstart", "drag", "dragend"}) {
            handle->AddEventListener(ev, &rec);
            handle->AddEventListener(ev, &pos);
        }
        // The knob covers 15 to 25 on both axes, as its offset of 5 adds to the 10 of the handle.
        context->ProcessMouseMove(17, 17, 0);
        ASSERT_EQ(context->GetHoverElement(), knob);
        context->ProcessMouseButtonDown(0, 0);
        context->ProcessMouseMove(30, 20, 0);
        context->ProcessMouseMove(300, 20, 0);
        context->ProcessMouseButtonUp(0, 0);
        const std::string id = handle->GetId();
        EXPECT_EQ(log, (Strings{id + ":dragstart:target", id + ":drag:target", id + ":drag:target",
                                id + ":dragend:target"}));
        EXPECT_EQ(xs, (std::vector<int>{30, 30, 300, 300}));
        EXPECT_EQ(handle->GetRelativeOffset(), Rml::Vector2f(10, 10));
        // The dropped owner destroys the handle and its listeners. They refer to xs, which ends
        // with this pass, and the handle of the next mode takes the same place on screen.
        document->RemoveChild(handle);
    }
}

// Two documents overlap at the top-left corner, so the point (50, 50) is inside both under and the
// dialog button. Which one is hovered tells which document is visible and in front.
TEST_F(InputTest, DocumentsStackFocusAndHide) {
    Rml::Element* under = Add(document, "under", 0, 0, 800, 600);
    under->SetProperty("tab-index", "auto");
    Rml::ElementDocument* top = context->CreateDocument();
    top->SetId("top");
    Rml::ElementPtr b = top->CreateElement("button");
    b->SetId("dialog-button");
    b->SetBox(Rml::Box({100, 100}));
    b->SetAttribute("autofocus", "");
    // The document takes over ownership, so from here on the plain pointer it returns is the one
    // to use.
    Rml::Element* dialog_button = top->AppendChild(std::move(b));
    under->Focus();

    // Created documents start hidden and are skipped by hit tests.
    context->ProcessMouseMove(50, 50, 0);
    EXPECT_EQ(context->GetHoverElement(), under);
    top->Show();
    EXPECT_EQ(context->GetFocusElement(), dialog_button); // autofocus
    context->ProcessMouseMove(51, 51, 0);
    EXPECT_EQ(context->GetHoverElement(), dialog_button);
    document->PullToFront();
    // Both documents are visible now, and just their order has changed. The pointer is reported
    // again so that the hit test runs with the new order.
    context->ProcessMouseMove(50, 50, 0);
    EXPECT_EQ(context->GetHoverElement(), under);
    top->PullToFront();

    // Hiding the focused document hands focus back to the remaining one's last focus.
    top->Hide();
    EXPECT_EQ(context->GetFocusElement(), under);
    EXPECT_FALSE(dialog_button->IsPseudoClassSet("focus"));
    EXPECT_TRUE(under->IsPseudoClassSet("focus"));
    // Showing without an autofocus element focuses the document itself.
    dialog_button->RemoveAttribute("autofocus");
    top->Show();
    EXPECT_EQ(context->GetFocusElement(), top);
    // First the document without focus, then the focused one. With no visible document left to
    // take over, the focus ends at the root element, where Return clicks nothing and is left to
    // the application.
    document->Hide();
    top->Hide();
    EXPECT_EQ(context->GetFocusElement(), context->GetRootElement());
    EXPECT_TRUE(context->ProcessKeyDown(In::KI_RETURN, 0));
}

// Each element from the document down to the focused one is on the focus chain, and just those
// that join or leave it hear an event. Each hears its own, as target, since these events do not
// bubble. Focus runs from the outside in (list, one), blur from the inside out (two, list).
TEST_F(InputTest, FocusAndBlurEventsFollowTheFocusChain) {
    Rml::Element* list = Add(document, "list");
    Rml::Element* one = Add(list, "one");
    Rml::Element* two = Add(list, "two");
    Rml::Element* other = Add(document, "other");
    for (Rml::Element* e : {list, one, two, other}) {
        e->AddEventListener("focus", &rec);
        e->AddEventListener("blur", &rec);
    }
    one->Focus();
    EXPECT_EQ(log, (Strings{"list:focus:target", "one:focus:target"}));
    log.clear();
    two->Focus(); // list stays on the chain
    EXPECT_EQ(log, (Strings{"one:blur:target", "two:focus:target"}));
    log.clear();
    other->Focus();
    EXPECT_EQ(log, (Strings{"two:blur:target", "list:blur:target", "other:focus:target"}));
    EXPECT_EQ(document->GetFocusLeafNode(), other);
    log.clear();
    // Giving up the focus passes it to the parent, here the document. That was on the chain
    // already, so the only event is the blur.
    other->Blur();
    EXPECT_EQ(context->GetFocusElement(), document);
    EXPECT_EQ(log, Strings{"other:blur:target"});
}

// The button is hovered, focused and held down when it is taken out of the tree, so the context
// refers to it in three ways. Focus and hover pass to the parent at once, without a new pointer
// move, and the button loses both states even though it is still alive.
TEST_F(InputTest, RemovingTheFocusedOrHoveredElementRepairsState) {
    Rml::Element* panel = Add(document, "panel", 0, 0, 100, 100);
    Rml::Element* button = Add(panel, "button", 0, 0, 50, 50);
    context->ProcessMouseMove(10, 10, 0);
    context->ProcessMouseButtonDown(0, 0);
    ASSERT_EQ(context->GetFocusElement(), button);
    Rml::ElementPtr owned = panel->RemoveChild(button);
    EXPECT_EQ(context->GetFocusElement(), panel);
    EXPECT_EQ(context->GetHoverElement(), panel);
    EXPECT_FALSE(owned->IsPseudoClassSet("focus"));
    EXPECT_FALSE(owned->IsPseudoClassSet("hover"));
    // Destroys the button while the mouse button is still down. The calls that follow have no
    // checks of their own and only have to get through without using the old pointer.
    owned.reset();
    // Releasing after the pressed element is gone sends no click and touches nothing freed.
    context->ProcessMouseButtonUp(0, 0);
    context->ProcessKeyDown(In::KI_RETURN, 0);
    context->Update();
}

// The system interface is told about changes only. Four moves give two entries: the second stays
// on "pointer", and the last arrives with the same cursor that the plain box had set.
TEST_F(InputTest, CursorFollowsTheHoveredElement) {
    Rml::Element* link = Add(document, "link", 0, 0, 50, 50);
    Rml::Element* inside = Add(link, "inside", 0, 0, 10, 10);
    Rml::Element* plain = Add(document, "plain", 100, 0, 50, 50);
    link->SetProperty("cursor", "pointer");
    (void)plain;
    context->ProcessMouseMove(5, 5, 0);    // inherits "pointer" from the link
    context->ProcessMouseMove(20, 20, 0);  // still pointer: not sent again
    context->ProcessMouseMove(120, 20, 0); // default
    inside->SetProperty("cursor", "");
    context->ProcessMouseMove(5, 5, 0); // an explicit empty cursor on the inner element wins
    ASSERT_FALSE(system.cursors.empty());
    EXPECT_EQ(system.cursors, (Strings{
                                  "pointer",
                                  "",
                              }));
}

// When the pointer leaves the window, no element is hovered, and the box hears a mouseout as if
// the pointer had moved off it. A wheel step then has nothing to scroll and is left to the
// application.
TEST_F(InputTest, MouseLeaveClearsHover) {
    Rml::Element* box = Add(document, "box", 0, 0, 50, 50);
    box->AddEventListener("mouseout", &rec);
    context->ProcessMouseMove(5, 5, 0);
    EXPECT_TRUE(context->ProcessMouseLeave());
    EXPECT_EQ(context->GetHoverElement(), nullptr);
    EXPECT_EQ(log, Strings{"box:mouseout:target"});
    EXPECT_TRUE(context->ProcessMouseWheel(1.f, 0));
}

// The flag separates a pointer that moved onto an element from an element that came to be under a
// resting pointer, or a pointer that was just placed. Of the six entries only the two from the
// move from back to front say "moved"; repeating a position adds none.
TEST_F(InputTest, HoverEventsTellWhetherThePointerMoved) {
    Rml::Element* back = Add(document, "back", 0, 0, 100, 100);
    Rml::Element* front = Add(document, "front", 0, 0, 50, 50);
    Strings seen;
    Lambda& l = On([&](Rml::Event& e) {
        // The default is true, so an event without the parameter would read "moved" and fail the
        // entries that expect "still".
        seen.push_back(e.GetCurrentElement()->GetId() + ":" + e.GetType() + ":" +
                       (e.GetParameter<bool>("pointer_moved", true) ? "moved" : "still"));
    });
    for (Rml::Element* e : {back, front}) {
        e->AddEventListener("mouseover", &l);
        e->AddEventListener("mouseout", &l);
    }
    // The first report only places the pointer (a window opening under it).
    context->ProcessMouseMove(60, 60, 0);
    // A real move onto the front box; the same position again is no move.
    context->ProcessMouseMove(10, 10, 0);
    context->ProcessMouseMove(10, 10, 0);
    // Front goes away under the still pointer.
    Rml::ElementPtr removed = document->RemoveChild(front);
    context->Update();
    // Out of the window and back in elsewhere: placed again.
    context->ProcessMouseLeave();
    context->ProcessMouseMove(20, 20, 0);
    EXPECT_EQ(seen, (Strings{"back:mouseover:still", "back:mouseout:moved", "front:mouseover:moved",
                             "back:mouseover:still", "back:mouseout:still", "back:mouseover:still"}));
}

// The overlay covers back completely and comes later in the tree, so it would be hit first. With
// "none" the test falls through to what is behind it.
TEST_F(InputTest, PointerEventsNoneIsTransparent) {
    Rml::Element* back = Add(document, "back", 0, 0, 100, 100);
    Rml::Element* overlay = Add(document, "overlay", 0, 0, 100, 100);
    overlay->SetProperty("pointer-events", "none");
    context->ProcessMouseMove(5, 5, 0);
    EXPECT_EQ(context->GetHoverElement(), back);
    overlay->RemoveProperty("pointer-events");
    context->Update(); // hover is refreshed under a still pointer
    EXPECT_EQ(context->GetHoverElement(), overlay);
}

} // namespace

namespace {

// The row is inside a list that is itself 500 px down in an outer box just 200 high, so scrolling
// the list alone would not show it. The expected offsets use the row at 400 to 420 and a list
// height of 100: its end needs 420 - 100 = 320, its start 400, its centre 410 - 50 = 360.
TEST_F(InputTest, ScrollIntoViewScrollsEveryScrollableAncestor) {
    Rml::Element* outer = Add(document, "outer", 0, 0, 300, 200);
    outer->SetScrollableOverflow({300, 2000});
    Rml::Element* list = Add(outer, "list", 0, 500, 300, 100);
    list->SetScrollableOverflow({300, 1000});
    Rml::Element* row = Add(list, "row", 0, 400, 300, 20);
    struct Case {
        Rml::ScrollAlignment align;
        float list_top;
    };
    const Case cases[] = {
        {Rml::ScrollAlignment::Nearest, 320.f}, // row bottom (420) at the list's bottom edge
        {Rml::ScrollAlignment::Start, 400.f},
        {Rml::ScrollAlignment::End, 320.f},
        {Rml::ScrollAlignment::Center, 360.f},
    };
    for (const Case& c : cases) {
        // Back to the top before each case, because Nearest depends on where the scrolling starts.
        list->SetScrollTop(0);
        outer->SetScrollTop(0);
        row->ScrollIntoView(Rml::ScrollIntoViewOptions(c.align, Rml::ScrollAlignment::Nearest));
        EXPECT_EQ(list->GetScrollTop(), c.list_top);
        // The list itself must then be visible in the outer container.
        float list_top_in_outer = list->GetAbsoluteTop() - outer->GetAbsoluteTop();
        // The place of the row inside the outer box: where the list is now, plus the offset of the
        // row in it, minus how far the list is scrolled. It must not be above the top edge, and
        // the next line checks its bottom against the height of 200, with a little room for
        // rounding.
        EXPECT_GE(list_top_in_outer + row->GetOffsetTop() - list->GetScrollTop(), 0.f);
        EXPECT_LE(row->GetAbsoluteTop() + 20.f, outer->GetAbsoluteTop() + 200.f + 0.01f);
    }
    // Nearest leaves an element already in view alone.
    list->SetScrollTop(390);
    outer->SetScrollTop(450);
    row->ScrollIntoView(
        Rml::ScrollIntoViewOptions(Rml::ScrollAlignment::Nearest, Rml::ScrollAlignment::Nearest));
    EXPECT_EQ(list->GetScrollTop(), 390.f);
    EXPECT_EQ(outer->GetScrollTop(), 450.f);
}

} // namespace
