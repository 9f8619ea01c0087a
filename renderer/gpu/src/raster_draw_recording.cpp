// Raster draw recording: the draw calls of a framebuffer pair become instance records
// (preparePass), and a pass becomes commands on a worker's list (recordPass).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Lumo/color_conversion.h"
#include "Lumo/framebuffer_renderer.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"

namespace Lumo {

using namespace varnel;

namespace {

// Origins run from 0 to 0x7FF, and a larger value means the edge is not anchored. The scale puts
// 512 at the middle of the screen and 1024 at its right edge, so the largest origin lies almost
// one screen width beyond the right edge.
bool hasOrigin(uint16_t origin) {
    return origin <= 0x7FF;
}

// 10.2 to whole pixels, rounding up.
int32_t ceilPixels(int32_t v) {
    // Adding 3 before the shift does the rounding: 5 (1.25 pixels) gives 8 >> 2 = 2, while 4
    // (exactly one pixel) gives 7 >> 2 = 1.
    return (v + 3) >> 2;
}

// The remainder of the integer division with the sign of the dividend, by at least 1.
int32_t snapRemainder(int32_t value, float scaleY) {
    // The lower bound of 1 keeps a scale that rounds to 0 from causing a division by zero. The
    // literal is a long because std::max needs both arguments to have the type lroundf returns.
    const long divisor = std::max(1L, lroundf(scaleY));
    // Subtracting this result moves a value towards zero onto a multiple of the divisor: for -7
    // and a scale of 3 the remainder is -1, and -7 - (-1) = -6.
    return int32_t(value % divisor);
}

// Access bits of buffer barriers (the Vulkan back end derives access from the stages).
constexpr uint32_t BufferReadAccess = 1;
constexpr uint32_t BufferWriteAccess = 2;

// Reads bits 20 and 21 of the high mode word. preparePass turns cycle type 3 into clears and
// leaves depth out of cycle type 2.
uint32_t cycleType(uint32_t omH) {
    return (omH >> 20) & 3u;
}

} // namespace

// Gives the x position, in unscaled pixels, that stays put when an edge is scaled horizontally.
// The weight blends from the screen centre (0) to the origin's own position (1). With a width of
// 320, origin 1024 and weight 0.5, the edge is 320, the centre 160 and the anchor 240.
float FramebufferRenderer::floatAnchor(uint16_t origin, uint32_t screenWidth, float weight) {
    if (!hasOrigin(origin)) return float(screenWidth) * 0.5f;
    // The product is taken in 64 bits so that a large width cannot overflow it. The division drops
    // the fraction, so the edge is a whole pixel before it is blended.
    const int64_t edge = int64_t(origin) * int64_t(screenWidth) / 1024;
    const int64_t centre = int64_t(screenWidth) / 2;
    return float(edge) * weight + float(centre) * (1.0f - weight);
}

// Whole-pixel form of floatAnchor, used for scissors. Without an origin it truncates, so a width
// of 321 gives 160 where floatAnchor gives 160.5; with an origin the blended anchor is rounded to
// the nearest pixel.
int32_t FramebufferRenderer::intAnchor(uint16_t origin, uint32_t screenWidth, float weight) {
    if (!hasOrigin(origin)) return int32_t(screenWidth / 2);
    return int32_t(lroundf(floatAnchor(origin, screenWidth, weight)));
}

// Scales each vertical edge about its own anchor by h, then into target pixels by scale.x. With a
// width of 320, no origins, h = 0.75 and scale.x = 4, an edge at pixel 10 becomes (10 - 160) *
// 0.75 + 160 = 47.5, then 190. The top and bottom edges only take scale.y, since the aspect
// correction is horizontal.
RenderRect FramebufferRenderer::scissorFromRect(const FixedRect& rect, float2 scale, uint32_t screenWidth,
                                                int32_t misalignment, uint16_t leftOrigin,
                                                uint16_t rightOrigin, float h, float weight) {
    // The all-zero rectangle returned here has no area, so recordInstances skips a draw that
    // carries it as its scissor.
    if (rect.isNull()) return RenderRect{0, 0, 0, 0};
    const float aLeft = float(intAnchor(leftOrigin, screenWidth, weight));
    const float aRight = float(intAnchor(rightOrigin, screenWidth, weight));
    // Left rounds down and right rounds up, so a partly covered pixel column stays inside the
    // scissor.
    int32_t left = int32_t(floorf(((float(ceilPixels(rect.ulx)) - aLeft) * h + aLeft) * scale.x));
    int32_t right = int32_t(ceilf(((float(ceilPixels(rect.lrx)) - aRight) * h + aRight) * scale.x));
    const int32_t top = int32_t(lroundf(float(ceilPixels(rect.uly)) * scale.y));
    const int32_t bottom = int32_t(lroundf(float(ceilPixels(rect.lry)) * scale.y));
    // An anchored edge is first snapped to a multiple of the rounded vertical scale and then moved
    // left by the misalignment. For left = 191, scale.y = 4 and misalignment 1 the result is 191 -
    // (1 + 3) = 187. Each edge depends on its own origin, so one may be snapped while the other is
    // not.
    if (hasOrigin(leftOrigin)) left = left - (misalignment + snapRemainder(left, scale.y));
    if (hasOrigin(rightOrigin)) right = right - (misalignment + snapRemainder(right, scale.y));
    return RenderRect{left, top, right, bottom};
}

// Maps a rectangle as scissorFromRect does, but rounds both vertical edges to the nearest pixel
// and uses the float anchors, because the result places geometry rather than bounding it. There is
// no null check here.
RenderViewport FramebufferRenderer::viewportFromRect(const FixedRect& rect, float2 scale,
                                                     uint32_t screenWidth, float misalignment,
                                                     uint16_t leftOrigin, uint16_t rightOrigin, float h,
                                                     float weight) {
    const float aLeft = floatAnchor(leftOrigin, screenWidth, weight);
    const float aRight = floatAnchor(rightOrigin, screenWidth, weight);
    float x0 = roundf(((float(ceilPixels(rect.ulx)) - aLeft) * h + aLeft) * scale.x);
    float x1 = roundf(((float(ceilPixels(rect.lrx)) - aRight) * h + aRight) * scale.x);
    // The remainder is taken against the unrounded scale, unlike in snapRemainder: 191 with a
    // scale of 2.5 snaps to 190 here, but to 189 there because 2.5 rounds to 3. scale.y must not
    // be zero, as fmodf would then yield NaN.
    if (hasOrigin(leftOrigin)) x0 = x0 - fmodf(x0, scale.y) - misalignment;
    if (hasOrigin(rightOrigin)) x1 = x1 - fmodf(x1, scale.y) - misalignment;
    const float y0 = roundf(float(ceilPixels(rect.uly)) * scale.y);
    const float y1 = roundf(float(ceilPixels(rect.lry)) * scale.y);
    return RenderViewport{x0, y0, x1 - x0, y1 - y0, 0.0f, 1.0f};
}

// Returns the horizontal factor that keeps the picture's proportions on a screen of another shape.
// It applies only if the drawn area is within a tenth of the source aspect. An area of 320x240
// with a 4:3 source and a 16:9 target gives 0.75, while a 64x64 area has a ratio of 0.75 to the
// source and so keeps 1.0.
float FramebufferRenderer::aspectAdjustment(const FixedRect& area, float sourceAspect, float targetAspect) {
    const int32_t width = area.right(true) - area.left(false);
    const int32_t height = area.bottom(true) - area.top(false);
    // Writing the aspect tests as a negated "greater than" also sends NaN to the neutral factor,
    // and the height test prevents a division by zero below.
    if (height <= 0 || width <= 0 || !(sourceAspect > 0.0f) || !(targetAspect > 0.0f)) return 1.0f;
    const float ratio = (float(width) / float(height)) / sourceAspect;
    return std::fabs(ratio - 1.0f) < 0.1f ? sourceAspect / targetAspect : 1.0f;
}

// Limits a rectangle to the target. One that lies wholly outside collapses instead of vanishing:
// left 700 and right 800 on a width of 640 both become 640. Callers therefore have to test for an
// empty result themselves.
RenderRect FramebufferRenderer::clampRect(const RenderRect& r, uint32_t width, uint32_t height) {
    RenderRect c;
    c.left = std::clamp<int32_t>(r.left, 0, int32_t(width));
    c.right = std::clamp<int32_t>(r.right, 0, int32_t(width));
    c.top = std::clamp<int32_t>(r.top, 0, int32_t(height));
    c.bottom = std::clamp<int32_t>(r.bottom, 0, int32_t(height));
    return c;
}

// Adds one pass and fills it in three steps: parameters and descriptor sets, vertex and index
// views, then one instance per draw call. The pass keeps only indices into the shared instance
// array, so that array has to stay unchanged until recordPass has run for this pass. No commands
// are recorded here.
void FramebufferRenderer::preparePass(const DrawParams& P) {
    RenderDevice* device = P.worker->device;
    ++passCount;
    // Buffers and descriptor sets are created only when the vector is too short for the new count.
    // A slot that already exists is reused, which is why its groups are cleared further down.
    while (passes.size() < passCount) {
        Pass pass;
        pass.framebufferParamsBuffer =
            device->createBuffer(RenderBufferDesc::UploadBuffer(256, RenderBufferFlag_CONSTANT));
        pass.depthReadSet = std::make_unique<FramebufferDescriptorSet>(device);
        pass.dummyDepthSet = std::make_unique<FramebufferDescriptorSet>(device);
        passes.push_back(std::move(pass));
    }
    // The reference is taken after the vector has grown, because push_back may move the elements
    // and leave an earlier reference dangling.
    Pass& pass = passes[passCount - 1];
    pass.targetWidth = P.targetWidth;
    pass.targetHeight = P.targetHeight;

    // Framebuffer parameters.
    FramebufferParams fbParams;
    // Dividing by the scale gives the size in unscaled pixels: a target 1920 wide at a scale of 6
    // is passed on as 320.
    fbParams.resolution[0] = float(P.targetWidth) / P.resolutionScale.x;
    fbParams.resolution[1] = float(P.targetHeight) / P.resolutionScale.y;
    fbParams.resolutionScale[0] = P.resolutionScale.x;
    fbParams.resolutionScale[1] = P.resolutionScale.y;
    fbParams.horizontalMisalignment = P.horizontalMisalignment;
    // A missing buffer and a failed map take the same path: the failure is counted and logged, and
    // the rest of the pass is still prepared.
    void* mapped = pass.framebufferParamsBuffer ? pass.framebufferParamsBuffer->map() : nullptr;
    if (mapped != nullptr) {
        std::memcpy(mapped, &fbParams, sizeof(fbParams));
        pass.framebufferParamsBuffer->unmap();
    } else {
        ++skipped.failedParamsWrites;
        std::fprintf(stderr,
                     "Framebuffer parameters of pass %u not written: the buffer could not be mapped.\n",
                     passCount - 1);
    }

    // The pass's sets.
    FramebufferCache::Entry* entry = P.framebuffer;
    // The dummy colour image stands in when the pair has no colour target, so that the colour
    // binding still has a texture. Otherwise the resolved image and its view are bound.
    RenderTexture* colorImage = dummyColorTarget.get();
    RenderTextureView* colorView = dummyColorView.get();
    if (entry != nullptr && entry->colorTarget != nullptr) {
        colorImage = entry->colorTarget->getResolvedTexture();
        colorView = entry->colorTarget->getResolvedTextureView();
    }
    RenderTarget* depthTarget = entry != nullptr ? entry->depthTarget : nullptr;
    // The two sets differ only in the background depth. The first holds the pass's real depth
    // texture, for use while it is in the read layout; the second holds a dummy, for use while the
    // real one is being written.
    for (int s = 0; s < 2; ++s) {
        FramebufferDescriptorSet* sets = s == 0 ? pass.depthReadSet.get() : pass.dummyDepthSet.get();
        RenderDescriptorSet* set = sets != nullptr ? sets->get() : nullptr;
        if (set == nullptr) continue;
        set->setBuffer(sets->FbParams, pass.framebufferParamsBuffer.get(), sizeof(FramebufferParams));
        if (colorImage != nullptr) {
            set->setTexture(sets->gColor, colorImage, RenderTextureLayout_SHADER_READ, colorView);
        }
        if (s == 0) {
            if (depthTarget != nullptr && depthTarget->texture != nullptr) {
                set->setTexture(sets->gBackgroundDepth, depthTarget->texture.get(),
                                RenderTextureLayout_DEPTH_READ, depthTarget->textureView.get());
            }
        } else if (dummyDepthTarget != nullptr) {
            set->setTexture(sets->gBackgroundDepth, dummyDepthTarget.get(), RenderTextureLayout_DEPTH_READ,
                            dummyDepthView.get());
        }
    }

    // Pipelines of the ubershader.
    RasterShaderUber* uber = P.rasterShaderCache != nullptr ? P.rasterShaderCache->getUber() : nullptr;
    // These are plain pointers into the ubershader, which must therefore outlive the recording. If
    // there is no ubershader, the members keep their former values.
    if (uber != nullptr) {
        pipelineLayout = uber->pipelineLayout.get();
        noiseAddPipeline = uber->noiseAddPipeline.get();
        noiseSubtractPipeline = uber->noiseSubtractPipeline.get();
        noiseSubtractFullRangePipeline = uber->noiseSubtractFullRangePipeline.get();
    }

    // Vertex and index bindings.
    Workload& workload = *P.workload;
    // The first group of views serves the transformed triangles and has one entry per world index,
    // with strides of 16, 8 and 16 bytes. Three vertices thus give sizes of 48, 24 and 48 bytes.
    const DrawData& data = workload.drawData;
    {
        const uint32_t n = uint32_t(data.worldIndices.size());
        const uint32_t sizes[3] = {n * 16, n * 8, n * 16};
        const uint32_t strides[3] = {16, 8, 16};
        for (int i = 0; i < 3; ++i) {
            RenderBuffer* buffer = workload.outputBuffers.entries[i].buffer.get();
            // A buffer that does not exist gets a view of size 0, so the view never claims data
            // without a buffer behind it.
            triangleVertexViews[i] = {RenderBufferReference(buffer), buffer != nullptr ? sizes[i] : 0,
                                      strides[i]};
        }
        // Four floats of 4 bytes make one vertex, so 12 floats give 12 * 4 / 16 = 3 vertices. This
        // count sizes the three streams used by screen-space triangles and rectangles.
        const uint32_t m = uint32_t(data.triPosFloats.size() * sizeof(float) / 16);
        const uint32_t rectSizes[3] = {m * 16, m * 8, m * 16};
        for (int i = 0; i < 3; ++i) {
            RenderBuffer* buffer = workload.drawBuffers.pairs[27 + i].gpuBuffer.get();
            rectangleVertexViews[i] = {RenderBufferReference(buffer), buffer != nullptr ? rectSizes[i] : 0,
                                       strides[i]};
        }
        RenderBuffer* faces = workload.drawBuffers.pairs[11].gpuBuffer.get();
        triangleIndexView = {RenderBufferReference(faces), uint32_t(data.faceIndices.size() * 4) & ~3u,
                             RenderFormat_R32_UINT};
        // The test-Z dispatch writes this buffer and later draws read it as their index buffer.
        // Its view covers the whole capacity, since the indices needed are only counted in the
        // loop below.
        testZIndexBuffer = workload.outputBuffers.entries[6].buffer.get();
        testZIndexView = {RenderBufferReference(testZIndexBuffer),
                          uint32_t(workload.outputBuffers.entries[6].capacity), RenderFormat_R32_UINT};
    }

    // The slot may hold lists from an earlier use. Clearing them before the early returns means
    // that a pass with nothing to draw has no groups, and recordPass then only sets up its
    // targets.
    pass.groups.clear();
    pass.groupOrder.clear();
    pass.framebuffer = entry;

    // Pass constants.
    const float W = float(P.screenWidth);
    const float vpW = P.resolutionScale.x * W;
    const float H = float(P.targetHeight);
    pass.viewport = RenderViewport{0.0f, 0.0f, vpW, H, 0.0f, 1.0f};
    const float halfW = vpW / 2.0f;
    const float halfH = H / 2.0f;
    // The content width uses the vertical scale, which gives the picture at its undistorted width;
    // the pillar is the space left on each side. With a width of 320 and scales of 8 and 6, the
    // viewport is 2560 wide, the content 1920, the pillar 1280 - 960 = 320 and the ratio 0.75.
    const float contentW = P.resolutionScale.y * W;
    const float pillar = halfW - contentW / 2.0f;
    const float widthRatio = contentW / vpW;
    // The viewport spans two units in normalized coordinates, so 1 / vpW is half a pixel to the
    // right and -1 / H is half a pixel down.
    const float2 defaultOffset{1.0f / vpW, -1.0f / H};
    // From here on the pair is needed. On either early return the buffers, sets and viewport above
    // are already filled in, but no instance is added.
    if (P.pairIndex >= workload.fbPairs.size()) return;
    FramebufferPair& pair = workload.fbPairs[P.pairIndex];
    if (pair.projectionCount == 0) return;

    const float a = aspectAdjustment(pair.drawColorRect, P.sourceAspectRatio, P.targetAspectRatio);
    const float w = P.originWeight;
    const bool hasColorTarget = entry != nullptr && entry->colorTarget != nullptr;
    preparedWorkload_ = &workload;

    std::vector<uint32_t> list;
    uint32_t prepared = 0;
    // The open block is remembered by index, not by pointer, because instances can reallocate as
    // it grows. A block may stay open across projections; -1 means that none is open.
    int64_t activeBlock = -1; // instance index of the open test-Z block
    uint32_t c = 0;           // test-Z index count
    // The draw call limit is shared by all projections of the pair, so both loops test the same
    // counter. A projection with a null scissor union is passed over without using any of it.
    for (uint32_t j = 0; j < pair.projectionCount && prepared < P.maxDrawCalls; ++j) {
        const Projection& projection = pair.projections[j];
        if (projection.scissorUnion.isNull()) continue;
        const uint32_t t = projection.transformsIndex;
        // A transform index beyond the array counts as having no origin. The viewport and clip
        // ratio lookups below check their bounds in the same way and keep their defaults.
        const uint16_t o = t < data.viewportOrigins.size() ? data.viewportOrigins[t] : NoOrigin;
        float sx = 1.0f;
        float2 offset = defaultOffset;
        float h = a;
        bool hasClip = false;
        RenderRect clip{0, 0, 0, 0};
        if (projection.usesViewport()) {
            RSPViewport vp;
            if (t < data.rspViewports.size()) vp = data.rspViewports[t];
            // The defaults give the plain viewport: with translate 160 and scale 160 the corners
            // are 160 - 160 = 0 and 160 + 160 = 320. A stored ratio of larger magnitude widens the
            // rectangle.
            int16_t e[4] = {1, 1, -1, -1};
            for (int k = 0; k < 4; ++k) {
                if (size_t(t) * 4 + k < data.viewportClipRatios.size())
                    e[k] = data.viewportClipRatios[size_t(t) * 4 + k];
            }
            // The factor of 4 brings the corners into 10.2 units, so they can be intersected with
            // the scissor union.
            const int32_t x0 = int32_t(lroundf((vp.translate[0] - e[0] * vp.scale[0]) * 4.0f));
            const int32_t y0 = int32_t(lroundf((vp.translate[1] - e[1] * vp.scale[1]) * 4.0f));
            const int32_t x1 = int32_t(lroundf((vp.translate[0] - e[2] * vp.scale[0]) * 4.0f));
            const int32_t y1 = int32_t(lroundf((vp.translate[1] - e[3] * vp.scale[1]) * 4.0f));
            // A negative scale swaps the corners, so they are sorted before the rectangle is
            // built.
            const FixedRect viewportRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1),
                                         std::max(y0, y1));
            const FixedRect inter = viewportRect.intersection(projection.scissorUnion);
            const bool interEmpty = inter.isEmpty();
            const bool fullWidth =
                !interEmpty && inter.ulx <= pair.drawColorRect.ulx && inter.lrx >= pair.drawColorRect.lrx;
            const bool widerThanTall = (ceilPixels(inter.lrx) - ceilPixels(inter.ulx)) >
                                       (ceilPixels(inter.lry) - ceilPixels(inter.uly));
            // An unanchored viewport whose visible part covers the full drawn width, and is wider
            // than tall, is stretched over the whole target. The others are narrowed by widthRatio
            // to keep their proportions.
            if (!interEmpty && !hasOrigin(o) && fullWidth && widerThanTall) {
                sx = 1.0f;
                h = 1.0f;
                offset = defaultOffset;
            } else {
                sx = widthRatio;
                h = a;
                offset = defaultOffset;
                if (hasOrigin(o)) {
                    // This reduces to pillar * w * (o / 512 - 1) / halfW plus the half pixel.
                    // Origin 512 leaves the content centred. With pillar 320, halfW 1280 and w =
                    // 1, origin 1024 shifts it by 0.25, so content reaching 0.75 from the centre
                    // touches the right edge at 1.0.
                    offset.x = ((float(o) * pillar / 512.0f * w + pillar * (1.0f - w)) - pillar) / halfW +
                               1.0f / vpW;
                }
            }
            // The viewport's own bounds in target pixels are worked out once per projection and
            // later cut from each draw's scissor. Both sides use the one origin of the viewport,
            // whereas a scissor can have a separate origin for each side.
            if (projection.drawCallCount > 0) {
                const float aO = floatAnchor(o, P.screenWidth, w);
                float cx0 = ((float(ceilPixels(viewportRect.ulx)) - aO) * h + aO) * P.resolutionScale.x;
                float cx1 = ((float(ceilPixels(viewportRect.lrx)) - aO) * h + aO) * P.resolutionScale.x;
                if (hasOrigin(o)) {
                    // Both edges snap to the vertical scale's grid, as in viewportFromRect, but
                    // without rounding beforehand and without the misalignment.
                    cx0 -= fmodf(cx0, P.resolutionScale.y);
                    cx1 -= fmodf(cx1, P.resolutionScale.y);
                }
                const float cy0 = roundf(float(ceilPixels(viewportRect.uly)) * P.resolutionScale.y);
                const float cy1 = roundf(float(ceilPixels(viewportRect.lry)) * P.resolutionScale.y);
                clip = RenderRect{int32_t(floorf(cx0)), int32_t(floorf(cy0)),
                                  int32_t(ceilf(cx0 + (cx1 - cx0))), int32_t(ceilf(cy0 + (cy1 - cy0)))};
                hasClip = true;
            }
        }

        for (uint32_t k = 0; k < projection.drawCallCount && prepared < P.maxDrawCalls; ++k) {
            const DrawCall& D = projection.drawCalls[k];
            const DrawStatus& s = D.status;
            // Each draw call counts towards the limit, including those that only open or close a
            // test-Z block.
            ++prepared;
            Instance instance;
            // The index runs over the instances of all passes. One RenderIndices record is pushed
            // for each instance, so both arrays must keep growing together: recordInstances hands
            // this same number to the shaders as renderIndex.
            const uint32_t index = uint32_t(instances.size());

            // 1. Draw offset.
            float2 drawOffset = offset;
            // In an orthographic projection a single draw can be moved to a screen side, on top of
            // the projection's offset. Geometry origin 0 moves it left by the weighted pillar and
            // any other valid origin moves it right; with pillar 320, halfW 1280 and w = 1 the
            // shift is 0.25.
            if (projection.type == Projection::Orthographic && hasOrigin(s.geometryOrigin)) {
                drawOffset.x += (s.geometryOrigin == 0 ? -pillar : pillar) * w / halfW;
            }
            // 2. Render indices.
            renderIndices.push_back(RenderIndices{s.callIndex, D.transformedFaceStart, s.firstTileIndex,
                                                  s.tileCount, s.highlightColor});
            const uint32_t omL = D.renderParams.omL;
            const uint32_t omH = s.otherModeHigh;
            const uint32_t cycle = cycleType(omH);

            if (cycle == 3) {
                // 3. Fill.
                instance.type = Fill;
                float4 color;
                // A highlight colour takes precedence over the fill colour. Otherwise a colour
                // size of 3 reads all 32 bits, and other sizes read only the low 16 bits as a
                // 16-bit colour.
                if (s.highlightColor != 0) {
                    color = rgba32ToFloat4(s.highlightColor);
                } else if (hasColorTarget) {
                    color = pair.colorSiz == 3 ? rgba32ToFloat4(s.fillColor)
                                               : rgba16ToFloat4(s.fillColor & 0xFFFFu);
                } else {
                    // Without a colour target the fill clears depth. The value travels in the
                    // first colour component, from which recordInstances takes it for clearDepth.
                    color = float4{depth16ToFloat(uint16_t(s.fillColor & 0xFFFFu)), 0.0f, 0.0f, 0.0f};
                }
                instance.clearColor[0] = color.x;
                instance.clearColor[1] = color.y;
                instance.clearColor[2] = color.z;
                instance.clearColor[3] = color.w;
                // A fill across the whole drawn width is neither narrowed nor shifted, so it
                // clears the side areas too. Narrower fills follow the aspect factor like the
                // geometry around them.
                const bool fullWidth =
                    s.rectangle.ulx <= pair.drawColorRect.ulx && s.rectangle.lrx >= pair.drawColorRect.lrx;
                const float fh = fullWidth ? 1.0f : a;
                const int32_t fm = fullWidth ? 0 : int32_t(P.horizontalMisalignment);
                const RenderRect r = scissorFromRect(s.rectangle, P.resolutionScale, P.screenWidth, fm,
                                                     s.rectangleLeftOrigin, s.rectangleRightOrigin, fh, w);
                instance.clearRect[0] = r.left;
                instance.clearRect[1] = r.top;
                instance.clearRect[2] = r.right;
                instance.clearRect[3] = r.bottom;
            } else if (s.extendedDrawMode == 1) {
                // Mode 1 opens a test-Z block and draws nothing itself. The source range starts
                // three indices later to pass over the marker's own triangle, and the destination
                // starts at the running count c. The index count begins at 0 and grows with each
                // transformed draw that follows.
                instance.type = TestZ;
                instance.testZ.resolutionScale[0] = P.resolutionScale.x;
                instance.testZ.resolutionScale[1] = P.resolutionScale.y;
                instance.testZ.vertexIndex = s.extendedParameter;
                instance.testZ.srcIndexStart = D.transformedFaceStart + 3;
                instance.testZ.dstIndexStart = c;
                instance.testZ.indexCount = 0;
                activeBlock = index;
            } else if (s.extendedDrawMode == 2) {
                // Mode 2 closes the block. An empty instance is still stored, because the
                // RenderIndices record for this call has already been pushed.
                instance.type = Empty;
                activeBlock = -1;
            } else {
                // 5. Description and pipeline.
                instance.description =
                    ShaderDescription{D.renderParams.ccL, D.renderParams.ccH, D.renderParams.omL,
                                      D.renderParams.omH, D.renderParams.flags};
                // A specialized pipeline is preferred; the ubershader steps in while there is none
                // or when it is requested for everything. If neither exists the pointer stays
                // null, and the draw is counted and skipped on recording.
                const RenderPipeline* pipeline = nullptr;
                if (!P.ubershadersOnly && P.rasterShaderCache != nullptr) {
                    RasterShader* shader = P.rasterShaderCache->getSpecialized(instance.description);
                    if (shader != nullptr) pipeline = shader->pipeline.get();
                }
                if (pipeline == nullptr && uber != nullptr) {
                    bool depthTest = false, depthWrite = false;
                    // Cycle type 2 uses no depth at all. Elsewhere, a value of 3 in bits 10 and 11
                    // marks a decal, which turns off the pipeline's depth test: recordInstances
                    // binds the real depth as a texture for those draws instead.
                    if (cycle != 2) {
                        depthTest = (omL & 0x10u) != 0 && ((omL >> 10) & 3u) != 3u;
                        depthWrite = (omL & 0x20u) != 0;
                    }
                    pipeline = uber->getPipeline(depthTest, depthWrite, (omL & 0x100u) != 0);
                }
                instance.pipeline = pipeline;
                // 6. Flags.
                if (activeBlock >= 0) instance.flags |= FlagTestZ;
                // This flag replaces the depth of the geometry by the single value stored in
                // instance.depth, which recordInstances applies through the viewport's depth
                // range.
                if ((omL & 0x4u) != 0 && cycle != 2) instance.flags |= FlagFixedDepth;
                instance.triangleCount = s.triangleCount;
                instance.depth = s.primDepth.x;
                if (projection.usesViewport()) {
                    instance.type = RSPTriangles;
                    // Inside a block the draw reads the indices written by the dispatch, so c has
                    // to be used here before it is advanced below. If c is 0 and the block holds
                    // draws of 2 and 4 triangles, they start at 0 and 6 and the block ends with an
                    // index count of 18.
                    instance.first = activeBlock >= 0 ? c : D.transformedFaceStart;
                    instance.screenScale = float2{sx, 1.0f};
                    instance.screenOffset = drawOffset;
                    RenderRect r = scissorFromRect(s.scissor, P.resolutionScale, P.screenWidth, 0,
                                                   s.scissorLeftOrigin, s.scissorRightOrigin, h, w);
                    if (hasClip) {
                        // Intersecting the two rectangles can leave the left edge beyond the
                        // right. No check is needed here, since recordInstances drops such
                        // scissors.
                        r.left = std::max(r.left, clip.left);
                        r.top = std::max(r.top, clip.top);
                        r.right = std::min(r.right, clip.right);
                        r.bottom = std::min(r.bottom, clip.bottom);
                    }
                    instance.scissor[0] = r.left;
                    instance.scissor[1] = r.top;
                    instance.scissor[2] = r.right;
                    instance.scissor[3] = r.bottom;
                    if (activeBlock >= 0) {
                        // The marker instance is already in the array, whereas the current one is
                        // still a local. One start and one count describe the block, so the source
                        // faces of its draws have to follow one another without gaps.
                        instances[size_t(activeBlock)].testZ.indexCount += s.triangleCount * 3;
                        c += s.triangleCount * 3;
                    }
                } else if (projection.type == Projection::Rectangle) {
                    instance.type = Rectangles;
                    instance.first = D.screenFaceStart;
                    bool framebufferTile = false;
                    for (uint32_t tIndex = 0; tIndex < s.tileCount; ++tIndex) {
                        // The sum is taken in 64 bits, so a large first index cannot wrap around
                        // and pass the bounds check.
                        const uint64_t ti = uint64_t(s.firstTileIndex) + tIndex;
                        if (ti < data.textureTiles.size() && data.textureTiles[ti].framebuffer)
                            framebufferTile = true;
                    }
                    // Unlike the test for fills, this one also requires both sides to be
                    // unanchored: an anchored rectangle is placed by its origins even if it spans
                    // the drawn width.
                    const bool fullWidth = s.rectangle.ulx <= pair.drawColorRect.ulx &&
                                           s.rectangle.lrx >= pair.drawColorRect.lrx &&
                                           s.rectangleLeftOrigin == NoOrigin &&
                                           s.rectangleRightOrigin == NoOrigin;
                    const uint8_t mode = s.rectangleExtension;
                    // Mode 2 forces the aspect and misalignment correction and mode 1 prevents it.
                    // In other modes it is left out for rectangles that sample a framebuffer tile
                    // or span the full width.
                    const bool adjust = mode == 2 || (!(framebufferTile || fullWidth) && mode != 1);
                    const float m = adjust ? P.horizontalMisalignment : 0.0f;
                    const float rh = adjust ? a : 1.0f;
                    const RenderViewport V =
                        viewportFromRect(s.rectangle, P.resolutionScale, P.screenWidth, m,
                                         s.rectangleLeftOrigin, s.rectangleRightOrigin, rh, w);
                    // Noise is limited to draws with dither mode 2 that neither test nor write
                    // depth. The full-range flag may be set without the noise flag, but
                    // recordInstances looks at it only when the noise flag is present.
                    if (P.postBlendNoise) {
                        const bool zUsed = (omL & 0x10u) != 0 || (omL & 0x20u) != 0;
                        if (s.ditherMode() == 2 && !zUsed) instance.flags |= FlagNoise;
                        if (P.postBlendNoiseNegative) instance.flags |= FlagNoiseFullRange;
                    }
                    // Expresses the rectangle's viewport as a scale and offset within the pass
                    // viewport, so no viewport change is needed per rectangle. At x = 640 and
                    // width 640 in a viewport 2560 wide, the scale is 0.25 and the offset (640 +
                    // 320 - 1280) / 1280 = -0.25 plus half a pixel.
                    instance.screenScale =
                        float2{V.width / pass.viewport.width, V.height / pass.viewport.height};
                    instance.screenOffset = float2{(V.x + V.width / 2.0f - halfW) / halfW + 1.0f / vpW,
                                                   (halfH - (V.y + V.height / 2.0f)) / halfH - 1.0f / H};
                    // The scissor takes the same factor and misalignment as the rectangle so that
                    // the two stay aligned; the misalignment is cut to whole pixels.
                    const RenderRect r =
                        scissorFromRect(s.scissor, P.resolutionScale, P.screenWidth, int32_t(m),
                                        s.scissorLeftOrigin, s.scissorRightOrigin, rh, w);
                    instance.scissor[0] = r.left;
                    instance.scissor[1] = r.top;
                    instance.scissor[2] = r.right;
                    instance.scissor[3] = r.bottom;
                } else {
                    // These triangles are drawn from the screen-space streams, so they keep a
                    // scale of 1 and only the half-pixel offset. Their scissor still takes the
                    // pair's aspect factor.
                    instance.type = RDPTriangles;
                    instance.first = D.screenFaceStart;
                    instance.screenScale = float2{1.0f, 1.0f};
                    instance.screenOffset = defaultOffset;
                    const RenderRect r = scissorFromRect(s.scissor, P.resolutionScale, P.screenWidth, 0,
                                                         s.scissorLeftOrigin, s.scissorRightOrigin, a, w);
                    instance.scissor[0] = r.left;
                    instance.scissor[1] = r.top;
                    instance.scissor[2] = r.right;
                    instance.scissor[3] = r.bottom;
                }
            }
            instances.push_back(instance);
            list.push_back(index);
        }
    }
    // All draws of the pass form one group in submission order. An empty list is not stored, so a
    // recorded group has at least one instance.
    if (!list.empty()) {
        pass.groups.push_back(std::move(list));
        pass.groupOrder.push_back(pass.groups.size() - 1);
    }
}

// Points the compute set at the triangle positions, the source indices and the destination
// indices. It has to run before a test-Z block is recorded, and again whenever one of these
// buffers is replaced. A buffer that is null leaves its binding untouched.
void FramebufferRenderer::updateTestZDescriptorSet(RenderWorker* worker, DrawBuffers& buffers,
                                                   OutputBuffers& outputs) {
    if (testZSet == nullptr) testZSet = std::make_unique<TestZDescriptorSet>(worker->device);
    RenderDescriptorSet* set = testZSet->get();
    if (set == nullptr) return;
    const RenderBufferStructuredView positions{16, 0};
    const RenderBufferStructuredView indices{4, 0};
    if (outputs.entries[0].buffer != nullptr) {
        set->setBuffer(testZSet->screenPos, outputs.entries[0].buffer.get(), outputs.entries[0].capacity,
                       &positions);
    }
    if (buffers.pairs[11].gpuBuffer != nullptr) {
        set->setBuffer(testZSet->srcFaceIndices, buffers.pairs[11].gpuBuffer.get(), buffers.pairs[11].size,
                       &indices);
    }
    if (outputs.entries[6].buffer != nullptr) {
        set->setBuffer(testZSet->dstFaceIndices, outputs.entries[6].buffer.get(), outputs.entries[6].capacity,
                       &indices);
    }
}

// Binds what the draws share: the layout, the descriptor sets 0 to 3 and the full pass viewport.
// The layout comes first because the sets are bound against it. recordInstances calls this at its
// start and again after a dispatch.
void FramebufferRenderer::setGraphicsState(RenderCommandList* list, Pass& pass,
                                           FramebufferCache::Entry& entry, bool depthReadOnly) {
    (void)entry;
    list->setGraphicsPipelineLayout(pipelineLayout);
    list->setGraphicsDescriptorSet(commonSet->get(), 0);
    if (descriptorIndexing) {
        // With descriptor indexing one texture array set serves both positions, so nothing has to
        // be rebound between draws.
        RenderDescriptorSet* set = textureArraySet ? textureArraySet->get() : nullptr;
        list->setGraphicsDescriptorSet(set, 1);
        list->setGraphicsDescriptorSet(set, 2);
    } else if (!slotSetPool.empty()) {
        // Pool entry 0 is the starting point that callers record as boundSlots = 0; the two must
        // agree, or bindSlotSets would skip a binding that is needed.
        list->setGraphicsDescriptorSet(slotSetPool[0].textures->get(), 1);
        list->setGraphicsDescriptorSet(slotSetPool[0].tmem->get(), 2);
    }
    // Set 3 has to match the current depth layout: the real depth may be sampled only while it is
    // read-only, and the dummy takes its place while it is written.
    list->setGraphicsDescriptorSet(depthReadOnly ? pass.depthReadSet->get() : pass.dummyDepthSet->get(), 3);
    list->setViewports(&pass.viewport, 1);
}

// Binds the texture sets of one instance when descriptor indexing is not available. An instance
// without an entry, or marked UINT32_MAX, falls back to set 0. Nothing is recorded if the set is
// already bound or lies outside the pool.
void FramebufferRenderer::bindSlotSets(RenderCommandList* list, uint32_t instanceIndex, uint32_t& bound) {
    if (descriptorIndexing) return;
    const uint32_t wanted = instanceIndex < instanceSlotSets.size() ? instanceSlotSets[instanceIndex] : 0;
    const uint32_t setIndex = wanted == UINT32_MAX ? 0 : wanted;
    if (setIndex == bound || setIndex >= slotSetPool.size()) return;
    list->setGraphicsDescriptorSet(slotSetPool[setIndex].textures->get(), 1);
    list->setGraphicsDescriptorSet(slotSetPool[setIndex].tmem->get(), 2);
    bound = setIndex;
}

// Puts the targets into their write layouts, binds the framebuffer and records the groups in
// order. A pass without a depth target is left out, while the colour target is optional.
// preparePass must have run for this index.
void FramebufferRenderer::recordPass(RenderWorker* worker, uint32_t passIndex) {
    if (passIndex >= passCount || passIndex >= passes.size()) return;
    Pass& pass = passes[passIndex];
    if (pass.framebuffer == nullptr || pass.framebuffer->depthTarget == nullptr) return;
    FramebufferCache::Entry& entry = *pass.framebuffer;
    RenderCommandList* list = worker->commandList.get();
    RenderTextureBarrier barriers[2];
    uint32_t count = 0;
    if (entry.colorTarget != nullptr)
        barriers[count++] = {entry.colorTarget->texture.get(), RenderTextureLayout_COLOR_WRITE};
    barriers[count++] = {entry.depthTarget->texture.get(), RenderTextureLayout_DEPTH_WRITE};
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, barriers, count);
    list->setFramebuffer(entry.framebuffer.get());
    bool depthReadOnly = false;
    for (uint64_t g : pass.groupOrder) {
        // The previous group may have ended with depth in the read layout. It is returned to the
        // write layout here so that each group starts from the same state; after the last group it
        // can remain readable, and the next recordPass on this target issues its own barrier.
        if (depthReadOnly) {
            const RenderTextureBarrier b{entry.depthTarget->texture.get(), RenderTextureLayout_DEPTH_WRITE};
            list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &b, 1);
            list->setFramebuffer(entry.framebuffer.get());
            depthReadOnly = false;
        }
        recordInstances(worker, pass, entry, pass.groups[g], depthReadOnly);
    }
}

// Walks the instances of a group and turns each into a draw, a clear or a dispatch, sending state
// only when it differs from the last value sent. The cached values below must mirror what the
// command list really holds, so a step that changes state outside them has to reset them.
// depthReadOnly carries the depth layout back to the caller.
void FramebufferRenderer::recordInstances(RenderWorker* worker, Pass& pass, FramebufferCache::Entry& entry,
                                          const std::vector<uint32_t>& group, bool& depthReadOnly) {
    RenderCommandList* list = worker->commandList.get();
    const bool hasColor = entry.colorTarget != nullptr;
    RenderTexture* depthTexture = entry.depthTarget->texture.get();
    if (hasColor) setGraphicsState(list, pass, entry, depthReadOnly);

    // Zero stands for no vertex buffers bound yet, so none of the drawn types may have that value.
    uint32_t lastType = 0;
    bool lastIndexChoice = false;
    const RenderPipeline* lastPipeline = nullptr;
    // Empty scissors are skipped before the comparison, so this empty rectangle can never match
    // and the first draw sets its scissor.
    RenderRect lastScissor{0, 0, 0, 0};
    // A depth of -1 stands for the unchanged pass viewport, which setGraphicsState has just set.
    float lastDepth = -1.0f;
    uint32_t boundSlots = 0;

    // Makes depth readable: the barrier changes the layout, then the framebuffer with read-only
    // depth is bound, then set 3 exposes the real depth to the shaders. These must change
    // together, since each assumes the same layout.
    auto toDepthRead = [&]() {
        const RenderTextureBarrier b{depthTexture, RenderTextureLayout_DEPTH_READ};
        list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &b, 1);
        list->setFramebuffer(entry.readOnlyDepthFramebuffer.get());
        depthReadOnly = true;
        list->setGraphicsDescriptorSet(pass.depthReadSet->get(), 3);
    };
    // The reverse switch. The dummy depth returns to set 3 because the real texture is a write
    // attachment again and must not be sampled.
    auto toDepthWrite = [&]() {
        const RenderTextureBarrier b{depthTexture, RenderTextureLayout_DEPTH_WRITE};
        list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &b, 1);
        list->setFramebuffer(entry.framebuffer.get());
        depthReadOnly = false;
        list->setGraphicsDescriptorSet(pass.dummyDepthSet->get(), 3);
    };

    for (uint32_t k : group) {
        const Instance& instance = instances[k];
        switch (instance.type) {
        case RSPTriangles:
        case RDPTriangles:
        case Rectangles: {
            if (!hasColor) {
                // Depth-only pass: the raster pipelines write a colour target it does not have.
                ++skipped.depthOnlyDraws;
                break;
            }
            const bool testZIndices = (instance.flags & FlagTestZ) != 0;
            // The index source matters only for transformed triangles; the other types draw
            // without an index buffer. A change of type rebinds in any case, so lastIndexChoice
            // may be left as it is when another type is drawn.
            if (instance.type != lastType ||
                (instance.type == RSPTriangles && testZIndices != lastIndexChoice)) {
                if (instance.type == RSPTriangles) {
                    list->setVertexBuffers(0, triangleVertexViews, 3);
                    list->setIndexBuffer(testZIndices ? &testZIndexView : &triangleIndexView);
                    lastIndexChoice = testZIndices;
                } else {
                    list->setVertexBuffers(0, rectangleVertexViews, 3);
                    list->setIndexBuffer(nullptr);
                }
                lastType = instance.type;
            }
            const RenderRect scissor = clampRect(RenderRect{instance.scissor[0], instance.scissor[1],
                                                            instance.scissor[2], instance.scissor[3]},
                                                 pass.targetWidth, pass.targetHeight);
            // The break leaves only the switch, so the loop goes on with the next instance. The
            // vertex buffers bound above stay valid, as their cached type is already up to date.
            if (!(scissor.left < scissor.right) || !(scissor.top < scissor.bottom)) {
                ++skipped.emptyScissors;
                break;
            }
            if (instance.pipeline == nullptr) {
                ++skipped.nullPipelines;
                break;
            }
            const uint32_t omL = instance.description.omL;
            const bool decal = ((omL >> 10) & 3u) == 3u;
            // Decals need readable depth. The way back is taken only for a draw that writes depth,
            // so draws that merely test it stay in the read-only state and save a barrier and a
            // framebuffer change.
            if (decal && !depthReadOnly) {
                toDepthRead();
            } else if (!decal && (omL & 0x20u) != 0 && depthReadOnly) {
                toDepthWrite();
            }
            if (scissor.left != lastScissor.left || scissor.top != lastScissor.top ||
                scissor.right != lastScissor.right || scissor.bottom != lastScissor.bottom) {
                list->setScissors(&scissor, 1);
                lastScissor = scissor;
            }
            const bool fixedDepth = (instance.flags & FlagFixedDepth) != 0;
            const float d = fixedDepth ? instance.depth : -1.0f;
            // A NaN depth is unequal even to itself, so the negated comparison sets the viewport
            // anew for it each time.
            if (!(d == lastDepth)) {
                RenderViewport viewport = pass.viewport;
                // Equal minimum and maximum collapse the depth range, which gives every fragment
                // of the draw the same depth.
                if (fixedDepth) {
                    viewport.minDepth = instance.depth;
                    viewport.maxDepth = instance.depth;
                }
                list->setViewports(&viewport, 1);
                lastDepth = d;
            }
            bindSlotSets(list, k, boundSlots);
            if (instance.pipeline != lastPipeline) {
                list->setPipeline(instance.pipeline);
                lastPipeline = instance.pipeline;
            }
            RasterParams params;
            params.renderIndex = k;
            params.screenScale[0] = instance.screenScale.x;
            params.screenScale[1] = instance.screenScale.y;
            params.screenOffset[0] = instance.screenOffset.x;
            params.screenOffset[1] = instance.screenOffset.y;
            list->setGraphicsPushConstants(0, &params, 0, sizeof(params));
            // For transformed triangles, first is a position in the index buffer; for the others
            // it is the first vertex. The lambda lets the noise passes below repeat exactly the
            // same geometry.
            auto draw = [&]() {
                if (instance.type == RSPTriangles) {
                    list->drawIndexedInstanced(instance.triangleCount * 3, 1, instance.first, 0, 0);
                } else {
                    list->drawInstanced(instance.triangleCount * 3, 1, instance.first, 0);
                }
            };
            draw();
            if ((instance.flags & FlagNoise) != 0) {
                // The normal range draws the geometry twice more, once adding and once subtracting
                // noise, and does so only if both pipelines exist, since one alone would shift the
                // brightness. The full range needs a single subtracting draw.
                if ((instance.flags & FlagNoiseFullRange) == 0) {
                    if (noiseAddPipeline != nullptr && noiseSubtractPipeline != nullptr) {
                        list->setPipeline(noiseAddPipeline);
                        draw();
                        list->setPipeline(noiseSubtractPipeline);
                        draw();
                    }
                } else if (noiseSubtractFullRangePipeline != nullptr) {
                    list->setPipeline(noiseSubtractFullRangePipeline);
                    draw();
                }
                // A noise pipeline may now be bound, so the cache is cleared and the next draw
                // binds its own pipeline again.
                lastPipeline = nullptr;
            }
            break;
        }
        case Fill: {
            const uint32_t width = pass.targetWidth, height = pass.targetHeight;
            const RenderRect requested{instance.clearRect[0], instance.clearRect[1], instance.clearRect[2],
                                       instance.clearRect[3]};
            // The comparison uses the rectangle before clamping. One that overshoots the target is
            // not taken as whole, but clamping still makes it cover the full area through an
            // explicit rectangle.
            const bool whole = requested.left == 0 && requested.top == 0 &&
                               requested.right == int32_t(width) && requested.bottom == int32_t(height);
            const RenderRect rect = clampRect(requested, width, height);
            if (!whole && (!(rect.left < rect.right) || !(rect.top < rect.bottom))) {
                ++skipped.emptyClears;
                break;
            }
            // A null list with a count of 0 clears the entire target, so no rectangle has to be
            // passed.
            const RenderRect* rects = whole ? nullptr : &rect;
            const uint32_t rectCount = whole ? 0 : 1;
            if (hasColor) {
                list->clearColor(0,
                                 RenderColor{instance.clearColor[0], instance.clearColor[1],
                                             instance.clearColor[2], instance.clearColor[3]},
                                 rects, rectCount);
            } else {
                list->clearDepth(true, false, instance.clearColor[0], 0, rects, rectCount);
            }
            break;
        }
        case TestZ: {
            // The dispatch samples the depth drawn so far, so the texture must be in the read
            // layout first. It stays there until a draw that writes depth switches it back.
            if (!depthReadOnly) toDepthRead();
            // Moves the index buffer to compute writes, so that the dispatch does not overlap
            // earlier draws that still read indices from it.
            RenderBufferBarrier write{testZIndexBuffer, BufferWriteAccess};
            list->barriers(RenderBarrierStage_COMPUTE, &write, 1, nullptr, 0);
            // A multisampled depth texture needs its own shader and layout, so both are picked by
            // the sample count.
            const bool ms = entry.depthTarget->multisampling.sampleCount > 1;
            const RenderPipeline* pipeline = ms ? shaderLibrary->rspVertexTestZMSPipeline.get()
                                                : shaderLibrary->rspVertexTestZPipeline.get();
            const RenderPipelineLayout* layout =
                ms ? shaderLibrary->rspVertexTestZMSLayout.get() : shaderLibrary->rspVertexTestZLayout.get();
            if (pipeline != nullptr) {
                list->setPipeline(pipeline);
                list->setComputePipelineLayout(layout);
                list->setComputePushConstants(0, &instance.testZ, 0, sizeof(instance.testZ));
                list->setComputeDescriptorSet(testZSet ? testZSet->get() : nullptr, 0);
                list->setComputeDescriptorSet(pass.depthReadSet->get(), 1);
                // A single workgroup handles the block; its source start, destination start and
                // index count arrive through the push constants filled in by preparePass.
                list->dispatch(1, 1, 1);
            } else {
                ++skipped.nullPipelines;
            }
            // Without this barrier the following draws could fetch indices before the dispatch has
            // written them. It is issued even when the pipeline was missing, so the buffer returns
            // to its read state either way.
            RenderBufferBarrier read{testZIndexBuffer, BufferReadAccess};
            list->barriers(RenderBarrierStage_GRAPHICS, &read, 1, nullptr, 0);
            // The compute pipeline has replaced the bound one, so the graphics state is set up
            // again. The cached values then return to their starting point, which matches what
            // setGraphicsState binds: the pass viewport for a depth of -1 and pool entry 0 for the
            // slots.
            if (hasColor) setGraphicsState(list, pass, entry, depthReadOnly);
            lastType = 0;
            lastIndexChoice = false;
            lastPipeline = nullptr;
            lastScissor = RenderRect{0, 0, 0, 0};
            lastDepth = -1.0f;
            boundSlots = 0;
            break;
        }
        // Empty instances land here; they exist only to keep the indices in step and record
        // nothing.
        default:
            break;
        }
    }
    // Both targets are marked once the group has been walked, even if every instance in it was
    // skipped.
    if (entry.colorTarget != nullptr) entry.colorTarget->markWritten();
    entry.depthTarget->markWritten();
}

} // namespace Lumo
