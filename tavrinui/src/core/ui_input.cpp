// UI input and navigation: the SDL events the main thread queues are drained once per
// frame on the present thread; controller buttons and the left stick become navigation
// keys, a held navigation key repeats, the input mode (mouse versus keys and controllers)
// follows the latest input and focus follows the mode. Escape or the menu-toggle binding
// opens the configuration modal during play; F8 toggles the debugger in debug mode.
#include <chrono>
#include <cmath>

#include <RmlUi/Core.h>
#include <RmlUi/Debugger.h>
#include <concurrentqueue/concurrentqueue.h>

#include "tavrin/runtime.hpp"
#include "tavrininput/devices.hpp"
#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/menu_keys.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/system_interface.hpp"
#include "tavrinui/ui.hpp"
#include "ui_internal.hpp"

namespace tavrinui {

namespace {

using tavrininput::GameInput;

// Turns raw SDL events into menu navigation and decides which kind of device is in charge.
// queue_event copies events into a lock-free queue; run_input_steps empties it, notes which
// devices were seen, forwards or translates the events, and then calls update_input_mode and
// update_focus in that order, because focus depends on whether the mode has just changed. The held
// key and its repeat time are shared between event handling and the repeat step, while atomic
// mirrors let other threads read the mode without the UI lock.
constexpr int64_t repeat_delay_ns = 500'000'000;
// With the delay above, a key pressed at 0 ms repeats at 500, 550 and 600 ms, provided frames come
// often enough.
constexpr int64_t repeat_interval_ns = 50'000'000;
constexpr int scancode_escape = 41;
constexpr int scancode_f8 = 65;

// The queue is built on first use, so it can be called for at any point of start-up. The 1024 is
// an initial capacity, not a limit, since enqueue allocates more when needed.
moodycamel::ConcurrentQueue<SDL_Event>& event_queue() {
    static moodycamel::ConcurrentQueue<SDL_Event> queue(1024);
    return queue;
}

std::atomic<bool> mouse_active_mirror{false};
// The held navigation key and its next repeat, on the steady clock (a step of the wall
// clock must not stall or rush the repeat). Present thread, under `ui_state_mutex`.
SDL_Keycode held_key = 0;
int64_t next_repeat_ns = 0;
// Tells "nothing sent to SDL yet" apart from "false was sent", so the first call of
// update_background_input_hint sends the hint whatever its value.
bool hint_set = false;
bool hint_value = false;

int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// The clock is a replaceable function pointer so that tests can step time by hand; now_ns loads
// the pointer and then calls it.
std::atomic<int64_t (*)()> repeat_clock{&steady_now_ns};

int64_t now_ns() {
    return repeat_clock.load()();
}

void press_key(Rml::Context* context, Rml::Input::KeyIdentifier key) {
    if (context != nullptr) context->ProcessKeyDown(key, 0);
}

// There is one slot, so a newly pressed key takes over the repeat from the earlier one. The caller
// has already delivered the first press; this only schedules the next.
void hold(SDL_Keycode key) {
    held_key = key;
    next_repeat_ns = now_ns() + repeat_delay_ns;
}

// In single-player mode the shared controller profile decides, whichever controller sent the
// event. Otherwise the sender's own profile is used, and an unknown controller yields -1, which
// binding_matches_button rejects.
bool opens_menu_from_button(const SDL_ControllerButtonEvent& event) {
    int profile;
    if (tavrininput::is_single_player_mode()) {
        profile = tavrininput::get_sp_controller_profile_index();
    } else {
        SDL_GameController* controller = tavrininput::get_controller_by_instance_id(event.which);
        profile = controller == nullptr ? -1 : tavrininput::get_controller_profile_index(controller);
    }
    return binding_matches_button(profile, GameInput::TOGGLE_MENU, event.button);
}

// Tab order: 2 skips the element and its subtree, 0 is a tab stop, 1 only its children may be.
int can_focus(Rml::Element* element) {
    if (!element->IsVisible()) return 2;
    const Rml::Style::ComputedValues& computed = element->GetComputedValues();
    if (computed.focus == Rml::Style::Focus::None) return 2;
    return computed.tab_index == Rml::Style::TabIndex::Auto ? 0 : 1;
}

// Depth-first search for a tab stop. Going backwards reverses the order of the children, but the
// element itself is tested before its children in both directions.
Rml::Element* search_subtree(Rml::Element* element, bool forward) {
    const int focus = can_focus(element);
    if (focus == 2) return nullptr;
    if (focus == 0) return element;
    const int count = element->GetNumChildren();
    for (int i = 0; i < count; ++i) {
        Rml::Element* child = element->GetChild(forward ? i : count - 1 - i);
        if (Rml::Element* found = search_subtree(child, forward)) return found;
    }
    return nullptr;
}

int child_index(Rml::Element* parent, Rml::Element* child) {
    const int count = parent->GetNumChildren();
    for (int i = 0; i < count; ++i) {
        if (parent->GetChild(i) == child) return i;
    }
    // With -1 the caller's forward loop starts at child 0, and its backward loop starts at -2 and
    // does not run.
    return -1;
}

bool is_label_control(const std::string& tag) {
    return tag == "button" || tag == "input" || tag == "textarea" || tag == "progress" ||
           tag == "progressbar" || tag == "select";
}

// Each child is tested before its own descendants, so the result is the first control in document
// order.
Rml::Element* first_control_below(Rml::Element* element) {
    const int count = element->GetNumChildren();
    for (int i = 0; i < count; ++i) {
        Rml::Element* child = element->GetChild(i);
        if (is_label_control(child->GetTagName())) return child;
        if (Rml::Element* found = first_control_below(child)) return found;
    }
    return nullptr;
}

} // namespace

// --- Queue and mirrors ---

void queue_event(const SDL_Event* event) {
    event_queue().enqueue(*event);
}

bool try_dequeue_event(SDL_Event* out) {
    return event_queue().try_dequeue(*out);
}

bool is_mouse_active() {
    return mouse_active_mirror.load();
}

// Changes the mirror alone. Once an input mode has been established, the next update_input_mode
// overwrites this value with the UI state's flag.
void set_mouse_active(bool active) {
    mouse_active_mirror.store(active);
}

// The input mode, mirrored for readers that hold a context: those may not take the UI state's lock
// (the lock order is the UI state's lock, then a context's), so they read this copy without a lock.
// The UI state's own flag is written under its lock and the mirror with it; tools that draw
// documents without the UI state (the widget gallery, its snapshots) set only the mirror.
namespace {
std::atomic<bool> controller_active_mirror{false};
} // namespace

bool is_controller_input_active() {
    return controller_active_mirror.load();
}

void set_controller_input_active(bool active) {
    std::lock_guard lock(ui_state_mutex);
    if (ui_state) ui_state->controller_active = active;
    controller_active_mirror.store(active);
}

// --- Keys ---

Rml::Input::KeyIdentifier convert_sdl_key_for_menu(SDL_Keycode key) {
    const Rml::Input::KeyIdentifier converted = convert_sdl_key(key);
    // Fills in F15 to F24 where the general conversion knows no key. Both enumerations number
    // these keys consecutively, so the offset carries over: SDLK_F17 is 2 past SDLK_F15 and gives
    // KI_F15 + 2.
    if (converted == Rml::Input::KI_UNKNOWN && key >= SDLK_F15 && key <= SDLK_F24) {
        return static_cast<Rml::Input::KeyIdentifier>(Rml::Input::KI_F15 + (key - SDLK_F15));
    }
    return converted;
}

// An out-of-range profile, including the -1 used for "no profile", matches nothing. Up to two
// bindings are checked: End stops the search, while None only skips that slot.
bool binding_matches_button(int profile, GameInput input, int button) {
    if (profile < 0 || profile >= tavrininput::get_input_profile_count()) return false;
    for (int index = 0; index < 2; ++index) {
        const tavrininput::InputField field = tavrininput::load_input_binding(profile, input, index);
        if (field.input_type == tavrininput::InputType::End) break;
        if (field.input_type != tavrininput::InputType::None && field.input_id == button) return true;
    }
    return false;
}

// The first player's controller bindings are tried first and the D-pad is the fallback, so a D-pad
// button bound to a menu action gives that action's key instead of an arrow. Zero means the button
// has no menu key.
SDL_Keycode controller_button_to_key(const SDL_ControllerButtonEvent& event) {
    const int profile = tavrininput::get_input_profile_for_player(0, tavrininput::InputDevice::Controller);
    for (const MenuActionKey& row : menu_action_keys) {
        if (binding_matches_button(profile, static_cast<GameInput>(row.input), event.button))
            return row.sdl_key;
    }
    switch (event.button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
        return SDLK_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        return SDLK_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        return SDLK_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        return SDLK_RIGHT;
    default:
        return 0;
    }
}

// SDL reports up and left as negative values. Axes other than 0 and 1 give 0, meaning no key.
SDL_Keycode controller_axis_to_key(const SDL_ControllerAxisEvent& event, float value) {
    if (event.axis == 0) return value < 0 ? SDLK_LEFT : SDLK_RIGHT;
    if (event.axis == 1) return value < 0 ? SDLK_UP : SDLK_DOWN;
    return 0;
}

bool is_prompt_hidden_scancode(int scancode) {
    return scancode == 106 || scancode == 107 || scancode == 108;
}

// --- Tab order ---

Rml::Element* find_next_tab_element(Rml::Element* from, bool forward) {
    // Looks below the element first when going forward, then through the siblings on the wanted
    // side at each level up to the document, and finally wraps round. With sibling stops A, B, C
    // in a document that is no stop itself, forward from C gives A and backward from A gives C.
    // The wrap can return the starting element when it is the only stop.
    if (from == nullptr) return nullptr;
    Rml::Element* document = from->GetOwnerDocument();
    if (forward) {
        const int count = from->GetNumChildren();
        for (int i = 0; i < count; ++i) {
            if (Rml::Element* found = search_subtree(from->GetChild(i), true)) return found;
        }
    }
    Rml::Element* child = from;
    while (child != document && child->GetParentNode() != nullptr) {
        Rml::Element* parent = child->GetParentNode();
        const int count = parent->GetNumChildren();
        const int index = child_index(parent, child);
        if (forward) {
            for (int i = index + 1; i < count; ++i) {
                if (Rml::Element* found = search_subtree(parent->GetChild(i), true)) return found;
            }
        } else {
            for (int i = index - 1; i >= 0; --i) {
                if (Rml::Element* found = search_subtree(parent->GetChild(i), false)) return found;
            }
        }
        child = parent;
    }
    if (document == nullptr) return nullptr;
    // A document that is a tab stop takes part in the cycle. It is passed over when the search
    // started from it, otherwise the search could return its own start while other stops remain.
    if (from != document && can_focus(document) == 0) return document;
    const int count = document->GetNumChildren();
    for (int i = 0; i < count; ++i) {
        if (Rml::Element* found = search_subtree(document->GetChild(forward ? i : count - 1 - i), forward)) {
            return found;
        }
    }
    return nullptr;
}

// Without any autofocus attribute the walk comes back to the first tab stop and returns that: for
// stops A, B, C it visits A, B, C, meets A again and answers A. A tree with no tab stop gives
// null.
Rml::Element* find_autofocus_element(Rml::Element* from) {
    if (from == nullptr) return nullptr;
    if (from->HasAttribute("autofocus")) return from;
    Rml::Element* first = find_next_tab_element(from, true);
    // The walk is a cycle through the tab stops; the bound only guards against a tree that
    // changes under it.
    Rml::Element* current = first;
    for (int steps = 0; current != nullptr && steps < 1000000; ++steps) {
        if (current->HasAttribute("autofocus")) return current;
        current = find_next_tab_element(current, true);
        if (current == first) return first;
    }
    return nullptr;
}

// Elements that are not labels, and null, come back unchanged. A label with a "for" attribute
// resolves by id alone, so an unknown id gives null and does not fall back to the controls inside
// the label.
Rml::Element* get_label_target(Rml::Element* element) {
    if (element == nullptr || element->GetTagName() != "label") return element;
    if (const Rml::Variant* target_id = element->GetAttribute("for")) {
        Rml::ElementDocument* document = element->GetOwnerDocument();
        Rml::Element* target =
            document == nullptr ? nullptr : document->GetElementById(target_id->Get<std::string>());
        return target == element ? nullptr : target;
    }
    return first_control_below(element);
}

// --- Input mode and focus ---

void UIState::update_input_mode(bool mouse, bool non_mouse) {
    // This flag describes the latest call only, and update_focus reads it, so the two must run as
    // a pair. When both kinds of input arrive in one frame, the non-mouse one wins.
    mode_changed = false;
    if (non_mouse) {
        if (mouse_active) {
            mouse_active = false;
            mode_changed = true;
        }
        mode_initialised = true;
        mouse_active_mirror.store(mouse_active);
    } else if (mouse) {
        if (!mouse_active) {
            mouse_active = true;
            mode_changed = true;
        }
        mode_initialised = true;
        mouse_active_mirror.store(mouse_active);
    } else if (mode_initialised) {
        // With no new input the mirror is brought back in line with the state, but only after some
        // input has set a mode; until then a value from set_mouse_active stays.
        mouse_active_mirror.store(mouse_active);
    }
    // This part runs even when the mode did not change, so a document that has just come to the
    // top gets the right attribute too. The attribute is touched only when it differs.
    const ShownContext* top = detail::top_mouse_capturing(*this);
    if (top == nullptr || top->document == nullptr) return;
    Rml::Element* window = top->document->GetElementById("window");
    if (window == nullptr) return;
    if (mouse_active) {
        if (!window->HasAttribute("mouse-active")) window->SetAttribute("mouse-active", true);
    } else if (window->HasAttribute("mouse-active")) {
        window->RemoveAttribute("mouse-active");
    }
}

void UIState::update_focus(bool mouse, bool non_mouse) {
    const ShownContext* top = detail::top_mouse_capturing(*this);
    if (top == nullptr || top->document == nullptr) return;
    if (controller_active || non_mouse) {
        // While a controller is in charge, a frame without new key or controller input leaves
        // focus as it is.
        if (!non_mouse || top->id.is_null()) return;
        const ContextId id = top->id;
        Rml::ElementDocument* document = top->document;
        // The context may already be open on this thread. Only a context opened here is closed
        // again, so the caller's hold on it survives.
        const bool opened = id.open_if_not_already();
        Element* focused = id.get_focused_element();
        if (focused != nullptr && focused->is_focusable() == 1) {
            if (opened) id.close();
            return;
        }
        // When nothing usable has focus, navigation picks up at the element the pointer was last
        // over, and searches for an autofocus element only if that one cannot take focus.
        Element* hovered = id.get_root_element()->get_last_hovered();
        if (hovered != nullptr && hovered->is_focusable() == 1) {
            hovered->focus();
        } else if (Rml::Element* autofocus = find_autofocus_element(document)) {
            autofocus->Focus(false);
        }
        if (opened) id.close();
        return;
    }
    (void)mouse;
    // Focus is dropped only in the frame that switches to the mouse. Doing it on later frames
    // would take focus away from a field the user has just clicked.
    if (mouse_active && mode_changed) {
        if (Rml::Element* leaf = top->document->GetFocusLeafNode()) leaf->Blur();
    }
}

void switch_to_mouse_input() {
    std::lock_guard lock(ui_state_mutex);
    if (!ui_state) return;
    ui_state->update_input_mode(true, false);
    ui_state->update_focus(true, false);
}

// --- The draw hook's steps ---

void update_background_input_hint() {
    const bool value = config::is_background_input_enabled();
    // SDL is told only on the first call and on changes: the values true, true, false lead to two
    // calls.
    if (!hint_set || value != hint_value) {
        SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", value ? "1" : "0");
        hint_set = true;
    }
    hint_value = value;
}

namespace detail {

// The loop gathers what was seen in four flags and the mode is settled once after it, so several
// events in one frame cause at most one mode change.
void run_input_steps(UIState& state) {
    bool config_shown = false;
    try {
        // Read once before the queue is emptied: if an Escape press makes the modal close during
        // this pass, the same press does not open it again. A runtime_error here counts as "not
        // shown".
        config_shown = is_context_shown(config::config_modal_context());
    } catch (const std::runtime_error&) {
    }
    const bool capturing = tavrininput::is_capturing_input();
    bool controller_seen = false;
    bool keyboard_seen = false;
    bool non_mouse_seen = false;
    bool mouse_seen = false;
    Rml::Context* context = state.context;

    SDL_Event event;
    while (try_dequeue_event(&event)) {
        // A menu callback of an earlier event may have shown or hidden a context.
        bool cap_input = false;
        bool cap_mouse = false;
        for (const ShownContext& entry : state.shown) {
            cap_input = cap_input || entry.id.captures_input();
            cap_mouse = cap_mouse || entry.id.captures_mouse();
        }
        // This stands outside the capturing check, so a button released while a binding is being
        // captured still ends its repeat.
        if (event.type == SDL_CONTROLLERBUTTONUP && controller_button_to_key(event.cbutton) == held_key) {
            held_key = 0;
        }
        if (!capturing) {
            // Events left true here go to the library below if some context captures input. The
            // mouse cases that clear it forward the event themselves, under the mouse capture
            // rule.
            bool forward = true;
            switch (event.type) {
            case SDL_KEYDOWN:
                // Escape is still forwarded below, but it does not count as keyboard use and so
                // leaves the input mode alone.
                if (event.key.keysym.scancode == scancode_escape) break;
                if (event.key.keysym.scancode == scancode_f8 && config::is_debug_mode_enabled()) {
                    Rml::Debugger::SetVisible(!Rml::Debugger::IsVisible());
                }
                keyboard_seen = true;
                non_mouse_seen = true;
                break;
            case SDL_MOUSEMOTION: {
                // SDL reports where the pointer is when the window opens under it or the
                // pointer comes back in: that places the pointer, nobody moved it.
                const bool placing = !state.mouse_position_known;
                state.mouse_position_known = true;
                // The event is still forwarded below when input is captured, so the library learns
                // the pointer position although the mode stays the same.
                if (placing && !state.mouse_active) {
                    state.last_mouse_x = event.motion.x;
                    state.last_mouse_y = event.motion.y;
                    break;
                }
                const float dx = float(event.motion.x - state.last_mouse_x);
                const float dy = float(event.motion.y - state.last_mouse_y);
                // Small jolts must not take over from keys or a controller. The stored position is
                // left alone on this path, so slow movement adds up: from (100, 100), reaching
                // (160, 180) is a distance of exactly 100 and passes.
                if (!state.mouse_active && std::sqrt(dx * dx + dy * dy) < 100.0f) break;
                state.last_mouse_x = event.motion.x;
                state.last_mouse_y = event.motion.y;
                // While a controller is in charge, motion updates the stored position but does not
                // switch the mode; a mouse button press does.
                if (state.controller_active) break;
                mouse_seen = true;
                forward = false;
                if (cap_mouse) forward_sdl_event_to_rml(context, event);
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
                mouse_seen = true;
                forward = false;
                if (cap_mouse) forward_sdl_event_to_rml(context, event);
                break;
            case SDL_MOUSEBUTTONUP:
            case SDL_MOUSEWHEEL:
                forward = false;
                if (cap_mouse) forward_sdl_event_to_rml(context, event);
                break;
            case SDL_CONTROLLERAXISMOTION: {
                const int axis = event.caxis.axis;
                if (axis != 0 && axis != 1) break;
                const float value = float(event.caxis.value) / 32768.0f;
                // Two thresholds keep a stick near one limit from pressing repeatedly. A value of
                // 20000 is about 0.61 and presses; falling to 8000, about 0.24, keeps it held;
                // 4000, about 0.12, releases it.
                if (std::fabs(value) > 0.5f) {
                    if (!state.axis_held[axis]) {
                        // Set even when no context captures input, so a stick already pushed when
                        // a menu opens presses nothing until it has returned to the centre.
                        state.axis_held[axis] = true;
                        const SDL_Keycode key = controller_axis_to_key(event.caxis, value);
                        if (cap_input) {
                            press_key(context, convert_sdl_key(key));
                            hold(key);
                        }
                    }
                    controller_seen = true;
                    non_mouse_seen = true;
                } else if (std::fabs(value) < 0.15f && state.axis_held[axis]) {
                    state.axis_held[axis] = false;
                    // Either direction of this axis stops: a stick released on the side
                    // opposite to its push must not leave its key repeating.
                    const SDL_Keycode low = axis == 0 ? SDLK_LEFT : SDLK_UP;
                    const SDL_Keycode high = axis == 0 ? SDLK_RIGHT : SDLK_DOWN;
                    if (held_key == low || held_key == high) held_key = 0;
                }
                break;
            }
            case SDL_CONTROLLERBUTTONDOWN: {
                const SDL_Keycode key = controller_button_to_key(event.cbutton);
                if (key != 0 && cap_input) {
                    press_key(context, convert_sdl_key_for_menu(key));
                    hold(key);
                }
                controller_seen = true;
                non_mouse_seen = true;
                break;
            }
            case SDL_WINDOWEVENT:
                // Makes the next motion event count as placing the pointer, not as a move.
                if (event.window.event == SDL_WINDOWEVENT_LEAVE) state.mouse_position_known = false;
                break;
            case SDL_USEREVENT:
                // The code serves as an axis index. Marking the axis as held suppresses its key
                // press until the stick has dropped below the release threshold.
                if (event.user.code == 0 || event.user.code == 1) state.axis_held[event.user.code] = true;
                break;
            default:
                break;
            }
            if (forward && cap_input) forward_sdl_event_to_rml(context, event);
        }
        if (!config_shown && tavrin::is_game_started()) {
            if ((event.type == SDL_CONTROLLERBUTTONDOWN && opens_menu_from_button(event.cbutton)) ||
                (event.type == SDL_KEYDOWN && event.key.keysym.scancode == scancode_escape)) {
                config::open_modal();
            }
        }
    }

    // At most one repeat is sent per frame. The next time is counted from the planned one, not
    // from now, so frame timing does not slow the rate: a repeat due at 500 ms but sent at 516 ms
    // is followed by one due at 550 ms.
    if (held_key != 0 && now_ns() >= next_repeat_ns) {
        press_key(context, convert_sdl_key_for_menu(held_key));
        next_repeat_ns += repeat_interval_ns;
    }
    // A frame without input keeps the previous owner, and a controller wins over keyboard or mouse
    // in the same frame. This must come before update_focus, which reads controller_active.
    if (controller_seen || keyboard_seen || mouse_seen) {
        state.controller_active = controller_seen;
        controller_active_mirror.store(controller_seen);
    }
    state.update_input_mode(mouse_seen, non_mouse_seen);
    state.update_focus(mouse_seen, non_mouse_seen);
}

void on_ui_started() {}

} // namespace detail

namespace ui_testing {

// Null puts the steady clock back.
void set_repeat_clock(int64_t (*clock)()) {
    repeat_clock.store(clock != nullptr ? clock : &steady_now_ns);
}

SDL_Keycode get_held_key() {
    std::lock_guard lock(ui_state_mutex);
    return held_key;
}

void reset_input_state() {
    std::lock_guard lock(ui_state_mutex);
    held_key = 0;
    next_repeat_ns = 0;
    hint_set = false;
    hint_value = false;
    mouse_active_mirror.store(false);
    SDL_Event event;
    // Events left over from one test would otherwise be handled by the next one's first frame.
    while (try_dequeue_event(&event)) {
    }
}

} // namespace ui_testing

} // namespace tavrinui
