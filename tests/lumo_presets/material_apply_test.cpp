// Materials, lights and scenes: their JSON forms and defaults, the copy of a material into a draw's
// material block, the lights a material brings, and the preset pass of the frame state over a
// hand-built workload.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "Lumo/preset_application.h"
#include "Lumo/preset_draw_call.h"
#include "Lumo/preset_lights.h"
#include "Lumo/preset_material.h"
#include "Lumo/preset_scene.h"
#include "frame_state_driver.h"

using nlohmann::json;

namespace {

namespace MA = Lumo::MaterialAttribute;

// Builds an identity matrix with the offset in its last row, the layout for a row vector times a
// matrix: point (1, 2, 3) with offset (10, 0, 0) becomes (11, 2, 3). The cells not assigned here
// rely on float4x4 starting out as zero.
Lumo::float4x4 translation(float x, float y, float z) {
    Lumo::float4x4 m;
    for (size_t i = 0; i < 4; ++i)
        m[i][i] = 1;
    // This replaces the whole last row, so the 1 that the loop put in its corner has to be given
    // again.
    m[3] = {x, y, z, 1};
    return m;
}

// The workload keeps lights as raw 80-byte records. Copying the bytes avoids reading the array
// through a pointer of another type. The copy takes sizeof(light) bytes, so the struct must not
// grow past the 80 bytes of the record.
Lumo::LightDescription lightFromBytes(const std::array<uint8_t, 80>& bytes) {
    Lumo::LightDescription light;
    std::memcpy(&light, bytes.data(), sizeof(light));
    return light;
}

// The same byte copy for a draw's material block, whose record is 108 bytes. The tests then
// compare the result with a block they fill field by field.
Lumo::Material blockFromBytes(const std::array<uint8_t, 108>& bytes) {
    Lumo::Material m;
    std::memcpy(&m, bytes.data(), sizeof(m));
    return m;
}

} // namespace

TEST(MaterialJson, DefaultsAndAttributeSet) {
    Lumo::PresetMaterial m;
    // An empty "description" is enough for a successful read. What is missing takes the reading
    // default: 1 for the specular colour, its exponent and the alpha multipliers, 0 for the other
    // values checked here.
    ASSERT_TRUE(m.readJson(json::parse(R"({"enabled": true, "description": {}})")));
    const Lumo::MaterialDescription& d = m.description;
    EXPECT_EQ(d.specularColor, (Lumo::float3{1, 1, 1}));
    EXPECT_EQ(d.specularExponent, 1.0f);
    EXPECT_EQ(d.solidAlphaMultiplier, 1.0f);
    EXPECT_EQ(d.shadowAlphaMultiplier, 1.0f);
    EXPECT_EQ(d.uvDetailScale, 0.0f);
    EXPECT_EQ(d.reflectionFresnelFactor, 0.0f);
    EXPECT_EQ(d.shadowRayBias, 0.0f);
    EXPECT_EQ(d.selfLight, (Lumo::float3{}));
    EXPECT_EQ(d.diffuseColorMix, (Lumo::float4{}));
    EXPECT_EQ(d.lightGroupMaskBits, 0u);
    // With an empty attribute set, none of the defaults above would be copied into a draw's block.
    EXPECT_EQ(d.enabledAttributes, 0u);
    EXPECT_EQ(m.lightScale, 1.0f);
    EXPECT_TRUE(m.interpolationEnabled);
    EXPECT_TRUE(m.lightPresetName.empty());

    // Without "description" the entry is skipped and the preset left as it was.
    Lumo::PresetMaterial kept;
    // 7 and 3 differ from the defaults and from the 2 in the JSON, so a read that changed
    // something before giving up would show.
    kept.lightScale = 7;
    kept.description.roughnessFactor = 3;
    EXPECT_FALSE(kept.readJson(json::parse(R"({"enabled": true, "lightScale": 2})")));
    EXPECT_EQ(kept.lightScale, 7.0f);
    EXPECT_EQ(kept.description.roughnessFactor, 3.0f);

    // How a JSON value becomes the 32-bit set: 4294967296 is 2^32, whose low 32 bits are 0; 131200
    // is 0x20080, two attribute bits; -1 wraps to all ones; true counts as 1.
    const std::pair<const char*, uint32_t> sets[] = {{"4294967296", 0},
                                                     {"131200", MA::RSPLightDiffuseMix | MA::SpecularColor},
                                                     {"-1", 0xFFFFFFFFu},
                                                     {"true", 1}};
    for (const auto& [text, bits] : sets) {
        // The same preset is read again for each text, so every pass must replace the bits left by
        // the one before.
        ASSERT_TRUE(
            m.readJson(json::parse(std::string(R"({"description": {"enabledAttributes": )") + text + "}}")));
        EXPECT_EQ(m.description.enabledAttributes, bits) << text;
    }

    // Every field survives writing and reading.
    Lumo::PresetMaterial full;
    // The description's numbers differ from one another and avoid 1.0, a common default, so two
    // swapped fields or one that was not written cannot pass unnoticed.
    full.enabled = false;
    Lumo::MaterialDescription& f = full.description;
    f.rspLightDiffuseMix = 0.1f, f.ignoreNormalFactor = 0.2f, f.uvDetailScale = 0.3f,
    f.reflectionFactor = 0.4f;
    f.reflectionFresnelFactor = 0.5f, f.roughnessFactor = 0.6f, f.refractionFactor = 0.7f;
    f.shadowCatcherFactor = 0.8f, f.specularColor = {0.9f, 1.1f, 1.2f}, f.specularExponent = 1.3f;
    f.solidAlphaMultiplier = 1.4f, f.shadowAlphaMultiplier = 1.5f, f.depthOrderBias = 1.6f,
    f.depthDecalBias = 1.7f;
    // 0xDEADBEEF has its top bit set and needs more digits than a float can hold, so it survives
    // only if the mask travels as an unsigned integer.
    f.shadowRayBias = 1.8f, f.selfLight = {1.9f, 2.1f, 2.2f}, f.lightGroupMaskBits = 0xDEADBEEF;
    // 0x7EFFF is the low 19 bits without 0x1000, the gap that belongs to no attribute. That leaves
    // 18 bits, one for each value of the description.
    f.diffuseColorMix = {2.3f, 2.4f, 2.5f, 2.6f}, f.enabledAttributes = 0x7EFFF;
    full.lightPresetName = "lamps", full.lightPrimColorTint = 0.25f, full.lightPrimAlphaAttenuation = 0.5f;
    full.lightEnvColorTint = 0.75f, full.lightEnvAlphaAttenuation = 1, full.lightScale = 3,
    full.interpolationEnabled = false;
    json j;
    ASSERT_TRUE(full.writeJson(j));
    // 18 values plus the attribute set itself make 19 entries. A field added to the description
    // changes this count.
    EXPECT_EQ(j["description"].size(), 19u);
    Lumo::PresetMaterial back;
    // Going through text, not just the json object, also checks that floats such as 0.1f come back
    // from their decimal form to the same bits.
    ASSERT_TRUE(back.readJson(json::parse(j.dump(4))));
    // Comparing bytes covers the whole description without naming its fields. It depends on the
    // struct having no padding, whose content would be undefined.
    EXPECT_EQ(std::memcmp(&back.description, &full.description, sizeof(full.description)), 0);
    EXPECT_FALSE(back.enabled);
    EXPECT_EQ(back.lightPresetName, "lamps");
    EXPECT_EQ(back.lightPrimColorTint, 0.25f);
    EXPECT_EQ(back.lightPrimAlphaAttenuation, 0.5f);
    EXPECT_EQ(back.lightEnvColorTint, 0.75f);
    EXPECT_EQ(back.lightEnvAlphaAttenuation, 1.0f);
    EXPECT_EQ(back.lightScale, 3.0f);
    EXPECT_FALSE(back.interpolationEnabled);

    // Wrong shapes throw, while a missing "description" merely returns false. Refused here are two
    // numbers for a three-part colour, an array for an object, a number for a string, 1 for a flag
    // and a quoted number.
    for (const char* bad :
         {R"({"description": {"specularColor": [1, 1]}})", R"({"description": []})",
          R"({"description": {}, "lightPresetName": 3})", R"({"description": {}, "interpolationEnabled": 1})",
          R"({"description": {"roughnessFactor": "0.5"}})"}) {
        Lumo::PresetMaterial p;
        EXPECT_THROW(p.readJson(json::parse(bad)), Lumo::PresetJsonError) << bad;
    }
}

TEST(MaterialApply, EachBitCopiesItsOwnField) {
    Lumo::MaterialDescription d;
    // Each field has its own value, and the .5 steps are exact in binary, so a value copied to the
    // wrong place is recognisable and the byte comparison needs no tolerance.
    d.rspLightDiffuseMix = 1.5f, d.ignoreNormalFactor = 2.5f, d.uvDetailScale = 3.5f,
    d.reflectionFactor = 4.5f;
    d.reflectionFresnelFactor = 5.5f, d.roughnessFactor = 6.5f, d.refractionFactor = 7.5f;
    d.shadowCatcherFactor = 8.5f, d.specularColor = {9.5f, 10.5f, 11.5f}, d.specularExponent = 12.5f;
    d.solidAlphaMultiplier = 13.5f, d.shadowAlphaMultiplier = 14.5f, d.depthOrderBias = 15.5f;
    d.depthDecalBias = 16.5f, d.shadowRayBias = 17.5f, d.selfLight = {18.5f, 19.5f, 20.5f};
    d.lightGroupMaskBits = 0x1234, d.diffuseColorMix = {21.5f, 22.5f, 23.5f, 24.5f};

    // One attribute set, and the edit that turns an untouched block into the block expected after
    // the copy.
    struct Case {
        uint32_t bit;
        std::function<void(Lumo::Material&)> expect;
    };
    // Two rows expect no change at all: 0x1000, the unused bit between the attributes, and
    // 0xFFF80000, bits 19 to 31. Such bits must be ignored, not rejected.
    const Case cases[] = {
        {MA::IgnoreNormalFactor, [](Lumo::Material& m) { m.ignoreNormalFactor = 2.5f; }},
        {MA::UVDetailScale, [](Lumo::Material& m) { m.uvDetailScale = 3.5f; }},
        {MA::ReflectionFactor, [](Lumo::Material& m) { m.reflectionFactor = 4.5f; }},
        {MA::ReflectionFresnelFactor, [](Lumo::Material& m) { m.reflectionFresnelFactor = 5.5f; }},
        {MA::RoughnessFactor, [](Lumo::Material& m) { m.roughnessFactor = 6.5f; }},
        {MA::RefractionFactor, [](Lumo::Material& m) { m.refractionFactor = 7.5f; }},
        {MA::ShadowCatcherFactor, [](Lumo::Material& m) { m.shadowCatcherFactor = 8.5f; }},
        {MA::SpecularColor,
         [](Lumo::Material& m) {
             m.specularColor[0] = 9.5f, m.specularColor[1] = 10.5f, m.specularColor[2] = 11.5f;
         }},
        {MA::SpecularExponent, [](Lumo::Material& m) { m.specularExponent = 12.5f; }},
        {MA::SolidAlphaMultiplier, [](Lumo::Material& m) { m.solidAlphaMultiplier = 13.5f; }},
        {MA::ShadowAlphaMultiplier, [](Lumo::Material& m) { m.shadowAlphaMultiplier = 14.5f; }},
        {MA::DepthOrderBias, [](Lumo::Material& m) { m.depthOrderBias = 15.5f; }},
        {0x1000, [](Lumo::Material&) {}},
        {MA::ShadowRayBias, [](Lumo::Material& m) { m.shadowRayBias = 17.5f; }},
        {MA::SelfLight,
         [](Lumo::Material& m) { m.selfLight[0] = 18.5f, m.selfLight[1] = 19.5f, m.selfLight[2] = 20.5f; }},
        {MA::LightGroupMaskBits, [](Lumo::Material& m) { m.lightGroupMaskBits = 0x1234; }},
        {MA::DiffuseColorMix,
         [](Lumo::Material& m) {
             m.diffuseColorMix[0] = 21.5f, m.diffuseColorMix[1] = 22.5f;
             m.diffuseColorMix[2] = 23.5f, m.diffuseColorMix[3] = 24.5f;
         }},
        {MA::RSPLightDiffuseMix, [](Lumo::Material& m) { m.rspLightDiffuseMix = 1.5f; }},
        {MA::DepthDecalBias, [](Lumo::Material& m) { m.depthDecalBias = 16.5f; }},
        {0xFFF80000u, [](Lumo::Material&) {}}, // bits of no attribute
    };
    for (const Case& c : cases) {
        // Both blocks start from the same defaults, so after the comparison the one possible
        // difference is what applyTo wrote.
        Lumo::Material block, expected;
        c.expect(expected);
        // The values in d stay the same for all cases; just the set changes. A copy that ignored
        // the set would therefore write all the fields and fail.
        d.enabledAttributes = c.bit;
        d.applyTo(block);
        // The whole block is compared, so a bit that also touched a neighbouring field fails as
        // well.
        EXPECT_EQ(std::memcmp(&block, &expected, sizeof(block)), 0) << std::hex << c.bit;
    }
}

TEST(LightJson, DefaultsTypesAndRoundTrip) {
    Lumo::LightDescription d;
    // Values that are not defaults go in first, to show that reading an empty object resets fields
    // and does not keep what was there.
    d.position = {9, 9, 9};
    d.groupBits = 77;
    Lumo::from_json(json::parse("{}"), d);
    EXPECT_EQ(d.position, (Lumo::float3{0, 0, 0}));
    // The default direction has length 10; it is stored as given and not normalised.
    EXPECT_EQ(d.direction, (Lumo::float3{0, -10, 0}));
    EXPECT_EQ(d.attenuationRadius, 500.0f);
    EXPECT_EQ(d.pointRadius, 5.0f);
    EXPECT_EQ(d.spotFalloffCosine, 1.0f);
    EXPECT_EQ(d.spotMaxCosine, 1.0f);
    EXPECT_EQ(d.diffuseColor, (Lumo::float3{1, 1, 1}));
    EXPECT_EQ(d.specularColor, (Lumo::float3{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(d.shadowOffset, 5.0f);
    EXPECT_EQ(d.attenuationExponent, 1.0f);
    EXPECT_EQ(d.flickerIntensity, 0.0f);
    EXPECT_EQ(d.groupBits, 1u);

    // Float fields accept true and false as 1 and 0, and a fraction for the integer groupBits is
    // cut off: 3.7 gives 3.
    Lumo::from_json(
        json::parse(R"({"attenuationExponent": true, "flickerIntensity": false, "groupBits": 3.7})"), d);
    EXPECT_EQ(d.attenuationExponent, 1.0f);
    EXPECT_EQ(d.flickerIntensity, 0.0f);
    EXPECT_EQ(d.groupBits, 3u);
    // groupBits is stricter than a material's enabledAttributes, which takes true as 1. Here a
    // boolean throws, as does a number in quotes.
    EXPECT_THROW(Lumo::from_json(json::parse(R"({"groupBits": true})"), d), Lumo::PresetJsonError);
    EXPECT_THROW(Lumo::from_json(json::parse(R"({"groupBits": "1"})"), d), Lumo::PresetJsonError);

    // "lights": an empty array or null is a preset without lights; absent skips the entry.
    for (const char* text : {R"({"enabled": true, "lights": []})", R"({"enabled": true, "lights": null})"}) {
        Lumo::PresetLights p;
        EXPECT_TRUE(p.readJson(json::parse(text))) << text;
        EXPECT_TRUE(p.lights.empty()) << text;
    }
    Lumo::PresetLights skipped;
    // The "enabled" flag alone does not make a preset; without the "lights" key the read reports
    // false and does not throw.
    EXPECT_FALSE(skipped.readJson(json::parse(R"({"enabled": true})")));

    // Empty names are skipped; the later of two names wins; lights already there stay.
    Lumo::PresetLights p;
    // A light that the JSON below does not mention, used to show that reading merges into the map
    // and does not start afresh.
    p.lights["old"].description.pointRadius = 3;
    // The preset's own "enabled" is false here and the read still succeeds: the flag is a value to
    // store, not a reason to skip the entry.
    ASSERT_TRUE(p.readJson(json::parse(R"({"enabled": false, "lights": [
        {"name": "", "enabled": true, "description": {}},
        {"name": "x", "enabled": true, "description": {"pointRadius": 1}},
        {"name": "x", "enabled": false, "description": {"pointRadius": 2}}]})")));
    // "old" and one "x" make two. The nameless entry adds nothing, and the second "x" replaces the
    // first with both its flag and its description.
    ASSERT_EQ(p.lights.size(), 2u);
    EXPECT_FALSE(p.lights.at("x").enabled);
    EXPECT_EQ(p.lights.at("x").description.pointRadius, 2.0f);
    EXPECT_EQ(p.lights.at("old").description.pointRadius, 3.0f);

    // A light without its name, description or enabled flag fails the preset; so does a list
    // that is no array. The preset keeps its lights.
    for (const char* bad : {R"({"enabled": true, "lights": [{"enabled": true, "description": {}}]})",
                            R"({"enabled": true, "lights": [{"name": "y", "enabled": true}]})",
                            R"({"enabled": true, "lights": [{"name": "y", "description": {}}]})",
                            R"({"enabled": true, "lights": [3]})", R"({"enabled": true, "lights": 3})"}) {
        EXPECT_THROW(p.readJson(json::parse(bad)), Lumo::PresetJsonError) << bad;
        // The count would be 3 if a refused "y" had been stored before the error was raised.
        EXPECT_EQ(p.lights.size(), 2u) << bad;
    }

    // Written and read back: same names, flags and values.
    p.lights.at("x").description = {{0.1f, -2, 3e5f},
                                    {0.3f, 0.6f, -0.9f},
                                    {0.2f, 0.4f, 0.8f},
                                    123.25f,
                                    4.5f,
                                    -0.8f,
                                    -0.6f,
                                    {0.7f, 0.7f, 0.1f},
                                    6.5f,
                                    2.0f,
                                    0.125f,
                                    0xF0F0F0F0u};
    json j;
    ASSERT_TRUE(p.writeJson(j));
    Lumo::PresetLights back;
    ASSERT_TRUE(back.readJson(json::parse(j.dump())));
    ASSERT_EQ(back.lights.size(), 2u);
    EXPECT_EQ(back.enabled, p.enabled);
    // Lights are matched by name, not by position. at() throws for a name that was lost, so a
    // missing light cannot pass as a default one.
    for (const auto& [name, light] : p.lights) {
        EXPECT_EQ(back.lights.at(name).enabled, light.enabled) << name;
        EXPECT_EQ(
            std::memcmp(&back.lights.at(name).description, &light.description, sizeof(light.description)), 0)
            << name;
    }
}

TEST(SceneJson, DefaultsAndReading) {
    // A scene has two sets of defaults: the ones of a new object, checked here, and the ones used
    // when a JSON field is missing, checked further down. They differ for most values.
    const Lumo::PresetScene fresh;
    EXPECT_TRUE(fresh.enabled);
    EXPECT_TRUE(fresh.estimateAmbientLight);
    EXPECT_EQ(fresh.ambientLightIntensity, 0.03f);
    EXPECT_EQ(fresh.ambientBaseColor, (Lumo::float4{0.03f, 0.03f, 0.03f, 0}));
    EXPECT_EQ(fresh.ambientNoGIColor, (Lumo::float4{0.03f, 0.03f, 0.03f, 0}));
    EXPECT_EQ(fresh.eyeLightDiffuseColor, (Lumo::float4{0.008f, 0.008f, 0.008f, 0}));
    EXPECT_EQ(fresh.eyeLightSpecularColor, (Lumo::float4{0.004f, 0.004f, 0.004f, 0}));
    EXPECT_EQ(fresh.giDiffuseStrength, 1.5f);
    EXPECT_EQ(fresh.giBackgroundStrength, 0.5f);
    EXPECT_EQ(fresh.tonemapExposure, 0.35f);
    EXPECT_EQ(fresh.tonemapWhite, 1.05f);
    EXPECT_EQ(fresh.tonemapBlack, 0.0f);
    EXPECT_EQ(fresh.minLuminance, 0.3f);
    EXPECT_EQ(fresh.luminanceRange, 0.0f);
    EXPECT_EQ(fresh.lumaUpdateTime, 1.1f);

    // Written and read back: the same values, no fourth components written.
    json j;
    ASSERT_TRUE(fresh.writeJson(j));
    EXPECT_EQ(j["ambientBaseColor"].size(), 3u);
    Lumo::PresetScene back;
    // The written colour has three numbers. Starting from w = 5 shows that reading sets the fourth
    // component back to 0 and does not leave the old value.
    back.ambientBaseColor.w = 5;
    ASSERT_TRUE(back.readJson(j));
    EXPECT_EQ(back.estimateAmbientLight, fresh.estimateAmbientLight);
    EXPECT_EQ(back.ambientLightIntensity, fresh.ambientLightIntensity);
    EXPECT_EQ(back.ambientBaseColor, fresh.ambientBaseColor);
    EXPECT_EQ(back.ambientNoGIColor, fresh.ambientNoGIColor);
    EXPECT_EQ(back.eyeLightDiffuseColor, fresh.eyeLightDiffuseColor);
    EXPECT_EQ(back.eyeLightSpecularColor, fresh.eyeLightSpecularColor);
    EXPECT_EQ(back.giDiffuseStrength, fresh.giDiffuseStrength);
    EXPECT_EQ(back.giBackgroundStrength, fresh.giBackgroundStrength);
    EXPECT_EQ(back.tonemapExposure, fresh.tonemapExposure);
    EXPECT_EQ(back.tonemapWhite, fresh.tonemapWhite);
    EXPECT_EQ(back.tonemapBlack, fresh.tonemapBlack);
    EXPECT_EQ(back.minLuminance, fresh.minLuminance);
    EXPECT_EQ(back.luminanceRange, fresh.luminanceRange);
    EXPECT_EQ(back.lumaUpdateTime, fresh.lumaUpdateTime);

    // Only name and enabled: every field is overwritten with the reading defaults.
    Lumo::PresetScene bare;
    ASSERT_TRUE(bare.readJson(json::parse(R"({"name": "s", "enabled": true})")));
    // The ambient estimate and its intensity are the two values here whose reading default equals
    // that of a new scene.
    EXPECT_TRUE(bare.estimateAmbientLight);
    EXPECT_EQ(bare.ambientLightIntensity, 0.03f);
    EXPECT_EQ(bare.ambientBaseColor, (Lumo::float4{}));
    EXPECT_EQ(bare.eyeLightSpecularColor, (Lumo::float4{}));
    // A new scene has 1.5 here, but a missing field reads as 0, as it does for the exposure, white
    // level, minimum luminance and update time below. A JSON scene must therefore name the values
    // it wants to keep.
    EXPECT_EQ(bare.giDiffuseStrength, 0.0f);
    EXPECT_EQ(bare.tonemapExposure, 0.0f);
    EXPECT_EQ(bare.tonemapWhite, 0.0f);
    EXPECT_EQ(bare.minLuminance, 0.0f);
    EXPECT_EQ(bare.lumaUpdateTime, 0.0f);

    ASSERT_TRUE(bare.readJson(
        json::parse(R"({"enabled": true, "ambientNoGIColor": [1, 2, 3, 4], "tonemapBlack": true})")));
    // A fourth number in the array is accepted and dropped, so w is 0 and not 4.
    EXPECT_EQ(bare.ambientNoGIColor, (Lumo::float4{1, 2, 3, 0}));
    // true for a float field counts as 1, as it does for lights.
    EXPECT_EQ(bare.tonemapBlack, 1.0f);
    // Too few numbers is an error, whereas one too many was accepted above.
    EXPECT_THROW(bare.readJson(json::parse(R"({"enabled": true, "ambientNoGIColor": [1, 2]})")),
                 Lumo::PresetJsonError);
    // The conversion goes one way: a number field takes a boolean, but a flag does not take 0.
    EXPECT_THROW(bare.readJson(json::parse(R"({"enabled": true, "estimateAmbientLight": 0})")),
                 Lumo::PresetJsonError);
}

TEST(MaterialApply, LightsFollowTheDraw) {
    Lumo::Workload workload;
    // The draw below spans indices 1 to 2. The matrices at 0 and 2 are decoys with offsets that
    // would be easy to spot; the lights must follow the one at the lowest index, (10, 0, 0).
    workload.drawData.worldTransforms = {translation(99, 99, 99), translation(10, 0, 0),
                                         translation(5, 5, 5)};
    Lumo::DrawCall call;
    call.status.minWorldIndex = 1;
    call.status.maxWorldIndex = 2;
    // The prim colour lacks red and the env colour has half its green, so the channel that changes
    // tells which of the two tints acted. The two alphas differ for the same reason.
    call.status.primColor = {0, 1, 1, 0.5f};
    call.status.envColor = {1, 0.5f, 1, 0.25f};

    Lumo::PresetLibrary<Lumo::PresetLights> lights;
    Lumo::PresetLights& preset = lights.presets["lamps"];
    preset.enabled = false; // not consulted
    Lumo::LightDescription a;
    a.position = {1, 2, 3};
    a.attenuationRadius = 100;
    a.diffuseColor = {1, 1, 1};
    a.specularColor = {0.5f, 0.5f, 0.5f};
    a.direction = {0, -1, 0};
    a.spotFalloffCosine = -0.5f;
    a.groupBits = 6;
    // The lights are added in reverse name order, yet "a first" must come out first: the output
    // follows the names, not the order of insertion.
    preset.lights["b second"] = {a, true};
    preset.lights["a first"] = {a, true};
    preset.lights["a first"].description.position = {0, 0, 0};
    // A light's own flag does count, unlike that of the preset: three lights go in and two come
    // out.
    preset.lights["c off"] = {a, false};

    Lumo::PresetMaterial material;
    material.enabled = false; // not consulted either
    material.lightPresetName = "lamps";
    material.lightScale = 2;
    material.lightPrimColorTint = 0.5f;
    material.interpolationEnabled = false;
    // Set to 1 beforehand so that the material's false can be seen to clear it.
    call.interpolationEnabled = 1;
    Lumo::Material block;
    Lumo::applyMaterialPreset(material, lights, workload, call, block);
    EXPECT_EQ(call.interpolationEnabled, 0);
    ASSERT_EQ(workload.projectionExtras.size(), 2u);
    const Lumo::LightDescription first = lightFromBytes(workload.projectionExtras[0]);
    const Lumo::LightDescription second = lightFromBytes(workload.projectionExtras[1]);
    EXPECT_EQ(first.position, (Lumo::float3{10, 0, 0})); // "a first" at the origin
    // The position is scaled first and moved afterwards: 1 x 2 + 10 = 12, 2 x 2 = 4, 3 x 2 = 6.
    // The offset itself is not scaled.
    EXPECT_EQ(second.position, (Lumo::float3{12, 4, 6}));
    // 100 x 2. The draw's alphas of 0.5 and 0.25 have no effect while both attenuations are unset.
    EXPECT_EQ(second.attenuationRadius, 200.0f);
    EXPECT_EQ(second.diffuseColor, (Lumo::float3{0.5f, 1, 1})); // prim tint 0.5 halves red
    // The specular colour takes the same factor as the diffuse one. For red it is 1 + (0 - 1) x
    // 0.5 = 0.5, and 0.5 x 0.5 = 0.25; green and blue have prim 1 and stay.
    EXPECT_EQ(second.specularColor, (Lumo::float3{0.25f, 0.5f, 0.5f}));
    // Neither the scale nor the offset of the matrix is applied to the direction.
    EXPECT_EQ(second.direction, a.direction);
    EXPECT_EQ(second.spotFalloffCosine, -0.5f);
    EXPECT_EQ(second.groupBits, 6u);

    // Env tint and both alpha attenuations; the block only takes enabled attributes.
    workload.projectionExtras.clear();
    // The list was emptied just before, so the count below covers this call alone.
    material.lightScale = 1;
    material.lightPrimColorTint = 0;
    material.lightEnvColorTint = 1;
    material.lightPrimAlphaAttenuation = 1;   // x 0.5
    material.lightEnvAlphaAttenuation = 0.5f; // x (1 + (0.25 - 1) x 0.5) = 0.625
    material.description.enabledAttributes = MA::DepthDecalBias;
    material.description.depthDecalBias = 0.125f;
    // Roughness has a value but its bit is not in the set, so the 9 must not turn up in the block.
    material.description.roughnessFactor = 9;
    Lumo::applyMaterialPreset(material, lights, workload, call, block);
    ASSERT_EQ(workload.projectionExtras.size(), 2u);
    const Lumo::LightDescription tinted = lightFromBytes(workload.projectionExtras[1]);
    // 100 x 0.5 x 0.625 = 31.25: the two attenuations multiply.
    EXPECT_EQ(tinted.attenuationRadius, 31.25f);
    // An env tint of 1 applies the env colour in full, which halves green. Red is back at 1
    // because the prim tint is now 0.
    EXPECT_EQ(tinted.diffuseColor, (Lumo::float3{1, 0.5f, 1}));
    EXPECT_EQ(tinted.position, (Lumo::float3{11, 2, 3}));
    Lumo::Material expected;
    expected.depthDecalBias = 0.125f;
    // The block is the one from the first call. Equality with a default block plus one field also
    // shows that the first call wrote nothing into it.
    EXPECT_EQ(std::memcmp(&block, &expected, sizeof(block)), 0);

    // No model matrix (lowest index above the highest, or past the list): no translation.
    for (auto [minIndex, maxIndex] : {std::pair<uint16_t, uint16_t>{0xFFFF, 0}, {5, 7}}) {
        workload.projectionExtras.clear();
        call.status.minWorldIndex = minIndex;
        call.status.maxWorldIndex = maxIndex;
        Lumo::applyMaterialPreset(material, lights, workload, call, block);
        ASSERT_EQ(workload.projectionExtras.size(), 2u);
        // With scale 1 and no matrix, the stored position comes out unchanged. Index 5 must be
        // checked against the list, which holds three matrices.
        EXPECT_EQ(lightFromBytes(workload.projectionExtras[1]).position, (Lumo::float3{1, 2, 3}));
    }
    // A light preset the library does not hold brings nothing.
    workload.projectionExtras.clear();
    // Names are compared with regard to case: "Lamps" is not "lamps". The unknown name is passed
    // over without an error.
    material.lightPresetName = "Lamps";
    Lumo::applyMaterialPreset(material, lights, workload, call, block);
    EXPECT_TRUE(workload.projectionExtras.empty());
}

// A hand-built frame through the frame state's preset pass with a three-preset library. The
// expected blocks and lights are worked out by hand from the rules.
TEST(PresetPass, ThreePresetLibrary) {
    lumo_test::FrameStateDriver d;
    const uint64_t H1 = 0xAAAA0001, H2 = 0xBBBB0002;
    d.colorImage(0x100000);
    d.projection(Lumo::Projection::Perspective);
    // Draw 0: decal, textured with H1, combine (0x11, 0x22).
    d.otherMode(0, 0xC30);
    d.combine(0x11, 0x22);
    d.primColor(0, 1, 1, 0.5f);
    d.triangles(1);
    // Draw 1: neither compares nor updates depth, lit.
    d.otherMode(0, 0);
    // A low combine word other than 0x11 keeps this draw away from the "b combine" preset.
    d.combine(0x33, 0x44);
    d.geometryMode(0x20000);
    d.primColor(0, 1, 1, 1);
    d.envColor(1, 1, 1, 0.5f);
    d.triangles(1);
    // Draw 2: depth, textured with H2, combine (0x11, 0x99).
    d.otherMode(0, 0x30);
    d.combine(0x11, 0x99);
    // The geometry mode carries over from draw to draw, so it has to be cleared or draw 2 would
    // match the lit preset too.
    d.geometryMode(0);
    d.triangles(1);
    // The flush completes the frame; the workload is inspected and altered by hand after it.
    d.fullSyncFlush();

    Lumo::Workload& w = d.workload();
    // One colour image and one projection put the three draws into a single list. The asserts
    // guard the fixed indices used from here on.
    ASSERT_EQ(w.fbPairCount, 1u);
    ASSERT_EQ(w.fbPairs[0].projectionCount, 1u);
    Lumo::Projection& projection = w.fbPairs[0].projections[0];
    ASSERT_EQ(projection.drawCallCount, 3u);
    const uint32_t base = uint32_t(w.drawData.textureTiles.size()); // after the draws' own tiles
    Lumo::TextureTileRecord tile{};
    tile.hashOrCopyId = H1;
    w.drawData.textureTiles.push_back(tile);
    tile.hashOrCopyId = H2;
    w.drawData.textureTiles.push_back(tile);
    w.drawData.worldTransforms = {translation(10, 0, 0), translation(0, 5, 0)};
    // Points a recorded draw at the tiles and matrices added above, replacing the indices it was
    // recorded with. Interpolation is set to 1 so that a material clearing it can be seen.
    auto setDraw = [&](uint32_t k, uint32_t firstTile, uint32_t tiles, uint16_t minWorld, uint16_t maxWorld) {
        Lumo::DrawStatus& s = projection.drawCalls[k].status;
        s.firstTileIndex = firstTile;
        s.tileCount = tiles;
        s.minWorldIndex = minWorld;
        s.maxWorldIndex = maxWorld;
        projection.drawCalls[k].interpolationEnabled = 1;
    };
    setDraw(0, base, 1, 0, 0);
    // Draw 1 gets no tiles and the second matrix, (0, 5, 0), which its lights must follow.
    setDraw(1, 0, 0, 1, 1);
    setDraw(2, base + 1, 1, 1, 0); // no model matrix

    Lumo::State& state = d.state;
    // None of the materials below enables the diffuse mix attribute, so the 0.75 from the state
    // must reach all three blocks.
    state.overrideRSPLightDiffuseMix = true;
    state.rspLightDiffuseMix = 0.75f;
    Lumo::PresetDrawCall& textured = state.drawCallLibrary.presets["a textured"];
    textured.key.tmemHashes[0] = H1;
    // The mask says which parts of the key count. With Texture alone, the other fields of this
    // key, left at their defaults, do not stop draw 0 from matching.
    textured.mask.attribute = Lumo::DrawCallMaskBits::Texture;
    textured.materialPresetName = "shiny";
    Lumo::PresetDrawCall& combine = state.drawCallLibrary.presets["b combine"];
    combine.key.combineL = 0x11;
    // 0x55 is the high word of neither draw 0 (0x22) nor draw 2 (0x99). Both are still expected to
    // match through the low word 0x11.
    combine.key.combineH = 0x55;
    combine.mask.attribute = Lumo::DrawCallMaskBits::Combine;
    combine.materialPresetName = "rough";
    Lumo::PresetDrawCall& lit = state.drawCallLibrary.presets["c lit"];
    lit.key.geometryMode = 0x20000;
    // Geometry modes are compared under a mask of their own, so this one bit decides and other
    // mode bits of a draw would not matter.
    lit.mask.geometryMode = 0x20000;
    lit.mask.attribute = Lumo::DrawCallMaskBits::GeometryMode;
    lit.materialPresetName = "lamp";

    Lumo::PresetMaterial& shiny = state.materialLibrary.presets["shiny"];
    // 40 here and 2 in "rough" collide on purpose: draw 0 matches both presets, and the exponent
    // shows which one was applied last.
    shiny.description.specularExponent = 40;
    shiny.description.specularColor = {0.875f, 0.875f, 0.875f};
    shiny.description.enabledAttributes = MA::SpecularExponent | MA::SpecularColor;
    shiny.interpolationEnabled = false;
    Lumo::PresetMaterial& rough = state.materialLibrary.presets["rough"];
    rough.description.roughnessFactor = 0.75f;
    rough.description.specularExponent = 2;
    rough.description.depthDecalBias = 0.5f;
    rough.description.enabledAttributes = MA::RoughnessFactor | MA::SpecularExponent | MA::DepthDecalBias;
    Lumo::PresetMaterial& lamp = state.materialLibrary.presets["lamp"];
    lamp.description.selfLight = {0.25f, 0.5f, 1};
    // This mask goes into the draw's block. It does not change the groupBits of the lights the
    // material brings, which keep their default of 1.
    lamp.description.lightGroupMaskBits = 6;
    lamp.description.enabledAttributes = MA::SelfLight | MA::LightGroupMaskBits;
    lamp.lightPresetName = "lamps";
    lamp.lightScale = 2;
    lamp.lightPrimColorTint = 0.5f;
    lamp.lightEnvAlphaAttenuation = 0.5f;
    Lumo::PresetLights& lamps = state.lightsLibrary.presets["lamps"];
    lamps.lights["a"].description.position = {1, 2, 3};
    lamps.lights["a"].description.attenuationRadius = 100;
    lamps.lights["b"].description.position = {-1, 0, 0};
    lamps.lights["b"].description.attenuationRadius = 10;
    // A new entry starts out enabled, as "a" and "b" rely on, so the light to be left out has to
    // be switched off.
    lamps.lights["z"].enabled = false;

    // The libraries and the workload must be complete by now: the pass finds materials and lights
    // by name and writes its results into the workload.
    state.presetPass();

    ASSERT_EQ(w.drawData.drawInstances.size(), 3u);
    // Draw 0 matches "a textured" and "b combine": rough first, then shiny, which wins the exponent.
    Lumo::Material e0;
    // A default Material already equals what an ordinary draw with depth gets, so the expected
    // blocks list just the differences from it.
    e0.rspLightDiffuseMix = 0.75f;
    e0.depthOrderBias = 0.02f; // decal default
    e0.roughnessFactor = 0.75f;
    // The decal default would be 0.02 here too, but "rough" replaces it. The order bias above
    // keeps 0.02 because no matching material enables that attribute.
    e0.depthDecalBias = 0.5f;
    e0.specularExponent = 40;
    e0.specularColor[0] = e0.specularColor[1] = e0.specularColor[2] = 0.875f;
    // Draw 1 matches "c lit": self light and groups from the lamp, two lights.
    Lumo::Material e1;
    e1.rspLightDiffuseMix = 0.75f;
    // Without depth compare and update the pass would set self light 1 and no groups; the material
    // is applied after those defaults and replaces both.
    e1.selfLight[0] = 0.25f, e1.selfLight[1] = 0.5f, e1.selfLight[2] = 1;
    e1.lightGroupMaskBits = 6;
    // Draw 2 matches "b combine" only (its texture is H2).
    Lumo::Material e2;
    e2.rspLightDiffuseMix = 0.75f;
    e2.roughnessFactor = 0.75f;
    e2.specularExponent = 2;
    e2.depthDecalBias = 0.5f;
    const Lumo::Material expected[3] = {e0, e1, e2};
    // "shiny" is the one material with interpolation off, and draw 0 is the one draw that uses it.
    // The others keep the 1 set above.
    const uint8_t interpolation[3] = {0, 1, 1};
    for (uint32_t k = 0; k < 3; ++k) {
        const Lumo::Material block = blockFromBytes(w.drawData.drawInstances[k]);
        EXPECT_EQ(std::memcmp(&block, &expected[k], sizeof(block)), 0) << "draw " << k;
        // The block is stored twice, in the draw's status and in the instance list at the draw's
        // index, and the two copies must agree.
        EXPECT_EQ(std::memcmp(projection.drawCalls[k].status.material, &expected[k], sizeof(block)), 0)
            << "draw " << k;
        EXPECT_EQ(projection.drawCalls[k].interpolationEnabled, interpolation[k]) << "draw " << k;
    }

    // Lights a and b of draw 1 (scale 2, model matrix at (0, 5, 0), prim (0, 1, 1, 1), env alpha
    // 0.5 with attenuation 0.5: radius x 2 x 0.75).
    ASSERT_EQ(w.projectionExtras.size(), 2u);
    const Lumo::LightDescription a = lightFromBytes(w.projectionExtras[0]);
    const Lumo::LightDescription b = lightFromBytes(w.projectionExtras[1]);
    // 1 x 2 = 2, 2 x 2 + 5 = 9, 3 x 2 = 6.
    EXPECT_EQ(a.position, (Lumo::float3{2, 9, 6}));
    EXPECT_EQ(a.attenuationRadius, 150.0f);
    EXPECT_EQ(a.diffuseColor, (Lumo::float3{0.5f, 1, 1}));
    EXPECT_EQ(a.specularColor, (Lumo::float3{0.25f, 0.5f, 0.5f}));
    EXPECT_EQ(a.direction, (Lumo::float3{0, -10, 0}));
    EXPECT_EQ(a.groupBits, 1u);
    // The second light goes through the same steps: -1 x 2 = -2, the offset supplies the 5, and
    // its radius is 10 x 2 x 0.75 = 15.
    EXPECT_EQ(b.position, (Lumo::float3{-2, 5, 0}));
    EXPECT_EQ(b.attenuationRadius, 15.0f);

    // Every draw has its own key; three materials were copied into the cache.
    EXPECT_EQ(state.drawCallLibrary.seenKeys.size(), 3u);
    // "rough" serves draws 0 and 2 but is held once, next to "shiny" and "lamp".
    EXPECT_EQ(state.drawCallLibrary.materials.size(), 3u);
}

TEST(PresetPass, DefaultsBeforeMatching) {
    // One setting of the low mode word and the mix override, with the block values the pass must
    // choose from them while the libraries are empty.
    struct Case {
        const char* name;
        uint32_t otherModeLow;
        bool overrideMix;
        float depthBias; // order and decal
        float selfLight; // each channel
        uint32_t groups;
        float mix;
    };
    // Decal needs both bits of 0xC00; it sets the two biases and takes precedence over the rule
    // for draws without depth. 0x400 alone is no decal, and with 0x10 and 0x20 clear it gets self
    // light 1 and group mask 0. Either depth bit is enough to prevent that.
    const Case cases[] = {
        {"decal", 0xC00, false, 0.02f, 0, 0xFFFFFFFF, 0},
        {"decal without depth compare", 0xC00 & ~0x30u, true, 0.02f, 0, 0xFFFFFFFF, 0.5f},
        {"no depth compare nor update", 0x0, false, 0, 1, 0, 0},
        {"depth compare", 0x10, true, 0, 0, 0xFFFFFFFF, 0.5f},
        {"depth update", 0x20, false, 0, 0, 0xFFFFFFFF, 0},
        {"decal bit 10 only", 0x400, false, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // A new driver for each case keeps the keys seen and the workload of one case out of the
        // next.
        lumo_test::FrameStateDriver d;
        d.state.overrideRSPLightDiffuseMix = c.overrideMix;
        // The mix is 0.5 in all cases, so a block with 0 shows that the value is ignored while the
        // override is off.
        d.state.rspLightDiffuseMix = 0.5f;
        d.colorImage(0x100000);
        d.otherMode(0, c.otherModeLow);
        d.triangles(1);
        d.fullSyncFlush();
        d.state.presetPass();
        ASSERT_EQ(d.workload().drawData.drawInstances.size(), 1u) << c.name;
        const Lumo::Material m = blockFromBytes(d.workload().drawData.drawInstances[0]);
        // The block's defaults are not those of a material description read from JSON: detail
        // scale, Fresnel factor and shadow ray bias are 1 here and 0 there, and the specular
        // exponent is 5 instead of 1.
        EXPECT_EQ(m.uvDetailScale, 1.0f) << c.name;
        EXPECT_EQ(m.reflectionFresnelFactor, 1.0f) << c.name;
        EXPECT_EQ(m.specularColor[1], 0.5f) << c.name;
        EXPECT_EQ(m.specularExponent, 5.0f) << c.name;
        EXPECT_EQ(m.solidAlphaMultiplier, 1.0f) << c.name;
        EXPECT_EQ(m.shadowAlphaMultiplier, 1.0f) << c.name;
        EXPECT_EQ(m.shadowRayBias, 1.0f) << c.name;
        EXPECT_EQ(m.roughnessFactor, 0.0f) << c.name;
        EXPECT_EQ(m.diffuseColorMix[3], 0.0f) << c.name;
        // One expected number serves both biases, since the decal rule sets them together.
        EXPECT_EQ(m.depthOrderBias, c.depthBias) << c.name;
        EXPECT_EQ(m.depthDecalBias, c.depthBias) << c.name;
        EXPECT_EQ(m.selfLight[0], c.selfLight) << c.name;
        EXPECT_EQ(m.selfLight[2], c.selfLight) << c.name;
        EXPECT_EQ(m.lightGroupMaskBits, c.groups) << c.name;
        EXPECT_EQ(m.rspLightDiffuseMix, c.mix) << c.name;
        EXPECT_TRUE(d.workload().projectionExtras.empty()) << c.name;
        // The draw's key is recorded even though there is no preset it could match.
        EXPECT_EQ(d.state.drawCallLibrary.seenKeys.size(), 1u) << c.name; // matched, with nothing
    }
}
