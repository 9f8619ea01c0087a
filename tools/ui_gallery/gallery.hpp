#pragma once
// A headless UI for pictures: a document-library context drawn through the recording
// render interface (no GPU, no window), the program's fonts, the colour keywords and the
// tavrin-color element, and one UI context made through the context store on it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <RmlTesting/RecordingRenderInterface.h>

#include "tavrinui/context.hpp"
#include "tavrinui/element.hpp"

namespace Rml {
class Context;
}

namespace tavrinui::gallery {

class Gallery {
public:
    // `style_sheet` (RCSS text) styles the page's document when given; the document is
    // shown. The UI context is open on the calling thread afterwards.
    Gallery(int width, int height, std::string_view style_sheet = {});
    ~Gallery();
    Gallery(const Gallery&) = delete;
    Gallery& operator=(const Gallery&) = delete;

    ContextId context() const { return context_; }
    // The page's root: the context's shim, whose children are the page.
    Element* root() const;
    Rml::ElementDocument* document() const { return document_; }
    Rml::Context* rml_context() const { return rml_context_; }

    // Frames as the UI draw hook runs them: queued updates and texts (of the page's context
    // and of every context added here, each with it open), Update, Render. Only the last
    // frame's drawing is kept.
    void run_frames(int count);
    // Another context drawn on the same library context (a modal's own), run in every frame.
    void add_frame_context(ContextId context) { frame_contexts_.push_back(context); }
    std::vector<uint8_t> rasterise() const;
    bool write_png(const std::string& path) const;
    // The drawing's render interface (images added under a source load with their pixels).
    RmlTesting::RecordingRenderInterface& render() { return render_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // The page background (the theme's Background1).
    static Rml::Colourb background();

private:
    RmlTesting::RecordingRenderInterface render_;
    Rml::Context* rml_context_ = nullptr;
    Rml::ElementDocument* document_ = nullptr;
    ContextId context_;
    std::vector<ContextId> frame_contexts_;
    int width_;
    int height_;
};

// The demo pages: each builds its page under the root with the context open.
struct Demo {
    const char* name;
    const char* description;
    void (*build)(Gallery& gallery);
    int width;
    int height;
};
const std::vector<Demo>& demos();
const Demo* find_demo(std::string_view name);

void build_theme_demo(Gallery& gallery);
void build_navigation_demo(Gallery& gallery);
void build_buttons_demo(Gallery& gallery);
void build_inputs_demo(Gallery& gallery);
void build_modal_demo(Gallery& gallery);
void build_modal_controller_demo(Gallery& gallery);
void build_modapi_demo(Gallery& gallery);
void build_assign_demo(Gallery& gallery);
void build_rows_demo(Gallery& gallery);
void build_options_demo(Gallery& gallery);
void build_prompt_demo(Gallery& gallery);
void build_graphics_demo(Gallery& gallery);
void build_controls_demo(Gallery& gallery);
void build_launcher_demo(Gallery& gallery);
void build_modes_demo(Gallery& gallery);

} // namespace tavrinui::gallery
