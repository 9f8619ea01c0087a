/*
 * Renders a scene offscreen with one pipeline and returns the pixels as bytes. The drawer keeps
 * the fixed-size targets and placeholder textures between draws, while each draw builds its own
 * buffers, slot textures and descriptor sets from the scene. A single command list then uploads
 * the textures, clears the background, target and depth, draws and, with multisampling, resolves.
 * The per-draw objects are locals released on return, so the GPU work must have finished before
 * draw leaves, which is why it runs and waits before reading back.
 */
#include "raster_draw.h"

#include <algorithm>
#include <cstring>

#include "Lumo/descriptor_sets.h"
#include "Lumo/shader_library.h"
#include "readback.h"

namespace lumo_test {

using namespace varnel;

namespace {

// The buffer is at least 256 bytes even for empty or tiny data, because the constant buffers are
// bound with a 256-byte range: the 20 bytes of framebuffer parameters still get a buffer that
// covers it. Bytes past the data are not written. A failed creation comes back as null.
std::unique_ptr<RenderBuffer> uploadBuffer(RenderDevice& device, const void* data, size_t bytes,
                                           RenderBufferFlags flags) {
    auto buffer = device.createBuffer(RenderBufferDesc::UploadBuffer(std::max<size_t>(bytes, 256), flags));
    if (buffer != nullptr && bytes > 0) {
        std::memcpy(buffer->map(), data, bytes);
        buffer->unmap();
    }
    return buffer;
}

// Describes a texture with one mip, one layer and depth 1; the sample count keeps the default of
// the description until the caller sets it.
RenderTextureDesc textureDesc(RenderTextureDimension dimension, uint32_t width, uint32_t height,
                              RenderFormat format, RenderTextureFlags flags) {
    RenderTextureDesc t;
    t.dimension = dimension;
    t.width = width;
    t.height = height;
    t.depth = 1;
    t.mipLevels = 1;
    t.arraySize = 1;
    t.format = format;
    t.flags = flags;
    return t;
}

} // namespace

// Copies the bit pattern instead of converting the value, so 1.0f becomes 0x3F800000. This lets a
// float sit in an array of 32-bit words.
uint32_t floatWord(float value) {
    uint32_t word;
    std::memcpy(&word, &value, 4);
    return word;
}

// Appends six vertices to the three parallel arrays, which must keep equal lengths. The corners
// run (x0,y0), (x1,y0), (x0,y1), (x1,y1), and the triangles 0,1,2 and 1,3,2 share the edge between
// corners 1 and 2. The mixed corners take one coordinate from each uv: corner 1 gets u from uv1
// and v from uv0.
void addRectangle(RasterScene& scene, float x0, float y0, float x1, float y1, float z,
                  const std::array<float, 4>& color, std::array<float, 2> uv0, std::array<float, 2> uv1) {
    const std::array<float, 4> corners[4] = {{x0, y0, z, 1}, {x1, y0, z, 1}, {x0, y1, z, 1}, {x1, y1, z, 1}};
    const std::array<float, 2> uvs[4] = {uv0, {uv1[0], uv0[1]}, {uv0[0], uv1[1]}, uv1};
    for (int i : {0, 1, 2, 1, 3, 2}) {
        scene.positions.push_back(corners[i]);
        scene.uvs.push_back(uvs[i]);
        scene.colors.push_back(color);
    }
}

// The device, library and layout are borrowed and must outlive the drawer. The owned members are
// destroyed in reverse order of declaration, so the framebuffers go before the textures they
// attach and the queue goes last.
struct RasterDrawer::Resources {
    RenderDevice* device = nullptr;
    const Lumo::ShaderLibrary* library = nullptr;
    const RenderPipelineLayout* layout = nullptr;
    Lumo::MultisamplingDesc multisampling;
    uint32_t width = 0, height = 0;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderTexture> target, resolved, depth, background;
    std::unique_ptr<RenderFramebuffer> framebuffer, backgroundFramebuffer;
    std::unique_ptr<RenderTexture> placeholder, placeholderTmem;
    std::unique_ptr<RenderQueryPool> timestamps;
    double lastDrawSeconds = 0.0;
};

RasterDrawer::RasterDrawer(RenderDevice& device, const Lumo::ShaderLibrary& library,
                           const RenderPipelineLayout* layout, const Lumo::MultisamplingDesc& multisampling,
                           uint32_t width, uint32_t height)
    : r_(std::make_unique<Resources>()) {
    r_->device = &device;
    r_->library = &library;
    r_->layout = layout;
    r_->multisampling = multisampling;
    r_->width = width;
    r_->height = height;
    r_->queue = device.createCommandQueue(RenderCommandListType_DIRECT);
    RenderTextureDesc t = textureDesc(RenderTextureDimension_TEXTURE_2D, width, height,
                                      RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_RENDER_TARGET);
    // Created before the sample count is set on t, so it stays single-sampled and can receive the
    // resolve. The target, background and depth textures that follow reuse t and share the
    // requested sample count.
    r_->resolved = device.createTexture(t);
    t.multisampling = multisampling;
    r_->target = device.createTexture(t);
    t.format = RenderFormat_R32_FLOAT;
    // A float colour texture rather than a depth one, so it can be filled by a colour clear and
    // then sampled while the real depth texture is attached.
    r_->background = device.createTexture(t);
    t.format = RenderFormat_D32_FLOAT;
    t.flags = RenderTextureFlag_DEPTH_TARGET;
    r_->depth = device.createTexture(t);
    const RenderTexture* attached[] = {r_->target.get()};
    RenderFramebufferDesc f;
    f.colorAttachments = attached;
    f.colorAttachmentsCount = 1;
    f.depthAttachment = r_->depth.get();
    r_->framebuffer = device.createFramebuffer(f);
    const RenderTexture* backgroundAttached[] = {r_->background.get()};
    RenderFramebufferDesc b;
    b.colorAttachments = backgroundAttached;
    b.colorAttachmentsCount = 1;
    // The background has a framebuffer of its own because the draw reads it as a texture and so
    // cannot have it attached at the same time.
    r_->backgroundFramebuffer = device.createFramebuffer(b);
    r_->timestamps = device.createQueryPool(2);
    r_->placeholder = device.createTexture(textureDesc(RenderTextureDimension_TEXTURE_2D, 1, 1,
                                                       RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_NONE));
    // 4096 one-byte texels, the same shape as the textures made from scene.tmem, so either kind
    // fits a slot.
    r_->placeholderTmem = device.createTexture(textureDesc(RenderTextureDimension_TEXTURE_1D, 4096, 1,
                                                           RenderFormat_R8_UINT, RenderTextureFlag_NONE));
}

// Defined here because destroying the unique_ptr needs the complete Resources type.
RasterDrawer::~RasterDrawer() = default;

std::vector<uint8_t> RasterDrawer::draw(const RenderPipeline* pipeline, const RasterScene& scene) {
    RenderDevice& device = *r_->device;
    const uint32_t W = r_->width, H = r_->height;
    // A null pipeline or a target that could not be created gives an empty result instead of a
    // draw.
    if (pipeline == nullptr || !r_->target || !r_->depth || !r_->background || !r_->framebuffer) {
        return {};
    }
    const uint32_t frameWords[4] = {scene.frameCount, 0, floatWord(1.0f), 0};
    // These five words form the single 20-byte record that the render index view describes.
    const uint32_t indices[5] = {0, 0, 0, scene.rdpTileCount, scene.highlightColor};
    // The first two values are the size before scaling: a 640-pixel-wide target at resolutionScale
    // 2 gives 320.
    const float fb[5] = {float(W) / scene.resolutionScale, float(H) / scene.resolutionScale,
                         scene.resolutionScale, scene.resolutionScale, 0.0f};
    std::vector<uint32_t> rdpTiles = scene.rdpTiles, gpuTiles = scene.gpuTiles;
    // Padding with zeros keeps the tile buffers bindable when the scene has no tiles. Sixteen
    // words make exactly one 64-byte tile record; longer lists keep their size.
    rdpTiles.resize(std::max<size_t>(rdpTiles.size(), 16));
    gpuTiles.resize(std::max<size_t>(gpuTiles.size(), 13));
    auto frameBuffer = uploadBuffer(device, frameWords, sizeof(frameWords), RenderBufferFlag_CONSTANT);
    // Exactly 128 bytes are read here, so scene.rdp must hold at least that many.
    auto rdpBuffer = uploadBuffer(device, scene.rdp.data(), 128, RenderBufferFlag_STORAGE);
    auto rdpTileBuffer = uploadBuffer(device, rdpTiles.data(), rdpTiles.size() * 4, RenderBufferFlag_STORAGE);
    auto gpuTileBuffer = uploadBuffer(device, gpuTiles.data(), gpuTiles.size() * 4, RenderBufferFlag_STORAGE);
    auto indexBuffer = uploadBuffer(device, indices, sizeof(indices), RenderBufferFlag_STORAGE);
    auto paramsBuffer = uploadBuffer(device, &scene.desc, sizeof(scene.desc), RenderBufferFlag_STORAGE);
    auto fbBuffer = uploadBuffer(device, fb, sizeof(fb), RenderBufferFlag_CONSTANT);

    // Positions of rectangles are clip-space already.
    std::vector<std::array<float, 4>> positions = scene.positions;
    // Flagged rectangles arrive in pixels with y pointing down and are mapped to clip space with y
    // pointing up. At W = 320, x = 80 becomes -0.5; y = 0 becomes 1 and y = H becomes -1. z and w
    // are kept, and scenes without the flag are uploaded unchanged.
    if ((scene.desc.flags & Lumo::ShaderDescription::Flags::Rectangle) != 0) {
        for (auto& p : positions) {
            p[0] = p[0] / float(W) * 2.0f - 1.0f;
            p[1] = 1.0f - p[1] / float(H) * 2.0f;
        }
    }
    // The uv and colour views below are sized from this count too, so both arrays need one entry
    // per position.
    const uint32_t vertexCount = uint32_t(positions.size());
    auto positionBuffer =
        uploadBuffer(device, positions.data(), positions.size() * 16, RenderBufferFlag_VERTEX);
    auto uvBuffer = uploadBuffer(device, scene.uvs.data(), scene.uvs.size() * 8, RenderBufferFlag_VERTEX);
    auto colorBuffer =
        uploadBuffer(device, scene.colors.data(), scene.colors.size() * 16, RenderBufferFlag_VERTEX);

    // The slot textures.
    std::vector<std::unique_ptr<RenderTexture>> textures;
    // Holds the buffers of all slot textures first and then those of the tmem textures; the copy
    // commands index it by that order.
    std::vector<std::unique_ptr<RenderBuffer>> staging;
    std::vector<std::unique_ptr<RenderTexture>> tmems;
    for (const RasterTexture& texture : scene.textures) {
        textures.push_back(
            device.createTexture(textureDesc(RenderTextureDimension_TEXTURE_2D, texture.width, texture.height,
                                             RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_NONE)));
        staging.push_back(
            uploadBuffer(device, texture.rgba.data(), texture.rgba.size(), RenderBufferFlag_NONE));
    }
    for (const std::vector<uint8_t>& bytes : scene.tmem) {
        tmems.push_back(device.createTexture(textureDesc(RenderTextureDimension_TEXTURE_1D, 4096, 1,
                                                         RenderFormat_R8_UINT, RenderTextureFlag_NONE)));
        // Bytes beyond 4096 are dropped, as the texture has no texels for them.
        staging.push_back(
            uploadBuffer(device, bytes.data(), std::min<size_t>(bytes.size(), 4096), RenderBufferFlag_NONE));
    }
    // One zeroed buffer fills both placeholders: the 1x1 texture takes its first four bytes, the
    // 1D texture all 4096.
    std::vector<uint8_t> zeros(4096, 0);
    auto placeholderStaging = uploadBuffer(device, zeros.data(), zeros.size(), RenderBufferFlag_NONE);

    Lumo::RasterCommonDescriptorSet common(r_->library->linearSamplers, r_->library->nearestSamplers, false,
                                           &device);
    Lumo::TextureArrayDescriptorSet textureSet(false, Lumo::TextureArrayDescriptorSet::DefaultCapacity,
                                               &device);
    Lumo::TextureArrayDescriptorSet tmemSet(false, Lumo::TextureArrayDescriptorSet::DefaultCapacity, &device);
    Lumo::FramebufferDescriptorSet pass(&device);
    // The element strides in bytes: single words, five-word records and 16-word tile records. They
    // must agree with the layouts of the data uploaded above.
    const RenderBufferStructuredView words{4, 0}, records{20, 0}, tileRecords{64, 0};
    common.get()->setBuffer(common.FrParams, frameBuffer.get(), 256);
    common.get()->setBuffer(common.instanceRDPParams, rdpBuffer.get(), 128, &words);
    common.get()->setBuffer(common.RDPTiles, rdpTileBuffer.get(), rdpTiles.size() * 4, &tileRecords);
    common.get()->setBuffer(common.GPUTiles, gpuTileBuffer.get(), gpuTiles.size() * 4, &words);
    common.get()->setBuffer(common.instanceRenderIndices, indexBuffer.get(), 20, &records);
    common.get()->setBuffer(common.DynamicRenderParams, paramsBuffer.get(), 20, &records);
    // Every slot gets a texture, so none is left unset. With two scene textures, slots 0 and 1
    // hold them and the rest hold the zeroed placeholder; scene textures past SlotCount are never
    // bound.
    for (uint32_t k = 0; k < Lumo::TextureArrayDescriptorSet::SlotCount; ++k) {
        textureSet.get()->setTexture(textureSet.gTextures + k,
                                     k < textures.size() ? textures[k].get() : r_->placeholder.get(),
                                     RenderTextureLayout_SHADER_READ);
        tmemSet.get()->setTexture(tmemSet.gTextures + k,
                                  k < tmems.size() ? tmems[k].get() : r_->placeholderTmem.get(),
                                  RenderTextureLayout_SHADER_READ);
    }
    pass.get()->setBuffer(pass.FbParams, fbBuffer.get(), 256);
    // The layout named here is the one the background will have at draw time; the command list
    // below moves it there after its clear.
    pass.get()->setTexture(pass.gBackgroundDepth, r_->background.get(), RenderTextureLayout_SHADER_READ);

    const bool multisampled = r_->multisampling.sampleCount > 1;
    runAndWait(device, *r_->queue, [&](RenderCommandList& l) {
        if (r_->timestamps) {
            // Queries have to be reset before they are written again, and the same two are reused
            // by each draw.
            l.resetQueryPool(r_->timestamps.get(), 0, 2);
        }
        // Uploads, then every sampled texture in the shader-read layout.
        std::vector<RenderTextureBarrier> toCopy = {
            {r_->placeholder.get(), RenderTextureLayout_COPY_DEST},
            {r_->placeholderTmem.get(), RenderTextureLayout_COPY_DEST}};
        for (auto& t : textures)
            toCopy.push_back({t.get(), RenderTextureLayout_COPY_DEST});
        for (auto& t : tmems)
            toCopy.push_back({t.get(), RenderTextureLayout_COPY_DEST});
        // The copies below need their destinations in this layout, so all of them are moved in one
        // batch first.
        l.barriers(RenderBarrierStage_COPY, nullptr, 0, toCopy.data(), uint32_t(toCopy.size()));
        l.copyTextureRegion(
            RenderTextureCopyLocation::fromSubresource(r_->placeholder.get()),
            RenderTextureCopyLocation::fromPlacedFootprint(placeholderStaging.get(), 1, 1, 1, 1));
        l.copyTextureRegion(
            RenderTextureCopyLocation::fromSubresource(r_->placeholderTmem.get()),
            RenderTextureCopyLocation::fromPlacedFootprint(placeholderStaging.get(), 4096, 1, 1, 4096));
        for (size_t i = 0; i < textures.size(); ++i) {
            const RasterTexture& t = scene.textures[i];
            l.copyTextureRegion(RenderTextureCopyLocation::fromSubresource(textures[i].get()),
                                RenderTextureCopyLocation::fromPlacedFootprint(staging[i].get(), t.width,
                                                                               t.height, 1, t.width));
        }
        // The tmem buffers follow the texture buffers in staging: with two scene textures, tmem 0
        // comes from staging[2].
        for (size_t i = 0; i < tmems.size(); ++i) {
            l.copyTextureRegion(RenderTextureCopyLocation::fromSubresource(tmems[i].get()),
                                RenderTextureCopyLocation::fromPlacedFootprint(
                                    staging[textures.size() + i].get(), 4096, 1, 1, 4096));
        }
        // The decal background.
        const RenderTextureBarrier toBackground = {r_->background.get(), RenderTextureLayout_COLOR_WRITE};
        l.barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toBackground, 1);
        l.setFramebuffer(r_->backgroundFramebuffer.get());
        // The depth value goes into the red channel, the only one this format has.
        l.clearColor(0, RenderColor{scene.backgroundDepth, 0.0f, 0.0f, 0.0f});
        std::vector<RenderTextureBarrier> toRead;
        // Reusing the copy list means a texture added to it also reaches the shader-read layout
        // without a second entry here.
        for (RenderTextureBarrier& b : toCopy)
            toRead.push_back({b.texture, RenderTextureLayout_SHADER_READ});
        toRead.push_back({r_->background.get(), RenderTextureLayout_SHADER_READ});
        // The target and depth change layout in the same batch, ahead of the clears that write
        // them.
        toRead.push_back({r_->target.get(), RenderTextureLayout_COLOR_WRITE});
        toRead.push_back({r_->depth.get(), RenderTextureLayout_DEPTH_WRITE});
        l.barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, toRead.data(), uint32_t(toRead.size()));

        l.setFramebuffer(r_->framebuffer.get());
        const auto& c = scene.clearColor;
        l.clearColor(0, RenderColor{c[0], c[1], c[2], c[3]});
        // Clears depth but not stencil, which a D32 format lacks.
        l.clearDepth(true, false, scene.clearDepth, 0);
        const RenderViewport viewport{0, 0, float(W), float(H), 0, 1};
        const RenderRect scissor{0, 0, int32_t(W), int32_t(H)};
        l.setViewports(&viewport, 1);
        l.setScissors(&scissor, 1);
        l.setPipeline(pipeline);
        // Set before the push constants and descriptor sets, which are interpreted through this
        // layout.
        l.setGraphicsPipelineLayout(r_->layout);
        const float constants[8] = {0, 0, 0, 0, 1, 1, 0, 0};
        l.setGraphicsPushConstants(0, constants, 0, sizeof(constants));
        // The set numbers 0 to 3 must match the order of sets in the layout given to the
        // constructor.
        l.setGraphicsDescriptorSet(common.get(), 0);
        l.setGraphicsDescriptorSet(textureSet.get(), 1);
        l.setGraphicsDescriptorSet(tmemSet.get(), 2);
        l.setGraphicsDescriptorSet(pass.get(), 3);
        // Slots 0, 1 and 2 carry position, uv and colour with strides of four, two and four
        // floats; the pipeline's vertex input has to use the same slots.
        const RenderVertexBufferView views[] = {
            {RenderBufferReference(positionBuffer.get()), vertexCount * 16, 16},
            {RenderBufferReference(uvBuffer.get()), vertexCount * 8, 8},
            {RenderBufferReference(colorBuffer.get()), vertexCount * 16, 16}};
        l.setVertexBuffers(0, views, 3);
        if (r_->timestamps) {
            // The two timestamps enclose only the draw, so uploads, clears and the resolve are not
            // part of the measured time.
            l.writeTimestamp(r_->timestamps.get(), 0);
        }
        l.drawInstanced(vertexCount, 1, 0, 0);
        if (r_->timestamps) {
            l.writeTimestamp(r_->timestamps.get(), 1);
        }
        // A multisampled target is first reduced to one sample per pixel for the readback. With a
        // single sample this step is skipped and the target itself is read.
        if (multisampled) {
            const RenderTextureBarrier toResolve[] = {{r_->target.get(), RenderTextureLayout_RESOLVE_SOURCE},
                                                      {r_->resolved.get(), RenderTextureLayout_RESOLVE_DEST}};
            l.barriers(RenderBarrierStage_COPY, nullptr, 0, toResolve, 2);
            l.resolveTexture(r_->resolved.get(), r_->target.get());
        }
    });
    if (r_->timestamps) {
        // Results are fetched only after the command list has run. The difference is taken as
        // nanoseconds, so 2500000 becomes 0.0025 seconds.
        r_->timestamps->queryResults();
        const uint64_t* t = r_->timestamps->getResults();
        r_->lastDrawSeconds = double(t[1] - t[0]) * 1e-9;
    }
    return readTexture(device, *r_->queue, multisampled ? *r_->resolved : *r_->target, W, H);
}

// Stays 0 until a draw has been timed, and without a query pool. A draw that returns early leaves
// the previous value in place.
double RasterDrawer::lastDrawSeconds() const {
    return r_->lastDrawSeconds;
}

} // namespace lumo_test
