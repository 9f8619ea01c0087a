// The full sync: where a frame leaves the display list. Closes framebuffer pairs, decides which
// RDRAM ranges are framebuffers and how much of them the GPU owns, resolves every texture the
// frame samples and hands the workload to the workload queue.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "../framebuffers/ram_hash.h"
#include "Lumo/application_configurations.h"
#include "Lumo/buffer_uploader.h"
#include "Lumo/interpreter.h"
#include "Lumo/present_queue.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/render_worker.h"
#include "Lumo/state.h"
#include "Lumo/switches.hpp"
#include "Lumo/texture_cache.h"
#include "Lumo/texture_manager.h"
#include "Lumo/user_configuration.h"
#include "Lumo/workload_queue.h"
#include "render_to_ram.h"

namespace Lumo {

namespace {

// Closes framebuffer pairs and then the whole frame. submitFramebufferPair finishes the pair being
// built: it takes over the pending operations, registers the color and depth ranges the pair drew
// and decides whether earlier results must be synchronized first. fullSync closes the last pair,
// uploads the draw data, resolves the textures, refreshes the RDRAM reference hashes, advances the
// workload queue and resets the state for the next frame. loadPairTextures rebuilds TMEM by
// replaying the recorded loads through cursors that run on across pairs, so it must see the pairs
// in order, once each, after fullSync has zeroed the cursors.
constexpr uint32_t TMEMBytes = 4096;

// Appends in order and leaves the source empty with its capacity kept, so the pending lists can be
// refilled without allocating again and a second call adds nothing.
void moveInto(std::vector<FramebufferOperation>& from, std::vector<FramebufferOperation>& to) {
    to.insert(to.end(), from.begin(), from.end());
    from.clear();
}

void moveInto(std::vector<uint32_t>& from, std::vector<uint32_t>& to) {
    to.insert(to.end(), from.begin(), from.end());
    from.clear();
}

// The RAM-check bytes, changed bytes, format, stamp and overlap marks of a framebuffer the pair drew.
void markDrawn(FramebufferManager& manager, Framebuffer& fb, uint32_t width, uint8_t fmt, uint64_t stamp) {
    // The size is computed in 64 bits because row bytes times height may not fit in 32; the
    // results are clamped afterwards.
    const uint64_t b = uint64_t(fb.imageRowBytes(width)) * fb.height;
    const uint32_t bytes = uint32_t(std::min<uint64_t>(b, UINT32_MAX));
    // The checked range only grows here: a smaller draw into the same framebuffer must not shrink
    // the part compared with RDRAM.
    fb.ramCheckBytes = std::max(fb.ramCheckBytes, bytes);
    // Bytes covered by this draw no longer count as changed, and the subtraction stops at zero:
    // 1000 changed bytes with 600 drawn leave 400, with 1200 drawn leave 0.
    fb.changedBytes = fb.changedBytes > bytes ? fb.changedBytes - bytes : 0;
    fb.fmt = fmt;
    fb.modificationStamp = stamp;
    // The end address is clamped so that a range near the top of the address space does not wrap
    // to a small number when narrowed to 32 bits.
    const uint64_t end = std::min<uint64_t>(uint64_t(fb.address) + b, UINT32_MAX);
    manager.markOverlapping(fb, fb.address, uint32_t(end));
}

// Turns a quarter-pixel edge into a whole pixel count, rounding up so that a partly covered pixel
// counts: 956 gives 239, 957 gives 240. Negative edges give 0, which keeps the unsigned result
// from becoming huge.
uint32_t roundedUp(int32_t quarterPixels) {
    return uint32_t(std::max((quarterPixels + 3) >> 2, 0));
}

// The texture cache as the texture manager's upload queue. A frame state without a cache (no
// device) still computes every key; nothing is queued then.
class CacheSink final : public TextureUploadSink {
public:
    explicit CacheSink(TextureCache* cache) : cache_(cache) {}
    void queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, int32_t byteCount,
                            uint32_t width, uint32_t height, uint32_t tlut, const LoadTile& loadTile,
                            bool decodeTMEM) override {
        if (cache_ != nullptr)
            cache_->queueGPUUploadTMEM(hash, creationFrame, bytes, byteCount, width, height, tlut, loadTile,
                                       decodeTMEM);
    }

private:
    // Borrowed, not owned: loadPairTextures builds a sink on its stack for each pair.
    TextureCache* cache_;
};

// Whether a draw of the workload may be drawn with a raster pipeline. Fill rectangles are clears: a
// workload of fills alone (the frames shown before a game runs) needs none of the ubershader's
// pipelines.
bool drawsWithRasterPipelines(const Workload& w) {
    for (uint32_t p = 0; p < w.fbPairCount; ++p) {
        const FramebufferPair& pair = w.fbPairs[p];
        for (uint32_t j = 0; j < pair.projectionCount; ++j) {
            const Projection& projection = pair.projections[j];
            for (uint32_t k = 0; k < projection.drawCallCount; ++k) {
                // Bits 20 and 21 hold the cycle type, and 3 is fill. The first draw of another
                // type settles the answer; a workload without draws returns false.
                if (((projection.drawCalls[k].status.otherModeHigh >> 20) & 3u) != 3u) return true;
            }
        }
    }
    return false;
}

} // namespace

const char* FramebufferPair::flushReasonText(uint32_t reason) {
    switch (reason) {
    case SamplesColorImage:
        return "The next framebuffer pair samples from this color image.";
    case SamplesDepthImage:
        return "The next framebuffer pair samples from this depth image.";
    case ColorImageChanged:
        return "The color image was changed.";
    case DepthImageChanged:
        return "The depth image was changed.";
    case AllDisplayListsProcessed:
        return "All display lists were processed.";
    default:
        return "No valid reason provided.";
    }
}

// Only a pair with exactly one draw call can be refused, and only if that draw is a rectangle
// whose blender setting matches one of the patterns below. Pairs with no draws or with several are
// accepted without a look at their contents.
bool FramebufferPair::isPresentable() const {
    if (drawCallCount != 1) return true;
    for (uint32_t j = 0; j < projectionCount; ++j) {
        const Projection& projection = projections[j];
        // Projections without draws are passed over; the first one with a draw decides, since the
        // pair holds a single draw call.
        if (projection.drawCallCount == 0) continue;
        if (projection.type != Projection::Rectangle) return true;
        const DrawStatus& s = projection.drawCalls[0].status;
        const uint32_t cycleType = (s.otherModeHigh >> 20) & 3;
        // One-cycle mode has one blender cycle, two-cycle mode has two, copy and fill have none.
        const uint32_t n = cycleType == 0 ? 1 : cycleType == 1 ? 2 : 0;
        // Without the force-blend bit the last cycle is not counted. Two-cycle mode then leaves 1,
        // so only the first pattern is tested, and one-cycle mode leaves 0, which makes the pair
        // presentable.
        const uint32_t blendCycles = (s.otherModeLow & 0x4000u) != 0 ? n : (n > 0 ? n - 1 : 0);
        if (blendCycles == 0) return true;
        const bool first = (s.otherModeLow & 0x0CCC0000u) == 0x0C840000u;
        // The second cycle's fields sit two bits below those of the first, so this mask and value
        // are the ones above shifted right by two.
        const bool second = blendCycles == 2 && (s.otherModeLow & 0x03330000u) == 0x03210000u;
        return !(first || second);
    }
    return true;
}

void State::submitFramebufferPair(uint32_t reason) {
    rsp->settleDrawnAreas();
    Workload& w = currentWorkload();
    // Returns when the newest pair is already submitted or there is none. This makes a repeated
    // call harmless, which fullSync relies on, and keeps the index below from underflowing at a
    // count of zero.
    if (w.fbPairSubmittedCount >= w.fbPairCount) return;
    const uint32_t index = w.fbPairCount - 1;
    FramebufferPair& p = w.fbPairs[index];
    p.flushReason = reason;
    // Alignment has to wait until the pair is complete, because it starts after the pair's last
    // perspective projection.
    if (isRectAutoAlignmentEnabled()) alignRectangles(p, p.colorWidth);
    // What gathered since the previous submission goes with this pair. If the function returned
    // early above, the lists stay filled and fullSync attaches them to the last pair.
    moveInto(pendingOperations, p.startOperations);
    moveInto(pendingDiscardedAddresses, p.discardedFramebuffers);

    // A pair that touched no pixels registers no framebuffer, so it neither changes ownership of a
    // range nor asks for a synchronization here.
    if (!p.drawColorRect.isEmpty()) {
        FramebufferManager& manager = framebufferManager;
        const uint32_t h = roundedUp(p.drawColorRect.lry);
        uint32_t wc = p.colorWidth;
        // A draw of at most one row claims only the pixels up to its right edge, not the full
        // image width: a right edge of 40 quarter pixels claims 10 pixels.
        if (h < 2) wc = std::min<uint32_t>(roundedUp(p.drawColorRect.lrx), p.colorWidth);
        Framebuffer& c = manager.get(p.colorAddress, p.colorSiz, p.colorWidth, h);
        // The change flags have to be read before clearChangeFlags runs on the next line; the same
        // order holds for the depth image.
        p.colorChanged = (c.widthChanged || c.sizChanged) ? true : c.modifiedByOverlap;
        c.clearChangeFlags();
        c.addDitherCounts(p.ditherCounters);
        Framebuffer* d = nullptr;
        uint32_t wd = 0;
        if (p.depthRead || p.depthWrite) {
            // With a null depth rectangle the width stays 0. The depth framebuffer is still looked
            // up and checked for changes, but it is not marked as drawn below.
            if (!p.drawDepthRect.isNull()) {
                wd = h >= 2 ? p.colorWidth : std::min<uint32_t>(roundedUp(p.drawDepthRect.lrx), p.colorWidth);
            }
            d = &manager.get(p.depthAddress, 2, p.colorWidth, h);
            p.depthChanged = (d->widthChanged || d->sizChanged) ? true : d->modifiedByOverlap;
            d->clearChangeFlags();
            if (index > 0) {
                FramebufferPair& previous = w.fbPairs[index - 1];
                // The previous pair did nothing but fill this depth image through a 16-bit color
                // image, which is how depth is cleared. The lowest flag bit records that on the
                // earlier pair.
                if (previous.allDrawsAreFillRectangles && previous.colorAddress == p.depthAddress &&
                    previous.colorSiz == 2) {
                    previous.flags |= 1;
                }
            }
        }
        if (p.colorChanged || p.depthChanged) p.syncRequired = true;
        // Color and depth share one stamp, since the same pair writes both.
        const uint64_t stamp = manager.nextWriteStamp();
        markDrawn(manager, c, wc, p.colorFmt, stamp);
        // The list may hold an address several times when several pairs draw to it; fullSync
        // removes the duplicates before hashing.
        framebuffersDrawn.push_back(c.address);
        // Depth that was only read is left out: marking it drawn would claim bytes this pair did
        // not write.
        if (d != nullptr && p.depthWrite && wd != 0) {
            markDrawn(manager, *d, wd, 5, stamp);
            framebuffersDrawn.push_back(d->address);
        }
        if (p.syncRequired) manager.clearTMEMUse();
    }
    p.displayListAddress = displayListAddress;
    p.displayListCounter = displayListCounter;
    rdp->colorImageChanged = true;
    rdp->depthImageChanged = true;
    w.fbPairSubmittedCount += 1;
}

// Walks the draws in recorded order, bringing TMEM to the state each draw saw before its tiles are
// resolved. A valid tile takes one of three routes: its key is already known, its texels come from
// TMEM, or it reads a framebuffer copy that may first need reinterpreting to another size and
// format.
void State::loadPairTextures(FramebufferPair& pair) {
    Workload& w = currentWorkload();
    DrawData& d = w.drawData;
    CacheSink sink(ext.textureCache);
    TextureCaptureSource capture;
    capture.rdram = rdram;
    capture.rdp = rdp.get();
    capture.dumpFolder = textureDumpFolder;
    for (uint32_t j = 0; j < pair.projectionCount; ++j) {
        Projection& projection = pair.projections[j];
        for (uint32_t k = 0; k < projection.drawCallCount; ++k) {
            const DrawStatus& s = projection.drawCalls[k].status;
            // The end is clamped to the records that exist. The loop starts at the cursor, so
            // draws sharing a range replay it once: if two draws both name loads 0 to 2, the
            // second finds the cursor at 3 and does nothing.
            const uint32_t loadEnd =
                std::min<uint32_t>(s.firstLoadIndex + s.loadCount, uint32_t(d.loadOperations.size()));
            for (; loadRecordCursor < loadEnd; ++loadRecordCursor) {
                rdp->replayLoad(d.loadOperations[loadRecordCursor]);
                tmemHashMemo_.clear(); // TMEM changed
            }
            const uint32_t tileEnd =
                std::min<uint32_t>(s.firstTileIndex + s.tileCount, uint32_t(d.textureTiles.size()));
            for (; drawTileCursor < tileEnd; ++drawTileCursor) {
                TextureTileRecord& t = d.textureTiles[drawTileCursor];
                // The cursor still moves past an invalid tile, so later draws do not come back to
                // it.
                if (t.valid == 0) continue;
                t.used = 1;
                if (t.framebuffer == 0) {
                    t.textureFlag = 0;
                    // A key that is already set needs no TMEM contents, so hashing is skipped and
                    // the request is listed under uses instead of uploads.
                    if (t.hashOrCopyId != 0) {
                        textureManager->uploadKnownHash(sink, frameCounter, t.sampleWidth, t.sampleHeight,
                                                        t.hashOrCopyId);
                        textureRequests.uses.push_back({t.hashOrCopyId, t.sampleWidth, t.sampleHeight});
                        continue;
                    }
                    // A tile that may sample more than TMEM holds is decoded by the raster shader
                    // from the whole TMEM image; any other one by the texture cache from its region.
                    const bool raw = t.exceedsTMEM != 0;
                    uint32_t offset = 0, bytes = TMEMBytes;
                    if (!raw) {
                        // Tile addresses count 8-byte words: tmem 256 is byte 2048. Offset and
                        // byte count only go into the request recorded below; uploadTMEM works
                        // from the tile itself.
                        offset = std::min<uint32_t>(uint32_t(t.tile.tmem) * 8, TMEMBytes);
                        const uint64_t lineBytes = uint64_t(t.tile.line) * 8;
                        // The region is row bytes times height, cut at the end of TMEM. A line of
                        // 8 is 64 bytes, so 32 rows need 2048 bytes, but from offset 3072 only
                        // 1024 remain. A height of zero counts as one row.
                        bytes = uint32_t(std::min<uint64_t>(lineBytes * std::max<uint32_t>(t.sampleHeight, 1),
                                                            TMEMBytes - offset));
                    }
                    const uint32_t tlut = raw ? 0 : t.tlutType;
                    uint64_t hash = 0;
                    bool known = false;
                    // Tiles often repeat between two loads, and this memo saves hashing the same
                    // TMEM again. Its entries hold only while TMEM is unchanged, which is why each
                    // replayed load clears it.
                    for (const TMEMHash& m : tmemHashMemo_) {
                        if (m.raw == raw &&
                            (raw || (m.width == t.sampleWidth && m.height == t.sampleHeight &&
                                     m.tlut == tlut && std::memcmp(&m.tile, &t.tile, sizeof(m.tile)) == 0))) {
                            hash = m.hash;
                            known = true;
                            break;
                        }
                    }
                    if (!known) {
                        // Queued once per hash until the cache evicts it (and dumped once per run).
                        hash = raw ? textureManager->uploadRawTMEM(capture, t.tile, sink, frameCounter, 0,
                                                                   uint16_t(TMEMBytes), t.sampleWidth,
                                                                   t.sampleHeight, t.tlutType)
                                   : textureManager->uploadTMEM(capture, t.tile, sink, frameCounter,
                                                                t.sampleWidth, t.sampleHeight, tlut);
                        // Dropping the oldest of 16 entries keeps the linear search short. A
                        // dropped tile costs another upload call later, nothing more.
                        if (tmemHashMemo_.size() >= 16) tmemHashMemo_.erase(tmemHashMemo_.begin());
                        tmemHashMemo_.push_back({t.tile, t.sampleWidth, t.sampleHeight, tlut, raw, hash});
                    }
                    textureRequests.uploads.push_back(
                        {offset, bytes, t.sampleWidth, t.sampleHeight, hash, raw});
                    // The key is written back into the tile record, and the flag tells a
                    // whole-TMEM image from a decoded texture.
                    t.hashOrCopyId = hash;
                    t.textureFlag = raw ? 1 : 0;
                    continue;
                }
                if (t.framebufferFlag == 0) continue; // a tile copy read as it is
                // Sampling parameters of the reinterpretation.
                uint8_t ulScale[2] = {1, 1};
                uint32_t shift[2] = {0, 0};
                // All ones with a zero shift leave the coordinates unaltered, which is the default
                // for tiles that fail the tests below.
                uint32_t mask[2] = {~0u, ~0u};
                // Several tile texels fit in one copied pixel here, for example an 8-bit tile over
                // a 16-bit copy, so a draw may step over texels.
                if (t.tile.siz < t.copySiz) {
                    const uint32_t dsdx = uint16_t(s.dsdx);
                    const uint32_t scale = dsdx >> 10;
                    // The step has 10 fraction bits, so 1024 is one texel per pixel. Only whole
                    // power-of-two steps of at least 2 qualify: 4096 gives scale 4 and passes,
                    // 3072 gives 3 and fails.
                    const bool powerOfTwo = (dsdx & 0x3FF) == 0 && dsdx >= 2048 && (scale & (scale - 1)) == 0;
                    const uint32_t uls = t.tile.uls;
                    if (powerOfTwo && (uls & 3) == 0) {
                        // The shift is the tile's left edge within one step and the mask rounds
                        // down to a multiple of the step. With scale 4 and uls 20, which is texel
                        // 5, the shift is 1 and the mask is 0xFFFFFFFC.
                        shift[0] = (uls / 4) % scale;
                        mask[0] = uint32_t(-int32_t(scale));
                        const bool fixULS = ext.enhancementConfig != nullptr &&
                                            ext.enhancementConfig->framebufferReinterpretationFixULS;
                        // The left edge is dropped only if it lies within the texels of one copied
                        // pixel. For a 16-bit copy and an 8-bit tile the limit is 2: uls 8 is
                        // texel 2 and qualifies, uls 12 is texel 3 and does not.
                        if (fixULS && (1u << (t.copySiz - t.tile.siz)) >= uls / 4) ulScale[0] = 0;
                    }
                }
                uint64_t tlutHash = 0;
                if (t.tlutType != 0) {
                    // 4-bit tiles read the palette's 16 entries; the range stops at the end of TMEM.
                    const uint32_t offset =
                        t.tile.siz == 0 ? 2048 + uint32_t(t.tile.palette & 15) * 128 : 2048;
                    // Palette 14 starts at 2048 + 14 * 128 = 3840 and gets its full 256 bytes;
                    // palette 15 starts at 3968, where only 128 are left.
                    const uint32_t bytes =
                        std::min<uint32_t>(t.tile.siz == 0 ? 256 : 2048, TMEMBytes - offset);
                    // The palette reaches the cache as a raw TMEM upload under this key.
                    tlutHash =
                        textureManager->uploadRawTMEM(capture, t.tile, sink, frameCounter, uint16_t(offset),
                                                      uint16_t(bytes), 0, 0, t.tlutType);
                    textureRequests.tluts.push_back({offset, bytes, tlutHash});
                }
                struct Key {
                    uint64_t copyId;
                    uint8_t copySiz, copyFmt, ulScaleS, ulScaleT;
                    uint32_t shiftS, shiftT, maskS, maskT;
                    uint64_t tlutHash;
                } key;
                // The struct is hashed as raw bytes and has padding before its last 64-bit field.
                // Without the zeroing, stray stack bytes would give equal keys different hashes
                // and no copy would be found again.
                std::memset(&key, 0, sizeof(key));
                key.copyId = t.hashOrCopyId;
                key.copySiz = t.copySiz;
                key.copyFmt = t.copyFmt;
                key.ulScaleS = ulScale[0];
                key.ulScaleT = ulScale[1];
                key.shiftS = shift[0];
                key.shiftT = shift[1];
                key.maskS = mask[0];
                key.maskT = mask[1];
                key.tlutHash = tlutHash;
                const uint64_t keyHash = ramHash(&key, sizeof(key));
                auto& map = framebufferManager.reinterpretationMap();
                const auto found = map.find(keyHash);
                // An equal key reuses the copy already registered and adds no operation to this
                // pair.
                if (found != map.end()) {
                    t.hashOrCopyId = found->second;
                    continue;
                }
                const uint64_t id = framebufferManager.findTileCopyId(t.copyWidth, t.copyHeight);
                // The operation goes on this pair's own list, so with render to RAM the pair's
                // textures must be loaded before the batch containing it is drawn. A palette of -1
                // means the tile uses none.
                pair.startOperations.push_back(FramebufferOperation::makeReinterpretTile(
                    t.hashOrCopyId, t.copySiz, t.copyFmt, id, t.tile.siz, t.tile.fmt, ulScale[0], ulScale[1],
                    shift[0], shift[1], mask[0], mask[1], tlutHash,
                    t.tlutType != 0 ? int32_t(t.tile.palette) : -1));
                map.emplace(keyHash, id);
                t.hashOrCopyId = id;
            }
        }
    }
}

void State::fullSync() {
    // The last draw has to be flushed before its pair is closed, or it would miss the pair.
    flush();
    submitFramebufferPair(FramebufferPair::AllDisplayListsProcessed);
    Workload& w = currentWorkload();
    if (!pendingOperations.empty() || !pendingDiscardedAddresses.empty()) {
        // Operations can be pending in a frame without pairs. An empty pair on the current images
        // is added to carry them, which also makes the index below valid.
        if (w.fbPairCount == 0) {
            const RDPImage& image = rdp->colorImage;
            w.addFramebufferPair(image.address, image.fmt, image.siz, image.width, rdp->depthImageAddress);
        }
        FramebufferPair& last = w.fbPairs[w.fbPairCount - 1];
        moveInto(pendingOperations, last.startOperations);
        moveInto(pendingDiscardedAddresses, last.discardedFramebuffers);
    }
    w.ditherNoiseStrength = extended.ditherNoiseStrength;
    w.texcoordWrap[0] = extended.screenVector.x;
    w.texcoordWrap[1] = extended.screenVector.y;
    w.texcoordWrap[2] = 0.0f;
    w.texcoordWrap[3] = 0.0f;

    // An override of -1 leaves the choice to the configuration, and a missing configuration means
    // off.
    bool renderToRAM = extended.renderToRAMOverride != -1
                           ? extended.renderToRAMOverride != 0
                           : (ext.emulatorConfig != nullptr && ext.emulatorConfig->framebufferRenderToRAM);
    if (renderToRAM && !ensureRenderToRAMResources()) {
        // The static flag limits the message to once per process, even if several states reach
        // this point.
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) {
            std::fprintf(stderr,
                         "[Lumo] Render to RAM needs a graphics device: frames are drawn without it.\n");
        }
        renderToRAM = false;
    }

    textureTilePass();
    drawPass(0, 0);
    // There is one GPU tile for each recorded tile, so the resize has to follow the passes that
    // may add tiles and precede the counting and upload of the draw data.
    w.drawData.gpuTiles.resize(w.drawData.textureTiles.size());

    // The workload's draw data goes to the GPU through the first uploader on this thread's own
    // worker (the workload thread records on its own).
    RenderWorker* worker = ext.framebufferWorker;
    w.countDrawData();
    if (worker != nullptr && ext.uploaders[0] != nullptr) {
        w.uploadDrawData(worker, ext.uploaders[0]);
        w.prepareOutputBuffers(worker);
        if (ext.uploaders[1] != nullptr) {
            // The view-projection and world transforms, 64 bytes each, on the second uploader.
            auto transforms = [](const std::vector<float4x4>& array, BufferPair& target) {
                BufferUploader::Upload u;
                // The descriptor holds a bare pointer into the vector, so the matrices must not be
                // reallocated while the uploader still reads them.
                u.data = array.data();
                u.first = 0;
                u.end = array.size();
                u.stride = sizeof(float4x4);
                u.bufferFlags = 4;
                u.target = &target;
                return u;
            };
            ext.uploaders[1]->submit(worker,
                                     {transforms(w.drawData.viewProjTransforms, w.drawBuffers.pairs[24]),
                                      transforms(w.drawData.worldTransforms, w.drawBuffers.pairs[23])});
        }
    }
    w.commitDrawRanges();

    // Render to RAM transforms the workload's vertices itself, at native resolution, and may
    // draw with the ubershaders only: it waits for their pipelines unless it draws fills alone.
    if (renderToRAM) {
        renderToRAM_->transformProcessor->process(w.drawData, w.drawBuffers, w.outputBuffers, 0.0f, 1.0f);
        if (ext.rasterShaderCache != nullptr && ext.rasterShaderCache->getUber() != nullptr &&
            drawsWithRasterPipelines(w))
            ext.rasterShaderCache->getUber()->waitForPipelineCreation();
    }

    // Textures.
    loadRecordCursor = 0;
    drawTileCursor = 0;
    // Hashes from the last frame describe TMEM contents that no longer apply.
    tmemHashMemo_.clear();
    textureRequests.clear();
    renderToRAMBatches = 0;
    if (renderToRAM) {
        // Pairs are drawn in batches: a pair that samples what an earlier one drew (or every pair
        // after the first, without GPU copies) waits for the pairs before it to reach RDRAM.
        const bool copyWithGPU = ext.emulatorConfig == nullptr || ext.emulatorConfig->framebufferCopyWithGPU;
        beginRenderToRAM();
        for (uint32_t i = 0; i < w.fbPairCount; ++i) {
            FramebufferPair& pair = w.fbPairs[i];
            if (!copyWithGPU) pair.syncRequired = i > 0;
            // Nothing is drawn if the batch is still empty. With firstPending at 0 and pair 2
            // needing a sync, pairs 0 and 1 are drawn first, and only then are the textures of
            // pair 2 loaded.
            if (pair.syncRequired && i > renderToRAM_->firstPending) {
                renderPairBatch(i);
                beginRenderToRAMBatch();
            }
            loadPairTextures(pair);
        }
        // Draws whatever the loop left pending, which is the whole frame if no pair needed a sync.
        renderPairBatch(w.fbPairCount);
    } else {
        for (uint32_t i = 0; i < w.fbPairCount; ++i)
            loadPairTextures(w.fbPairs[i]);
    }
    if (!renderToRAM && worker != nullptr && ext.uploaders[0] != nullptr) {
        RenderWorkerExecution execution(worker);
        for (BufferUploader* uploader : {ext.uploaders[0], ext.uploaders[1]}) {
            if (uploader == nullptr) continue;
            // The uploader must have finished with the submitted data before its copies are
            // recorded, and the barriers must enclose those copies.
            uploader->wait();
            uploader->recordBarriersBeforeCopy(worker);
            uploader->recordCopies(worker);
            uploader->recordBarriersAfterCopy(worker);
        }
    }
    if (ext.textureCache != nullptr) {
        // Eviction starts only after the uploads queued by loadPairTextures are done, and it runs
        // with the cache lock count raised.
        ext.textureCache->waitForGPUUploads();
        ext.textureCache->incrementLock();
        std::vector<uint64_t> evicted;
        if (ext.textureCache->evict(frameCounter, evicted)) {
            for (uint64_t hash : evicted)
                textureMap.erase(hash);
            // Their next use queues them again.
            textureManager->forgetHashes(evicted);
        }
        ext.textureCache->decrementLock();
    }

    if (renderToRAM) endRenderToRAM();

    // Without render to RAM the GPU's images never reach RDRAM: what RDRAM holds now under the
    // framebuffers drawn is the reference for later CPU writes.
    if (!renderToRAM) {
        // Sorting brings equal addresses together so that unique can drop them and each
        // framebuffer is hashed once.
        std::sort(framebuffersDrawn.begin(), framebuffersDrawn.end());
        framebuffersDrawn.erase(std::unique(framebuffersDrawn.begin(), framebuffersDrawn.end()),
                                framebuffersDrawn.end());
        for (uint32_t address : framebuffersDrawn) {
            Framebuffer* fb = framebufferManager.find(address);
            if (fb == nullptr || fb->ramCheckBytes == 0) continue;
            const uint64_t first = fb->address & ~3u;
            // The range is widened to whole 4-byte words. Address 0x1002 with 5 bytes gives 0x1000
            // to 0x1008, which covers the last byte at 0x1006.
            const uint64_t end = (uint64_t(fb->address) + fb->ramCheckBytes + 3) & ~uint64_t(3);
            // If RDRAM cannot supply the range, the framebuffer keeps its earlier hash.
            if (const uint8_t* words = rdram.range(first, end - first))
                fb->ramHash = ramHash(words, size_t(end - first));
        }
    }
    framebuffersDrawn.clear();

    // The value 0xFFFF means no override, and the rate is then estimated from the VI history.
    w.viRate = extended.refreshRateOverride != 0xFFFF ? extended.refreshRateOverride
                                                      : viHistory.estimatedFramerate();
    if (lastScreenVI.isVisible()) {
        const VI::Size size = lastScreenVI.viewSize();
        w.viSize[0] = size.width;
        w.viSize[1] = size.height;
    }

    displayListTimer.end();
    displayListTimer.addToHistory();
    updateScreenTimer.addToHistory();
    updateScreenTimer.clear();
    // The cursor has to be read before advanceCursor below, so that it still names this workload.
    if (ext.workloadQueue != nullptr) lastWorkloadCursor = ext.workloadQueue->writeCursor();
    if (developerMode()) inspect();
    presetPass();

    // Identifiers and debugger settings are filled in before the cursor advances, because the
    // queue may take the workload from that moment on.
    w.workloadId = ++workloadCounter;
    w.presentId = presentCounter;
    applyDebuggerSettings(w);
    w.repeat = false;
    if (ext.workloadQueue != nullptr) ext.workloadQueue->advanceCursor();
    displayListTimer.clear();
    displayListTimer.start();

    // Present Early: the last pair of a colour image the VI showed lately is presented now.
    const bool early = ext.enhancementConfig != nullptr &&
                       ext.enhancementConfig->presentationMode == EnhancementConfiguration::PresentEarly &&
                       ext.presentQueue != nullptr && !ext.presentQueue->debugSwitch.load();
    if (early && w.fbPairCount > 0) {
        std::vector<uint32_t> visited;
        bool presented = false;
        // Runs from the newest pair to the oldest; the decrement inside the test keeps the
        // unsigned index from wrapping.
        for (uint32_t i = w.fbPairCount; i-- > 0 && !presented;) {
            const FramebufferPair& pair = w.fbPairs[i];
            if (std::find(visited.begin(), visited.end(), pair.colorAddress) != visited.end()) continue;
            // The address is noted before the test below, so if the last pair of an image is not
            // presentable, earlier pairs of that image are not tried in its place.
            visited.push_back(pair.colorAddress);
            if (!pair.isPresentable()) continue;
            for (int32_t slot = 0; slot < 3; ++slot) {
                const VIHistory::Entry& entry = viHistory.entry(slot);
                // Address, width and pixel size must all match, since a buffer reused with another
                // layout is not the image that was shown.
                if (pair.colorAddress == entry.vi.fbAddress() && pair.colorWidth == entry.framebufferWidth &&
                    pair.colorSiz == entry.vi.pixelType()) {
                    // A copy is passed because entry refers into the history, which updateScreen
                    // may change.
                    const VI vi = entry.vi;
                    updateScreen(vi, true);
                    presented = true;
                    break;
                }
            }
        }
    }

    const uint64_t previousFrame = frameCounter;
    frameCounter += 1;
    // The current workload is asked for again, since the cursor has moved and w still refers to
    // the one just handed over.
    currentWorkload().reset(previousFrame);
    framebufferManager.resetOperations();
    framebufferManager.resetTracking();
    if (ext.interpreter != nullptr) ext.interpreter->extendedOpcode = 0;
    // Extended settings last one frame. They are read throughout this function, so they can only
    // be cleared at its end.
    extended = ExtendedValues();
    extendedModeRun = false;
    rsp->resetExtended();
    rdp->resetExtended();
    // A task may go on after the sync: the signal processor's records are appended to the new
    // workload again before they are used.
    rsp->refreshAfterFullSync();
    // The new workload holds none of the current draw state (its texture tiles, combiner and
    // other records went with the old one): the next draw records all of it again.
    changedAttributes = AllDrawAttributes;
}

} // namespace Lumo
