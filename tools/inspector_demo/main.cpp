// lumo_inspector_demo: the renderer application with developer mode on, in its own 1280x720
// "Lumo" window, with the inspector over it (F1): the frame state draws the "Game editor" and the
// preset libraries' windows as in the program. The user directory is detected (under HOME), so
// the inspector's window layout is kept in its "lumo-imgui.ini".
//
//   lumo_inspector_demo [--seconds N] [--test-window] [--layout FILE] [--dialog open|save|folder]
//                       [--display-list FILE] [--presets DIR] [--dialog-script FILE]
//                       [--dump-presets DIR] [--scene] [--animate] [--dl FIXTURE] [--pack DIR]
//
// A graphics thread stands in for the game's: 60 times a second it runs a display list from
// synthetic RDRAM through processDisplayLists (a built-in one-command list, or the raw bytes of
// --display-list), builds the inspector's frame and posts a present request. Without --scene or
// --dl the frame under the inspector is a fixed picture drawn by the present hook: #204060 with
// an orange 240x120 rectangle at (960, 520) and a green one 160x80 at (80, 600). The main thread
// pumps SDL events; a mouse click that no ImGui window takes prints "click X Y"; Escape or
// closing the window quits.
//
// --test-window: the window "Inspector test" of inspector_test_window.h (a counter button,
// "counter N" printed on each click; a sine plot; a translation gizmo). --layout FILE: every frame, the
// rectangles of the inspector's windows and named items as lines "name x y w h" (see Lumo/layout_recorder.h),
// replaced at once. --dialog: one file dialog (open and save with the filter "Image Files" / "dds,png") asked
// from the graphics thread; the chosen path (empty when cancelled) is the last line printed, and the demo
// ends.
//
// --presets DIR: the preset libraries (the windows "Draw call library", "Material library",
// "Light library", "Scene library") loaded from DIR's "drawcall.json", "material.json",
// "light.json" and "scene.json"; until the frame path submits workloads, the last workload holds
// one perspective projection of a fixed camera at (60, 100, 360) looking down -z, for the light
// markers and the gizmo. --dialog-script FILE: the file dialogs are answered with FILE's lines in
// order (an empty line or the end of the file cancels). --dump-presets DIR: the four libraries are
// saved under the same names into DIR on exit.
//
// --scene: the demo's own scene, drawn by the frame state through the display processor, which
// builds the inspector's frame at each full sync (and at each screen update while the debugger
// holds the frame), as the program does: on a 320x240 16-bit colour image (0x200000 and 0x280000
// in turn, shown by the video interface once drawn), a full-image fill (#204060) and three fill
// rectangles (orange (40, 40)-(160, 120), green (120, 90)-(240, 180) over it, and a violet one
// (250, 30)-(300, 200)), one full sync, and the video interface showing that image. The lines
// "scene draw calls N" and "scene pairs M" say what the debugger should count. --animate: the
// last rectangle changes its colour every frame.
//
// --dl FIXTURE: a display-list fixture file (segments, microcode addresses, list address; see
// dl_fixture.h) instead of the scene, through the frame state as well: its segments are placed
// into RDRAM, the F3DEX2 family is selected for its microcode as a graphics task would select it,
// the list runs every frame, and the video interface shows the colour image at 0x100000 (the
// fixtures' first pair). --animate then rewrites, every frame, the colour of the list's first
// set-fill-colour command (the full-image fill, which the image shows): red and blue swing in
// opposite directions, so the colour's lean towards magenta stays the same.
//
// With --scene or --dl and --layout, every draw call of the last workload also has an entry
// "draw:<pair>/<projection>/<call>" of size 0 at a window point on it (the centre of its
// rectangle, or the centroid of its first triangle), and a line "draw key
// <pair>/<projection>/<call> ..." gives the draw's preset key (DrawCallKey::fromDrawCall: combineL
// combineH otherModeL otherModeH geometryMode and the eight TMEM hashes, in decimal) whenever it
// is new or changed.
//
// --pack DIR: a texture-pack folder loaded into the texture cache as a single directory, so the
// pack is editable from the inspector ("pack loaded DIR" is printed once it is active).
#include <SDL.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/application.h"
#include "Lumo/debugger_window.h"
#include "Lumo/draw_call_views.h"
#include "Lumo/file_dialog.h"
#include "Lumo/gbi.h"
#include "Lumo/interpreter.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/present_queue.h"
#include "Lumo/preset_draw_call.h"
#include "Lumo/preset_editors.h"
#include "Lumo/rdp.h"
#include "Lumo/rsp.h"
#include "Lumo/state.h"
#include "Lumo/texture_cache.h"
#include "Lumo/workload_queue.h"
#include "dl_fixture.h"
#include "inspector_test_window.h"
#include "tavrin/guest_memory.hpp"
#include "tavrinui/native_ui.hpp"

namespace {

namespace Layout = Lumo::LayoutRecorder;

struct Options {
    double seconds = 0.0; // 0: until quit
    bool testWindow = false;
    std::string layout;
    std::string dialog;
    std::string displayList;
    std::string fixture;
    std::string presets;
    std::string dialogScript;
    std::string dumpPresets;
    std::string pack;
    bool scene = false;
    bool animate = false;
};

int usage(const char* program) {
    fprintf(stderr,
            "usage: %s [--seconds N] [--test-window] [--layout FILE] [--dialog open|save|folder] "
            "[--display-list FILE] [--presets DIR] [--dialog-script FILE] [--dump-presets DIR] "
            "[--scene] [--animate] [--dl FIXTURE] [--pack DIR]\n",
            program);
    return 2;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue) {
            options.seconds = atof(argv[++i]);
            if (!(options.seconds > 0.0)) return false;
        } else if (arg == "--test-window") {
            options.testWindow = true;
        } else if (arg == "--layout" && hasValue) {
            options.layout = argv[++i];
        } else if (arg == "--dialog" && hasValue) {
            options.dialog = argv[++i];
            if (options.dialog != "open" && options.dialog != "save" && options.dialog != "folder")
                return false;
        } else if (arg == "--display-list" && hasValue) {
            options.displayList = argv[++i];
        } else if (arg == "--dl" && hasValue) {
            options.fixture = argv[++i];
        } else if (arg == "--presets" && hasValue) {
            options.presets = argv[++i];
        } else if (arg == "--dialog-script" && hasValue) {
            options.dialogScript = argv[++i];
        } else if (arg == "--dump-presets" && hasValue) {
            options.dumpPresets = argv[++i];
        } else if (arg == "--pack" && hasValue) {
            options.pack = argv[++i];
        } else if (arg == "--scene") {
            options.scene = true;
        } else if (arg == "--animate") {
            options.animate = true;
        } else {
            return false;
        }
    }
    // One frame source at most.
    return int(!options.fixture.empty()) + int(!options.displayList.empty()) + int(options.scene) <= 1;
}

// The picture under the inspector, drawn into every present.
void drawFrame(varnel::RenderCommandList* list, varnel::RenderFramebuffer*) {
    list->clearColor(0, varnel::RenderColor{0x20 / 255.0f, 0x40 / 255.0f, 0x60 / 255.0f, 1.0f});
    const varnel::RenderRect orange{960, 520, 1200, 640};
    list->clearColor(0, varnel::RenderColor{1.0f, 128.0f / 255.0f, 0.0f, 1.0f}, &orange, 1);
    const varnel::RenderRect green{80, 600, 240, 680};
    list->clearColor(0, varnel::RenderColor{0.0f, 192.0f / 255.0f, 64.0f / 255.0f, 1.0f}, &green, 1);
}

// The host's memory and register cells.
struct Placeholders {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(8 << 20);
    std::atomic<uint64_t> readable{8 << 20};
    uint8_t header[64] = {};
    uint8_t dmem[4096] = {};
    uint8_t imem[4096] = {};
    uint32_t cells[23] = {};
};

void checkInterrupts() {}

// The demo's own scene (see the top of the file).
// Two colour images in turn, as a game double-buffers (the VI shows the one just drawn).
constexpr uint32_t SceneImages[2] = {0x200000, 0x280000};
constexpr uint32_t SceneDrawCalls = 4;
constexpr uint32_t ScenePairs = 1;

uint32_t fillColor16(uint8_t r, uint8_t g, uint8_t b) {
    const uint32_t c = uint32_t((r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | 1);
    return c << 16 | c;
}

void drawScene(Lumo::State& state, uint64_t frame, bool animate) {
    Lumo::RDP& rdp = *state.rdp;
    state.beginDisplayListTiming();
    rdp.setColorImage(0, 2, 320, SceneImages[frame & 1]);
    rdp.setScissor(0, 0, 0, 320 * 4, 240 * 4);
    rdp.setOtherMode(0x382C30, 0);
    rdp.setFillColor(fillColor16(0x20, 0x40, 0x60));
    rdp.fillRect(0, 0, 319 * 4, 239 * 4);
    rdp.setFillColor(fillColor16(0xFF, 0x80, 0x00));
    rdp.fillRect(40 * 4, 40 * 4, 160 * 4, 120 * 4);
    rdp.setFillColor(fillColor16(0x00, 0xC0, 0x40));
    rdp.fillRect(120 * 4, 90 * 4, 240 * 4, 180 * 4);
    const uint8_t phase = animate ? uint8_t((frame * 8) & 0xFF) : 0;
    rdp.setFillColor(fillColor16(0x80, phase, 0xE0));
    rdp.fillRect(250 * 4, 30 * 4, 300 * 4, 200 * 4);
    state.fullSync();
    state.endDisplayListTiming();
}

// The video interface registers that show a 320x240 16-bit colour image.
void showImage(const Lumo::Application::Core& core, uint32_t image) {
    *core.VI_STATUS_REG = 0x2;
    *core.VI_ORIGIN_REG = image + 640;
    *core.VI_WIDTH_REG = 320;
    *core.VI_H_START_REG = 0x006C02EC;
    *core.VI_V_START_REG = 0x002501FF;
    *core.VI_X_SCALE_REG = 0x200;
    *core.VI_Y_SCALE_REG = 0x400;
}

void showSceneImage(const Lumo::Application::Core& core, uint64_t frame) {
    showImage(core, SceneImages[frame & 1]);
}

// The colour image of the fixtures' first framebuffer pair.
constexpr uint32_t FixtureColorImage = 0x100000;

// A fixture placed into RDRAM, and the RDRAM address of the colour word of its list's first
// set-fill-colour command (0 when it has none).
struct LoadedFixture {
    dl_fixture::Fixture fixture;
    uint32_t fillColorWord = 0;
};

bool loadFixture(const std::string& path, std::vector<uint8_t>& rdram, LoadedFixture& loaded) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!dl_fixture::readFile(path, bytes)) {
        fprintf(stderr, "Cannot read %s.\n", path.c_str());
        return false;
    }
    if (!dl_fixture::decode(bytes, loaded.fixture, error)) {
        fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    if (loaded.fixture.raw) {
        fprintf(stderr, "%s holds raw display-processor commands, not a display list.\n", path.c_str());
        return false;
    }
    for (const dl_fixture::Segment& s : loaded.fixture.segments) {
        if (uint64_t(s.address) + s.bytes.size() > rdram.size()) {
            fprintf(stderr, "%s: segment 0x%08X (%zu bytes) lies outside RDRAM.\n", path.c_str(), s.address,
                    s.bytes.size());
            return false;
        }
        tavrin::copy_to_guest(rdram.data(), 0x80000000u | s.address, s.bytes);
        if (s.address != loaded.fixture.listAddress) continue;
        for (size_t offset = 0; offset + 8 <= s.bytes.size(); offset += 8) {
            if (s.bytes[offset] == 0xF7) {
                loaded.fillColorWord = s.address + uint32_t(offset) + 4;
                break;
            }
        }
    }
    return true;
}

// "draw key <pair>/<projection>/<call> combineL combineH otherModeL otherModeH geometryMode
// tmemHashes[0..7]" (decimal) for a draw call whose key is new or changed.
void printDrawKey(const std::string& at, const Lumo::DrawCallKey& key) {
    static std::map<std::string, std::string> printed;
    std::string line = std::to_string(key.combineL) + " " + std::to_string(key.combineH) + " " +
                       std::to_string(key.otherModeL) + " " + std::to_string(key.otherModeH) + " " +
                       std::to_string(key.geometryMode);
    for (uint64_t hash : key.tmemHashes)
        line += " " + std::to_string(hash);
    std::string& last = printed[at];
    if (last == line) return;
    last = line;
    printf("draw key %s %s\n", at.c_str(), line.c_str());
    fflush(stdout);
}

// Entries "draw:<pair>/<projection>/<call>" at window points on the last workload's draw calls,
// and the key of each (printDrawKey).
void recordDrawPoints(Lumo::State& state) {
    if (!Layout::enabled() || state.ext.workloadQueue == nullptr) return;
    Lumo::float4 rect;
    Lumo::float2 scale, view;
    if (!Lumo::gameImagePlacement(state, rect, scale, view)) return;
    const Lumo::Workload& w = state.ext.workloadQueue->workloads[state.lastWorkloadCursor];
    for (uint32_t p = 0; p < w.fbPairCount; ++p) {
        const Lumo::FramebufferPair& pair = w.fbPairs[p];
        for (uint32_t j = 0; j < pair.projectionCount; ++j) {
            for (uint32_t k = 0; k < pair.projections[j].drawCallCount; ++k) {
                const std::string index =
                    std::to_string(p) + "/" + std::to_string(j) + "/" + std::to_string(k);
                if (k < pair.projections[j].drawCalls.size())
                    printDrawKey(index, Lumo::DrawCallKey::fromDrawCall(pair.projections[j].drawCalls[k], w));
                Lumo::float2 point;
                if (!Lumo::drawCallPoint(w, {p, j, k}, point)) continue;
                const Lumo::float2 at = Lumo::consoleToWindow(point, rect, scale, view);
                const std::string name = "draw:" + index;
                Layout::rect(name.c_str(), ImVec2(at.x, at.y), ImVec2(at.x, at.y));
            }
        }
    }
}

constexpr uint32_t DisplayListAddress = 0x100000;

// The four library files of a preset folder.
constexpr const char* DrawCallFile = "drawcall.json";
constexpr const char* MaterialFile = "material.json";
constexpr const char* LightFile = "light.json";
constexpr const char* SceneFile = "scene.json";

void loadPresets(Lumo::State& state, const std::filesystem::path& dir) {
    state.drawCallLibrary.load(dir / DrawCallFile);
    state.materialLibrary.load(dir / MaterialFile);
    state.lightsLibrary.load(dir / LightFile);
    state.sceneLibrary.load(dir / SceneFile);
}

void savePresets(const Lumo::State& state, const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    state.drawCallLibrary.save(dir / DrawCallFile);
    state.materialLibrary.save(dir / MaterialFile);
    state.lightsLibrary.save(dir / LightFile);
    state.sceneLibrary.save(dir / SceneFile);
}

// A perspective projection of a fixed camera in the workload the frame state built last, standing
// in for the game's until the frame path submits workloads.
void placeCamera(Lumo::State& state) {
    Lumo::Workload& workload = state.ext.workloadQueue->workloads[state.lastWorkloadCursor];
    if (workload.fbPairCount == 0) workload.addFramebufferPair(0x200000, 0, 2, 320, 0);
    const uint32_t transforms = uint32_t(workload.drawData.viewTransforms.size());
    workload.fbPairs[workload.fbPairCount - 1].addProjection(transforms, Lumo::Projection::Perspective);
    Lumo::float4x4 view;
    for (size_t i = 0; i < 4; ++i)
        view[i][i] = 1;
    view[3] = {-60, -100, -360, 1};
    const float f = 1.0f / std::tan(0.5f), aspect = 1280.0f / 720.0f, nearZ = 1, farZ = 10000;
    Lumo::float4x4 projection;
    projection[0][0] = f / aspect;
    projection[1][1] = f;
    projection[2][2] = (nearZ + farZ) / (nearZ - farZ);
    projection[2][3] = -1;
    projection[3][2] = 2 * nearZ * farZ / (nearZ - farZ);
    workload.drawData.viewTransforms.push_back(view);
    workload.drawData.projTransforms.push_back(projection);
}

// Answers the file dialogs with the script's lines in order.
void scriptDialogs(const std::string& file) {
    auto lines = std::make_shared<std::vector<std::string>>();
    std::ifstream stream(file);
    for (std::string line; std::getline(stream, line);)
        lines->push_back(line);
    auto next = std::make_shared<size_t>(0);
    tavrinui::native_ui::set_dialog_provider([lines, next](const tavrinui::native_ui::DialogRequest&) {
        const std::string path = *next < lines->size() ? (*lines)[(*next)++] : std::string();
        printf("dialog %s\n", path.c_str());
        fflush(stdout);
        if (path.empty())
            return tavrinui::native_ui::DialogAnswer{tavrinui::native_ui::DialogResult::Cancel, {}};
        return tavrinui::native_ui::DialogAnswer{tavrinui::native_ui::DialogResult::Okay, {path}};
    });
}

std::filesystem::path askDialog(const std::string& kind) {
    const std::vector<Lumo::FileFilter> filters = {{"Image Files", "dds,png"}};
    if (kind == "open") return Lumo::FileDialog::openFile(filters);
    if (kind == "save") return Lumo::FileDialog::saveFile(filters);
    return Lumo::FileDialog::pickFolder();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return usage(argv[0]);

    Placeholders placeholders;
    // One end-of-list command unless a display list is given.
    std::vector<uint8_t> displayList = {0xDF, 0, 0, 0, 0, 0, 0, 0};
    if (!options.displayList.empty()) {
        std::ifstream stream(options.displayList, std::ios::binary);
        displayList.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        if (!stream.good() && !stream.eof()) {
            fprintf(stderr, "Cannot read %s.\n", options.displayList.c_str());
            return 1;
        }
        if (displayList.empty() || displayList.size() > placeholders.rdram.size() - DisplayListAddress) {
            fprintf(stderr, "%s is empty or does not fit in RDRAM.\n", options.displayList.c_str());
            return 1;
        }
    }
    std::memcpy(placeholders.rdram.data() + DisplayListAddress, displayList.data(), displayList.size());
    LoadedFixture fixture;
    const bool useFixture = !options.fixture.empty();
    if (useFixture && !loadFixture(options.fixture, placeholders.rdram, fixture)) return 1;
    const uint32_t listAddress = useFixture ? fixture.fixture.listAddress : DisplayListAddress;

    Lumo::Application::Core core;
    core.header = placeholders.header;
    core.rdram = placeholders.rdram.data();
    core.dmem = placeholders.dmem;
    core.imem = placeholders.imem;
    uint32_t** cells = &core.MI_INTR_REG;
    for (int i = 0; i < 23; ++i)
        cells[i] = &placeholders.cells[i];
    core.checkInterrupts = &checkInterrupts;
    core.rdramReadableSize = &placeholders.readable;

    // The scene and the fixtures run through the frame state, which presents and draws the
    // inspector itself; the fixed picture stands in otherwise.
    const bool ownScene = options.scene;
    const bool framePath = ownScene || useFixture;
    Lumo::setRenderHooks(nullptr, framePath ? nullptr : &drawFrame, nullptr);
    if (useFixture) {
        showImage(core, FixtureColorImage);
    } else if (ownScene) {
        showSceneImage(core, 0);
    }
    Lumo::ApplicationConfiguration configuration;
    configuration.detectUserDirectory = true;
    if (!options.layout.empty()) Layout::setEnabled(true);

    int status = 0;
    std::filesystem::path dialogResult;
    {
        Lumo::Application app(core, configuration);
        if (app.setup() != Lumo::SetupResult::Success || app.appWindow->window == nullptr) {
            fprintf(stderr, "Set-up failed.\n");
            return 1;
        }
        // Developer mode: F1 opens the inspector, and window events pass through the application.
        app.userConfig.developerMode = true;
        app.appWindow->sdlCheckFilterInstallation();
        if (useFixture) {
            // The fixture's microcode is synthetic: the family is selected as identification would.
            Lumo::Interpreter& interpreter = *app.interpreter;
            app.state->rsp->reset();
            interpreter.loadUCodeGBI(fixture.fixture.textAddress, fixture.fixture.dataAddress, true,
                                     Lumo::GBIManager::descriptorFor(Lumo::GBIUCode::F3DEX2));
            if (interpreter.currentGBI == nullptr) {
                fprintf(stderr, "No microcode selected for %s.\n", options.fixture.c_str());
                return 1;
            }
        }
        int windowX = 0, windowY = 0;
        SDL_GetWindowPosition(app.appWindow->window, &windowX, &windowY);
        printf("window at %d,%d\n", windowX, windowY);
        printf("user directory %s\n", app.userDirectory.c_str());
        fflush(stdout);

        Lumo::InspectorTestWindow testWindow;
        if (!options.presets.empty()) {
            loadPresets(*app.state, options.presets);
            placeCamera(*app.state);
        }
        if (!options.dialogScript.empty()) scriptDialogs(options.dialogScript);
        if (!options.pack.empty()) {
            // One folder alone: the cache keeps its database editable.
            if (!app.textureCache->loadReplacementDirectory({options.pack, ""})) {
                fprintf(stderr, "Cannot load the texture pack %s.\n", options.pack.c_str());
                app.end();
                return 1;
            }
            printf("pack loaded %s\n", options.pack.c_str());
            fflush(stdout);
        }
        const bool drawPoints = framePath && !options.layout.empty();
        if (options.testWindow || drawPoints) {
            const bool test = options.testWindow;
            app.state->inspectorWindows = [&testWindow, test, drawPoints](Lumo::State& state) {
                if (test) testWindow.draw();
                if (drawPoints) recordDrawPoints(state);
            };
        }
        if (ownScene) {
            printf("scene draw calls %u\nscene pairs %u\n", SceneDrawCalls, ScenePairs);
            fflush(stdout);
        }

        std::atomic<bool> quit{false};
        std::atomic<bool> dialogDone{false};
        std::atomic<uint64_t> lastPresentId{0};
        std::thread graphics([&] {
            Lumo::PresentQueue& presentQueue = *app.presentQueue;
            const auto period = std::chrono::nanoseconds(1000000000 / 60);
            const auto start = std::chrono::steady_clock::now();
            uint64_t presentId = 0;
            for (uint64_t frame = 0; !quit.load(); ++frame) {
                if (framePath) {
                    // The frame state draws the inspector itself: at the full sync, and at every
                    // screen update while the debugger holds the frame.
                    if (ownScene && !app.state->displayListProcessingSuspended()) {
                        drawScene(*app.state, frame, options.animate);
                        showSceneImage(core, frame);
                    } else if (!ownScene) {
                        if (useFixture && options.animate && fixture.fillColorWord != 0 &&
                            !app.state->displayListProcessingSuspended()) {
                            const uint32_t swing = uint32_t(frame) % 32;
                            const uint32_t c = swing << 11 | 8 << 6 | (31 - swing) << 1 | 1;
                            const uint32_t fill = c << 16 | c;
                            std::memcpy(placeholders.rdram.data() + fixture.fillColorWord, &fill, 4);
                        }
                        app.processDisplayLists(placeholders.rdram.data(), listAddress, 0, true);
                    }
                    app.updateScreen();
                } else {
                    app.processDisplayLists(placeholders.rdram.data(), listAddress, 0, true);
                    app.state->inspect();
                }
                if (!options.layout.empty()) {
                    bool open = false;
                    {
                        std::lock_guard<std::recursive_mutex> lock(presentQueue.inspectorMutex());
                        open = presentQueue.inspector != nullptr;
                    }
                    if (!open) Layout::clear();
                    Layout::write(options.layout);
                }
                if (!framePath) {
                    Lumo::PresentRequest& request = presentQueue.writeRequest();
                    request.vi = Lumo::VI{};
                    request.presentId = ++presentId;
                    request.workloadId = 0;
                    presentQueue.advanceCursor();
                    lastPresentId.store(presentId);
                }
                if (!options.dialog.empty() && frame == 30) {
                    // The application holds one start of the dialogs' thread; this one only asks.
                    if (!Lumo::FileDialog::init()) fprintf(stderr, "File dialogs are not available.\n");
                    dialogResult = askDialog(options.dialog);
                    Lumo::FileDialog::quit();
                    dialogDone.store(true);
                }
                std::this_thread::sleep_until(start + period * (frame + 1));
            }
        });

        const auto start = std::chrono::steady_clock::now();
        while (!quit.load()) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                if (event.type == SDL_QUIT) quit.store(true);
                if (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE)
                    quit.store(true);
                if (event.type == SDL_MOUSEBUTTONDOWN) {
                    printf("click %d %d\n", event.button.x, event.button.y);
                    fflush(stdout);
                }
            }
            if (dialogDone.load()) quit.store(true);
            if (options.seconds > 0.0 &&
                std::chrono::steady_clock::now() - start > std::chrono::duration<double>(options.seconds)) {
                quit.store(true);
            }
            SDL_Delay(5);
        }
        graphics.join();
        app.presentQueue->waitForPresentId(framePath ? app.state->presentCounter : lastPresentId.load());
        if (!options.dumpPresets.empty()) savePresets(*app.state, options.dumpPresets);
        app.end();
    }
    SDL_Quit();
    if (!options.dialog.empty()) {
        printf("%s\n", dialogResult.c_str());
        fflush(stdout);
    }
    return status;
}
