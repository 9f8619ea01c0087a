// The prompt context: its element tree, the open requests, the button handlers and the quit
// question.
#include "tavrinui/prompts.hpp"

#include <mutex>

#include "tavrin/runtime.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/theme.hpp"
#include "tavrinui/ui_state.hpp"
#include "tavrinui/widgets.hpp"
#include "ui_internal.hpp"

namespace tavrinui {

namespace {

// Choice shows both buttons, Info just the cancel button, and Notice none.
enum class Variant { Choice, Info, Notice };

// Guarded by `ui_state_mutex` (see prompts.hpp).
struct PromptState {
    // Null until `init_prompt_context` has run, as are the element pointers below, which refer to
    // elements of this context.
    ContextId context = ContextId::null();
    Label* header = nullptr;
    Label* body = nullptr;
    Element* footer = nullptr;
    Button* confirm = nullptr;
    Button* cancel = nullptr;
    std::function<void()> confirm_action;
    std::function<void()> cancel_action;
};

PromptState& prompt() {
    static PromptState state;
    return state;
}

// Gives up this thread's open context before the UI state lock and takes it back after.
class ReleasedLock {
public:
    // Members are initialised in the order they are declared, so `reopen_` must stay ahead of
    // `lock_`; swapped, the lock would be taken with a context still open.
    ReleasedLock() : reopen_(try_close_current_context()), lock_(ui_state_mutex) {}
    ~ReleasedLock() {
        // Unlocks by hand because the member's own destructor would run after this body, too late
        // for the reopening. It then finds the lock released and does nothing.
        lock_.unlock();
        if (!reopen_.is_null()) reopen_.open();
    }
    ReleasedLock(const ReleasedLock&) = delete;
    ReleasedLock& operator=(const ReleasedLock&) = delete;

private:
    ContextId reopen_;
    std::unique_lock<std::recursive_mutex> lock_;
};

// A prompt's actions take UI locks themselves and some do slow work (the dropped-file install's
// discard deletes files): they run once this thread holds neither the UI state lock nor a context.
void run_unlocked(std::function<void()> action) {
    detail::run_after_ui_lock(std::move(action));
}

Element* plain(ContextId id, Element* parent) {
    return id.create_element<Element>(parent, 0u, "div", false);
}

// Takes the pressed button's action out under the lock and runs it outside. The slot is emptied,
// so a second press before the prompt is hidden does not run the action again.
void run_handler(bool confirm) {
    std::function<void()> action;
    ContextId id;
    {
        std::lock_guard lock(ui_state_mutex);
        action = std::move(confirm ? prompt().confirm_action : prompt().cancel_action);
        (confirm ? prompt().confirm_action : prompt().cancel_action) = nullptr;
        id = prompt().context;
    }
    run_unlocked(action);
    hide_context(id);
}

// Fills the one shared prompt for a new request, then has `finish_prompt_open` show it. The
// outgoing cancel action is saved first because the switch below overwrites it. The lock is
// released between the two steps.
void open_prompt(Variant variant, const std::string& header, const std::string& body,
                 const std::string& confirm_label, const std::string& cancel_label,
                 std::function<void()> confirm_action, std::function<void()> cancel_action,
                 ButtonStyle confirm_style, ButtonStyle cancel_style, uint8_t focus_index) {
    // The replaced prompt's cancel action runs in finish_prompt_open, after this lock is released.
    std::function<void()> previous;
    {
        ReleasedLock lock;
        PromptState& state = prompt();
        previous = std::move(state.cancel_action);
        state.cancel_action = nullptr;

        // The elements are changed while their context is open; `ReleasedLock` has already put
        // aside any context the caller had open.
        state.context.open();
        state.header->set_text(header);
        state.body->set_text(body);
        switch (variant) {
        case Variant::Choice:
            state.footer->set_display(Display::Flex);
            state.confirm->set_display(Display::Flex);
            state.cancel->set_display(Display::Flex);
            state.confirm->set_text(confirm_label);
            state.cancel->set_text(cancel_label);
            state.confirm_action = std::move(confirm_action);
            state.cancel_action = std::move(cancel_action);
            state.confirm->apply_style(confirm_style);
            state.cancel->apply_style(cancel_style);
            break;
        case Variant::Info:
            state.footer->set_display(Display::Flex);
            state.confirm->set_display(Display::None);
            state.cancel->set_display(Display::Flex);
            state.cancel->set_text(cancel_label);
            // Clears what an earlier choice prompt may have left, since Info does not use the
            // confirm button.
            state.confirm_action = nullptr;
            state.cancel_action = std::move(cancel_action);
            state.cancel->apply_style(cancel_style);
            break;
        // With no button to press, a notice stays until code takes it down, as `drop_files` does
        // with `close_prompt`.
        case Variant::Notice:
            state.footer->set_display(Display::None);
            state.confirm->set_display(Display::None);
            state.cancel->set_display(Display::None);
            state.confirm_action = nullptr;
            state.cancel_action = nullptr;
            break;
        }
        state.context.close();
    }

    // Info always focuses its single visible button, the cancel one. Choice uses the caller's
    // index.
    const uint8_t focus = variant == Variant::Info ? 1 : variant == Variant::Notice ? 0 : focus_index;
    finish_prompt_open(previous, focus);
}

} // namespace

// Must run before the first prompt is opened, because `open_prompt` uses the context and element
// pointers without a null check. The tree is built once and later requests just change its texts,
// styles, visibility and actions.
void init_prompt_context() {
    const ContextId id = create_context();
    std::lock_guard lock(ui_state_mutex);
    PromptState& state = prompt();
    id.open();
    state.context = id;
    Element* root = id.get_root_element();

    Element* container = plain(id, root);
    container->set_display(Display::Flex);
    container->set_flex_direction(FlexDirection::Column);
    container->set_background_color(theme::Color::Transparent);

    // Pinned to all four edges, it dims the whole area. It is created before the centring layer,
    // so the box is drawn on top of it.
    Element* overlay = plain(id, container);
    overlay->set_background_color(theme::Color::BGOverlay);
    overlay->set_position(Position::Absolute);
    overlay->set_top(0, Unit::Dp);
    overlay->set_right(0, Unit::Dp);
    overlay->set_bottom(0, Unit::Dp);
    overlay->set_left(0, Unit::Dp);

    Element* centring = plain(id, container);
    centring->set_display(Display::Flex);
    centring->set_position(Position::Absolute);
    centring->set_top(0, Unit::Dp);
    centring->set_right(0, Unit::Dp);
    centring->set_bottom(0, Unit::Dp);
    centring->set_left(0, Unit::Dp);
    centring->set_align_items(AlignItems::Center);
    centring->set_justify_content(JustifyContent::Center);

    Element* box = plain(id, centring);
    box->set_display(Display::Flex);
    box->set_position(Position::Relative);
    box->set_flex_grow(1);
    box->set_flex_shrink(1);
    // Together with the maximum below, the box fills a narrow window and stops growing at 700 dp
    // in a wide one.
    box->set_flex_basis(100, Unit::Percent);
    box->set_flex_direction(FlexDirection::Column);
    box->set_width(100, Unit::Percent);
    box->set_max_width(700, Unit::Dp);
    box->set_height_auto();
    box->set_margin_auto();
    box->set_border_width(theme::border::width, Unit::Dp);
    box->set_border_radius(theme::border::radius_lg, Unit::Dp);
    box->set_border_color(theme::Color::WhiteA20);
    box->set_background_color(theme::Color::ModalOverlay);

    state.header = id.create_element<Label>(box, std::string(), LabelStyle::Header);
    state.header->set_margin(24, Unit::Dp);
    state.body = id.create_element<Label>(box, std::string(), LabelStyle::Normal);
    state.body->set_margin(24, Unit::Dp);
    // Must follow `set_margin`, which would set the top margin back to 24. The header's bottom
    // margin alone then separates the two texts.
    state.body->set_margin_top(0, Unit::Dp);

    state.footer = plain(id, box);
    state.footer->set_display(Display::Flex);
    state.footer->set_flex_direction(FlexDirection::Row);
    state.footer->set_as_navigation_container(NavigationType::Horizontal);
    state.footer->set_justify_content(JustifyContent::SpaceBetween);
    state.footer->set_align_items(AlignItems::Center);
    state.footer->set_padding(24, Unit::Dp);
    state.footer->set_border_top_width(theme::border::width, Unit::Dp);
    state.footer->set_border_top_color(theme::Color::BorderSoft);

    // The empty text and the style are starting values; `open_prompt` sets both for the buttons it
    // shows.
    state.confirm = id.create_element<Button>(state.footer, std::string(), ButtonStyle::Success, 72);
    state.confirm->set_min_width(185, Unit::Dp);
    state.cancel = id.create_element<Button>(state.footer, std::string(), ButtonStyle::Danger, 72);
    state.cancel->set_min_width(185, Unit::Dp);
    // The callbacks are attached once and look up the stored action when pressed, so opening a
    // prompt does not add new ones.
    state.confirm->add_pressed_callback([] { run_handler(true); });
    state.cancel->add_pressed_callback([] { run_handler(false); });
    id.close();
}

// A `focus_index` of 0 focuses the confirm button, and any other value the cancel button.
void open_choice_prompt(const std::string& header, const std::string& body, const std::string& confirm_label,
                        const std::string& cancel_label, std::function<void()> confirm_action,
                        std::function<void()> cancel_action, ButtonStyle confirm_style,
                        ButtonStyle cancel_style, uint8_t focus_index) {
    open_prompt(Variant::Choice, header, body, confirm_label, cancel_label, std::move(confirm_action),
                std::move(cancel_action), confirm_style, cancel_style, focus_index);
}

// The action goes into the cancel slot, so it runs on a press and also when the prompt is replaced
// or closed by `close_prompt`. It may be null, as in `drop_files`.
void open_info_prompt(const std::string& header, const std::string& body, const std::string& button_label,
                      std::function<void()> action, ButtonStyle style) {
    open_prompt(Variant::Info, header, body, std::string(), button_label, nullptr, std::move(action), style,
                style, 1);
}

// The styles passed here have no effect, since a notice shows no buttons.
void open_notice_prompt(const std::string& header, const std::string& body) {
    open_prompt(Variant::Notice, header, body, std::string(), std::string(), nullptr, nullptr,
                ButtonStyle::Primary, ButtonStyle::Primary, 0);
}

// Sets the focus and shows the prompt. The caller's function is empty afterwards in either case,
// having been run or dropped.
void finish_prompt_open(std::function<void()>& previous_cancel_action, uint8_t focus_index) {
    // The replaced prompt's cancel action runs after the lock is released.
    std::function<void()> cancelled;
    {
        ReleasedLock lock;
        PromptState& state = prompt();
        state.context.set_autofocus_element(focus_index == 0 ? static_cast<Element*>(state.confirm)
                                                             : static_cast<Element*>(state.cancel));
        // A prompt still on screen is being replaced, so it counts as cancelled. If none is shown,
        // the saved action belongs to a prompt that has already ended, and it is dropped without
        // running.
        if (is_context_shown(state.context)) {
            cancelled = std::move(previous_cancel_action);
        } else {
            show_context(state.context);
        }
        previous_cancel_action = nullptr;
    }
    run_unlocked(cancelled);
}

// Closing counts as cancelling, so the cancel action runs here too. Does nothing if the prompt was
// never created or is not shown.
void close_prompt() {
    std::function<void()> cancelled;
    ContextId id;
    {
        ReleasedLock lock;
        PromptState& state = prompt();
        if (state.context.is_null() || !is_context_shown(state.context)) return;
        // A copy runs after the lock is released; the prompt keeps its action.
        cancelled = state.cancel_action;
        id = state.context;
    }
    run_unlocked(cancelled);
    // Uses the id copied under the lock, as the lock is no longer held here.
    hide_context(id);
}

bool is_prompt_open() {
    ReleasedLock lock;
    return !prompt().context.is_null() && is_context_shown(prompt().context);
}

// Cancel has the focus, so a hasty press does not quit. Its action is empty because hiding the
// prompt is all it has to do.
void open_quit_game_prompt() {
    open_choice_prompt(
        "Are you sure you want to quit?", "Any progress since your last save will be lost.", "Quit", "Cancel",
        [] { tavrin::quit(); }, [] {}, ButtonStyle::Danger, ButtonStyle::Tertiary, 1);
}

namespace prompt_testing {
ContextId context() {
    return prompt().context;
}
Label* header() {
    return prompt().header;
}
Label* body() {
    return prompt().body;
}
Element* footer() {
    return prompt().footer;
}
Button* confirm_button() {
    return prompt().confirm;
}
Button* cancel_button() {
    return prompt().cancel;
}
// Locks because the handlers move and clear the actions under the same mutex.
bool has_confirm_action() {
    std::lock_guard lock(ui_state_mutex);
    return static_cast<bool>(prompt().confirm_action);
}
bool has_cancel_action() {
    std::lock_guard lock(ui_state_mutex);
    return static_cast<bool>(prompt().cancel_action);
}
} // namespace prompt_testing

} // namespace tavrinui
