#pragma once
// The replacement database of a texture pack ("lumo.json"): which image file of the pack
// replaces which game texture (keyed by the texture's TMEM hash), how it is loaded and
// whether its coordinates are shifted, with pack-wide defaults and wildcard filters.
//
// The model is plain data. Reading goes through the JSON library and lets its exceptions
// reach the caller; callers read into a fresh database and drop it on error.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace Lumo {

class FileSystem;

// The enumerations' JSON texts are fixed and read by table order: a text that matches
// no row reads as the first row.
enum class ReplacementAutoPath : uint32_t { Lumo = 0, Rice = 1 };
enum class ReplacementOperation : uint32_t { Preload = 0, Stream = 1, Stall = 2, Auto = 3 };
enum class ReplacementShift : uint32_t { None = 0, Half = 1, Auto = 2 };

// The JSON text of a value; a value outside the table gives the first row's text.
const char* toText(ReplacementAutoPath value);
const char* toText(ReplacementOperation value);
const char* toText(ReplacementShift value);

struct ReplacementConfiguration {
    ReplacementAutoPath autoPath = ReplacementAutoPath::Lumo;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    ReplacementShift defaultShift = ReplacementShift::Half;
    uint32_t configurationVersion = 3;
    uint32_t hashVersion = 5;
};

struct ReplacementHashes {
    std::string lumo; // the 64-bit TMEM hash as 16 hexadecimal digits: the entry's key
    std::string rice; // the key of files named in the rice scheme
};

struct ReplacementTexture {
    std::string path; // as written in the file; empty: found by the auto path
    ReplacementHashes hashes;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
};

struct ReplacementOperationFilter {
    std::string wildcard;
    ReplacementOperation operation = ReplacementOperation::Stream;
};

struct ReplacementShiftFilter {
    std::string wildcard;
    ReplacementShift shift = ReplacementShift::Half;
};

// One entry of a pack tied to its image file.
struct ReplacementResolvedPath {
    uint32_t directoryIndex = 0;
    uint64_t hash = 0;
    std::string relativePath; // pack-relative, '/' separators
    ReplacementOperation resolvedOperation = ReplacementOperation::Auto;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift resolvedShift = ReplacementShift::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
};

using ReplacementResolvedPathMap = std::unordered_map<uint64_t, ReplacementResolvedPath>;
using ReplacementPreloadSet = std::unordered_set<std::string>;

struct ReplacementDatabase {
    ReplacementConfiguration configuration;
    std::vector<ReplacementTexture> textures;
    std::vector<ReplacementOperationFilter> operationFilters;
    std::vector<ReplacementShiftFilter> shiftFilters;
    std::vector<std::string> extraFiles;
    std::unordered_map<uint64_t, uint32_t> hashToTextureIndex;

    // Rebuilds the index from `textures`; a later entry of one hash wins.
    void buildHashIndex();
    // Overwrites the entry of the same hash in place, or appends; returns its position.
    uint32_t addReplacement(const ReplacementTexture& texture);
    // A copy of the entry, or a default-constructed one when the hash is not indexed.
    ReplacementTexture getReplacement(uint64_t hash) const;
    ReplacementTexture getReplacement(const std::string& hashText) const;

    // The operation (shift) itself unless it is Auto; else the default as refined by the
    // filters, the last matching filter winning.
    ReplacementOperation resolveOperation(std::string_view path, ReplacementOperation operation) const;
    ReplacementShift resolveShift(std::string_view path, ReplacementShift shift) const;

    // Ties every entry to its file in the pack and adds a record per hash to `resolvedPaths`
    // (records already there are kept). Paths of records resolved to Preload go into
    // `preloadSet` when one is given. Entries whose file is missing, or whose path leads
    // out of the pack, stay unresolved; nothing is reported.
    void resolvePaths(FileSystem& fileSystem, uint32_t directoryIndex,
                      ReplacementResolvedPathMap& resolvedPaths, ReplacementPreloadSet* preloadSet) const;
    // Compute the records' resolved operation (shift) afresh from their own values.
    void resolveOperations(ReplacementResolvedPathMap& resolvedPaths) const;
    void resolveShifts(ReplacementResolvedPathMap& resolvedPaths) const;

    // The path without a trailing ".dds" or ".png" (compared without letter case).
    static std::string removeKnownExtension(const std::string& path);
    // "%016lx" and "%08x".
    static std::string hashToString(uint64_t hash);
    static std::string hashToString(uint32_t hash);
    // Like strtoull with base 16: "0x1F" and "1f" give 31, "" gives 0, overflow 2^64 - 1.
    static uint64_t stringToHash(std::string_view text);
};

// Wildcard of the filters: '?' one byte, '*' any run (also of '/'), letter case significant.
bool matchWildcard(std::string_view pattern, std::string_view path);

// JSON reading and writing. Type errors are the JSON library's exceptions.
void from_json(const nlohmann::json& json, ReplacementConfiguration& configuration);
void from_json(const nlohmann::json& json, ReplacementHashes& hashes);
void from_json(const nlohmann::json& json, ReplacementTexture& texture);
void from_json(const nlohmann::json& json, ReplacementOperationFilter& filter);
void from_json(const nlohmann::json& json, ReplacementShiftFilter& filter);
void from_json(const nlohmann::json& json, ReplacementDatabase& database);
void to_json(nlohmann::json& json, const ReplacementConfiguration& configuration);
void to_json(nlohmann::json& json, const ReplacementHashes& hashes);
void to_json(nlohmann::json& json, const ReplacementTexture& texture);
void to_json(nlohmann::json& json, const ReplacementOperationFilter& filter);
void to_json(nlohmann::json& json, const ReplacementShiftFilter& filter);
void to_json(nlohmann::json& json, const ReplacementDatabase& database);

// The database's file text: members in byte order, indent 4, one newline at the end.
// Throws the JSON library's type error 316 for a text that is not UTF-8.
std::string databaseToText(const ReplacementDatabase& database);

} // namespace Lumo
