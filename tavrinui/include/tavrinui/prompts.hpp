#pragma once
// The prompt: one centred dialog in a context of its own for every question and notice of
// the program. A new request while a prompt is shown replaces it and runs the replaced
// prompt's cancel action, so its requester learns that the question went unanswered.
// Any thread. The prompt's state is guarded by the UI state lock, taken after the caller's
// open context is released: button handlers run inside the draw hook, which holds that
// lock, so no second lock may be waited for under it.
#include <cstdint>
#include <functional>
#include <string>

#include "tavrinui/buttons.hpp"
#include "tavrinui/ui_keys.hpp"

namespace tavrinui {

class Label;

// At UI start: the prompt's context and element tree (hidden).
void init_prompt_context();

// Two buttons; focus index 0 focuses the confirm button, 1 the cancel button.
void open_choice_prompt(const std::string& header, const std::string& body, const std::string& confirm_label,
                        const std::string& cancel_label, std::function<void()> confirm_action,
                        std::function<void()> cancel_action, ButtonStyle confirm_style,
                        ButtonStyle cancel_style, uint8_t focus_index);
// One button, in the cancel slot; its action runs as the cancel action.
void open_info_prompt(const std::string& header, const std::string& body, const std::string& button_label,
                      std::function<void()> action, ButtonStyle style);
// No button: a notice that work is in progress.
void open_notice_prompt(const std::string& header, const std::string& body);
// The last two steps of an open request: the autofocus element, then the previous cancel
// action (the prompt was shown) or the show. Takes the UI state lock.
void finish_prompt_open(std::function<void()>& previous_cancel_action, uint8_t focus_index);
// While shown: runs the cancel action in place (it stays stored) and hides the prompt.
void close_prompt();
bool is_prompt_open();
// "Are you sure you want to quit?": Quit runs `tavrin::quit`, Cancel (focused) nothing.
void open_quit_game_prompt();

namespace prompt_testing {
// The prompt's context and elements (null before the prompt exists).
ContextId context();
Label* header();
Label* body();
Element* footer();
Button* confirm_button();
Button* cancel_button();
// Whether an action is stored.
bool has_confirm_action();
bool has_cancel_action();
} // namespace prompt_testing

} // namespace tavrinui
