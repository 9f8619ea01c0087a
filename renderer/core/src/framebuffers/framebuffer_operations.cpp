// The GPU side of the framebuffer operations: tile copies drawn out of render targets,
// reinterpretations of tile copies into other pixel formats, and RAM changes written into render
// targets.
#include <algorithm>
#include <cmath>

#include "Lumo/descriptor_sets.h"
#include "Lumo/framebuffer_manager.h"
#include "Lumo/native_target.h"
#include "Lumo/render_target.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/texture_cache.h"

namespace Lumo {

namespace {

// The upper bound that clampSize, clampOffset and the widening branch of the reinterpretation
// setup apply, so texture sizes and offsets derived from tile data stay bounded.
constexpr uint32_t MaxCopySize = 16384;
// Render target, storage and unordered access.
constexpr varnel::RenderTextureFlags TileCopyFlags = varnel::RenderTextureFlag_RENDER_TARGET |
                                                     varnel::RenderTextureFlag_STORAGE |
                                                     varnel::RenderTextureFlag_UNORDERED_ACCESS_VIEW;

// Rounded sizes go through here before they reach texture creation. The lower bound is 1, so an
// empty or inverted tile still yields a texture of one texel: -5 becomes 1, and 20000 becomes
// 16384.
uint32_t clampSize(long v) {
    return uint32_t(std::clamp<long>(v, 1, MaxCopySize));
}
// Unlike a size, an offset may be 0, so a coordinate that scales to -3 is pinned to the left or
// top edge.
uint32_t clampOffset(long v) {
    return uint32_t(std::clamp<long>(v, 0, MaxCopySize));
}

// The push constants of the reinterpretation pass (52 bytes).
struct ReinterpretConstants {
    uint32_t resolution[2];
    // How many source texels one destination texel spans horizontally: 2 when the texel size goes
    // up by one step, 0.25 when it goes down by two.
    float sampleScale;
    uint32_t srcSiz;
    uint32_t srcFmt;
    uint32_t dstSiz;
    uint32_t dstFmt;
    // 0 means that no palette applies; otherwise it is the palette index plus one, so that palette
    // 0 stays distinct from none.
    uint32_t tlutFormat;
    uint32_t ditherPattern;
    uint32_t ditherRandomSeed;
    uint32_t ditherOffset[2];
    uint32_t usesHDR;
};
// The struct is pushed to the shader as raw bytes. Thirteen 4-byte fields make 52 bytes, so the
// build stops if a field or padding changes the layout without the shader side being considered.
static_assert(sizeof(ReinterpretConstants) == 52);

// What one copy draw needs. performOperations fills these records in its first loop and draws from
// them later, so that one barrier call can cover all copies. The pointers don't own anything: the
// tile copy belongs to tileCopies_ and the source to the target manager.
struct CopyRecord {
    FramebufferManager::TileCopy* copy = nullptr;
    RenderTarget* source = nullptr;
    varnel::RenderTexture* sourceTexture = nullptr;
    varnel::RenderDescriptorSet* sourceSet = nullptr;
    float rect[4] = {0, 0, 0, 0}; // uv scroll and scale in fractions of the source
};

// The compute counterpart of CopyRecord, filled in the first loop and dispatched after the copies
// have been drawn. The set comes from reinterpretationSets_, which keeps ownership.
struct ReinterpretRecord {
    varnel::RenderTexture* source = nullptr;
    varnel::RenderTexture* destination = nullptr;
    varnel::RenderTexture* palette = nullptr;
    varnel::RenderDescriptorSet* set = nullptr;
    ReinterpretConstants constants{};
};

// Makes sure the copy has a texture at least as large as its requested width and height, plus a
// descriptor set that reads it. A texture that is already large enough is kept, so the allocated
// size can exceed the requested one; drawing must use the requested size.
void allocateCopyTexture(RenderWorker* worker, FramebufferManager::TileCopy& copy, bool highColor) {
    if (copy.texture != nullptr && (copy.allocatedWidth < copy.width || copy.allocatedHeight < copy.height)) {
        // The framebuffer and the descriptor set refer to the texture, so they go first. Clearing
        // them also makes the code that creates them on demand build new ones for the new texture.
        copy.framebuffer.reset();
        copy.descriptorSet.reset();
        copy.texture.reset();
    }
    if (copy.texture == nullptr) {
        varnel::RenderTextureDesc desc;
        desc.dimension = varnel::RenderTextureDimension_TEXTURE_2D;
        desc.width = FramebufferChangePool::allocationSize(copy.width);
        desc.height = FramebufferChangePool::allocationSize(copy.height);
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        // The format is settled only when a texture is created. A texture that is kept because it
        // is large enough keeps the format it was made with.
        desc.format =
            highColor ? varnel::RenderFormat_R16G16B16A16_UNORM : varnel::RenderFormat_R8G8B8A8_UNORM;
        desc.flags = TileCopyFlags;
        copy.texture = worker->device->createTexture(desc);
        // These fields record what was really allocated, and the growth test above compares
        // against them the next time this copy id is set up.
        copy.allocatedWidth = desc.width;
        copy.allocatedHeight = desc.height;
        copy.textureNew = 1;
    }
    // Reached for a first allocation, after a regrowth, and also when an earlier attempt to create
    // the set returned null while the texture stayed.
    if (copy.descriptorSet == nullptr && copy.texture != nullptr) {
        varnel::RenderDescriptorRange range;
        range.type = varnel::RenderDescriptorRangeType_TEXTURE;
        range.count = 1;
        range.binding = 1;
        varnel::RenderDescriptorSetDesc desc;
        desc.descriptorRanges = &range;
        desc.descriptorRangesCount = 1;
        copy.descriptorSet = worker->device->createDescriptorSet(desc);
        if (copy.descriptorSet != nullptr) {
            // Index 0 counts descriptors within the set, while the shader sees this texture at
            // binding 1.
            copy.descriptorSet->setTexture(0, copy.texture.get(), varnel::RenderTextureLayout_SHADER_READ);
        }
    }
}

// Resizes a render target to the framebuffer's scaled size. When resize reports a change, the
// target goes on the grown list and the flag is raised, which later makes performOperations clear
// the target and reload it from RAM before copying out of it.
void growTarget(RenderWorker* worker, RenderTarget* target, const Framebuffer& fb, float2 scale,
                std::vector<RenderTarget*>& grown, uint8_t& grewFlag) {
    if (target == nullptr) return;
    uint32_t w = 0, h = 0, misalignment = 0;
    RenderTarget::computeScaledSize(fb.width, fb.height, scale, w, h, misalignment);
    // A framebuffer with no width or height scales to nothing, and the target is then left as it
    // is.
    if (w == 0 || h == 0) return;
    if (target->resize(worker, w, h)) {
        // The scale is updated only together with the size, so it keeps describing the pixels the
        // target holds when no resize took place.
        target->resolutionScale = scale;
        grown.push_back(target);
        grewFlag = 1;
    }
}

} // namespace

// Finds the record for an id or creates an empty one. The records sit behind unique_ptr, so a
// reference returned here stays valid while further ids are added; the reinterpretation setup
// relies on that when it holds source and destination at once.
FramebufferManager::TileCopy& FramebufferManager::tileCopyRecord(uint64_t id) {
    std::unique_ptr<TileCopy>& slot = tileCopies_[id];
    if (slot == nullptr) {
        slot = std::make_unique<TileCopy>();
        slot->id = id;
    }
    return *slot;
}

// The first pass over the operations: it fixes the sizes of copies, allocates their textures and
// grows the render targets they read. performOperations must follow with the same list. Order
// within the list matters, because a reinterpretation takes its size from a source record that an
// earlier operation has filled. WriteChanges entries need no preparation and fall through.
void FramebufferManager::setupOperations(RenderWorker* worker, const FramebufferOperation* operations,
                                         size_t count, float2 scale, RenderTargetManager& targets,
                                         std::vector<RenderTarget*>& grown, bool highColor) {
    for (size_t i = 0; i < count; ++i) {
        const FramebufferOperation& op = operations[i];
        if (op.kind == FramebufferOperation::CreateTileCopy) {
            const auto& data = op.createTileCopy;
            TileCopy& copy = tileCopyRecord(data.tileCopyId);
            Framebuffer* fb = find(data.address);
            if (fb == nullptr) {
                // Without a framebuffer at the address there is nothing to copy; the flag makes
                // performOperations pass over this copy.
                copy.ignored = 1;
                continue;
            }
            const FramebufferTile& tile = data.tile;
            // The subtraction is done in 64 bits, so a right edge below the left one gives a
            // negative number instead of wrapping. With left 10, right 330 and a scale of 2 the
            // copy is 640 wide, and its left offset below becomes 20.
            copy.width = clampSize(std::lroundf(float(int64_t(tile.right) - int64_t(tile.left)) * scale.x));
            copy.height = clampSize(std::lroundf(float(int64_t(tile.bottom) - int64_t(tile.top)) * scale.y));
            copy.left = clampOffset(std::lroundf(float(tile.left) * scale.x));
            copy.top = clampOffset(std::lroundf(float(tile.top) * scale.y));
            copy.scaledLeft = copy.left;
            copy.scaledTop = copy.top;
            copy.address = data.address;
            copy.mode = tile.mode;
            // A plain copy has the neutral addressing values: scale 1, shift 0 and a mask that
            // keeps every bit. Reinterpretations store their own values in the same fields.
            copy.ulScaleS = 1;
            copy.ulScaleT = 1;
            copy.texelShift[0] = copy.texelShift[1] = 0;
            copy.texelMask[0] = copy.texelMask[1] = 0xFFFFFFFFu;
            copy.ulScale = 1.0f;
            // The flags have to be cleared before the calls below, since allocateCopyTexture and
            // growTarget only ever raise them.
            copy.colorTargetGrew = 0;
            copy.depthTargetGrew = 0;
            copy.textureNew = 0;
            copy.ignored = 0;
            allocateCopyTexture(worker, copy, highColor);
            // The last part of the key picks the target kind at the same address: 1 for colour
            // here and 2 for depth further down.
            RenderTarget* color = targets.get(RenderTargetKey(fb->address, fb->width, fb->siz, 1));
            growTarget(worker, color, *fb, scale, grown, copy.colorTargetGrew);
            if (fb->usedAsDepth) {
                RenderTarget* depth = targets.get(RenderTargetKey(fb->address, fb->width, fb->siz, 2));
                growTarget(worker, depth, *fb, scale, grown, copy.depthTargetGrew);
            }
        } else if (op.kind == FramebufferOperation::ReinterpretTile) {
            const auto& data = op.reinterpretTile;
            TileCopy& source = tileCopyRecord(data.sourceId);
            // A reinterpretation can only read a copy that has already been given a texture, so
            // one whose source has none is marked and dropped here.
            if (source.texture == nullptr) {
                source.ignored = 1;
                continue;
            }
            uint32_t w = source.width;
            float ulScale = 1.0f;
            // Each step of siz doubles the texel size, so the width changes inversely and a row
            // covers the same amount of data. A source 640 wide that goes up one step becomes 320
            // wide with a scale of 2.
            if (data.destinationSiz > data.sourceSiz) {
                const uint32_t d = data.destinationSiz - data.sourceSiz;
                w >>= d;
                ulScale = float(1u << d);
            } else if (data.destinationSiz < data.sourceSiz) {
                const uint32_t d = data.sourceSiz - data.destinationSiz;
                // Shifting in 64 bits keeps the product from wrapping before it is limited: 8192
                // shifted by two is 32768 and is cut to 16384.
                w = uint32_t(std::min<uint64_t>(uint64_t(w) << d, MaxCopySize));
                ulScale = 1.0f / float(1u << d);
            }
            TileCopy& destination = tileCopyRecord(data.destinationId);
            // Clamping again matters for narrow sources, where a width of 1 shifted right gives 0
            // and has to come back to 1.
            destination.width = clampSize(long(w));
            destination.height = clampSize(long(source.height));
            destination.ulScale = ulScale;
            destination.ulScaleS = data.ulScaleS;
            destination.ulScaleT = data.ulScaleT;
            destination.texelShift[0] = data.texelShift[0];
            destination.texelShift[1] = data.texelShift[1];
            destination.texelMask[0] = data.texelMask[0];
            destination.texelMask[1] = data.texelMask[1];
            // The destination covers the same place on screen as its source, so it takes over the
            // offsets, which later feed the dither offset, and the mode, which feeds the dither
            // pattern.
            destination.left = source.left;
            destination.top = source.top;
            destination.scaledLeft = source.scaledLeft;
            destination.scaledTop = source.scaledTop;
            destination.mode = source.mode;
            destination.textureNew = 0;
            destination.ignored = 0;
            source.ignored = 0;
            allocateCopyTexture(worker, destination, highColor);
        }
    }
}

// The second pass. Its loop applies RAM changes to render targets at once but only gathers copies
// and reinterpretations; these are recorded afterwards, all copies before all reinterpretations,
// with layout barriers in between. setupOperations must have run on the same operations, because
// sizes, textures and growth flags are taken from the records it left.
void FramebufferManager::performOperations(RenderWorker* worker, FramebufferChangePool& pool,
                                           const FramebufferRAMBuffer* ramBuffer, ShaderLibrary* library,
                                           TextureCache* textureCache, const FramebufferOperation* operations,
                                           size_t count, RenderTargetManager& targets, float2,
                                           uint32_t operationIndex, bool highColor) {
    varnel::RenderCommandList* list = worker->commandList.get();
    const FramebufferGPUContext gpu{worker, worker->device, library, highColor};
    std::vector<CopyRecord> copies;
    std::vector<ReinterpretRecord> reinterpretations;
    // Holds each source target once, so that several copies out of one target add a single barrier
    // for its resolved texture.
    std::vector<RenderTarget*> sources;
    if (changeDrawer_ != nullptr) changeDrawer_->resetDrawBindings();

    for (size_t i = 0; i < count; ++i) {
        const FramebufferOperation& op = operations[i];
        if (op.kind == FramebufferOperation::WriteChanges) {
            const auto& data = op.writeChanges;
            Framebuffer* fb = find(data.address);
            FramebufferChangePool::Entry* entry = pool.find(data.changePoolId);
            // A change needs a framebuffer, its pool entry and a known last usage, since that
            // usage is the part of the key that decides whether the colour or the depth target
            // receives it.
            if (fb == nullptr || entry == nullptr || fb->lastRenderTargetUsage == Framebuffer::UsageNone) {
                continue;
            }
            RenderTarget* target =
                targets.get(RenderTargetKey(fb->address, fb->width, fb->siz, fb->lastRenderTargetUsage));
            if (target == nullptr || target->isEmpty()) continue;
            if (changeDrawer_ == nullptr) changeDrawer_ = std::make_unique<NativeTarget>();
            changeDrawer_->bindChangeForDrawing(worker, entry->view());
            // Rows are limited by both sides: an entry of 240 rows written to a framebuffer of 200
            // rows copies 200.
            const uint32_t rows = std::min(entry->requestedHeight, fb->height);
            target->copyFromRam(worker, changeDrawer_.get(), fb->width, rows, 0, library);
        } else if (op.kind == FramebufferOperation::CreateTileCopy) {
            const auto& data = op.createTileCopy;
            TileCopy* copy = findTileCopy(data.tileCopyId);
            if (copy == nullptr || copy->ignored.load() != 0 || copy->texture == nullptr) continue;
            Framebuffer* fb = find(data.address);
            if (fb == nullptr) continue;
            RenderTarget* color = targets.get(RenderTargetKey(fb->address, fb->width, fb->siz, 1));
            if (color == nullptr || color->isEmpty()) continue;
            // Null when the framebuffer has no native target or one of another type. A target that
            // grew is then cleared but not refilled from RAM.
            NativeTarget* native = dynamic_cast<NativeTarget*>(fb->nativeTarget.get());
            // The target was resized during setup, so its old pixels can't be relied on: it is
            // cleared and, if the RAM image can be uploaded, redrawn from it before the copy reads
            // it.
            if (copy->colorTargetGrew != 0) {
                color->clearColor(worker);
                if (ramBuffer != nullptr && native != nullptr &&
                    fb->uploadFromRAMBuffer(gpu, *ramBuffer, pool, Framebuffer::UsageColor, fb->fmt,
                                            operationIndex, 0, fb->height) != nullptr) {
                    color->copyFromRam(worker, native, fb->width, fb->height, 0, library);
                }
            }
            // The framebuffer was last rendered as depth but is about to be read through its
            // colour target, so the modified area of the depth target is first carried over into
            // the colour target.
            if (fb->lastRenderTargetUsage == Framebuffer::UsageDepth) {
                RenderTarget* depth = targets.get(RenderTargetKey(fb->address, fb->width, fb->siz, 2));
                if (depth != nullptr && !depth->isEmpty()) {
                    if (copy->depthTargetGrew != 0) {
                        depth->clearDepth(worker);
                        if (ramBuffer != nullptr && native != nullptr &&
                            fb->uploadFromRAMBuffer(gpu, *ramBuffer, pool, Framebuffer::UsageDepth, 5,
                                                    operationIndex, 0, fb->height) != nullptr) {
                            depth->copyFromRam(worker, native, fb->width, fb->height, 0, library);
                        }
                    }
                    const FixedRect rect = fb->modifiedRect;
                    if (!rect.isEmpty()) {
                        const int32_t left = rect.left(false), top = rect.top(false);
                        const int32_t right = rect.right(true), bottom = rect.bottom(true);
                        // The edges are scaled by the colour target's own scale, and negative
                        // results become 0 so that the conversion to unsigned can't produce a huge
                        // offset.
                        const uint32_t x =
                            uint32_t(std::max(0l, std::lroundf(float(left) * color->resolutionScale.x)));
                        const uint32_t y =
                            uint32_t(std::max(0l, std::lroundf(float(top) * color->resolutionScale.y)));
                        const uint32_t w = uint32_t(
                            std::max(0l, std::lroundf(float(right - left) * color->resolutionScale.x)));
                        const uint32_t h = uint32_t(
                            std::max(0l, std::lroundf(float(bottom - top) * color->resolutionScale.y)));
                        // The inner min keeps the unsigned subtraction from wrapping. On a target
                        // 640 wide, x 600 with a width of 100 is cut to 40, and x 700 leaves a
                        // width of 0.
                        color->copyFromTarget(
                            worker, depth, x, y, std::min(w, color->width - std::min(x, color->width)),
                            std::min(h, color->height - std::min(y, color->height)), library);
                    }
                }
                fb->clearLastUsage();
            }
            // The resolve has to be recorded before the resolved texture is taken for the record
            // and the descriptor set below, because that is the texture the draw samples.
            color->resolveTarget(worker, library);
            if (std::find(sources.begin(), sources.end(), color) == sources.end()) sources.push_back(color);
            CopyRecord record;
            record.copy = copy;
            record.source = color;
            record.sourceTexture = color->getResolvedTexture();
            const float sw = float(std::max(color->width, 1u));
            const float sh = float(std::max(color->height, 1u));
            // The shader gets the rectangle as fractions of the source: a copy at left 20 and 320
            // wide out of a target 640 wide gives 0.03125 and 0.5.
            record.rect[0] = float(copy->left) / sw;
            record.rect[1] = float(copy->top) / sh;
            record.rect[2] = float(copy->width) / sw;
            record.rect[3] = float(copy->height) / sh;
            // This refers to the target's own slot, so a set created below is stored there and
            // reused by later copies from the same target.
            std::unique_ptr<TextureCopyDescriptorSet>& readSet =
                color->hasResolvedTexture() ? color->resolvedReadSet : color->textureReadSet;
            if (readSet == nullptr) {
                readSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
                if (varnel::RenderDescriptorSet* set = readSet->get()) {
                    set->setTexture(readSet->gInput, color->getResolvedTexture(),
                                    varnel::RenderTextureLayout_SHADER_READ, color->getResolvedTextureView());
                }
            }
            record.sourceSet = readSet->get();
            // Created on first use. allocateCopyTexture drops it whenever it replaces the texture,
            // so a framebuffer found here belongs to the current texture.
            if (copy->framebuffer == nullptr) {
                const varnel::RenderTexture* attachment = copy->texture.get();
                varnel::RenderFramebufferDesc desc;
                desc.colorAttachments = &attachment;
                desc.colorAttachmentsCount = 1;
                copy->framebuffer = worker->device->createFramebuffer(desc);
            }
            copies.push_back(record);
        } else if (op.kind == FramebufferOperation::ReinterpretTile) {
            const auto& data = op.reinterpretTile;
            TileCopy* source = findTileCopy(data.sourceId);
            TileCopy* destination = findTileCopy(data.destinationId);
            if (source == nullptr || destination == nullptr || source->ignored.load() != 0 ||
                source->texture == nullptr || destination->texture == nullptr) {
                continue;
            }
            ReinterpretRecord record;
            record.source = source->texture.get();
            record.destination = destination->texture.get();
            varnel::RenderTexture* palette = nullptr;
            if (data.paletteHash != 0 && textureCache != nullptr) {
                const uint32_t index = textureCache->useTextureIndex(data.paletteHash);
                // The palette is sampled from the raw TMEM texture of its upload.
                if (index != TextureCache::NoTexture) {
                    if (Texture* cached = textureCache->getTexture(index)) palette = cached->tmem.get();
                }
            }
            // The descriptor set has a palette slot whether or not a palette is used, so a small
            // placeholder is bound when no cached palette was found. It is created once and kept
            // in the manager.
            if (palette == nullptr) {
                if (dummyPaletteTexture_ == nullptr) {
                    varnel::RenderTextureDesc desc;
                    desc.dimension = varnel::RenderTextureDimension_TEXTURE_1D;
                    desc.width = 4;
                    desc.height = 1;
                    desc.depth = 1;
                    desc.mipLevels = 1;
                    desc.arraySize = 1;
                    desc.format = varnel::RenderFormat_R8_UINT;
                    dummyPaletteTexture_ = worker->device->createTexture(desc);
                    if (dummyPaletteTexture_ != nullptr) {
                        // This transition is recorded only when the placeholder is created; later
                        // uses rely on the texture staying in the readable layout.
                        const varnel::RenderTextureBarrier barrier{dummyPaletteTexture_.get(),
                                                                   varnel::RenderTextureLayout_SHADER_READ};
                        list->barriers(varnel::RenderBarrierStage_COMPUTE, nullptr, 0, &barrier, 1);
                    }
                }
                palette = dummyPaletteTexture_.get();
            }
            record.palette = palette;
            ReinterpretConstants& c = record.constants;
            c.resolution[0] = destination->width;
            c.resolution[1] = destination->height;
            c.sampleScale = destination->ulScale;
            c.srcSiz = data.sourceSiz;
            c.srcFmt = data.sourceFmt;
            c.dstSiz = data.destinationSiz;
            c.dstFmt = data.destinationFmt;
            c.tlutFormat = data.paletteHash != 0 ? uint32_t(data.paletteIndex + 1) : 0;
            c.ditherPattern = destination->mode;
            // Mixing in the counter lets the dither noise vary over time, while the destination id
            // makes copies prepared together differ from each other.
            c.ditherRandomSeed = uint32_t(data.destinationId + secondCounter_);
            c.ditherOffset[0] = destination->scaledLeft;
            c.ditherOffset[1] = destination->scaledTop;
            c.usesHDR = highColor ? 1 : 0;
            // Sets are handed out in order and a new one is made only when the earlier ones are
            // all taken. Each record needs its own, because rewriting a set that an already
            // gathered dispatch refers to would change what that dispatch reads.
            if (reinterpretationSets_.size() <= reinterpretationSetsUsed_) {
                varnel::RenderDescriptorRange ranges[3];
                ranges[0].type = varnel::RenderDescriptorRangeType_TEXTURE;
                ranges[0].count = 1;
                ranges[0].binding = 1;
                ranges[1].type = varnel::RenderDescriptorRangeType_TEXTURE;
                ranges[1].count = 1;
                ranges[1].binding = 2;
                ranges[2].type = varnel::RenderDescriptorRangeType_READ_WRITE_TEXTURE;
                ranges[2].count = 1;
                ranges[2].binding = 3;
                varnel::RenderDescriptorSetDesc desc;
                desc.descriptorRanges = ranges;
                desc.descriptorRangesCount = 3;
                reinterpretationSets_.push_back(worker->device->createDescriptorSet(desc));
            }
            record.set = reinterpretationSets_[reinterpretationSetsUsed_++].get();
            if (record.set != nullptr) {
                record.set->setTexture(0, record.source, varnel::RenderTextureLayout_SHADER_READ);
                record.set->setTexture(1, record.palette, varnel::RenderTextureLayout_SHADER_READ);
                // The compute shader writes this texture, so it is bound in the general layout,
                // matching the barrier recorded before the dispatches.
                record.set->setTexture(2, record.destination, varnel::RenderTextureLayout_GENERAL);
            }
            reinterpretations.push_back(record);
        }
    }

    // RAM changes have already been recorded inside the loop, so leaving here loses nothing.
    if (copies.empty() && reinterpretations.empty()) return;

    // Copies: new textures become drawable, sources readable.
    std::vector<varnel::RenderTextureBarrier> barriers;
    for (const CopyRecord& r : copies) {
        barriers.push_back({r.copy->texture.get(), varnel::RenderTextureLayout_COLOR_WRITE});
        r.copy->textureNew = 0;
    }
    for (RenderTarget* source : sources)
        barriers.push_back({source->getResolvedTexture(), varnel::RenderTextureLayout_SHADER_READ});
    if (!barriers.empty()) {
        list->barriers(varnel::RenderBarrierStage_GRAPHICS, nullptr, 0, barriers.data(),
                       uint32_t(barriers.size()));
    }
    for (const CopyRecord& r : copies) {
        list->setFramebuffer(r.copy->framebuffer.get());
        list->setPipeline(library->textureCopyPipeline.get());
        list->setGraphicsPipelineLayout(library->textureCopyLayout.get());
        // Viewport and scissor use the requested size rather than the allocated one, because a
        // reused texture can be larger than the copy.
        const varnel::RenderViewport viewport{0.0f, 0.0f, float(r.copy->width), float(r.copy->height),
                                              0.0f, 1.0f};
        const varnel::RenderRect scissor{0, 0, int32_t(r.copy->width), int32_t(r.copy->height)};
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        list->setGraphicsDescriptorSet(r.sourceSet, 0);
        list->setGraphicsPushConstants(0, r.rect, 0, sizeof(r.rect));
        list->drawInstanced(3, 1, 0, 0);
    }

    // Reinterpretations read copies (and the palette) and write their destinations.
    barriers.clear();
    // These transitions are queued even when no reinterpretation follows; the last barrier call
    // then issues them, so finished copies end up readable either way.
    for (const CopyRecord& r : copies)
        barriers.push_back({r.copy->texture.get(), varnel::RenderTextureLayout_SHADER_READ});
    for (const ReinterpretRecord& r : reinterpretations) {
        barriers.push_back({r.source, varnel::RenderTextureLayout_SHADER_READ});
        barriers.push_back({r.destination, varnel::RenderTextureLayout_GENERAL});
    }
    if (!reinterpretations.empty()) {
        list->barriers(varnel::RenderBarrierStage_COMPUTE, nullptr, 0, barriers.data(),
                       uint32_t(barriers.size()));
        barriers.clear();
        for (const ReinterpretRecord& r : reinterpretations) {
            list->setPipeline(library->reinterpretPipeline.get());
            list->setComputePipelineLayout(library->reinterpretLayout.get());
            list->setComputeDescriptorSet(r.set, 0);
            list->setComputePushConstants(0, &r.constants, 0, sizeof(r.constants));
            // The dispatch counts groups of 8 by 8 texels, rounded up so that the edge is covered:
            // 640 by 237 gives 80 by 30 groups.
            list->dispatch((r.constants.resolution[0] + 7) / 8, (r.constants.resolution[1] + 7) / 8, 1);
        }
        for (const ReinterpretRecord& r : reinterpretations)
            barriers.push_back({r.destination, varnel::RenderTextureLayout_SHADER_READ});
    }
    // Holds the reinterpretation destinations if there were any and otherwise the copies that were
    // just drawn. Both stages are named because either graphics or compute work may read them
    // next.
    if (!barriers.empty()) {
        list->barriers(varnel::RenderBarrierStage_GRAPHICS | varnel::RenderBarrierStage_COMPUTE, nullptr, 0,
                       barriers.data(), uint32_t(barriers.size()));
    }
}

// Runs setup and execution back to back for operations applied at present time. The list of grown
// targets is only needed as an argument and is dropped, and RAM uploads are looked up with
// operation index 0.
void FramebufferManager::applyPresentChanges(RenderWorker* worker, FramebufferChangePool& pool,
                                             const FramebufferRAMBuffer* ramBuffer, ShaderLibrary* library,
                                             TextureCache* textureCache,
                                             const std::vector<FramebufferOperation>& operations,
                                             RenderTargetManager& targets, float2 scale, bool highColor) {
    std::vector<RenderTarget*> grown;
    setupOperations(worker, operations.data(), operations.size(), scale, targets, grown, highColor);
    performOperations(worker, pool, ramBuffer, library, textureCache, operations.data(), operations.size(),
                      targets, scale, 0, highColor);
}

} // namespace Lumo
