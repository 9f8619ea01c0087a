#pragma once
// A renderer context that records every call with its arguments and a timestamp.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vireomodern/renderer_context.hpp"

namespace vireomodern::testing {

struct RendererCall {
    std::string slot;                                // the operation's name, e.g. "send_dl"
    uint32_t value = 0;                              // send_dummy_workload: the framebuffer
    OSTask task{};                                   // send_dl
    renderer::ViRegisters registers{};               // update_screen: what get_vi_registers() gave
    renderer::GraphicsConfig old_config, new_config; // update_config
    bool developer_mode = false;                     // construction
    std::chrono::steady_clock::time_point at;
};

struct FakeRendererOptions {
    bool valid = true;
    renderer::SetupResult setup_result = renderer::SetupResult::Success;
    renderer::GraphicsApi api = renderer::GraphicsApi::Vulkan;
    bool accept_config = true;
    uint32_t display_framerate = 60;
    float resolution_scale = 1.0f;
    std::chrono::microseconds update_screen_time{0}; // a slow renderer
    std::function<void(const OSTask&)> on_send_dl;   // runs inside send_dl
};

// Read at each call, so a test may change them while the context lives.
// Process-wide log of every call of every fake context.
class RendererLog {
public:
    static RendererLog& get();
    void record(RendererCall call);
    std::vector<RendererCall> calls() const;
    std::vector<RendererCall> calls_of(const std::string& slot) const;
    size_t count(const std::string& slot) const;
    void clear();
    // Waits (bounded) until the slot was called at least n times; false on timeout.
    bool wait_for(const std::string& slot, size_t n,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<RendererCall> log;
};

FakeRendererOptions& fake_renderer_options();

class FakeRendererContext final : public renderer::RendererContext {
public:
    FakeRendererContext(uint8_t* rdram, bool developer_mode);
    ~FakeRendererContext() override;
    bool valid() override;
    renderer::SetupResult get_setup_result() const override;
    renderer::GraphicsApi get_chosen_api() const override;
    bool update_config(const renderer::GraphicsConfig& old_config,
                       const renderer::GraphicsConfig& new_config) override;
    void enable_present_early() override;
    void send_dl(const OSTask* task) override;
    void send_dummy_workload(uint32_t fb_address) override;
    void update_screen() override;
    void shutdown() override;
    uint32_t get_display_framerate() const override;
    float get_resolution_scale() const override;
};

// The renderer record with `create_render_context` making a FakeRendererContext.
renderer::callbacks_t fake_renderer_callbacks();

} // namespace vireomodern::testing
