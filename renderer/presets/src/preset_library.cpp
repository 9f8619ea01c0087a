// The library file: parsing with a nesting limit, reading and writing the entries, and the
// crash-safe save.
#include "Lumo/preset_library.h"

#include <cstdio>
#include <fstream>
#include <system_error>
#include <type_traits>

#include "preset_json.h"
#include "tavrin/files.hpp"

namespace Lumo::PresetLibraryFile {

using presetjson::json;

namespace {

// Preset files nest a few levels (library, entry, lights, light, description, vector). The DOM
// builder of the JSON library keeps its own stack, but a value nested 100,000 deep would still
// recurse in every later copy, comparison or dump: such files are refused while parsing.
constexpr size_t MaxDepth = 128;

// Reads and writes preset libraries as JSON files. Loading takes the whole file as text, parses it
// with a limit on nesting, and hands each named entry to the caller's reader; errors gather the
// preset's name or its place on the way out and are printed once in load. Saving builds the
// complete text before it opens the output, then finalizes or discards that output, so a failure
// while serializing does not touch the file.
class DepthLimitedParser : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    // The true lets the base parser throw on a syntax error, so load can report the JSON library's
    // own message.
    explicit DepthLimitedParser(json& root) : json_sax_dom_parser(root, true) {}

    // The base methods are not virtual; these hide them, which works because sax_parse is a
    // template that calls through the parser's own type.
    bool start_object(size_t elements) {
        // Counted before the base builds the value, so a level that is too deep is never added.
        enter();
        return json_sax_dom_parser::start_object(elements);
    }
    bool end_object() {
        --depth_;
        return json_sax_dom_parser::end_object();
    }
    bool start_array(size_t elements) {
        enter();
        return json_sax_dom_parser::start_array(elements);
    }
    bool end_array() {
        --depth_;
        return json_sax_dom_parser::end_array();
    }

private:
    void enter() {
        // The 128th open level passes and the 129th throws. The end methods count back down, so
        // siblings do not add up.
        if (++depth_ > MaxDepth) {
            throw PresetJsonError({}, "the values are nested more than " + std::to_string(MaxDepth) +
                                          " levels deep");
        }
    }
    size_t depth_ = 0;
};

void readEntry(const json& entry, const EntryReader& read) {
    if (!entry.is_object()) presetjson::throwTypeError("object", entry);
    const auto name = entry.find("name");
    if (name == entry.end()) return; // nothing to store it under
    std::string text;
    presetjson::inKey("name", [&] { text = presetjson::readString(*name); });
    // An empty name is skipped like an absent one, without an error.
    if (text.empty()) return;
    try {
        read(text, entry);
    } catch (PresetJsonError& e) {
        // From here the error is known by its preset, and its path stays relative to the entry.
        e.setPreset(text);
        throw;
    } catch (const json::exception& e) {
        PresetJsonError error({}, presetjson::messageOf(e));
        error.setPreset(text);
        throw error;
    }
}

// An error of an entry whose name was read is reported by that name, else by its place.
template <typename Place, typename F> void inEntry(const Place& place, F&& f) {
    try {
        f();
    } catch (PresetJsonError& e) {
        // The index or key goes in first and "presets" second, as each is put in front: element 3
        // gives "presets[3]".
        if (e.preset().empty()) {
            if constexpr (std::is_integral_v<Place>) {
                e.prependIndex(place);
            } else {
                e.prependKey(place);
            }
            e.prependKey("presets");
        }
        throw;
    }
}

void report(const std::filesystem::path& path, const std::string& what) {
    std::error_code ec;
    std::string line = "Unable to read file at " + path.string() + ": " + what + ".";
    if (std::filesystem::exists(tavrin::backup_path_of(path), ec)) {
        line += " The previous version is kept at " + tavrin::backup_path_of(path).string() + ".";
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

// Entries are passed on one at a time, so when a later one throws, the earlier ones have already
// reached the reader.
void readEntries(const json& library, const EntryReader& read) {
    if (library.is_null()) return; // the form of an empty library
    if (!library.is_object()) {
        throw PresetJsonError({},
                              std::string("the library must be an object, but is ") + library.type_name());
    }
    const auto presets = library.find("presets");
    if (presets == library.end() || presets->is_null()) return;
    if (!presets->is_array() && !presets->is_object()) {
        PresetJsonError error({}, std::string("type must be array, but is ") + presets->type_name());
        error.prependKey("presets");
        throw error;
    }
    if (presets->is_array()) {
        for (size_t i = 0; i < presets->size(); ++i) {
            inEntry(i, [&] { readEntry((*presets)[i], read); });
        }
    } else {
        // In the object form the member's key only locates errors; the preset's name still comes
        // from "name" inside the entry.
        for (const auto& item : presets->items()) {
            const json& entry = item.value();
            inEntry(item.key(), [&] { readEntry(entry, read); });
        }
    }
}

void writeEntries(json& library, const Entries& entries) {
    // With no entries the library stays null and is saved as such, a form readEntries accepts.
    // Otherwise the first push_back turns it into an object with an array.
    library = nullptr;
    for (const auto& [name, preset] : entries) {
        json entry = json::object();
        entry["name"] = *name;
        preset->writeJson(entry);
        library["presets"].push_back(std::move(entry));
    }
}

bool load(const std::filesystem::path& path, const EntryReader& read) {
    std::string text;
    std::error_code ec;
    if (tavrin::read_whole_file(path, text, ec) != tavrin::FileReadResult::Ok) {
        std::fprintf(stderr, "Unable to open file at %s.\n", path.string().c_str());
        return false;
    }
    try {
        json library;
        DepthLimitedParser parser(library);
        if (!json::sax_parse(text, &parser)) throw PresetJsonError({}, "the file is not valid JSON");
        // The text is no longer needed once parsed, so its memory is released before the entries
        // are built.
        text.clear();
        text.shrink_to_fit();
        readEntries(library, read);
        return true;
    } catch (const PresetJsonError& e) {
        report(path, e.describe());
    } catch (const json::exception& e) {
        report(path, presetjson::messageOf(e));
    } catch (const std::exception& e) {
        report(path, e.what());
    }
    return false;
}

bool save(const std::filesystem::path& path, const Entries& entries) {
    std::string text;
    try {
        json library;
        writeEntries(library, entries);
        text = library.dump(4);
        text += '\n';
    } catch (const std::exception& e) {
        // A name that is not UTF-8 cannot be written as JSON.
        std::fprintf(stderr, "Error when saving file to %s.\n", path.string().c_str());
        return false;
    }
    // Binary mode keeps the line ends as written on every platform.
    std::ofstream out = tavrin::open_output_file_with_backup(path, std::ios::out | std::ios::binary);
    if (!out.is_open()) {
        std::fprintf(stderr, "Unable to save file to %s.\n", path.string().c_str());
        return false;
    }
    out.write(text.data(), std::streamsize(text.size()));
    out.flush();
    out.close();
    // The stream's failure state persists, so one test after closing covers the write, the flush
    // and the close. Finalizing comes only after that.
    if (out.fail() || !tavrin::finalize_output_file_with_backup(path)) {
        tavrin::discard_output_file_with_backup(path);
        std::fprintf(stderr, "Error when saving file to %s.\n", path.string().c_str());
        return false;
    }
    return true;
}

} // namespace Lumo::PresetLibraryFile
