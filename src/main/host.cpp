// The program's start-up and the host side of the runtime's callback records.
#include "host.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <SDL.h>
#include <stb/stb_image.h>

#include "pellvane/game_module.h"
#include "pellvane/glue.hpp"
#include "pellvane_icon.h"
#include "tavrin/diagnostics.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/paths.hpp"
#include "tavrininput/tavrininput.hpp"
#include "tavrinui/renderer.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui.hpp"
#include "tavrinui/ui_api.hpp"
#include "vireomodern/audio.hpp"
#include "vireomodern/error_handling.hpp"
#include "vireomodern/threads.hpp"

namespace pellvane {

// Built on the first call and returned by reference from then on, so callers share one entry for
// the life of the program.
const tavrin::GameEntry& game_entry() {
    static const tavrin::GameEntry entry = [] {
        tavrin::GameEntry e;
        e.rom_hash = PELLVANE_ROM_HASH;
        e.internal_name = "TAM DORRICK PELLVANE";
        e.display_name = "Tam Dorrick Jr.'s Pellvane";
        e.game_id = "pellvane.vxa.us.1.0";
        e.mod_game_id = "pellvane";
        e.save_type = 5;
        // The span refers to the embedded PNG bytes without copying them; they are static, so the
        // view stays valid.
        e.thumbnail = std::span<const uint8_t>(pellvane_icon_png, pellvane_icon_png_size);
        e.preprocess_rom = [](std::span<const uint8_t> image) { return preprocess_rom(image); };
        e.has_compressed_code = true;
        // The cast through int32_t sign-extends the address: 0x80061600 becomes
        // 0xFFFFFFFF80061600, where widening the unsigned value directly would leave the upper
        // half zero.
        e.entrypoint_address = static_cast<int64_t>(static_cast<int32_t>(0x80061600u));
        e.entrypoint = pellvane_game_entrypoint;
        e.thread_start_callback = nullptr;
        e.on_init_callback = pellvane_on_init;
        return e;
    }();
    return entry;
}

// Only type 2 has microcode here. Other types are reported on standard error and answered with
// null.
tavrin::rsp::ucode_func_t* get_rsp_microcode(const OSTask* task) {
    const uint32_t type = task->type;
    if (type == 2) return pellvane_audio_microcode;
    std::fprintf(stderr, "Unknown task: %u\n", type);
    return nullptr;
}

std::unique_ptr<vireomodern::renderer::RendererContext>
create_render_context(uint8_t* rdram, SDL_Window* window, bool developer_mode) {
    return tavrinui::renderer::create_render_context(rdram, window, 2, developer_mode);
}

namespace {

// The mod system's callbacks all take the context; the pack functions need less of it.
void on_texture_pack_enabled(tavrin::mods::ModContext& context, const tavrin::mods::ModHandle& mod) {
    tavrinui::renderer::enable_texture_pack(context, mod);
}
void on_texture_pack_disabled(tavrin::mods::ModContext&, const tavrin::mods::ModHandle& mod) {
    tavrinui::renderer::disable_texture_pack(mod);
}
void on_texture_packs_reordered(tavrin::mods::ModContext&) {
    tavrinui::renderer::trigger_texture_pack_update();
}

} // namespace

bool register_texture_pack_types() {
    tavrin::mods::ModContentType type;
    type.content_filename = texture_pack_content_file;
    type.allow_runtime_toggle = true;
    type.on_enabled = on_texture_pack_enabled;
    type.on_disabled = on_texture_pack_disabled;
    type.on_reordered = on_texture_packs_reordered;
    // The content type goes first because the container is registered with its id.
    const tavrin::mods::ModContentTypeId id = tavrin::mods::register_content_type(type);
    return tavrin::mods::register_container_type(texture_pack_container_extension, {id}, false);
}

// In single-player mode, which run_program turns on, controller 0 is reported present and others
// absent without asking whether a player is assigned: 0 gives {1, 1} and 1 gives {0, 0}.
vireomodern::input::connected_device_info_t get_connected_device_info(int controller) {
    bool present;
    if (tavrininput::is_single_player_mode()) {
        present = controller == 0;
    } else {
        present = tavrininput::is_player_assigned(controller, false);
    }
    return present ? vireomodern::input::connected_device_info_t{1, 1}
                   : vireomodern::input::connected_device_info_t{0, 0};
}

void* create_gfx() {
    // The hints come before SDL_Init because drivers may read them while starting. They report
    // buttons by position instead of printed label, enable rumble for PS4 and PS5 pads, let the
    // click that focuses the window count as a click, and keep joystick events coming without
    // focus.
    SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS4_RUMBLE", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1");
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    // A desktop window system, unless the user names another driver: SDL would otherwise
    // fall back to its offscreen driver without a display, which has no Vulkan surface,
    // and the program would fail later at the window instead of here.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11,wayland", SDL_HINT_DEFAULT);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "Failed to initialize SDL2: %s\n", SDL_GetError());
        std::fflush(stderr);
        tavrin::diagnostics::quick_exit(1);
    }
    std::printf("SDL Video Driver: %s\n", SDL_GetCurrentVideoDriver());
    std::fflush(stdout);
    return nullptr;
}

SDL_Window* create_window(void*) {
    SDL_Window* window = SDL_CreateWindow(program_name, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1600,
                                          900, SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
    if (!window) {
        std::fprintf(stderr, "Failed to create window: %s\n", SDL_GetError());
        std::fflush(stderr);
        tavrin::diagnostics::quick_exit(1);
    }
    // From here on window_aspect can measure the real window; until now it answered 4:3.
    set_main_window(window);

    int width = 0, height = 0, channels = 0;
    // The last argument forces four channels, which the 32-bit format and the pitch of width * 4
    // below depend on. A failed decode just leaves the window without this icon.
    stbi_uc* pixels = stbi_load_from_memory(pellvane_icon_png, static_cast<int>(pellvane_icon_png_size),
                                            &width, &height, &channels, 4);
    if (pixels) {
        // The surface borrows the pixels instead of copying them, so they are freed only after it.
        // SDL_SetWindowIcon keeps its own copy, which lets both go here.
        SDL_Surface* icon =
            SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, width * 4, SDL_PIXELFORMAT_RGBA32);
        if (icon) {
            SDL_SetWindowIcon(window, icon);
            SDL_FreeSurface(icon);
        }
        stbi_image_free(pixels);
    }
    return window;
}

void update_gfx(void*) {
    tavrininput::handle_events();
}

// A thread with id 3 is named "[Game] 3". The thread must not be null.
std::string get_game_thread_name(const vireomodern::OSThread* thread) {
    return "[Game] " + std::to_string(thread->id);
}

bool load_controller_mappings() {
    // Looked up like the assets; when no folder has it, the working directory's name goes into
    // the one-line report.
    const std::string path =
        (tavrinui::find_program_folder(controller_db_file).value_or(std::filesystem::path()) /
         controller_db_file)
            .string();
    SDL_RWops* file = SDL_RWFromFile(path.c_str(), "rb");
    // The 1 makes SDL close the file itself. A file that cannot be opened takes the same failure
    // path through -1, while zero added mappings still counts as success.
    const int result = file ? SDL_GameControllerAddMappingsFromRW(file, 1) : -1;
    if (result < 0) {
        std::fprintf(stderr, "Failed to load controller mappings: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

namespace {

bool open_audio_output() {
    // Audio is started apart from create_gfx, which initialises the other subsystems later; SDL
    // manages subsystems separately, so that call leaves the open device alone.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    return vireomodern::audio::SdlAudioOutput::instance().open();
}

} // namespace

// The version, audio and assets checks each return 1 before the game is registered. After them
// come the paths, mod system, game, overlays, input and settings, all in place before
// tavrin::start receives the callback records.
int run_program() {
    tavrin::diagnostics::startup_mark("main");
    tavrin::Version version;
    if (!tavrin::Version::from_string(project_version_text, version)) {
        // No message box yet: this reaches standard error only.
        tavrin::diagnostics::message(
            (std::string("Invalid version string: ") + project_version_text).c_str());
        return 1;
    }
    tavrinui::init_file_dialogs_in_background();
    // The native-UI thread is joined on every way out, the early ones included: a thread
    // still joinable when the program's statics are destroyed would end it with abort.
    struct FileDialogsEnd {
        ~FileDialogsEnd() { tavrinui::quit_file_dialogs(); }
    } file_dialogs_end;
    tavrinui::programconfig::set_program_name(program_name);
    tavrinui::programconfig::set_program_id(program_id);

    if (!open_audio_output()) {
        // SDL_GetError is read right after the failure, before another SDL call can replace the
        // text.
        const std::string text =
            std::string(
                "No audio device could be found. Please make sure an audio device is available.\nError "
                "opening audio device: ") +
            SDL_GetError();
        tavrinui::message_box(text.c_str());
        return 1;
    }

    tavrin::diagnostics::startup_mark("audio opened");
    tavrinui::register_primary_font(primary_font_file, primary_font_family);
    if (!tavrinui::find_program_folder(tavrinui::assets_marker())) {
        // Without its fonts and style sheet the UI would draw nothing: say where it looked instead.
        std::string text = "Could not find the program's assets folder. Folders tried:";
        // Passing an error code keeps absolute from throwing while the message is built; a folder
        // it cannot resolve shows as an empty line.
        std::error_code error;
        for (const std::filesystem::path& folder : tavrinui::program_folders(tavrinui::running_executable()))
            text += "\n" + std::filesystem::absolute(folder / "assets", error).lexically_normal().string();
        tavrinui::message_box(text.c_str());
        return 1;
    }
    // A missing database is not fatal: the function has already printed its line, and start-up
    // goes on with the mappings SDL has built in.
    load_controller_mappings();
    tavrin::set_config_path(tavrinui::get_app_folder_path());
    tavrin::mods::connect_runtime();
    tavrin::register_game(game_entry());
    tavrinui::register_ui_exports();
    register_overlays();
    tavrinui::connect_input();
    // Set before the runtime starts, so get_connected_device_info answers for controller 0 from
    // its first call.
    tavrininput::set_single_player_mode(true);
    // Loads the settings before the UI exists, as the configuration code requires, and seeds the
    // aspect option that apply_scene_settings reads each frame.
    create_game_config();
    start_memory_watchdog();

    const tavrin::rsp::callbacks_t rsp_callbacks{get_rsp_microcode};
    const vireomodern::renderer::callbacks_t renderer_callbacks{create_render_context, nullptr};
    const vireomodern::audio_callbacks_t audio_callbacks = vireomodern::audio::SdlAudioOutput::callbacks();
    const vireomodern::input::callbacks_t input_callbacks{tavrininput::poll_input, tavrininput::get_input,
                                                          tavrininput::set_rumble, get_connected_device_info};
    const vireomodern::gfx_callbacks_t gfx_callbacks{create_gfx, create_window, update_gfx};
    const vireomodern::events::callbacks_t events_callbacks{tavrininput::update_rumble, nullptr};
    const vireomodern::error_handling::callbacks_t error_callbacks{tavrinui::message_box};
    const vireomodern::threads::callbacks_t thread_callbacks{get_game_thread_name};

    register_texture_pack_types();
    tavrin::diagnostics::startup_mark("runtime starting");

    const bool ok =
        tavrin::start(version, nullptr, rsp_callbacks, renderer_callbacks, audio_callbacks, input_callbacks,
                      gfx_callbacks, events_callbacks, error_callbacks, thread_callbacks);
    // False from the runtime gives 1, the same status as the early exits above.
    return ok ? 0 : 1;
}

} // namespace pellvane
