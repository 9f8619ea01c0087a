// Draw-call presets: keys and masks, their JSON forms, matching, and the library's match cache.
#include "Lumo/preset_draw_call.h"

#include <algorithm>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "Lumo/draw_call.h"
#include "Lumo/workload.h"
#include "preset_json.h"

namespace Lumo {

using namespace presetjson;

// Decides which material presets apply to a draw call. A key is built from the draw's status and
// texture tiles, and findMaterials looks its hash up in a cache; on a miss, walk tests every
// enabled preset against the key and records the materials found as a run of indices. The cache
// holds copies of the materials, so a changed material must be passed to updateMaterial, and a
// change in what matches needs clearMatchCache.
DrawCallKey DrawCallKey::fromDrawCall(const DrawCall& call, const Workload& workload) {
    DrawCallKey key;
    const DrawStatus& s = call.status;
    key.combineL = s.combine[0];
    key.combineH = s.combine[1];
    key.otherModeL = s.otherModeLow;
    key.otherModeH = s.otherModeHigh;
    key.geometryMode = s.geometryMode;
    const std::vector<TextureTileRecord>& tiles = workload.drawData.textureTiles;
    // Widened to 64 bits so that first + count cannot wrap around.
    const uint64_t first = s.firstTileIndex;
    const uint64_t count = std::min<uint64_t>(s.tileCount, 8);
    size_t slot = 0;
    for (uint64_t i = first; i < first + count && i < tiles.size(); ++i) {
        const TextureTileRecord& tile = tiles[i];
        // Tiles that are skipped leave no gap: hashes 7, 0, 9 are stored as 7, 9. This matters
        // because contains() stops listing at the first zero.
        if (tile.framebuffer == 0 && tile.hashOrCopyId != 0) key.tmemHashes[slot++] = tile.hashOrCopyId;
    }
    return key;
}

uint64_t DrawCallKey::hash() const {
    // The raw bytes are hashed, as operator== compares them, so every byte of the object must have
    // a defined value, including any padding.
    return XXH3_64bits(this, sizeof(DrawCallKey));
}

bool DrawCallKey::operator==(const DrawCallKey& other) const {
    return std::memcmp(this, &other, sizeof(DrawCallKey)) == 0;
}

void to_json(json& j, const DrawCallKey& key) {
    j = json::object();
    json hashes = json::array();
    for (uint64_t h : key.tmemHashes)
        hashes.push_back(h);
    j["tmemHashes"] = std::move(hashes);
    j["combineL"] = key.combineL;
    j["combineH"] = key.combineH;
    j["otherModeL"] = key.otherModeL;
    j["otherModeH"] = key.otherModeH;
    j["geometryMode"] = key.geometryMode;
}

void from_json(const json& j, DrawCallKey& key) {
    requireObject(j);
    DrawCallKey r;
    if (j.contains("textureHashes")) {
        // The values under "textureHashes" are not read; all eight slots get the all-ones value
        // instead.
        std::fill(std::begin(r.tmemHashes), std::end(r.tmemHashes), ~uint64_t(0));
    } else {
        readKey(j, "tmemHashes", [&](const json& list) {
            if (!list.is_array()) throwTypeError("array", list);
            // A shorter list leaves the remaining slots at their defaults, and elements past the
            // eighth are ignored.
            const size_t n = std::min<size_t>(list.size(), 8);
            for (size_t i = 0; i < n; ++i)
                inElement(i, [&] { r.tmemHashes[i] = readUint64(list[i]); });
        });
    }
    // The single 64-bit form takes precedence over the two halves: 0x0000000200000001 gives
    // combineL 1 and combineH 2.
    if (j.contains("combine")) {
        readKey(j, "combine", [&](const json& v) {
            const uint64_t combine = readUint64(v);
            r.combineL = uint32_t(combine);
            r.combineH = uint32_t(combine >> 32);
        });
    } else {
        readKey(j, "combineL", [&](const json& v) { r.combineL = readUint32(v); });
        readKey(j, "combineH", [&](const json& v) { r.combineH = readUint32(v); });
    }
    readKey(j, "otherModeL", [&](const json& v) { r.otherModeL = readUint32(v); });
    readKey(j, "otherModeH", [&](const json& v) { r.otherModeH = readUint32(v); });
    readKey(j, "geometryMode", [&](const json& v) { r.geometryMode = readUint32(v); });
    // Assigned last, so an error in any field leaves the caller's key unchanged.
    key = r;
}

void to_json(json& j, const DrawCallMask& mask) {
    j = json::object();
    j["otherModeL"] = mask.otherModeL;
    j["otherModeH"] = mask.otherModeH;
    j["geometryMode"] = mask.geometryMode;
    j["attribute"] = mask.attribute;
}

void from_json(const json& j, DrawCallMask& mask) {
    requireObject(j);
    DrawCallMask r;
    readKey(j, "otherModeL", [&](const json& v) { r.otherModeL = readUint32(v); });
    readKey(j, "otherModeH", [&](const json& v) { r.otherModeH = readUint32(v); });
    readKey(j, "geometryMode", [&](const json& v) { r.geometryMode = readUint32(v); });
    readKey(j, "attribute", [&](const json& v) { r.attribute = readUint64(v); });
    mask = r;
}

bool PresetDrawCall::readJson(const json& j) {
    if (!PresetBase::readJson(j)) return false;
    DrawCallKey k;
    DrawCallMask m;
    const auto filter = j.find("filter");
    // With "filter", one object carries both the key fields and the attribute bits, and "key" and
    // "mask" are ignored.
    if (filter != j.end()) {
        inKey("filter", [&] {
            from_json(*filter, k);
            readKey(*filter, "enabledAttributes", [&](const json& v) { m.attribute = readUint64(v); });
        });
        // This form has no bit masks of its own, so every bit of the three mode words is compared.
        m.otherModeL = m.otherModeH = m.geometryMode = 0xFFFFFFFFu;
    } else {
        readKey(j, "key", [&](const json& v) { from_json(v, k); });
        readKey(j, "mask", [&](const json& v) { from_json(v, m); });
    }
    std::string material = stringKey(j, "materialPresetName");
    // Everything that can throw on bad input is done by now, so the key, mask and material name
    // change together or not at all.
    key = k;
    mask = m;
    materialPresetName = std::move(material);
    return true;
}

bool PresetDrawCall::writeJson(json& j) const {
    if (!PresetBase::writeJson(j)) return false;
    j["key"] = key;
    j["mask"] = mask;
    j["materialPresetName"] = materialPresetName;
    return true;
}

namespace {

// Every non-zero hash of a occurs among b's hashes before b's first zero.
bool contains(const uint64_t (&a)[8], const uint64_t (&b)[8]) {
    // For b = {5, 0, 9} only 5 is listed; the 9 behind the zero is not searched.
    size_t listed = 0;
    while (listed < 8 && b[listed] != 0)
        ++listed;
    for (uint64_t h : a) {
        if (h == 0) continue;
        if (std::find(b, b + listed, h) == b + listed) return false;
    }
    return true;
}

} // namespace

// A group whose bit is clear in the attribute mask is not compared, so a preset with none of the
// four bits set matches every key.
bool PresetDrawCall::matches(const PresetDrawCall& p, const DrawCallKey& k) {
    const uint64_t a = p.mask.attribute;
    // Containment both ways compares the hashes as sets, whatever their order or repeats: {5, 9}
    // matches {9, 5, 5}. A preset without hashes matches only draws without hashes.
    if ((a & DrawCallMaskBits::Texture) != 0 &&
        !(contains(p.key.tmemHashes, k.tmemHashes) && contains(k.tmemHashes, p.key.tmemHashes))) {
        return false;
    }
    if ((a & DrawCallMaskBits::Combine) != 0 && p.key.combineL != k.combineL &&
        p.key.combineH != k.combineH) {
        return false;
    }
    // XOR leaves the differing bits and the mask keeps those that matter: 1100 against 1010
    // differs in 0110, which a mask of 1000 reduces to 0, a match.
    if ((a & DrawCallMaskBits::OtherMode) != 0 &&
        (((k.otherModeL ^ p.key.otherModeL) & p.mask.otherModeL) != 0 ||
         ((k.otherModeH ^ p.key.otherModeH) & p.mask.otherModeH) != 0)) {
        return false;
    }
    if ((a & DrawCallMaskBits::GeometryMode) != 0 &&
        ((k.geometryMode ^ p.key.geometryMode) & p.mask.geometryMode) != 0) {
        return false;
    }
    return true;
}

namespace {
// The runs of indices stay addressable by 32-bit offsets.
constexpr size_t MaxKeyMaterials = size_t(1) << 26;
} // namespace

// The range is built on a pointer into keyMaterials, which a later call may reallocate or clear,
// so use it before asking for another key. The material library is consulted only on a miss.
DrawCallLibrary::MaterialRange
DrawCallLibrary::findMaterials(const DrawCallKey& key, const PresetLibrary<PresetMaterial>& materialLibrary) {
    const uint64_t h = key.hash();
    const auto seen = seenKeys.find(h);
    if (seen != seenKeys.end())
        return MaterialRange(keyMaterials.data() + seen->second.first, seen->second.count);
    // A walk adds at most one index per preset, so checking for that many beforehand keeps the
    // limit without a test inside the loop.
    if (seenKeys.size() >= MaxSeenKeys || keyMaterials.size() + presets.size() > MaxKeyMaterials)
        clearMatchCache();
    return walk(h, key, materialLibrary);
}

DrawCallLibrary::MaterialRange DrawCallLibrary::walk(uint64_t h, const DrawCallKey& key,
                                                     const PresetLibrary<PresetMaterial>& materialLibrary) {
    const size_t first = keyMaterials.size();
    for (const auto& [name, preset] : presets) {
        if (!preset.enabled || !PresetDrawCall::matches(preset, key)) continue;
        const PresetMaterial* material = materialLibrary.find(preset.materialPresetName);
        if (material == nullptr) continue;
        // Each material name is copied once and shared by all runs. The index is the size before
        // the push_back, which is where the copy lands.
        const auto [index, added] =
            materialIndices.try_emplace(preset.materialPresetName, uint32_t(materials.size()));
        if (added) materials.push_back(*material);
        keyMaterials.push_back(index->second);
    }
    // Walked in name order; applied in the reverse, so the first name wins.
    std::reverse(keyMaterials.begin() + std::ptrdiff_t(first), keyMaterials.end());
    // If presets a and b name materials 0 and 1, the run holds 1, 0, and material 0 is applied
    // last.
    const KeyMaterials run{uint32_t(first), uint32_t(keyMaterials.size() - first)};
    // Empty runs are stored too, so a draw that matches nothing is not walked again.
    seenKeys.emplace(h, run);
    return MaterialRange(keyMaterials.data() + run.first, run.count);
}

// The runs refer to indices and the indices to materials, so the four containers must be emptied
// together.
void DrawCallLibrary::clearMatchCache() {
    materials.clear();
    materialIndices.clear();
    keyMaterials.clear();
    seenKeys.clear();
}

void DrawCallLibrary::updateMaterial(const std::string& name, const PresetMaterial& material) {
    const auto it = materialIndices.find(name);
    // Runs hold indices, so replacing the copy in place reaches every cached key. A name no walk
    // has met needs nothing, as it will be copied when first matched.
    if (it != materialIndices.end()) materials[it->second] = material;
}

} // namespace Lumo
