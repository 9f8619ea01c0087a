// A mod package (".vtm", a zip archive) through its file handle: the archive opened from
// memory, "mod.json" read and parsed, and every entry read by name as the loader would.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavrin/config.hpp"
#include "tavrin/mods/file_handle.hpp"
#include "tavrin/zip/reader.hpp"

namespace {

// Entries claiming more than this are not read (the harness would hold them whole).
constexpr uint64_t ReadLimit = uint64_t(16) << 20;
constexpr size_t EntryLimit = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavrin::mods;
    ModOpenError error = ModOpenError::Good;
    ZipModFileHandle handle(std::span<const uint8_t>(data, size), error);
    if (error != ModOpenError::Good || handle.archive() == nullptr) return 0;
    bool exists = false;
    const std::vector<char> manifest_bytes = handle.read_file("mod.json", exists);
    if (exists) {
        ModManifest manifest;
        std::string error_param;
        tavrin::config::Config config;
        (void)parse_mod_json(manifest_bytes, manifest, error_param, &config);
    }
    (void)handle.file_exists("mod_binary.bin");
    (void)handle.file_exists("");
    (void)handle.file_exists("../mod.json");
    size_t read = 0;
    for (const tavrin::zip::Entry& entry : handle.archive()->entries()) {
        if (read++ == EntryLimit) break;
        if (entry.uncompressed_size > ReadLimit) continue;
        (void)handle.read_file(entry.name, exists);
    }
    return 0;
}
