// lumo_inspector_demo: the renderer application with developer mode on, in its own 1280x720
// "Lumo" window, with the inspector over it (F1). The user directory is detected (under HOME), so
// the inspector's window layout is kept in its "lumo-imgui.ini".
//
//   lumo_inspector_demo [--seconds N] [--test-window] [--layout FILE] [--dialog open|save|folder]
//                       [--display-list FILE]
//
// A graphics thread stands in for the game's: 60 times a second it runs a display list from
// synthetic RDRAM through processDisplayLists (a built-in one-command list, or the raw bytes of
// --display-list), builds the inspector's frame and posts a present request. Until the frame path
// shows display lists, the frame under the inspector is a fixed picture drawn by the present
// hook: #204060 with an orange 240x120 rectangle at (960, 520) and a green one 160x80 at
// (80, 600). The main thread pumps SDL events; a mouse click that no ImGui window takes prints
// "click X Y"; Escape or closing the window quits.
//
// --test-window: a window "Inspector test" with a counter button ("counter N" printed on each
// click), a plot of a 120-sample sine ring and a translation gizmo on a point in front of a fixed
// camera. --layout FILE: every frame, the rectangles of the inspector's windows and named items
// as lines "name x y w h" (see Lumo/layout_recorder.h), replaced at once. --dialog: one file
// dialog (open and save with the filter "Image Files" / "dds,png") asked from the graphics thread;
// the chosen path (empty when cancelled) is the last line printed, and the demo ends.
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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/application.h"
#include "Lumo/file_dialog.h"
#include "Lumo/gizmo.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/plot.h"
#include "Lumo/present_queue.h"
#include "Lumo/state.h"

namespace {

namespace Gizmo = Lumo::Gizmo;
namespace Layout = Lumo::LayoutRecorder;

struct Options {
    double seconds = 0.0; // 0: until quit
    bool testWindow = false;
    std::string layout;
    std::string dialog;
    std::string displayList;
};

int usage(const char* program) {
    fprintf(stderr,
            "usage: %s [--seconds N] [--test-window] [--layout FILE] [--dialog open|save|folder] "
            "[--display-list FILE]\n",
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
        } else {
            return false;
        }
    }
    return true;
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

constexpr uint32_t DisplayListAddress = 0x100000;

// The "Inspector test" window: a counter, a sine plot and a gizmo seen by a fixed camera at the
// origin looking down -z (90-degree vertical field of view over the whole display).
class TestWindow {
public:
    void draw() {
        ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(440, 360), ImGuiCond_FirstUseEver);
        if (ImGui::Begin("Inspector test")) {
            if (ImGui::Button("Count")) {
                ++counter_;
                printf("counter %d\n", counter_);
                fflush(stdout);
            }
            Layout::item("Count");
            ImGui::SameLine();
            ImGui::Text("Counter: %d", counter_);
            Layout::item("Counter text");

            ring_[write_] = std::sin(float(phase_) * 0.1f);
            write_ = (write_ + 1) % RingSize;
            ++phase_;
            if (Lumo::Plot::beginPlot("Sine", ImVec2(-1, 200))) {
                Lumo::Plot::setupYAxis("value", true);
                Lumo::Plot::plotLine("sine", ring_, RingSize, 1.0, 0.0, write_);
                Lumo::Plot::endPlot();
                const Lumo::Plot::PlotInfo& plot = Lumo::Plot::lastPlot();
                Layout::rect("Sine", plot.frameMin, plot.frameMax);
            }
        }
        ImGui::End();
        drawGizmo();
    }

private:
    static constexpr int RingSize = 120;

    void drawGizmo() {
        const ImGuiIO& io = ImGui::GetIO();
        if (io.DisplaySize.x <= 0 || io.DisplaySize.y <= 0) return;
        const float aspect = io.DisplaySize.x / io.DisplaySize.y;
        Gizmo::FrameData data;
        data.viewOrigin = {0, 0, 0};
        data.viewDirection = {0, 0, -1};
        data.viewportOrigin = ImVec2(0, 0);
        data.viewportSize = io.DisplaySize;
        // clip = (x / aspect, y, -z - 0.2, -z)
        data.viewProjection[0] = {1.0f / aspect, 0, 0, 0};
        data.viewProjection[1] = {0, 1, 0, 0};
        data.viewProjection[2] = {0, 0, -1, -1};
        data.viewProjection[3] = {0, 0, -0.2f, 0};
        data.projectionScaleY = 1.0f;
        Gizmo::Vec3 direction{0, 0, -1};
        if (ImGui::IsMousePosValid()) {
            direction.x = (io.MousePos.x / io.DisplaySize.x * 2.0f - 1.0f) * aspect;
            direction.y = 1.0f - io.MousePos.y / io.DisplaySize.y * 2.0f;
        }
        const float length =
            std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
        data.cursorOrigin = {0, 0, 0};
        data.cursorDirection = {direction.x / length, direction.y / length, direction.z / length};
        Gizmo::newFrame(data);

        Gizmo::pushColor(1.0f, 0.85f, 0.2f);
        Gizmo::drawSphereFilled(point_, Gizmo::pixelsToWorldSize(point_, 6.0f));
        Gizmo::popColor();
        if (Gizmo::gizmoTranslation("point", point_)) {
            printf("point %.2f %.2f %.2f\n", double(point_.x), double(point_.y), double(point_.z));
            fflush(stdout);
        }
        // Where the point is on the screen, for scripts.
        if (point_.z < 0) {
            const float x = (point_.x / aspect / -point_.z * 0.5f + 0.5f) * io.DisplaySize.x;
            const float y = (0.5f - point_.y / -point_.z * 0.5f) * io.DisplaySize.y;
            Layout::rect("Gizmo point", ImVec2(x - 4, y - 4), ImVec2(x + 4, y + 4));
        }
    }

    int counter_ = 0;
    float ring_[RingSize] = {};
    int write_ = 0;
    uint64_t phase_ = 0;
    Gizmo::Vec3 point_{1.5f, 0.0f, -5.0f};
};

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

    Lumo::setRenderHooks(nullptr, &drawFrame, nullptr);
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
        int windowX = 0, windowY = 0;
        SDL_GetWindowPosition(app.appWindow->window, &windowX, &windowY);
        printf("window at %d,%d\n", windowX, windowY);
        printf("user directory %s\n", app.userDirectory.c_str());
        fflush(stdout);

        TestWindow testWindow;
        if (options.testWindow) {
            app.state->inspectorWindows = [&testWindow](Lumo::State&) { testWindow.draw(); };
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
                app.processDisplayLists(placeholders.rdram.data(), DisplayListAddress, 0, true);
                app.state->inspect();
                if (!options.layout.empty()) {
                    bool open = false;
                    {
                        std::lock_guard<std::recursive_mutex> lock(presentQueue.inspectorMutex());
                        open = presentQueue.inspector != nullptr;
                    }
                    if (!open) Layout::clear();
                    Layout::write(options.layout);
                }
                Lumo::PresentRequest& request = presentQueue.writeRequest();
                request.vi = Lumo::VI{};
                request.presentId = ++presentId;
                request.workloadId = 0;
                presentQueue.advanceCursor();
                lastPresentId.store(presentId);
                if (!options.dialog.empty() && frame == 30) {
                    dialogResult = askDialog(options.dialog);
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
        app.presentQueue->waitForPresentId(lastPresentId.load());
        app.end();
    }
    SDL_Quit();
    if (!options.dialog.empty()) {
        printf("%s\n", dialogResult.c_str());
        fflush(stdout);
    }
    return status;
}
