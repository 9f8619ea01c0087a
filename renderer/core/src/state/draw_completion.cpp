// Draw completion at full sync: the texture tile pass, the draw pass (shader descriptions and
// flags, blender analysis, colour parameters) and the preset pass (materials, preset lights),
// with the light estimation of a projection.
#include "Lumo/draw_completion.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Lumo/application_configurations.h"
#include "Lumo/combiner_inputs.h"
#include "Lumo/draw_attribute.h"
#include "Lumo/interpreter.h"
#include "Lumo/preset_application.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/state.h"
#include "Lumo/user_configuration.h"

namespace Lumo {

namespace {

// Has to give the same factors as shiftFactor in draw_calls.cpp: that one fills the tile handed to
// the GPU, this one predicts which texels it will reach.
float shiftScale(uint32_t shift) {
    if (shift == 0) return 1.0f;
    if (shift <= 10) return 1.0f / float(1u << shift);
    return float(1u << (16 - std::min<uint32_t>(shift, 15)));
}

// How far from the tile's origin a draw samples along one axis: the end of its coordinate range
// after the tile's shift, limited to the tile when the axis clamps (or has no mask), and to the
// mask's size when it wraps (all of it when the range starts before the origin). Framebuffer
// tiles and tiles larger than TMEM are checked against it.
int64_t sampledExtent(int32_t minValue, int32_t maxValue, uint32_t shift, uint16_t ul, uint16_t lr,
                      uint32_t cm, uint32_t mask) {
    int64_t first = INT32_MIN;
    int64_t last = INT32_MAX;
    // If no coordinate was recorded, the minimum lies above the maximum and the range stays at the
    // full 32-bit limits, leaving only the clamp and the mask to narrow it.
    if (minValue <= maxValue) {
        const float scale = shiftScale(shift);
        first = int64_t(std::trunc(float(minValue) * scale)) - (ul >> 2);
        last = int64_t(std::trunc(std::ceil(float(maxValue) * scale))) - (ul >> 2);
    }
    if ((cm & 2) != 0 || mask == 0) {
        first = std::max<int64_t>(first, 0);
        // Clamping lifts the start to zero, so the mask step below no longer sees a negative
        // start. With corners 0 and 124, a mask of 5 and coordinates from -4 to 100, the end
        // becomes (124 + 3) >> 2 = 31. The same axis without the clamp bit returns the full 32.
        last = std::min<int64_t>((int64_t(lr) - int64_t(ul) + 3) >> 2, last);
    }
    if (mask != 0) {
        const int64_t size = int64_t(1) << mask;
        return first < 0 ? size : std::min(last, size);
    }
    return last;
}

// Repeats the size test of updateTextureTiles so that textureTilePass can run it again on narrowed
// sizes. The two formulas have to stay the same.
bool exceedsTMEM(uint32_t width, uint32_t height, const TileDescriptor& tile, bool tlut) {
    const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
    const uint64_t available = (tlut || rgba32) ? 2048 : 4096;
    const uint64_t needed = (uint64_t(width) << std::min<uint32_t>(tile.siz, 2)) / 2 +
                            (uint64_t(height) * 8 - 8) * uint64_t(tile.line);
    return available < needed;
}

} // namespace

BlenderAnalysis analyzeBlender(uint64_t otherMode) {
    BlenderAnalysis result;
    const uint32_t low = uint32_t(otherMode);
    const uint32_t high = uint32_t(otherMode >> 32);
    const uint32_t cycleType = (high >> 20) & 3;
    const uint32_t n = cycleType == 0 ? 1 : cycleType == 1 ? 2 : 0;
    // Counts the cycles that really blend. Without bit 0x4000 the last cycle is left out, so
    // two-cycle mode gives 1 and one-cycle mode 0. Copy and fill modes give 0 either way.
    const uint32_t c = (low & 0x4000u) != 0 ? n : (n > 0 ? n - 1 : 0);
    // A cycle computes p * a + m * b, and the selectors of the two cycles are interleaved in the
    // upper half of the low word.
    const uint32_t p0 = (low >> 30) & 3, a0 = (low >> 26) & 3, m0 = (low >> 22) & 3, b0 = (low >> 18) & 3;
    const uint32_t p1 = (low >> 28) & 3, a1 = (low >> 24) & 3, m1 = (low >> 20) & 3, b1 = (low >> 16) & 3;

    // A cycle is plain when it passes on a single colour: one weight is the zero selector, or b is
    // one minus a and both colours are the same, as p * a + p * (1 - a) = p. Whenever b is one
    // minus a the weights add up to one, which is why such a cycle cannot overflow.
    const bool plain0 = b0 == 3 || a0 == 3 || (b0 == 0 && p0 == m0);
    const bool simple0 = plain0 || b0 == 0;
    const bool memory0 = p0 == 1 || m0 == 1;
    const bool plain1 = a1 == 3 || b1 == 3 || (p1 == m1 && b1 == 0);
    const bool complex1 = !plain1 && b1 != 0;
    const bool memory1 = p1 == 1 || m1 == 1;
    result.passthrough[0] = plain0;
    result.passthrough[1] = plain1;
    result.numeratorCanOverflow[0] = !simple0;
    result.numeratorCanOverflow[1] = complex1;
    result.usesFramebufferColor[0] = memory0;
    result.usesFramebufferColor[1] = memory1;

    // With no blending cycle the per-cycle answers are still filled in, while fastPath and kind
    // keep the defaults of their struct.
    if (c == 0) return result;
    if (c == 1) {
        result.fastPath = simple0 || !memory0;
        return result;
    }
    // In effect, a first cycle that reads the framebuffer has to be plain, and a second one that
    // reads it must not have weights that can exceed one.
    result.fastPath = (simple0 || !memory0) && !(!plain0 && memory0) && !(complex1 && memory1);
    if (!result.fastPath) {
        // Kind 1 is a special case of kind 2 and also meets its conditions, so it has to be tested
        // first. A kind is only set where the fast path is ruled out. If it stays 0 there,
        // drawPass warns in developer mode.
        if (m0 == 1 && m1 == 1 && p0 == 0 && a0 == 0 && b0 == 0 && p1 == 0 && a1 == 0 && b1 == 0) {
            result.kind = 1;
        } else if (m0 == 1 && m1 == 1 && b1 == 0 && p0 != 1 && b0 == 0 && p1 == 0) {
            result.kind = 2;
        }
    }
    return result;
}

Material Material::defaults(const DrawStatus& status, bool overrideDiffuseMix, float diffuseMix) {
    Material m;
    m.rspLightDiffuseMix = overrideDiffuseMix ? diffuseMix : 0.0f;
    // Both bits of 0xC00 have to be set for a decal; either one alone is another depth mode.
    const bool decal = (status.otherModeLow & 0xC00u) == 0xC00u;
    if (decal) {
        m.depthOrderBias = 0.02f;
        m.depthDecalBias = 0.02f;
    } else if ((status.otherModeLow & 0x30u) == 0) {
        // Reached when a draw neither compares nor updates depth. It gets full self light and
        // belongs to no light group. Other draws keep the values of the struct.
        m.selfLight[0] = m.selfLight[1] = m.selfLight[2] = 1.0f;
        m.lightGroupMaskBits = 0;
    }
    return m;
}

Projection::Light estimateLight(const Projection& projection, float intensity, float distance) {
    // Used as they stand when the accumulator is empty; the intensity is not applied to them,
    // though the distance still is.
    float color[3] = {0.8f, 0.7f, 0.6f};
    float direction[3] = {0.5f, 1.0f, 0.0f};
    const Projection::LightEntry* best = nullptr;
    for (const Projection::LightEntry& entry : projection.lightAccumulator) {
        // The comparison is strict, so among equal weights the entry added first wins.
        if (best == nullptr || entry.weight > best->weight) best = &entry;
    }
    if (best != nullptr) {
        for (int i = 0; i < 3; ++i) {
            // Undoes the weighting of accumulateLight: two full red lights of one direction sum to
            // 2 with weight 2, which gives red 1 times the intensity. An entry of black lights has
            // weight 0 and yields black instead of a division by zero.
            color[i] = best->weight > 0.0f ? best->colorSum[i] / best->weight * intensity : 0.0f;
        }
        const float length =
            std::sqrt(best->direction[0] * best->direction[0] + best->direction[1] * best->direction[1] +
                      best->direction[2] * best->direction[2]);
        // A direction of all zeros cannot be normalised, so the default direction stays.
        if (length > 0.0f) {
            for (int i = 0; i < 3; ++i)
                direction[i] = best->direction[i] / length;
        }
    }
    Projection::Light light;
    for (int i = 0; i < 3; ++i) {
        light.color[i] = color[i];
        light.position[i] = direction[i] * distance;
    }
    return light;
}

void State::addEstimatedLight(Projection& projection) {
    // The vector grows only when lightCount has reached its size. The count, not the size, tells
    // how many entries are in use.
    if (projection.lights.size() <= projection.lightCount)
        projection.lights.resize(projection.lightCount + 1);
    projection.lights[projection.lightCount++] = estimateLight(projection, lightIntensity, lightDistance);
}

bool State::developerMode() const {
    return ext.userConfig != nullptr && ext.userConfig->developerMode;
}

// Packs the draw's state into one word whose bit positions are fixed: drawPass later replaces bits
// 5 and 6 in place. It also has a side effect, as it can mark the pair as needing a sync. It
// relies on textureTilePass having settled the tiles first.
uint32_t State::renderFlags(const DrawStatus& s, int32_t projectionType, FramebufferPair* pair) {
    Workload& workload = currentWorkload();
    const DrawData& data = workload.drawData;
    const bool transformed =
        projectionType == Projection::Perspective || projectionType == Projection::Orthographic;
    const bool rectangle = projectionType == Projection::Rectangle;
    const uint32_t cycleType = (s.otherModeHigh >> 20) & 3;
    uint32_t flags = 0;
    if (rectangle) flags |= 1u << 0;
    // Rectangles and other untransformed draws always get bits 1 and 3; only transformed draws
    // take them from the signal processor's state.
    if (transformed ? s.noN != 0 : true) flags |= 1u << 1;
    if (transformed && (s.geometryMode & s.cullMask) != 0) flags |= 1u << 2;
    if (transformed ? (s.geometryMode & s.smoothShadingMask) != 0 : true) flags |= 1u << 3;
    const uint32_t filterOverride = (s.extendedRenderFlags >> 1) & 3;
    const bool threePoint = ext.userConfig == nullptr || ext.userConfig->threePointFiltering;
    // Bits 1 and 2 of the extended flags hold the override, so a flags value of 4 means override 2
    // and sets this bit whatever the user chose. Override 1 sets it only for draws whose own
    // filter type is 2.
    if (!threePoint || filterOverride == 2 || (filterOverride == 1 && ((s.otherModeHigh >> 12) & 3) == 2)) {
        flags |= 1u << 4;
    }
    const BlenderAnalysis blender =
        analyzeBlender(uint64_t(s.otherModeLow) | (uint64_t(s.otherModeHigh) << 32));
    flags |= (blender.kind & 3) << 5;

    const bool lod = (s.otherModeHigh & 0x10000u) != 0;
    const uint32_t n = s.tileCount;
    if (n > 0 && s.firstTileIndex + n <= data.rdpTiles.size()) {
        const RDPTile& t0 = data.rdpTiles[s.firstTileIndex];
        bool mixed = false;
        bool slow = false;
        for (uint32_t i = 0; i < n; ++i) {
            const RDPTile& t = data.rdpTiles[s.firstTileIndex + i];
            // Only draws with texture LOD can be mixed. If their levels differ in format, size or
            // addressing, one set of bits cannot describe them all, so bit 7 is set and the
            // per-tile bits below stay zero.
            if (lod && n >= 2 && (t.cms != t0.cms || t.cmt != t0.cmt || t.fmt != t0.fmt || t.siz != t0.siz)) {
                mixed = true;
            }
            const TextureTileRecord& record = data.textureTiles[s.firstTileIndex + i];
            if (record.exceedsTMEM != 0) slow = true;
            // The sync is decided again here because textureTilePass may have dropped a GPU copy
            // that updateTextureTiles had accepted.
            if (record.readsFramebuffer != 0 && record.framebuffer == 0 && pair != nullptr)
                pair->syncRequired = true;
        }
        if (mixed) flags |= 1u << 7;
        if (slow) flags |= 1u << 8;
        if (!mixed) {
            // The second set of bits describes the second tile only when two are sampled without
            // LOD. Otherwise it repeats the first tile.
            const RDPTile& tx = (n >= 2 && !lod) ? data.rdpTiles[s.firstTileIndex + 1] : t0;
            flags |= (uint32_t(t0.cms) & 3) << 9;
            flags |= (uint32_t(t0.cmt) & 3) << 11;
            flags |= (uint32_t(tx.cms) & 3) << 13;
            flags |= (uint32_t(tx.cmt) & 3) << 15;
            flags |= (t0.nativeSampler & 15) << 19;
            flags |= (tx.nativeSampler & 15) << 23;
        }
    }
    if (usesTexel(s.combine, s.otherModeHigh, 0, cycleType == 0)) flags |= 1u << 17;
    if (usesTexel(s.combine, s.otherModeHigh, 1, cycleType == 0)) flags |= 1u << 18;
    bool upscale = !rectangle;
    if (rectangle) {
        const UserConfiguration::Upscale2D mode =
            ext.userConfig != nullptr ? ext.userConfig->upscale2D : UserConfiguration::Upscale2D::ScaledOnly;
        // A rectangle is upscaled if the user asks for all of them, if its own flag asks for it,
        // or, in the ScaledOnly mode, if its steps are not one to one. A missing configuration
        // counts as ScaledOnly.
        upscale = mode == UserConfiguration::Upscale2D::All || (s.extendedRenderFlags & 1) != 0 ||
                  (mode == UserConfiguration::Upscale2D::ScaledOnly && !isRectangleOneToOne(s.dsdx, s.dtdy));
    }
    if (upscale) flags |= 1u << 27;
    const bool scaleLOD = ext.enhancementConfig != nullptr && ext.enhancementConfig->texturesScaleLOD;
    if (lod && (scaleLOD || (s.extendedRenderFlags & 8) != 0)) flags |= 1u << 28;
    if (usesHDR) flags |= 1u << 29;
    flags |= (sampleCountShift & 3) << 30;
    return flags;
}

// Settles for each tile whether it can use its GPU copy and whether it really outgrows TMEM, now
// that the coordinate range of the draws is known. The passes after it read the result from the
// same records.
void State::textureTilePass() {
    Workload& workload = currentWorkload();
    const bool developer = developerMode();
    std::vector<TextureTileRecord>& tiles = workload.drawData.textureTiles;
    for (uint32_t i = 0; i < uint32_t(tiles.size()); ++i) {
        TextureTileRecord& r = tiles[i];
        if (r.valid == 0) continue;
        const TileDescriptor& t = r.tile;
        if (developer) {
            // Only reported, not corrected: updateTextureTiles has already given such an axis a
            // span of one texel.
            if (((t.cms & 2) != 0 || t.masks == 0) && t.uls > t.lrs) {
                Warning warning;
                warning.kind = Warning::TextureTile;
                warning.index = i;
                workload.warnings.push_back(
                    Warning::format(warning,
                                    "Texture tile #%u: The tile uses horizontal clamp, but the left "
                                    "coordinate is a higher value than "
                                    "the right coordinate. Only one column of pixels can be used.",
                                    i));
            }
            if (((t.cmt & 2) != 0 || t.maskt == 0) && t.ult > t.lrt) {
                Warning warning;
                warning.kind = Warning::TextureTile;
                warning.index = i;
                workload.warnings.push_back(
                    Warning::format(warning,
                                    "Texture tile #%u: The tile uses vertical clamp, but the top coordinate "
                                    "is a higher value than the "
                                    "bottom coordinate. Only one row of pixels can be used.",
                                    i));
            }
        }
        // A tile that uses no copy and fits in TMEM has nothing left to decide.
        if (r.framebuffer == 0 && r.exceedsTMEM == 0) continue;
        const int64_t extentS = sampledExtent(r.minS, r.maxS, t.shifts, t.uls, t.lrs, t.cms, t.masks);
        const int64_t extentT = sampledExtent(r.minT, r.maxT, t.shiftt, t.ult, t.lrt, t.cmt, t.maskt);
        if (r.framebuffer != 0) {
            // The copy serves only if everything sampled lies inside it. TMEM is then not read, so
            // its size no longer matters and the mark is cleared. For a copy 320 wide, an extent
            // of 321 sends the tile back to TMEM.
            if (extentS <= int64_t(r.copyWidth) && extentT <= int64_t(r.copyHeight)) {
                r.exceedsTMEM = 0;
                continue;
            }
            r.framebuffer = 0;
            r.hashOrCopyId = 0; // resolved from TMEM like any other tile
        }
        if (r.exceedsTMEM == 0) continue;
        // Such sizes come from large masks: a mask of 13 gives 8192. They are replaced by what the
        // draw really reaches, and the test is run again. If only 64 texels are reached, the width
        // becomes 64 and the tile may fit after all. Both axes are replaced even if just one is
        // too large.
        if (r.sampleWidth > 4096 || r.sampleHeight > 4096) {
            r.sampleWidth = uint16_t(std::clamp<int64_t>(extentS, 0, 0xFFFF));
            r.sampleHeight = uint16_t(std::clamp<int64_t>(extentT, 0, 0xFFFF));
            r.exceedsTMEM = exceedsTMEM(r.sampleWidth, r.sampleHeight, t, r.tlutType != 0) ? 1 : 0;
        }
        if (developer && r.exceedsTMEM != 0) {
            Warning warning;
            warning.kind = Warning::TextureTile;
            warning.index = i;
            workload.warnings.push_back(
                Warning::format(warning,
                                "Texture tile #%u: The tile can sample more bytes than what TMEM can hold "
                                "due to using a big mask or "
                                "big clamp coordinates. Unable to provide a fast path for texture sampling.",
                                i));
        }
    }
}

void State::drawPass(uint32_t transformedFaceBase, uint32_t screenFaceBase) {
    Workload& workload = currentWorkload();
    const bool developer = developerMode();
    // Each kind of draw has its own running position, carried on across projections and pairs.
    // From a base of 0, transformed draws of 2 and 5 triangles start at 0 and 6, and the next one
    // at 21. The faces therefore have to lie in their buffers in the order of this walk.
    uint32_t transformedCounter = transformedFaceBase;
    uint32_t screenCounter = screenFaceBase;
    for (uint32_t p = 0; p < workload.fbPairCount; ++p) {
        FramebufferPair& pair = workload.fbPairs[p];
        for (uint32_t j = 0; j < pair.projectionCount; ++j) {
            Projection& projection = pair.projections[j];
            const bool transformed = projection.usesViewport();
            for (uint32_t k = 0; k < projection.drawCallCount; ++k) {
                DrawCall& call = projection.drawCalls[k];
                const DrawStatus& s = call.status;
                call.interpolationEnabled = 1;
                call.reserved = 0;
                if (transformed) {
                    call.transformedFaceStart = transformedCounter;
                    transformedCounter += 3 * s.triangleCount;
                } else {
                    call.screenFaceStart = screenCounter;
                    screenCounter += 3 * s.triangleCount;
                }
                call.renderParams = {s.combine[0], s.combine[1], s.otherModeLow, s.otherModeHigh,
                                     renderFlags(s, projection.type, &pair)};
                // Signal-processor triangles drawn without shade carry no shade coefficients: every
                // shade input reads zero, in the specialised shaders and the ubershader alike.
                if (transformed && (s.geometryMode & GeometryShadeBit) == 0) {
                    // Works on a copy, so the call's status keeps the original combine while the
                    // render parameters get the reduced one.
                    uint32_t combine[2] = {call.renderParams.ccL, call.renderParams.ccH};
                    zeroShadeInputs(combine, call.renderParams.omL);
                    call.renderParams.ccL = combine[0];
                    call.renderParams.ccH = combine[1];
                    if (call.renderParams.omL != s.otherModeLow) { // the blender's kind follows
                        const BlenderAnalysis zeroed = analyzeBlender(uint64_t(call.renderParams.omL) |
                                                                      (uint64_t(s.otherModeHigh) << 32));
                        // Clears bits 5 and 6 and writes the new kind there. The other flags stay
                        // as renderFlags computed them from the unreduced modes.
                        call.renderParams.flags = (call.renderParams.flags & ~(3u << 5)) | (zeroed.kind & 3)
                                                                                               << 5;
                    }
                }
                const BlenderAnalysis blender =
                    analyzeBlender(uint64_t(s.otherModeLow) | (uint64_t(s.otherModeHigh) << 32));
                if (developer && !blender.fastPath && blender.kind == 0) {
                    Warning warning;
                    warning.kind = Warning::DrawCall;
                    warning.pairIndex = p;
                    warning.projectionIndex = j;
                    warning.drawCallIndex = k;
                    workload.warnings.push_back(Warning::format(
                        warning, "Unable to provide a fast rendering path for blender with "
                                 "non-standard behavior. The render mode might not be intentional."));
                }
                const ShaderDescription description{call.renderParams.ccL, call.renderParams.ccH,
                                                    call.renderParams.omL, call.renderParams.omH,
                                                    call.renderParams.flags};
                // Fill mode draws a constant colour without the combiner, so no shader is
                // requested for it. Its description is still appended below.
                if (((s.otherModeHigh >> 20) & 3) != 3 && ext.rasterShaderCache != nullptr) {
                    ext.rasterShaderCache->submit(description);
                }
                RDPParams params;
                params.primColor = s.primColor;
                params.primLOD = s.primLOD;
                params.primDepth = s.primDepth;
                params.envColor = s.envColor;
                params.fogColor = s.fogColor;
                params.blendColor = s.blendColor;
                std::copy(std::begin(s.keyCenter), std::end(s.keyCenter), params.keyCenter);
                std::copy(std::begin(s.keyScale), std::end(s.keyScale), params.keyScale);
                std::copy(std::begin(s.convertK), std::end(s.convertK), params.convertK);
                // Every draw appends exactly one entry to each array, fill draws included, so the
                // entries line up with the order of the walk. Leaving the loop early for one draw
                // would shift all those after it.
                workload.drawData.rdpParams.push_back(params);
                workload.drawData.renderParams.push_back(description);
            }
        }
    }
}

void State::presetPass() {
    Workload& workload = currentWorkload();
    for (uint32_t p = 0; p < workload.fbPairCount; ++p) {
        FramebufferPair& pair = workload.fbPairs[p];
        for (uint32_t j = 0; j < pair.projectionCount; ++j) {
            Projection& projection = pair.projections[j];
            for (uint32_t k = 0; k < projection.drawCallCount; ++k) {
                DrawCall& call = projection.drawCalls[k];
                // The defaults come first, and the presets that match are then applied in turn to
                // the same material, so each one works on the result of those before it.
                Material material =
                    Material::defaults(call.status, overrideRSPLightDiffuseMix, rspLightDiffuseMix);
                const DrawCallKey key = DrawCallKey::fromDrawCall(call, workload);
                for (uint32_t index : drawCallLibrary.findMaterials(key, materialLibrary)) {
                    applyMaterialPreset(drawCallLibrary.materials[index], lightsLibrary, workload, call,
                                        material);
                }
                // The material is copied as raw bytes into the status and into a new instance
                // entry, so it has to stay trivially copyable and no larger than either target.
                std::memcpy(call.status.material, &material, sizeof(material));
                std::memcpy(workload.drawData.drawInstances.emplace_back().data(), &material,
                            sizeof(material));
            }
            // Added once for each perspective projection, from the lights that flush gathered
            // while its draws were recorded. Other projection types get no estimated light.
            if (projection.type == Projection::Perspective && estimateLights) addEstimatedLight(projection);
        }
    }
}

} // namespace Lumo
