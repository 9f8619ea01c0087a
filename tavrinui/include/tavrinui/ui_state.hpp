#pragma once
// The UI state: the document library started inside the renderer's set-up, one library
// context "main" holding the document of every UI context, the list of shown contexts
// (drawn over every presented frame, bottom first), the input mode, and the three hooks
// the renderer calls (init on its set-up, draw once per presented frame on the present
// thread, deinit in its teardown).
//
// Lock order: `ui_state_mutex`, then a context's own mutex, then the store mutex.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <RmlUi/Core/Event.h>
#include <SDL.h>

#include "tavrinui/render_interface_lumo.hpp"
#include "tavrinui/ui_keys.hpp"

namespace Rml {
class Context;
class ElementDocument;
class RenderInterface;
} // namespace Rml
namespace varnel {
class RenderInterface;
class RenderDevice;
class RenderCommandList;
class RenderFramebuffer;
} // namespace varnel

namespace tavrinui {

class SystemInterface_SDL;

// Guards the UI state, the shown-context list and the library context while the draw
// hook uses it. Recursive: the draw hook calls functions that take it again.
extern std::recursive_mutex ui_state_mutex;

using UiEventCallback = void (*)(const std::string& parameter, Rml::Event& event);

class UiEventListener : public Rml::EventListener {
public:
    UiEventListener(UiEventCallback callback, std::string parameter)
        : callback(callback), parameter(std::move(parameter)) {}
    void ProcessEvent(Rml::Event& event) override { callback(parameter, event); }
    void OnAttach(Rml::Element*) override {}
    void OnDetach(Rml::Element*) override {}

    UiEventCallback callback;
    std::string parameter;
};

// Listeners for inline event attributes ("onclick" and the like): the value "name:rest"
// calls the callback registered for "name" with ":rest". One listener per distinct
// value, shared by every element carrying it, kept for the instancer's life.
class UiEventListenerInstancer : public Rml::EventListenerInstancer {
public:
    Rml::EventListener* InstanceEventListener(const std::string& value, Rml::Element* element) override;
    // An existing name keeps its first callback.
    void register_event(const std::string& name, UiEventCallback callback);

    std::unordered_map<std::string, UiEventCallback> callbacks;
    std::unordered_map<std::string, std::unique_ptr<UiEventListener>> listeners;
};

struct ShownContext {
    ContextId id;
    Rml::ElementDocument* document;
};

struct UIState {
    // Everything the document library needs: system and render interface, instancer,
    // `Rml::Initialise`, the colour parts, the context "main" at the window's size, the
    // debugger (hidden) and the fonts. Throws when no primary font was registered.
    UIState(SDL_Window* window, varnel::RenderInterface* render_interface, varnel::RenderDevice* device);
    ~UIState();
    UIState(const UIState&) = delete;
    UIState& operator=(const UIState&) = delete;

    // List changes with the library's show, hide and focus; the caller holds
    // `ui_state_mutex`.
    void add_shown_context(ContextId id);
    void remove_shown_context(ContextId id);
    // The input mode and the focus after a frame's input.
    void update_input_mode(bool mouse, bool non_mouse);
    void update_focus(bool mouse, bool non_mouse);

    bool mode_changed = false;
    std::vector<ShownContext> shown;
    bool mode_initialised = false;
    bool mouse_active = false;
    bool controller_active = false;
    bool axis_held[2] = {false, false};
    int32_t last_mouse_x = 0;
    int32_t last_mouse_y = 0;
    // False until the pointer's position is reported, and again once it leaves the window:
    // the next report only places it (a window opening under a resting pointer, or the
    // pointer coming back in), so the distance test never measures from a made-up spot.
    bool mouse_position_known = false;
    std::unique_ptr<SystemInterface_SDL> system_interface;
    RmlRenderInterface_Lumo render_interface;
    Rml::Context* context = nullptr;
    UiEventListenerInstancer event_listener_instancer;
};

// Null before the init hook and after the deinit hook.
extern std::unique_ptr<UIState> ui_state;

// --- Hooks ---
// Hands the three hooks to the renderer (before its set-up).
void register_hooks();
void init_hook(varnel::RenderInterface* render_interface, varnel::RenderDevice* device);
void draw_hook(varnel::RenderCommandList* command_list, varnel::RenderFramebuffer* framebuffer);
void deinit_hook();
// The standing UI content, in order: base styles, launcher, prompt, player assignment,
// configuration modal.
void init_content();
// True from the end of the init hook to the start of the deinit hook.
bool is_ui_started();

// The program's window, handed over by the renderer context before the renderer's set-up.
void set_program_window(SDL_Window* window);
SDL_Window* get_program_window();

// --- Fonts ---
// Must be called before the init hook.
void register_primary_font(const std::string& file_name, const std::string& family_name);
const std::string& get_primary_font_file();
const std::string& get_primary_font_family();
// Loaded after the primary font, in registration order.
void register_extra_font(const std::string& file_name);

// --- Documents ---
// Under `ui_state_mutex`: a new empty "body" document in the context "main" (without a
// UI state: in the document context installed with `set_ui_document_context`); null
// when there is neither.
Rml::ElementDocument* create_document();
// Under `ui_state_mutex`: an RML file loaded the same way; null on failure.
Rml::ElementDocument* load_document(const std::string& path);
// A document context used while no UI state exists (headless tests and tools); null
// removes it.
void set_ui_document_context(Rml::Context* context);
// The context "main" of the UI state, else the installed document context.
Rml::Context* get_ui_document_context();

// --- Images (any thread, never blocking; nothing without the UI state) ---
void queue_image_from_bytes_file(const std::string& source, const std::vector<char>& bytes);
void queue_image_from_bytes_rgba32(const std::string& source, const std::vector<char>& bytes, int width,
                                   int height);
// The library's texture of the source goes at the start of the next frame, so that a
// source queued again is loaded again.
void release_image(const std::string& source);
// The program window's size in pixels (0, 0 without a window).
void get_window_size(int* width, int* height);

// --- Shown contexts (any thread) ---
// Shows the context on top of the others. Nothing without the UI state.
void show_context(ContextId id);
// The older two-argument form; the text is not used.
inline void show_context(ContextId id, std::string_view) {
    show_context(id);
}
// Removes the context from the list, hides its document and repairs the focus when it
// was the topmost one taking the mouse. Nothing without the UI state.
void hide_context(ContextId id);
// Hides every shown document and empties the list (no focus repair).
void hide_all_contexts();
// Queries; false without the UI state.
bool is_context_shown(ContextId id);
bool has_shown_contexts();
// Wait-free: answered from values refreshed whenever the shown list changes and at the
// end of every draw hook (a change of a context's capture flags shows a frame later).
bool is_context_capturing_input();
bool is_context_capturing_mouse();

// --- Seams for tests and tools ---
namespace ui_testing {
// Replaces the renderer's interface for the document library: the init hook then hands
// `render_interface` to the library instead of building the renderer's one, and the
// draw hook takes the frame size from here when it gets no framebuffer. The window
// size (without a program window) is the same size.
void set_headless_renderer(Rml::RenderInterface* render_interface, int width, int height);
void clear_headless_renderer();
// The font loader of the init hook (path, fallback face); null restores the library's.
void set_font_loader(std::function<bool(const std::string& path, bool fallback)> loader);
// Forgets registered fonts (primary and extras).
void reset_fonts();
// The clock of the held-key repeat in nanoseconds (null restores the steady clock).
void set_repeat_clock(int64_t (*clock)());
// The navigation key being repeated (0: none).
SDL_Keycode get_held_key();
// Forgets the held key, the hint state and the mouse mirror, and empties the event queue.
void reset_input_state();
} // namespace ui_testing

} // namespace tavrinui
