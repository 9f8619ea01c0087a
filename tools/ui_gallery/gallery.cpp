// The headless UI of the snapshot tool and the pixel tests.
#include "gallery.hpp"

#include <string>

#include <RmlUi/Core.h>

#include "tavrinui/color_parser.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/theme.hpp"
#include "tavrinui/ui_state.hpp"

namespace tavrinui::gallery {

namespace {

// Runs the UI without a window and turns it into pixels. The constructor starts the library once
// per process, makes a library context that draws into render_, and opens a UI context on its
// document. A demo then builds its page, run_frames() carries queued changes through layout into
// the recording, and rasterise() or write_png() turns the last recording into a picture. The
// destructor takes the contexts down before the render interface they draw with. The table of
// demos at the end links each name to its builder and default picture size.
constexpr ResourceId root_key{0x00100000u};

// Once per process: the library, the fonts, the colour element and keywords (in the
// order the UI start-up uses).
void start_library() {
    // The flag outlives every Gallery, so a second one in the same process registers and loads
    // nothing again.
    static bool started = false;
    if (started) return;
    started = true;
    register_element_color_instancer();
    // The program around the gallery may have initialised the library already.
    if (!Rml::IsInitialised()) Rml::Initialise();
    install_color_parser();
    const std::string assets = TAVRIN_GALLERY_ASSETS_DIR;
    // The second argument makes this a fallback face, used for characters that the chosen face
    // lacks.
    Rml::LoadFontFace(assets + "/NotoEmoji-Regular.ttf", true);
    Rml::LoadFontFace(assets + "/promptfont/promptfont.ttf");
    Rml::LoadFontFace(assets + "/InterVariable.ttf");
}

// Goes into the context's name ("gallery0", "gallery1"), because the library refuses a second
// context under a name in use and removes contexts by name.
int context_number = 0;

// A fixed moment for the pulsing focus rings, so that pictures repeat.
uint64_t fixed_time() {
    return 200'000'000ull; // 200 ms into the pulse
}

} // namespace

// The alpha is always 255, whatever the theme colour holds, so pictures have an opaque ground.
Rml::Colourb Gallery::background() {
    const Color& c = theme::get_theme_color(theme::Color::Background1);
    return {c.r, c.g, c.b, 255};
}

Gallery::Gallery(int width, int height, std::string_view style_sheet) : width_(width), height_(height) {
    start_library();
    // Set for each Gallery, since a demo may have installed a clock of its own, as the inputs demo
    // does.
    platform::set_time_source(fixed_time);
    rml_context_ = Rml::CreateContext("gallery" + std::to_string(context_number++), {width, height},
                                      render_.GetAdaptedInterface());
    // Comes before create_context(), which is not passed a library context.
    set_ui_document_context(rml_context_);
    if (style_sheet.empty()) {
        context_ = create_context();
        document_ = context_.get_document();
        // Relative sources ("icons/X.svg") resolve against the installed assets.
        Rml::DocumentHeader header;
        // The trailing slash marks the path as a folder; without it the last part would count as a
        // file name and drop out of resolved paths.
        header.source = std::string(TAVRIN_GALLERY_ASSETS_DIR) + "/";
        document_->ProcessHeader(&header);
    } else {
        const std::string rml =
            "<rml><head><style>" + std::string(style_sheet) + "</style></head><body></body></rml>";
        // The text comes from memory; the path only serves as the base for relative sources.
        document_ = rml_context_->LoadDocumentFromMemory(rml, std::string(TAVRIN_GALLERY_ASSETS_DIR) +
                                                                  "/gallery.rml");
        context_ = create_context(document_);
    }
    document_->Show();
    context_.open();
    // The page's text defaults, as the base style sheet sets them for every document.
    Element* page = context_.get_root_element();
    page->set_font_family("Inter Variable");
    page->set_typography(theme::Typography::Body);
    page->set_color(theme::Color::Text);
    page->set_background_color(theme::Color::Background1);
}

// Also destroys the contexts given to add_frame_context(), so their makers must not destroy them
// as well.
Gallery::~Gallery() {
    try_close_current_context();
    for (ContextId other : frame_contexts_) {
        if (is_context_shown(other)) hide_context(other);
        other.destroy();
    }
    context_.destroy();
    rml_context_->UnloadAllDocuments();
    // Unloading is deferred by the library: the documents are released in this Update, while their
    // context still exists.
    rml_context_->Update();
    // Drops the UI's pointer before the context behind it is removed.
    set_ui_document_context(nullptr);
    Rml::RemoveContext(rml_context_->GetName());
}

Element* Gallery::root() const {
    return root_key.get_element();
}

void Gallery::run_frames(int count) {
    // Each context below is opened and closed in turn, so the one open now is put aside and opened
    // again at the end. With none open, `previous` is null and nothing is reopened.
    const ContextId previous = try_close_current_context();
    for (int i = 0; i < count; ++i) {
        context_.open();
        // Queued changes go in before Update, so that this frame's layout already includes them.
        context_.apply_queued_updates();
        context_.close();
        for (ContextId other : frame_contexts_) {
            other.open();
            other.apply_queued_updates();
            other.close();
        }
        rml_context_->Update();
        render_.Clear();
        rml_context_->Render();
    }
    if (!previous.is_null()) previous.open();
}

// Reads what run_frames() last recorded, at the size given to the constructor.
std::vector<uint8_t> Gallery::rasterise() const {
    return render_.Rasterise(width_, height_, background());
}

bool Gallery::write_png(const std::string& path) const {
    return render_.WritePng(path, width_, height_, background());
}

// The list is built on the first call and never changed, so pointers from find_demo() stay valid.
// Its order is that of the usage text.
const std::vector<Demo>& demos() {
    static const std::vector<Demo> list = {
        {"theme", "the 93 theme colours, the 8 typographies, colour markup and named-style states",
         build_theme_demo, 1400, 1150},
        {"navigation", "arrow-key navigation over a list, a row, a grid of rows and a free area",
         build_navigation_demo, 900, 900},
        {"buttons",
         "buttons in every style and state, label styles, text fields, borders and a settings page frame",
         build_buttons_demo, 1500, 1050},
        {"inputs",
         "radio rows, toggles in every state and mid-slide, icon toggles, sliders, a closed and an open "
         "select",
         build_inputs_demo, 1400, 900},
        {"modal", "a tabbed modal (third tab hidden, second active and focused) with its keyboard prompt bar",
         build_modal_demo, 1600, 900},
        {"modal-controller", "the same tabbed modal with the prompt bar of a controller profile",
         build_modal_controller_demo, 1600, 900},
        {"modapi",
         "a screen built only through the UI functions exported to mods: label, buttons, radio, slider, text "
         "and password fields, an image view of a texture made from guest pixels",
         build_modapi_demo, 1100, 900},
        {"assign",
         "the player-assignment dialog mid-capture: a controller, the keyboard, a card being assigned with "
         "the "
         "add-keyboard pill, two waiting cards and three fillers",
         build_assign_demo, 1280, 720},
        {"rows",
         "three mapping rows of the controls page: glyphs, a binding being recorded, a key without a name",
         build_rows_demo, 1200, 320},
        {"options",
         "the settings modal on an options page with every option kind, a description shown and the Apply "
         "footer",
         build_options_demo, 1600, 900},
        {"prompt", "the unapplied-changes prompt over the settings modal", build_prompt_demo, 1600, 900},
        {"graphics",
         "the Graphics settings page at Auto resolution on a device without MSAA sample positions",
         build_graphics_demo, 1600, 900},
        {"controls", "the Controls settings page with a new user's bindings", build_controls_demo, 1600, 900},
        {"launcher", "the launcher's page: the program name, the options of the registered game, the version",
         build_launcher_demo, 1920, 1080},
        {"modes",
         "the launcher's game-mode list: the base game and two custom game-mode mods, one with a thumbnail "
         "and one without",
         build_modes_demo, 1920, 1080},
    };
    return list;
}

// Needs an exact match, including case, and returns null for an unknown name.
const Demo* find_demo(std::string_view name) {
    for (const Demo& demo : demos()) {
        if (name == demo.name) return &demo;
    }
    return nullptr;
}

} // namespace tavrinui::gallery
