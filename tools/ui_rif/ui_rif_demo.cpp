// ui_rif_demo [--frames N] [--screenshot FILE]: a window in which every frame draws a document
// of the document library, built in code, through the UI render interface (boxes of known
// colours, a rounded border, text in the primary font, an image queued by name and an image
// nobody queued). --screenshot captures the X root window after the last frame, as the window
// demo does (swap-chain images cannot be copied from).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <RmlUi/Core.h>

#include "readback.h"
#include "tavrinui/render_interface_lumo.hpp"
#include "window_presenter.h"

namespace {

// Positions are absolute so that each shape lands on known pixels. RmlUi's width and height
// exclude the border, so #ring covers 148 + 2 * 6 = 160 by 68 + 2 * 6 = 80 pixels, x 460 to 620
// and y 40 to 120, level with the three plain boxes. RmlUi brings no default style sheet, hence
// the display rules for div and img.
const char* kDocument = R"(<rml><head><style>
body { display: block; width: 100%; height: 100%; margin: 0; background-color: #202830;
       font-family: Inter Variable; font-size: 32px; line-height: 40px; color: #f0f0f0; }
div { display: block; }
img { display: block; }
#red { position: absolute; left: 40px; top: 40px; width: 100px; height: 80px; background-color: #e03020; }
#green { position: absolute; left: 180px; top: 40px; width: 100px; height: 80px; background-color: #30c050; }
#blue { position: absolute; left: 320px; top: 40px; width: 100px; height: 80px; background-color: #2040e0; }
#ring { position: absolute; left: 460px; top: 40px; width: 148px; height: 68px; border: 6px #f0c020;
        border-radius: 16px; background-color: #304060; }
#text { position: absolute; left: 40px; top: 200px; width: 300px; height: 60px; }
#queued { position: absolute; left: 40px; top: 300px; width: 64px; height: 64px; }
#missing { position: absolute; left: 140px; top: 300px; width: 64px; height: 64px; }
</style></head><body>
<div id='red'/><div id='green'/><div id='blue'/><div id='ring'/>
<div id='text'>Play ball!</div>
<img id='queued' src='queued.png'/><img id='missing' src='missing.png'/>
</body></rml>)";

// An 8 x 8 image: magenta top-left quarter, cyan elsewhere.
std::vector<char> queuedPng() {
    // Four bytes per pixel, row by row: x 3, y 2 starts at byte (2 * 8 + 3) * 4 = 76 and, being
    // inside the corner, gets 255, 0, 255, 255.
    std::vector<uint8_t> pixels(8 * 8 * 4);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            uint8_t* p = &pixels[size_t(y * 8 + x) * 4];
            const bool corner = x < 4 && y < 4;
            p[0] = corner ? 255 : 0, p[1] = corner ? 0 : 255, p[2] = 255, p[3] = 255;
        }
    }
    const std::vector<uint8_t> png = lumo_test::encodePng(8, 8, pixels.data());
    return std::vector<char>(png.begin(), png.end());
}

} // namespace

int main(int argc, char** argv) {
    int frames = 30;
    std::string screenshot;
    // An option given last without its value matches neither branch and ends in the usage message
    // with exit code 2. A frame count that atoi reads as 0 leaves the frame loop without a pass.
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
        } else if (arg == "--screenshot" && i + 1 < argc) {
            screenshot = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--frames N] [--screenshot FILE]\n", argv[0]);
            return 2;
        }
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window =
        SDL_CreateWindow("UI render interface demo", 0, 0, 1280, 720,
                         SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window == nullptr) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    // The block makes the presenter and the UI interface go out of scope before the window they
    // draw to is destroyed. From here on a failure sets status instead of returning, so later
    // stages are skipped but the teardown still runs.
    int status = 0;
    {
        lumo_demo::WindowPresenter presenter(window, lumo_demo::PresenterOptions{});
        if (!presenter.ready()) status = 1;
        tavrinui::RmlRenderInterface_Lumo ui;
        Rml::Context* context = nullptr;
        if (status == 0) {
            // RmlUi needs its render interface in place before Initialise, and must be initialised
            // before fonts, contexts and documents are made.
            ui.init(presenter.renderInterface(), presenter.device());
            Rml::SetRenderInterface(ui.get_rml_render_interface());
            Rml::Initialise();
            if (!Rml::LoadFontFace(std::string(TAVRIN_ASSETS_DIR) + "/InterVariable.ttf")) {
                std::fprintf(stderr, "the primary font did not load\n");
                status = 1;
            }
            // The name has to equal the src of the #queued image; missing.png is deliberately left
            // out of the queue.
            ui.queue_image_from_bytes_file("queued.png", queuedPng());
            context = Rml::CreateContext("demo", {1280, 720});
            Rml::ElementDocument* document = context ? context->LoadDocumentFromMemory(kDocument) : nullptr;
            if (document == nullptr) {
                status = 1;
            } else {
                // A loaded document stays hidden until Show.
                document->Show();
            }
        }
        // The step captures context and ui by reference, so it must be removed before either goes
        // away.
        presenter.setDrawStep([&](varnel::RenderCommandList* commandList,
                                  varnel::RenderFramebuffer* framebuffer, uint32_t width, uint32_t height) {
            if (context == nullptr) return;
            // Queued images are handled before the context updates and renders. The context then
            // takes the size of the current target, which can differ from 1280x720 as the window
            // is resizable and high-DPI.
            ui.process_image_queue();
            context->SetDimensions({int(width), int(height)});
            context->Update();
            // Render calls back into the interface registered above, so it has to run between
            // begin_frame and end_frame.
            ui.begin_frame(commandList, int32_t(width), int32_t(height));
            context->Render();
            ui.end_frame(commandList, framebuffer);
        });
        const varnel::RenderColor black = {0.0f, 0.0f, 0.0f, 1.0f};
        for (int frame = 0; status == 0 && frame < frames; frame++) {
            SDL_Event event;
            // Events are drained and dropped, a close request included; the loop ends on the frame
            // count or a failed present.
            while (SDL_PollEvent(&event)) {
            }
            if (!presenter.presentFrame(black)) status = 1;
        }
        if (status == 0) {
            std::printf("presented %u frames\n", presenter.framesPresented());
            std::fflush(stdout);
        }
        if (status == 0 && !screenshot.empty()) {
            presenter.waitIdle();
            SDL_PumpEvents();
            SDL_Delay(500); // let the X server take the last image before another client reads it
            const char* display = std::getenv("DISPLAY");
            const std::string command = std::string("import -display '") +
                                        (display != nullptr ? display : ":0") + "' -window root '" +
                                        screenshot + "'";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "Screenshot failed: %s\n", command.c_str());
                status = 1;
            }
        }
        // Order matters: the GPU finishes first, then the draw step with its references goes, then
        // RmlUi shuts down. Shutdown releases resources through the render interface, so ui is
        // reset only afterwards.
        presenter.waitIdle();
        presenter.setDrawStep(nullptr);
        if (context != nullptr) {
            Rml::RemoveContext("demo");
            Rml::Shutdown();
        }
        ui.reset();
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}
