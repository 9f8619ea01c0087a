#pragma once
// The SDL side of the document library: its system interface (time, cursors, clipboard)
// and the translation of one SDL event into the matching call on a document context.
#include <string>

#include <RmlUi/Core/Input.h>
#include <RmlUi/Core/SystemInterface.h>
#include <SDL.h>

namespace Rml {
class Context;
}

namespace tavrinui {

class SystemInterface_SDL : public Rml::SystemInterface {
public:
    // Creates the seven cursors (a failed one stays null).
    SystemInterface_SDL();
    ~SystemInterface_SDL() override;

    void set_window(SDL_Window* window) { window_ = window; }
    SDL_Window* get_window() const { return window_; }

    // Seconds since the first call in this process.
    double GetElapsedTime() override;
    // Names the library passes from the "cursor" property; unknown names, and cursors
    // that could not be created, leave the cursor unchanged.
    void SetMouseCursor(const std::string& cursor_name) override;
    void SetClipboardText(const std::string& text) override;
    void GetClipboardText(std::string& text) override;

    // The cursor slot (0 default to 6 unavailable) a name selects; -1 for none.
    static int cursor_slot_for_name(const std::string& cursor_name);
    SDL_Cursor* cursor(int slot) const { return cursors_[slot]; }

private:
    SDL_Window* window_ = nullptr;
    // default, move, pointer, resize, cross, text, unavailable
    SDL_Cursor* cursors_[7] = {};
};

// Feeds one SDL event to the context. True when the library did not consume it (and for
// events it does not handle).
bool forward_sdl_event_to_rml(Rml::Context* context, const SDL_Event& event);
// The library's modifier bits from SDL's modifier state (GUI and Scroll Lock never).
int get_key_modifier_state();
// SDL button 1 (left) → 0, 3 (right) → 1, 2 (middle) → 2, anything else → 3.
int convert_mouse_button(int button);
// The library's key identifier of an SDL keycode; KI_UNKNOWN for keys it does not map.
Rml::Input::KeyIdentifier convert_sdl_key(SDL_Keycode key);

} // namespace tavrinui
