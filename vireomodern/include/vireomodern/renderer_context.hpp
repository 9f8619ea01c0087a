#pragma once
// The runtime drives a renderer through one abstract class, created by the host's
// mandatory `create_render_context` callback and used only on the Gfx thread. The
// renderer is configured by one record, of which the runtime keeps the current copy.
#include <cstdint>
#include <memory>
#include <string>

#include "vireomodern/os_task.hpp"

struct SDL_Window;

namespace vireomodern::renderer {

enum class SetupResult : uint32_t {
    Success = 0,
    DynamicLibrariesNotFound = 1, // the graphics libraries could not be loaded
    InvalidGraphicsAPI = 2,       // the chosen graphics API is not supported here
    GraphicsAPIFailure = 3,       // the graphics API failed to initialise
    GraphicsDeviceNotFound = 4,   // no compatible graphics device
};

enum class GraphicsApi : int32_t {
    Auto = 0,
    D3D12 = 1,
    Vulkan = 2,
    Metal = 3,
};

// Each field holds the value of the graphics option with the same id.
class GraphicsConfig {
public:
    virtual ~GraphicsConfig() = default;

    bool developer_mode = false;
    int32_t res_option = 0;
    int32_t wm_option = 0;
    int32_t hr_option = 0;
    int32_t api_option = 0;
    int32_t ar_option = 0; // 0 original, 1 expand
    int32_t msaa_option = 0;
    int32_t rr_option = 0; // 1 follow the display, 2 manual
    int32_t hpfb_option = 0;
    int32_t rr_manual_value = 0; // Hz
    int32_t ds_option = 0;

    bool same_values(const GraphicsConfig& other) const;
};

// The video-interface registers handed to the renderer with every screen update.
struct ViRegisters {
    uint32_t status;
    uint32_t origin;
    uint32_t width;
    uint32_t v_intr;
    uint32_t v_current;
    uint32_t burst;
    uint32_t v_sync;
    uint32_t h_sync;
    uint32_t leap;
    uint32_t h_start;
    uint32_t v_start;
    uint32_t v_burst;
    uint32_t x_scale;
    uint32_t y_scale;
};
static_assert(sizeof(ViRegisters) == 56, "fourteen registers");

// Operations in this order; the runtime calls every one except `enable_present_early`
// on the Gfx thread only.
class RendererContext {
public:
    virtual ~RendererContext() = default;
    virtual bool valid() = 0;
    virtual SetupResult get_setup_result() const = 0;
    virtual GraphicsApi get_chosen_api() const = 0;
    virtual bool update_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) = 0;
    virtual void enable_present_early() = 0;
    virtual void send_dl(const OSTask* task) = 0;
    virtual void send_dummy_workload(uint32_t fb_address) = 0;
    virtual void update_screen() = 0;
    virtual void shutdown() = 0;
    virtual uint32_t get_display_framerate() const = 0;
    virtual float get_resolution_scale() const = 0;
};

struct callbacks_t {
    using create_render_context_t = std::unique_ptr<RendererContext>(uint8_t* rdram, SDL_Window* window,
                                                                     bool developer_mode);
    using get_graphics_api_name_t = std::string(GraphicsApi api);
    create_render_context_t* create_render_context = nullptr; // mandatory
    get_graphics_api_name_t* get_graphics_api_name = nullptr;
};

// Stores a copy of the host's record (the runtime's start does this before any thread).
void set_callbacks(const callbacks_t& callbacks);

// Calls the host's callback. Without one: the message about the mandatory callback and
// the fatal exit.
std::unique_ptr<RendererContext> create_render_context(uint8_t* rdram, SDL_Window* window,
                                                       bool developer_mode);

// The host's name for the API when it gives one, else the built-in names.
std::string get_graphics_api_name(GraphicsApi api);

// Stores every field under the configuration mutex and queues a configuration action
// for the Gfx thread. Any thread.
void set_graphics_config(const GraphicsConfig& config);
// A copy of the runtime's configuration, taken under the mutex.
GraphicsConfig get_graphics_config();

// The registers of the last screen update the Gfx thread applied (Gfx thread only).
const ViRegisters* get_vi_registers();

// What the Gfx thread recorded from the renderer context at set-up.
GraphicsApi get_chosen_api();
SetupResult get_setup_result();

namespace detail {
// Back to the process start state: configuration, registers, counters (tests).
void reset_renderer_state();
// What the Gfx thread records from a screen update.
void set_display_state(uint32_t refresh_rate, float resolution_scale);
} // namespace detail

} // namespace vireomodern::renderer

namespace vireomodern {
// The last `get_display_framerate` answer (60 before the first screen update).
uint32_t get_display_refresh_rate();
// The last `get_resolution_scale` answer (1.0 before the first screen update).
float get_resolution_scale();
// The display refresh rate with `rr_option` 1, the manual value with 2, else `original`.
uint32_t get_target_framerate(uint32_t original);
} // namespace vireomodern
