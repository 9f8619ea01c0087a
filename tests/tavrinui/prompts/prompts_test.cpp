// The prompt without a device: its element tree, the three open requests, replacement, the
// button handlers through clicks fed to the draw hook, close_prompt, the quit question, and
// open requests from another thread while frames press the buttons.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <RmlUi/Core.h>
#include <SDL2/SDL_thread.h>
#include <gtest/gtest.h>

#include "tavrin/runtime.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/prompts.hpp"
#include "tavrinui/ui_input.hpp"
#include "tavrinui/ui_state.hpp"
#include "tavrinui/widgets.hpp"
#include "ui_state_testing.hpp"

namespace {

using namespace tavrinui;
using tavrinui::testing::UiStateTest;
namespace pt = tavrinui::prompt_testing;

// Drives the prompt as a user would: a test opens a request, draws a frame so that the buttons get
// their layout, aims at a button's centre, queues a click and draws again to have the handler run.
// centre_of needs that first frame, because its point comes from the laid-out offset and size.
// Outcomes are read from the prompt_testing accessors, from counters in the callbacks and from the
// quit flag. The later tests add threads, to check which locks are held while actions run and
// while the input mode is read.
Rml::Vector2i centre_of(Element* element) {
    std::lock_guard lock(ui_state_mutex);
    const Rml::Vector2f p = element->get_base()->GetAbsoluteOffset();
    const Rml::Vector2f size = element->get_base()->GetBox().GetSize();
    return {int(p.x + size.x / 2), int(p.y + size.y / 2)};
}

// Motion goes first so that the pointer is already over the button when the press arrives. The
// events are only queued here: no handler runs until the next draw_frame.
void click_at(Rml::Vector2i at) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = at.x;
    event.motion.y = at.y;
    queue_event(&event);
    // SDL_Event is a union, so the motion fields are cleared before the button fields are written
    // over the same bytes.
    event = SDL_Event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = at.x;
    event.button.y = at.y;
    queue_event(&event);
    // Just the type changes: the release keeps the button and position of the press, and both
    // together make a click.
    event.type = SDL_MOUSEBUTTONUP;
    queue_event(&event);
}

// Reads what the element itself carries, not an inherited or default value. A property that is not
// set gives an empty string, so a lost style shows up as a failed comparison and not as a null
// dereference.
std::string local(Element* element, const char* property) {
    std::lock_guard lock(ui_state_mutex);
    const Rml::Property* value = element->get_base()->GetLocalProperty(property);
    return value == nullptr ? std::string() : value->ToString();
}

class Prompts : public UiStateTest {
protected:
    void SetUp() override {
        UiStateTest::SetUp();
        tavrin::start_game("game", ""); // no launcher in the way
    }
};

TEST_F(Prompts, TheTreeIsBuiltOnceWithItsStyles) {
    ASSERT_FALSE(pt::context().is_null());
    EXPECT_FALSE(is_prompt_open());
    EXPECT_TRUE(pt::context().captures_input());
    EXPECT_TRUE(pt::context().captures_mouse());
    // The tree is walked upwards from the footer: its parent is the box, then the centring
    // element, then the container. A wrapper added between two of them shifts the later checks
    // onto the wrong element.
    Element* footer = pt::footer();
    Element* box = footer->get_parent();
    Element* centring = box->get_parent();
    Element* container = centring->get_parent();
    // Keywords read as their index in the library's keyword lists.
    EXPECT_EQ(local(container, "flex-direction"), "2"); // column
    EXPECT_EQ(local(centring, "justify-content"), "2"); // center
    EXPECT_EQ(local(box, "max-width"), "700dp");
    EXPECT_EQ(local(box, "border-top-left-radius"), "16dp");
    EXPECT_EQ(local(footer, "justify-content"), "3"); // space-between
    EXPECT_EQ(local(footer, "padding-top"), "24dp");
    EXPECT_EQ(local(pt::body(), "margin-top"), "0dp");
    EXPECT_EQ(local(pt::header(), "margin-top"), "24dp");
    EXPECT_EQ(local(pt::confirm_button(), "min-width"), "185dp");
    EXPECT_TRUE(footer->is_nav_container());
    EXPECT_EQ(footer->get_nav_type(), NavigationType::Horizontal);
    EXPECT_EQ(pt::confirm_button()->get_style(), ButtonStyle::Success);
    EXPECT_EQ(pt::cancel_button()->get_style(), ButtonStyle::Danger);
    EXPECT_EQ(pt::confirm_button()->get_size(), 72);
}

TEST_F(Prompts, AReplacementRunsThePreviousCancelOnceAndDropsItsConfirmUnrun) {
    int cancelled = 0;
    int confirmed = 0;
    auto sentinel = std::make_shared<int>(0);
    // The confirm closure holds a copy of the sentinel, so the weak pointer tells whether that
    // closure has been destroyed, which a counter alone can't show.
    std::weak_ptr<int> watch = sentinel;
    open_choice_prompt(
        "Header", "Body", "Yes", "No", [&confirmed, sentinel] { ++confirmed; }, [&cancelled] { ++cancelled; },
        ButtonStyle::Success, ButtonStyle::Danger, 0);
    // Drops the test's own reference. Without this the sentinel would live to the end of the test
    // and the expiry check below would fail.
    sentinel.reset();
    EXPECT_TRUE(is_prompt_open());
    EXPECT_EQ(pt::context().get_autofocus_element(), pt::confirm_button());
    open_info_prompt("Info", "Text", "OK", nullptr, ButtonStyle::Tertiary);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(confirmed, 0);
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(is_prompt_open());
    // An info prompt puts its single button in the cancel slot: focus and style go there, and the
    // confirm button left from the choice prompt is hidden.
    EXPECT_EQ(pt::context().get_autofocus_element(), pt::cancel_button());
    EXPECT_EQ(pt::cancel_button()->get_style(), ButtonStyle::Tertiary);
    EXPECT_EQ(pt::confirm_button()->get_display(), Display::None);
    // The quit prompt over itself: its cancel action (nothing) runs, the prompt stays.
    open_quit_game_prompt();
    open_quit_game_prompt();
    EXPECT_TRUE(is_prompt_open());
    EXPECT_FALSE(tavrin::is_quit_requested());
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(Prompts, PressingQuitQuitsOnceAndHidesThePrompt) {
    open_quit_game_prompt();
    EXPECT_EQ(pt::context().get_autofocus_element(), pt::cancel_button());
    EXPECT_EQ(pt::confirm_button()->get_style(), ButtonStyle::Danger);
    EXPECT_EQ(pt::cancel_button()->get_style(), ButtonStyle::Tertiary);
    // The first frame lays out the tree; the centre taken below depends on it.
    draw_frame();
    EXPECT_EQ(pt::header()->get_base()->GetInnerRML(), "Are you sure you want to quit?");
    click_at(centre_of(pt::confirm_button()));
    // This frame takes the queued click and runs the confirm action, which requests the quit.
    draw_frame();
    EXPECT_TRUE(tavrin::is_quit_requested());
    EXPECT_FALSE(is_prompt_open());
    EXPECT_FALSE(pt::has_confirm_action());
    EXPECT_TRUE(pt::has_cancel_action()); // stays until the next request
}

TEST_F(Prompts, PressingCancelRunsItsActionAndHides) {
    int cancelled = 0;
    open_choice_prompt(
        "H", "B", "Yes", "No", nullptr, [&] { ++cancelled; }, ButtonStyle::Success, ButtonStyle::Danger, 1);
    draw_frame();
    click_at(centre_of(pt::cancel_button()));
    draw_frame();
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(is_prompt_open());
}

// Whether another thread can take the UI state lock now (the calling thread does not hold it).
bool ui_lock_free() {
    bool free = false;
    // The attempt needs a thread of its own: an owner trying again would succeed on a recursive
    // mutex, and on a plain one the call is undefined.
    std::thread other([&] {
        if (ui_state_mutex.try_lock()) {
            free = true;
            ui_state_mutex.unlock();
        }
    });
    // The join puts the write to the flag before the read that returns it.
    other.join();
    return free;
}

TEST_F(Prompts, ActionsRunAfterTheUILockIsReleased) {
    // A cancel action may delete files (the dropped-file install's discard) or take UI locks
    // itself: it never runs inside the lock, whether closed, replaced or clicked in a frame.
    std::vector<std::string> seen;
    // Makes a callback that notes its label and the state of the lock at the moment it runs. The
    // label is captured by value, because the callback is called after this lambda has returned.
    auto action = [&](const char* how) {
        return
            [&seen, how] { seen.push_back(std::string(how) + (ui_lock_free() ? " unlocked" : " locked")); };
    };
    open_choice_prompt("H", "B", "Yes", "No", nullptr, action("closed"), ButtonStyle::Success,
                       ButtonStyle::Danger, 1);
    close_prompt();
    open_choice_prompt("H", "B", "Yes", "No", nullptr, action("replaced"), ButtonStyle::Success,
                       ButtonStyle::Danger, 1);
    // Replaces the choice prompt and so runs its action. This prompt has no cancel action, so the
    // next request replaces it without adding an entry.
    open_info_prompt("H", "B", "OK", nullptr, ButtonStyle::Tertiary);
    open_choice_prompt("H", "B", "Yes", "No", nullptr, action("clicked"), ButtonStyle::Success,
                       ButtonStyle::Danger, 1);
    draw_frame();
    click_at(centre_of(pt::cancel_button()));
    draw_frame();
    // Comparing the whole list also proves that each action ran exactly once and in this order.
    EXPECT_EQ(seen, (std::vector<std::string>{"closed unlocked", "replaced unlocked", "clicked unlocked"}));
    EXPECT_FALSE(is_prompt_open());
}

TEST_F(Prompts, TheInputModeIsReadWithoutTheUILock) {
    // Readers that hold a context (the prompts' button hints) ask for the input mode: the UI lock
    // comes before a context's, so the answer must not need it.
    set_controller_input_active(true);
    // One promise reports that the holder owns the lock, the other tells it to let go.
    std::promise<void> held, done;
    std::thread holder([&] {
        std::lock_guard lock(ui_state_mutex);
        held.set_value();
        done.get_future().wait();
    });
    // Without this wait the mode could be read before the lock is taken, and the test would prove
    // nothing.
    held.get_future().wait();
    EXPECT_TRUE(is_controller_input_active());
    // The holder must be told before the join, or both threads would wait for each other.
    done.set_value();
    holder.join();
}

TEST_F(Prompts, ANoticeShowsNoButtonAndFocusesTheHiddenConfirmButton) {
    open_notice_prompt("Installing Mods", "Please Wait");
    EXPECT_TRUE(is_prompt_open());
    // The footer is hidden as a whole, so its top padding takes no room either.
    EXPECT_EQ(pt::footer()->get_display(), Display::None);
    EXPECT_EQ(pt::confirm_button()->get_display(), Display::None);
    EXPECT_EQ(pt::cancel_button()->get_display(), Display::None);
    EXPECT_EQ(pt::context().get_autofocus_element(), pt::confirm_button());
    EXPECT_FALSE(pt::has_confirm_action());
    EXPECT_FALSE(pt::has_cancel_action());
}

TEST_F(Prompts, CloseRunsTheCancelActionInPlaceOnlyWhileShown) {
    int cancelled = 0;
    // Nothing has been opened yet, so this call must pass without any effect.
    close_prompt();
    open_choice_prompt(
        "H", "B", "Yes", "No", nullptr, [&] { ++cancelled; }, ButtonStyle::Success, ButtonStyle::Danger, 0);
    close_prompt();
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(is_prompt_open());
    // The action outlives its run, so the second close below would count twice if close_prompt
    // went by the stored action and not by whether the prompt is shown.
    EXPECT_TRUE(pt::has_cancel_action());
    close_prompt(); // nothing shown: nothing runs
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(Prompts, LineFeedsInTheBodyBecomeSeparateLines) {
    open_info_prompt("H", "first line\nsecond <line>", "OK", nullptr, ButtonStyle::Tertiary);
    draw_frame();
    const std::string rml = pt::body()->get_base()->GetInnerRML();
    // The tag is matched without its end, so the check does not depend on how the library closes
    // it.
    EXPECT_NE(rml.find("first line<br"), std::string::npos) << rml;
    EXPECT_NE(rml.find("second &lt;line&gt;"), std::string::npos) << rml;
}

TEST_F(Prompts, OpenRequestsFromAnotherThreadDoNotDeadlockWithClicksInFrames) {
    open_quit_game_prompt();
    draw_frame();
    // Taken once, before the threads start: the frames thread then clicks this fixed point
    // whatever prompt is up at that moment.
    const Rml::Vector2i cancel = centre_of(pt::cancel_button());
    std::atomic<bool> done{false};
    auto frames = std::async(std::launch::async, [&] {
        while (!done.load()) {
            click_at(cancel);
            draw_frame();
        }
        // SDL keeps per-thread data for every thread that calls it; this one is not SDL's own.
        SDL_TLSCleanup();
    });
    auto requests = std::async(std::launch::async, [&] {
        // Each round replaces the quit prompt with a notice, queries the state and closes, so
        // opening, replacing and closing all overlap with the clicks.
        for (int i = 0; i < 200; ++i) {
            open_quit_game_prompt();
            open_notice_prompt("Installing Mods", "Please Wait");
            is_prompt_open();
            close_prompt();
        }
    });
    const bool finished = requests.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    // Set whether or not the requests came through, since the frames loop has no other way to end.
    done = true;
    const bool frames_finished = frames.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    ASSERT_TRUE(finished);
    ASSERT_TRUE(frames_finished);
    // The futures pass on an exception thrown in either thread.
    requests.get();
    frames.get();
    EXPECT_FALSE(tavrin::is_quit_requested()); // only Cancel was clicked
}

} // namespace
