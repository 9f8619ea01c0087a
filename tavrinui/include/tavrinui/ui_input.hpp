#pragma once
// UI input and navigation: the event queue from the main thread to the draw hook, the
// input mode, and the pieces that turn controller input into navigation keys and walk the
// tab order. Everything but the queue, the mirrors and the pure lookups runs in the draw
// hook on the present thread.
#include <RmlUi/Core/Input.h>
#include <SDL.h>

#include "tavrininput/bindings.hpp"

namespace Rml {
class Element;
}

namespace tavrinui {

// Any thread: copies the event into the queue (lock-free). The draw hook drains it.
void queue_event(const SDL_Event* event);
// One event, oldest first; false when the queue is empty.
bool try_dequeue_event(SDL_Event* out);

// The latest UI input came from the mouse (any thread).
bool is_mouse_active();
void set_mouse_active(bool active);
// The latest navigation input came from a controller; false without the UI state.
bool is_controller_input_active();
void set_controller_input_active(bool active);
// Forces mouse mode (the window-close prompt); nothing without the UI state.
void switch_to_mouse_input();

// SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS from the "background_input_mode" setting, set on
// the first call and whenever the setting changes. First in every draw hook.
void update_background_input_hint();

// The library key of an SDL key, with F15 to F24 mapped past the converter's table.
Rml::Input::KeyIdentifier convert_sdl_key_for_menu(SDL_Keycode key);
// The navigation key of a controller button (player 0's controller profile, rows in the
// menu table's walk order, then the D-pad); 0 for none.
SDL_Keycode controller_button_to_key(const SDL_ControllerButtonEvent& event);
// Axis 0: left or right, axis 1: up or down, by the value's sign; 0 for other axes.
SDL_Keycode controller_axis_to_key(const SDL_ControllerAxisEvent& event, float value);
// Binding 0 or 1 of (profile, input) is bound to this button id; false for profile -1.
bool binding_matches_button(int profile, tavrininput::GameInput input, int button);
// True for the F15, F16 and F17 scancodes (106 to 108), which prompt bars leave out.
bool is_prompt_hidden_scancode(int scancode);

// The next tab stop after `from` (forward) or before it, wrapping through the document;
// invisible and focus-none subtrees are skipped. Null when there is none.
Rml::Element* find_next_tab_element(Rml::Element* from, bool forward);
// The first element with "autofocus" in tab order from `from` (itself first); else the
// first tab stop after it; null when there is none.
Rml::Element* find_autofocus_element(Rml::Element* from);
// For a "label": the element its "for" names (null when that is the label), else its
// first control below it; any other element unchanged.
Rml::Element* get_label_target(Rml::Element* element);

} // namespace tavrinui
