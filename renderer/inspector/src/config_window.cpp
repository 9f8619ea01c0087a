/*
 * Draws the "Game editor" window and passes its edits on. Controls write straight into the
 * configuration objects reached through state.ext, and ConfigurationChanges only notes which kinds
 * were touched. After inspectGameEditor returns, handOverConfigurations uses those notes to inform
 * the application or, without one, to copy the configurations into the shared resources under
 * their mutex. The Render tab gathers a RenderStatistics snapshot, and separate functions turn it
 * into text lines. Timer order and capability order are conventions shared by several arrays here,
 * so a change to one means changing the others. Most controls are also reported to the layout
 * recorder right after they are drawn.
 */
#include "Lumo/config_window.h"

#include <imgui.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "Lumo/application.h"
#include "Lumo/application_configurations.h"
#include "Lumo/debugger_window.h"
#include "Lumo/draw_call_views.h"
#include "Lumo/file_dialog.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/plot.h"
#include "Lumo/present_queue.h"
#include "Lumo/preset_draw_call.h"
#include "Lumo/preset_editors.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/render_target.h"
#include "Lumo/shader_library.h"
#include "Lumo/shared_resources.h"
#include "Lumo/state.h"
#include "Lumo/texture_cache.h"
#include "Lumo/texture_manager.h"
#include "Lumo/workload.h"
#include "Lumo/workload_queue.h"
#include "varnel/render_interface.h"

namespace Lumo {

namespace {

// The printf attribute sits on a separate declaration so that the compiler checks the arguments of
// each call against its format string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // vsnprintf stops at the buffer's size and still terminates the text, so a result longer than
    // 255 characters is cut, not overrun.
    char buffer[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return buffer;
}

// Binary megabyte: 3145728 bytes are shown as 3.0 MB.
constexpr double MB = 1048576.0;

} // namespace

// Legend labels of the plot, indexed like the timers array renderTimers fills: entry i names
// timers[i]. The layer keeps line state by identifier, so renaming an entry also detaches it from
// its remembered hidden or shown state.
const char* const frametimeLineNames[10] = {
    "Present",
    "Renderer (CPU)",
    "Renderer (GPU)",
    "Matching",
    "Workload",
    "Display List (API)",
    "Display List (CPU)",
    "Update Screen (API)",
    "Update Screen (VI Changed)",
    "Update Screen (CPU)",
};

// Takes a plain integer rather than the enum, so a number without a case still yields a line that
// can be shown.
const char* graphicsApiLine(int32_t api) {
    switch (api) {
    case 0:
        return "Graphics API: D3D12";
    case 1:
        return "Graphics API: Vulkan";
    case 2:
        return "Graphics API: Metal";
    default:
        return "Graphics API: Unknown";
    }
}

// Builds the text under the plot, one string per line with its newline included. A string holding
// nothing but a newline separates the timers from the texture pool figures; inspectRenderTab looks
// for exactly that string.
std::vector<std::string> frametimeAverageLines(const RenderStatistics& s) {
    // Same order as frametimeLineNames but not the same wording: entries 0 and 3 read "Present
    // (OS)" and "Matching (CPU)" here.
    static const char* const labels[10] = {
        "Present (OS)",
        "Renderer (CPU)",
        "Renderer (GPU)",
        "Matching (CPU)",
        "Workload",
        "Display List (API)",
        "Display List (CPU)",
        "Update Screen (API)",
        "Update Screen (VI Changed)",
        "Update Screen (CPU)",
    };
    std::vector<std::string> lines;
    // Averages are in milliseconds, so the rate is 1000 divided by the average: 16 ms gives 62.5
    // FPS.
    for (int i = 0; i < 10; ++i)
        lines.push_back(
            format("Average %s: %fms (%.1f FPS)\n", labels[i], s.averages[i], 1000.0 / s.averages[i]));
    lines.push_back("\n");
    lines.push_back(format("Texture Pool Used: %.1f MB\n", double(s.poolUsedBytes) / MB));
    lines.push_back(format("Texture Pool Cached: %.1f MB\n", double(s.poolCachedBytes) / MB));
    lines.push_back(format("Texture Pool Limit: %1.f MB\n", double(s.poolLimitBytes) / MB));
    // The stream time arrives in microseconds and is shown in milliseconds: 2500 becomes 2.5.
    lines.push_back(format("Average Texture Stream: %fms\n", s.averageStreamMicroseconds / 1000.0));
    return lines;
}

// The lines already end in newlines, so plain concatenation gives the finished text.
std::string frametimeAverageText(const RenderStatistics& s) {
    std::string text;
    for (const std::string& line : frametimeAverageLines(s))
        text += line;
    return text;
}

// The shader count must stay the first line: inspectRenderTab prints lines[0] as a block of its
// own, above the ubershader checkboxes, and the rest from index 1 below them.
std::vector<std::string> deviceLines(const RenderStatistics& s) {
    std::vector<std::string> lines;
    lines.push_back(format("Specialized Shaders: %u", s.specializedShaders));
    lines.push_back(graphicsApiLine(s.graphicsApi));
    lines.push_back(format("Display Refresh Rate (OS): %d\n", s.refreshRateOS));
    // Present only when the device reports display timing, so the number of lines varies and later
    // ones have no fixed index.
    if (s.displayTiming) lines.push_back(format("Display Refresh Rate (RHI): %d\n", s.refreshRateRHI));
    lines.push_back(format("Vendor ID: 0x%08x", s.vendorId));
    // The cast makes the argument match %lx; the value is padded with zeros to 16 hex digits.
    lines.push_back(format("Driver Version: 0x%016lx", (unsigned long)s.driverVersion));
    // Entry i describes s.capabilities[i], which gatherRenderStatistics fills from its flags
    // array. Both arrays must keep the same order, or a value appears under the wrong name.
    static const char* const capabilityNames[9] = {
        "Raytracing",          "Raytracing State Update", "Sample Locations",
        "Descriptor Indexing", "Scalar Block Layout",     "Sampler Mirror Clamp To Edge",
        "Present Wait",        "Display Timing",          "Prefer HDR",
    };
    for (int i = 0; i < 9; ++i)
        lines.push_back(format("%s: %d", capabilityNames[i], int(s.capabilities[i])));
    return lines;
}

// ---------------------------------------------------------------------------------------------
// The "Game editor" window.

namespace {

using Antialiasing = UserConfiguration::Antialiasing;

// Process-wide: the colour format the first frame showing its combo saw.
uint32_t colorFormatSeenFirst = 3;

// A text, recorded for scripts under itself.
void text(const char* text) {
    // Unformatted output keeps a percent sign in the text, such as one in a pack's path, from
    // being read as a format specifier.
    ImGui::TextUnformatted(text);
    LayoutRecorder::item(text);
}

void heading(const char* title) {
    ImGui::NewLine();
    ImGui::Separator();
    text(title);
    ImGui::Separator();
}

// A combo over items stored as their index (a value outside the items shows an empty preview);
// true when an item was chosen. The combo and its open list's items are recorded for scripts
// ("<label>" and "<label>/<item>").
bool indexCombo(const char* label, int& index, const char* const* items, int count) {
    bool chosen = false;
    // BeginCombo returns true only while the list is open, and EndCombo may be called only in that
    // case. The bounds test keeps a stored value outside the items from indexing past the array.
    const bool open = ImGui::BeginCombo(label, index >= 0 && index < count ? items[index] : "");
    // Recorded before the list's own items are submitted, and also while the list is closed, so
    // that a script can find the combo in order to open it.
    LayoutRecorder::item(label);
    if (open) {
        for (int i = 0; i < count; ++i) {
            const bool selected = i == index;
            // Selectable reports a click on the current item too, so choosing the same entry again
            // also counts as chosen, and callers then flag a change.
            if (ImGui::Selectable(items[i], selected)) {
                index = i;
                chosen = true;
            }
            // The test comes first so that the joined name is not built for each item on each
            // frame when recording is off.
            if (LayoutRecorder::enabled())
                LayoutRecorder::item((std::string(label) + "/" + items[i]).c_str());
            // Applies to the item just submitted: a newly opened list starts with the current
            // choice focused.
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    return chosen;
}

// Works on an integer copy and writes back only after a choice, so a value outside the items
// survives being displayed. The position of an item is its enumerator's value, so the items must
// be listed in the order of the enum.
template <typename E> bool enumCombo(const char* label, E& value, const char* const* items, int count) {
    int index = int(value);
    if (!indexCombo(label, index, items, count)) return false;
    value = E(index);
    return true;
}

bool inputDouble(const char* label, double& value) {
    // The two zero steps leave out the plus and minus buttons; the value is typed, with six
    // decimals.
    const bool changed = ImGui::InputDouble(label, &value, 0.0, 0.0, "%.6f");
    LayoutRecorder::item(label);
    return changed;
}

// The edit goes through an int because that is the type ImGui takes a pointer to. No range is
// enforced at this point; for the user configuration, validate() runs later in
// handOverConfigurations.
bool inputInt(const char* label, int32_t& value) {
    int v = value;
    const bool changed = ImGui::InputInt(label, &v, 1, 100);
    LayoutRecorder::item(label);
    if (!changed) return false;
    value = v;
    return true;
}

bool checkbox(const char* label, bool& value) {
    const bool changed = ImGui::Checkbox(label, &value);
    LayoutRecorder::item(label);
    return changed;
}

// A group: its title, then its controls indented.
template <typename Body> void group(const char* title, Body&& body) {
    text(title);
    ImGui::Indent();
    body();
    ImGui::Unindent();
}

// Built on first use and kept afterwards, so the returned reference stays valid for callers.
const std::vector<FileFilter>& packFilters() {
    static const std::vector<FileFilter> filters = {{"LMZ Files", "lmz"}};
    return filters;
}

// An empty path stands for a cancelled dialog; the callers in this file depend on that.
std::filesystem::path askPath(bool folders) {
    return folders ? FileDialog::pickFolder() : FileDialog::openFile(packFilters());
}

// A cancelled dialog returns here before the cache is touched, so the packs already loaded stay.
void loadOnePack(TextureCache& cache, const std::filesystem::path& path) {
    if (path.empty()) return;
    cache.loadReplacementDirectory(ReplacementDirectory{path, std::string()});
}

// Collects the complete list before the cache is called once with it, in the order the paths were
// picked. Cancelling the first dialog leaves the list empty and the cache alone.
void loadPackList(TextureCache& cache, bool folders) {
    std::vector<ReplacementDirectory> directories;
    for (const std::filesystem::path& path : collectDialogPaths(folders))
        directories.push_back(ReplacementDirectory{path, std::string()});
    if (!directories.empty()) cache.loadReplacementDirectories(directories);
}

// A tab header, recorded for scripts under "tab:<label>" whether or not it is selected.
bool tabItem(const char* label, ImGuiTabItemFlags flags = 0) {
    // The null pointer means the tab gets no close button. The caller must call EndTabItem when
    // this returns true, and only then.
    const bool open = ImGui::BeginTabItem(label, nullptr, flags);
    if (LayoutRecorder::enabled()) LayoutRecorder::item((std::string("tab:") + label).c_str());
    return open;
}

// The whole ring of a timer, oldest sample first (offset = write index), as floats.
void plotTimer(const char* label, const ProfilingTimer& timer, bool hideOnce) {
    static thread_local std::vector<float> values;
    const uint32_t count = timer.getSampleCount();
    const double* history = timer.getHistory();
    values.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        values[i] = float(history[i]);
    // Has to come before plotLine, because it acts on the next line submitted.
    if (hideOnce) Plot::hideNextItem(true, Plot::Cond::Once);
    Plot::plotLine(label, values.data(), int(count), 1.0, 0.0, int(timer.getIndex()));
}

// The ten timers in the tab's order (a ring of zeros stands in for a missing one).
void renderTimers(State& state, const ProfilingTimer* timers[10]) {
    static const ProfilingTimer none(120);
    const WorkloadQueue* workloads = state.ext.workloadQueue;
    const PresentQueue* presents = state.ext.presentQueue;
    timers[0] = presents != nullptr ? &presents->presentTimer : &none;
    timers[1] = workloads != nullptr ? &workloads->renderTimer : &none;
    timers[2] = workloads != nullptr ? &workloads->gpuTimer : &none;
    timers[3] = workloads != nullptr ? &workloads->matchingTimer : &none;
    timers[4] = workloads != nullptr ? &workloads->workloadTimer : &none;
    timers[5] = state.ext.displayListTimer != nullptr ? state.ext.displayListTimer : &none;
    timers[6] = &state.displayListTimer;
    timers[7] = state.ext.screenUpdateTimer != nullptr ? state.ext.screenUpdateTimer : &none;
    timers[8] = &state.viChangedTimer;
    timers[9] = &state.updateScreenTimer;
}

} // namespace

// Lists the modes that both the colour and the depth format support, since a mode is usable only
// when both targets can be made with that sample count. Without a device the answer is None alone.
std::vector<Antialiasing> antialiasingChoices(const varnel::RenderDevice* device, bool highColor) {
    std::vector<Antialiasing> choices;
    if (device == nullptr) return {Antialiasing::None};
    const varnel::RenderSampleCounts color =
        device->getSampleCountsSupported(RenderTarget::colorBufferFormat(highColor));
    const varnel::RenderSampleCounts depth =
        device->getSampleCountsSupported(RenderTarget::depthBufferFormat());
    for (Antialiasing a :
         {Antialiasing::None, Antialiasing::MSAA2X, Antialiasing::MSAA4X, Antialiasing::MSAA8X}) {
        const uint32_t samples = UserConfiguration::msaaSampleCount(a);
        // The supported counts are bit masks in which a count is its own bit. With a colour mask
        // of 15 (1, 2, 4 and 8) and a depth mask of 7 (1, 2 and 4), 8 is missing from the depth
        // mask and MSAA 8X is left out.
        if ((color & samples) != 0 && (depth & samples) != 0) choices.push_back(a);
    }
    return choices;
}

const char* antialiasingName(Antialiasing antialiasing) {
    switch (antialiasing) {
    case Antialiasing::None:
        return "None";
    case Antialiasing::MSAA2X:
        return "MSAA 2X";
    case Antialiasing::MSAA4X:
        return "MSAA 4X";
    case Antialiasing::MSAA8X:
        return "MSAA 8X";
    }
    // Reached by a value that is no enumerator; the combo then shows an empty preview.
    return "";
}

// Gives the text to show under the API combo, or null when there is nothing to say. The platform
// test comes first, so D3D12 and Metal get that notice whatever is running. Other choices are
// resolved before the comparison: Automatic gives no notice when it resolves to the API already in
// use.
const char* graphicsApiNotice(UserConfiguration::GraphicsAPI chosen, uint32_t runningApi) {
    using API = UserConfiguration::GraphicsAPI;
    if (chosen == API::D3D12 || chosen == API::Metal) return "This API is not available on this platform!";
    if (uint32_t(UserConfiguration::resolvedGraphicsAPI(chosen)) != runningApi)
        return "You must restart the application for this change to be applied.";
    return nullptr;
}

// Returns 3 until the colour format combo has been drawn for the first time.
uint32_t firstColorFormatSeen() {
    return colorFormatSeenFirst;
}

// Opens one dialog after another until one is cancelled: picking A, then B, then cancelling gives
// A and B. A path picked twice is listed twice.
std::vector<std::filesystem::path> collectDialogPaths(bool folders) {
    std::vector<std::filesystem::path> paths;
    for (;;) {
        std::filesystem::path path = askPath(folders);
        if (path.empty()) break;
        paths.push_back(std::move(path));
    }
    return paths;
}

// Edits the configurations in place, so code reading them directly sees a new value at once; the
// flags in `changes` tell handOverConfigurations what to pass on. Each section is left out when
// its configuration pointer is null.
void inspectConfigurationTab(State& state, ConfigurationChanges& changes) {
    using C = UserConfiguration;
    if (state.ext.userConfig != nullptr) {
        C& c = *state.ext.userConfig;
        heading("User Configuration (persistent)");
        static const char* const apis[] = {"D3D12", "Vulkan", "Metal", "Automatic"};
        // The |= operator evaluates its right side even when the flag is already set. Writing this
        // with || would stop drawing the later controls in any frame where an earlier one had
        // changed.
        changes.user |= enumCombo("Graphics API", c.graphicsAPI, apis, 4);
        if (const char* notice = graphicsApiNotice(c.graphicsAPI, state.ext.graphicsAPI)) text(notice);
        static const char* const resolutions[] = {"Original", "Window Integer Scale", "Manual"};
        // Goes into the resolution flag, not the user flag: handOverConfigurations passes that
        // flag on as the request for a rebuild. The aspect ratio controls below do the same, but
        // the extended GBI ones count as plain user changes.
        changes.resolution |= enumCombo("Resolution Mode", c.resolution, resolutions, 3);
        // Tests the value the combo above may just have changed, so the multiplier appears in the
        // same frame Manual is chosen.
        if (c.resolution == C::Resolution::Manual)
            changes.resolution |= inputDouble("Resolution Multiplier", c.resolutionMultiplier);
        changes.user |= inputInt("Downsample Multiplier", c.downsampleMultiplier);

        const varnel::RenderDevice* device = state.ext.device;
        const bool sampleLocations = device != nullptr && device->getCapabilities().sampleLocations;
        // Decides which colour format is asked for its supported sample counts.
        const bool highColor = state.ext.shaderLibrary != nullptr && state.ext.shaderLibrary->usesHDR;
        // Without sample locations the combo stays visible but greyed out. The EndDisabled below
        // must run on every path, so it stands outside the test for the open list.
        ImGui::BeginDisabled(!sampleLocations);
        const bool antialiasingOpen = ImGui::BeginCombo("Antialiasing", antialiasingName(c.antialiasing));
        LayoutRecorder::item("Antialiasing");
        if (antialiasingOpen) {
            for (Antialiasing a : antialiasingChoices(device, highColor)) {
                const bool selected = a == c.antialiasing;
                if (ImGui::Selectable(antialiasingName(a), selected)) {
                    c.antialiasing = a;
                    changes.user = true;
                }
                if (LayoutRecorder::enabled())
                    LayoutRecorder::item((std::string("Antialiasing/") + antialiasingName(a)).c_str());
                if (selected) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        ImGui::EndDisabled();

        static const char* const filterings[] = {"Nearest", "Linear", "Pixel Scaling"};
        changes.user |= enumCombo("Filtering", c.filtering, filterings, 3);
        static const char* const aspects[] = {"Original", "Expand", "Manual"};
        changes.resolution |= enumCombo("Aspect Ratio Mode", c.aspectRatio, aspects, 3);
        if (c.aspectRatio == C::AspectRatio::Manual)
            changes.resolution |= inputDouble("Aspect Ratio", c.aspectTarget);
        changes.user |= enumCombo("Extended GBI Aspect Ratio Mode", c.extAspectRatio, aspects, 3);
        if (c.extAspectRatio == C::AspectRatio::Manual)
            changes.user |= inputDouble("Extended GBI Aspect Ratio", c.extAspectTarget);
        static const char* const upscales[] = {"Original", "Scaled Only", "All"};
        changes.user |= enumCombo("Upscale 2D Mode", c.upscale2D, upscales, 3);
        static const char* const rates[] = {"Original", "Display", "Manual"};
        changes.user |= enumCombo("Refresh Rate Mode", c.refreshRate, rates, 3);
        if (c.refreshRate == C::RefreshRate::Manual)
            changes.user |= inputInt("Refresh Rate Target", c.refreshRateTarget);

        // 3 lies outside the combo's values 0 to 2 and means that none has been seen yet. This has
        // to run before the combo can change the value. If it starts at 0, choosing High (1) shows
        // the restart notice, and going back to Standard removes it.
        if (colorFormatSeenFirst == 3) colorFormatSeenFirst = uint32_t(c.internalColorFormat);
        static const char* const colorFormats[] = {"Standard", "High", "Automatic"};
        changes.user |= enumCombo("Color Format", c.internalColorFormat, colorFormats, 3);
        if (uint32_t(c.internalColorFormat) != colorFormatSeenFirst)
            text("You must restart the application for this change to be applied.");
        static const char* const resolves[] = {"Disabled", "Enabled", "Automatic"};
        // The shader library's flag is updated on the spot, besides the normal hand-over. Enabled
        // and Automatic both set it to true; only Disabled clears it.
        if (enumCombo("Hardware Resolve", c.hardwareResolve, resolves, 3)) {
            changes.user = true;
            if (state.ext.shaderLibrary != nullptr)
                state.ext.shaderLibrary->hardwareResolve = c.hardwareResolve != C::HardwareResolve::Disabled;
        }
        changes.user |= checkbox("Three-Point Filtering", c.threePointFiltering);
        changes.user |= checkbox("High Performance State", c.idleWorkActive);
    }

    if (EmulatorConfiguration* e = state.ext.emulatorConfig) {
        heading("Emulator Configuration (not persistent)");
        group("Dither", [&] {
            changes.emulator |= checkbox("Post Blend Noise", e->ditherPostBlendNoise);
            changes.emulator |= checkbox("Post Blend Noise Negative", e->ditherPostBlendNoiseNegative);
        });
        group("Framebuffer", [&] {
            changes.emulator |= checkbox("Render to RAM", e->framebufferRenderToRAM);
            changes.emulator |= checkbox("Copy with GPU", e->framebufferCopyWithGPU);
        });
    }

    if (EnhancementConfiguration* h = state.ext.enhancementConfig) {
        heading("Enhancement Configuration (not persistent)");
        // The frame state reads these four in place: they are not handed over on their own.
        group("Framebuffer",
              [&] { checkbox("Reinterpretation Fix ULS", h->framebufferReinterpretationFixULS); });
        group("Presentation", [&] {
            static const char* const modes[] = {"Console", "Skip Buffering", "Present Early"};
            int mode = h->presentationMode;
            // ImGui displays the part before "##" and uses the entire string as the identifier.
            // The recorder is given the entire string as well, so an item is named like
            // "Mode##Presentation/Console".
            if (indexCombo("Mode##Presentation", mode, modes, 3)) {
                h->presentationMode = mode;
                changes.enhancement = true;
            }
            changes.enhancement |= checkbox("Remove Black Borders", h->removeBlackBorders);
        });
        group("Rect",
              [&] { changes.enhancement |= checkbox("Fix LR with Scissor", h->rectFixLRWithScissor); });
        group("F3DEX", [&] { checkbox("Force Branch", h->f3dexForceBranch); });
        group("S2DEX", [&] {
            checkbox("Fix Bilerp Mismatch", h->s2dexFixBilerpMismatch);
            checkbox("Framebuffer Fast Path", h->s2dexFramebufferFastPath);
        });
        group("Textures", [&] { changes.enhancement |= checkbox("Scale LOD", h->texturesScaleLOD); });
    }
}

// Works from one inspection of the packs taken at the start. Whatever a button loads or unloads
// further down is reflected in the paths and the choice of buttons on the next frame.
void inspectTexturesTab(State& state) {
    TextureCache* cache = state.ext.textureCache;
    TextureCache::PackInspection packs;
    if (cache != nullptr) packs = cache->inspectPacks();
    for (const ReplacementDirectory& directory : packs.directories)
        text(("Texture replacement path: " + directory.path.string()).c_str());

    // Can be true only with a cache, because `packs` is filled from nothing else; the cache calls
    // under this condition therefore need no null test.
    const bool loaded = !packs.directories.empty();
    if (loaded) {
        ImGui::BeginDisabled(!packs.editable);
        static const char* const shifts[] = {"None", "Half"};
        int shift = int(packs.configuration.defaultShift);
        if (indexCombo("Default Shift", shift, shifts, 2)) cache->setDefaultShift(ReplacementShift(shift));
        static const char* const operations[] = {"Preload", "Stream", "Stall"};
        int operation = int(packs.configuration.defaultOperation);
        if (indexCombo("Default Operation", operation, operations, 3))
            cache->setDefaultOperation(ReplacementOperation(operation));
        // Reads the local the combo has just updated, so the warning follows a new choice in the
        // same frame.
        if (ReplacementOperation(operation) != ReplacementOperation::Stream) {
            text("Operation modes other than 'Stream' are not good for performance.");
            text("Only set this if you know what you're doing!");
        }
        ImGui::EndDisabled();
        if (!packs.editable)
            text("Properties can only be edited when loading a texture pack as a single directory.");
    }

    // An empty child region used as a spacer: the negative height makes it end 64 pixels above the
    // bottom of the window's content, which leaves that room for the buttons. EndChild must follow
    // whatever BeginChild returns.
    ImGui::BeginChild("##textureReplacements", ImVec2(0, -64));
    ImGui::EndChild();

    // Read once before the buttons, so the label shown and the action taken on a click agree even
    // though the action changes the folder.
    const bool dumping = !state.textureDumpFolder.empty();
    const bool loadPack = ImGui::Button("Load pack");
    LayoutRecorder::item("Load pack");
    ImGui::SameLine();
    const bool loadDirectory = ImGui::Button("Load directory");
    LayoutRecorder::item("Load directory");
    ImGui::SameLine();
    const bool saveDirectory = ImGui::Button("Save directory");
    LayoutRecorder::item("Save directory");
    ImGui::SameLine();
    const char* dumpLabel = dumping ? "Stop dumping textures" : "Start dumping textures";
    const bool dump = ImGui::Button(dumpLabel);
    LayoutRecorder::item(dumpLabel);
    // The actions wait until the whole row of buttons has been submitted, so a file dialog does
    // not open halfway through the row.
    if (loadPack) {
        if (cache != nullptr) loadOnePack(*cache, FileDialog::openFile(packFilters()));
    } else if (loadDirectory) {
        if (cache != nullptr) loadOnePack(*cache, FileDialog::pickFolder());
    } else if (saveDirectory) {
        if (cache != nullptr) cache->saveReplacementDatabase();
    } else if (dump && dumping) {
        state.textureDumpFolder.clear();
    } else if (dump) {
        // A cancelled dialog stores the empty folder: nothing is dumped.
        state.textureDumpFolder = FileDialog::pickFolder();
        if (state.textureManager != nullptr) state.textureManager->forgetDumps();
    }
    // Uses the inspection from the start of the function: after a pack is loaded above, this
    // button and the next can first appear one frame later.
    if (packs.editable) {
        ImGui::SameLine();
        if (ImGui::Button("Remove unused entries")) cache->removeUnusedEntriesFromDatabase();
        LayoutRecorder::item("Remove unused entries");
    }
    if (loaded) {
        ImGui::SameLine();
        if (ImGui::Button("Unload textures")) cache->clearReplacementDirectories();
        LayoutRecorder::item("Unload textures");
    }
    const bool loadPacks = ImGui::Button("Load packs");
    LayoutRecorder::item("Load packs");
    ImGui::SameLine();
    const bool loadDirectories = ImGui::Button("Load directories");
    LayoutRecorder::item("Load directories");
    // loadDirectories doubles as the choice of dialog: true picks folders, false picks pack files.
    if (cache != nullptr && (loadPacks || loadDirectories)) loadPackList(*cache, loadDirectories);
}

// Copies the figures out of the live objects so that the line builders need no access to them.
// Where an object is missing, its fields keep the defaults of RenderStatistics.
RenderStatistics gatherRenderStatistics(State& state) {
    RenderStatistics s;
    const ProfilingTimer* timers[10];
    renderTimers(state, timers);
    for (int i = 0; i < 10; ++i)
        s.averages[i] = timers[i]->getAverage();
    if (TextureCache* cache = state.ext.textureCache) {
        cache->getTexturePoolStats(s.poolUsedBytes, s.poolCachedBytes, s.poolLimitBytes);
        s.averageStreamMicroseconds = double(cache->averageStreamTime());
    }
    if (state.ext.rasterShaderCache != nullptr)
        s.specializedShaders = uint32_t(state.ext.rasterShaderCache->specializedCount());
    s.graphicsApi = int32_t(state.ext.graphicsAPI);
    if (state.ext.window != nullptr) s.refreshRateOS = state.ext.window->getRefreshRate();
    if (const varnel::RenderDevice* device = state.ext.device) {
        const varnel::RenderDeviceCapabilities& c = device->getCapabilities();
        s.displayTiming = c.displayTiming;
        // Requires the capability as well as a swap chain; deviceLines prints this rate under the
        // same capability.
        if (c.displayTiming && state.ext.swapChain != nullptr)
            s.refreshRateRHI = int32_t(state.ext.swapChain->getRefreshRate());
        s.vendorId = device->getDescription().vendorId;
        s.driverVersion = device->getDescription().driverVersion;
        // Listed in the order of capabilityNames in deviceLines.
        const bool flags[9] = {c.raytracing,         c.raytracingStateUpdate, c.sampleLocations,
                               c.descriptorIndexing, c.scalarBlockLayout,     c.samplerMirrorClampToEdge,
                               c.presentWait,        c.displayTiming,         c.preferHDR};
        for (int i = 0; i < 9; ++i)
            s.capabilities[i] = flags[i] ? 1 : 0;
    }
    return s;
}

void inspectRenderTab(State& state) {
    const RenderStatistics statistics = gatherRenderStatistics(state);
    // When beginPlot returns false, endPlot must not be called; the average lines are skipped
    // along with the plot, while the device lines below are still shown.
    if (Plot::beginPlot("Frametimes", ImVec2(-1, 0))) {
        Plot::setupYAxis("ms", true);
        Plot::setupYLimits(0, 20, Plot::Cond::Once);
        const ProfilingTimer* timers[10];
        renderTimers(state, timers);
        // Index 7, "Update Screen (API)", starts hidden. The condition is Once, so a user who
        // turns it on through the legend keeps it on.
        for (int i = 0; i < 10; ++i)
            plotTimer(frametimeLineNames[i], *timers[i], i == 7);
        Plot::endPlot();
        for (const std::string& line : frametimeAverageLines(statistics)) {
            // The separator string becomes an ImGui line break instead of a text item, so it is
            // not recorded either.
            if (line == "\n") {
                ImGui::NewLine();
            } else {
                text(line.c_str());
            }
        }
    }
    const std::vector<std::string> lines = deviceLines(statistics);
    ImGui::NewLine();
    text(lines[0].c_str());
    ImGui::NewLine();
    if (WorkloadQueue* workloads = state.ext.workloadQueue) {
        // ImGui needs a plain bool to point to, so the flag is loaded into a local and stored back
        // after the checkbox. The store happens each frame, clicked or not.
        bool only = workloads->ubershadersOnly.load();
        checkbox("Ubershaders Only", only);
        workloads->ubershadersOnly.exchange(only);
        bool visible = workloads->ubershadersVisible.load();
        checkbox("Ubershaders Visible", visible);
        workloads->ubershadersVisible.exchange(visible);
    }
    ImGui::NewLine();
    for (size_t i = 1; i < lines.size(); ++i)
        text(lines[i].c_str());
}

// Draws the window for one frame and reports which configurations were edited; nothing is handed
// over here. The caller needs the sample count from before this call for handOverConfigurations,
// because the tab overwrites the configuration in place. `workload` may be null: picking and the
// debugger's contents are then left out.
ConfigurationChanges inspectGameEditor(State& state, Workload* workload) {
    ConfigurationChanges changes;
    // A tool that shows the debugger in its own window runs the camera, picker and popup there.
    const bool debuggerHere = !state.debuggerWindowed;
    // Set when a draw call is chosen in the popup, and used below to bring the Debugger tab to the
    // front in the same frame.
    bool chosen = false;
    if (debuggerHere) {
        updateFreeCamera(state);
        if (workload != nullptr) {
            pickUnderMouse(state, *workload);
            chosen = drawCallIndexPopup(state.debugger, *workload);
        }
    }

    // FirstUseEver applies the position and size only when ImGui has no saved settings for the
    // window, so a user's own layout is kept.
    ImGui::SetNextWindowPos(ImVec2(380, 10), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(510, 330), ImGuiCond_FirstUseEver);
    // A collapsed window makes Begin return false, and the tab bar is then not started. End is
    // still required in that case, whereas EndTabBar belongs only to a tab bar that did open.
    if (ImGui::Begin("Game editor") && ImGui::BeginTabBar("##tabs")) {
        if (tabItem("Configuration")) {
            inspectConfigurationTab(state, changes);
            ImGui::EndTabItem();
        }
        if (tabItem("Textures")) {
            inspectTexturesTab(state);
            ImGui::EndTabItem();
        }
        if (tabItem("Debugger", chosen ? ImGuiTabItemFlags_SetSelected : 0)) {
            if (!debuggerHere) {
                text("The debugger is shown in its own window.");
            } else if (workload != nullptr) {
                DrawCallKey key;
                bool created = false;
                state.debugger.frameCounter = state.frameCounter;
                state.debugger.inspect(state.lastScreenVI, *workload, &state.framebufferManager,
                                       state.ext.textureCache, key, created);
                // The prompt is merely queued here; its popup opens when the draw-call list is
                // next drawn, which inspectPresetEditors does after this window.
                if (created) state.presetEditors.drawCalls.promptNewPreset(key);
            }
            ImGui::EndTabItem();
        }
        if (tabItem("Render")) {
            inspectRenderTab(state);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::End();

    // Placed after End because the library editors have windows of their own, and outside the
    // condition above so that they stay when this window is collapsed.
    inspectPresetEditors(state);
    return changes;
}

// Passes the edits to the application when there is one; the shared resources are written directly
// only in its absence. `previousSampleCount` must come from before the inspector ran.
void handOverConfigurations(State& state, const ConfigurationChanges& changes, uint32_t previousSampleCount) {
    Application* application = state.ext.application;
    SharedResources* shared = state.ext.shared;
    // Compares sample counts instead of relying on a flag: choosing the current antialiasing mode
    // again sets changes.user but does not get here.
    if (state.ext.userConfig != nullptr && state.ext.userConfig->msaaSampleCount() != previousSampleCount &&
        application != nullptr) {
        application->updateMultisampling();
    }
    if ((changes.user || changes.resolution) && state.ext.userConfig != nullptr) {
        state.userConfigChangedByInspector = true;
        // Must precede both branches, so that the application or the shared copy receives the
        // configuration after validation, not the numbers as typed.
        state.ext.userConfig->validate();
        if (application != nullptr) {
            application->updateUserConfig(changes.resolution);
        } else if (shared != nullptr) {
            // The copy and its flags change under one lock, so a reader holding the mutex does not
            // see a new configuration with old flags.
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->userConfig = *state.ext.userConfig;
            shared->userConfigChanged = true;
            shared->userConfigNeedsRebuild = changes.resolution;
            shared->userConfigApplied = false;
        }
    }
    if (changes.enhancement && state.ext.enhancementConfig != nullptr) {
        if (application != nullptr) {
            application->updateEnhancementConfig();
        } else if (shared != nullptr) {
            // Unlike the user configuration, this one and the emulator's are copied without
            // setting a flag beside them.
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->enhancementConfig = *state.ext.enhancementConfig;
        }
    }
    if (changes.emulator && state.ext.emulatorConfig != nullptr) {
        if (application != nullptr) {
            application->updateEmulatorConfig();
        } else if (shared != nullptr) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->emulatorConfig = *state.ext.emulatorConfig;
        }
    }
}

} // namespace Lumo
