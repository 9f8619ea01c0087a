// SDL to document-library translation and the system interface.
#include "tavrinui/system_interface.hpp"

#include <mutex>

#include <RmlUi/Core.h>

namespace tavrinui {

namespace {

// The order is a contract with cursor_slot_for_name, which returns indices into this table.
constexpr SDL_SystemCursor cursor_kinds[7] = {
    SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_SIZEALL,   SDL_SYSTEM_CURSOR_HAND,
    SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,
    SDL_SYSTEM_CURSOR_NO,
};

// Start is in performance counter ticks and frequency in ticks per second; the latter is a double
// so that the division keeps its fraction.
struct TimeBase {
    uint64_t start;
    double frequency;
};

const TimeBase& time_base() {
    // A function-local static: one thread reads both values, the others wait for it.
    static const TimeBase base{SDL_GetPerformanceCounter(),
                               static_cast<double>(SDL_GetPerformanceFrequency())};
    return base;
}

} // namespace

// SDL returns null for a cursor it can't create. The null stays in its slot, and both
// SetMouseCursor and the destructor skip it.
SystemInterface_SDL::SystemInterface_SDL() {
    for (int i = 0; i < 7; ++i)
        cursors_[i] = SDL_CreateSystemCursor(cursor_kinds[i]);
}

SystemInterface_SDL::~SystemInterface_SDL() {
    for (SDL_Cursor* cursor : cursors_) {
        if (cursor != nullptr) SDL_FreeCursor(cursor);
    }
}

// Time counts from the first call, which fixes the base, not from program start. The ticks are
// subtracted as integers before the conversion: 25,000,000 ticks at 10,000,000 per second give
// 2.5.
double SystemInterface_SDL::GetElapsedTime() {
    const TimeBase& base = time_base();
    return static_cast<double>(SDL_GetPerformanceCounter() - base.start) / base.frequency;
}

// Returns an index into cursor_kinds, or -1 for an unknown name. An empty name selects the arrow,
// which restores the default cursor.
int SystemInterface_SDL::cursor_slot_for_name(const std::string& name) {
    if (name.empty() || name == "arrow") return 0;
    if (name == "move") return 1;
    if (name == "pointer") return 2;
    if (name == "resize") return 3;
    if (name == "cross") return 4;
    if (name == "text") return 5;
    if (name == "unavailable") return 6;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // "rmlui-scroll-up" gets the same cursor as "move".
    if (name.rfind("rmlui-scroll", 0) == 0) return 1;
    return -1;
}

void SystemInterface_SDL::SetMouseCursor(const std::string& cursor_name) {
    const int slot = cursor_slot_for_name(cursor_name);
    // An unknown name or a cursor that failed to load leaves the current cursor as it is.
    if (slot < 0 || cursors_[slot] == nullptr) return;
    SDL_SetCursor(cursors_[slot]);
}

void SystemInterface_SDL::SetClipboardText(const std::string& text) {
    SDL_SetClipboardText(text.c_str());
}

// SDL hands over an allocated string, so it is copied into text before being freed. A null result
// becomes an empty text, and SDL_free accepts null.
void SystemInterface_SDL::GetClipboardText(std::string& text) {
    char* clipboard = SDL_GetClipboardText();
    text = clipboard != nullptr ? clipboard : "";
    SDL_free(clipboard);
}

// Reads SDL's modifier state at the time of the call. The KMOD masks for Ctrl, Shift and Alt cover
// both sides, so left Ctrl with right Shift gives KM_CTRL | KM_SHIFT.
int get_key_modifier_state() {
    const SDL_Keymod sdl = SDL_GetModState();
    int state = 0;
    if (sdl & KMOD_CTRL) state |= Rml::Input::KM_CTRL;
    if (sdl & KMOD_SHIFT) state |= Rml::Input::KM_SHIFT;
    if (sdl & KMOD_ALT) state |= Rml::Input::KM_ALT;
    if (sdl & KMOD_CAPS) state |= Rml::Input::KM_CAPSLOCK;
    if (sdl & KMOD_NUM) state |= Rml::Input::KM_NUMLOCK;
    return state;
}

// SDL counts left, middle, right as 1, 2, 3, while RmlUi expects left, right, middle as 0, 1, 2.
// Further buttons all share index 3.
int convert_mouse_button(int button) {
    switch (button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    default:
        return 3;
    }
}

// The range checks depend on both enums numbering those keys consecutively: SDLK_c is 2 past
// SDLK_a and becomes KI_A + 2, which is KI_C. Keys without a mapping return KI_UNKNOWN.
Rml::Input::KeyIdentifier convert_sdl_key(SDL_Keycode key) {
    using namespace Rml::Input;
    if (key >= SDLK_0 && key <= SDLK_9) return static_cast<KeyIdentifier>(KI_0 + (key - SDLK_0));
    if (key >= SDLK_a && key <= SDLK_z) return static_cast<KeyIdentifier>(KI_A + (key - SDLK_a));
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
        return static_cast<KeyIdentifier>(KI_NUMPAD1 + (key - SDLK_KP_1));
    // F1 to F12 and F13 to F15 need separate ranges, because SDL's key codes jump between F12 and
    // F13.
    if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<KeyIdentifier>(KI_F1 + (key - SDLK_F1));
    if (key >= SDLK_F13 && key <= SDLK_F15) return static_cast<KeyIdentifier>(KI_F13 + (key - SDLK_F13));
    switch (key) {
    case SDLK_SPACE:
        return KI_SPACE;
    case SDLK_SEMICOLON:
        return KI_OEM_1;
    case SDLK_PLUS:
        return KI_OEM_PLUS;
    case SDLK_COMMA:
        return KI_OEM_COMMA;
    case SDLK_MINUS:
        return KI_OEM_MINUS;
    case SDLK_PERIOD:
        return KI_OEM_PERIOD;
    case SDLK_SLASH:
        return KI_OEM_2;
    case SDLK_BACKQUOTE:
        return KI_OEM_3;
    case SDLK_LEFTBRACKET:
        return KI_OEM_4;
    case SDLK_BACKSLASH:
        return KI_OEM_5;
    case SDLK_RIGHTBRACKET:
        return KI_OEM_6;
    case SDLK_QUOTEDBL:
        return KI_OEM_7;
    // SDL places keypad 0 after keypad 9, so it can't be part of the keypad range above.
    case SDLK_KP_0:
        return KI_NUMPAD0;
    case SDLK_KP_ENTER:
        return KI_NUMPADENTER;
    case SDLK_KP_MULTIPLY:
        return KI_MULTIPLY;
    case SDLK_KP_PLUS:
        return KI_ADD;
    case SDLK_KP_MINUS:
        return KI_SUBTRACT;
    case SDLK_KP_PERIOD:
        return KI_DECIMAL;
    case SDLK_KP_DIVIDE:
        return KI_DIVIDE;
    case SDLK_KP_EQUALS:
        return KI_OEM_NEC_EQUAL;
    case SDLK_BACKSPACE:
        return KI_BACK;
    case SDLK_TAB:
        return KI_TAB;
    case SDLK_CLEAR:
        return KI_CLEAR;
    case SDLK_RETURN:
        return KI_RETURN;
    case SDLK_PAUSE:
        return KI_PAUSE;
    case SDLK_CAPSLOCK:
        return KI_CAPITAL;
    case SDLK_ESCAPE:
        return KI_ESCAPE;
    case SDLK_PAGEUP:
        return KI_PRIOR;
    case SDLK_PAGEDOWN:
        return KI_NEXT;
    case SDLK_END:
        return KI_END;
    case SDLK_HOME:
        return KI_HOME;
    case SDLK_LEFT:
        return KI_LEFT;
    case SDLK_UP:
        return KI_UP;
    case SDLK_RIGHT:
        return KI_RIGHT;
    case SDLK_DOWN:
        return KI_DOWN;
    case SDLK_INSERT:
        return KI_INSERT;
    case SDLK_DELETE:
        return KI_DELETE;
    case SDLK_HELP:
        return KI_HELP;
    case SDLK_NUMLOCKCLEAR:
        return KI_NUMLOCK;
    case SDLK_SCROLLLOCK:
        return KI_SCROLL;
    case SDLK_LSHIFT:
        return KI_LSHIFT;
    case SDLK_RSHIFT:
        return KI_RSHIFT;
    case SDLK_LCTRL:
        return KI_LCONTROL;
    case SDLK_RCTRL:
        return KI_RCONTROL;
    case SDLK_LALT:
        return KI_LMENU;
    case SDLK_RALT:
        return KI_RMENU;
    case SDLK_LGUI:
        return KI_LMETA;
    case SDLK_RGUI:
        return KI_RMETA;
    default:
        return KI_UNKNOWN;
    }
}

// RmlUi's Process calls return true when the input was not consumed, and events that are not
// handled here return true in the same sense. The context must not be null.
bool forward_sdl_event_to_rml(Rml::Context* context, const SDL_Event& event) {
    switch (event.type) {
    case SDL_MOUSEMOTION:
        return context->ProcessMouseMove(event.motion.x, event.motion.y, get_key_modifier_state());
    case SDL_MOUSEBUTTONDOWN: {
        // The result is kept so that the mouse is captured whether or not an element consumed the
        // press.
        const bool result = context->ProcessMouseButtonDown(convert_mouse_button(event.button.button),
                                                            get_key_modifier_state());
        // The release reaches the window even when it happens outside it.
        SDL_CaptureMouse(SDL_TRUE);
        return result;
    }
    case SDL_MOUSEBUTTONUP:
        // Ends the capture begun by the button press, whichever button is released.
        SDL_CaptureMouse(SDL_FALSE);
        return context->ProcessMouseButtonUp(convert_mouse_button(event.button.button),
                                             get_key_modifier_state());
    case SDL_MOUSEWHEEL:
        // SDL counts scrolling away from the user as positive, RmlUi counts downwards as positive,
        // hence the sign change: a wheel value of 1 is passed as -1.0.
        return context->ProcessMouseWheel(static_cast<float>(-event.wheel.y), get_key_modifier_state());
    case SDL_KEYDOWN: {
        bool result =
            context->ProcessKeyDown(convert_sdl_key(event.key.keysym.sym), get_key_modifier_state());
        if (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER) {
            // SDL sends no text event for Enter, so the newline is supplied here. ProcessTextInput
            // stands to the left of && so that it runs even when the key press was already
            // consumed.
            result = context->ProcessTextInput(std::string("\n")) && result;
        }
        return result;
    }
    case SDL_KEYUP:
        return context->ProcessKeyUp(convert_sdl_key(event.key.keysym.sym), get_key_modifier_state());
    case SDL_TEXTINPUT:
        // The text is UTF-8 and may hold several bytes for one character, so it is passed on as a
        // whole string.
        return context->ProcessTextInput(std::string(event.text.text));
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        // SDL sends this event for resizes made by the user and by the program alike; data1 is the
        // width and data2 the height.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            context->SetDimensions(Rml::Vector2i(event.window.data1, event.window.data2));
            return true;
        case SDL_WINDOWEVENT_LEAVE:
            // Tells the context that the pointer is gone; otherwise the last element under it
            // would stay hovered.
            context->ProcessMouseLeave();
            return true;
        default:
            return true;
        }
    default:
        return true;
    }
}

} // namespace tavrinui
