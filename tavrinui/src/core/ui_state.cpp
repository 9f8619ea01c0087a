// The UI state and the renderer's three hooks: start-up of the document library inside
// the renderer's set-up, one UI frame per presented frame, and the teardown. Also the
// registered fonts, document creation, the image hand-over to the render interface and
// the listener instancer of inline event attributes.
#include "tavrinui/ui_state.hpp"

#include <locale>
#include <mutex>
#include <stdexcept>

#include <RmlUi/Core.h>
#include <RmlUi/Debugger.h>

#include "Lumo/application.h"
#include "tavrin/diagnostics.hpp"
#include "tavrin/runtime.hpp"
#include "tavrininput/ui_callbacks.hpp"
#include "tavrinui/base_styles.hpp"
#include "tavrinui/color_parser.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/prompts.hpp"
#include "tavrinui/system_interface.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui.hpp"
#include "tavrinui/ui_input.hpp"
#include "ui_internal.hpp"

namespace tavrinui {

// Owns the UI's lifetime and drives one frame of it. init_hook builds a UIState, publishes it
// under the mutex and then creates the documents; draw_hook applies queued images, input and
// updates before rendering, and deinit_hook takes everything down. Fonts and the program window
// have to be registered before init_hook, because the UIState constructor reads them. The mutex is
// recursive since functions that hold it call others that lock it again.
std::recursive_mutex ui_state_mutex;
// Null before init_hook and after deinit_hook, so users take the mutex and test the pointer first.
std::unique_ptr<UIState> ui_state;

namespace {

std::string primary_font_file;
std::string primary_font_family;
std::vector<std::string> extra_font_files;
// The size last given to the document context. init_hook resets both to 0 so that the first frame
// of a new state sets its dimensions.
int32_t last_frame_width = 0;
int32_t last_frame_height = 0;
std::atomic<SDL_Window*> program_window{nullptr};
std::atomic<bool> ui_started{false};
// The state for the image forwards, which do not take the UI state's lock (they are called from
// any thread, some of which hold a context). `live_state_mutex` is a leaf: it is held only while a
// forward queues onto the state's render interface and while the hooks set or clear the pointer,
// so the deinit hook cannot destroy the state under a forward.
std::mutex live_state_mutex;
UIState* live_state = nullptr;

void set_live_state(UIState* state) {
    std::lock_guard lock(live_state_mutex);
    live_state = state;
}
// Used for creating documents only while no UI state exists.
Rml::Context* fallback_document_context = nullptr;

// Actions the draw hook's locked part deferred (button handlers run inside it); this thread's.
thread_local bool in_locked_draw = false;
thread_local std::vector<std::function<void()>> deferred_actions;

// Marks the draw hook's locked part and runs what it deferred once the lock is gone.
struct LockedDraw {
    // The guard only sets and clears the flag. draw_hook runs the deferred actions itself, after
    // draw_locked has returned and its lock is released.
    LockedDraw() { in_locked_draw = true; }
    ~LockedDraw() { in_locked_draw = false; }
};

void run_deferred_actions() {
    while (!deferred_actions.empty()) {
        std::vector<std::function<void()>> actions;
        // The batch is moved out first because an action may defer further ones; adding to the
        // vector being walked would invalidate the loop. The outer loop then picks up the new
        // entries.
        actions.swap(deferred_actions);
        for (std::function<void()>& action : actions)
            detail::run_after_ui_lock(std::move(action));
    }
}

// A substitute render interface, its frame size and a font loader, for running the UI without the
// real renderer. Its own mutex guards all fields.
struct Headless {
    std::mutex mutex;
    Rml::RenderInterface* render_interface = nullptr;
    int width = 0;
    int height = 0;
    std::vector<std::string> releases; // image releases waiting for the next frame
    std::function<bool(const std::string&, bool)> font_loader;
};

Headless& headless() {
    static Headless value;
    return value;
}

Rml::RenderInterface* headless_render_interface(int* width = nullptr, int* height = nullptr) {
    std::lock_guard lock(headless().mutex);
    if (width != nullptr) *width = headless().width;
    if (height != nullptr) *height = headless().height;
    return headless().render_interface;
}

bool load_font(const std::string& path, bool fallback) {
    std::function<bool(const std::string&, bool)> loader;
    {
        std::lock_guard lock(headless().mutex);
        // The loader is copied so that it runs without the lock held.
        loader = headless().font_loader;
    }
    if (loader) return loader(path, fallback);
    return Rml::LoadFontFace(path, fallback);
}

} // namespace

// --- The state ---

UIState::UIState(SDL_Window* window, varnel::RenderInterface* renderer_interface,
                 varnel::RenderDevice* device) {
    // Checked before anything is started, so that a missing registration leaves the
    // document library as it was.
    if (primary_font_file.empty()) {
        throw std::runtime_error("No primary font was registered with tavrinui::register_primary_font");
    }
    system_interface = std::make_unique<SystemInterface_SDL>();
    system_interface->set_window(window);

    int headless_width = 0;
    int headless_height = 0;
    Rml::RenderInterface* rml_render_interface = headless_render_interface(&headless_width, &headless_height);
    // A headless interface takes the place of the real one, whose init is then skipped altogether.
    if (rml_render_interface == nullptr) {
        render_interface.init(renderer_interface, device);
        rml_render_interface = render_interface.get_rml_render_interface();
    }

    // RmlUi needs its system and render interfaces in place before Initialise, and a context can
    // be created only after it.
    Rml::SetSystemInterface(system_interface.get());
    Rml::SetRenderInterface(rml_render_interface);
    Rml::Factory::RegisterEventListenerInstancer(&event_listener_instancer);
    Rml::Initialise();

    register_element_color_instancer();
    install_color_parser();

    int width = headless_width;
    int height = headless_height;
    // A real window's size in pixels overrides the headless size, which otherwise stays in use.
    if (window != nullptr) SDL_GetWindowSizeInPixels(window, &width, &height);
    context = Rml::CreateContext("main", Rml::Vector2i(width, height));

    Rml::Debugger::Initialise(context);
    Rml::Debugger::SetVisible(false);

    // The true marks the emoji font as a fallback face, consulted for characters the other fonts
    // lack.
    load_font(get_asset_path("NotoEmoji-Regular.ttf").string(), true);
    load_font(get_asset_path("promptfont/promptfont.ttf").string(), false);
    load_font(get_asset_path(primary_font_file).string(), false);
    for (const std::string& extra : extra_font_files)
        load_font(get_asset_path(extra).string(), false);
    tavrin::diagnostics::startup_mark("UI: fonts loaded");
}

UIState::~UIState() {
    // Listeners are built from entries in callbacks, so they are dropped first.
    event_listener_instancer.listeners.clear();
    event_listener_instancer.callbacks.clear();
    system_interface.reset();
    shown.clear();
}

// --- Hooks ---

void register_hooks() {
    Lumo::setRenderHooks(&init_hook, &draw_hook, &deinit_hook);
}

// Needs the new state already published, since document creation takes its context from ui_state.
void init_content() {
    load_base_styles(get_asset_path("tavrin.rcss"));
    create_launcher();
    init_prompt_context();
    create_player_assignment_modal();
    config::init_modal();
}

void connect_input() {
    static std::once_flag once;
    // The hooks may run again for a new renderer set-up, but the callback table is handed over
    // only once per process.
    std::call_once(once, [] {
        tavrininput::ui_callbacks_t callbacks{};
        callbacks.queue_event = queue_event;
        callbacks.is_context_capturing_input = is_context_capturing_input;
        callbacks.is_mouse_active = is_mouse_active;
        callbacks.switch_to_mouse_input = switch_to_mouse_input;
        callbacks.open_quit_game_prompt = open_quit_game_prompt;
        callbacks.drop_files = drop_files;
        callbacks.queue_mod_menu_update = queue_mod_menu_update;
        callbacks.hide_player_assignment = hide_player_assignment;
        callbacks.refresh_controls_page = refresh_controls_page;
        callbacks.toggle_fullscreen = config::toggle_fullscreen;
        callbacks.has_mouse_sensitivity_option = config::has_mouse_sensitivity_option;
        callbacks.get_mouse_sensitivity = config::get_mouse_sensitivity;
        callbacks.get_gyro_sensitivity = config::get_gyro_sensitivity;
        callbacks.get_joystick_deadzone = config::get_joystick_deadzone;
        callbacks.has_rumble_strength_option = config::has_rumble_strength_option;
        callbacks.get_rumble_strength = config::get_rumble_strength;
        tavrininput::set_ui_callbacks(callbacks);
    });
}

void init_hook(varnel::RenderInterface* render_interface, varnel::RenderDevice* device) {
    connect_input();
    // Forces the "C" number format, so a decimal point is parsed as "." whatever the user's
    // regional settings are.
    std::locale::global(std::locale::classic());
    auto state = std::make_unique<UIState>(program_window.load(), render_interface, device);
    {
        std::lock_guard lock(ui_state_mutex);
        // After the swap the local pointer holds any earlier state, which is destroyed below, once
        // the lock is released.
        ui_state.swap(state);
        set_live_state(ui_state.get());
        last_frame_width = 0;
        last_frame_height = 0;
    }
    state.reset(); // an earlier state goes after the new one is in place
    init_content();
    tavrin::diagnostics::startup_mark("UI: content created");
    ui_started.store(true);
    detail::on_ui_started();
}

namespace {
void draw_locked(varnel::RenderCommandList* command_list, varnel::RenderFramebuffer* framebuffer);
} // namespace

// The mutex is held briefly to look at the state and let go before the launcher is shown and early
// drops are handed on. draw_locked then takes it again and checks the state anew.
void draw_hook(varnel::RenderCommandList* command_list, varnel::RenderFramebuffer* framebuffer) {
    update_background_input_hint();
    bool shown_empty;
    {
        std::lock_guard lock(ui_state_mutex);
        if (!ui_state) return;
        shown_empty = ui_state->shown.empty();
    }
    if (shown_empty && !tavrin::is_game_started()) show_context(launcher_context());
    detail::run_early_drops();
    draw_locked(command_list, framebuffer);
    run_deferred_actions();
}

namespace {

void draw_locked(varnel::RenderCommandList* command_list, varnel::RenderFramebuffer* framebuffer) {
    std::lock_guard lock(ui_state_mutex);
    const LockedDraw locked;
    UIState* state = ui_state.get();
    if (state == nullptr) return;

    // Images and releases handed over since the last frame, before the library uses them.
    state->render_interface.process_image_queue();
    {
        std::vector<std::string> releases;
        {
            std::lock_guard headless_lock(headless().mutex);
            // Swapping the list out keeps the headless mutex free while the library releases
            // textures.
            releases.swap(headless().releases);
        }
        for (const std::string& source : releases)
            Rml::ReleaseTexture(source);
    }

    // Input runs before the empty check, so the configuration modal can still be opened when
    // nothing is shown.
    detail::run_input_steps(*state);

    if (state->shown.empty()) {
        // Even a frame that draws nothing refreshes the answers; otherwise a context that was just
        // hidden would go on counting as capturing input.
        detail::refresh_capture_flags();
        return;
    }
    if (is_context_shown(launcher_context())) run_launcher_update();

    // Updates queued by other threads reach the library here; a handler that shows or
    // hides a context changes the list for the next frame.
    std::vector<ContextId> ids;
    // The ids are copied because a handler may change the shown list, which would invalidate a
    // loop over the list itself.
    ids.reserve(state->shown.size());
    for (const ShownContext& entry : state->shown)
        ids.push_back(entry.id);
    for (ContextId id : ids) {
        id.open();
        id.apply_queued_updates();
        id.close();
    }

    int32_t width = 0;
    int32_t height = 0;
    if (framebuffer != nullptr) {
        width = static_cast<int32_t>(framebuffer->getWidth());
        height = static_cast<int32_t>(framebuffer->getHeight());
    } else {
        headless_render_interface(&width, &height);
    }
    // Layouts are measured against a height of 1080: at 2160 pixels one dp is 2 pixels, at 720
    // about 0.67.
    state->context->SetDensityIndependentPixelRatio(static_cast<float>(height) / 1080.0f);
    state->render_interface.begin_frame(command_list, width, height);
    if (width != last_frame_width || height != last_frame_height) {
        state->context->SetDimensions(Rml::Vector2i(width, height));
    }
    last_frame_width = width;
    last_frame_height = height;
    // Update settles styles and layout, which Render then draws, so the order matters.
    state->context->Update();
    state->context->Render();
    state->render_interface.end_frame(command_list, framebuffer);
    detail::refresh_capture_flags();
}

} // namespace

void deinit_hook() {
    ui_started.store(false);
    config::forget_modal();
    destroy_all_contexts();
    // The library is shut down while the state still exists, because it uses the system interface,
    // render interface and listener instancer that the state owns.
    std::lock_guard lock(ui_state_mutex);
    Rml::Debugger::Shutdown();
    Rml::Shutdown();
    // Waits for an image forward in progress to finish, and later forwards find null, so the state
    // can be destroyed below.
    set_live_state(nullptr);
    std::unique_ptr<UIState> state = std::move(ui_state);
    if (state) state->render_interface.reset();
    state.reset();
    detail::refresh_capture_flags();
}

bool is_ui_started() {
    return ui_started.load();
}

// The constructor of UIState reads this pointer, so a window set after init_hook is not passed to
// the system interface.
void set_program_window(SDL_Window* window) {
    program_window.store(window);
}

SDL_Window* get_program_window() {
    return program_window.load();
}

// --- Fonts ---

void register_primary_font(const std::string& file_name, const std::string& family_name) {
    primary_font_file = file_name;
    primary_font_family = family_name;
}

const std::string& get_primary_font_file() {
    return primary_font_file;
}

const std::string& get_primary_font_family() {
    return primary_font_family;
}

void register_extra_font(const std::string& file_name) {
    extra_font_files.push_back(file_name);
}

// --- Documents ---

void set_ui_document_context(Rml::Context* context) {
    std::lock_guard lock(ui_state_mutex);
    fallback_document_context = context;
}

Rml::Context* get_ui_document_context() {
    std::lock_guard lock(ui_state_mutex);
    if (ui_state) return ui_state->context;
    return fallback_document_context;
}

// The lock is held across creation so that deinit_hook cannot shut the library down in between.
// Null means there is no context to create in.
Rml::ElementDocument* create_document() {
    std::lock_guard lock(ui_state_mutex);
    Rml::Context* context = get_ui_document_context();
    return context == nullptr ? nullptr : context->CreateDocument("body");
}

Rml::ElementDocument* load_document(const std::string& path) {
    std::lock_guard lock(ui_state_mutex);
    Rml::Context* context = get_ui_document_context();
    return context == nullptr ? nullptr : context->LoadDocument(path);
}

void detail::run_after_ui_lock(std::function<void()> action) {
    if (!action) return;
    // The flag and the list belong to one thread, so a call from another thread during a draw is
    // not deferred.
    if (in_locked_draw) {
        deferred_actions.push_back(std::move(action));
        return;
    }
    // A context this thread holds is closed for the duration of the action and reopened
    // afterwards, so the caller finds it open as before.
    const ContextId reopen = try_close_current_context();
    action();
    if (!reopen.is_null()) reopen.open();
}

// --- Images ---
// The render interface's queue is safe for concurrent producers; the state stays alive while
// `live_state_mutex` is held.

void queue_image_from_bytes_file(const std::string& source, const std::vector<char>& bytes) {
    // Without a live state the image is dropped, not kept for a later one.
    std::lock_guard lock(live_state_mutex);
    if (live_state != nullptr) live_state->render_interface.queue_image_from_bytes_file(source, bytes);
}

void queue_image_from_bytes_rgba32(const std::string& source, const std::vector<char>& bytes, int width,
                                   int height) {
    std::lock_guard lock(live_state_mutex);
    if (live_state != nullptr) {
        live_state->render_interface.queue_image_from_bytes_rgba32(source, bytes, width, height);
    }
}

void release_image(const std::string& source) {
    {
        std::lock_guard lock(live_state_mutex);
        if (live_state == nullptr) return;
        // With a real renderer the release goes into its own queue. Otherwise it falls through to
        // the headless list, after the inner scope has released live_state_mutex, so the two
        // mutexes are not held together.
        if (live_state->render_interface.get_impl() != nullptr) {
            live_state->render_interface.queue_image_release(source);
            return;
        }
    }
    std::lock_guard lock(headless().mutex);
    if (headless().render_interface != nullptr) headless().releases.push_back(source);
}

void get_window_size(int* width, int* height) {
    *width = 0;
    *height = 0;
    if (SDL_Window* window = program_window.load()) SDL_GetWindowSizeInPixels(window, width, height);
}

// --- Listener instancer ---

Rml::EventListener* UiEventListenerInstancer::InstanceEventListener(const std::string& value, Rml::Element*) {
    // Listeners are cached by the full attribute text, so elements with the same text share one.
    // The map owns it and the library gets a plain pointer.
    if (auto found = listeners.find(value); found != listeners.end()) return found->second.get();
    const size_t colon = value.find(':');
    const std::string name = value.substr(0, colon);
    // The parameter keeps its colon: "open:mods" splits into "open" and ":mods", while "close" has
    // an empty parameter.
    const std::string parameter = colon == std::string::npos ? std::string() : value.substr(colon);
    auto callback = callbacks.find(name);
    // An unknown name is not cached, so the same text can succeed once the event has been
    // registered.
    if (callback == callbacks.end()) return nullptr;
    auto listener = std::make_unique<UiEventListener>(callback->second, parameter);
    UiEventListener* raw = listener.get();
    listeners.emplace(value, std::move(listener));
    return raw;
}

void UiEventListenerInstancer::register_event(const std::string& name, UiEventCallback callback) {
    // The first registration of a name wins; try_emplace leaves an existing entry unchanged.
    callbacks.try_emplace(name, callback);
}

// --- Seams ---

namespace ui_testing {

// The interface is borrowed, not owned. Set it before the UIState is built, as the constructor
// chooses the renderer; the size is also read again on frames without a framebuffer.
void set_headless_renderer(Rml::RenderInterface* render_interface, int width, int height) {
    std::lock_guard lock(headless().mutex);
    headless().render_interface = render_interface;
    headless().width = width;
    headless().height = height;
}

void clear_headless_renderer() {
    std::lock_guard lock(headless().mutex);
    headless().render_interface = nullptr;
    headless().width = 0;
    headless().height = 0;
    // Releases still waiting were meant for the interface being removed. The font loader stays
    // set.
    headless().releases.clear();
}

// An empty function brings back RmlUi's own font loading.
void set_font_loader(std::function<bool(const std::string& path, bool fallback)> loader) {
    std::lock_guard lock(headless().mutex);
    headless().font_loader = std::move(loader);
}

// After this a new UIState throws until a primary font is registered again.
void reset_fonts() {
    primary_font_file.clear();
    primary_font_family.clear();
    extra_font_files.clear();
}

} // namespace ui_testing

} // namespace tavrinui
