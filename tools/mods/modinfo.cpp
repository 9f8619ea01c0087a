// modinfo <path>
//
// Opens a mod folder or package as the scan would (without a mod context) and prints its
// parsed manifest, or the opening error's text and its detail (exit status 1).
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include "tavrin/config.hpp"
#include "tavrin/mods/file_handle.hpp"
#include "tavrin/mods/manifest.hpp"

namespace {

using namespace tavrin;
using namespace tavrin::mods;

// Returns the exit status 1 so that main can end with `return fail(...)`. The text goes to
// standard output, where the manifest would have gone, and an empty detail prints no second line.
int fail(ModOpenError error, const std::string& detail) {
    std::printf("%s\n", error_message(error).c_str());
    if (!detail.empty()) std::printf("detail: %s\n", detail.c_str());
    return 1;
}

// The separator depends on whether the result is still empty, not on the position: {"a", "b"}
// gives "a, b", while {"", "a"} gives just "a". An empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

// "%g" keeps six significant digits and drops trailing zeros: 0.5 prints as "0.5", 10.0 as "10"
// and 1234567 as "1.23457e+06".
std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// Each get_if yields null unless the variant holds that type, so at most one branch adds details.
// An option of another type still prints its id, name and description.
void print_option(const config::ConfigOption& option) {
    std::printf("  %s \"%s\"", option.id.c_str(), option.name.c_str());
    if (const auto* e = std::get_if<config::ConfigOptionEnum>(&option.variant)) {
        std::vector<std::string> keys;
        std::string fallback;
        for (const auto& entry : e->options) {
            keys.push_back(entry.key);
            // The default is stored as a value but printed as a key. When several entries share
            // that value the last one is shown; when none has it, the default prints as an empty
            // text.
            if (entry.value == e->default_value) fallback = entry.key;
        }
        std::printf(" Enum [%s] default %s", joined(keys).c_str(), fallback.c_str());
    } else if (const auto* n = std::get_if<config::ConfigOptionNumber>(&option.variant)) {
        // `percent` only appends a word here; the numbers are printed as stored, without scaling.
        std::printf(" Number min %s max %s step %s precision %d%s default %s", number(n->min).c_str(),
                    number(n->max).c_str(), number(n->step).c_str(), n->precision,
                    n->percent ? " percent" : "", number(n->default_value).c_str());
    } else if (const auto* s = std::get_if<config::ConfigOptionString>(&option.variant)) {
        std::printf(" String default \"%s\"", s->default_value.c_str());
    } else if (const auto* b = std::get_if<config::ConfigOptionBool>(&option.variant)) {
        std::printf(" Bool default %s", b->default_value ? "true" : "false");
    }
    std::printf("\n");
    if (!option.description.empty()) std::printf("    %s\n", option.description.c_str());
}

// Sources and dependents are indices into schema.options, so the schema must be the one the rules
// belong to. The values are looked up by the dependent, not by the source, and every dependent
// listed needs an entry there.
void print_rules(const config::ConfigSchema& schema, const config::OptionDependencyMap& rules,
                 const char* what) {
    for (const auto& [source, dependents] : rules.dependents) {
        for (size_t dependent : dependents) {
            std::printf("  %s %s while %s is one of %zu value(s)\n", schema.options[dependent].id.c_str(),
                        what, schema.options[source].id.c_str(),
                        rules.dependency_values.at(dependent).size());
        }
    }
}

} // namespace

// Each stage returns at its first failure, so no manifest line is printed until the whole manifest
// has been parsed. Exit status 2 stands for wrong arguments, 1 for a mod that did not open.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: modinfo <mod folder or package>\n");
        return 2;
    }
    const std::filesystem::path path = argv[1];
    // The error_code overload reports a missing path through the status instead of throwing. The
    // same status serves the folder and file tests below, and it describes the target of a
    // symbolic link, not the link.
    std::error_code status_error;
    const auto status = std::filesystem::status(path, status_error);
    if (!std::filesystem::exists(status)) return fail(ModOpenError::DoesNotExist, "");

    ModManifest manifest;
    manifest.mod_root_path = path;
    // The file handle constructors report through this reference, so it must be tested before the
    // handle is used. It starts as Good for the case where they have nothing to report.
    ModOpenError error = ModOpenError::Good;
    if (std::filesystem::is_directory(status)) {
        manifest.file_handle = std::make_unique<LooseModFileHandle>(path, error);
    } else if (std::filesystem::is_regular_file(status)) {
        manifest.file_handle = std::make_unique<ZipModFileHandle>(path, error);
    } else {
        // Reached by paths that exist but are neither folder nor regular file, such as a device or
        // a socket.
        return fail(ModOpenError::NotAFileOrFolder, "");
    }
    if (error != ModOpenError::Good) return fail(error, "");

    // The flag decides whether the manifest is missing, not the number of bytes, so an empty
    // "mod.json" still goes to the parser and gets the parser's error.
    bool exists = false;
    const std::vector<char> bytes = manifest.file_handle->read_file("mod.json", exists);
    if (!exists) return fail(ModOpenError::NoManifest, "");
    // Handed to the parser by address; the option schema printed at the end is taken from it.
    config::Config settings;
    std::string detail;
    error = parse_mod_json(bytes, manifest, detail, &settings);
    if (error != ModOpenError::Good) return fail(error, detail);

    std::printf("id: %s\n", manifest.mod_id.c_str());
    std::printf("display_name: %s\n", manifest.display_name.c_str());
    std::printf("game_ids: %s\n", joined(manifest.game_ids).c_str());
    std::printf("version: %s\n", manifest.version.to_string().c_str());
    std::printf("minimum_tavrin_version: %s\n", manifest.minimum_tavrin_version.to_string().c_str());
    std::printf("authors: %s\n", joined(manifest.authors).c_str());
    std::printf("description: %s\n", manifest.description.c_str());
    std::printf("short_description: %s\n", manifest.short_description.c_str());
    std::printf("enabled_by_default: %s\n", manifest.enabled_by_default ? "true" : "false");
    std::printf("custom_gamemode: %s\n", manifest.custom_gamemode ? "true" : "false");
    std::printf("dependencies:\n");
    for (const Dependency& dependency : manifest.dependencies) {
        std::printf("  %s %s%s\n", dependency.mod_id.c_str(), dependency.version.to_string().c_str(),
                    dependency.optional ? " (optional)" : "");
    }
    std::printf("native_libraries:\n");
    for (const NativeLibraryManifest& library : manifest.native_libraries) {
        std::printf("  %s: %s\n", library.name.c_str(), joined(library.exports).c_str());
    }
    const config::ConfigSchema& schema = settings.get_config_schema();
    std::printf("config_schema:\n");
    for (const config::ConfigOption& option : schema.options)
        print_option(option);
    // The two rule sets are separate maps, so an option that can be both disabled and hidden
    // appears once in each pass.
    print_rules(schema, schema.disable_dependencies, "disabled");
    print_rules(schema, schema.hide_dependencies, "hidden");
    return 0;
}
