// The "Game editor" window. Pure: the "Render" tab's texts (API names, averages with their frame
// rates, an average of 0 giving an infinite rate, the texture pool block, the device lines with
// the display-timing line only when the device has it) and the antialiasing choices. Headless
// frames on a frame state with synthetic workloads: the tab headers and the labels, which flag each
// control raises and the one copy per changed configuration into the shared resources, the API and
// colour-format notices, the pack dialogs through the seam, the picker and the closed inspector.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Lumo/application.h"
#include "Lumo/config_window.h"
#include "Lumo/file_dialog.h"
#include "Lumo/gizmo.h"
#include "Lumo/inspector.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/plot.h"
#include "Lumo/render_target.h"
#include "Lumo/shared_resources.h"
#include "frame_state_driver.h"
#include "headless_imgui.h"
#include "recording_device.h"
#include "tavrinui/native_ui.hpp"
#include "test_dir.hpp"
#include "texture_cache_rig.h"

namespace {

namespace fs = std::filesystem;
namespace native = tavrinui::native_ui;
namespace Layout = Lumo::LayoutRecorder;
using Lumo::UserConfiguration;

// Checks the "Game editor" window at three levels. The first tests call the text and choice
// functions directly with hand-filled values. The GameEditor fixture then runs headless frames:
// frame() sets the mouse, draws the editor, closes the layout record and passes the returned
// changes to handOverConfigurations. Tests find controls by their recorded names and click their
// centres, so a control must have been drawn by an earlier frame before it can be clicked.
// GameEditorPacks adds a texture cache and temporary pack folders, and the last test goes through
// State::inspect with a real inspector.
TEST(lumo_config_window, GraphicsApiNames) {
    // The last two rows lie just past either end of the known values, 3 above and -1 below; both
    // must give the fallback text.
    const struct {
        int32_t api;
        const char* line;
    } cases[] = {{0, "Graphics API: D3D12"},
                 {1, "Graphics API: Vulkan"},
                 {2, "Graphics API: Metal"},
                 {3, "Graphics API: Unknown"},
                 {-1, "Graphics API: Unknown"}};
    for (const auto& c : cases)
        EXPECT_STREQ(Lumo::graphicsApiLine(c.api), c.line) << c.api;
}

TEST(lumo_config_window, AveragesAndTexturePool) {
    Lumo::RenderStatistics s;
    // Averages are milliseconds, and the rate is 1000 divided by them: 1000 / 16 = 62.5 and 1000 /
    // 4 = 250. Index 3 is 0, and the floating-point division gives "inf".
    s.averages[0] = 16.0;
    s.averages[3] = 0.0;
    s.averages[9] = 4.0;
    // Sizes are shown in units of 1048576 bytes, and 524288 is half of one, so this reads 3.5 MB.
    s.poolUsedBytes = 3 * 1048576 + 524288;
    s.poolCachedBytes = 1048576;
    // The limit is 512.5 units, a tie that the usual round-half-to-even turns into 512.
    s.poolLimitBytes = 512ull * 1048576 + 524288; // "%1.f" rounds to no decimals
    s.averageStreamMicroseconds = 2500;
    const std::string text = Lumo::frametimeAverageText(s);
    // rfind with start position 0 can match only at the beginning, so this requires the text to
    // start with the line.
    EXPECT_EQ(text.rfind("Average Present (OS): 16.000000ms (62.5 FPS)\n", 0), 0u) << text;
    EXPECT_NE(text.find("Average Matching (CPU): 0.000000ms (inf FPS)\n"), std::string::npos);
    // Index 9 is the last average; the empty line after it separates the averages from the texture
    // pool block.
    EXPECT_NE(text.find("Average Update Screen (CPU): 4.000000ms (250.0 FPS)\n\n"), std::string::npos);
    EXPECT_NE(text.find("Texture Pool Used: 3.5 MB\nTexture Pool Cached: 1.0 MB\nTexture Pool Limit: 512 MB\n"
                        "Average Texture Stream: 2.500000ms\n"),
              std::string::npos)
        << text;
    EXPECT_STREQ(Lumo::frametimeLineNames[7], "Update Screen (API)");
}

TEST(lumo_config_window, DeviceLines) {
    Lumo::RenderStatistics s;
    s.specializedShaders = 12;
    s.refreshRateOS = 60;
    s.refreshRateRHI = 59;
    // The vendor is padded to eight hexadecimal digits and the driver version to sixteen, as the
    // expected lines below show.
    s.vendorId = 0x10005;
    s.driverVersion = 1;
    // The capability lines follow the array's order, so index 2 is the third of them, "Sample
    // Locations".
    s.capabilities[2] = 1;
    std::vector<std::string> lines = Lumo::deviceLines(s);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Specialized Shaders: 12", "Graphics API: Vulkan", "Display Refresh Rate (OS): 60\n",
                         "Vendor ID: 0x00010005", "Driver Version: 0x0000000000000001", "Raytracing: 0",
                         "Raytracing State Update: 0", "Sample Locations: 1", "Descriptor Indexing: 0",
                         "Scalar Block Layout: 0", "Sampler Mirror Clamp To Edge: 0", "Present Wait: 0",
                         "Display Timing: 0", "Prefer HDR: 0"}));
    // The RHI rate of 59 was set from the start but stayed hidden. With display timing it is
    // inserted at index 3, right after the OS rate, and the lines after it move down by one.
    s.displayTiming = true;
    lines = Lumo::deviceLines(s);
    EXPECT_EQ(lines[3], "Display Refresh Rate (RHI): 59\n");
}

TEST(lumo_config_window, AntialiasingChoicesNeedBothFormats) {
    using A = UserConfiguration::Antialiasing;
    // Without a device there is nothing to ask for sample counts, so None is the one choice.
    EXPECT_EQ(Lumo::antialiasingChoices(nullptr, false), std::vector<A>{A::None});
    lumo_test::RecordingDevice device;
    const varnel::RenderFormat depth = Lumo::RenderTarget::depthBufferFormat();
    for (bool high : {false, true}) {
        const varnel::RenderFormat color = Lumo::RenderTarget::colorBufferFormat(high);
        // Colour 1/2/4/8, depth 1/4/8: 2X is left out; the other colour format offers 1 only.
        device.sampleCountsOf = [&](varnel::RenderFormat f) -> varnel::RenderSampleCounts {
            if (f == color) return 1 | 2 | 4 | 8;
            if (f == depth) return 1 | 4 | 8;
            return 1;
        };
        EXPECT_EQ(Lumo::antialiasingChoices(&device, high), (std::vector<A>{A::None, A::MSAA4X, A::MSAA8X}))
            << high;
        // Both settings may map to the same colour format. In that case there is no other format
        // to ask about, and the check would contradict the one above.
        if (Lumo::RenderTarget::colorBufferFormat(!high) != color) {
            EXPECT_EQ(Lumo::antialiasingChoices(&device, !high), std::vector<A>{A::None}) << high;
        }
    }
    // Removing the function puts the recording device back on its own default counts.
    device.sampleCountsOf = {};
    EXPECT_EQ(Lumo::antialiasingChoices(&device, false), (std::vector<A>{A::None, A::MSAA4X})) << "lavapipe";
}

TEST(lumo_config_window, GraphicsApiNotices) {
    using API = UserConfiguration::GraphicsAPI;
    const char* const unavailable = "This API is not available on this platform!";
    const char* const restart = "You must restart the application for this change to be applied.";
    // Availability is decided before anything else: Metal is refused with 1 running and with 2
    // running alike. The restart notice then depends on the running API, and Automatic gets the
    // same answers as Vulkan, none on 1 and a restart on 4.
    const struct {
        API chosen;
        uint32_t running;
        const char* notice;
    } cases[] = {{API::D3D12, 1, unavailable}, {API::Metal, 1, unavailable}, {API::Metal, 2, unavailable},
                 {API::Vulkan, 1, nullptr},    {API::Automatic, 1, nullptr}, {API::Vulkan, 4, restart},
                 {API::Automatic, 4, restart}};
    for (const auto& c : cases) {
        const char* notice = Lumo::graphicsApiNotice(c.chosen, c.running);
        EXPECT_STREQ(notice == nullptr ? "" : notice, c.notice == nullptr ? "" : c.notice)
            << int(c.chosen) << " on " << c.running;
    }
}

// A frame state with a workload queue, shared resources and a recording device, and one headless
// ImGui frame at a time of the "Game editor" (its configuration, textures, debugger and render tabs and the
// preset editors) followed by the hand-over. The window is laid out tall at the left, the preset windows
// small at the right, so that every control is reachable and the game image shows at the right of the window.
class GameEditor : public testing::Test {
protected:
    // The display is larger than the windows laid out in frame(): the editor ends at x 620 and the
    // preset windows start at x 1000, which leaves a free band between them for clicks on the game
    // image.
    GameEditor() : imgui(ImVec2(1280, 1500)) {
        plot = Lumo::Plot::createContext();
        gizmo = Lumo::Gizmo::createContext();
        Lumo::Gizmo::setCurrentContext(gizmo);
        Layout::setEnabled(true);
        Lumo::FileDialog::init();
        // The state is given plain addresses of fixture members, so a test can read back from
        // `shared` what a hand-over wrote there.
        d.state.ext.shared = &shared;
        d.state.ext.device = &device;
        d.state.ext.graphicsAPI = 1;
        d.state.ext.displayListTimer = &displayListTimer;
        d.state.ext.screenUpdateTimer = &screenUpdateTimer;
        // Shared copies that no frame made: a copy shows as a change.
        shared.userConfigChanged = false;
        shared.userConfigNeedsRebuild = false;
        shared.userConfigApplied = true;
    }
    ~GameEditor() override {
        // The provider is process-wide and may hold a test's lambda whose captured locals are
        // already gone, so it is emptied first.
        native::set_dialog_provider({});
        Lumo::FileDialog::quit();
        Layout::setEnabled(false);
        // The Gizmo and Plot contexts are destroyed here in the body, while the `imgui` member is
        // still alive.
        Lumo::Gizmo::destroyContext(gizmo);
        Lumo::Plot::destroyContext(plot);
    }

    Lumo::Workload& workload() {
        // The cursor keeps counting, and the remainder maps it to a slot of the ring. Tests fill
        // this workload before a frame, because frame() passes the same one to the editor.
        return d.queue.workloads[d.state.lastWorkloadCursor % Lumo::WorkloadQueue::RingSize];
    }

    // One frame; the pointer at (x, y) with the given buttons. Returns the frame's changes.
    Lumo::ConfigurationChanges frame(ImVec2 mouse = ImVec2(1270, 1490), bool left = false,
                                     bool right = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = left;
        io.MouseDown[1] = right;
        Lumo::ConfigurationChanges changes;
        // Taken before the frame is drawn, because the antialiasing combo may change the
        // configuration during it; the hand-over receives the count from before that change.
        const uint32_t samples = d.userConfig.msaaSampleCount();
        imgui.frame([&] {
            // Done once: ImGui remembers a window's place, and the editor's own Begin with the
            // same title later in this frame continues the window opened here.
            if (!laidOut) {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(620, 1480));
                ImGui::Begin("Game editor");
                ImGui::End();
                const char* titles[] = {"Draw call library", "Material library", "Light library",
                                        "Scene library"};
                for (int i = 0; i < 4; ++i) {
                    // The tops are 0, 110, 220 and 330 with a height of 100, so ten pixels
                    // separate the windows and none covers another.
                    ImGui::SetNextWindowPos(ImVec2(1000, float(i) * 110));
                    ImGui::SetNextWindowSize(ImVec2(270, 100));
                    ImGui::Begin(titles[i]);
                    ImGui::End();
                }
                laidOut = true;
            }
            Lumo::Gizmo::newFrame(Lumo::Gizmo::FrameData{});
            changes = Lumo::inspectGameEditor(d.state, &workload());
            Lumo::Gizmo::endFrame();
        });
        // Closes the recorder's frame, so that entries(), has() and centre() see the controls just
        // drawn. Without it they would still answer for an earlier frame.
        Layout::endFrame();
        // Runs after drawing, as in the order the editor depends on: a value is stored and shown
        // first, then validated and copied to the shared resources.
        Lumo::handOverConfigurations(d.state, changes, samples);
        return changes;
    }
    // Returns the first entry of that name, null if there is none. The pointer leads into `last`,
    // which the next entries(), has() or centre() call replaces, so it must not be kept across
    // one.
    const Layout::Entry* entry(const std::string& name) {
        for (const Layout::Entry& e : entries()) {
            if (e.name == name) return &e;
        }
        return nullptr;
    }
    // The frame is copied into a member so that the returned reference outlives the call. It is
    // refreshed on each call.
    const std::vector<Layout::Entry>& entries() {
        last = Layout::lastFrame();
        return last;
    }
    ImVec2 centre(const std::string& name) {
        const Layout::Entry* e = entry(name);
        EXPECT_NE(e, nullptr) << name;
        // A missing control has already failed the test. The resting position is returned so that
        // a following click hits nothing instead of following a null pointer.
        if (e == nullptr) return ImVec2(1270, 1490);
        return ImVec2(e->x + e->w / 2, e->y + e->h / 2);
    }
    // A left click on a recorded item: hover, press, release. The changes of the three frames.
    Lumo::ConfigurationChanges click(const std::string& name) {
        const ImVec2 at = centre(name);
        Lumo::ConfigurationChanges all;
        // Hovering comes first, because ImGui works out the hovered item while drawing, and a
        // button acts on the release rather than the press. The flag therefore rises in one of the
        // three frames, which is why the results are merged.
        for (bool down : {false, true, false}) {
            const Lumo::ConfigurationChanges c = frame(at, down);
            all.user |= c.user;
            all.resolution |= c.resolution;
            all.emulator |= c.emulator;
            all.enhancement |= c.enhancement;
            // User and resolution count as a single 1 even when both rise in one frame, matching
            // the one copy made for them. A click that causes an emulator hand-over adds 10, so a
            // repeated one would show as 20.
            frames += (c.user || c.resolution) + (c.emulator ? 10 : 0) + (c.enhancement ? 100 : 0);
        }
        return all;
    }
    // Opens a combo and chooses one of its items.
    Lumo::ConfigurationChanges choose(const std::string& combo, const std::string& item) {
        Lumo::ConfigurationChanges all = click(combo);
        // A newly opened popup needs a frame to settle its size before an item's centre can be
        // relied on.
        frame();
        const Lumo::ConfigurationChanges c = click(combo + "/" + item);
        all.user |= c.user;
        all.resolution |= c.resolution;
        all.emulator |= c.emulator;
        all.enhancement |= c.enhancement;
        return all;
    }
    bool has(const std::string& name) { return entry(name) != nullptr; }

    lumo_test::FrameStateDriver d;
    Lumo::SharedResources shared;
    lumo_test::RecordingDevice device;
    Lumo::ProfilingTimer displayListTimer{120};
    Lumo::ProfilingTimer screenUpdateTimer{120};
    // Declared after the state, the shared resources, the device and the timers, so the ImGui
    // context goes away before the objects its frames used.
    inspector_test::HeadlessImGui imgui;
    Lumo::Plot::Context* plot = nullptr;
    Lumo::Gizmo::Context* gizmo = nullptr;
    bool laidOut = false;
    int frames = 0; // frames that raised a flag: 1 per user, 10 per emulator, 100 per enhancement change
    std::vector<Layout::Entry> last;
};

// Names of a frame's entries that are in `wanted`, in the order drawn.
std::vector<std::string> namesIn(const std::vector<Layout::Entry>& entries,
                                 const std::vector<std::string>& wanted) {
    // Repeated names are kept, and the order of `wanted` has no influence, so a control drawn
    // twice or out of place shows up in the comparison.
    std::vector<std::string> names;
    for (const Layout::Entry& e : entries) {
        if (std::find(wanted.begin(), wanted.end(), e.name) != wanted.end()) names.push_back(e.name);
    }
    return names;
}

TEST_F(GameEditor, TabsAndConfigurationLabelsInOrder) {
    // The first frame places the windows, the second is drawn with them in place.
    frame();
    frame();
    for (const char* tab : {"tab:Configuration", "tab:Textures", "tab:Debugger", "tab:Render"})
        EXPECT_TRUE(has(tab)) << tab;
    EXPECT_TRUE(has("Game editor"));
    EXPECT_TRUE(has("Draw call library")) << "the preset editors' windows follow the window";
    // A filter, not the expected result. It also contains the four manual fields, so one drawn at
    // the wrong time would appear in the comparison. "Framebuffer" stands here once but is
    // expected twice, as a heading in both the emulator and the enhancement part.
    const std::vector<std::string> labels = {"User Configuration (persistent)",
                                             "Graphics API",
                                             "Resolution Mode",
                                             "Resolution Multiplier",
                                             "Downsample Multiplier",
                                             "Antialiasing",
                                             "Filtering",
                                             "Aspect Ratio Mode",
                                             "Aspect Ratio",
                                             "Extended GBI Aspect Ratio Mode",
                                             "Extended GBI Aspect Ratio",
                                             "Upscale 2D Mode",
                                             "Refresh Rate Mode",
                                             "Refresh Rate Target",
                                             "Color Format",
                                             "Hardware Resolve",
                                             "Three-Point Filtering",
                                             "High Performance State",
                                             "Emulator Configuration (not persistent)",
                                             "Dither",
                                             "Post Blend Noise",
                                             "Post Blend Noise Negative",
                                             "Framebuffer",
                                             "Render to RAM",
                                             "Copy with GPU",
                                             "Enhancement Configuration (not persistent)",
                                             "Reinterpretation Fix ULS",
                                             "Presentation",
                                             "Mode##Presentation",
                                             "Remove Black Borders",
                                             "Rect",
                                             "Fix LR with Scissor",
                                             "F3DEX",
                                             "Force Branch",
                                             "S2DEX",
                                             "Fix Bilerp Mismatch",
                                             "Framebuffer Fast Path",
                                             "Textures",
                                             "Scale LOD"};
    // The manual fields only while their modes are Manual.
    EXPECT_EQ(namesIn(entries(), labels),
              (std::vector<std::string>{"User Configuration (persistent)",
                                        "Graphics API",
                                        "Resolution Mode",
                                        "Downsample Multiplier",
                                        "Antialiasing",
                                        "Filtering",
                                        "Aspect Ratio Mode",
                                        "Extended GBI Aspect Ratio Mode",
                                        "Upscale 2D Mode",
                                        "Refresh Rate Mode",
                                        "Color Format",
                                        "Hardware Resolve",
                                        "Three-Point Filtering",
                                        "High Performance State",
                                        "Emulator Configuration (not persistent)",
                                        "Dither",
                                        "Post Blend Noise",
                                        "Post Blend Noise Negative",
                                        "Framebuffer",
                                        "Render to RAM",
                                        "Copy with GPU",
                                        "Enhancement Configuration (not persistent)",
                                        "Framebuffer",
                                        "Reinterpretation Fix ULS",
                                        "Presentation",
                                        "Mode##Presentation",
                                        "Remove Black Borders",
                                        "Rect",
                                        "Fix LR with Scissor",
                                        "F3DEX",
                                        "Force Branch",
                                        "S2DEX",
                                        "Fix Bilerp Mismatch",
                                        "Framebuffer Fast Path",
                                        "Textures",
                                        "Scale LOD"}));
    // The modes are set directly in the records, without a click or a hand-over; the next frame
    // reads them and shows the matching fields.
    d.userConfig.resolution = UserConfiguration::Resolution::Manual;
    d.userConfig.aspectRatio = UserConfiguration::AspectRatio::Manual;
    d.userConfig.extAspectRatio = UserConfiguration::AspectRatio::Manual;
    d.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
    frame();
    for (const char* field :
         {"Resolution Multiplier", "Aspect Ratio", "Extended GBI Aspect Ratio", "Refresh Rate Target"})
        EXPECT_TRUE(has(field)) << field;
    // The combos' items in order.
    click("Resolution Mode");
    std::vector<std::string> items;
    for (const Layout::Entry& e : entries()) {
        if (e.name.rfind("Resolution Mode/", 0) == 0) items.push_back(e.name);
    }
    EXPECT_EQ(items,
              (std::vector<std::string>{"Resolution Mode/Original", "Resolution Mode/Window Integer Scale",
                                        "Resolution Mode/Manual"}));
    // The restart notice for the colour format compares against this first value, which is why it
    // has to be the configuration's starting format.
    EXPECT_EQ(Lumo::firstColorFormatSeen(), uint32_t(UserConfiguration::InternalColorFormat::Automatic));
}

// Which flag each control raises: one hand-over per changed configuration, none for the four
// enhancement check boxes the frame state reads in place.
TEST_F(GameEditor, EachControlRaisesItsFlag) {
    frame();
    frame();
    // User, Emulator and Enhancement equal the weights that click() adds to `frames`, so a row's
    // kind is also its expected count. Resolution is a marker of its own and is counted as User
    // further down.
    enum Kind { User = 1, Resolution = 2, Emulator = 10, Enhancement = 100, None = 0 };
    // Order matters at the end: "Scale LOD" comes last, after the four rows of kind None, so that
    // its copy carries their changes into the shared record as well.
    const struct {
        const char* control;
        const char* item; // null: a check box
        int kind;
    } cases[] = {
        {"Graphics API", "Vulkan", User},
        {"Resolution Mode", "Original", Resolution},
        {"Filtering", "Linear", User},
        {"Aspect Ratio Mode", "Expand", Resolution},
        {"Extended GBI Aspect Ratio Mode", "Expand", User},
        {"Upscale 2D Mode", "All", User},
        {"Refresh Rate Mode", "Display", User},
        {"Hardware Resolve", "Enabled", User},
        {"Three-Point Filtering", nullptr, User},
        {"High Performance State", nullptr, User},
        {"Post Blend Noise", nullptr, Emulator},
        {"Post Blend Noise Negative", nullptr, Emulator},
        {"Render to RAM", nullptr, Emulator},
        {"Copy with GPU", nullptr, Emulator},
        {"Reinterpretation Fix ULS", nullptr, None},
        {"Mode##Presentation", "Present Early", Enhancement},
        {"Remove Black Borders", nullptr, Enhancement},
        {"Fix LR with Scissor", nullptr, Enhancement},
        {"Force Branch", nullptr, None},
        {"Fix Bilerp Mismatch", nullptr, None},
        {"Framebuffer Fast Path", nullptr, None},
        {"Scale LOD", nullptr, Enhancement},
    };
    for (const auto& c : cases) {
        const int before = frames;
        // Cleared for each row, so that a true value afterwards comes from this control and not
        // from an earlier one.
        shared.userConfigChanged = false;
        const Lumo::ConfigurationChanges changes =
            c.item != nullptr ? choose(c.control, c.item) : click(c.control);
        // A resolution change is handed over as a user configuration and adds the same 1 to
        // `frames`.
        const int expected = c.kind == Resolution ? User : c.kind;
        EXPECT_EQ(frames - before, expected) << c.control << ": frames with a hand-over";
        EXPECT_EQ(changes.resolution, c.kind == Resolution) << c.control;
        // A control raises exactly one flag: a resolution control must leave `user` false,
        // although the user configuration is what gets copied.
        EXPECT_EQ(changes.user, c.kind == User) << c.control;
        EXPECT_EQ(changes.emulator, c.kind == Emulator) << c.control;
        EXPECT_EQ(changes.enhancement, c.kind == Enhancement) << c.control;
        if (c.kind == User || c.kind == Resolution) {
            EXPECT_TRUE(shared.userConfigChanged) << c.control;
            // The hand-over writes this flag both ways: "Resolution Mode" sets it to true, and the
            // "Filtering" row right after it expects false again.
            EXPECT_EQ(shared.userConfigNeedsRebuild, c.kind == Resolution) << c.control;
            EXPECT_FALSE(shared.userConfigApplied) << c.control;
            EXPECT_TRUE(d.state.userConfigChangedByInspector) << c.control;
            EXPECT_EQ(shared.userConfig, d.userConfig) << c.control;
        }
    }
    EXPECT_EQ(d.userConfig.resolution, UserConfiguration::Resolution::Original);
    EXPECT_EQ(d.userConfig.filtering, UserConfiguration::Filtering::Linear);
    EXPECT_EQ(d.enhancementConfig.presentationMode, Lumo::EnhancementConfiguration::PresentEarly);
    EXPECT_EQ(shared.emulatorConfig, d.emulatorConfig);
    EXPECT_EQ(shared.enhancementConfig, d.enhancementConfig) << "Scale LOD copied the whole record";
}

TEST_F(GameEditor, ForceBranchAloneCopiesNothingScaleLODCopiesEverything) {
    frame();
    frame();
    // Copied by value, so that the shared record can be compared after the click.
    const Lumo::EnhancementConfiguration before = shared.enhancementConfig;
    click("Force Branch");
    EXPECT_TRUE(d.enhancementConfig.f3dexForceBranch);
    // The check box changed the frame state's own record and raised no flag, so no hand-over
    // touched the shared one.
    EXPECT_EQ(shared.enhancementConfig, before);
    click("Scale LOD");
    EXPECT_TRUE(shared.enhancementConfig.f3dexForceBranch);
    EXPECT_TRUE(shared.enhancementConfig.texturesScaleLOD);
    // "Force Branch" added nothing and "Scale LOD" 100, so there was one enhancement hand-over and
    // no other kind.
    EXPECT_EQ(frames, 100);
}

TEST_F(GameEditor, ResolutionAndUserChangesInOneFrameCopyOnceWithTheRebuildFlag) {
    // The records are edited directly and no frame is drawn, so this tests the hand-over by
    // itself.
    d.userConfig.resolution = UserConfiguration::Resolution::Manual;
    d.userConfig.filtering = UserConfiguration::Filtering::Nearest;
    d.userConfig.downsampleMultiplier = 0; // clamped by validate
    Lumo::ConfigurationChanges changes;
    // With both flags raised, the rebuild mark must survive: the plain user change may not reset
    // it to false.
    changes.resolution = changes.user = true;
    Lumo::handOverConfigurations(d.state, changes, d.userConfig.msaaSampleCount());
    EXPECT_TRUE(shared.userConfigChanged);
    EXPECT_TRUE(shared.userConfigNeedsRebuild);
    EXPECT_FALSE(shared.userConfigApplied);
    EXPECT_EQ(shared.userConfig.resolution, UserConfiguration::Resolution::Manual);
    EXPECT_EQ(shared.userConfig.filtering, UserConfiguration::Filtering::Nearest);
    EXPECT_EQ(shared.userConfig, d.userConfig) << "validated before the copy";
    // Together with the equality above, this shows that the clamped value went back into the
    // edited record and not just into the copy.
    EXPECT_GE(d.userConfig.downsampleMultiplier, 1);
    // No flag: nothing is copied or marked.
    shared.userConfigChanged = false;
    d.state.userConfigChangedByInspector = false;
    // A real difference is made without a flag. The shared record keeps Nearest, so the hand-over
    // goes by the flags and does not compare the records.
    d.userConfig.filtering = UserConfiguration::Filtering::Linear;
    Lumo::handOverConfigurations(d.state, Lumo::ConfigurationChanges{}, d.userConfig.msaaSampleCount());
    EXPECT_FALSE(shared.userConfigChanged);
    EXPECT_FALSE(d.state.userConfigChangedByInspector);
    EXPECT_EQ(shared.userConfig.filtering, UserConfiguration::Filtering::Nearest);
}

TEST_F(GameEditor, MetalIsStoredWithItsNoticeThenValidatedToAutomatic) {
    frame();
    frame();
    // The item takes effect on the release, which is the last frame of choose(). The notice is
    // drawn in that same frame while Metal is still stored, and the hand-over after it validates
    // the value to Automatic.
    const Lumo::ConfigurationChanges changes = choose("Graphics API", "Metal");
    EXPECT_TRUE(changes.user);
    EXPECT_TRUE(has("This API is not available on this platform!")) << "shown in the frame it was chosen";
    EXPECT_EQ(d.userConfig.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic);
    EXPECT_EQ(shared.userConfig.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic);
    frame();
    EXPECT_FALSE(has("This API is not available on this platform!"));
    EXPECT_FALSE(has("You must restart the application for this change to be applied."))
        << "Automatic on Vulkan needs no restart";
}

TEST_F(GameEditor, ColorFormatRestartNoticeFollowsTheFirstFormatSeen) {
    frame();
    frame();
    const char* const restart = "You must restart the application for this change to be applied.";
    // The graphics API notice uses the same text. The API stays on Automatic with Vulkan running,
    // which gives no notice, so the text can come only from the colour format here.
    EXPECT_FALSE(has(restart));
    choose("Color Format", "Standard");
    frame();
    EXPECT_TRUE(has(restart));
    // Going back to the first format seen removes the notice: it compares values and does not
    // remember that a change was made.
    choose("Color Format", "Automatic");
    frame();
    EXPECT_FALSE(has(restart));
}

TEST_F(GameEditor, AntialiasingListsWhatBothFormatsSupportAndIsDisabledWithoutSampleLocations) {
    frame();
    frame();
    // Reads the combo's items from the last frame. An empty result means that the popup did not
    // open.
    auto listed = [&] {
        std::vector<std::string> items;
        for (const Layout::Entry& e : entries()) {
            if (e.name.rfind("Antialiasing/", 0) == 0) items.push_back(e.name);
        }
        return items;
    };
    click("Antialiasing");
    EXPECT_TRUE(listed().empty()) << "disabled without the sample-locations capability";
    // A press and release over empty space returns the mouse to rest before the combo is tried
    // again.
    frame(ImVec2(1270, 1490), true);
    frame();

    device.capabilities.sampleLocations = true;
    const varnel::RenderFormat depth = Lumo::RenderTarget::depthBufferFormat();
    // The common counts are (1|2|8) & (1|2|4|8) = 1, 2 and 8, so MSAA 4X must be missing although
    // the colour format offers it. `depth` is captured by value because the function is kept in
    // the fixture beyond this test body.
    device.sampleCountsOf = [depth](varnel::RenderFormat f) -> varnel::RenderSampleCounts {
        return f == depth ? (1 | 2 | 8) : (1 | 2 | 4 | 8);
    };
    // The combo has to be drawn once as enabled before a click can open it.
    frame();
    click("Antialiasing");
    EXPECT_EQ(listed(), (std::vector<std::string>{"Antialiasing/None", "Antialiasing/MSAA 2X",
                                                  "Antialiasing/MSAA 8X"}));
    frame();
    const int before = frames;
    click("Antialiasing/MSAA 8X");
    EXPECT_EQ(d.userConfig.antialiasing, UserConfiguration::Antialiasing::MSAA8X);
    EXPECT_EQ(frames - before, 1);
    EXPECT_EQ(shared.userConfig.antialiasing, UserConfiguration::Antialiasing::MSAA8X);
}

// With an application: its records are the ones edited, the hand-over goes through its update
// functions, and the first frame after the inspector opened switches the free camera off.
TEST_F(GameEditor, ThroughTheApplicationAndTheCameraIsOffWhenTheInspectorOpens) {
    Lumo::ApplicationConfiguration configuration;
    // Both switches off keep the test away from the user's own directory and configuration file.
    configuration.detectUserDirectory = false;
    configuration.useConfigurationFile = false;
    Lumo::Application app(Lumo::Application::Core{}, configuration);
    // Created by hand, because the application is constructed here but not started.
    app.sharedResources = std::make_unique<Lumo::SharedResources>();
    d.state.ext.application = &app;
    d.state.ext.shared = app.sharedResources.get();
    // The editor works through these pointers, so the application's records are edited in place of
    // the test driver's, and the checks below read them from `app`.
    d.state.ext.userConfig = &app.userConfig;
    d.state.ext.emulatorConfig = &app.emulatorConfig;
    d.state.ext.enhancementConfig = &app.enhancementConfig;
    d.state.debugger.freeCamera.enabled = true;
    app.inspectorOpened = true;
    frame();
    EXPECT_FALSE(d.state.debugger.freeCamera.enabled);
    // The mark is consumed by the first frame, so a free camera switched on later is left alone by
    // the following frames.
    EXPECT_FALSE(app.inspectorOpened);
    frame();
    // Cleared after the opening frames, so that the next check sees the mark made by the
    // resolution change.
    app.sharedResources->userConfigChanged = false;
    choose("Resolution Mode", "Manual");
    EXPECT_TRUE(app.sharedResources->userConfigChanged);
    EXPECT_TRUE(app.sharedResources->userConfigNeedsRebuild);
    EXPECT_EQ(app.sharedResources->userConfig.resolution, UserConfiguration::Resolution::Manual);
    click("Scale LOD");
    EXPECT_TRUE(app.sharedResources->enhancementConfig.texturesScaleLOD);
    click("Copy with GPU");
    EXPECT_EQ(app.sharedResources->emulatorConfig, app.emulatorConfig);
    d.state.ext.application = nullptr;
    d.state.ext.shared = &shared;
}

// A workload with one Rectangle projection whose draw covers the whole 320x240 image.
void wholeImageDraw(Lumo::Workload& w) {
    w.reset(0);
    // The address and the width of 320 have to agree with the screen description from viAt,
    // otherwise the picker would not find this pair on screen.
    w.addFramebufferPair(0x100000, 0, 2, 320, 0);
    Lumo::FramebufferPair& pair = w.fbPairs[w.fbPairCount - 1];
    pair.addProjection(0, Lumo::Projection::Rectangle);
    Lumo::DrawCall call;
    // Coordinates are in quarters of a pixel, so 320 * 4 = 1280 and 240 * 4 = 960 reach the right
    // and bottom edges.
    call.status.rectangle = Lumo::FixedRect(0, 0, 320 * 4, 240 * 4);
    pair.addDrawCall(call);
    // The total belongs to the workload, not to the pair that took the call, so it is raised here
    // by hand.
    w.drawCallCount += 1;
}

Lumo::VI viAt(uint32_t address) {
    Lumo::VI vi;
    vi.status = 0x2;
    // The origin lies 640 past the given address, so a framebuffer must be matched by the range it
    // covers and not just by its first address.
    vi.origin = address + 640;
    vi.width = 320;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

TEST_F(GameEditor, RightClickPicksOnlyOverTheGameImageAndAChoiceSelectsTheDebugger) {
    wholeImageDraw(workload());
    d.state.lastScreenVI = viAt(0x100000);
    frame();
    frame();
    // Over the window: ImGui wants the mouse.
    const ImVec2 overWindow = centre("tab:Configuration");
    // ImGui decides at the start of a frame whether it wants the mouse, so the pointer is moved
    // there first and the button pressed in the next frame.
    frame(overWindow);
    frame(overWindow, false, true);
    frame(overWindow);
    EXPECT_TRUE(d.state.debugger.pickedCalls.empty());
    // Over the game image, away from every window.
    const ImVec2 image(800, 750);
    frame(image);
    frame(image, false, true);
    // Asserted, because the rest of the test depends on the popup that lists this one call.
    ASSERT_EQ(d.state.debugger.pickedCalls.size(), 1u);
    frame(image);
    const std::string label = "Framebuffers #0 - Rectangle #0 - Call #0";
    ASSERT_TRUE(has(label));
    // The Debugger tab shows one of these two labels, depending on whether it is paused. Neither
    // being present means that its content is not drawn.
    EXPECT_FALSE(has("Resume (F4)") || has("Pause (F4)")) << "the Debugger tab is not selected yet";
    click(label);
    // Selecting a tab and opening the tree at the call take effect in the frames after the choice,
    // so two are drawn before looking.
    frame();
    frame();
    EXPECT_TRUE(has("Pause (F4)")) << "the choice selected the Debugger tab";
    EXPECT_FALSE(d.state.debugger.focusPending) << "the tree took the focus";
    // The call's details are open: "Create draw call mod" prompts the draw-call library editor.
    ASSERT_TRUE(has("Create draw call mod"));
    // A copy of the preset before the click; `made` below is a reference to the same preset
    // afterwards.
    const Lumo::PresetDrawCall before = d.state.presetEditors.drawCalls.templatePreset;
    EXPECT_EQ(before.mask.geometryMode, 0u);
    click("Create draw call mod");
    // The editor took the key with all-ones masks (its name popup opens in the same frame).
    const Lumo::PresetDrawCall& made = d.state.presetEditors.drawCalls.templatePreset;
    // A mask of all ones lets every bit of the field take part in matching, so the new preset
    // starts as narrow as possible.
    EXPECT_EQ(made.mask.geometryMode, 0xFFFFFFFFu);
    EXPECT_EQ(made.mask.attribute, ~uint64_t(0));
    // The key is computed again from the picked call and its workload, which shows that the editor
    // received this call and not a default one.
    EXPECT_TRUE(made.key == Lumo::DrawCallKey::fromDrawCall(workload().fbPairs[0].projections[0].drawCalls[0],
                                                            workload()));
}

TEST_F(GameEditor, RenderTabPlotsTheTenTimersAndItsLines) {
    frame();
    frame();
    // Equal samples make the average exactly 4 ms, which the text shows as 1000 / 4 = 250 FPS.
    // Timers without samples average 0 and show "inf".
    for (int i = 0; i < 120; ++i)
        d.state.displayListTimer.addToHistory(4.0);
    d.queue.ubershadersOnly.store(true);
    click("tab:Render");
    frame();
    const Lumo::Plot::PlotInfo& plot = Lumo::Plot::lastPlot();
    ASSERT_EQ(plot.legendCount, 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_STREQ(plot.legend[i].label, Lumo::frametimeLineNames[i]);
        // The plot has all ten lines, but number 7, "Update Screen (API)", starts hidden.
        EXPECT_EQ(plot.legend[i].shown, i != 7) << plot.legend[i].label;
    }
    EXPECT_TRUE(has("Average Display List (CPU): 4.000000ms (250.0 FPS)\n"));
    EXPECT_TRUE(has("Average Present (OS): 0.000000ms (inf FPS)\n"));
    EXPECT_TRUE(has("Specialized Shaders: 0"));
    EXPECT_TRUE(has("Graphics API: Vulkan"));
    EXPECT_TRUE(has("Vendor ID: 0x00000000"));
    EXPECT_FALSE(has("Display Refresh Rate (RHI): 0\n")) << "no display timing";
    // The flags are read and stored back every frame; a click flips one.
    EXPECT_TRUE(d.queue.ubershadersOnly.load());
    click("Ubershaders Visible");
    EXPECT_TRUE(d.queue.ubershadersVisible.load());
    // The click changed one flag. The other was written back with the value it had, so drawing the
    // check boxes must not reset what was stored elsewhere.
    EXPECT_TRUE(d.queue.ubershadersOnly.load());
}

TEST_F(GameEditor, DumpingStartsWithTheChosenFolderAndACancelStoresNothingToDumpTo) {
    frame();
    frame();
    click("tab:Textures");
    frame();
    int asked = 0;
    native::set_dialog_provider([&](const native::DialogRequest&) {
        // The dialog is answered inside the click by this function, so no real dialog opens and
        // the result is ready when click() returns.
        asked += 1;
        return native::DialogAnswer{native::DialogResult::Cancel, {}};
    });
    click("Start dumping textures");
    EXPECT_EQ(asked, 1);
    // An empty folder means that no dump is running, so a cancel has to leave it empty.
    EXPECT_TRUE(d.state.textureDumpFolder.empty());
    native::set_dialog_provider([&](const native::DialogRequest& request) {
        asked += 1;
        EXPECT_EQ(request.kind, native::DialogKind::PickFolder);
        return native::DialogAnswer{native::DialogResult::Okay, {"/tmp/dumps"}};
    });
    click("Start dumping textures");
    EXPECT_EQ(d.state.textureDumpFolder, fs::path("/tmp/dumps"));
    // The button was drawn before the folder was stored, so its new label appears one frame later.
    frame();
    ASSERT_TRUE(has("Stop dumping textures"));
    click("Stop dumping textures");
    EXPECT_TRUE(d.state.textureDumpFolder.empty());
    // Still 2: stopping asks for no folder.
    EXPECT_EQ(asked, 2);
}

// The Textures tab over a texture cache on the recording device.
class GameEditorPacks : public GameEditor {
protected:
    GameEditorPacks() {
        // Recording is switched on before the rig is built and started, so that what the cache
        // creates while starting is recorded too.
        recording.recordTextures = true;
        recording.recordPools = true;
        rig = std::make_unique<lumo_test::TextureCacheRig>(&recordingInterface, &recording);
        rig->start(1);
        d.state.ext.textureCache = rig->cache.get();
        // Three minimal packs: a configuration and an empty texture list are enough to be loaded
        // and listed, with no image files needed.
        for (const char* name : {"a", "b", "c"}) {
            fs::create_directories(dir.path() / name);
            std::ofstream(dir.path() / name / "lumo.json")
                << R"({"configuration": {"hashVersion": 5, "configurationVersion": 3}, "textures": []})";
        }
    }
    ~GameEditorPacks() override {
        // The state lets go of the cache before the rig that owns it is destroyed, and the
        // provider is emptied because its lambda uses this fixture.
        d.state.ext.textureCache = nullptr;
        native::set_dialog_provider({});
        rig.reset();
    }
    // The dialogs answer the paths in order, then cancel.
    void answer(std::vector<fs::path> paths) {
        // `paths` is captured by value, since the provider is called long after answer() has
        // returned. The counter is reached through `this`, so tests can read how many dialogs were
        // opened.
        native::set_dialog_provider([this, paths](const native::DialogRequest& request) {
            EXPECT_EQ(request.kind, native::DialogKind::OpenFile);
            EXPECT_EQ(request.filters.size(), 1u);
            // The size check above does not stop the function, so an empty list must not be
            // indexed here.
            if (!request.filters.empty()) {
                EXPECT_EQ(request.filters[0].name, "LMZ Files");
                EXPECT_EQ(request.filters[0].extensions, "lmz");
            }
            // The count doubles as the index: with three paths, calls 0 to 2 return them and call
            // 3 cancels. A test that has already opened dialogs must set `asked` to 0 first.
            const size_t i = asked++;
            if (i >= paths.size()) return native::DialogAnswer{native::DialogResult::Cancel, {}};
            return native::DialogAnswer{native::DialogResult::Okay, {paths[i].string()}};
        });
    }
    // Asks the cache itself and keeps its order, so the checks do not depend on what the tab
    // displays.
    std::vector<fs::path> loaded() {
        std::vector<fs::path> paths;
        for (const Lumo::ReplacementDirectory& directory : rig->cache->inspectPacks().directories)
            paths.push_back(directory.path);
        return paths;
    }

    TempDir dir;
    lumo_test::RecordingInterface recordingInterface;
    lumo_test::RecordingDevice recording;
    // Declared after the recording interface and device it was given, so it is also destroyed
    // before them.
    std::unique_ptr<lumo_test::TextureCacheRig> rig;
    size_t asked = 0;
};

TEST_F(GameEditorPacks, LoadPacksLoadsEveryChosenPackInOrderUntilACancel) {
    frame();
    frame();
    click("tab:Textures");
    frame();
    EXPECT_FALSE(has("Unload textures")) << "no pack loaded";
    answer({});
    click("Load packs");
    EXPECT_EQ(asked, 1u);
    EXPECT_TRUE(loaded().empty()) << "a cancel at the first dialog loads nothing";

    asked = 0;
    // The order is deliberately not alphabetical, so a sorted list would fail the comparison.
    const std::vector<fs::path> packs = {dir.path() / "c", dir.path() / "a", dir.path() / "b"};
    answer(packs);
    click("Load packs");
    // Three answered dialogs and the cancel that ends the loop.
    EXPECT_EQ(asked, 4u);
    EXPECT_EQ(loaded(), packs);
    frame();
    for (const fs::path& pack : packs)
        EXPECT_TRUE(has("Texture replacement path: " + pack.string())) << pack;
    EXPECT_TRUE(has("Unload textures"));
    // Three packs are loaded, so there is no single configuration to edit and the tab says so.
    EXPECT_TRUE(has("Properties can only be edited when loading a texture pack as a single directory."));
    click("Unload textures");
    EXPECT_TRUE(loaded().empty());
}

TEST_F(GameEditorPacks, ASingleDirectoryIsEditable) {
    frame();
    frame();
    click("tab:Textures");
    frame();
    // answer() expects file dialogs, and this button opens a folder dialog, so the test installs
    // its own provider.
    native::set_dialog_provider([&](const native::DialogRequest& request) {
        asked += 1;
        EXPECT_EQ(request.kind, native::DialogKind::PickFolder);
        return native::DialogAnswer{native::DialogResult::Okay, {(dir.path() / "a").string()}};
    });
    click("Load directory");
    // A directory is asked for once; there is no loop until a cancel as with packs.
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(loaded(), std::vector<fs::path>{dir.path() / "a"});
    frame();
    EXPECT_TRUE(has("Remove unused entries"));
    EXPECT_FALSE(has("Properties can only be edited when loading a texture pack as a single directory."));
    EXPECT_FALSE(has("Operation modes other than 'Stream' are not good for performance."));
    choose("Default Operation", "Stall");
    // The choice is written to the cache's configuration at once, and the warning follows with the
    // next frame.
    EXPECT_EQ(rig->cache->inspectPacks().configuration.defaultOperation, Lumo::ReplacementOperation::Stall);
    frame();
    EXPECT_TRUE(has("Operation modes other than 'Stream' are not good for performance."));
    EXPECT_TRUE(has("Only set this if you know what you're doing!"));
}

TEST_F(GameEditorPacks, AutomaticDefaultsShowEmptyCombosUntilAnItemIsChosen) {
    fs::create_directories(dir.path() / "d");
    std::ofstream(dir.path() / "d" / "lumo.json") << R"({"configuration": {"hashVersion": 5,
        "configurationVersion": 3, "defaultShift": "auto", "defaultOperation": "auto"}, "textures": []})";
    // Loaded straight into the cache without a dialog, because the test is about how the tab shows
    // the values.
    ASSERT_TRUE(rig->cache->loadReplacementDirectory(Lumo::ReplacementDirectory{dir.path() / "d", ""}));
    // If "auto" were not read as Auto, choosing a value later would prove nothing.
    ASSERT_EQ(rig->cache->inspectPacks().configuration.defaultShift, Lumo::ReplacementShift::Auto);
    frame();
    frame();
    click("tab:Textures");
    frame();
    // An automatic operation is not Stream: the warnings show.
    EXPECT_TRUE(has("Operation modes other than 'Stream' are not good for performance."));
    // Changes the shift alone. The operation is still automatic here, so its combo is exercised
    // separately below.
    choose("Default Shift", "None");
    EXPECT_EQ(rig->cache->inspectPacks().configuration.defaultShift, Lumo::ReplacementShift::None);
    choose("Default Operation", "Stream");
    EXPECT_EQ(rig->cache->inspectPacks().configuration.defaultOperation, Lumo::ReplacementOperation::Stream);
    frame();
    EXPECT_FALSE(has("Operation modes other than 'Stream' are not good for performance."));
}

// The whole frame of the frame state: nothing with the inspector closed; with it open the window,
// its tabs and the tool hook.
TEST(lumo_config_window, InspectDrawsTheWindowOnlyWhileTheInspectorIsOpen) {
    // Uses its own driver instead of the GameEditor fixture, because the real inspector creates
    // the ImGui, Plot and Gizmo contexts itself.
    lumo_test::FrameStateDriver d;
    Lumo::SharedResources shared;
    d.state.ext.shared = &shared;
    int hooks = 0;
    d.state.inspectorWindows = [&](Lumo::State&) { ++hooks; };
    Layout::setEnabled(true);
    // No inspector exists yet and there is no ImGui context either, so inspect() has to return
    // before it draws anything or calls the hook.
    d.state.inspect();
    EXPECT_EQ(hooks, 0);
    EXPECT_FALSE(d.state.userConfigChangedByInspector);
    {
        d.presents.inspector = std::make_unique<Lumo::Inspector>(nullptr, nullptr, 0, nullptr);
        ImGui::GetIO().IniFilename = nullptr;
        d.state.inspect();
        d.state.inspect();
        // The hook runs once per inspected frame, so two frames give 2.
        EXPECT_EQ(hooks, 2);
        // The record is taken before the inspector is closed, from the second frame, when the
        // windows have settled.
        const std::vector<Layout::Entry> entries = Layout::lastFrame();
        auto has = [&](const char* name) {
            return std::any_of(entries.begin(), entries.end(),
                               [&](const Layout::Entry& e) { return e.name == name; });
        };
        EXPECT_TRUE(has("Game editor"));
        EXPECT_TRUE(has("tab:Debugger"));
        EXPECT_TRUE(has("Scene library"));
        // Closing destroys the contexts, and the next inspect() must again do nothing, so the hook
        // count stays at 2.
        d.presents.inspector.reset();
    }
    d.state.inspect();
    EXPECT_EQ(hooks, 2);
    Layout::setEnabled(false);
}

} // namespace
