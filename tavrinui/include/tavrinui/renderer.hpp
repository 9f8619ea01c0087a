#pragma once
// The runtime's renderer context on the Lumo renderer: it owns the renderer's application,
// maps the runtime's graphics settings into the renderer's configuration, feeds it display
// lists and screen updates, and records three device capabilities for the settings pages.
// Every operation runs on the runtime's Gfx thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <variant>

#include <concurrentqueue/concurrentqueue.h>

#include "Lumo/application.h"
#include "vireomodern/renderer_context.hpp"

struct SDL_Window;

namespace Lumo {
class TextureCache;
}
namespace tavrin::config {
struct ConfigOption;
}
namespace tavrin::mods {
class ModContext;
class ModHandle;
} // namespace tavrin::mods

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
    // The three steps of one graphics task, in this order: the signal processor's state
    // reset, the microcode identified from its text and data, the display list at `data`
    // run. Addresses are console offsets (already masked).
    virtual void reset_rsp() = 0;
    virtual void load_ucode(uint32_t ucode, uint32_t ucode_data) = 0;
    virtual void process_display_lists(uint32_t data) = 0;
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
    // The cache that texture packs load into (null before a successful set-up).
    virtual Lumo::TextureCache* texture_cache() = 0;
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
    void reset_rsp() override;
    void load_ucode(uint32_t ucode, uint32_t ucode_data) override;
    void process_display_lists(uint32_t data) override;
    void run_dummy_workload(uint32_t framebuffer_address) override;
    void update_screen() override { app_.updateScreen(); }
    void end() override { app_.end(); }
    uint32_t display_refresh_rate() const override;
    uint32_t swap_chain_height() const override;
    bool sample_locations_supported() const override;
    uint32_t sample_counts(uint32_t format) const override;
    bool high_color() const override { return app_.highColor; }
    Lumo::TextureCache* texture_cache() override { return app_.textureCache.get(); }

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

    // Folds the queued texture-pack actions into the two sets below and, when at least one
    // was taken, loads the active packs into the texture cache (highest mod order first, so
    // that the lowest wins a texture both replace). `send_dl` calls it before every task;
    // nearly always the queue is empty, which is answered inline.
    void apply_texture_pack_actions();
    const std::unordered_set<std::string>& enabled_texture_packs() const { return enabled_texture_packs_; }
    const std::unordered_set<std::string>& option_disabled_texture_packs() const {
        return option_disabled_texture_packs_;
    }

private:
    // Dequeues and applies until the queue is empty, then reloads (nothing when it was).
    void fold_texture_pack_actions();

    uint8_t* rdram_ = nullptr;
    vireomodern::renderer::SetupResult setup_result_ = vireomodern::renderer::SetupResult::Success;
    vireomodern::renderer::GraphicsApi chosen_api_ = vireomodern::renderer::GraphicsApi::Auto;
    std::unique_ptr<Application> app_;
    // Mod ids whose texture-pack content is enabled, and whose own pack option is off.
    std::unordered_set<std::string> enabled_texture_packs_;
    std::unordered_set<std::string> option_disabled_texture_packs_;
    // Active ids the mod system no longer knows, reported once each.
    std::unordered_set<std::string> reported_unknown_packs_;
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

// ---- Texture-pack actions ----
// Texture packs arrive as mods. Enabling or disabling a mod's pack content, its own pack
// option and the mod order change on other threads; each change is queued as an action
// and the Gfx thread folds them before its next display list.

struct TexturePackEnableAction {
    std::string mod_id;
};
struct TexturePackDisableAction {
    std::string mod_id;
};
struct TexturePackSecondaryEnableAction {
    std::string mod_id;
};
struct TexturePackSecondaryDisableAction {
    std::string mod_id;
};
// The mod order changed.
struct TexturePackUpdateAction {};

using TexturePackAction =
    std::variant<TexturePackEnableAction, TexturePackDisableAction, TexturePackSecondaryEnableAction,
                 TexturePackSecondaryDisableAction, TexturePackUpdateAction>;

// Lives for the whole process: actions queued before a renderer exists wait for its first
// display list. Any thread produces; the Gfx thread alone consumes.
extern moodycamel::ConcurrentQueue<TexturePackAction> texture_pack_action_queue;

inline void LumoContext::apply_texture_pack_actions() {
    if (texture_pack_action_queue.size_approx() != 0) fold_texture_pack_actions();
}

// The mod option that switches a mod's pack on and off: "_tavrin_texture_pack_enabled".
extern const std::string texture_pack_enabled_option_id;

// The pack content type's on-enabled callback (run by the mod system under its lock, so it
// reads the mod's schema and option value through `context`): queues Enable, then the
// secondary action the mod's pack option gives, when the mod has a valid one.
void enable_texture_pack(tavrin::mods::ModContext& context, const tavrin::mods::ModHandle& mod);
// The on-disabled callback: queues Disable.
void disable_texture_pack(const tavrin::mods::ModHandle& mod);
// The on-reordered callback: queues Update.
void trigger_texture_pack_update();
// The pack option was turned on / off (also from the mod menu).
void secondary_enable_texture_pack(const std::string& mod_id);
void secondary_disable_texture_pack(const std::string& mod_id);
// Whether `option` is a valid pack switch: the reserved id and a Bool, or an Enum of
// exactly two values. With `report`, a wrongly shaped one is shown in a message box.
bool is_texture_pack_enable_option(const tavrin::config::ConfigOption& option, bool report);

} // namespace tavrinui::renderer
