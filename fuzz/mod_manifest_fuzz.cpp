// A mod's "mod.json": parsed as the installer checks it (no configuration) and as a scan reads
// it (its "config_schema" options added to a fresh configuration).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tavrin/config.hpp"
#include "tavrin/mods/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const char> bytes(reinterpret_cast<const char*>(data), size);
    std::string error_param;
    tavrin::mods::ModManifest checked;
    (void)tavrin::mods::parse_mod_json(bytes, checked, error_param, nullptr);
    tavrin::mods::ModManifest scanned;
    tavrin::config::Config config;
    if (tavrin::mods::parse_mod_json(bytes, scanned, error_param, &config) ==
        tavrin::mods::ModOpenError::Good) {
        (void)tavrin::mods::is_safe_mod_id(scanned.mod_id);
        for (const tavrin::mods::Dependency& dependency : scanned.dependencies)
            (void)dependency;
    }
    return 0;
}
