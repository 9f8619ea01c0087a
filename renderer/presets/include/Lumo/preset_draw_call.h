// Draw-call presets: a key describing a class of draw calls (the TMEM hashes of its textures,
// its combiner, other-mode and geometry-mode words), a mask saying which parts are compared, and
// the material preset to apply. The draw-call library matches every draw call of every frame
// against its presets and caches the result per key hash.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Lumo/preset_library.h"
#include "Lumo/preset_material.h"

namespace Lumo {

struct DrawCall;
class Workload;

struct DrawCallKey {
    // The usable TMEM hashes of the draw's first eight tiles in tile order, zeros after them.
    uint64_t tmemHashes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t combineL = 0;
    uint32_t combineH = 0;
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    uint8_t zero[4] = {0, 0, 0, 0}; // hashed with the rest, always zero

    // The key of one draw call of a workload. A tile that samples a framebuffer tile copy, or has
    // hash 0, gives no hash; the usable ones fill the first slots (so a draw whose first tile is a
    // tile copy still has a key that its own preset's texture test accepts).
    static DrawCallKey fromDrawCall(const DrawCall& call, const Workload& workload);
    // XXH3-64, seed 0, of the 88 bytes.
    uint64_t hash() const;
    // Byte-equal keys.
    bool operator==(const DrawCallKey& other) const;
};
static_assert(sizeof(DrawCallKey) == 88);

// Draw attribute numbers the mask's attribute set tests (bit values).
namespace DrawCallMaskBits {
constexpr uint64_t Combine = 0x80;
constexpr uint64_t Texture = 0x100;
constexpr uint64_t OtherMode = 0x200;
constexpr uint64_t GeometryMode = 0x800;
} // namespace DrawCallMaskBits

struct DrawCallMask {
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    uint64_t attribute = 0; // bit n: draw attribute n is tested (only 7, 8, 9 and 11 have an effect)
};

void to_json(nlohmann::json& j, const DrawCallKey& key);
void from_json(const nlohmann::json& j, DrawCallKey& key);
void to_json(nlohmann::json& j, const DrawCallMask& mask);
void from_json(const nlohmann::json& j, DrawCallMask& mask);

class PresetDrawCall : public PresetBase {
public:
    PresetDrawCall() = default;
    PresetDrawCall(const PresetDrawCall&) = default;
    PresetDrawCall& operator=(const PresetDrawCall&) = default;
    ~PresetDrawCall() override = default;

    // {"key", "mask", "materialPresetName"}, or the older {"filter": key fields and
    // "enabledAttributes"} form, which compares every mode bit and is never written.
    bool readJson(const nlohmann::json& j) override;
    bool writeJson(nlohmann::json& j) const override;

    // Whether the preset's key and mask accept a draw call's key:
    // Texture (0x100): each key's non-zero hashes occur in the other's hashes before its first 0;
    // Combine (0x80): either combiner word equal; OtherMode (0x200) and GeometryMode (0x800):
    // equal under the mask. An attribute set of 0 matches every draw call.
    static bool matches(const PresetDrawCall& preset, const DrawCallKey& key);

    DrawCallKey key;
    DrawCallMask mask;
    std::string materialPresetName; // empty: none
};

class DrawCallLibrary : public PresetLibrary<PresetDrawCall> {
public:
    // A key's material indices (into `materials`), in application order: the materials of the
    // matching enabled presets in descending name order, so the preset whose name sorts first is
    // applied last and wins. Valid until the next findMaterials or clearMatchCache.
    using MaterialRange = std::span<const uint32_t>;

    // The first call for a key hash walks the presets and caches the result; later calls are one
    // hash and one lookup. Past MaxSeenKeys distinct keys the cache starts over, so a game that
    // makes new keys every frame does not grow it without bound.
    MaterialRange findMaterials(const DrawCallKey& key, const PresetLibrary<PresetMaterial>& materialLibrary);
    void clearMatchCache();
    // Refreshes the cached copy of a material (nothing when it is not cached).
    void updateMaterial(const std::string& name, const PresetMaterial& material);

    static constexpr size_t MaxSeenKeys = 1000000;

    // The match cache.
    struct KeyMaterials {
        uint32_t first = 0; // into keyMaterials
        uint32_t count = 0;
    };
    std::vector<PresetMaterial> materials;                     // copies, in order of first use
    std::unordered_map<std::string, uint32_t> materialIndices; // material name -> index
    std::vector<uint32_t> keyMaterials;                        // every seen key's run of indices
    std::unordered_map<uint64_t, KeyMaterials> seenKeys;       // key hash -> its run

private:
    MaterialRange walk(uint64_t hash, const DrawCallKey& key,
                       const PresetLibrary<PresetMaterial>& materialLibrary);
};

} // namespace Lumo
