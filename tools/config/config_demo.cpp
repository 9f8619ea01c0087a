// config_demo <dir> [id=value ...]
// Builds a small "graphics" configuration, loads it from <dir> (writing the defaults on
// the first run), applies the given changes and saves it when anything was changed.
#include "tavrin/config.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/version.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tavrin::config;

// Exit status 2 means a usage error or a refused change, 1 a failed load or save, and 0 success.
// Changes are applied in argument order, and save() is reached only after the whole list has been
// accepted, so a bad argument returns before it even if earlier ones were already set.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <dir> [id=value ...]\n", argv[0]);
        return 2;
    }
    // Comes before the load below, which works in this directory.
    tavrin::set_config_path(argv[1]);

    Config config("Graphics", "graphics", false);
    config.add_enum_option(
        "res_option", "Resolution", "Rendering resolution.",
        {{0, "Original", "Original"}, {1, "Original2x", "Original 2x"}, {2, "Auto", "Auto"}}, 2);
    config.add_enum_option("msaa_option", "Anti-aliasing", "Multisample anti-aliasing.",
                           {{0, "None", "None"}, {1, "MSAA2X", "2x"}, {2, "MSAA4X", "4x"}}, 0);
    config.add_number_option("rr_manual_value", "Refresh rate", "Manual refresh rate.", 20, 360, 1, 0, false,
                             60);
    config.add_percent_option("ds_option", "Downsampling", "Downsampling quality.", false, 100);
    config.add_bool_option("developer_mode", "Developer mode", "Shows the inspector.", false);

    if (!config.load()) {
        std::fprintf(stderr, "config_demo: load refused\n");
        return 1;
    }

    bool changed = false;
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        // Splits at the first '=', so "a=b=c" gives the id "a" and the text "b=c", and "a=" gives
        // an empty text. An unknown id is refused here, before the lookup by id.
        size_t eq = arg.find('=');
        if (eq == std::string::npos || !config.has_option(arg.substr(0, eq))) {
            std::fprintf(stderr, "config_demo: bad change '%s'\n", arg.c_str());
            return 2;
        }
        std::string id = arg.substr(0, eq), text = arg.substr(eq + 1);
        const ConfigOption& option = config.get_option_by_id(id);
        switch (option.type) {
        case ConfigOptionType::Enum: {
            // The text must match a choice's key; what gets stored is that choice's numeric value.
            auto choice = std::get<ConfigOptionEnum>(option.variant).find_option_from_key(text);
            if (!choice) {
                std::fprintf(stderr, "config_demo: no choice '%s' for %s\n", text.c_str(), id.c_str());
                return 2;
            }
            config.set_option_value(id, choice->value);
            break;
        }
        case ConfigOptionType::Number:
            config.set_option_value(id, std::strtod(text.c_str(), nullptr));
            break;
        case ConfigOptionType::String:
            config.set_option_value(id, text);
            break;
        case ConfigOptionType::Bool:
            config.set_option_value(id, parse_bool_word(text));
            break;
        }
        // Set even when the new value equals the old one.
        changed = true;
    }
    // Without change arguments, save() is not called here.
    if (changed && !config.save()) {
        std::fprintf(stderr, "config_demo: save failed\n");
        return 1;
    }
    // The JSON goes to stdout and the errors to stderr, so the output can be piped.
    std::printf("%s\n", config.to_json().dump(4).c_str());
    return 0;
}
