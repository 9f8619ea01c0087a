// The shown-context list: stacking order, the library's show and hide, focus on show and
// the focus repair when the top context goes, the messages of misuse, the queries, and
// show and hide from other threads while frames are drawn.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrinui/context.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/ui_state.hpp"
#include "ui_state_testing.hpp"

namespace {

using namespace tavrinui;
using tavrinui::testing::UiStateTest;

struct Built {
    ContextId id;
    std::vector<Element*> buttons;
};

// A context with focusable buttons under its root; the first has the autofocus role when asked.
Built build_context(int buttons, bool autofocus_first) {
    Built built{create_context(), {}};
    built.id.open();
    Element* root = built.id.get_root_element();
    for (int i = 0; i < buttons; ++i) {
        Element* button = built.id.create_element<Element>(root, 0u, "button", false);
        button->enable_focus();
        built.buttons.push_back(button);
    }
    built.id.close();
    if (autofocus_first && !built.buttons.empty()) built.id.set_autofocus_element(built.buttons[0]);
    return built;
}

Rml::Element* focused() {
    return ui_state->context->GetFocusElement();
}

std::vector<ContextId> shown_ids() {
    std::lock_guard lock(ui_state_mutex);
    std::vector<ContextId> ids;
    for (const ShownContext& entry : ui_state->shown)
        ids.push_back(entry.id);
    return ids;
}

class ShownContexts : public UiStateTest {};

TEST_F(ShownContexts, ShowStacksOnTopShowsTheDocumentAndFocusesTheAutofocusElement) {
    const Built a = build_context(2, true);
    const Built b = build_context(2, true);
    show_context(a.id);
    show_context(b.id);
    EXPECT_EQ(shown_ids(), (std::vector<ContextId>{a.id, b.id}));
    EXPECT_TRUE(a.id.get_document()->IsVisible());
    EXPECT_TRUE(b.id.get_document()->IsVisible());
    EXPECT_EQ(focused(), b.buttons[0]->get_base());
    {
        std::lock_guard lock(ui_state_mutex);
        EXPECT_EQ(ui_state->shown[1].document, b.id.get_document());
    }
    // The later one is drawn over the earlier one.
    EXPECT_EQ(ui_state->context->GetDocument(ui_state->context->GetNumDocuments() - 1), b.id.get_document());
    EXPECT_TRUE(is_context_shown(a.id));
    EXPECT_TRUE(has_shown_contexts());
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(ShownContexts, WhileTheMouseIsActiveOnlyTheLibrarysOwnFocusOnShowApplies) {
    const Built a = build_context(2, false);
    a.id.set_autofocus_element(a.buttons[1]);
    ui_state->mouse_active = true;
    show_context(a.id);
    // No "autofocus" attribute: the library focuses the document itself.
    EXPECT_EQ(focused(), a.id.get_document());
}

TEST_F(ShownContexts, HidingTheTopContextRefocusesTheOneBelow) {
    const Built a = build_context(3, true);
    const Built b = build_context(1, true);
    show_context(a.id);
    // A remembered element of A wins over its autofocus element.
    a.id.get_root_element()->set_last_focused(a.buttons[2]);
    show_context(b.id);
    hide_context(b.id);
    EXPECT_FALSE(b.id.get_document()->IsVisible());
    EXPECT_EQ(focused(), a.buttons[2]->get_base());

    // A remembered element that cannot take focus gives way to the autofocus element.
    show_context(b.id);
    a.buttons[2]->set_enabled(false);
    hide_context(b.id);
    EXPECT_EQ(focused(), a.buttons[0]->get_base());
}

TEST_F(ShownContexts, HidingAContextBelowTheTopLeavesFocusAlone) {
    const Built a = build_context(1, true);
    const Built b = build_context(2, true);
    show_context(a.id);
    show_context(b.id);
    b.buttons[1]->focus();
    hide_context(a.id);
    EXPECT_EQ(focused(), b.buttons[1]->get_base());
    EXPECT_EQ(shown_ids(), (std::vector<ContextId>{b.id}));

    // A top context that does not take the mouse is not the one focus belongs to.
    const Built c = build_context(1, true);
    c.id.set_captures_mouse(false);
    show_context(c.id);
    b.buttons[1]->focus();
    hide_context(c.id);
    EXPECT_EQ(focused(), b.buttons[1]->get_base());
}

TEST_F(ShownContexts, ShowingTwiceAppendsTwiceAndOneHideRemovesBoth) {
    const Built a = build_context(1, false);
    show_context(a.id);
    show_context(a.id);
    EXPECT_EQ(message_boxes(), std::vector<std::string>{"Attemped to show the same context twice"});
    EXPECT_EQ(shown_ids(), (std::vector<ContextId>{a.id, a.id}));
    hide_context(a.id);
    EXPECT_FALSE(is_context_shown(a.id));
    EXPECT_EQ(message_boxes().size(), 1u);
}

TEST_F(ShownContexts, HidingAContextThatIsNotShownStillHidesItsDocument) {
    const Built a = build_context(1, false);
    const Built b = build_context(1, false);
    show_context(b.id);
    a.id.get_document()->Show();
    hide_context(a.id);
    EXPECT_EQ(message_boxes(), std::vector<std::string>{"Attemped to hide a context that isn't shown"});
    EXPECT_FALSE(a.id.get_document()->IsVisible());
    EXPECT_EQ(shown_ids(), (std::vector<ContextId>{b.id}));
}

TEST_F(ShownContexts, HideAllHidesEveryDocumentAndEmptiesTheList) {
    const Built a = build_context(1, true);
    const Built b = build_context(1, true);
    show_context(a.id);
    show_context(b.id);
    hide_all_contexts();
    EXPECT_FALSE(has_shown_contexts());
    EXPECT_FALSE(a.id.get_document()->IsVisible());
    EXPECT_FALSE(b.id.get_document()->IsVisible());
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(ShownContexts, ShowAndHideGiveUpTheCallersOpenContextAndReopenIt) {
    const Built a = build_context(1, false);
    const Built b = build_context(1, false);
    a.id.open();
    show_context(b.id);
    EXPECT_EQ(get_current_context(), a.id);
    hide_context(b.id);
    EXPECT_EQ(get_current_context(), a.id);
    // Showing the open context itself works too.
    show_context(a.id);
    EXPECT_EQ(get_current_context(), a.id);
    a.id.close();
    EXPECT_TRUE(is_context_shown(a.id));
}

TEST_F(ShownContexts, CaptureAnswersFollowTheListWithoutTakingTheLock) {
    const Built a = build_context(1, false);
    EXPECT_FALSE(is_context_capturing_input());
    EXPECT_FALSE(is_context_capturing_mouse());
    a.id.set_captures_input(false);
    show_context(a.id);
    EXPECT_FALSE(is_context_capturing_input());
    EXPECT_TRUE(is_context_capturing_mouse());

    // A flag changed while shown is seen after the next frame.
    a.id.set_captures_input(true);
    draw_frame();
    EXPECT_TRUE(is_context_capturing_input());

    // The main thread's answer never waits for a frame in progress.
    std::unique_lock frame(ui_state_mutex);
    auto answer = std::async(std::launch::async, [] { return is_context_capturing_input(); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    frame.unlock();

    hide_context(a.id);
    EXPECT_FALSE(is_context_capturing_input());
    EXPECT_FALSE(is_context_capturing_mouse());
}

TEST_F(ShownContexts, ADestroyedContextLeavesTheList) {
    const Built a = build_context(1, false);
    const Built b = build_context(1, false);
    show_context(a.id);
    show_context(b.id);
    b.id.destroy();
    EXPECT_EQ(shown_ids(), (std::vector<ContextId>{a.id}));
    draw_frame(); // would open the destroyed context if it were still listed
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(ShownContexts, WorkersShowAndHideWhileFramesAreDrawn) {
    const Built a = build_context(2, true);
    const Built b = build_context(2, true);
    show_context(a.id);
    std::atomic<bool> done{false};
    std::thread drawer([&] {
        while (!done.load())
            draw_frame();
    });
    auto worker = std::async(std::launch::async, [&] {
        for (int i = 0; i < 300; ++i) {
            a.id.open(); // a mod thread with its own context open
            show_context(b.id);
            EXPECT_TRUE(is_context_shown(b.id));
            hide_context(b.id);
            a.id.close();
        }
    });
    const bool finished = worker.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    done = true;
    drawer.join();
    ASSERT_TRUE(finished);
    worker.get();
    EXPECT_EQ(shown_ids(), (std::vector<ContextId>{a.id}));
    EXPECT_TRUE(message_boxes().empty());
}

class ShownContextsBeforeStart : public UiStateTest {
protected:
    void SetUp() override {
        start_in_set_up = false;
        UiStateTest::SetUp();
    }
};

TEST_F(ShownContextsBeforeStart, QueriesAnswerFalseAndShowAndHideDoNothing) {
    const ContextId id = create_context(static_cast<Rml::ElementDocument*>(nullptr));
    show_context(id);
    hide_context(id);
    hide_all_contexts();
    EXPECT_FALSE(is_context_shown(id));
    EXPECT_FALSE(has_shown_contexts());
    EXPECT_FALSE(is_context_capturing_input());
    EXPECT_FALSE(is_context_capturing_mouse());
    EXPECT_TRUE(message_boxes().empty());
    id.destroy();

    // And again after the UI's end.
    start_ui();
    show_context(launcher_context());
    deinit_hook();
    EXPECT_FALSE(is_context_shown(launcher_context()));
    EXPECT_FALSE(has_shown_contexts());
    EXPECT_FALSE(is_context_capturing_input());
    EXPECT_FALSE(is_context_capturing_mouse());
}

} // namespace
