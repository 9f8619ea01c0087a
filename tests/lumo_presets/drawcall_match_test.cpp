// Draw-call presets: the key's JSON forms, the key of a draw call, the match rules and the
// library's match cache.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Lumo/draw_call.h"
#include "Lumo/preset_draw_call.h"
#include "Lumo/workload.h"

using nlohmann::json;

namespace {

namespace Bits = Lumo::DrawCallMaskBits;

// A function that returns a value cannot use ASSERT, so a refused preset is reported and then
// returned as far as it was filled. Malformed JSON text throws from the parser before that.
Lumo::PresetDrawCall presetFromJson(const char* text) {
    Lumo::PresetDrawCall preset;
    EXPECT_TRUE(preset.readJson(json::parse(text))) << text;
    return preset;
}

// Takes at most eight hashes, since the index is not checked against the array. Slots not given
// stay zero: {1, 2} becomes 1, 2 and six zeros, and the match rules treat the first zero as the
// end of the list.
Lumo::DrawCallKey keyWithHashes(std::initializer_list<uint64_t> hashes) {
    Lumo::DrawCallKey key;
    size_t i = 0;
    for (uint64_t h : hashes)
        key.tmemHashes[i++] = h;
    return key;
}

// The roughness serves as a label: the cache tests recognise a material by this number after it
// has been copied.
Lumo::PresetMaterial material(float roughness) {
    Lumo::PresetMaterial m;
    m.description.roughnessFactor = roughness;
    m.description.enabledAttributes = Lumo::MaterialAttribute::RoughnessFactor;
    return m;
}

} // namespace

TEST(DrawCallKeyJson, Forms) {
    const uint64_t ones = ~uint64_t(0);
    // The rows are filled by position, with the low word ahead of the high word in both the
    // combine and the mode pairs.
    struct Case {
        const char* name;
        const char* preset;
        std::vector<uint64_t> hashes; // eight
        uint32_t combineL, combineH, otherModeL, otherModeH, geometryMode;
        uint32_t maskL, maskH, maskGeometry;
        uint64_t attribute;
    };
    // The 64-bit combine number 81985529216486895 is 0x0123456789ABCDEF, so its low half
    // 0x89ABCDEF lands in combineL and its high half 0x01234567 in combineH, and the separate 5
    // and 6 beside it lose. The attribute 4294967808 is 0x100000200, with a bit above the low 32,
    // so reading it as a 32-bit number would give 0x200 and fail.
    const Case cases[] = {
        {"key and mask absent", R"({"enabled": true})", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"combine splits",
         R"({"enabled": true, "key": {"combine": 81985529216486895, "combineL": 5, "combineH": 6}})",
         {0, 0, 0, 0, 0, 0, 0, 0},
         0x89ABCDEF,
         0x01234567,
         0,
         0,
         0,
         0,
         0,
         0,
         0},
        {"three hashes padded",
         R"({"enabled": true, "key": {"tmemHashes": [1, 2, 3]}})",
         {1, 2, 3, 0, 0, 0, 0, 0},
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0},
        {"ten hashes cut",
         R"({"enabled": true, "key": {"tmemHashes": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]}})",
         {1, 2, 3, 4, 5, 6, 7, 8},
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0},
        {"textureHashes wins",
         R"({"enabled": true, "key": {"textureHashes": "any", "tmemHashes": [1]}})",
         {ones, ones, ones, ones, ones, ones, ones, ones},
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0},
        {"all fields",
         R"({"enabled": true, "key": {"combineL": 1, "combineH": 2, "otherModeL": 3, "otherModeH": 4, "geometryMode": 5},
             "mask": {"otherModeL": 48, "otherModeH": 7, "geometryMode": 8, "attribute": 4294967808}})",
         {0, 0, 0, 0, 0, 0, 0, 0},
         1,
         2,
         3,
         4,
         5,
         48,
         7,
         8,
         0x100000200},
        {"filter form",
         R"({"enabled": true, "filter": {"otherModeL": 3, "tmemHashes": [9], "enabledAttributes": 2560},
             "key": {"otherModeL": 99}, "mask": {"otherModeL": 1}})",
         {9, 0, 0, 0, 0, 0, 0, 0},
         0,
         0,
         3,
         0,
         0,
         0xFFFFFFFF,
         0xFFFFFFFF,
         0xFFFFFFFF,
         0xA00},
        {"filter without attributes",
         R"({"enabled": true, "filter": {}})",
         {0, 0, 0, 0, 0, 0, 0, 0},
         0,
         0,
         0,
         0,
         0,
         0xFFFFFFFF,
         0xFFFFFFFF,
         0xFFFFFFFF,
         0},
    };
    for (const Case& c : cases) {
        // A preset with a filter takes its key from there and ignores the key and mask beside it:
        // otherModeL is 3, not 99. Its three mode masks become all ones, and enabledAttributes,
        // 2560 or 0xA00, becomes the mask's attribute, or 0 when absent.
        const Lumo::PresetDrawCall p = presetFromJson(c.preset);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(p.key.tmemHashes[i], c.hashes[i]) << c.name << " hash " << i;
        EXPECT_EQ(p.key.combineL, c.combineL) << c.name;
        EXPECT_EQ(p.key.combineH, c.combineH) << c.name;
        EXPECT_EQ(p.key.otherModeL, c.otherModeL) << c.name;
        EXPECT_EQ(p.key.otherModeH, c.otherModeH) << c.name;
        EXPECT_EQ(p.key.geometryMode, c.geometryMode) << c.name;
        EXPECT_EQ(p.mask.otherModeL, c.maskL) << c.name;
        EXPECT_EQ(p.mask.otherModeH, c.maskH) << c.name;
        EXPECT_EQ(p.mask.geometryMode, c.maskGeometry) << c.name;
        EXPECT_EQ(p.mask.attribute, c.attribute) << c.name;

        // Written back in the key/mask form only, and read back the same.
        json j;
        ASSERT_TRUE(p.writeJson(j));
        EXPECT_FALSE(j.contains("filter")) << c.name;
        EXPECT_FALSE(j["key"].contains("combine")) << c.name;
        EXPECT_FALSE(j["key"].contains("textureHashes")) << c.name;
        // The size is eight however many hashes were read. This check also gives the two before it
        // their weight, because they would pass on an empty key object as well.
        EXPECT_EQ(j["key"]["tmemHashes"].size(), 8u) << c.name;
        // Reading into a new preset makes sure that no value can survive from the first read.
        Lumo::PresetDrawCall back;
        ASSERT_TRUE(back.readJson(j));
        EXPECT_EQ(back.key, p.key) << c.name;
        EXPECT_EQ(back.mask.otherModeL, p.mask.otherModeL) << c.name;
        EXPECT_EQ(back.mask.otherModeH, p.mask.otherModeH) << c.name;
        EXPECT_EQ(back.mask.geometryMode, p.mask.geometryMode) << c.name;
        EXPECT_EQ(back.mask.attribute, p.mask.attribute) << c.name;
    }
}

TEST(DrawCallKey, HashAndKeyOfADrawCall) {
    Lumo::DrawCallKey key = keyWithHashes({1, 2});
    key.combineL = 0x11;
    key.geometryMode = 0x22;
    // The expected hash input is laid out by hand: eight hashes in bytes 0-63, combineL at 64,
    // geometryMode at 80 and four closing bytes, 84-87, that are zero. Those last bytes are hashed
    // too, so they must be zero in every key, or equal keys would hash differently.
    uint8_t bytes[88] = {};
    std::memcpy(bytes, key.tmemHashes, 64);
    std::memcpy(bytes + 64, &key.combineL, 4);
    std::memcpy(bytes + 80, &key.geometryMode, 4);
    EXPECT_EQ(key.hash(), XXH3_64bits(bytes, sizeof(bytes)));
    EXPECT_EQ(key.hash(), XXH3_64bits_withSeed(bytes, sizeof(bytes), 0));

    Lumo::Workload workload;
    // The first field holds either a texture hash or the id of a copy, depending on the
    // framebuffer field. An id must not enter the key as if it were a hash.
    auto tile = [](uint64_t hash, bool copy) {
        Lumo::TextureTileRecord t{};
        t.hashOrCopyId = hash;
        t.framebuffer = copy ? 1 : 0;
        return t;
    };
    // Tiles of the draw from index 2: a tile copy, H 0xA, hash 0, H 0xB, then six more usable
    // tiles of which only the first four fall within the first eight tiles.
    workload.drawData.textureTiles = {tile(0x77, false), tile(0x77, false), tile(0x55, true),
                                      tile(0xA, false),  tile(0, false),    tile(0xB, false),
                                      tile(0xC, false),  tile(0xD, false),  tile(0xE, false),
                                      tile(0xF, false),  tile(0x10, false), tile(0x11, false)};
    Lumo::DrawCall call;
    // The draw covers ten tiles from index 2, but only the first eight, indexes 2 to 9, are looked
    // at. Dropping the copy 0x55 and the zero leaves 0xA to 0xF; 0x10 and 0x11 at indexes 10 and
    // 11 are out of reach.
    call.status.firstTileIndex = 2;
    call.status.tileCount = 10;
    call.status.combine[0] = 0x12345678;
    call.status.combine[1] = 0x9ABCDEF0;
    call.status.otherModeLow = 0x30;
    call.status.otherModeHigh = 0x80000;
    call.status.geometryMode = 0x20004;
    const Lumo::DrawCallKey k = Lumo::DrawCallKey::fromDrawCall(call, workload);
    // Skipped tiles leave no gap: the usable hashes move up and the zeros gather at the end.
    // Matching depends on this, since a zero in front would hide the hashes behind it.
    const uint64_t expected[8] = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0, 0};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(k.tmemHashes[i], expected[i]) << i;
    // The status words arrive unchanged. Masks belong to the preset and are applied when matching,
    // not when the key is made.
    EXPECT_EQ(k.combineL, 0x12345678u);
    EXPECT_EQ(k.combineH, 0x9ABCDEF0u);
    EXPECT_EQ(k.otherModeL, 0x30u);
    EXPECT_EQ(k.otherModeH, 0x80000u);
    EXPECT_EQ(k.geometryMode, 0x20004u);

    // A draw whose first tile is a tile copy is still matched on textures by a preset made from it.
    call.status.firstTileIndex = 2;
    call.status.tileCount = 2;
    Lumo::PresetDrawCall own;
    own.key = Lumo::DrawCallKey::fromDrawCall(call, workload);
    own.mask.attribute = Bits::Texture;
    EXPECT_EQ(own.key.tmemHashes[0], 0xAu);
    EXPECT_TRUE(Lumo::PresetDrawCall::matches(own, own.key));

    // Tiles past the workload's list are not read.
    call.status.firstTileIndex = 11;
    // The draw claims indexes 11 to 15 while the list has twelve tiles, so index 11 is the one
    // tile that can be read.
    call.status.tileCount = 5;
    const Lumo::DrawCallKey tail = Lumo::DrawCallKey::fromDrawCall(call, workload);
    EXPECT_EQ(tail.tmemHashes[0], 0x11u);
    EXPECT_EQ(tail.tmemHashes[1], 0u);
}

// The texture rule compares two sets in both directions: each nonzero hash of one side must occur
// in the other side's list, and a list being searched ends at its first zero. Order and repeats do
// not count. Preset {0, H1} against draw {H1} fails because the draw's H1 is looked up in a list
// that ends at slot 0; preset {H1, 0, H2} against {H1} fails because H2 is still tested and not
// found.
TEST(DrawCallMatch, Rules) {
    const uint64_t H1 = 0x1111, H2 = 0x2222, H3 = 0x3333;
    struct Case {
        const char* name;
        uint64_t attribute;
        Lumo::DrawCallKey preset;
        Lumo::DrawCallMask mask;
        Lumo::DrawCallKey draw;
        bool matches;
    };
    // The hashes stay zero in these keys, so a texture test on two of them compares two empty
    // lists and passes.
    auto modes = [](uint32_t cl, uint32_t ch, uint32_t ol, uint32_t oh, uint32_t g) {
        Lumo::DrawCallKey k;
        k.combineL = cl;
        k.combineH = ch;
        k.otherModeL = ol;
        k.otherModeH = oh;
        k.geometryMode = g;
        return k;
    };
    // The fourth field, the attribute, is left at 0 here and filled in from the row by the loop.
    auto mask = [](uint32_t l, uint32_t h, uint32_t g) { return Lumo::DrawCallMask{l, h, g, 0}; };
    // Combine passes when either word is equal, so (1, 2) matches (1, 9) and (9, 2) but not (2,
    // 1). The mode words must agree in the bits under the mask: 0x30 against 0x20 differs in 0x10,
    // which mask 0x30 covers, so it fails; 0x30 against 0xFFFFFFFF differs only outside that mask
    // and passes. The attribute 0xFFFFFFFFFFFFF47F sets all bits but 7, 8, 9 and 11, and the row
    // matches although every word differs.
    const Case cases[] = {
        {"texture: same hashes in another order",
         Bits::Texture,
         keyWithHashes({H1, H2}),
         {},
         keyWithHashes({H2, H1}),
         true},
        {"texture: a hash twice",
         Bits::Texture,
         keyWithHashes({H1, H2}),
         {},
         keyWithHashes({H1, H1, H2}),
         true},
        {"texture: a hash missing", Bits::Texture, keyWithHashes({H1, H2}), {}, keyWithHashes({H1}), false},
        {"texture: the draw's list ends at its first zero",
         Bits::Texture,
         keyWithHashes({H1, H2}),
         {},
         keyWithHashes({0, H1, H2}),
         false},
        {"texture: a zero is skipped in the tested list only",
         Bits::Texture,
         keyWithHashes({H1, 0, H2}),
         {},
         keyWithHashes({H1}),
         false},
        {"texture: a stored zero before a hash ends its list",
         Bits::Texture,
         keyWithHashes({0, H1}),
         {},
         keyWithHashes({H1}),
         false},
        {"texture: an extra hash in the draw",
         Bits::Texture,
         keyWithHashes({H1, H2}),
         {},
         keyWithHashes({H1, H2, H3}),
         false},
        {"texture: no hashes match no hashes", Bits::Texture, keyWithHashes({}), {}, keyWithHashes({}), true},
        {"texture: no hashes against a textured draw",
         Bits::Texture,
         keyWithHashes({}),
         {},
         keyWithHashes({H1}),
         false},
        {"texture bit clear", 0, keyWithHashes({H1}), {}, keyWithHashes({H3}), true},
        {"combine: low word equal", Bits::Combine, modes(1, 2, 0, 0, 0), {}, modes(1, 9, 0, 0, 0), true},
        {"combine: high word equal", Bits::Combine, modes(1, 2, 0, 0, 0), {}, modes(9, 2, 0, 0, 0), true},
        {"combine: neither", Bits::Combine, modes(1, 2, 0, 0, 0), {}, modes(2, 1, 0, 0, 0), false},
        {"other mode: outside the mask", Bits::OtherMode, modes(0, 0, 0x30, 0, 0), mask(0x30, 0, 0),
         modes(0, 0, 0xFFFFFFCF | 0x30, 0x1234, 0), true},
        {"other mode: low bit 4 differs", Bits::OtherMode, modes(0, 0, 0x30, 0, 0), mask(0x30, 0, 0),
         modes(0, 0, 0x20, 0, 0), false},
        {"other mode: high word under its mask", Bits::OtherMode, modes(0, 0, 0, 0x100, 0), mask(0, 0x100, 0),
         modes(0, 0, 0, 0, 0), false},
        {"geometry mode: under the mask", Bits::GeometryMode, modes(0, 0, 0, 0, 0x20000), mask(0, 0, 0x20000),
         modes(0, 0, 0, 0, 0x20004), true},
        {"geometry mode: lighting differs", Bits::GeometryMode, modes(0, 0, 0, 0, 0x20000),
         mask(0, 0, 0x20000), modes(0, 0, 0, 0, 4), false},
        {"attribute set 0 matches everything", 0, modes(1, 2, 3, 4, 5), mask(~0u, ~0u, ~0u),
         modes(6, 7, 8, 9, 10), true},
        {"untested attribute bits do nothing", 0xFFFFFFFFFFFFF47Full, modes(1, 2, 3, 4, 5),
         mask(~0u, ~0u, ~0u), modes(6, 7, 8, 9, 10), true},
        {"every test at once", Bits::Texture | Bits::Combine | Bits::OtherMode | Bits::GeometryMode,
         modes(1, 2, 0x30, 0, 4), mask(0x30, 0, 4), modes(1, 3, 0x31, 7, 5), true},
    };
    for (const Case& c : cases) {
        Lumo::PresetDrawCall p;
        p.key = c.preset;
        p.mask = c.mask;
        // This has to follow the copy of the mask, which would otherwise put the attribute back to
        // the mask's own 0 and switch all tests off.
        p.mask.attribute = c.attribute;
        EXPECT_EQ(Lumo::PresetDrawCall::matches(p, c.draw), c.matches) << c.name;
    }
}

TEST(DrawCallLibraryCache, FindMaterials) {
    Lumo::PresetLibrary<Lumo::PresetMaterial> materials;
    materials.presets["Ma"] = material(0.1f);
    materials.presets["Mb"] = material(0.2f);
    materials.presets["Mc"] = material(0.3f);
    // A draw-call preset holds just the name of a material; the library looks the name up in the
    // other collection and keeps its own copies of the materials it found.
    Lumo::DrawCallLibrary library;
    // Presets a, b and c leave the attribute at its default, which tests nothing, so they match
    // any key.
    library.presets["a"].materialPresetName = "Ma";
    library.presets["b"].materialPresetName = "Mb";
    library.presets["c"].materialPresetName = "Mc";
    // The next three presets must add nothing for the key used below: one is disabled, one names a
    // material that does not exist, and one asks for hash 5 while the key carries 7.
    library.presets["d disabled"].materialPresetName = "Ma";
    library.presets["d disabled"].enabled = false;
    library.presets["e absent"].materialPresetName = "no such material";
    library.presets["f textured"].materialPresetName = "Ma";
    library.presets["f textured"].mask.attribute = Bits::Texture;
    library.presets["f textured"].key = keyWithHashes({5});

    const Lumo::DrawCallKey key = keyWithHashes({7});
    // A range yields indexes into library.materials, the library's own copies, not into the
    // collection passed in. Three characters of the printed number are enough: 0.300000 becomes
    // "0.3".
    auto names = [&](Lumo::DrawCallLibrary::MaterialRange range) {
        std::string out;
        for (uint32_t i : range)
            out += std::to_string(library.materials[i].description.roughnessFactor).substr(0, 3) + " ";
        return out;
    };
    // Mc, Mb, Ma: applied in that order, so a's material wins.
    EXPECT_EQ(names(library.findMaterials(key, materials)), "0.3 0.2 0.1 ");
    // Only the materials of a, b and c were copied; the disabled, absent and unmatched presets
    // leave no trace in the cache.
    EXPECT_EQ(library.materials.size(), 3u);
    EXPECT_EQ(library.seenKeys.size(), 1u);
    EXPECT_EQ(library.seenKeys.count(key.hash()), 1u);

    // Cached: later edits do not reach the key until the cache is updated or cleared.
    materials.presets["Mc"].description.roughnessFactor = 0.9f;
    // Disabling a preset does not touch the cached answer, so 0.1 is still reported until the
    // cache is cleared.
    library.presets["a"].enabled = false;
    EXPECT_EQ(names(library.findMaterials(key, materials)), "0.3 0.2 0.1 ");
    // The cached copy is overwritten in place and found by material name, so the order of the
    // answer stays as it was. A name that was not cached is ignored rather than added, which is
    // why the count is still three.
    library.updateMaterial("Mc", materials.presets["Mc"]);
    library.updateMaterial("not cached", materials.presets["Mc"]);
    EXPECT_EQ(names(library.findMaterials(key, materials)), "0.9 0.2 0.1 ");
    EXPECT_EQ(library.materials.size(), 3u);
    // Clearing drops both the keys and the copies, so the next lookup matches afresh. Only then
    // does the disabled preset a disappear from the answer, leaving 0.9 and 0.2.
    library.clearMatchCache();
    EXPECT_TRUE(library.seenKeys.empty());
    EXPECT_TRUE(library.materials.empty());
    EXPECT_EQ(names(library.findMaterials(key, materials)), "0.9 0.2 ");

    // Two presets naming one material: it comes twice, copied once.
    library.presets["a"].enabled = true;
    // The answer is now Mc, Ma, Ma, from c, b and a. The last two entries carry the same index, so
    // three entries need two copies.
    library.presets["b"].materialPresetName = "Ma";
    library.clearMatchCache();
    const auto range = library.findMaterials(key, materials);
    ASSERT_EQ(range.size(), 3u);
    EXPECT_EQ(range[1], range[2]);
    EXPECT_EQ(library.materials.size(), 2u);

    // Nothing matches: the key is still recorded, with no materials.
    Lumo::DrawCallLibrary empty;
    EXPECT_TRUE(empty.findMaterials(key, materials).empty());
    EXPECT_EQ(empty.seenKeys.size(), 1u);
    // Two presets stay enabled and still give nothing: "e absent" matches but names no material,
    // and "f textured" does not match hash 7. The empty answer is cached as well, so the key is
    // not matched again.
    library.presets["a"].enabled = library.presets["b"].enabled = library.presets["c"].enabled = false;
    library.clearMatchCache();
    EXPECT_TRUE(library.findMaterials(key, materials).empty());
    EXPECT_EQ(library.seenKeys.size(), 1u);
    // The textured preset alone answers a key with its hash.
    const auto textured = library.findMaterials(keyWithHashes({5}), materials);
    // Presets a, b and c are still disabled, so the single material must come from "f textured",
    // which names Ma with roughness 0.1.
    ASSERT_EQ(textured.size(), 1u);
    EXPECT_FLOAT_EQ(library.materials[textured[0]].description.roughnessFactor, 0.1f);
}

TEST(DrawCallLibraryCache, StartsOverPastAMillionKeys) {
    Lumo::PresetLibrary<Lumo::PresetMaterial> materials;
    materials.presets["M"] = material(0.5f);
    Lumo::DrawCallLibrary library;
    library.presets["all"].materialPresetName = "M";
    Lumo::DrawCallKey key;
    // Each geometry mode makes a new key, and the preset tests nothing, so all of them match.
    // ASSERT ends the test at the first miss instead of reporting a failure per key.
    for (uint32_t i = 0; i < Lumo::DrawCallLibrary::MaxSeenKeys; ++i) {
        key.geometryMode = i;
        ASSERT_EQ(library.findMaterials(key, materials).size(), 1u);
    }
    // The cache may be exactly full: the limit is reached here and nothing has been dropped yet.
    EXPECT_EQ(library.seenKeys.size(), Lumo::DrawCallLibrary::MaxSeenKeys);
    key.geometryMode = 0; // seen: no growth, no clearing
    library.findMaterials(key, materials);
    EXPECT_EQ(library.seenKeys.size(), Lumo::DrawCallLibrary::MaxSeenKeys);
    // The loop used 0 up to one less than the limit, so the limit itself is the first mode not
    // seen.
    key.geometryMode = Lumo::DrawCallLibrary::MaxSeenKeys; // new: the cache starts over
    const auto range = library.findMaterials(key, materials);
    ASSERT_EQ(range.size(), 1u);
    // Just the new key remains, so the old entries were dropped before it was recorded and not
    // after.
    EXPECT_EQ(library.seenKeys.size(), 1u);
    EXPECT_EQ(library.keyMaterials.size(), 1u);
    // The copies were dropped along with the keys, so this index is good only if the material was
    // copied again for the new key.
    EXPECT_FLOAT_EQ(library.materials[range[0]].description.roughnessFactor, 0.5f);
}
