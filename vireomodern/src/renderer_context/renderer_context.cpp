/*
 * Stands between the host's renderer and the rest of the runtime. Settings are written under a
 * mutex and announced to the Gfx thread by a queued action; that thread reads them back and passes
 * them to the renderer. In the other direction it publishes the refresh rate, resolution scale,
 * chosen API and setup result as atomics, which other threads can read without a lock.
 */
#include "vireomodern/renderer_context.hpp"

#include <atomic>
#include <mutex>

#include "tavrin/diagnostics.hpp"
#include "vireomodern/gfx_actions.hpp"

namespace vireomodern::renderer {

namespace {

callbacks_t renderer_callbacks;

std::mutex config_mutex;
GraphicsConfig runtime_config; // guarded by config_mutex

// Not locked or atomic, so reading it from another thread could see a half-written set of
// registers.
ViRegisters applied_registers{}; // Gfx thread only
std::atomic<uint32_t> display_refresh_rate{60};
std::atomic<float> resolution_scale{1.0f};
std::atomic<int32_t> chosen_api{static_cast<int32_t>(GraphicsApi::Auto)};
std::atomic<uint32_t> setup_result{0};

// Used for both storing and reading the settings, so a field left out here never reaches the
// runtime copy. Keep the list in step with same_values.
void copy_fields(GraphicsConfig& to, const GraphicsConfig& from) {
    to.developer_mode = from.developer_mode;
    to.res_option = from.res_option;
    to.wm_option = from.wm_option;
    to.hr_option = from.hr_option;
    to.api_option = from.api_option;
    to.ar_option = from.ar_option;
    to.msaa_option = from.msaa_option;
    to.rr_option = from.rr_option;
    to.hpfb_option = from.hpfb_option;
    to.rr_manual_value = from.rr_manual_value;
    to.ds_option = from.ds_option;
}

} // namespace

bool GraphicsConfig::same_values(const GraphicsConfig& o) const {
    return developer_mode == o.developer_mode && res_option == o.res_option && wm_option == o.wm_option &&
           hr_option == o.hr_option && api_option == o.api_option && ar_option == o.ar_option &&
           msaa_option == o.msaa_option && rr_option == o.rr_option && hpfb_option == o.hpfb_option &&
           rr_manual_value == o.rr_manual_value && ds_option == o.ds_option;
}

void set_callbacks(const callbacks_t& callbacks) {
    renderer_callbacks = callbacks;
}

std::unique_ptr<RendererContext> create_render_context(uint8_t* rdram, SDL_Window* window,
                                                       bool developer_mode) {
    // There is no fallback renderer, so the process ends here with a message instead of calling
    // through a null pointer.
    if (renderer_callbacks.create_render_context == nullptr) {
        tavrin::diagnostics::message(
            "[Error] The mandatory render callback `create_render_context` was not registered");
        tavrin::diagnostics::quick_exit("vireomodern/src/renderer_context", __LINE__, "create_render_context",
                                        1);
    }
    return renderer_callbacks.create_render_context(rdram, window, developer_mode);
}

std::string get_graphics_api_name(GraphicsApi api) {
    // A host callback takes precedence for every value, including those the switch knows.
    if (renderer_callbacks.get_graphics_api_name) return renderer_callbacks.get_graphics_api_name(api);
    switch (api) {
    case GraphicsApi::Auto:
        return "Auto";
    case GraphicsApi::D3D12:
        return "D3D12";
    case GraphicsApi::Vulkan:
        return "Vulkan";
    case GraphicsApi::Metal:
        return "Metal";
    }
    return "[Unknown graphics API]";
}

// The values are stored before the action is queued, so when the Gfx thread handles it and calls
// get_graphics_config, it finds this change or a later one.
void set_graphics_config(const GraphicsConfig& config) {
    std::lock_guard lock(config_mutex);
    copy_fields(runtime_config, config);
    events::push_gfx_action(events::GfxAction{events::UpdateConfigAction{}});
}

// Returns a separate copy, so the caller can use it without the lock and sees no later changes.
GraphicsConfig get_graphics_config() {
    std::lock_guard lock(config_mutex);
    GraphicsConfig copy;
    copy_fields(copy, runtime_config);
    return copy;
}

// The address stays the same throughout; set_vi_registers replaces the contents at each screen
// update, so a held pointer shows the latest registers.
const ViRegisters* get_vi_registers() {
    return &applied_registers;
}

GraphicsApi get_chosen_api() {
    return static_cast<GraphicsApi>(chosen_api.load());
}
SetupResult get_setup_result() {
    return static_cast<SetupResult>(setup_result.load());
}

namespace detail {
void set_vi_registers(const ViRegisters& registers) {
    applied_registers = registers;
}
// Two separate stores: a reader in between can see the new refresh rate with the old scale.
void set_display_state(uint32_t refresh_rate, float scale) {
    display_refresh_rate.store(refresh_rate);
    resolution_scale.store(scale);
}
void set_chosen_api(GraphicsApi api) {
    chosen_api.store(static_cast<int32_t>(api));
}
void set_setup_result(SetupResult result) {
    setup_result.store(static_cast<uint32_t>(result));
}
// Puts back the starting values directly. Unlike set_graphics_config it queues no update action,
// so a running renderer is not told of the change.
void reset_renderer_state() {
    {
        std::lock_guard lock(config_mutex);
        copy_fields(runtime_config, GraphicsConfig{});
    }
    applied_registers = ViRegisters{};
    display_refresh_rate.store(60);
    resolution_scale.store(1.0f);
    chosen_api.store(0);
    setup_result.store(0);
}
} // namespace detail

} // namespace vireomodern::renderer

namespace vireomodern {

// Gives 60 until the Gfx thread has handled its first screen update.
uint32_t get_display_refresh_rate() {
    return renderer::display_refresh_rate.load();
}
float get_resolution_scale() {
    return renderer::resolution_scale.load();
}

// With an original rate of 20 on a 144 Hz display, option 1 gives 144, option 2 with a manual
// value of 90 gives 90, and any other option leaves 20.
uint32_t get_target_framerate(uint32_t original) {
    const renderer::GraphicsConfig config = renderer::get_graphics_config();
    switch (config.rr_option) {
    case 1:
        return get_display_refresh_rate();
    case 2:
        return static_cast<uint32_t>(config.rr_manual_value);
    default:
        return original;
    }
}

} // namespace vireomodern
