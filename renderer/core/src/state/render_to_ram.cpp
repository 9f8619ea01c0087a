// Render to RAM: the full sync draws every framebuffer pair of the workload once more at native
// resolution, with the frame state's own targets on this thread's worker, and writes the rows
// each pair drew back into RDRAM before the game gets its display-processor interrupt.
#include "render_to_ram.h"

#include <algorithm>
#include <cstdio>

#include "Lumo/application_configurations.h"
#include "Lumo/native_target.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/state.h"
#include "Lumo/texture_cache.h"

namespace Lumo {

namespace {

// Converts a coordinate in quarter pixels to whole pixels, rounding up: 41 gives (41 + 3) >> 2 =
// 11, while 40 gives 10. On a right or bottom edge this yields an exclusive end that still covers
// a partly touched pixel. Negative input is cut to 0, since the result is unsigned.
uint32_t roundedUp(int32_t quarterPixels) {
    return uint32_t(std::max((quarterPixels + 3) >> 2, 0));
}

// The counterpart for top and left edges: 43 gives 43 >> 2 = 10, so a partly covered first row is
// kept. Negative input becomes 0 here too.
uint32_t roundedDown(int32_t quarterPixels) {
    return uint32_t(std::max(quarterPixels >> 2, 0));
}

// Marks a pair that got no render pass in the current batch; steps 4 and 6 of renderPairBatch then
// leave out its draws and its write-back.
constexpr uint32_t NoPass = ~0u;

// Grows a target to at least (width, height); true when it grew.
bool grow(RenderWorker* worker, RenderTarget& target, uint32_t width, uint32_t height) {
    // The two sides are taken separately and neither shrinks: a 320x240 target asked for 200x300
    // becomes 320x300. An empty target is resized whatever its stored size says.
    const uint32_t w = std::max(target.width, width);
    const uint32_t h = std::max(target.height, height);
    if (!target.isEmpty() && w == target.width && h == target.height) return false;
    return target.resize(worker, w, h);
}

// Several pairs can share one target, so the list is searched first and removeTarget then runs
// once per target.
void addOnce(std::vector<RenderTarget*>& set, RenderTarget* target) {
    if (std::find(set.begin(), set.end(), target) == set.end()) set.push_back(target);
}

} // namespace

RenderToRAMResources::RenderToRAMResources(varnel::RenderDevice* device, ShaderLibrary* library)
    : renderer(std::make_unique<FramebufferRenderer>(device, library)),
      framebufferCache(std::make_unique<FramebufferCache>(device)),
      transformProcessor(std::make_unique<VertexTransformProcessor>(device)),
      tileUploader(std::make_unique<BufferUploader>(device)) {}

RenderToRAMResources::~RenderToRAMResources() {
    // The waits come first so that no upload is still running when its buffers go. The framebuffer
    // cache is then released by hand: members are destroyed in reverse order of declaration, which
    // would free dummyDepth while cache entries made with it still exist.
    if (renderer != nullptr) renderer->waitForUploads();
    if (tileUploader != nullptr) tileUploader->wait();
    framebufferCache.reset();
    renderer.reset();
}

// Looks up the pair's colour and depth framebuffers and works out which rows, and how many pixels
// of each, go back to RDRAM. Returns false when the pair drew no colour area; the entry was reset
// just before, so its null pointers make the later steps skip the pair.
bool State::findPairFramebuffers(uint32_t pairIndex) {
    RenderToRAMResources& r = *renderToRAM_;
    Workload& w = currentWorkload();
    if (r.pairs.size() < w.fbPairCount) r.pairs.resize(w.fbPairCount);
    RenderToRAMResources::PairTargets& t = r.pairs[pairIndex];
    t = RenderToRAMResources::PairTargets();
    const FramebufferPair& p = w.fbPairs[pairIndex];
    if (p.drawColorRect.isNull()) return false;
    const uint32_t h = roundedUp(p.drawColorRect.lry);
    t.colorWidth = p.colorWidth;
    // colorWidth is the width to write back, not the width of the image. h counts from row 0, so
    // this case is an area inside the first row: with lry 4 and lrx 256 in a 320 wide image, h is
    // 1 and 64 pixels are written. An area that reaches row 1 or lower writes full rows.
    if (h < 2) t.colorWidth = std::min<uint32_t>(roundedUp(p.drawColorRect.lrx), p.colorWidth);
    t.color = &framebufferManager.get(p.colorAddress, p.colorSiz, p.colorWidth, h);
    t.colorTop = roundedDown(p.drawColorRect.uly);
    t.colorBottom = h;
    if (p.depthRead || p.depthWrite) {
        // Without a drawn depth area depthWidth stays 0, which turns off the read-back and the
        // write-back of depth. The depth image is still looked up below, because the draws need
        // its content.
        if (!p.drawDepthRect.isNull()) {
            const uint32_t depthRows = roundedUp(p.drawDepthRect.lry);
            t.depthWidth = depthRows >= 2 ? p.colorWidth
                                          : std::min<uint32_t>(roundedUp(p.drawDepthRect.lrx), p.colorWidth);
        }
        // The depth image is requested with the colour image's width and height, as both are used
        // in the same pass. The drawn depth rows limit what is read back and do not affect this
        // size.
        t.depth = &framebufferManager.get(p.depthAddress, 2, p.colorWidth, h);
        t.depth->usedAsDepth = true;
        if (t.depthWidth != 0) {
            t.depthTop = roundedDown(p.drawDepthRect.uly);
            t.depthBottom = roundedUp(p.drawDepthRect.lry);
        }
    }
    return true;
}

// Adds the render targets to what findPairFramebuffers found. The usage is part of the key, so
// memory used both as colour and as depth has two separate targets, and renderPairBatch copies
// between them when the usage changes. A missing colour target fails the pair; for a missing depth
// target dummyDepth steps in.
bool State::setupPairTargets(uint32_t pairIndex) {
    if (!findPairFramebuffers(pairIndex)) return false;
    RenderToRAMResources& r = *renderToRAM_;
    RenderToRAMResources::PairTargets& t = r.pairs[pairIndex];
    const FramebufferPair& p = currentWorkload().fbPairs[pairIndex];
    const Framebuffer& c = *t.color;
    t.colorTarget = r.targets.get(RenderTargetKey(c.address, c.width, c.siz, RenderTarget::UsageColor));
    if (t.depth != nullptr) {
        const Framebuffer& d = *t.depth;
        t.depthTarget = r.targets.get(RenderTargetKey(d.address, d.width, d.siz, RenderTarget::UsageDepth));
    }
    if (t.colorTarget == nullptr) return false;
    // The size covers the need of the pair and what either target already has, so that both can be
    // brought to one size. A pair that needs 320x240 with a depth target of 320x480 asks for
    // 320x480, and the colour target grows to match.
    t.width = std::max(c.width, t.colorTarget->width);
    t.height = std::max(roundedUp(p.drawColorRect.lry), t.colorTarget->height);
    if (t.depthTarget != nullptr) {
        t.width = std::max(t.width, t.depthTarget->width);
        t.height = std::max(t.height, t.depthTarget->height);
    }
    return true;
}

// Starts a full sync: finds the targets of all pairs, brings them to size before anything is
// drawn, and opens the first batch. It has to run before the first renderPairBatch, and
// endRenderToRAM after the last one, which also gives back the texture cache lock taken here.
void State::beginRenderToRAM() {
    RenderToRAMResources& r = *renderToRAM_;
    RenderWorker* worker = ext.framebufferWorker;
    Workload& w = currentWorkload();
    r.pairs.assign(w.fbPairCount, {});
    r.grown.clear();
    r.sizedTogether.clear();
    for (uint32_t i = 0; i < w.fbPairCount; ++i) {
        if (!setupPairTargets(i)) continue;
        RenderToRAMResources::PairTargets& t = r.pairs[i];
        if (t.color->nativeTarget) t.color->nativeTarget->resetUploadSlots();
        if (t.depth != nullptr && t.depth->nativeTarget) t.depth->nativeTarget->resetUploadSlots();
        if (grow(worker, *t.colorTarget, t.width, t.height)) {
            addOnce(r.grown, t.colorTarget);
            // With no rows counted as loaded, the batch clears the resized target and fetches the
            // image from RDRAM again.
            t.color->loadedRows = 0;
        }
        if (t.depth != nullptr && t.depthTarget != nullptr) {
            r.sizedTogether.emplace_back(t.colorTarget, t.depthTarget);
            if (grow(worker, *t.depthTarget, t.width, t.height)) {
                addOnce(r.grown, t.depthTarget);
                t.depth->loadedRows = 0;
            }
        } else {
            // One dummy depth target serves all pairs without a depth target. It is created on
            // first use and kept for later syncs, growing to the largest size asked of it.
            if (r.dummyDepth == nullptr) {
                r.dummyDepth =
                    std::make_unique<RenderTarget>(0, RenderTarget::UsageDepth, multisampling, usesHDR);
            }
            if (grow(worker, *r.dummyDepth, t.width, t.height)) addOnce(r.grown, r.dummyDepth.get());
            r.sizedTogether.emplace_back(t.colorTarget, r.dummyDepth.get());
        }
    }
    // A second round is needed because pairs share targets. If pair 0 sizes colour A and depth B
    // to 320x240 and pair 1 then grows A to 320x480 with another depth target, B is too small for
    // A until this loop grows it.
    for (auto& [color, depth] : r.sizedTogether) {
        if (grow(worker, *depth, color->width, color->height)) addOnce(r.grown, depth);
    }
    // Cached framebuffers that refer to a resized target still describe its old image, so they are
    // dropped and made anew in renderPairBatch.
    for (RenderTarget* target : r.grown)
        r.framebufferCache->removeTarget(target);
    r.grown.clear();

    // Held over all batches of the sync; endRenderToRAM has the matching decrementLock.
    if (ext.textureCache != nullptr) ext.textureCache->incrementLock();
    // These counters carry progress from batch to batch: the next pair to render, the next tile
    // record to upload, and whether the vertex work is still to be done.
    r.firstPending = 0;
    r.uploadedTiles = 0;
    r.firstBatch = true;
    r.batches = 0;
    beginRenderToRAMBatch();
}

// Opens the worker's command list for one batch. renderPairBatch records into this list and ends
// it, so this call is needed again before each further batch. The pools can be reset here because
// renderPairBatch waits for the GPU before it returns.
void State::beginRenderToRAMBatch() {
    RenderToRAMResources& r = *renderToRAM_;
    RenderWorker* worker = ext.framebufferWorker;
    framebufferChangePool.reset();
    worker->commandList->begin();
    framebufferManager.resetReinterpretationPool();
    r.renderer->begin(worker, false, multisampling, currentWorkload().ditherNoiseStrength);
}

// Renders the pairs from firstPending up to, but not including, endPair, and blocks until their
// rows are in RDRAM. It expects the targets from beginRenderToRAM and a list opened by
// beginRenderToRAMBatch. The work goes in separate passes over the pairs, because sizes,
// framebuffers and uploads must be settled before the first draw is recorded.
void State::renderPairBatch(uint32_t endPair) {
    RenderToRAMResources& r = *renderToRAM_;
    RenderWorker* worker = ext.framebufferWorker;
    varnel::RenderCommandList* list = worker->commandList.get();
    Workload& w = currentWorkload();
    FramebufferRenderer& renderer = *r.renderer;
    const FramebufferGPUContext gpu{worker, ext.device, ext.shaderLibrary, usesHDR};
    const float2 nativeScale{1.0f, 1.0f};
    const uint32_t first = r.firstPending;
    // An end beyond the last pair is cut to the number of pairs, so a caller may pass a larger
    // value to render all that remain.
    endPair = std::min(endPair, w.fbPairCount);
    r.batches += 1;

    // 1. The pairs' operations get their targets and copies.
    for (uint32_t i = first; i < endPair; ++i) {
        FramebufferPair& p = w.fbPairs[i];
        // Both groups of operations are set up for the whole batch first, since this can resize
        // targets. The framebuffers of step 2 must be fetched after that, or they would refer to
        // replaced images.
        framebufferManager.setupOperations(worker, p.startOperations.data(), p.startOperations.size(),
                                           nativeScale, r.targets, r.grown, usesHDR);
        framebufferManager.setupOperations(worker, p.endOperations.data(), p.endOperations.size(),
                                           nativeScale, r.targets, r.grown, usesHDR);
    }
    for (RenderTarget* target : r.grown)
        r.framebufferCache->removeTarget(target);
    r.grown.clear();

    // 2. Each pair's draws into the framebuffer of its targets.
    const EmulatorConfiguration* config = ext.emulatorConfig;
    // Sized for the whole workload, so it is indexed by pair number and not by position in the
    // batch.
    r.passOfPair.assign(w.fbPairCount, NoPass);
    for (uint32_t i = first; i < endPair; ++i) {
        RenderToRAMResources::PairTargets& t = r.pairs[i];
        if (t.colorTarget == nullptr) continue;
        RenderTarget* depthTarget = t.depthTarget != nullptr ? t.depthTarget : r.dummyDepth.get();
        if (depthTarget == nullptr) continue;
        FramebufferKey key;
        key.colorKey =
            RenderTargetKey(t.colorTarget->address, t.color->width, t.color->siz, RenderTarget::UsageColor);
        // Pairs without a depth image share an all-zero depth key, which matches the dummy
        // target's address of 0.
        key.depthKey = t.depth != nullptr ? RenderTargetKey(depthTarget->address, t.depth->width,
                                                            t.depth->siz, RenderTarget::UsageDepth)
                                          : RenderTargetKey(0, 0, 0, RenderTarget::UsageDepth);
        FramebufferCache::Entry& entry = r.framebufferCache->get(key, t.colorTarget, depthTarget);
        FramebufferRenderer::DrawParams params;
        params.worker = worker;
        params.framebuffer = &entry;
        params.workload = &w;
        params.pairIndex = i;
        params.screenWidth = std::max<uint32_t>(w.fbPairs[i].colorWidth, 1);
        params.targetWidth = t.colorTarget->width;
        params.targetHeight = t.colorTarget->height;
        params.rasterShaderCache = ext.rasterShaderCache;
        params.postBlendNoise = config != nullptr && config->ditherPostBlendNoise;
        params.postBlendNoiseNegative = config != nullptr && config->ditherPostBlendNoiseNegative;
        renderer.preparePass(params);
        // preparePass has just appended this pass, so its index is the last one. Step 4 needs it
        // to record the draws of the right pair.
        r.passOfPair[i] = renderer.passCount - 1;
    }

    // 3. Textures, tile parameters and (first batch) the vertex work.
    // The texture cache's table (an empty one without a cache).
    TextureTableSource* textures =
        ext.textureCache != nullptr ? static_cast<TextureTableSource*>(ext.textureCache) : &r.noTextures;
    // The wait comes before the snapshot so that textures still being uploaded are finished when
    // the tiles and draws refer to them.
    if (ext.textureCache != nullptr) ext.textureCache->waitForGPUUploads();
    renderer.snapshotTextureCache(textures);
    std::vector<BufferUploader::Upload> tileUploads;
    const uint32_t tileCount = uint32_t(w.drawData.textureTiles.size());
    // The array is enlarged before its data pointer is taken below, because a resize can move the
    // records.
    if (w.drawData.gpuTiles.size() < tileCount) w.drawData.gpuTiles.resize(tileCount);
    const uint32_t tilesEnd = std::min(drawTileCursor, tileCount);
    // Just the tiles added since the last batch are converted and uploaded. If the first batch
    // ended at 40 and the cursor is now at 100, records 40 to 99 are filled; data stays the start
    // of the array, and first and end are indices into it.
    if (r.uploadedTiles < tilesEnd) {
        renderer.fillGPUTiles(w.drawData.textureTiles.data() + r.uploadedTiles, tilesEnd - r.uploadedTiles,
                              w.drawData.gpuTiles.data() + r.uploadedTiles, r.tileCopies.get(), textures,
                              frameCounter);
        BufferUploader::Upload u;
        u.data = w.drawData.gpuTiles.data();
        u.first = r.uploadedTiles;
        u.end = tilesEnd;
        u.stride = sizeof(GPUTile);
        u.bufferFlags = varnel::RenderBufferFlag_STORAGE;
        u.target = &w.drawBuffers.pairs[18];
        tileUploads.push_back(u);
        r.uploadedTiles = tilesEnd;
    } else if (w.drawBuffers.pairs[18].gpuBuffer == nullptr) {
        // The shaders bind the tile buffer even when nothing samples.
        static const GPUTile empty{};
        BufferUploader::Upload u;
        // The record is static because submit reads it through this pointer after the block has
        // ended.
        u.data = &empty;
        u.first = 0;
        u.end = 1;
        u.stride = sizeof(GPUTile);
        u.bufferFlags = varnel::RenderBufferFlag_STORAGE;
        u.target = &w.drawBuffers.pairs[18];
        tileUploads.push_back(u);
    }
    std::vector<BufferUploader*> uploaders;
    if (!tileUploads.empty()) {
        r.tileUploader->submit(worker, tileUploads);
        uploaders.push_back(r.tileUploader.get());
    }
    // The shared uploaders and the vertex transform belong to the workload as a whole, so they are
    // handed over once; later batches use the results already in the output buffers.
    if (r.firstBatch) {
        for (BufferUploader* u : {ext.uploaders[0], ext.uploaders[1]})
            if (u != nullptr) uploaders.push_back(u);
    }
    renderer.upload(worker, w.drawBuffers, w.outputBuffers);
    renderer.recordUploads(worker, uploaders, r.firstBatch ? r.transformProcessor.get() : nullptr, nullptr,
                           w.outputBuffers);
    r.firstBatch = false;

    // 4. Per pair: operations, the targets' contents, the draws and the read-backs.
    for (uint32_t i = first; i < endPair; ++i) {
        FramebufferPair& p = w.fbPairs[i];
        // Start operations run before this pair's draws and end operations after them, pair by
        // pair, so an operation sees what the earlier pairs of the workload drew.
        framebufferManager.performOperations(worker, framebufferChangePool, &w.ramSnapshots,
                                             ext.shaderLibrary, ext.textureCache, p.startOperations.data(),
                                             p.startOperations.size(), r.targets, nativeScale, i, usesHDR);
        RenderToRAMResources::PairTargets& t = r.pairs[i];
        if (t.colorTarget != nullptr && r.passOfPair[i] != NoPass) {
            struct Side {
                Framebuffer* fb;
                RenderTarget* target;
                uint32_t usage;
                bool changed;
                uint8_t fmt;
            };
            bool depthLoaded = false;
            // Read before the copy below clears it: the depth image's content last lived in a
            // colour target.
            const bool depthWasColor = t.depth != nullptr && t.depthTarget != nullptr &&
                                       t.depth->lastRenderTargetUsage == Framebuffer::UsageColor;
            const Side sides[2] = {
                {t.color, t.colorTarget, RenderTarget::UsageColor, p.colorChanged, p.colorFmt},
                {t.depth, t.depthTarget, RenderTarget::UsageDepth, p.depthChanged, 5}};
            // Brings each target to the content its image should have before the draws: a copy
            // from the target of the other usage, a clear, a load from RDRAM, or a mix of these.
            // The dummy depth target has no framebuffer and is skipped.
            for (const Side& side : sides) {
                if (side.fb == nullptr || side.target == nullptr) continue;
                Framebuffer& fb = *side.fb;
                RenderTarget& target = *side.target;
                bool copied = false;
                if (!side.changed) {
                    if (fb.lastUsageDiffers(side.usage)) {
                        // Its content last lived in a target of the other usage.
                        const uint32_t other = side.usage == RenderTarget::UsageColor
                                                   ? RenderTarget::UsageDepth
                                                   : RenderTarget::UsageColor;
                        RenderTarget* source =
                            r.targets.get(RenderTargetKey(fb.address, fb.width, fb.siz, other));
                        const FixedRect& m = fb.modifiedRect;
                        // The copy covers the area drawn so far, cut to what both targets hold. An
                        // area of 320x240 going into a target of 320x200 copies 200 rows. The test
                        // of right and bottom below also keeps the unsigned differences from
                        // wrapping.
                        if (source != nullptr && !source->isEmpty() && !m.isEmpty()) {
                            const uint32_t x = roundedDown(m.ulx), y = roundedDown(m.uly);
                            const uint32_t right =
                                std::min(roundedUp(m.lrx), std::min(source->width, target.width));
                            const uint32_t bottom =
                                std::min(roundedUp(m.lry), std::min(source->height, target.height));
                            if (right > x && bottom > y) {
                                copied = target.copyFromTarget(worker, source, x, y, right - x, bottom - y,
                                                               ext.shaderLibrary);
                            }
                        }
                        fb.clearLastUsage();
                    }
                } else {
                    fb.clearLastUsage();
                }
                // A changed image is cleared even if its rows were loaded before, and the row
                // count goes back to 0 so that the whole image is fetched again. An unchanged
                // image is cleared just when it has neither loaded rows nor a copy.
                if ((!copied && fb.loadedRows == 0) || side.changed) {
                    if (side.usage == RenderTarget::UsageColor)
                        target.clearColor(worker);
                    else
                        target.clearDepth(worker);
                    fb.loadedRows = 0;
                }
                if (fb.loadedRows < fb.height) {
                    // The rows not loaded yet, as RAM holds them now.
                    const uint32_t firstRow = fb.loadedRows;
                    // An image can gain height between pairs, and then the new rows alone are
                    // fetched. With 100 rows loaded, a height of 240 and 640 bytes per row, 140
                    // rows are read from address + 64000.
                    const uint32_t rows = fb.height - firstRow;
                    const uint32_t rowBytes = fb.imageRowBytes(fb.width);
                    // The sums are done in 64 bits so that a large address cannot wrap. A range
                    // that does not fit 32 bits gives an empty source, and the load is skipped.
                    const uint64_t start = uint64_t(fb.address) + uint64_t(firstRow) * rowBytes;
                    const uint64_t bytes = uint64_t(rows) * rowBytes;
                    const RAMImageSource source =
                        bytes <= UINT32_MAX && start <= UINT32_MAX
                            ? RAMImageSource::fromGuest(rdram, uint32_t(start), uint32_t(bytes))
                            : RAMImageSource();
                    bool loaded = false;
                    if (source) {
                        // Rounds up to whole words, counting the bytes that precede the image in
                        // its first word: a phase of 2 and 640 bytes give 645, masked to 644.
                        const uint32_t length = uint32_t((source.phase + bytes + 3) & ~uint64_t(3));
                        // The words go into the workload's snapshots first, because the upload
                        // below reads from there and not from RDRAM.
                        w.ramSnapshots.append(i, uint32_t(start), source.words, length);
                        FramebufferChangePool::Entry* entry =
                            fb.uploadFromRAMBuffer(gpu, w.ramSnapshots, framebufferChangePool, side.usage,
                                                   side.fmt, i, firstRow, rows);
                        auto* native = static_cast<NativeTarget*>(fb.nativeTarget.get());
                        if (entry != nullptr && native != nullptr) {
                            loaded = target.copyFromRam(worker, native, fb.width, rows, firstRow,
                                                        ext.shaderLibrary);
                        }
                    }
                    if (!loaded && source) {
                        std::fprintf(stderr,
                                     "[Lumo] Render to RAM: rows %u to %u of the framebuffer at 0x%08X "
                                     "could not be loaded into its target.\n",
                                     firstRow, fb.height, fb.address);
                    }
                    // Set whether or not the load worked, so a failed load is reported once and
                    // not tried again for the next pair.
                    fb.loadedRows = fb.height;
                    if (side.usage == RenderTarget::UsageDepth) depthLoaded = true;
                }
            }

            // Recorded after both targets have their content, since the draws blend with and test
            // against it.
            renderer.recordPass(worker, r.passOfPair[i]);
            t.colorTarget->markWritten();
            // The merged area is what a later pair copies if it uses this image with the other
            // usage, and the usage set next is how it notices the switch.
            t.color->modifiedRect.merge(p.drawColorRect);
            t.color->lastRenderTargetUsage = Framebuffer::UsageColor;
            // The depth image becomes depth where the pair drew a depth area and wrote depth, loaded
            // the image's rows, or copied its colour content over. Without a drawn depth area the
            // depth target holds what the preparation put there and no more: the colour target (or
            // RAM) holds the same picture, and the usage the preparation left stays (none after a
            // copy), as on the workload side.
            if (t.depth != nullptr && t.depthTarget != nullptr && t.depthWidth != 0 &&
                (p.depthWrite || depthLoaded || depthWasColor)) {
                t.depth->modifiedRect.merge(p.drawDepthRect);
                t.depth->lastRenderTargetUsage = Framebuffer::UsageDepth;
            }

            // The read-backs, from single-sampled images. The conversion maps the target onto the
            // read-back width, so rows are read at the framebuffer's width; a one-row area narrower
            // than that (wc, wd) is cut when it is written.
            const uint32_t colorEnd = std::min(t.color->height, t.colorBottom);
            RenderTarget* colorSource = t.colorTarget;
            if (colorSource->multisampling.sampleCount > 1)
                colorSource->resolveTarget(worker, ext.shaderLibrary);
            if (colorEnd > t.colorTop) {
                t.color->readBack(gpu, colorSource, t.color->width, t.colorTop, colorEnd, p.colorFmt,
                                  uint32_t(frameCounter));
            }
            // The condition looks at depthWidth and not at depthWrite, so a pair that drew a depth
            // area and merely read depth is read back as well.
            if (t.depth != nullptr && t.depthTarget != nullptr && t.depthWidth != 0) {
                const uint32_t depthEnd = std::min(t.depth->height, t.depthBottom);
                if (t.depthTarget->multisampling.sampleCount > 1)
                    t.depthTarget->resolveTarget(worker, ext.shaderLibrary);
                if (depthEnd > t.depthTop)
                    t.depth->readBack(gpu, t.depthTarget, t.depth->width, t.depthTop, depthEnd, 5,
                                      uint32_t(frameCounter));
            }
        }
        framebufferManager.performOperations(worker, framebufferChangePool, &w.ramSnapshots,
                                             ext.shaderLibrary, ext.textureCache, p.endOperations.data(),
                                             p.endOperations.size(), r.targets, nativeScale, i, usesHDR);
    }

    // 5. Run it and wait.
    list->end();
    // The list refers to buffers that the uploaders fill, so they must finish before the list is
    // executed.
    renderer.waitForUploads();
    worker->execute();
    // Step 6 reads the results on the CPU, and the next batch reuses this command list; both need
    // the GPU to be done.
    worker->wait();

    // 6. The drawn rows into RDRAM.
    for (uint32_t i = first; i < endPair; ++i) {
        RenderToRAMResources::PairTargets& t = r.pairs[i];
        if (t.color == nullptr || t.colorTarget == nullptr || r.passOfPair[i] == NoPass) continue;
        const uint32_t colorEnd = std::min(t.color->height, t.colorBottom);
        if (colorEnd > t.colorTop)
            t.color->writeToRAM(rdram, t.color->address, t.colorWidth, t.colorTop, colorEnd);
        if (t.depth != nullptr && t.depthTarget != nullptr && t.depthWidth != 0) {
            const uint32_t depthEnd = std::min(t.depth->height, t.depthBottom);
            if (depthEnd > t.depthTop)
                t.depth->writeToRAM(rdram, t.depth->address, t.depthWidth, t.depthTop, depthEnd);
        }
    }
    r.firstPending = endPair;
}

// Closes the sync after the last batch. The hashes are computed once all rows are in RDRAM:
// updateScreen compares them with memory to notice writes by the CPU, and would otherwise take the
// rows written here for such a change.
void State::endRenderToRAM() {
    RenderToRAMResources& r = *renderToRAM_;
    if (ext.textureCache != nullptr) ext.textureCache->decrementLock();
    framebufferManager.computeRAMHashes(rdram);
    r.renderer->advanceFrame();
    renderToRAMBatches = r.batches;
    framebuffersWrittenToRAM = true;
}

} // namespace Lumo
