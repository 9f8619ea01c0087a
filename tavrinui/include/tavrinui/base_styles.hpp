#pragma once
// The base style sheet every document of the UI starts from: a body rule built from the
// theme's body typography and the primary font, the fixed rules for the library's own
// elements (controls, scroll bars), and the program's "tavrin.rcss" merged on top. A
// plug-in hands each document its own combined copy as the document is loaded or created.
#include <filesystem>
#include <string>

#include <RmlUi/Core/Plugin.h>

#include "tavrinui/theme.hpp"

namespace tavrinui {

// The fixed part of the generated text (it begins with a line break).
extern const std::string base_rcss_rules;

// The body rule, "\n" and the fixed rules; built on the first call, the same text after.
const std::string& generate_base_styles();
// The same text for a typography record and a family (what the first call builds).
std::string build_base_styles(const theme::TypographyStyle& body, const std::string& family);

// Builds the base sheet from the generated text and the file (source URLs "tavrinui base
// styles" and the file's name), stores it in the context store and registers the plug-in.
// A missing or unreadable file is logged through the library, and the generated rules stay.
void load_base_styles(const std::filesystem::path& rcss_file);

class InitializeBaseRcssPlugin : public Rml::Plugin {
public:
    // Document notifications only.
    int GetEventClasses() override;
    // The document's own rules, then the base rules (a copy of the base without its own).
    void OnDocumentLoad(Rml::ElementDocument* document) override;
};

} // namespace tavrinui
