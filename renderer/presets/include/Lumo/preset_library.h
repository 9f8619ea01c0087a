// A library of named presets of one kind: an ordered map from name to preset, stored as one JSON
// file {"presets": [entries in name order]}, each entry holding "name" and the preset's keys
// (keys in ascending byte order, indent 4, one newline at the end; an empty library is "null").
//
// Loading never leaves half a file behind: the whole file is read into a fresh map, which is
// merged into the library (replacing presets of the same name) only when every entry was read.
// Any fault is one line on standard error naming the file and, where known, the preset and key;
// no exception leaves `load`. Saving writes a temporary file beside the library, flushes it to
// disk and renames it over the old file, which is kept as "<name>.bak".
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Lumo/preset_base.h"

namespace Lumo {

// The parts of the library file that do not depend on the kind.
namespace PresetLibraryFile {
using EntryReader = std::function<void(const std::string& name, const nlohmann::json& entry)>;
using Entries = std::vector<std::pair<const std::string*, const PresetBase*>>;

// Calls `read` for every entry with a non-empty name, in file order ("presets" as an array, or
// as an object member by member in key order; absent or null: no entries; a top-level null is an
// empty library). Throws PresetJsonError for a malformed entry, naming the preset where known.
void readEntries(const nlohmann::json& library, const EntryReader& read);
// The library value: null without entries, else {"presets": [...]}.
void writeEntries(nlohmann::json& library, const Entries& entries);
// Parses and reads the file; false after one line on standard error.
bool load(const std::filesystem::path& path, const EntryReader& read);
bool save(const std::filesystem::path& path, const Entries& entries);
} // namespace PresetLibraryFile

template <typename T> class PresetLibrary {
public:
    using Preset = T;

    // Adds the file's presets to the map (presets of the same name are replaced, others stay).
    bool load(const std::filesystem::path& path) {
        std::map<std::string, T> fresh;
        if (!PresetLibraryFile::load(path, reader(fresh))) return false;
        merge(std::move(fresh));
        return true;
    }
    bool save(const std::filesystem::path& path) const { return PresetLibraryFile::save(path, entries()); }

    // Map operations of the editors.
    T* find(const std::string& name) {
        const auto it = presets.find(name);
        return it == presets.end() ? nullptr : &it->second;
    }
    const T* find(const std::string& name) const {
        const auto it = presets.find(name);
        return it == presets.end() ? nullptr : &it->second;
    }
    // The preset of that name, a default-constructed one inserted when absent.
    T& findOrInsert(const std::string& name) { return presets[name]; }
    bool erase(const std::string& name) { return presets.erase(name) != 0; }
    void clear() { presets.clear(); }
    // Moves the preset's map node to a new name (the preset itself is not copied). False, with
    // nothing changed, when `from` is absent or `to` is taken.
    bool rename(const std::string& from, const std::string& to) {
        if (from == to) return presets.count(from) != 0;
        if (presets.count(to) != 0) return false;
        auto node = presets.extract(from);
        if (node.empty()) return false;
        node.key() = to;
        presets.insert(std::move(node));
        return true;
    }

    std::map<std::string, T> presets;

    // For the conversions below.
    PresetLibraryFile::EntryReader reader(std::map<std::string, T>& into) const {
        return [&into](const std::string& name, const nlohmann::json& entry) {
            T preset;
            if (preset.readJson(entry)) into.insert_or_assign(name, std::move(preset));
        };
    }
    PresetLibraryFile::Entries entries() const {
        PresetLibraryFile::Entries list;
        list.reserve(presets.size());
        for (const auto& [name, preset] : presets)
            list.emplace_back(&name, &preset);
        return list;
    }
    void merge(std::map<std::string, T>&& fresh) {
        if (presets.empty()) {
            presets = std::move(fresh);
            return;
        }
        for (auto& [name, preset] : fresh)
            presets.insert_or_assign(name, std::move(preset));
    }
};

template <typename T> void to_json(nlohmann::json& j, const PresetLibrary<T>& library) {
    PresetLibraryFile::writeEntries(j, library.entries());
}
// Adds the value's presets to the library, all or nothing (throws PresetJsonError).
template <typename T> void from_json(const nlohmann::json& j, PresetLibrary<T>& library) {
    std::map<std::string, T> fresh;
    PresetLibraryFile::readEntries(j, library.reader(fresh));
    library.merge(std::move(fresh));
}

} // namespace Lumo
