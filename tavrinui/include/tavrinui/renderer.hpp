#pragma once
// The runtime's renderer context on the Lumo renderer: it owns the renderer's application,
// maps the runtime's graphics settings into the renderer's configuration, feeds it display
// lists and screen updates, and records three device capabilities for the settings pages.
// Every operation runs on the runtime's Gfx thread.
#include <cstdint>
#include <functional>
#include <memory>

#include "Lumo/application.h"
#include "vireomodern/renderer_context.hpp"

struct SDL_Window;

namespace tavrinui::renderer {

// What the context needs of `Lumo::Application`, as one thin layer that tests replace with
// a recorder. `LumoApplication` below forwards every call to a real application.
class Application {
public:
    virtual ~Application() = default;
    virtual Lumo::UserConfiguration& user_config() = 0;
    virtual Lumo::EnhancementConfiguration& enhancement_config() = 0;
    // The renderer's raw set-up result.
    virtual uint32_t setup() = 0;
    // The renderer's resolved graphics API (its own numbering).
    virtual uint32_t resolved_graphics_api() const = 0;
    virtual void set_full_screen(bool full_screen) = 0;
    virtual void update_user_config(bool needs_rebuild) = 0;
    virtual void update_multisampling() = 0;
    virtual void update_enhancement_config() = 0;
    // One graphics task: the signal processor's state reset, the microcode identified, the
    // display list at `data` run (all console offsets, already masked).
    virtual void run_display_list(uint32_t ucode, uint32_t ucode_data, uint32_t data) = 0;
    virtual void run_dummy_workload(uint32_t framebuffer_address) = 0;
    virtual void update_screen() = 0;
    virtual void end() = 0;
    // What the present thread keeps (0 until known).
    virtual uint32_t display_refresh_rate() const = 0;
    virtual uint32_t swap_chain_height() const = 0;
    // Device capabilities, after a successful set-up.
    virtual bool sample_locations_supported() const = 0;
    // Bit n set: n sample counts supported (masks of varnel::RenderSampleCounts).
    virtual uint32_t sample_counts(uint32_t format) const = 0;
    virtual bool high_color() const = 0;
};

class LumoApplication final : public Application {
public:
    LumoApplication(const Lumo::Application::Core& core, const Lumo::ApplicationConfiguration& configuration);
    Lumo::UserConfiguration& user_config() override { return app_.userConfig; }
    Lumo::EnhancementConfiguration& enhancement_config() override { return app_.enhancementConfig; }
    uint32_t setup() override;
    uint32_t resolved_graphics_api() const override { return app_.resolvedGraphicsAPI; }
    void set_full_screen(bool full_screen) override { app_.setFullScreen(full_screen); }
    void update_user_config(bool needs_rebuild) override { app_.updateUserConfig(needs_rebuild); }
    void update_multisampling() override { app_.updateMultisampling(); }
    void update_enhancement_config() override { app_.updateEnhancementConfig(); }
    void run_display_list(uint32_t ucode, uint32_t ucode_data, uint32_t data) override;
    void run_dummy_workload(uint32_t framebuffer_address) override;
    void update_screen() override { app_.updateScreen(); }
    void end() override { app_.end(); }
    uint32_t display_refresh_rate() const override;
    uint32_t swap_chain_height() const override;
    bool sample_locations_supported() const override;
    uint32_t sample_counts(uint32_t format) const override;
    bool high_color() const override { return app_.highColor; }

private:
    Lumo::Application app_;
};

using ApplicationFactory = std::function<std::unique_ptr<Application>(
    const Lumo::Application::Core& core, const Lumo::ApplicationConfiguration& configuration)>;

class LumoContext final : public vireomodern::renderer::RendererContext {
public:
    // Hands the window to the UI, registers the UI's renderer hooks, creates the application
    // through `factory` (null: a real one) and sets it up with the runtime's configuration.
    LumoContext(uint8_t* rdram, SDL_Window* window, int presentation_mode, bool developer_mode,
                ApplicationFactory factory = nullptr);
    // Deletes the application without ending it: the runtime calls `shutdown` first.
    ~LumoContext() override;

    bool valid() override { return app_ != nullptr; }
    vireomodern::renderer::SetupResult get_setup_result() const override { return setup_result_; }
    vireomodern::renderer::GraphicsApi get_chosen_api() const override { return chosen_api_; }
    bool update_config(const vireomodern::renderer::GraphicsConfig& old_config,
                       const vireomodern::renderer::GraphicsConfig& new_config) override;
    void enable_present_early() override;
    void send_dl(const OSTask* task) override;
    void send_dummy_workload(uint32_t fb_address) override;
    void update_screen() override;
    void shutdown() override;
    uint32_t get_display_framerate() const override;
    float get_resolution_scale() const override;

    Application* application() { return app_.get(); }

private:
    uint8_t* rdram_ = nullptr;
    vireomodern::renderer::SetupResult setup_result_ = vireomodern::renderer::SetupResult::Success;
    vireomodern::renderer::GraphicsApi chosen_api_ = vireomodern::renderer::GraphicsApi::Auto;
    std::unique_ptr<Application> app_;
    int32_t last_display_refresh_rate_ = 0;
};

// The program's renderer callback (presentation mode 2, Present Early, from the host).
std::unique_ptr<vireomodern::renderer::RendererContext>
create_render_context(uint8_t* rdram, SDL_Window* window, int presentation_mode, bool developer_mode);

// The settings mapping into the application's user configuration (graphics API, developer
// mode and the enhancement values are the constructor's alone).
void set_application_user_config(Lumo::UserConfiguration& config,
                                 const vireomodern::renderer::GraphicsConfig& graphics);
// hpfb option 0 Auto, 1 On, 2 Off, 3 → Automatic, High, Standard, 3; any other value as 0.
Lumo::UserConfiguration::InternalColorFormat to_internal_color_format(int32_t hpfb_option);
// Level 0 none, 1 2x, 2 4x, 3 8x from a mask of supported sample counts.
int32_t compute_max_supported_aa(uint32_t sample_count_mask);
// Renderer set-up results 0 to 4 unchanged; anything else is fatal.
vireomodern::renderer::SetupResult to_setup_result(uint32_t result);
// The renderer's API (0 D3D12, 1 Vulkan, 2 Metal, 3 Automatic) in the runtime's numbering
// (0 Auto, 1 D3D12, 2 Vulkan, 3 Metal); anything else is fatal.
vireomodern::renderer::GraphicsApi to_graphics_api(uint32_t api);
// The runtime's api option (1 D3D12, 2 Vulkan, 3 Metal, else automatic) for the renderer.
Lumo::UserConfiguration::GraphicsAPI to_renderer_api(int32_t api_option);

// Recorded by the last successful construction (any thread). The highest MSAA level the
// device supports: 0 none, 1 2x, 2 4x, 3 8x; 0 until then. Tests set it directly.
int get_max_supported_msaa();
void set_max_supported_msaa(int level);
bool sample_positions_supported();
bool high_precision_fb_enabled();

} // namespace tavrinui::renderer
