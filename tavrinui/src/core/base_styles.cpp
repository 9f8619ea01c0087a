// The base style sheet of every UI document and the plug-in that hands it out.
#include "tavrinui/base_styles.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <RmlUi/Core.h>

#include "tavrinui/context.hpp"
#include "tavrinui/ui_state.hpp"

namespace tavrinui {

// Builds the stylesheet shared by the UI's documents and applies it to each one as it loads. Body
// typography from the theme is put in front of the fixed rules below, the text is parsed once, and
// the parsed sheet is kept in the context store under its mutex. A style file is then merged into
// that sheet, and a registered plug-in combines it with a document's own styles on load, so
// load_base_styles has to run before the documents that need it.
const std::string base_rcss_rules = R"(
*, *:before, *:after {
  box-sizing: border-box;
}
div, p, h1 {
  display: block;
}
em {
  font-style: italic;
}
strong {
  font-weight: bold;
}
select {
  text-align: left;
}
p {
  text-align: left;
}
input.text, input.password, select, textarea {
  height: auto;
}
input.radio {
  flex: 0;
  width: 0dp;
  nav-up: auto;
  nav-right: auto;
  nav-down: auto;
  nav-left: auto;
  tab-index: auto;
  focus: auto;
}
input.checkbox {
  width: 20dp;
  height: 20dp;
  nav-up: auto;
  nav-right: auto;
  nav-down: auto;
  nav-left: auto;
  tab-index: auto;
  focus: auto;
}
scrollbarvertical, scrollbarhorizontal {
  margin: 0;
  border: 0;
}
scrollbarvertical slidertrack, scrollbarhorizontal slidertrack {
  background: PrimaryL;
  opacity: 0.05;
}
scrollbarvertical sliderbar, scrollbarhorizontal sliderbar {
  border-radius: 5dp;
  background: PrimaryL;
  opacity: 0.1;
}
scrollbarvertical sliderbar:hover:not(:active), scrollbarhorizontal sliderbar:hover:not(:active) {
  opacity: 0.2;
}
scrollbarvertical sliderbar:active, scrollbarhorizontal sliderbar:active {
  opacity: 0.3;
}
scrollbarvertical sliderarrowdec, scrollbarvertical sliderarrowinc, scrollbarhorizontal sliderarrowdec, scrollbarhorizontal sliderarrowinc {
  width: 0;
  height: 0;
}
scrollbarvertical {
  width: 12dp;
}
scrollbarvertical slidertrack {
  width: 12dp;
}
scrollbarvertical sliderbar {
  width: 12dp;
}
scrollbarhorizontal {
  height: 12dp;
}
scrollbarhorizontal slidertrack {
  height: 12dp;
}
scrollbarhorizontal sliderbar {
  height: 12dp;
})";

namespace {

// RmlUi keeps only the pointer it is given at registration, so the plug-in has static storage.
InitializeBaseRcssPlugin base_rcss_plugin;

std::shared_ptr<Rml::StyleSheetContainer> parse_sheet(const std::string& text,
                                                      const std::string& source_url) {
    // The stream reads the text in place, which is enough because parsing ends before this
    // function returns.
    Rml::StreamMemory stream(reinterpret_cast<const Rml::byte*>(text.data()), text.size());
    stream.SetSourceURL(source_url);
    return Rml::Factory::InstanceStyleSheetStream(&stream);
}

} // namespace

// Sizes lose their fraction: a letter spacing of 0.5 is written as 0dp, a font size of 20.0 as
// 20dp. Any nonzero font_style becomes italic.
std::string build_base_styles(const theme::TypographyStyle& body, const std::string& family) {
    std::string text = "body {\n  width: 100%;\n  height: 100%;\n  color: Text;\n  font-size: ";
    text += std::to_string(static_cast<int32_t>(body.font_size));
    text += "dp;\n  letter-spacing: ";
    text += std::to_string(static_cast<int32_t>(body.letter_spacing));
    text += "dp;\n  line-height: ";
    text += std::to_string(static_cast<int32_t>(body.line_height));
    text += "dp;\n  font-style: ";
    text += body.font_style == 0 ? "normal" : "italic";
    text += ";\n  font-weight: ";
    text += std::to_string(body.font_weight);
    text += ";\n  font-family: \"";
    text += family;
    text += "\";\n}\n";
    text += "\n";
    text += base_rcss_rules;
    return text;
}

const std::string& generate_base_styles() {
    // Built on the first call and then kept, so a later change of theme or primary font does not
    // reach this text.
    static const std::string text =
        build_base_styles(theme::get_typography(theme::Typography::Body), get_primary_font_family());
    return text;
}

void load_base_styles(const std::filesystem::path& rcss_file) {
    std::shared_ptr<Rml::StyleSheetContainer> base =
        parse_sheet(generate_base_styles(), "tavrinui base styles");
    {
        std::lock_guard lock(context_store.mutex);
        // The store and the local pointer share one sheet, so the merge further down also shows in
        // the stored one.
        context_store.base_style_sheet = base;
    }

    std::ifstream file(rcss_file, std::ios::binary);
    std::string contents;
    if (file) {
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        file.seekg(0, std::ios::beg);
        if (size > 0) {
            contents.resize(static_cast<size_t>(size));
            file.read(contents.data(), size);
            // A short read keeps just the bytes that arrived.
            contents.resize(static_cast<size_t>(file.gcount()));
        }
    }
    // An empty but readable file leaves the stream good and is parsed as an empty sheet; a partial
    // read fails the stream but still has contents to parse. Only a failure with nothing read is
    // logged.
    if (!file && contents.empty()) {
        Rml::Log::Message(Rml::Log::LT_ERROR,
                          "Could not read the style sheet %s; the base styles stay as generated.",
                          rcss_file.string().c_str());
    } else if (std::shared_ptr<Rml::StyleSheetContainer> own =
                   parse_sheet(contents, rcss_file.filename().string())) {
        base->MergeStyleSheetContainer(*own);
    }

    Rml::RegisterPlugin(&base_rcss_plugin);
}

int InitializeBaseRcssPlugin::GetEventClasses() {
    // Asks RmlUi for document events only, which include the load call handled below.
    return Rml::Plugin::EVT_DOCUMENT;
}

void InitializeBaseRcssPlugin::OnDocumentLoad(Rml::ElementDocument* document) {
    std::shared_ptr<Rml::StyleSheetContainer> base;
    {
        std::lock_guard lock(context_store.mutex);
        // Copying the pointer keeps the sheet alive while the lock is released before the
        // combining work.
        base = context_store.base_style_sheet;
    }
    if (!base) return;
    const std::shared_ptr<const Rml::StyleSheetContainer>& own = document->GetStyleSheetContainer();
    if (own) {
        // Combining yields a new container, so the shared base is not altered by one document's
        // rules.
        document->SetStyleSheetContainer(own->CombineStyleSheetContainer(*base));
    } else {
        // Combining with an empty container gives the document its own copy instead of the shared
        // sheet.
        document->SetStyleSheetContainer(Rml::StyleSheetContainer().CombineStyleSheetContainer(*base));
    }
}

} // namespace tavrinui
