// The frame state's draw-call cuts: marking, flush, the draw-status refresh with its texture
// step, S2D command groups and the projection light accumulator.
#include <algorithm>
#include <climits>

#include "Lumo/application_configurations.h"
#include "Lumo/combiner_inputs.h"
#include "Lumo/interpreter.h"
#include "Lumo/state.h"
#include "Lumo/workload_queue.h"

namespace Lumo {

namespace {

// The enumerator's value is the bit position, so it has to stay below 32.
constexpr uint32_t bit(DrawAttribute a) {
    return 1u << uint32_t(a);
}

// Adds one light of the signal processor (console byte order) to the accumulator: entries with
// exactly the same direction share their colour sum and weight.
void accumulateLight(Projection& projection, const uint8_t* light) {
    const float r = float(light[0]) / 255.0f;
    const float g = float(light[1]) / 255.0f;
    const float b = float(light[2]) / 255.0f;
    // The weight is the squared length of the colour, so bright lights dominate: full red weighs
    // 1, while a grey of 128 weighs about 0.76. The sums hold colour times weight, and
    // estimateLight divides by the weight to get the average back.
    const float w = r * r + g * g + b * b;
    const float direction[3] = {float(int8_t(light[8])) / 127.0f, float(int8_t(light[9])) / 127.0f,
                                float(int8_t(light[10])) / 127.0f};
    // Exact float comparison works here because equal direction bytes give equal quotients.
    for (Projection::LightEntry& entry : projection.lightAccumulator) {
        if (entry.direction[0] == direction[0] && entry.direction[1] == direction[1] &&
            entry.direction[2] == direction[2]) {
            entry.colorSum[0] += r * w;
            entry.colorSum[1] += g * w;
            entry.colorSum[2] += b * w;
            entry.weight += w;
            return;
        }
    }
    Projection::LightEntry entry;
    std::copy(std::begin(direction), std::end(direction), entry.direction);
    entry.colorSum[0] = r * w;
    entry.colorSum[1] = g * w;
    entry.colorSum[2] = b * w;
    entry.weight = w;
    projection.lightAccumulator.push_back(entry);
}

// Shifts 1 to 10 shrink the coordinate and 11 to 15 enlarge it: 1 gives 0.5, 10 gives 1/1024, 11
// gives 32 and 15 gives 2. Anything above 15 is treated as 15.
float shiftFactor(uint32_t shift) {
    if (shift == 0) return 1.0f;
    if (shift <= 10) return 1.0f / float(1u << shift);
    return float(1u << (16 - std::min<uint32_t>(shift, 15)));
}

// 0 wrap, 1 mirror, 2 clamp (a clamp bit or a mask of 0).
uint32_t samplerMode(uint32_t cm, uint32_t mask) {
    if ((cm & 2) != 0 || mask == 0) return 2;
    return (cm & 1) != 0 ? 1 : 0;
}

// How many texels the combine samples without texture LOD: 2 when it uses texel 1, 1 when only
// texel 0, else 0. Kept for the last combine and cycle type asked (the only part of the other
// mode the answer depends on): draws cut for other reasons keep their combine.
uint32_t sampledTexels(const uint32_t combine[2], uint32_t otherModeHigh) {
    struct Last {
        uint32_t combine[2] = {0, 0};
        // No two-bit cycle type can equal this start value, so the first call on each thread
        // computes its answer.
        uint32_t cycleType = ~0u;
        uint32_t texels = 0;
    };
    thread_local Last last;
    const uint32_t cycleType = (otherModeHigh >> 20) & 3u;
    if (last.combine[0] != combine[0] || last.combine[1] != combine[1] || last.cycleType != cycleType) {
        // Texel 1 is asked for first: a combine that uses it needs two tiles, even if it ignores
        // texel 0.
        const uint32_t texels = usesTexel(combine, otherModeHigh, 1, false)   ? 2
                                : usesTexel(combine, otherModeHigh, 0, false) ? 1
                                                                              : 0;
        last = Last{{combine[0], combine[1]}, cycleType, texels};
    }
    return last.texels;
}

} // namespace

Workload& State::currentWorkload() {
    if (ext.workloadQueue == nullptr) {
        // Only before set-up (tests of the lifecycle): a workload of its own.
        if (!fallbackWorkload_) {
            fallbackWorkload_ = std::make_unique<Workload>();
            fallbackWorkload_->reset(0);
        }
        return *fallbackWorkload_;
    }
    return ext.workloadQueue->writeWorkload();
}

// The first pair of a workload is opened on demand from the current colour and depth images, so
// the index below never falls before the array. With ensureProjection, an empty pair also gets a
// triangle projection, which gives flush a projection to add its draw to.
FramebufferPair& State::currentFramebufferPair(bool ensureProjection) {
    Workload& workload = currentWorkload();
    if (workload.fbPairCount == 0) {
        const RDPImage& image = rdp->colorImage;
        workload.addFramebufferPair(image.address, image.fmt, image.siz, image.width, rdp->depthImageAddress);
    }
    FramebufferPair& pair = workload.fbPairs[workload.fbPairCount - 1];
    if (ensureProjection && pair.projectionCount == 0) {
        pair.addProjection(0, Projection::Triangle);
    }
    return pair;
}

// True means that state was pending, not that a draw was recorded: flush records nothing without
// triangles. The change mask stays set until updateDrawStatus consumes it.
bool State::flushIfAttributesChanged() {
    if (changedAttributes == 0) return false;
    flush();
    return true;
}

void State::flush() {
    rsp->settleDrawnAreas();
    if (drawStatus.triangleCount == 0) return;
    Workload& workload = currentWorkload();
    FramebufferPair& pair = currentFramebufferPair();

    // These three are read from the signal processor at each cut, as updateDrawStatus does not
    // refresh them.
    drawStatus.noN = rsp->noN;
    drawStatus.cullMask = rsp->cullBothMask;
    drawStatus.smoothShadingMask = rsp->smoothShadingMask;
    // The draw keeps the mask pending at its cut, which is the state that changed after its own
    // status was refreshed.
    drawStatus.attributesChanged = changedAttributes;
    drawStatus.callIndex = workload.drawCallCount++;

    pair.addDrawCall(drawStatus);
    Projection& projection = pair.lastProjection();

    if (s2dRunning) {
        // Only the group's first draw stores a position; later ones just raise the count. Three
        // cuts starting at call 5 give first call 5 and count 3. The minus ones rely on
        // addDrawCall having already counted this draw.
        if (s2dCallCount == 0) {
            s2dPairIndex = workload.fbPairCount - 1;
            s2dProjectionIndex = pair.projectionCount - 1;
            s2dFirstCall = projection.drawCallCount - 1;
        }
        ++s2dCallCount;
    }

    if (lightsPresent) {
        const bool pointLighting = rsp->pointLightingAllowed && (rsp->geometryMode() & 0x00400000u) != 0;
        // The count is clamped because it also serves as the index of the ambient light, which
        // sits directly after the directional ones. Two directional lights put the ambient one at
        // index 2.
        const int32_t count = std::clamp<int32_t>(rsp->lightCount, 0, RSP::MaxLights);
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* light = rsp->lights[i];
            // Under point lighting, a light with a non-zero byte 3 is left out, since
            // accumulateLight would take its bytes 8 to 10 for a direction.
            if (pointLighting && light[3] != 0) continue;
            accumulateLight(projection, light);
        }
        const uint8_t* ambient = rsp->lights[count];
        projection.ambientSum[0] += float(ambient[0]) / 255.0f;
        projection.ambientSum[1] += float(ambient[1]) / 255.0f;
        projection.ambientSum[2] += float(ambient[2]) / 255.0f;
        ++projection.ambientCount;
    }

    // Mode 1 opens a run and mode 2 closes it, and neither adds to the count itself. Draws of mode
    // 0 inside the run add three indices per triangle, so 10 triangles add 30. This has to happen
    // before the triangle count is reset below.
    switch (drawStatus.extendedDrawMode) {
    case 2:
        extendedModeRun = false;
        break;
    case 1:
        extendedModeRun = true;
        break;
    case 0:
        if (extendedModeRun) workload.testZIndexCount += 3 * drawStatus.triangleCount;
        break;
    default:
        break;
    }

    // Only what belongs to a single draw is reset. Colours, modes and tiles stay, because
    // updateDrawStatus refreshes just the groups marked as changed.
    drawStatus.triangleCount = 0;
    drawStatus.dsdx = 0;
    drawStatus.dtdy = 0;
    drawStatus.firstLoadIndex = 0;
    drawStatus.loadCount = 0;
    // The minimum starts at the top and the maximum at zero, so the first index seen replaces
    // both.
    drawStatus.minIndex = 0xFFFF;
    drawStatus.maxIndex = 0;
    drawStatus.minWorldIndex = 0xFFFF;
    drawStatus.maxWorldIndex = 0;
    drawStatus.bounds.reset();
}

// Copies only the groups whose bit is set, so a state change that does not set its bit leaves the
// old value in the following draws. Pending triangles have to be flushed before this call, or they
// would be recorded with the new state.
void State::updateDrawStatus() {
    const uint32_t m = changedAttributes;
    DrawStatus& s = drawStatus;
    if (m & bit(DrawAttribute::Combine)) {
        const uint64_t combine = rdp->currentCombine();
        s.combine[0] = uint32_t(combine);
        s.combine[1] = uint32_t(combine >> 32);
    }
    if (m & bit(DrawAttribute::OtherMode)) {
        s.otherModeLow = rdp->otherMode.low;
        s.otherModeHigh = rdp->otherMode.high;
    }
    if (m & bit(DrawAttribute::GeometryMode)) s.geometryMode = rsp->geometryMode();
    if (m & bit(DrawAttribute::PrimColor)) {
        s.primColor = rdp->currentPrimColor();
        s.primLOD = {rdp->currentPrimLOD().x, rdp->currentPrimLOD().y};
    }
    if (m & bit(DrawAttribute::PrimDepth))
        s.primDepth = {rdp->currentPrimDepth().x, rdp->currentPrimDepth().y};
    if (m & bit(DrawAttribute::EnvColor)) s.envColor = rdp->currentEnvColor();
    if (m & bit(DrawAttribute::FogColor)) s.fogColor = rdp->currentFogColor();
    if (m & bit(DrawAttribute::FillColor)) s.fillColor = rdp->currentFillColor();
    if (m & bit(DrawAttribute::BlendColor)) s.blendColor = rdp->currentBlendColor();
    if (m & bit(DrawAttribute::Convert))
        std::copy(std::begin(rdp->convertK), std::end(rdp->convertK), s.convertK);
    if (m & bit(DrawAttribute::Key)) {
        std::copy(rdp->keyCenter, rdp->keyCenter + 3, s.keyCenter);
        std::copy(rdp->keyScale, rdp->keyScale + 3, s.keyScale);
    }
    if (m & bit(DrawAttribute::Scissor)) {
        s.scissor = rdp->currentScissor();
        s.scissorMode = rdp->currentScissorMode();
        s.scissorLeftOrigin = rdp->currentScissorOriginLeft();
        s.scissorRightOrigin = rdp->currentScissorOriginRight();
    }
    // The combine and other mode decide how many tiles a draw samples, so a change of either
    // rebuilds the tiles. The step reads both from the draw status, and therefore has to come
    // after they are copied above.
    if (m & (bit(DrawAttribute::Texture) | bit(DrawAttribute::Combine) | bit(DrawAttribute::OtherMode))) {
        updateTextureTiles();
    }
    if (m & bit(DrawAttribute::Lights)) lightsPresent = rsp->lightCount > 0;
    if (m & bit(DrawAttribute::ObjRenderMode)) s.objRenderMode = rsp->objRenderMode;
    if (m & bit(DrawAttribute::Extended)) {
        s.extendedDrawMode = rsp->extendedDrawMode;
        s.extendedParameter = rsp->extendedParameter;
    }
    if (m & bit(DrawAttribute::ExtendedRenderFlags)) s.extendedRenderFlags = rdp->extendedFlags;
    changedAttributes = 0;
}

void State::updateTextureTiles() {
    Workload& workload = currentWorkload();
    DrawData& data = workload.drawData;
    DrawStatus& s = drawStatus;

    const uint32_t n =
        (s.otherModeHigh & 0x10000u) != 0 ? s.textureLevels : sampledTexels(s.combine, s.otherModeHigh);
    // Each refresh appends a new slice and leaves the slices of earlier draws alone. With 10 tiles
    // present and n of 2, the draw gets entries 10 and 11. Both arrays grow together so that one
    // index serves both.
    const uint32_t f = uint32_t(data.rdpTiles.size());
    data.rdpTiles.resize(f + n);
    data.textureTiles.resize(f + n, TextureTileRecord{});
    s.firstTileIndex = f;
    s.tileCount = n;

    const bool copyWithGPU = ext.emulatorConfig == nullptr || ext.emulatorConfig->framebufferCopyWithGPU;
    const uint16_t tlutType = uint16_t(s.otherModeHigh & 0xC000u);
    for (uint32_t i = 0; i < n; ++i) {
        // The eight descriptors wrap around: with a first tile of 7, the second one is tile 0.
        const uint32_t slot = (s.textureTile + i) & 7;
        const TileDescriptor& tile = rdp->tiles[slot];
        TextureTileRecord& record = data.textureTiles[f + i];
        RDPTile& gpu = data.rdpTiles[f + i];
        // A tile without a line size keeps its place in the slice, so the positions of the tiles
        // after it still hold. textureTilePass skips it by its valid field.
        if (tile.line == 0) {
            record.valid = 0;
            continue;
        }
        record.valid = 1;
        record.tile = tile;
        record.framebufferFlag = 0;
        record.copySiz = 0;
        record.copyFmt = 0;
        record.tlutType = tlutType;
        // A minimum above the maximum means that no coordinate has been recorded yet;
        // sampledExtent then takes the range as unbounded.
        record.minS = record.minT = INT32_MAX;
        record.maxS = record.maxT = INT32_MIN;

        const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
        const bool tlut = tlutType != 0;
        // A line counts 8-byte words, which hold 16 texels at size 0 and 4 at size 2. A 32-bit
        // RGBA texel keeps only half its bytes in each half of TMEM, so a word counts for 4 of
        // them instead of 2: a line of 8 gives 32 texels.
        const uint32_t e = rgba32 ? 5 : 4;
        record.lineTexels = uint32_t(tile.line) << (e - std::min<uint32_t>(tile.siz, e));

        auto extent = [](uint32_t cm, uint32_t mask, uint16_t ul, uint16_t lr) -> uint32_t {
            if (mask == 0 || (cm & 2) != 0) {
                // Tile corners are in quarter texels with the last texel included: 0 to 124 gives
                // 128 / 4 = 32. Corners in reverse order still give one texel.
                const int32_t d = (int32_t(lr) - int32_t(ul) + 4) / 4;
                return uint32_t(std::max(d, 1));
            }
            return 0xFFFF;
        };
        const uint32_t d = extent(tile.cms, tile.masks, tile.uls, tile.lrs);
        const uint32_t h = extent(tile.cmt, tile.maskt, tile.ult, tile.lrt);
        // The smaller of mask size and clamped span wins: a mask of 5 with a span of 64 gives 32.
        // An axis that wraps has a span of 0xFFFF, so its mask alone decides.
        const uint32_t width = std::min<uint32_t>(tile.masks != 0 ? 1u << tile.masks : 0xFFFF, d);
        const uint32_t height = std::min<uint32_t>(tile.maskt != 0 ? 1u << tile.maskt : 0xFFFF, h);
        record.sampleWidth = uint16_t(width);
        record.sampleHeight = uint16_t(height);
        const uint64_t available = (tlut || rgba32) ? 2048 : 4096;
        // Every row but the last takes the full stride, and the last only its own texels. A 32 by
        // 32 tile of 16-bit texels with a line of 8 needs 64 + 248 * 8 = 2048 bytes and fits in
        // 4096; 64 by 64 with a line of 16 needs 8192 and does not.
        const uint64_t needed = (uint64_t(width) << std::min<uint32_t>(tile.siz, 2)) / 2 +
                                (uint64_t(height) * 8 - 8) * uint64_t(tile.line);
        record.exceedsTMEM = available < needed ? 1 : 0;

        gpu.fmt = tile.fmt;
        gpu.siz = tile.siz;
        gpu.stride = int32_t(tile.line) * 8;
        gpu.address = int32_t(tile.tmem) * 8;
        gpu.palette = tile.palette;
        gpu.masks = tile.masks != 0 ? int32_t(1u << tile.masks) : 0;
        gpu.maskt = tile.maskt != 0 ? int32_t(1u << tile.maskt) : 0;
        gpu.shifts = shiftFactor(tile.shifts);
        gpu.shiftt = shiftFactor(tile.shiftt);
        gpu.uls = float(tile.uls);
        gpu.ult = float(tile.ult);
        gpu.cms = tile.cms;
        gpu.cmt = tile.cmt;
        // With texturing off, the lower right corner is moved onto the upper left and both axes
        // clamp, so every coordinate lands on the same texel. The record's own copy of the tile
        // keeps the real corners.
        if (s.textureOn != 0) {
            gpu.lrs = float(tile.lrs);
            gpu.lrt = float(tile.lrt);
        } else {
            gpu.lrs = float(tile.uls);
            gpu.lrt = float(tile.ult);
            gpu.cms |= 2;
            gpu.cmt |= 2;
        }
        if (tile.masks == 0) gpu.cms |= 2;
        if (tile.maskt == 0) gpu.cmt |= 2;

        uint32_t start = tlut || rgba32 ? (tile.tmem & 0xFFu) : tile.tmem;
        const uint32_t limit = rgba32 ? 256 : 512;
        // The byte count is turned into 8-byte words: the 32 by 32 tile of 16-bit texels with a
        // line of 8 covers 2048 / 8 = 256 words from its start.
        uint64_t end = start + ((uint64_t(width) << std::min<uint32_t>(tile.siz, 2)) / 2 +
                                (uint64_t(height) - 1) * tile.line * 8) /
                                   8;
        // A tile that would run past the limit is looked up over the whole range instead.
        if (end > limit) {
            start = 0;
            end = limit;
        }
        // Only a 32-bit RGBA tile has its texels split over the two halves of TMEM: only its
        // copy must have been loaded into both (the flag set waives the upper-half node).
        const FramebufferManager::TMEMLookup answer = framebufferManager.findTileInTMEM(
            start, uint32_t(end), tile.line, tile.siz, tile.fmt, tile.palette, !rgba32, tlut);
        // Kept apart from the framebuffer field: a tile can hold framebuffer texels and still be
        // read from TMEM, and renderFlags asks for a sync in exactly that case.
        record.readsFramebuffer = answer.found ? 1 : 0;
        // The framebuffer field tells what hashOrCopyId means: the id of a GPU copy here, the hash
        // of the loaded texture in the other branch. Anyone changing one of the two fields has to
        // keep the other in step.
        if (copyWithGPU && answer.found && answer.tileCopyId != 0) {
            record.framebuffer = 1;
            record.hashOrCopyId = answer.tileCopyId;
            record.copyWidth = uint16_t(answer.lineWidth);
            record.copyHeight = uint16_t(answer.height);
            record.framebufferFlag = (answer.needsReinterpretation || tlut) ? 1 : 0;
            record.copySiz = answer.siz;
            record.copyFmt = answer.fmt;
            gpu.nativeSampler = 0;
        } else {
            record.framebuffer = 0;
            record.hashOrCopyId = rdp->tileTextures[slot];
            if (answer.found) currentFramebufferPair().syncRequired = true;
            auto axisFits = [](uint32_t cm, uint32_t mask, uint16_t ul, uint16_t lr) {
                // With both clamp and mask set, a plain sampler matches only if the clamped span
                // equals the mask size. For a mask of 5, corners 0 and 124 span 32 texels and fit;
                // 0 and 60 span 16 and do not.
                if ((cm & 2) == 0 || mask == 0) return true;
                return int32_t(lr / 4) + 1 - int32_t(ul / 4) == int32_t(1u << mask);
            };
            if (axisFits(tile.cms, tile.masks, tile.uls, tile.lrs) &&
                axisFits(tile.cmt, tile.maskt, tile.ult, tile.lrt)) {
                // The two modes become one number from 1 to 9, with 0 left for no native sampler.
                // Wrap on S with clamp on T gives 1 + 0 + 2 = 3. renderFlags stores it in four
                // bits.
                gpu.nativeSampler =
                    1 + 3 * samplerMode(tile.cms, tile.masks) + samplerMode(tile.cmt, tile.maskt);
            } else {
                gpu.nativeSampler = 0;
            }
        }
    }

    const uint32_t loads = uint32_t(data.loadOperations.size());
    const uint32_t previous = workload.loadOperationsSeen;
    const uint32_t pending = s.loadCount;
    // The draw's loads form one window that ends at the newest load. flush clears loadCount, so
    // pending holds what earlier refreshes gathered for this same draw. With 10 seen, 2 pending
    // and 13 now present, the window starts at 8 and holds 5 loads, 8 to 12.
    s.firstLoadIndex = previous - pending;
    s.loadCount = pending + loads - previous;
    workload.loadOperationsSeen = loads;
}

// Repeating the key of the running group keeps it open. Otherwise the flush comes before
// s2dRunning is set, so triangles left from before the first command are not counted as part of
// it.
void State::beginS2DCommand(uint64_t key) {
    if (s2dRunning && key == s2dKey) return;
    flush();
    s2dCallCount = 0;
    s2dKey = key;
    s2dRunning = true;
}

void State::endS2DCommand() {
    if (!s2dRunning) return;
    // Flushed while the group still counts as running, so its last triangles are included. A group
    // that drew nothing leaves no record.
    flush();
    if (s2dCallCount > 0) {
        S2DCommandRecord record;
        record.pairIndex = s2dPairIndex;
        record.projectionIndex = s2dProjectionIndex;
        record.firstDrawCall = s2dFirstCall;
        record.drawCallCount = s2dCallCount;
        record.command = reinterpret_cast<const void*>(uintptr_t(s2dKey));
        currentWorkload().s2dCommands.push_back(record);
    }
    s2dRunning = false;
    s2dKey = 0;
}

} // namespace Lumo
