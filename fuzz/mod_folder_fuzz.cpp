// A mod folder through its file handle. The input is a path, a NUL, then the bytes of the
// folder's "mod.json" (also stored as "data/file.bin"): the handle reads the path as the
// loader would (it must stay inside the folder) and the manifest is parsed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_files.hpp"
#include "tavrin/config.hpp"
#include "tavrin/mods/file_handle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavrin::mods;
    const uint8_t* end = data + size;
    const uint8_t* separator = std::find(data, end, uint8_t(0));
    const std::string path(reinterpret_cast<const char*>(data), size_t(separator - data));
    const uint8_t* content = separator == end ? end : separator + 1;
    const size_t content_size = size_t(end - content);

    const std::filesystem::path root = tavrin_fuzz::scratch_folder("mod-folder") / "mod";
    std::filesystem::create_directories(root / "data");
    tavrin_fuzz::write_file(root / "mod.json", content, content_size);
    tavrin_fuzz::write_file(root / "data" / "file.bin", content, content_size);
    // A file beside the folder that no path may reach.
    static const bool outside = [] {
        const uint8_t secret[] = {'s', 'e', 'c', 'r', 'e', 't'};
        tavrin_fuzz::write_file(tavrin_fuzz::scratch_folder("mod-folder") / "secret", secret, sizeof(secret));
        return true;
    }();
    (void)outside;

    ModOpenError error = ModOpenError::Good;
    LooseModFileHandle handle(root, error);
    if (error != ModOpenError::Good) return 0;
    bool exists = false;
    const std::vector<char> read = handle.read_file(path, exists);
    // Only the folder's own files exist for the handle: the secret beside it never comes back.
    if (exists && read.size() == 6 && std::string(read.begin(), read.end()) == "secret" && content_size != 6)
        __builtin_trap();
    (void)handle.file_exists(path);
    const std::vector<char> manifest_bytes = handle.read_file("mod.json", exists);
    if (exists) {
        ModManifest manifest;
        std::string error_param;
        tavrin::config::Config config;
        (void)parse_mod_json(manifest_bytes, manifest, error_param, &config);
    }
    return 0;
}
