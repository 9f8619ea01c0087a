// The game's settings pages and its aspect handling: the aspect option is tracked, and
// once per game frame the renderer is told whether a scene is on screen.
#include <atomic>
#include <cmath>
#include <cstring>
#include <system_error>

#include <SDL.h>

#include "Lumo/switches.hpp"
#include "pellvane/glue.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/tavrinui.hpp"
#include "vireomodern/renderer_context.hpp"

namespace pellvane {
namespace {

std::atomic<uint32_t> aspect_option{0};
std::atomic<bool> widescreen{false};
std::atomic<SDL_Window*> main_window{nullptr};
// The projection values saved by the widening native for its restoring partner.
float saved_x = 0.0f;
float saved_y = 0.0f;

constexpr uint32_t projection_x_offset = 0x64;
constexpr uint32_t projection_y_offset = 0x6C;

float read_float(uint8_t* rdram, uint32_t vram) {
    const uint32_t bits = tavrin::read_u32(rdram, vram);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void write_float(uint8_t* rdram, uint32_t vram, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    tavrin::write_u32(rdram, vram, bits);
}

} // namespace

void create_game_config() {
    const std::filesystem::path folder = tavrinui::get_app_folder_path();
    std::error_code error;
    if (!folder.empty()) std::filesystem::create_directories(folder, error);
    // Checked before finalize loads the configurations, so the answer reflects the folder as this
    // run found it. A filesystem error counts as no file.
    const bool had_graphics_file = std::filesystem::exists(folder / "graphics.json", error) && !error;

    tavrinui::config::create_general_tab({true, false, false}, "General");
    tavrin::config::Config& graphics = tavrinui::config::create_graphics_tab("Graphics");
    track_scene_settings(graphics);
    tavrinui::config::create_controls_tab("Controls");
    tavrinui::config::create_sound_tab("Sound");
    tavrinui::config::create_mods_tab("Mods");
    tavrinui::config::finalize();

    // Without an earlier graphics file rr_option starts at 0, whatever the tab's own default. This
    // must follow finalize, which loads the values.
    if (!had_graphics_file) graphics.set_option_value("rr_option", uint32_t{0});
    aspect_option.store(std::get<uint32_t>(graphics.get_option_value("ar_option")));
}

void track_scene_settings(tavrin::config::Config& graphics) {
    graphics.add_option_change_callback("ar_option",
                                        [](tavrin::config::ConfigValue new_value, tavrin::config::ConfigValue,
                                           tavrin::config::OptionChangeKind kind) {
                                            // A choice not yet confirmed must not reach the
                                            // screen; the value is stored once the change arrives
                                            // with another kind.
                                            if (kind == tavrin::config::OptionChangeKind::Pending) return;
                                            aspect_option.store(std::get<uint32_t>(new_value));
                                        });
}

uint32_t tracked_aspect_option() {
    return aspect_option.load();
}

bool is_widescreen() {
    return widescreen.load();
}

// Run once per frame by pellvane_wait_for_frame. Outside a scene the value is forced to 0: with
// ar_option at 1, widescreen is true and the rect alignment 1 only while a scene overlay is
// loaded.
void apply_scene_settings() {
    const bool scene = is_scene_overlay_loaded();
    const uint32_t value = scene ? aspect_option.load() : 0;
    widescreen.store(value == 1);
    Lumo::setAlwaysWriteFramebufferRAMChanges(!scene);
    Lumo::setRectAutoAlignment(value == 1 ? 1 : 0);

    vireomodern::renderer::GraphicsConfig config = vireomodern::renderer::get_graphics_config();
    // Handing the configuration over only on a difference avoids doing so every frame, and still
    // corrects a value that the settings code has pushed in between.
    if (config.ar_option != static_cast<int32_t>(value)) {
        config.ar_option = static_cast<int32_t>(value);
        vireomodern::renderer::set_graphics_config(config);
    }
}

void set_main_window(SDL_Window* window) {
    main_window.store(window);
}

SDL_Window* get_main_window() {
    return main_window.load();
}

// Falls back to 4:3 before create_window has stored a window and when a side is zero, which also
// keeps the division valid.
float window_aspect() {
    SDL_Window* window = main_window.load();
    if (!window) return 4.0f / 3.0f;
    int width = 0, height = 0;
    SDL_GetWindowSizeInPixels(window, &width, &height);
    if (width <= 0 || height <= 0) return 4.0f / 3.0f;
    return static_cast<float>(width) / static_cast<float>(height);
}

// Multiplies the ratio x / y by r and rescales the pair to unit length, like a sine and cosine. At
// 16:9 the first r is 1.6; x 0.6 and y 0.8 then give a ratio of 1.2, so y becomes about 0.640 and
// x about 0.768. A non-positive y, or a first r of at most 1, leaves both untouched.
bool widen_projection_values(float& x, float& y, float aspect) {
    float r = aspect / (4.0f / 3.0f) * 1.2f;
    if (r <= 1.0f || y <= 0.0f) return false;
    r = r * x / y;
    const float c = 1.0f / std::sqrt(r * r + 1.0f);
    x = r * c;
    y = c;
    return true;
}

} // namespace pellvane

extern "C" void pellvane_widen_projection(uint8_t* rdram, tavrin_context* ctx) {
    const uint32_t record = static_cast<uint32_t>(ctx->r4);
    using pellvane::projection_x_offset, pellvane::projection_y_offset;
    float x = pellvane::read_float(rdram, record + projection_x_offset);
    float y = pellvane::read_float(rdram, record + projection_y_offset);
    // Saved before the widescreen test, because the restoring partner writes back unconditionally;
    // saving later would let it put stale values into the record.
    pellvane::saved_x = x;
    pellvane::saved_y = y;
    if (!pellvane::is_widescreen()) return;
    if (pellvane::widen_projection_values(x, y, pellvane::window_aspect())) {
        pellvane::write_float(rdram, record + projection_x_offset, x);
        pellvane::write_float(rdram, record + projection_y_offset, y);
    }
}

// Takes the record from r16, where the widening native used r4. There is one saved pair, so each
// restore must come before the next widening.
extern "C" void pellvane_restore_projection(uint8_t* rdram, tavrin_context* ctx) {
    const uint32_t record = static_cast<uint32_t>(ctx->r16);
    pellvane::write_float(rdram, record + pellvane::projection_x_offset, pellvane::saved_x);
    pellvane::write_float(rdram, record + pellvane::projection_y_offset, pellvane::saved_y);
}
