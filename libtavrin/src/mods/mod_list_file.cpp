// The mod list file and version rules.
#include "tavrin/mods/mod_list_file.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "tavrin/files.hpp"

namespace tavrin::mods {

namespace {

using nlohmann::json;

// An unreadable file and malformed JSON both give an empty result, so the caller can treat them
// alike and turn to the backup. With exceptions off, the parser reports bad input as a discarded
// value.
std::optional<json> parse_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::nullopt;
    return document;
}

// All or nothing: for ["a", 1] it returns false and leaves the output untouched, since the items
// are collected in a local vector first.
bool string_array(const json& value, std::vector<std::string>& out) {
    if (!value.is_array()) return false;
    std::vector<std::string> items;
    for (const json& item : value) {
        if (!item.is_string()) return false;
        items.push_back(item.get<std::string>());
    }
    out = std::move(items);
    return true;
}

} // namespace

// False means that neither the file nor its backup could be parsed. Valid JSON that is not an
// object still counts as loaded and changes nothing. A missing key leaves its output alone, while
// a wrong type empties latest_game_mode or mod_order.
bool load_mods_config_file(const std::filesystem::path& path, std::string& latest_game_mode,
                           std::unordered_set<std::string>& enabled_mods,
                           std::vector<std::string>& mod_order) {
    std::optional<json> document = parse_file(path);
    if (!document) document = parse_file(backup_path_of(path));
    if (!document) return false;
    if (!document->is_object()) return true;

    if (const auto it = document->find("enabled_mods"); it != document->end()) {
        std::vector<std::string> ids;
        // The ids are added to what the set already holds.
        if (string_array(*it, ids)) enabled_mods.insert(ids.begin(), ids.end());
    }
    if (const auto it = document->find("latest_game_mode"); it != document->end()) {
        latest_game_mode = it->is_string() ? it->get<std::string>() : std::string();
    }
    if (const auto it = document->find("mod_order"); it != document->end()) {
        std::vector<std::string> ids;
        mod_order = string_array(*it, ids) ? std::move(ids) : std::vector<std::string>();
    }
    return true;
}

bool save_mods_config_file(const std::filesystem::path& path, const std::string& latest_game_mode,
                           const std::unordered_set<std::string>& enabled_mods,
                           const std::vector<std::string>& mod_order) {
    // A hash set has no fixed order; sorting makes equal sets produce equal files.
    std::vector<std::string> enabled(enabled_mods.begin(), enabled_mods.end());
    std::sort(enabled.begin(), enabled.end());
    // The library's object keeps its keys in ascending order: exactly the file's order.
    const json document = {
        {"enabled_mods", enabled}, {"latest_game_mode", latest_game_mode}, {"mod_order", mod_order}};
    std::ofstream out =
        open_output_file_with_backup(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << document.dump(4);
    // Buffered data may fail to reach the disk only at the close, so the stream is checked after
    // it and before the new file is finalized.
    out.close();
    if (out.fail()) return false;
    return finalize_output_file_with_backup(path);
}

// The suffix plays no part, and equal versions are not older. 1.2.9 is older than 1.3.0 because
// the minor number decides before the patch.
bool is_older_version(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.minor != b.minor) return a.minor < b.minor;
    return a.patch < b.patch;
}

// The limit is inclusive: deprecated up to 1.2.0 covers 1.1.9 and 1.2.0, but not 1.2.1. Reason 0
// means not deprecated.
bool deprecation_covers(int32_t reason, const Version& deprecated_up_to, const Version& version) {
    if (reason == 0) return false;
    // This marker needs its own test, since by plain comparison -1.-1.-1 is older than any
    // ordinary version and would cover none.
    const bool every_version = deprecated_up_to.major == -1 && deprecated_up_to.minor == -1 &&
                               deprecated_up_to.patch == -1 && deprecated_up_to.suffix.empty();
    return every_version || !is_older_version(deprecated_up_to, version);
}

} // namespace tavrin::mods
