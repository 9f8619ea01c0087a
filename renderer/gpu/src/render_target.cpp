/*
 * Manages the colour and depth textures that rendering draws into, along with the copies, clears,
 * resolves and downsampling between them. The manager hands out a target by key hash, and resize
 * must give it textures before anything else uses it. Copies and clears record into the worker's
 * command list and set a written flag, which resolveTarget consumes to refresh the single-sampled
 * texture that downsampling reads. Helper objects such as descriptor sets and framebuffers are
 * built on first use and dropped whenever the textures are replaced. The framebuffer cache pairs
 * colour and depth targets and holds on to their textures' framebuffers until told to remove a
 * target.
 */
#include "Lumo/render_target.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "Lumo/native_target.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"

namespace Lumo {

using namespace varnel;

namespace {

constexpr uint32_t MaxScaledSize = 16384;

// Rounds to the nearest integer and keeps the result between 1 and MaxScaledSize, so a tiny scale
// cannot ask for an empty texture: 0.3 becomes 1 and 20000 becomes 16384.
uint32_t roundedSize(float value) {
    const long rounded = std::lroundf(value);
    return uint32_t(std::clamp<long>(rounded, 1, MaxScaledSize));
}

std::unique_ptr<RenderTextureView> createView(RenderTexture* texture, RenderFormat format) {
    // Lets callers pass the result of a failed texture creation straight in and get a null view
    // back.
    if (texture == nullptr) {
        return nullptr;
    }
    RenderTextureViewDesc desc;
    desc.format = format;
    desc.dimension = RenderTextureViewDimension_TEXTURE_2D;
    desc.mipLevels = RenderTextureViewAll;
    desc.arraySize = RenderTextureViewAll;
    return texture->createTextureView(desc);
}

// The description keeps the clear pointer rather than a copy of the value, so the caller's clear
// value must live until createTexture returns.
RenderTextureDesc targetDesc(uint32_t width, uint32_t height, const MultisamplingDesc& multisampling,
                             RenderFormat format, RenderTextureFlags flags, const RenderClearValue* clear,
                             bool dedicated) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension_TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.multisampling = multisampling;
    desc.format = format;
    desc.textureArrangement = RenderTextureArrangement_UNKNOWN;
    desc.optimizedClearValue = clear;
    desc.flags = flags;
    desc.committed = dedicated;
    return desc;
}

// Only the address of the colour array is stored, so the array has to outlive the
// createFramebuffer call that takes this description.
RenderFramebufferDesc framebufferDesc(const RenderTexture* const* colors, uint32_t colorCount,
                                      const RenderTexture* depth, bool depthReadOnly) {
    RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = colorCount;
    desc.depthAttachment = depth;
    desc.depthAttachmentReadOnly = depthReadOnly;
    return desc;
}

} // namespace

uint64_t RenderTargetKey::hash() const {
    // Hashes the raw bytes of the key, so equal keys must match in every byte, including any
    // padding. The maps below store just this hash and never compare the keys themselves.
    return XXH3_64bits_withSeed(this, sizeof(*this), 0);
}

uint64_t FramebufferKey::hash() const {
    return XXH3_64bits_withSeed(this, sizeof(*this), 0);
}

RenderTarget::RenderTarget(uint32_t address, uint32_t usage, const MultisamplingDesc& multisampling,
                           bool usesHDR)
    : multisampling(multisampling), address(address), usage(usage), usesHDR(usesHDR) {}

RenderTarget::~RenderTarget() {
    releaseTextures();
}

// Releases dependents before what they refer to: descriptor sets, then framebuffers, then views,
// then textures. Because every lazily built object is null afterwards, the next use rebuilds it
// against the new textures.
void RenderTarget::releaseTextures() {
    targetReadSet.reset();
    downsampleSet.reset();
    textureReadSet.reset();
    resolvedReadSet.reset();
    copySourceSet.reset();
    resolvedFramebuffer.reset();
    framebuffer.reset();
    dummyTexture.reset();
    downsampledTexture.reset();
    resolvedTextureView.reset();
    textureView.reset();
    resolvedTexture.reset();
    texture.reset();
}

RenderFormat RenderTarget::colorBufferFormat(bool usesHDR) {
    return usesHDR ? RenderFormat_R16G16B16A16_UNORM : RenderFormat_R8G8B8A8_UNORM;
}

RenderFormat RenderTarget::depthBufferFormat() {
    return RenderFormat_D32_FLOAT;
}

// Grows the target but never shrinks it, taking the larger value on each axis: a 320x240 target
// asked for 200x480 becomes 320x480. True means the textures were recreated, so their contents are
// gone and framebuffers cached elsewhere still name the old ones.
bool RenderTarget::resize(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
    if (width >= newWidth && height >= newHeight) {
        return false;
    }
    const uint32_t w = std::max(width, newWidth);
    const uint32_t h = std::max(height, newHeight);
    if (usage == UsageDepth) {
        setupDepth(worker, w, h);
    } else {
        setupColor(worker, w, h);
    }
    return true;
}

void RenderTarget::setupDepth(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
    releaseTextures();
    width = newWidth;
    height = newHeight;
    // Zero marks that no downsampled texture exists, as downsampleTarget uses a multiplier of at
    // least 1.
    downsampledMultiplier = 0;
    format = depthBufferFormat();
    RenderClearValue clear;
    clear.format = format;
    // Matches the depth that clearDepth writes, which is what an optimized clear value needs to be
    // of use.
    clear.depth = 1.0f;
    clear.stencil = 0;
    texture = worker->device->createTexture(
        targetDesc(width, height, multisampling, format, RenderTextureFlag_DEPTH_TARGET, &clear, true));
    textureView = createView(texture.get(), format);
    if (texture != nullptr) {
        texture->setName("Render Target Depth #" + std::to_string(address));
    }
    // Tells holders of the old texture that it was replaced. FramebufferCache records this count
    // when it builds an entry.
    textureRevision++;
}

void RenderTarget::setupColor(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
    releaseTextures();
    width = newWidth;
    height = newHeight;
    downsampledMultiplier = 0;
    format = colorBufferFormat(usesHDR);
    RenderClearValue clear;
    clear.format = format;
    clear.color = RenderColor{0.0f, 0.0f, 0.0f, 1.0f};
    texture = worker->device->createTexture(
        targetDesc(width, height, multisampling, format, RenderTextureFlag_RENDER_TARGET, &clear, true));
    textureView = createView(texture.get(), format);
    if (texture != nullptr) {
        texture->setName("Render Target Color #" + std::to_string(address));
    }
    textureRevision++;
    // Shaders and the box filter need a single-sampled image, so a multisampled target gets a
    // second texture of equal size that resolveTarget fills. With one sample the main texture
    // serves directly and resolvedTexture stays null.
    if (multisampling.sampleCount >= 2) {
        MultisamplingDesc single;
        single.sampleCount = 1;
        single.sampleLocationsEnabled = false;
        resolvedTexture = worker->device->createTexture(
            targetDesc(width, height, single, format, RenderTextureFlag_RENDER_TARGET, &clear, true));
        resolvedTextureView = createView(resolvedTexture.get(), format);
        if (resolvedTexture != nullptr) {
            resolvedTexture->setName("Render Target Color Resolved #" + std::to_string(address));
        }
    }
}

// Makes the colour attachment that a depth target's framebuffer is built with. It shares the depth
// texture's size and sample count, as attachments of one framebuffer must agree, and is released
// with the other textures on a resize.
void RenderTarget::setupDummy(RenderWorker* worker) {
    if (dummyTexture != nullptr) {
        return;
    }
    dummyTexture =
        worker->device->createTexture(targetDesc(width, height, multisampling, colorBufferFormat(usesHDR),
                                                 RenderTextureFlag_RENDER_TARGET, nullptr, true));
    if (dummyTexture != nullptr) {
        dummyTexture->setName("Render Target Dummy");
    }
}

// Builds the framebuffer once and keeps it until releaseTextures. For a depth target, setupDummy
// has to run first, because the dummy texture is captured here and a later one would not be picked
// up.
void RenderTarget::createFramebuffer(RenderWorker* worker) {
    if (framebuffer != nullptr) {
        return;
    }
    if (usage == UsageDepth) {
        const RenderTexture* colors[] = {dummyTexture.get()};
        framebuffer = worker->device->createFramebuffer(framebufferDesc(colors, 1, texture.get(), false));
    } else {
        const RenderTexture* colors[] = {texture.get()};
        framebuffer = worker->device->createFramebuffer(framebufferDesc(colors, 1, nullptr, false));
    }
}

// Draws a rectangle of another target into this one while converting between depth and colour. The
// rectangle gives the position in this target. Copies between two targets of the same kind are
// refused before anything is recorded, and the caller learns of it from the false result.
bool RenderTarget::copyFromTarget(RenderWorker* worker, RenderTarget* source, uint32_t x, uint32_t y,
                                  uint32_t copyWidth, uint32_t copyHeight, ShaderLibrary* library) {
    const bool depthToColor = usage == UsageColor && source->format == depthBufferFormat();
    const bool colorToDepth = usage == UsageDepth && source->format == colorBufferFormat(usesHDR);
    if (!depthToColor && !colorToDepth) {
        std::fprintf(stderr,
                     "Render target copy from format %u into a %s target is not supported; nothing was "
                     "copied.\n",
                     unsigned(source->format), usage == UsageDepth ? "depth" : "colour");
        return false;
    }
    // The sample count of the source, not of this target, selects the pipeline, since a
    // multisampled texture needs a different shader binding. The layout must come from the same
    // variant as the pipeline.
    const bool multisampledSource = source->multisampling.sampleCount >= 2;
    RenderPipeline* pipeline;
    RenderPipelineLayout* layout;
    // Three is the largest case: depth, dummy and source when colour is copied to depth.
    RenderTextureBarrier barriers[3];
    uint32_t barrierCount = 0;
    if (depthToColor) {
        pipeline = multisampledSource ? library->copyDepthToColorMSPipeline.get()
                                      : library->copyDepthToColorPipeline.get();
        layout = multisampledSource ? library->copyDepthToColorMSLayout.get()
                                    : library->copyDepthToColorLayout.get();
        createFramebuffer(worker);
        barriers[barrierCount++] = {texture.get(), RenderTextureLayout_COLOR_WRITE};
    } else {
        pipeline = multisampledSource ? library->copyColorToDepthMSPipeline.get()
                                      : library->copyColorToDepthPipeline.get();
        layout = multisampledSource ? library->copyColorToDepthMSLayout.get()
                                    : library->copyColorToDepthLayout.get();
        setupDummy(worker);
        createFramebuffer(worker);
        barriers[barrierCount++] = {texture.get(), RenderTextureLayout_DEPTH_WRITE};
        barriers[barrierCount++] = {dummyTexture.get(), RenderTextureLayout_COLOR_WRITE};
    }
    // The set belongs to the source because it names the source's texture. It is reused by later
    // copies from that source and goes away when the source's textures are released.
    if (source->copySourceSet == nullptr) {
        source->copySourceSet = std::make_unique<RenderTargetCopyDescriptorSet>(worker->device);
        if (RenderDescriptorSet* set = source->copySourceSet->get()) {
            set->setTexture(source->copySourceSet->gInput, source->texture.get(),
                            RenderTextureLayout_SHADER_READ, source->textureView.get());
        }
    }
    barriers[barrierCount++] = {source->texture.get(), RenderTextureLayout_SHADER_READ};

    RenderCommandList* list = worker->commandList.get();
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, barriers, barrierCount);
    list->setFramebuffer(framebuffer.get());
    const uint32_t hdr = usesHDR ? 1 : 0;
    list->setPipeline(pipeline);
    list->setGraphicsPipelineLayout(layout);
    list->setGraphicsPushConstants(0, &hdr, 0, sizeof(hdr));
    const RenderViewport viewport{float(x), float(y), float(copyWidth), float(copyHeight), 0.0f, 1.0f};
    const RenderRect scissor{int32_t(x), int32_t(y), int32_t(x + copyWidth), int32_t(y + copyHeight)};
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->setGraphicsDescriptorSet(source->copySourceSet->get(), 0);
    // Three vertices without a vertex buffer make one triangle, with the viewport and scissor
    // confining it to the copied rectangle.
    list->drawInstanced(3, 1, 0, 0);
    // Marks the resolved texture as out of date, so the next resolveTarget refreshes it.
    written = true;
    return true;
}

// Fits a RAM image into the scaled target without distortion by using the smaller of the two
// scales for both axes and centring the image along the other. The results are in target pixels.
void RenderTarget::ramImagePlacement(float2 scale, uint32_t w, uint32_t h, uint32_t firstRow,
                                     RenderViewport& viewport, RenderRect& scissor) {
    const float sx = scale.x;
    const float sy = scale.y;
    float x, y, drawWidth, drawHeight;
    if (sx > sy) {
        // With a 320x240 image, scale 3 by 2 and first row 0, the target is 960 wide but the image
        // is drawn 640x480, so x is (960 - 640) / 2 = 160.
        x = (float(w) * sx - float(w) * sy) / 2.0f;
        y = float(firstRow) * sy;
        drawWidth = float(w) * sy;
        drawHeight = float(h) * sy;
    } else {
        x = 0.0f;
        // With the same image, scale 2 by 3 and first row 10, y is 10 * 3 + 240 * (3 - 2) / 2 =
        // 150. Equal scales also come here and give no centring offset.
        y = float(firstRow) * sy + float(h) * (sy - sx) / 2.0f;
        drawWidth = float(w) * sx;
        drawHeight = float(h) * sx;
    }
    viewport = RenderViewport{x, y, drawWidth, drawHeight, 0.0f, 1.0f};
    // Rounds outwards, so pixels partly covered by a fractional edge are not cut off.
    scissor = RenderRect{int32_t(std::floor(x)), int32_t(std::floor(y)), int32_t(std::ceil(x + drawWidth)),
                         int32_t(std::ceil(y + drawHeight))};
}

// Draws the image last uploaded to the native target into this one. It relies on resolutionScale
// having been set already, and returns false without recording anything when the usage is
// unsupported or no uploaded image exists.
bool RenderTarget::copyFromRam(RenderWorker* worker, NativeTarget* nativeTarget, uint32_t ramWidth,
                               uint32_t ramHeight, uint32_t firstRow, ShaderLibrary* library) {
    if (usage != UsageColor && usage != UsageDepth) {
        std::fprintf(stderr,
                     "RAM image copy into a target of usage %u is not supported; nothing was drawn.\n",
                     unsigned(usage));
        return false;
    }
    if (nativeTarget == nullptr || nativeTarget->ramCopySet() == nullptr) {
        std::fprintf(stderr, "RAM image copy without an uploaded image; nothing was drawn.\n");
        return false;
    }
    const bool depth = usage == UsageDepth;
    // Room for two attachments of a depth target plus the three possible change images.
    RenderTextureBarrier barriers[5];
    uint32_t barrierCount = 0;
    if (depth) {
        // Must come before createFramebuffer below, which captures the dummy texture.
        setupDummy(worker);
        barriers[barrierCount++] = {texture.get(), RenderTextureLayout_DEPTH_WRITE};
        barriers[barrierCount++] = {dummyTexture.get(), RenderTextureLayout_COLOR_WRITE};
    } else {
        barriers[barrierCount++] = {texture.get(), RenderTextureLayout_COLOR_WRITE};
    }
    createFramebuffer(worker);
    const FramebufferChangeView& change = nativeTarget->lastChange();
    // A change need not have all three images, and a null one must not reach the barrier list.
    for (RenderTexture* image : {change.colorImage, change.depthImage, change.maskImage}) {
        if (image != nullptr) {
            barriers[barrierCount++] = {image, RenderTextureLayout_SHADER_READ};
        }
    }
    RenderCommandList* list = worker->commandList.get();
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, barriers, barrierCount);
    list->setFramebuffer(framebuffer.get());
    list->setPipeline(depth ? library->ramChangesDrawDepthPipeline.get()
                            : library->ramChangesDrawColorPipeline.get());
    list->setGraphicsPipelineLayout(depth ? library->ramChangesDrawDepthLayout.get()
                                          : library->ramChangesDrawColorLayout.get());
    // The shader receives the size in RAM pixels, while the viewport computed below carries the
    // scaling.
    const uint32_t resolution[2] = {ramWidth, ramHeight};
    list->setGraphicsPushConstants(0, resolution, 0, sizeof(resolution));
    RenderViewport viewport;
    RenderRect scissor;
    ramImagePlacement(resolutionScale, ramWidth, ramHeight, firstRow, viewport, scissor);
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->setGraphicsDescriptorSet(nativeTarget->ramCopySet(), 0);
    list->drawInstanced(3, 1, 0, 0);
    written = true;
    return true;
}

// Shared by both resolve paths that draw instead of using a hardware resolve. It records no
// barriers, so the caller must already have made the source readable and the destination writable.
void RenderTarget::copyDraw(RenderWorker* worker, RenderDescriptorSet* set, uint32_t sourceWidth,
                            uint32_t sourceHeight, uint32_t x, uint32_t y, uint32_t copyWidth,
                            uint32_t copyHeight, ShaderLibrary* library) {
    RenderFramebuffer* destination;
    // A multisampled target is written through its resolved texture, which gets a framebuffer of
    // its own; otherwise the main framebuffer is used.
    if (resolvedTexture != nullptr) {
        if (resolvedFramebuffer == nullptr) {
            const RenderTexture* colors[] = {resolvedTexture.get()};
            resolvedFramebuffer =
                worker->device->createFramebuffer(framebufferDesc(colors, 1, nullptr, false));
        }
        destination = resolvedFramebuffer.get();
    } else {
        createFramebuffer(worker);
        destination = framebuffer.get();
    }
    RenderCommandList* list = worker->commandList.get();
    list->setFramebuffer(destination);
    list->setPipeline(library->textureCopyMSPipeline.get());
    list->setGraphicsPipelineLayout(library->textureCopyMSLayout.get());
    const RenderViewport viewport{float(x), float(y), float(copyWidth), float(copyHeight), 0.0f, 1.0f};
    const RenderRect scissor{int32_t(x), int32_t(y), int32_t(x + copyWidth), int32_t(y + copyHeight)};
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->setGraphicsDescriptorSet(set, 0);
    // The copy module reads the source at uv * scale + scroll, in fractions of the source's size.
    const float sw = float(std::max(sourceWidth, 1u));
    // The lower bound of 1 avoids a division by zero for an empty source.
    const float sh = float(std::max(sourceHeight, 1u));
    // Scroll comes first, then scale. Copying 320x240 at the origin from a 640x480 source gives 0,
    // 0, 0.5, 0.5, so each destination pixel reads the source pixel at the same position and
    // nothing is stretched.
    const float constants[4] = {float(x) / sw, float(y) / sh, float(copyWidth) / sw, float(copyHeight) / sh};
    list->setGraphicsPushConstants(0, constants, 0, sizeof(constants));
    list->drawInstanced(3, 1, 0, 0);
}

// Brings the single-sampled texture up to date with the multisampled one. Repeated calls cost
// nothing until the target is written again, and depth targets return at once because setupDepth
// makes no resolved texture.
void RenderTarget::resolveTarget(RenderWorker* worker, ShaderLibrary* library) {
    if (!written || resolvedTexture == nullptr) {
        return;
    }
    RenderCommandList* list = worker->commandList.get();
    // The two ways need different layouts and barrier stages: a resolve is a copy operation,
    // whereas the fallback samples the source in a draw.
    if (library->hardwareResolve) {
        const RenderTextureBarrier barriers[] = {{texture.get(), RenderTextureLayout_RESOLVE_SOURCE},
                                                 {resolvedTexture.get(), RenderTextureLayout_RESOLVE_DEST}};
        list->barriers(RenderBarrierStage_COPY, nullptr, 0, barriers, 2);
        list->resolveTexture(resolvedTexture.get(), texture.get());
    } else {
        const RenderTextureBarrier barriers[] = {{texture.get(), RenderTextureLayout_SHADER_READ},
                                                 {resolvedTexture.get(), RenderTextureLayout_COLOR_WRITE}};
        list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, barriers, 2);
        if (textureReadSet == nullptr) {
            textureReadSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
            if (RenderDescriptorSet* set = textureReadSet->get()) {
                set->setTexture(textureReadSet->gInput, texture.get(), RenderTextureLayout_SHADER_READ,
                                textureView.get());
            }
        }
        copyDraw(worker, textureReadSet->get(), width, height, 0, 0, width, height, library);
    }
    written = false;
}

// Copies another target's contents into this one, starting at the top left corner, and takes over
// its scale and alignment values so that later steps interpret the pixels as they did in the
// source.
void RenderTarget::resolveFromTarget(RenderWorker* worker, RenderTarget* source, ShaderLibrary* library) {
    // Limits the copy to the area both targets have, so neither texture is accessed out of bounds.
    const uint32_t commonWidth = std::min(width, source->width);
    const uint32_t commonHeight = std::min(height, source->height);
    RenderCommandList* list = worker->commandList.get();
    // Since the sizes may differ, a plain hardware resolve is not enough and the device must also
    // support resolving a region.
    if (library->hardwareResolve && worker->device->getCapabilities().regionResolve) {
        const RenderTextureBarrier barriers[] = {{source->texture.get(), RenderTextureLayout_RESOLVE_SOURCE},
                                                 {texture.get(), RenderTextureLayout_RESOLVE_DEST}};
        list->barriers(RenderBarrierStage_COPY, nullptr, 0, barriers, 2);
        const RenderRect rect{0, 0, int32_t(commonWidth), int32_t(commonHeight)};
        list->resolveTextureRegion(texture.get(), 0, 0, source->texture.get(), &rect);
    } else {
        const RenderTextureBarrier barriers[] = {{source->texture.get(), RenderTextureLayout_SHADER_READ},
                                                 {texture.get(), RenderTextureLayout_COLOR_WRITE}};
        list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, barriers, 2);
        // Kept on the source, where resolveTarget uses the same set, so whichever runs first
        // creates it.
        if (source->textureReadSet == nullptr) {
            source->textureReadSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
            if (RenderDescriptorSet* set = source->textureReadSet->get()) {
                set->setTexture(source->textureReadSet->gInput, source->texture.get(),
                                RenderTextureLayout_SHADER_READ, source->textureView.get());
            }
        }
        copyDraw(worker, source->textureReadSet->get(), source->width, source->height, 0, 0, commonWidth,
                 commonHeight, library);
    }
    resolutionScale = source->resolutionScale;
    downsampleMultiplier = source->downsampleMultiplier;
    misalignX = source->misalignX;
    downsampleMisalignX = source->downsampleMisalignX;
}

void RenderTarget::clearColor(RenderWorker* worker) {
    createFramebuffer(worker);
    RenderCommandList* list = worker->commandList.get();
    const RenderTextureBarrier barrier{texture.get(), RenderTextureLayout_COLOR_WRITE};
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(framebuffer.get());
    // The same colour as the optimized clear value given in setupColor.
    list->clearColor(0, RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    written = true;
}

void RenderTarget::clearDepth(RenderWorker* worker) {
    // The framebuffer needs its colour attachment even though only depth is cleared, and the order
    // matters because createFramebuffer captures it.
    setupDummy(worker);
    createFramebuffer(worker);
    RenderCommandList* list = worker->commandList.get();
    const RenderTextureBarrier barriers[] = {{texture.get(), RenderTextureLayout_DEPTH_WRITE},
                                             {dummyTexture.get(), RenderTextureLayout_COLOR_WRITE}};
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, barriers, 2);
    list->setFramebuffer(framebuffer.get());
    // Clears depth to 1.0 and leaves stencil alone.
    list->clearDepth(true, false, 1.0f, 0);
    written = true;
}

// Shrinks the target by an integer factor with a compute box filter. The output texture is kept
// between calls and rebuilt when the factor changes or a resize has released it.
void RenderTarget::downsampleTarget(RenderWorker* worker, ShaderLibrary* library) {
    // Treats an unset multiplier of 0 as 1, which keeps the divisions below valid.
    const uint32_t m = std::max(downsampleMultiplier, 1u);
    // Has to come first, as the filter reads the resolved texture and would otherwise see old
    // contents.
    resolveTarget(worker, library);
    if (downsampledMultiplier != m) {
        downsampledTexture.reset();
        downsampledMultiplier = 0;
    }
    // Integer division drops an incomplete last block: 641 with a factor of 2 gives 320. A target
    // smaller than one block still yields a single pixel.
    const uint32_t downWidth = width < m ? 1 : width / m;
    const uint32_t downHeight = height < m ? 1 : height / m;
    if (downsampledTexture == nullptr) {
        MultisamplingDesc single;
        single.sampleCount = 1;
        downsampledTexture = worker->device->createTexture(
            targetDesc(downWidth, downHeight, single, colorBufferFormat(usesHDR),
                       RenderTextureFlag_STORAGE | RenderTextureFlag_UNORDERED_ACCESS_VIEW, nullptr, false));
        if (downsampledTexture != nullptr) {
            downsampledTexture->setName("Render Target Downsampled");
        }
        downsampledMultiplier = m;
        // The set named the previous texture.
        downsampleSet.reset();
    }
    if (downsampleSet == nullptr) {
        downsampleSet = std::make_unique<BoxFilterDescriptorSet>(worker->device);
        if (RenderDescriptorSet* set = downsampleSet->get()) {
            set->setTexture(downsampleSet->gInput, getResolvedTexture(), RenderTextureLayout_SHADER_READ,
                            getResolvedTextureView());
            set->setTexture(downsampleSet->gOutput, downsampledTexture.get(), RenderTextureLayout_GENERAL);
        }
    }
    RenderCommandList* list = worker->commandList.get();
    const RenderTextureBarrier barriers[] = {{getResolvedTexture(), RenderTextureLayout_SHADER_READ},
                                             {downsampledTexture.get(), RenderTextureLayout_GENERAL}};
    list->barriers(RenderBarrierStage_COMPUTE, nullptr, 0, barriers, 2);
    list->setPipeline(library->boxFilterPipeline.get());
    list->setComputePipelineLayout(library->boxFilterLayout.get());
    const int32_t constants[6] = {int32_t(width), int32_t(height),     int32_t(m),
                                  int32_t(m),     downsampleMisalignX, 0};
    list->setComputePushConstants(0, constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(downsampleSet->get(), 0);
    // Rounds up to whole groups of 8 pixels, so a remainder is still processed: 320 pixels need 40
    // groups and 321 need 41.
    const uint32_t groupsX = width < m ? 1 : (downWidth + 7) / 8;
    const uint32_t groupsY = height < m ? 1 : (downHeight + 7) / 8;
    list->dispatch(groupsX, groupsY, 1);
}

// Computes the scaled size and how many pixels are missing for the horizontal centring offset to
// be a multiple of the vertical scale. That offset is half the difference between the width at the
// horizontal scale and the width at the vertical one.
void RenderTarget::computeScaledSize(uint32_t w, uint32_t h, float2 scale, uint32_t& scaledWidth,
                                     uint32_t& scaledHeight, uint32_t& misalignment) {
    scaledWidth = roundedSize(float(w) * scale.x);
    scaledHeight = roundedSize(float(h) * scale.y);
    const uint32_t widthAtVerticalScale = roundedSize(float(w) * scale.y);
    // At least 1, because it is used as a divisor below.
    const uint32_t s = uint32_t(std::max(std::lroundf(scale.y), 1L));
    const uint32_t d = (scaledWidth > widthAtVerticalScale ? scaledWidth - widthAtVerticalScale
                                                           : widthAtVerticalScale - scaledWidth) /
                       2;
    // For a width of 320 and scale 2 by 3, the widths are 640 and 960, d is 160 and s is 3. 160 %
    // 3 is 1, so the result is 2, and 162 divides by 3. The outer modulo turns a full s into 0
    // when d is already aligned.
    misalignment = (s - (d % s)) % s;
}

// Adjusts the horizontal scale so that the scaled width is an even whole number: a width of 100 at
// 1.25 gives 125, which becomes 126 and a scale of 1.26. The width must not be zero, as the scale
// is divided by it.
void RenderTarget::makeEvenScaledWidth(uint32_t w, float2& scale) {
    uint32_t scaledWidth = roundedSize(float(w) * scale.x);
    if ((scaledWidth & 1) != 0) {
        // Cannot pass MaxScaledSize, because that limit is itself even.
        scaledWidth++;
    }
    scale.x = float(scaledWidth) / float(w);
}

// The manager.

RenderTargetManager::RenderTargetManager() = default;

RenderTargetManager::~RenderTargetManager() {
    destroyAll();
}

// Returns the override for a key if there is one, otherwise the manager's own target, which is
// created on first request. A new target has no textures until resize is called, and it takes the
// multisampling and HDR settings the manager holds at that moment.
RenderTarget* RenderTargetManager::get(const RenderTargetKey& key, bool ignoreOverride) {
    const uint64_t hash = key.hash();
    if (!ignoreOverride) {
        const auto it = overrides.find(hash);
        if (it != overrides.end()) {
            return it->second;
        }
    }
    std::unique_ptr<RenderTarget>& target = targets[hash];
    if (target == nullptr) {
        target = std::make_unique<RenderTarget>(key.address, key.usage, multisampling, usesHDR);
    }
    return target.get();
}

// Stores a plain pointer without taking ownership, so the caller must keep the target alive for as
// long as the override is set.
void RenderTargetManager::setOverride(const RenderTargetKey& key, RenderTarget* target) {
    overrides[key.hash()] = target;
}

void RenderTargetManager::removeOverride(const RenderTargetKey& key) {
    overrides.erase(key.hash());
}

void RenderTargetManager::destroyAll() {
    targets.clear();
}

// The framebuffer cache.

FramebufferCache::Entry::~Entry() {
    readOnlyDepthFramebuffer.reset();
    framebuffer.reset();
}

FramebufferCache::FramebufferCache(RenderDevice* device) : device(device) {}

FramebufferCache::~FramebufferCache() {
    destroyAll();
}

// Builds the framebuffers for a key on first use and afterwards returns the entry as it is,
// without comparing targets or revisions. After a resize replaces a texture, removeTarget must
// therefore run before the entry is requested again.
FramebufferCache::Entry& FramebufferCache::get(const FramebufferKey& key, RenderTarget* colorTarget,
                                               RenderTarget* depthTarget) {
    Entry& entry = entries[key.hash()];
    // A freshly inserted entry has no targets, which is how it is told apart from one already
    // built.
    if (entry.colorTarget != nullptr || entry.depthTarget != nullptr) {
        return entry;
    }
    entry.key = key;
    entry.colorTarget = colorTarget;
    entry.depthTarget = depthTarget;
    const RenderTexture* colors[] = {colorTarget != nullptr ? colorTarget->texture.get() : nullptr};
    // With no colour target the count is 0, so the null element in the array is not read.
    const uint32_t colorCount = colorTarget != nullptr ? 1 : 0;
    const RenderTexture* depth = depthTarget != nullptr ? depthTarget->texture.get() : nullptr;
    entry.framebuffer = device->createFramebuffer(framebufferDesc(colors, colorCount, depth, false));
    // The second framebuffer has the same attachments but binds depth as read-only, so it makes
    // sense only when there is a depth target.
    if (depthTarget != nullptr) {
        entry.readOnlyDepthFramebuffer =
            device->createFramebuffer(framebufferDesc(colors, colorCount, depth, true));
    }
    entry.colorTargetRevision = colorTarget != nullptr ? colorTarget->textureRevision : 0;
    entry.depthTargetRevision = depthTarget != nullptr ? depthTarget->textureRevision : 0;
    return entry;
}

// Drops every entry that uses the target as either colour or depth, since one target can be paired
// with several others. The pointer is only compared, never dereferenced.
void FramebufferCache::removeTarget(const RenderTarget* target) {
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->second.colorTarget == target || it->second.depthTarget == target) {
            // Erasing invalidates the current iterator, so the loop continues from the one that
            // erase returns.
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

void FramebufferCache::destroyAll() {
    entries.clear();
}

} // namespace Lumo
