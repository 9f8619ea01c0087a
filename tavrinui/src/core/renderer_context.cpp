/*
 * Connects the runtime's renderer interface to a Lumo application. Construction fills a Core with
 * memory and register pointers, writes the user's settings, runs the set-up and then records what
 * the device supports in file-level values that the free query functions return. After that,
 * display lists, settings changes and screen updates pass from LumoContext through its application
 * wrapper to Lumo. If the set-up fails the wrapper is dropped, and the context's later calls do
 * nothing or return fallback values.
 */
#include "tavrinui/renderer.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Lumo/interpreter.h"
#include "Lumo/rdp.h"
#include "Lumo/rsp.h"
#include "Lumo/shared_resources.h"
#include "Lumo/state.h"
#include "tavrin/guest_memory.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/ui_state.hpp"

namespace tavrinui::renderer {

namespace {

// Capabilities of the last successful construction.
std::atomic<int> max_msaa_level{0};
// Stays false until a context has been set up successfully; a failed set-up leaves the previous
// value in place.
bool sample_locations = false;
bool high_precision_fb = false;

// Zeroed storage for the Core's memory blocks and register cells; the renderer keeps the
// pointers and never reads through them.
alignas(16) uint8_t header_block[64];
alignas(16) uint8_t dmem_block[4096];
alignas(16) uint8_t imem_block[4096];
// One cell for each entry of the pointer table in make_core; the array size, the table and the
// loop bound there must change together.
uint32_t register_cells[9];

// Gives the Core a valid function to call; there is no interrupt work to do here.
void check_interrupts() {}

// Being noreturn, it can end a switch branch in a function that must return a value, as in
// to_graphics_api.
[[noreturn]] void fatal(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
    std::exit(1);
}

// The Core only borrows what it is given: the static blocks last as long as the program, while
// rdram and the window must be kept alive by the caller.
Lumo::Application::Core make_core(uint8_t* rdram, SDL_Window* window) {
    Lumo::Application::Core core;
    core.window = window;
    core.header = header_block;
    core.rdram = rdram;
    core.dmem = dmem_block;
    core.imem = imem_block;
    // Holds the addresses of the Core's pointer fields, so that the loop can fill each field
    // through one table.
    uint32_t** cells[9] = {&core.MI_INTR_REG,     &core.DPC_START_REG,    &core.DPC_END_REG,
                           &core.DPC_CURRENT_REG, &core.DPC_STATUS_REG,   &core.DPC_CLOCK_REG,
                           &core.DPC_BUFBUSY_REG, &core.DPC_PIPEBUSY_REG, &core.DPC_TMEM_REG};
    for (int i = 0; i < 9; i++)
        *cells[i] = &register_cells[i];
    // The renderer only reads the snapshot the runtime refreshes before each screen update.
    auto* vi = const_cast<vireomodern::renderer::ViRegisters*>(vireomodern::renderer::get_vi_registers());
    // These point into the snapshot itself, so refreshed values show up without rebuilding the
    // Core. Mind the similar names: the timing register takes burst, the V burst register takes
    // v_burst.
    core.VI_STATUS_REG = &vi->status;
    core.VI_ORIGIN_REG = &vi->origin;
    core.VI_WIDTH_REG = &vi->width;
    core.VI_INTR_REG = &vi->v_intr;
    core.VI_V_CURRENT_LINE_REG = &vi->v_current;
    core.VI_TIMING_REG = &vi->burst;
    core.VI_V_SYNC_REG = &vi->v_sync;
    core.VI_H_SYNC_REG = &vi->h_sync;
    core.VI_LEAP_REG = &vi->leap;
    core.VI_H_START_REG = &vi->h_start;
    core.VI_V_START_REG = &vi->v_start;
    core.VI_V_BURST_REG = &vi->v_burst;
    core.VI_X_SCALE_REG = &vi->x_scale;
    core.VI_Y_SCALE_REG = &vi->y_scale;
    core.checkInterrupts = check_interrupts;
    // Takes the address of the returned reference, not a copy of the size, so a later change of
    // the size is visible through the pointer.
    core.rdramReadableSize = &tavrin::guest_readable_size();
    return core;
}

} // namespace

LumoApplication::LumoApplication(const Lumo::Application::Core& core,
                                 const Lumo::ApplicationConfiguration& configuration)
    : app_(core, configuration) {}

uint32_t LumoApplication::setup() {
    return uint32_t(app_.setup(0));
}

void LumoApplication::reset_rsp() {
    app_.state->rsp->reset();
}

void LumoApplication::load_ucode(uint32_t ucode, uint32_t ucode_data) {
    app_.interpreter->loadUCodeGBI(ucode, ucode_data, true);
}

// The data argument is an offset from the start of rdram, which is why send_dl masks the address
// first.
void LumoApplication::process_display_lists(uint32_t data) {
    app_.processDisplayLists(app_.core.rdram, data, 0, true);
}

void LumoApplication::run_dummy_workload(uint32_t framebuffer_address) {
    Lumo::runDummyFillWorkload(*app_.state, framebuffer_address);
}

// Returns 0 while there are no shared resources; update_screen takes that 0 as "not known yet".
uint32_t LumoApplication::display_refresh_rate() const {
    return app_.sharedResources ? app_.sharedResources->displayRefreshRate.load() : 0;
}

// Returns 0 without shared resources, which get_resolution_scale turns into a scale of 1.
uint32_t LumoApplication::swap_chain_height() const {
    if (!app_.sharedResources) return 0;
    // The present thread writes the size under this mutex.
    std::lock_guard lock(app_.sharedResources->mutex);
    return app_.sharedResources->swapChainHeight;
}

bool LumoApplication::sample_locations_supported() const {
    return app_.device && app_.device->getCapabilities().sampleLocations;
}

// Returns a bit mask, or 0 without a device, which compute_max_supported_aa reads as level 0.
uint32_t LumoApplication::sample_counts(uint32_t format) const {
    return app_.device ? app_.device->getSampleCountsSupported(varnel::RenderFormat(format)) : 0;
}

// The option numbers and Lumo's enum values differ: 0 and 2 trade places while 1 and 3 stay.
// Option 0 gives 2, and an invalid 7 is first reset to 0 and so gives 2 as well.
Lumo::UserConfiguration::InternalColorFormat to_internal_color_format(int32_t hpfb_option) {
    static constexpr int32_t table[4] = {2, 1, 0, 3};
    // The option comes from a user-editable file: out-of-range values read as Auto.
    if (hpfb_option < 0 || hpfb_option > 3) hpfb_option = 0;
    return Lumo::UserConfiguration::InternalColorFormat(table[hpfb_option]);
}

// Shared by construction and update_config. It leaves developerMode and graphicsAPI alone; the
// constructor sets those itself.
void set_application_user_config(Lumo::UserConfiguration& config,
                                 const vireomodern::renderer::GraphicsConfig& graphics) {
    using UC = Lumo::UserConfiguration;
    // Options below 2 mean no downsampling, so the factor is never less than 1.
    const int32_t d = graphics.ds_option >= 2 ? graphics.ds_option : 1;
    switch (graphics.res_option) {
    case 0:
        config.resolution = UC::Resolution::Manual;
        config.resolutionMultiplier = double(d);
        config.downsampleMultiplier = d;
        break;
    case 1:
        config.resolution = UC::Resolution::Manual;
        // The multiplier includes the downsample factor, so the net scale stays at 2: with
        // ds_option 2 it renders at 4.0 and divides by 2.
        config.resolutionMultiplier = 2.0 * double(d);
        config.downsampleMultiplier = d;
        break;
    // Any other value follows the window size. The downsample factor is forced to 1, so ds_option
    // has no effect here, and resolutionMultiplier keeps its earlier value.
    default:
        config.resolution = UC::Resolution::WindowIntegerScale;
        config.downsampleMultiplier = 1;
        break;
    }
    switch (graphics.hr_option) {
    case 1:
        config.extAspectRatio = UC::AspectRatio::Manual;
        config.extAspectTarget = 16.0 / 9.0;
        break;
    case 2:
        config.extAspectRatio = UC::AspectRatio::Expand;
        break;
    default:
        config.extAspectRatio = UC::AspectRatio::Original;
        break;
    }
    // These three options are cast directly, so their numbering has to match Lumo's enums.
    config.aspectRatio = UC::AspectRatio(graphics.ar_option);
    config.antialiasing = UC::Antialiasing(graphics.msaa_option);
    config.refreshRate = UC::RefreshRate(graphics.rr_option);
    config.refreshRateTarget = graphics.rr_manual_value;
    config.internalColorFormat = to_internal_color_format(graphics.hpfb_option);
    config.displayBuffering = 1;
}

// Counts how far bits 1, 2 and 3 are set without a gap. Mask 0b0111 gives 2; 0b1011 gives only 1,
// because the missing bit 2 stops the count before bit 3.
int32_t compute_max_supported_aa(uint32_t mask) {
    if (!(mask & 2u)) return 0;
    if (!(mask & 4u)) return 1;
    return (mask & 8u) ? 3 : 2;
}

// Values 0 to 4 are cast, so both enums must share their numbering; a larger value ends the
// process.
vireomodern::renderer::SetupResult to_setup_result(uint32_t result) {
    if (result > 4) fatal("Unhandled `Lumo::Application::SetupResult` ?\n");
    return vireomodern::renderer::SetupResult(result);
}

vireomodern::renderer::GraphicsApi to_graphics_api(uint32_t api) {
    using GA = vireomodern::renderer::GraphicsApi;
    switch (api) {
    case 0:
        return GA::D3D12;
    case 1:
        return GA::Vulkan;
    case 2:
        return GA::Metal;
    case 3:
        return GA::Auto;
    default:
        fatal("Unhandled `Lumo::UserConfiguration::GraphicsAPI` ?\n");
    }
}

// Here D3D12 is 1, whereas to_graphics_api has it at 0, so the two mappings can't share numbers.
// Zero and unknown options let Lumo choose.
Lumo::UserConfiguration::GraphicsAPI to_renderer_api(int32_t api_option) {
    using API = Lumo::UserConfiguration::GraphicsAPI;
    switch (api_option) {
    case 1:
        return API::D3D12;
    case 2:
        return API::Vulkan;
    case 3:
        return API::Metal;
    default:
        return API::Automatic;
    }
}

// The acquire load pairs with the release store in set_max_supported_msaa, so other threads may
// ask. The level is 0 until one is stored.
int get_max_supported_msaa() {
    return max_msaa_level.load(std::memory_order_acquire);
}

void set_max_supported_msaa(int level) {
    max_msaa_level.store(level, std::memory_order_release);
}
bool sample_positions_supported() {
    return sample_locations;
}
bool high_precision_fb_enabled() {
    return high_precision_fb;
}

LumoContext::LumoContext(uint8_t* rdram, SDL_Window* window, int presentation_mode, bool developer_mode,
                         ApplicationFactory factory)
    : rdram_(rdram) {
    // The UI draws into this window once the renderer's set-up runs its init hook.
    tavrinui::set_program_window(window);
    tavrinui::register_hooks();

    Lumo::ApplicationConfiguration configuration;
    configuration.appId = "lumo";
    configuration.userDirectory = std::filesystem::path();
    configuration.detectUserDirectory = true;
    configuration.useConfigurationFile = false;
    const Lumo::Application::Core core = make_core(rdram, window);
    // A supplied factory replaces the default wrapper; everything below works through the same
    // interface.
    if (factory) {
        app_ = factory(core, configuration);
    } else {
        app_ = std::make_unique<LumoApplication>(core, configuration);
    }

    const vireomodern::renderer::GraphicsConfig graphics = vireomodern::renderer::get_graphics_config();
    Lumo::UserConfiguration& user = app_->user_config();
    // The settings must be in place before setup() is called below, so that it runs with the
    // requested graphics API.
    set_application_user_config(user, graphics);
    user.developerMode = developer_mode;
    user.graphicsAPI = to_renderer_api(graphics.api_option);
    Lumo::EnhancementConfiguration& enhancement = app_->enhancement_config();
    enhancement.presentationMode = presentation_mode;
    enhancement.f3dexForceBranch = true;
    enhancement.texturesScaleLOD = true;

    setup_result_ = to_setup_result(app_->setup());
    // Read before the failure check, because the application that knows the answer may be
    // destroyed just after.
    chosen_api_ = to_graphics_api(app_->resolved_graphics_api());
    if (setup_result_ != vireomodern::renderer::SetupResult::Success) {
        app_.reset();
        return;
    }

    app_->set_full_screen(graphics.wm_option == 1);
    sample_locations = app_->sample_locations_supported();
    // Colour and depth targets must both support a sample count, hence the AND of the masks:
    // 0b1111 and 0b0111 leave 0b0111, level 2. Without sample locations the level is 0.
    set_max_supported_msaa(
        sample_locations ? compute_max_supported_aa(app_->sample_counts(varnel::RenderFormat_R8G8B8A8_UNORM) &
                                                    app_->sample_counts(varnel::RenderFormat_D32_FLOAT))
                         : 0);
    tavrinui::config::update_msaa_availability(sample_locations);
    high_precision_fb = app_->high_color();
}

LumoContext::~LumoContext() = default;

// Returns whether the settings differ, even when there is no application to receive them.
bool LumoContext::update_config(const vireomodern::renderer::GraphicsConfig& old_config,
                                const vireomodern::renderer::GraphicsConfig& new_config) {
    if (old_config.same_values(new_config)) return false;
    if (!app_) return true;
    if (old_config.wm_option != new_config.wm_option) app_->set_full_screen(new_config.wm_option == 1);
    set_application_user_config(app_->user_config(), new_config);
    // Only these four options ask for a rebuild; other changes are still written to the
    // configuration and passed on with the flag false.
    const bool rebuild =
        old_config.res_option != new_config.res_option || old_config.ar_option != new_config.ar_option ||
        old_config.msaa_option != new_config.msaa_option || old_config.ds_option != new_config.ds_option;
    app_->update_user_config(rebuild);
    if (old_config.msaa_option != new_config.msaa_option) app_->update_multisampling();
    return true;
}

void LumoContext::enable_present_early() {
    if (!app_) return;
    app_->enhancement_config().presentationMode = Lumo::EnhancementConfiguration::PresentEarly;
    app_->update_enhancement_config();
}

void LumoContext::send_dl(const OSTask* task) {
    if (!app_ || !task) return;
    // Console addresses in the task are segment-mapped: the low 26 bits are the offset
    // into guest memory.
    constexpr uint32_t address_mask = 0x3FFFFFF;
    // Queued pack changes go in first so that this display list is drawn with them; the RSP is
    // then reset before its microcode is loaded.
    apply_texture_pack_actions();
    app_->reset_rsp();
    // For example, 0x80123456 becomes the offset 0x00123456.
    app_->load_ucode(task->ucode & address_mask, task->ucode_data & address_mask);
    app_->process_display_lists(task->data_ptr & address_mask);
}

void LumoContext::send_dummy_workload(uint32_t fb_address) {
    if (app_) app_->run_dummy_workload(fb_address);
}

void LumoContext::update_screen() {
    if (!app_) return;
    const int32_t rate = int32_t(app_->display_refresh_rate());
    // A rate of 0 is remembered but not reported, so going from 60 to 0 and back to 60 reports 60
    // again.
    if (rate != last_display_refresh_rate_) {
        if (rate != 0) tavrinui::config::update_display_refresh_rate(rate);
        last_display_refresh_rate_ = rate;
    }
    app_->update_screen();
}

void LumoContext::shutdown() {
    if (app_) app_->end();
}

uint32_t LumoContext::get_display_framerate() const {
    return app_ ? app_->display_refresh_rate() : 0;
}

float LumoContext::get_resolution_scale() const {
    if (!app_) return 1.0f;
    using UC = Lumo::UserConfiguration;
    switch (app_->user_config().resolution) {
    case UC::Resolution::Manual:
        // Includes the downsample factor: a net scale of 2 with factor 2 reports 4.0.
        return float(app_->user_config().resolutionMultiplier);
    case UC::Resolution::WindowIntegerScale: {
        const uint32_t h = app_->swap_chain_height();
        if (h == 0) return 1.0f;
        // Rounds up to whole multiples of 240 lines: a height of 720 gives 3 and 1080 gives 5.
        return float(std::max<uint32_t>(1, (h + 239) / 240));
    }
    default:
        return 1.0f;
    }
}

// Returns a context even when the set-up failed; the outcome is kept in its setup_result_.
std::unique_ptr<vireomodern::renderer::RendererContext>
create_render_context(uint8_t* rdram, SDL_Window* window, int presentation_mode, bool developer_mode) {
    return std::make_unique<LumoContext>(rdram, window, presentation_mode, developer_mode);
}

} // namespace tavrinui::renderer
