#pragma once
// The UI's renderer context factory, the host's `create_render_context` callback.
#include <cstdint>
#include <memory>

#include "vireomodern/renderer_context.hpp"

struct SDL_Window;

namespace tavrinui::renderer {

// STAND-IN until the renderer and the UI's renderer glue land: returns a context that
// is valid and draws nothing (`NullRenderContext`). Presentation mode and developer mode
// are accepted and have no effect on it.
std::unique_ptr<vireomodern::renderer::RendererContext>
create_render_context(uint8_t* rdram, SDL_Window* window, int presentation_mode, bool developer_mode);

// The highest MSAA level the device supports (0 none, 1 2x, 2 4x, 3 8x), recorded when the
// renderer context is created; 0 until then. Any thread.
int get_max_supported_msaa();
void set_max_supported_msaa(int level);

// A renderer context with no renderer behind it. It accepts every task, screen update
// and configuration and draws nothing; the window keeps whatever the system shows in it.
// It reports a display rate of 60 Hz and a resolution scale of 1.0, and no graphics API.
class NullRenderContext final : public vireomodern::renderer::RendererContext {
public:
    bool valid() override { return true; }
    vireomodern::renderer::SetupResult get_setup_result() const override {
        return vireomodern::renderer::SetupResult::Success;
    }
    vireomodern::renderer::GraphicsApi get_chosen_api() const override {
        return vireomodern::renderer::GraphicsApi::Auto;
    }
    // Nothing to rebuild: the new configuration is taken as applied.
    bool update_config(const vireomodern::renderer::GraphicsConfig&,
                       const vireomodern::renderer::GraphicsConfig&) override {
        return true;
    }
    void enable_present_early() override {}
    void send_dl(const OSTask*) override { display_lists++; }
    void send_dummy_workload(uint32_t) override {}
    void update_screen() override { screen_updates++; }
    void shutdown() override {}
    uint32_t get_display_framerate() const override { return 60; }
    float get_resolution_scale() const override { return 1.0f; }

    // What it was handed (nothing of it is drawn).
    uint64_t display_lists = 0;
    uint64_t screen_updates = 0;
};

} // namespace tavrinui::renderer
