/*
 * Gathers the textures, tile records and parameters of a frame and makes them available to the
 * shaders. The expected order is begin, snapshotTextureCache, fillGPUTiles, upload, recordUploads
 * and then waitForUploads: tile records get indices from the snapshot, and upload writes
 * descriptors for those indices. With descriptor indexing all textures live in one large array
 * addressed by texture index; without it each drawing instance picks a pair of small slot sets.
 * Textures that cannot be resolved are replaced by a placeholder, so a draw still has something to
 * sample.
 */
#include "Lumo/framebuffer_renderer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>

#include "Lumo/framebuffer_manager.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"

namespace Lumo {

using namespace varnel;

bool FramebufferManagerTileCopies::findTileCopy(uint64_t id, TileCopyBinding& out) {
    // A missing manager, an unknown id and a copy without a texture all return false and leave out
    // untouched.
    FramebufferManager::TileCopy* copy = manager != nullptr ? manager->findTileCopy(id) : nullptr;
    if (copy == nullptr || copy->texture == nullptr) return false;
    // Resets every field, so nothing from an earlier lookup remains in a reused binding. The
    // texture pointer set next is borrowed; the copy keeps ownership.
    out = TileCopyBinding();
    out.texture = copy->texture.get();
    // The copy fills the top-left width x height texels of its (rounded-up) texture: the tile's
    // coordinates scale by that size, and nothing past it is sampled.
    out.width = copy->width != 0 ? copy->width : copy->allocatedWidth;
    // A size of zero means that no used area was recorded, and then the full allocated size
    // counts.
    out.height = copy->height != 0 ? copy->height : copy->allocatedHeight;
    out.dimensions[0] = out.width;
    out.dimensions[1] = out.height;
    // The sampling parameters the copy was made with (a reinterpretation's own, else a plain
    // copy's: the upper-left coordinate scales like the others, no mask or shift).
    out.scaleU = copy->ulScaleS != 0;
    out.scaleV = copy->ulScaleT != 0;
    out.texelShift[0] = copy->texelShift[0];
    out.texelShift[1] = copy->texelShift[1];
    out.texelMask[0] = copy->texelMask[0];
    out.texelMask[1] = copy->texelMask[1];
    return true;
}

namespace {

// Describes a small attachment that can stand in for a real target. It takes the renderer's
// multisampling because the attachments of one framebuffer need matching sample counts.
RenderTextureDesc dummyDesc(const MultisamplingDesc& multisampling, RenderFormat format,
                            RenderTextureFlags flags) {
    RenderTextureDesc t;
    t.dimension = RenderTextureDimension_TEXTURE_2D;
    t.width = 4;
    t.height = 4;
    t.depth = 1;
    t.mipLevels = 1;
    t.arraySize = 1;
    t.multisampling = multisampling;
    t.format = format;
    t.flags = flags;
    t.committed = true;
    return t;
}

// Describes a sampled texture of height 1 without special flags; the placeholders use it for a
// single texel and for a 4096-texel strip.
RenderTextureDesc plainDesc(RenderTextureDimension dimension, uint32_t width, RenderFormat format) {
    RenderTextureDesc t;
    t.dimension = dimension;
    t.width = width;
    t.height = 1;
    t.depth = 1;
    t.mipLevels = 1;
    t.arraySize = 1;
    t.format = format;
    return t;
}

} // namespace

FramebufferRenderer::FramebufferRenderer(RenderDevice* device, ShaderLibrary* shaderLibrary)
    : shaderLibrary(shaderLibrary), device_(device) {
    frameParams.ditherNoiseStrength = 1.0f;
    uploader = std::make_unique<BufferUploader>(device);
    // A null device counts as having neither capability. This flag picks between the two texture
    // binding schemes for the renderer's whole life.
    descriptorIndexing = device != nullptr && device->getCapabilities().descriptorIndexing;
    const bool raytracing = device != nullptr && device->getCapabilities().raytracing;
    // The raytracing flag decides whether the common layout contains its acceleration structure
    // binding.
    commonSet = std::make_unique<RasterCommonDescriptorSet>(
        shaderLibrary->linearSamplers, shaderLibrary->nearestSamplers, raytracing, device);
    // Three separate per-vertex streams, with strides of 16, 8 and 16 bytes. The buffers bound to
    // these slots must be packed accordingly.
    vertexInputSlots[0] = {0, 16, RenderInputSlotClassification_PER_VERTEX_DATA};
    vertexInputSlots[1] = {1, 8, RenderInputSlotClassification_PER_VERTEX_DATA};
    vertexInputSlots[2] = {2, 16, RenderInputSlotClassification_PER_VERTEX_DATA};
}

FramebufferRenderer::~FramebufferRenderer() {
    // Views go before the textures they look at, and descriptor sets before the placeholder
    // textures and buffers they refer to.
    dummyColorView.reset();
    dummyColorTarget.reset();
    dummyDepthView.reset();
    dummyDepthTarget.reset();
    passes.clear();
    slotSetPool.clear();
    testZSet.reset();
    textureArraySet.reset();
    commonSet.reset();
    placeholderTMEM.reset();
    placeholderTexture.reset();
    placeholderStaging.reset();
    renderIndicesBuffer = BufferPair();
    frameParamsBuffer = BufferPair();
    uploader.reset();
}

void FramebufferRenderer::ensurePlaceholder(RenderDevice* device) {
    // Each resource is created only when it is missing, so begin can call this every frame and a
    // failed creation is tried again. A new texture clears placeholderReady, which makes
    // recordUploads fill it.
    if (placeholderTexture == nullptr) {
        placeholderTexture = device->createTexture(
            plainDesc(RenderTextureDimension_TEXTURE_2D, 1, RenderFormat_R8G8B8A8_UNORM));
        if (placeholderTexture) placeholderTexture->setName("Framebuffer Renderer Texture Placeholder");
        placeholderReady = false;
    }
    if (placeholderTMEM == nullptr) {
        placeholderTMEM =
            device->createTexture(plainDesc(RenderTextureDimension_TEXTURE_1D, 4096, RenderFormat_R8_UINT));
        if (placeholderTMEM) placeholderTMEM->setName("Framebuffer Renderer TMEM Placeholder");
        placeholderReady = false;
    }
    if (placeholderStaging == nullptr) {
        // One block of 4096 zero bytes serves both textures: the single RGBA8 texel reads its
        // first 4 bytes, the TMEM strip of one-byte texels all of them.
        placeholderStaging = device->createBuffer(RenderBufferDesc::UploadBuffer(4096));
        if (placeholderStaging) {
            if (void* bytes = placeholderStaging->map()) {
                std::memset(bytes, 0, 4096);
                placeholderStaging->unmap();
            }
        }
    }
}

void FramebufferRenderer::begin(RenderWorker* worker, bool viewUbershaders,
                                const MultisamplingDesc& multisampling, float ditherNoiseStrength) {
    // Instances, render indices and slot sets are parallel lists with one entry per instance, so
    // they are emptied together.
    instances.clear();
    renderIndices.clear();
    instanceSlotSets.clear();
    frameParams.viewUbershaders = viewUbershaders ? 1 : 0;
    frameParams.ditherNoiseStrength = ditherNoiseStrength;
    passCount = 0;
    // Allows the message about a full texture array to be printed again, at most once after each
    // begin.
    capacityWarned = false;
    preparedWorkload_ = nullptr;
    RenderDevice* device = worker->device;
    // The dummies last across frames and are rebuilt only when missing. A change of sample count
    // or colour format is not noticed here and needs releaseDummyTargets first.
    if (dummyColorTarget == nullptr) {
        dummyColorTarget = device->createTexture(
            dummyDesc(multisampling, RenderTarget::colorBufferFormat(shaderLibrary->usesHDR),
                      RenderTextureFlag_RENDER_TARGET));
        if (dummyColorTarget != nullptr) {
            dummyColorTarget->setName("Framebuffer Renderer Color Dummy");
            RenderTextureViewDesc v;
            v.format = RenderTarget::colorBufferFormat(shaderLibrary->usesHDR);
            v.dimension = RenderTextureViewDimension_TEXTURE_2D;
            dummyColorView = dummyColorTarget->createTextureView(v);
        }
        // A new texture has no usable layout yet; this makes recordUploads issue its first
        // transition.
        dummyColorReady = false;
    }
    if (dummyDepthTarget == nullptr) {
        dummyDepthTarget = device->createTexture(
            dummyDesc(multisampling, RenderFormat_D32_FLOAT, RenderTextureFlag_DEPTH_TARGET));
        if (dummyDepthTarget != nullptr) {
            dummyDepthTarget->setName("Framebuffer Renderer Depth Dummy");
            RenderTextureViewDesc v;
            v.format = RenderFormat_D32_FLOAT;
            v.dimension = RenderTextureViewDimension_TEXTURE_2D;
            dummyDepthView = dummyDepthTarget->createTextureView(v);
        }
        dummyDepthReady = false;
    }
    ensurePlaceholder(device);
}

// Drops the dummies so that the next begin creates them with its own multisampling and format. The
// GPU must be done with them by then.
void FramebufferRenderer::releaseDummyTargets() {
    dummyColorView.reset();
    dummyColorTarget.reset();
    dummyDepthView.reset();
    dummyDepthTarget.reset();
}

void FramebufferRenderer::snapshotTextureCache(TextureTableSource* textureCache) {
    TextureMap::Snapshot snapshot;
    // Without a cache the snapshot stays empty, and every cached tile then resolves to the
    // placeholder.
    if (textureCache != nullptr) textureCache->snapshotTextures(snapshot);
    textureVersions = std::move(snapshot.versions);
    textures = std::move(snapshot.textures);
    replacementTextures = std::move(snapshot.replacements);
    freeTextureIndices = std::move(snapshot.freeIndices);
    // Indices handed out later start behind the snapshot's table. They are valid only until the
    // next snapshot, which is why the bindings, the barriers and the placeholder index are reset
    // here as well.
    textureCount = uint32_t(textures.size());
    textureCacheVersion = snapshot.mapVersion;
    useReplacements = snapshot.replacementsEnabled;
    textureBindings.clear();
    textureBarriers.clear();
    bindingTextures_.clear();
    // UINT32_MAX means that the placeholder has no index yet; fillGPUTiles assigns one when a tile
    // first needs it.
    placeholderIndex = UINT32_MAX;
}

uint32_t FramebufferRenderer::allocateTextureIndex() {
    // Holes in the table are used up from the back before the count grows. With 10 textures and
    // free indices 3 and 7, four calls return 7, 3, 10 and 11.
    if (!freeTextureIndices.empty()) {
        const uint32_t index = freeTextureIndices.back();
        freeTextureIndices.pop_back();
        return index;
    }
    return textureCount++;
}

uint32_t FramebufferRenderer::addTextureBinding(RenderTexture* texture) {
    const uint32_t index = allocateTextureIndex();
    // The binding is written to the descriptors by updateDescriptorSets, and the barrier is
    // recorded later by recordUploads. Textures already bound are not looked up, so two tiles with
    // the same copy get two indices.
    textureBindings.push_back({texture, index, nullptr});
    textureBarriers.push_back({texture, RenderTextureLayout_SHADER_READ});
    bindingTextures_[index] = texture;
    return index;
}

uint32_t FramebufferRenderer::cachedTileFlags(uint32_t previous, bool replacement, uint8_t textureFlag,
                                              bool mipmaps, bool third) {
    // Keeps bits 6 and 7 and everything above the low byte, and rebuilds the rest. For example,
    // 0x1C7 with no replacement, textureFlag 1, mipmaps and no third flag becomes 0x1D8. A
    // replacement leaves textureFlag out.
    uint32_t low = (previous & 0xC0u) | (uint32_t(replacement) << 1);
    if (!replacement) low |= uint32_t(textureFlag) << 3;
    low |= uint32_t(mipmaps) << 4;
    low |= uint32_t(third) << 5;
    return (previous & 0xFFFFFF00u) | (low & 0xFFu);
}

uint32_t FramebufferRenderer::tileCopyFlags(uint32_t previous, uint8_t framebufferFlag) {
    // Bits 5 and up are kept, and the exclusive or inverts the lowest three bits after the flag
    // has been merged in. For example, 0x143 with flag 1 gives 0x41, then 0x46, so the result is
    // 0x146.
    const uint32_t low = (((previous & 0xE0u) | framebufferFlag) ^ 7u) & 0xFFu;
    return (previous & 0xFFFFFF00u) | low;
}

void FramebufferRenderer::fillGPUTiles(const TextureTileRecord* tiles, uint32_t count, GPUTile* output,
                                       TileCopySource* tileCopies, TextureTableSource* textureCache,
                                       uint64_t frame) {
    // The limit is the size of the descriptor array. In the slot form an index is only looked up
    // on the CPU, so no limit applies.
    const uint32_t capacityLimit = descriptorIndexing ? MaxTextureArrayCapacity : UINT32_MAX;
    auto placeholderRecord = [&](GPUTileRecord& r) {
        // All tiles without a texture share one index, allocated on first need. It is added
        // without a texture barrier, because recordUploads moves the placeholder into its readable
        // layout itself.
        if (placeholderIndex == UINT32_MAX) {
            placeholderIndex = allocateTextureIndex();
            textureBindings.push_back({placeholderTexture.get(), placeholderIndex, nullptr});
            bindingTextures_[placeholderIndex] = placeholderTexture.get();
        }
        // The upper 24 flag bits survive, while the low byte and all other fields go back to their
        // defaults apart from the texture index.
        const uint32_t flags = r.flags;
        r = GPUTileRecord();
        r.textureIndex = placeholderIndex;
        r.flags = flags & 0xFFFFFF00u;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const TextureTileRecord& tile = tiles[i];
        // Records of unused tiles are left exactly as the caller passed them.
        if (!tile.used) continue;
        GPUTileRecord r;
        // The record is read before it is changed, because its flag bits above the low byte come
        // from the caller and must be kept.
        std::memcpy(&r, output[i].bytes, sizeof(r));
        if (!tile.framebuffer) {
            TextureMap::Use use;
            const bool found =
                textureCache != nullptr && textureCache->useTexture(tile.hashOrCopyId, frame, use);
            if (!found || use.index >= capacityLimit) {
                // Counts only textures that exist but lie beyond the array limit; a texture that
                // is simply not found is not counted.
                if (found) ++skipped.unboundTextures;
                placeholderRecord(r);
            } else {
                r.tcScale[0] = use.scale.x;
                r.tcScale[1] = use.scale.y;
                r.ulScale[0] = use.scale.x;
                r.ulScale[1] = use.scale.y;
                // No shift and a mask of all ones leave the texel coordinates as they are; only
                // tile copies bring values of their own.
                r.texelShift[0] = r.texelShift[1] = 0;
                r.texelMask[0] = r.texelMask[1] = 0xFFFFFFFFu;
                r.textureIndex = use.index;
                r.textureDimensions[0] = use.dimensions.x;
                r.textureDimensions[1] = use.dimensions.y;
                r.textureDimensions[2] = use.dimensions.z;
                r.flags =
                    cachedTileFlags(r.flags, use.replaced, tile.textureFlag, use.hasMipmaps, use.shiftHalf);
            }
        } else {
            TileCopyBinding copy;
            if (tileCopies == nullptr || !tileCopies->findTileCopy(tile.hashOrCopyId, copy) ||
                copy.texture == nullptr) {
                // Sound form of an absent copy: the placeholder rather than last frame's record.
                placeholderRecord(r);
            } else {
                // The scale is the copy's size over the size the tile was made for: a copy 640
                // wide for a tile 320 wide gives 2. sampleWidth steps in when copyWidth is zero.
                r.tcScale[0] =
                    float(copy.width) / float(tile.copyWidth != 0 ? tile.copyWidth : tile.sampleWidth);
                r.tcScale[1] =
                    float(copy.height) / float(tile.copyHeight != 0 ? tile.copyHeight : tile.sampleHeight);
                // Written as negated comparisons so that NaN from 0/0 is caught too. Zero,
                // infinite and NaN scales all become 1.
                if (!(r.tcScale[0] > 0.0f) || !(r.tcScale[0] < 1e30f)) r.tcScale[0] = 1.0f;
                if (!(r.tcScale[1] > 0.0f) || !(r.tcScale[1] < 1e30f)) r.tcScale[1] = 1.0f;
                r.ulScale[0] = copy.scaleU ? r.tcScale[0] : 1.0f;
                r.ulScale[1] = copy.scaleV ? r.tcScale[1] : 1.0f;
                r.texelShift[0] = copy.texelShift[0];
                r.texelShift[1] = copy.texelShift[1];
                r.texelMask[0] = copy.texelMask[0];
                r.texelMask[1] = copy.texelMask[1];
                const uint32_t index = addTextureBinding(copy.texture);
                // The index has already been spent at this point, and its binding stays in the
                // list. updateDescriptorSets skips bindings beyond the array's capacity.
                if (index >= capacityLimit) {
                    ++skipped.unboundTextures;
                    placeholderRecord(r);
                } else {
                    r.textureIndex = index;
                    r.textureDimensions[0] = float(copy.dimensions[0]);
                    r.textureDimensions[1] = float(copy.dimensions[1]);
                    r.textureDimensions[2] = 1.0f;
                    r.flags = tileCopyFlags(r.flags, tile.framebufferFlag);
                }
            }
        }
        std::memcpy(output[i].bytes, &r, sizeof(r));
    }
    // Only the pointer is kept, and the slot sets are built from it during upload, so the caller's
    // array must stay alive and in place until then. A later call replaces it.
    gpuTiles_ = output;
    gpuTileCount_ = count;
}

void FramebufferRenderer::upload(RenderWorker* worker, DrawBuffers& buffers, OutputBuffers& outputs) {
    std::vector<BufferUploader::Upload> uploads(2);
    uploads[0].data = renderIndices.data();
    uploads[0].first = 0;
    uploads[0].end = renderIndices.size();
    uploads[0].stride = sizeof(RenderIndices);
    uploads[0].bufferFlags = RenderBufferFlag_STORAGE;
    uploads[0].target = &renderIndicesBuffer;
    uploads[1].data = &frameParams;
    uploads[1].first = 0;
    uploads[1].end = 1;
    uploads[1].stride = sizeof(FrameParams);
    uploads[1].bufferFlags = RenderBufferFlag_CONSTANT;
    uploads[1].target = &frameParamsBuffer;
    // Submitted before the descriptor sets are written, because those bind the gpuBuffer and size
    // that the two pairs have after this call.
    uploader->submit(worker, uploads);
    updateDescriptorSets(worker, buffers);
    updateTestZDescriptorSet(worker, buffers, outputs);
}

RenderTexture* FramebufferRenderer::cachedTexture(uint32_t index, bool tmem) const {
    auto binding = bindingTextures_.find(index);
    // Bindings of this frame are checked first, since they can sit in a hole of the cache's table.
    // They have no TMEM form, so that request returns null and the caller falls back to the
    // placeholder.
    if (binding != bindingTextures_.end()) return tmem ? nullptr : binding->second;
    if (index >= textures.size() || textures[index] == nullptr) return nullptr;
    const Texture* entry = textures[index];
    if (tmem) return entry->tmem.get();
    // A replacement wins only when replacements are on and its texture has been loaded; until then
    // the cached texture is used.
    if (useReplacements && index < replacementTextures.size() && replacementTextures[index] != nullptr &&
        replacementTextures[index]->texture != nullptr) {
        return replacementTextures[index]->texture.get();
    }
    if (entry->texture != nullptr) return entry->texture.get();
    return nullptr;
}

void FramebufferRenderer::updateDescriptorSets(RenderWorker* worker, DrawBuffers& buffers) {
    RenderDevice* device = worker->device;
    if (descriptorIndexing) {
        const uint32_t wanted = std::min<uint64_t>(uint64_t(textureCount) + 1, MaxTextureArrayCapacity);
        if (textureArraySet == nullptr || textureArrayCapacity_ < wanted) {
            // The array gets about half as much again as it needs, so it is not rebuilt for each
            // new texture: 100 textures want 101 descriptors and get 151.
            uint32_t capacity =
                uint32_t(std::min<uint64_t>((uint64_t(textureCount) * 3 + 3) / 2, MaxTextureArrayCapacity));
            capacity = std::max(capacity, wanted);
            textureArraySet = std::make_unique<TextureArrayDescriptorSet>(true, capacity, device);
            textureArrayCapacity_ = capacity;
            // The new set has no descriptors written yet. Forgetting the bound versions makes the
            // loop below write every texture again.
            boundTextureVersions.clear();
            boundCacheVersion = 0;
            boundUseReplacements = useReplacements;
        } else if (useReplacements != boundUseReplacements) {
            // Switching replacements changes which texture belongs to an index without changing
            // its version, so the bound versions say nothing any more.
            boundTextureVersions.clear();
            boundCacheVersion = 0;
            boundUseReplacements = useReplacements;
        }
        if (textureCount >= MaxTextureArrayCapacity && !capacityWarned) {
            capacityWarned = true;
            std::fprintf(stderr,
                         "Texture array is full: %u textures, %u bound; the rest draw a placeholder.\n",
                         textureCount, MaxTextureArrayCapacity);
        }
    } else if (useReplacements != boundUseReplacements) {
        boundTextureVersions.clear();
        boundCacheVersion = 0;
        boundUseReplacements = useReplacements;
    }

    // Set 0.
    if (RenderDescriptorSet* set = commonSet ? commonSet->get() : nullptr) {
        // The first number of each view is the record stride in bytes. It must match the structure
        // the shader declares, or every record after the first would be read from the wrong place.
        const RenderBufferStructuredView renderIndexView{sizeof(RenderIndices), 0};
        const RenderBufferStructuredView rdpParamsView{128, 0};
        const RenderBufferStructuredView rdpTileView{64, 0};
        const RenderBufferStructuredView gpuTileView{52, 0};
        const RenderBufferStructuredView renderParamsView{20, 0};
        set->setBuffer(commonSet->FrParams, frameParamsBuffer.gpuBuffer.get(), sizeof(FrameParams));
        set->setBuffer(commonSet->instanceRenderIndices, renderIndicesBuffer.gpuBuffer.get(),
                       renderIndicesBuffer.size, &renderIndexView);
        auto bindDrawData = [&](uint32_t index, const BufferPair& pair,
                                const RenderBufferStructuredView& view) {
            // A workload may have no buffer for one of these arrays. A small storage buffer, made
            // on first need and then reused, is bound instead so that the descriptor is not left
            // unset.
            if (pair.gpuBuffer != nullptr) {
                set->setBuffer(index, pair.gpuBuffer.get(), pair.size, &view);
                return;
            }
            constexpr uint64_t EmptySize = 128; // one record of the widest of these strides
            if (emptyStructuredBuffer == nullptr) {
                emptyStructuredBuffer = worker->device->createBuffer(
                    RenderBufferDesc::DefaultBuffer(EmptySize, RenderBufferFlag_STORAGE));
            }
            if (emptyStructuredBuffer != nullptr)
                set->setBuffer(index, emptyStructuredBuffer.get(), EmptySize, &view);
        };
        bindDrawData(commonSet->instanceRDPParams, buffers.pairs[13], rdpParamsView);
        // Pair 17 is the one TileInterpolator uploads to, so interpolated tiles reach the shaders
        // through this binding.
        bindDrawData(commonSet->RDPTiles, buffers.pairs[17], rdpTileView);
        bindDrawData(commonSet->GPUTiles, buffers.pairs[18], gpuTileView);
        bindDrawData(commonSet->DynamicRenderParams, buffers.pairs[16], renderParamsView);
    }

    // New entries start at 0, which stands for nothing known to be bound.
    boundTextureVersions.resize(textureCount, 0);
    if (descriptorIndexing) {
        RenderDescriptorSet* set = textureArraySet ? textureArraySet->get() : nullptr;
        // An unchanged cache version skips the scan of the whole table. When it has changed, only
        // indices whose own version differs are written.
        if (boundCacheVersion != textureCacheVersion) {
            for (uint32_t i = 0; i < textureVersions.size() && i < boundTextureVersions.size(); ++i) {
                if (textureVersions[i] == boundTextureVersions[i]) continue;
                boundTextureVersions[i] = textureVersions[i];
                if (i >= textureArrayCapacity_) continue;
                RenderTexture* texture = nullptr;
                if (i < textures.size() && textures[i] != nullptr) {
                    // The order of preference is a loaded replacement, then the decoded texture,
                    // then the raw TMEM texture.
                    if (useReplacements && i < replacementTextures.size() &&
                        replacementTextures[i] != nullptr && replacementTextures[i]->texture != nullptr) {
                        texture = replacementTextures[i]->texture.get();
                    } else if (textures[i]->texture != nullptr) {
                        texture = textures[i]->texture.get();
                    } else {
                        texture = textures[i]->tmem.get();
                    }
                }
                if (texture != nullptr && set != nullptr) {
                    set->setTexture(textureArraySet->gTextures + i, texture, RenderTextureLayout_SHADER_READ);
                }
            }
            boundCacheVersion = textureCacheVersion;
        }
        // Written on every call and after the cached textures, so a tile copy or the placeholder
        // takes over the hole it was given.
        for (const TextureBinding& binding : textureBindings) {
            if (binding.index >= textureArrayCapacity_) continue;
            if (set != nullptr && binding.texture != nullptr) {
                set->setTexture(textureArraySet->gTextures + binding.index, binding.texture,
                                RenderTextureLayout_SHADER_READ, binding.view);
            }
            // The cache may later put a texture into this hole. With the version set to 0, the
            // scan then sees a difference and writes the descriptor again.
            if (binding.index < boundTextureVersions.size()) boundTextureVersions[binding.index] = 0;
        }
    } else {
        // The slot form keeps the same bookkeeping: it is what tells the bound versions apart.
        for (uint32_t i = 0; i < textureVersions.size() && i < boundTextureVersions.size(); ++i) {
            boundTextureVersions[i] = textureVersions[i];
        }
        boundCacheVersion = textureCacheVersion;
        for (const TextureBinding& binding : textureBindings) {
            if (binding.index < boundTextureVersions.size()) boundTextureVersions[binding.index] = 0;
        }
        // Needs the texture tables and bindings of this frame, since each slot is resolved through
        // cachedTexture.
        updateSlotSets(worker);
    }
}

RenderTexture* FramebufferRenderer::slotTexture(uint32_t firstTile, uint32_t tileCount, uint32_t slot,
                                                bool tmem) const {
    RenderTexture* texture = nullptr;
    // The sum is formed in 64 bits, so a large firstTile cannot wrap around and pass the range
    // check.
    if (slot < tileCount && uint64_t(firstTile) + slot < gpuTileCount_ && gpuTiles_ != nullptr) {
        uint32_t index;
        std::memcpy(&index, gpuTiles_[firstTile + slot].bytes + offsetof(GPUTileRecord, textureIndex), 4);
        texture = cachedTexture(index, tmem);
    }
    // Unused slots, tiles out of range and textures that are missing all end here, so every slot
    // has a texture as long as the placeholders exist.
    if (texture == nullptr) texture = tmem ? placeholderTMEM.get() : placeholderTexture.get();
    return texture;
}

void FramebufferRenderer::updateSlotSets(RenderWorker* worker) {
    RenderDevice* device = worker->device;
    // Sets from the pool are reused from the start and rewritten, so the GPU must have finished
    // with the earlier contents.
    slotSetsUsed = 0;
    // UINT32_MAX marks instances that use no slot sets; types other than triangles and rectangles
    // keep it.
    instanceSlotSets.assign(instances.size(), UINT32_MAX);
    auto takeSet = [&]() -> uint32_t {
        // The pool grows only when all of its pairs are taken in this round, and it keeps them for
        // later frames.
        if (slotSetsUsed == slotSetPool.size()) {
            SlotSets sets;
            sets.textures = std::make_unique<TextureArrayDescriptorSet>(
                false, TextureArrayDescriptorSet::SlotCount, device);
            sets.tmem = std::make_unique<TextureArrayDescriptorSet>(
                false, TextureArrayDescriptorSet::SlotCount, device);
            slotSetPool.push_back(std::move(sets));
        }
        return slotSetsUsed++;
    };
    // The sixteen textures of a set: slots 0 to 7 of set 1, then of set 2.
    using Contents = std::array<RenderTexture*, 2 * TextureArrayDescriptorSet::SlotCount>;
    auto contentsOf = [&](uint32_t firstTile, uint32_t tileCount) {
        Contents c;
        for (uint32_t k = 0; k < TextureArrayDescriptorSet::SlotCount; ++k) {
            c[k] = slotTexture(firstTile, tileCount, k, false);
            c[TextureArrayDescriptorSet::SlotCount + k] = slotTexture(firstTile, tileCount, k, true);
        }
        return c;
    };
    auto writeSet = [&](uint32_t setIndex, const Contents& c) {
        SlotSets& sets = slotSetPool[setIndex];
        RenderDescriptorSet* textureSet = sets.textures->get();
        RenderDescriptorSet* tmemSet = sets.tmem->get();
        for (uint32_t k = 0; k < TextureArrayDescriptorSet::SlotCount; ++k) {
            RenderTexture* texture = c[k];
            RenderTexture* tmem = c[TextureArrayDescriptorSet::SlotCount + k];
            if (textureSet != nullptr && texture != nullptr) {
                textureSet->setTexture(sets.textures->gTextures + k, texture,
                                       RenderTextureLayout_SHADER_READ);
            }
            if (tmemSet != nullptr && tmem != nullptr) {
                tmemSet->setTexture(sets.tmem->gTextures + k, tmem, RenderTextureLayout_SHADER_READ);
            }
        }
    };
    // Pair 0: every slot a placeholder (draws without tiles). Draws whose tiles resolve to the same
    // textures share a pair: every draw call has tile records of its own, but few textures.
    std::map<Contents, uint32_t> byContents;
    // A tile count of 0 puts every slot out of range, which yields placeholders only. Registering
    // this pair in the map lets draws whose tiles all fail to resolve share it.
    const Contents empty = contentsOf(0, 0);
    writeSet(takeSet(), empty);
    byContents.emplace(empty, 0);
    // Consecutive draws usually name the same texture indices: then the set is the last one.
    std::array<uint32_t, TextureArrayDescriptorSet::SlotCount + 1> lastKey;
    // Real counts are at most SlotCount, so this first key matches no draw.
    lastKey.fill(UINT32_MAX);
    uint32_t lastSet = 0;
    for (size_t i = 0; i < instances.size(); ++i) {
        const Instance& instance = instances[i];
        if (instance.type != RSPTriangles && instance.type != RDPTriangles && instance.type != Rectangles)
            continue;
        // renderIndices must hold an entry at the same position for each instance.
        const RenderIndices& indices = renderIndices[i];
        // Tiles beyond the slots of a set are not bound.
        const uint32_t count = std::min(indices.rdpTileCount, TextureArrayDescriptorSet::SlotCount);
        if (count == 0) {
            instanceSlotSets[i] = 0;
            continue;
        }
        std::array<uint32_t, TextureArrayDescriptorSet::SlotCount + 1> key;
        key.fill(UINT32_MAX);
        // The count is part of the key, and unused places stay UINT32_MAX: two tiles with texture
        // indices 5 and 9 give 2, 5, 9 and then UINT32_MAX. Without the count, a missing tile
        // would look the same as an unused slot.
        key[0] = count;
        for (uint32_t k = 0; k < count; ++k) {
            const uint64_t tile = uint64_t(indices.rdpTileIndex) + k;
            if (gpuTiles_ != nullptr && tile < gpuTileCount_) {
                std::memcpy(&key[1 + k], gpuTiles_[tile].bytes + offsetof(GPUTileRecord, textureIndex), 4);
            }
        }
        if (key == lastKey) {
            instanceSlotSets[i] = lastSet;
            continue;
        }
        const Contents contents = contentsOf(indices.rdpTileIndex, count);
        // Compared by texture pointers, not by indices, so draws with different indices that lead
        // to the same textures still share a pair.
        auto found = byContents.find(contents);
        if (found == byContents.end()) {
            const uint32_t setIndex = takeSet();
            writeSet(setIndex, contents);
            found = byContents.emplace(contents, setIndex).first;
        }
        instanceSlotSets[i] = found->second;
        // Also updated when the map already had the set, so the quick comparison follows the
        // latest draw that has tiles.
        lastKey = key;
        lastSet = found->second;
    }
}

void FramebufferRenderer::recordUploads(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders,
                                        VertexTransformProcessor* transformProcessor,
                                        VertexWorldProcessor* worldProcessor, OutputBuffers&) {
    RenderCommandList* list = worker->commandList.get();
    // The dummies need one transition after creation; the flags keep it from being recorded again
    // on later frames.
    if (!dummyColorReady && dummyColorTarget != nullptr) {
        const RenderTextureBarrier barrier{dummyColorTarget.get(), RenderTextureLayout_SHADER_READ};
        list->barriers(RenderBarrierStages(RenderBarrierStage_GRAPHICS | RenderBarrierStage_COMPUTE), nullptr,
                       0, &barrier, 1);
        dummyColorReady = true;
    }
    if (!dummyDepthReady && dummyDepthTarget != nullptr) {
        const RenderTextureBarrier barrier{dummyDepthTarget.get(), RenderTextureLayout_DEPTH_READ};
        list->barriers(RenderBarrierStages(RenderBarrierStage_GRAPHICS | RenderBarrierStage_COMPUTE), nullptr,
                       0, &barrier, 1);
        dummyDepthReady = true;
    }
    // All three objects must exist. Otherwise the flag stays false, and the fill is tried again in
    // the next call.
    if (!placeholderReady && placeholderTexture != nullptr && placeholderTMEM != nullptr &&
        placeholderStaging != nullptr) {
        const RenderTextureBarrier toCopy[] = {{placeholderTexture.get(), RenderTextureLayout_COPY_DEST},
                                               {placeholderTMEM.get(), RenderTextureLayout_COPY_DEST}};
        list->barriers(RenderBarrierStage_COPY, nullptr, 0, toCopy, 2);
        // Copies a single texel from the start of the zeroed staging buffer; the second copy takes
        // 4096 texels from the same start.
        list->copyTextureRegion(
            RenderTextureCopyLocation::fromSubresource(placeholderTexture.get()),
            RenderTextureCopyLocation::fromPlacedFootprint(placeholderStaging.get(), 1, 1, 1, 1));
        list->copyTextureRegion(
            RenderTextureCopyLocation::fromSubresource(placeholderTMEM.get()),
            RenderTextureCopyLocation::fromPlacedFootprint(placeholderStaging.get(), 4096, 1, 1, 4096));
        const RenderTextureBarrier toRead[] = {{placeholderTexture.get(), RenderTextureLayout_SHADER_READ},
                                               {placeholderTMEM.get(), RenderTextureLayout_SHADER_READ}};
        list->barriers(RenderBarrierStages(RenderBarrierStage_GRAPHICS | RenderBarrierStage_COMPUTE), nullptr,
                       0, toRead, 2);
        placeholderReady = true;
    }
    // Grouped by phase, not by uploader: all barriers come first, then all copies, then the
    // barriers that make the results readable, so the copies are not separated by barriers.
    for (BufferUploader* other : uploaders)
        other->recordBarriersBeforeCopy(worker);
    uploader->recordBarriersBeforeCopy(worker);
    for (BufferUploader* other : uploaders)
        other->recordCopies(worker);
    uploader->recordCopies(worker);
    for (BufferUploader* other : uploaders)
        other->recordBarriersAfterCopy(worker);
    // The processors are recorded after the other uploaders' final barriers, so their shaders can
    // read what those uploaders copied. Vertex transformation goes before the world pass.
    if (transformProcessor != nullptr) transformProcessor->record(worker, *shaderLibrary);
    if (worldProcessor != nullptr) worldProcessor->record(worker, *shaderLibrary);
    uploader->recordBarriersAfterCopy(worker);
    // Keeps the raw pointers for waitForUploads, so these uploaders must live until that call has
    // returned.
    waitedUploaders = uploaders;
    // Makes the tile copies added by addTextureBinding readable before any draw samples them.
    if (!textureBarriers.empty()) {
        list->barriers(RenderBarrierStages(RenderBarrierStage_GRAPHICS | RenderBarrierStage_COMPUTE), nullptr,
                       0, textureBarriers.data(), uint32_t(textureBarriers.size()));
    }
}

void FramebufferRenderer::waitForUploads() {
    // Waits for this renderer's own uploader and then for those given to the last recordUploads,
    // so that call has to come first.
    uploader->wait();
    for (BufferUploader* other : waitedUploaders)
        other->wait();
}

} // namespace Lumo
