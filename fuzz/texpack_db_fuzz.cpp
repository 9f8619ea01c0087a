// A texture pack's database ("lumo.json") and its resolution against the pack's files. The
// input is the pack's file list (one path per line), a NUL, then the database: it is parsed
// as the pack loader parses it and every entry is tied to its file, operation and shift.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Lumo/replacement_database.h"
#include "memory_file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    const uint8_t* separator = std::find(data, end, uint8_t(0));
    std::vector<std::string> files;
    std::string line;
    for (const uint8_t* p = data; p < separator; p++) {
        if (*p == '\n') {
            if (!line.empty()) files.push_back(line);
            line.clear();
        } else {
            line.push_back(char(*p));
        }
    }
    if (!line.empty()) files.push_back(line);
    const uint8_t* json = separator == end ? data : separator + 1;

    lumo_test::MemoryFileSystem pack(files);
    pack.recording = false;
    try {
        const nlohmann::json parsed = nlohmann::json::parse(json, end, nullptr, true, false);
        Lumo::ReplacementDatabase database;
        from_json(parsed, database);
        Lumo::ReplacementResolvedPathMap resolved;
        Lumo::ReplacementPreloadSet preloads;
        database.resolvePaths(pack, 0, resolved, &preloads);
        database.resolveOperations(resolved);
        database.resolveShifts(resolved);
        database.buildHashIndex();
        for (const Lumo::ReplacementTexture& texture : database.textures) {
            (void)database.resolveOperation(texture.path, texture.operation);
            (void)database.resolveShift(texture.path, texture.shift);
            (void)Lumo::ReplacementDatabase::removeKnownExtension(texture.path);
        }
        nlohmann::json written;
        to_json(written, database);
        (void)written.dump();
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
