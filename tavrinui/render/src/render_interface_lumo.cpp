// The document library's drawing on the renderer's hardware interface.
#include "tavrinui/render_interface_lumo.hpp"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include <RmlUi/Core/Core.h>

#include "Lumo/texture_cache.h"
#include "tavrinui/render_interface_lumo_impl.hpp"
#include "tavrinui/ui_shaders.hpp"

namespace tavrinui {

using namespace varnel;

namespace {

// Position 8 bytes, colour 4, texture coordinates 8. RenderGeometry copies Rml::Vertex arrays byte
// for byte, so the stride and the input elements must match that struct.
constexpr uint32_t VertexStride = 20;
// In bytes: room for 512 vertices before the first growth.
constexpr uint32_t InitialVertexCapacity = 10240;
// In bytes: room for 1024 indices of 4 bytes.
constexpr uint32_t InitialIndexCapacity = 4096;
constexpr uint32_t PushConstantSize = 72;
// Both pipelines and both multisampling textures share this format, which the resolve between the
// two textures relies on.
constexpr RenderFormat TargetFormat = RenderFormat_B8G8R8A8_UNORM;

// Copied to the vertex stage as raw bytes: 64 for the matrix and 8 for the translation make the 72
// of PushConstantSize.
struct PushConstants {
    float matrix[16];
    float translation[2];
};
static_assert(sizeof(PushConstants) == PushConstantSize);

// Matrices are stored by column, so row r of column c sits at values[c * 4 + r]; index 12 is the x
// translation. The result applies b to a point first and a second.
Rml::Matrix4f multiply(const Rml::Matrix4f& a, const Rml::Matrix4f& b) {
    Rml::Matrix4f result;
    for (int column = 0; column < 4; column++) {
        for (int row = 0; row < 4; row++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += a.values[k * 4 + row] * b.values[column * 4 + k];
            result.values[column * 4 + row] = sum;
        }
    }
    return result;
}

// One mip level and one layer; a caller that needs multisampling or a committed resource sets
// those on the result.
RenderTextureDesc texture2D(uint32_t width, uint32_t height, RenderFormat format, RenderTextureFlags flags) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension_TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

} // namespace

// The sampler is passed along with the range, so it must exist before this runs. The set is
// created at once because all draws share it as set 0.
RmlRenderInterface_Lumo_impl::GlobalSet::GlobalSet(RenderDevice* device, const RenderSampler* sampler) {
    addRange(RenderDescriptorRangeType_SAMPLER, 1, 1, sampler);
    create(device);
}

// Stops short of create(): the range is declared here and textureSet makes one real set per
// texture from the description.
RmlRenderInterface_Lumo_impl::TextureSetLayout::TextureSetLayout() {
    gTexture = addRange(RenderDescriptorRangeType_TEXTURE, 1, 2);
}

// The order of the steps matters: the sampler goes into the global set, both set layouts into the
// pipeline layout, and that layout with the shaders into the pipelines. A failed step leaves a
// null pointer that later code tests, and no error is reported from here.
RmlRenderInterface_Lumo_impl::RmlRenderInterface_Lumo_impl(RenderInterface* renderInterface,
                                                           RenderDevice* device, uint32_t sampleCountOverride)
    : interface_(renderInterface), device_(device) {
    releaseSource = [](const std::string& source) { Rml::ReleaseTexture(source); };
    if (sampleCountOverride != 0) {
        multisampling_.sampleCount = sampleCountOverride;
    } else {
        // The supported counts form a bit mask in which bit value 8 stands for 8 samples. A mask
        // of 7 (1, 2 and 4 samples) therefore gives 1, not 4.
        multisampling_.sampleCount = (device->getSampleCountsSupported(TargetFormat) & 8u) != 0 ? 8 : 1;
    }
    // The flags come first because resizeUploadBuffer reads them when it creates the buffer.
    vertexBuffer_.flags = RenderBufferFlag_VERTEX;
    indexBuffer_.flags = RenderBufferFlag_INDEX;
    // Left unmapped here; begin_frame maps them.
    resizeUploadBuffer(vertexBuffer_, InitialVertexCapacity, false);
    resizeUploadBuffer(indexBuffer_, InitialIndexCapacity, false);

    RenderSamplerDesc samplerDesc;
    samplerDesc.minFilter = RenderFilter_LINEAR;
    samplerDesc.magFilter = RenderFilter_LINEAR;
    samplerDesc.mipmapMode = RenderFilter_LINEAR;
    samplerDesc.addressU = samplerDesc.addressV = samplerDesc.addressW = RenderTextureAddressMode_CLAMP;
    samplerDesc.mipLODBias = -0.5f;
    samplerDesc.minLOD = 0.0f;
    samplerDesc.maxLOD = FLT_MAX;
    samplerDesc.anisotropyEnabled = false;
    samplerDesc.comparisonEnabled = false;
    samplerDesc.borderColor = RenderBorderColor_OPAQUE_BLACK;
    sampler_ = device->createSampler(samplerDesc);

    // Shaders are loaded for SPIR-V alone. With another format both stay null, no pipeline is made
    // and begin_frame turns each frame into an empty one.
    if (renderInterface->getCapabilities().shaderFormat == RenderShaderFormat_SPIRV) {
        vertexShader_ = device->createShader(shaders::uiVertexShader, shaders::uiVertexShaderSize, "VSMain",
                                             RenderShaderFormat_SPIRV);
        pixelShader_ = device->createShader(shaders::uiPixelShader, shaders::uiPixelShaderSize, "PSMain",
                                            RenderShaderFormat_SPIRV);
    }
    globalSet_ = std::make_unique<GlobalSet>(device, sampler_.get());

    RenderPipelineLayoutBuilder builder;
    // The order of the two sets fixes their numbers: 0 for the sampler, 1 for the texture. The
    // setGraphicsDescriptorSet calls use the same numbers.
    builder.addPushConstant(0, PushConstantSize, RenderShaderStageFlag_VERTEX);
    builder.addDescriptorSet(*globalSet_);
    builder.addDescriptorSet(textureSetLayout_);
    pipelineLayout_ = builder.create(device);

    inputSlot_.index = 0;
    inputSlot_.stride = VertexStride;
    inputSlot_.classification = RenderInputSlotClassification_PER_VERTEX_DATA;
    // The last number is the byte offset in the vertex: 0, 8 and 12, with the final element ending
    // at 20, the stride. The colour is four normalised bytes, so 255 reads as 1.0.
    const RenderInputElement elements[] = {
        {"POSITION", 0, 0, RenderFormat_R32G32_FLOAT, 0, 0},
        {"COLOR", 0, 1, RenderFormat_R8G8B8A8_UNORM, 0, 8},
        {"TEXCOORD", 0, 2, RenderFormat_R32G32_FLOAT, 0, 12},
    };
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = pipelineLayout_.get();
    desc.vertexShader = vertexShader_.get();
    desc.pixelShader = pixelShader_.get();
    desc.primitiveTopology = RenderPrimitiveTopology_TRIANGLE_LIST;
    // The projection flips y, which reverses winding, and a transform may mirror an element;
    // without culling neither makes it vanish.
    desc.cullMode = RenderCullMode_NONE;
    desc.depthEnabled = false;
    desc.depthWriteEnabled = false;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = TargetFormat;
    RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = RenderBlend_SRC_ALPHA;
    blend.dstBlend = RenderBlend_INV_SRC_ALPHA;
    blend.blendOp = RenderBlendOperation_ADD;
    // Alpha adds up as coverage instead of being scaled by itself: 0.5 drawn over 0.5 gives 0.5 +
    // 0.5 * 0.5 = 0.75. With SRC_ALPHA here it would give 0.5.
    blend.srcBlendAlpha = RenderBlend_ONE;
    blend.dstBlendAlpha = RenderBlend_INV_SRC_ALPHA;
    blend.blendOpAlpha = RenderBlendOperation_ADD;
    blend.renderTargetWriteMask = 0xF;
    desc.inputSlots = &inputSlot_;
    desc.inputSlotsCount = 1;
    desc.inputElements = elements;
    desc.inputElementsCount = 3;
    if (vertexShader_ && pixelShader_ && pipelineLayout_) pipeline_ = device->createGraphicsPipeline(desc);

    // Reuses the description with just the sample count changed. The first pipeline is still
    // needed, since end_frame draws the resolved image with it.
    if (multisampling_.sampleCount > 1 && pipeline_) {
        desc.multisampling = multisampling_;
        msaaPipeline_ = device->createGraphicsPipeline(desc);
        compositionSet_ = device->createDescriptorSet(textureSetLayout_.getDesc());
        compositionVertices_ =
            device->createBuffer(RenderBufferDesc::UploadBuffer(60, RenderBufferFlag_VERTEX));
        if (compositionVertices_) {
            // Same 20-byte layout as the library's vertices, so the ordinary pipeline can read it.
            struct Vertex {
                float x, y;
                uint32_t color;
                float u, v;
            };
            // A single triangle larger than the screen, in clip coordinates. Going from x = -1 to
            // 3 takes u from 0 to 2, so u is exactly 1 at the right edge x = 1, and v is 1 at the
            // bottom edge y = -1. The visible square thus shows the whole texture once, without a
            // diagonal seam.
            const Vertex triangle[3] = {
                {-1.0f, 1.0f, 0xFFFFFFFFu, 0.0f, 0.0f},
                {-1.0f, -3.0f, 0xFFFFFFFFu, 0.0f, 2.0f},
                {3.0f, 1.0f, 0xFFFFFFFFu, 2.0f, 0.0f},
            };
            static_assert(sizeof(triangle) == 60);
            if (void* mapped = compositionVertices_->map()) {
                std::memcpy(mapped, triangle, sizeof(triangle));
                compositionVertices_->unmap();
            }
        }
    }

    // Uploads have their own queue and list because a texture may be created in the middle of a
    // frame, while the frame's list is still being recorded. If the list or the fence is missing,
    // the texture functions return false.
    copyQueue_ = device->createCommandQueue(RenderCommandListType_COPY);
    if (copyQueue_) copyCommandList_ = copyQueue_->createCommandList();
    copyFence_ = device->createCommandFence();
}

// Destruction in the middle of a frame finds the buffers still mapped, so they are unmapped before
// the members are freed.
RmlRenderInterface_Lumo_impl::~RmlRenderInterface_Lumo_impl() {
    for (UploadBuffer* buffer : {&vertexBuffer_, &indexBuffer_}) {
        if (buffer->mapped != nullptr) buffer->buffer->unmap();
        buffer->mapped = nullptr;
    }
}

// Replaces the buffer without copying its contents: draws already recorded refer to the old
// buffer, and new data starts at offset 0 of the new one. If creation fails, capacity is 0 and
// mapped stays null, which makes append return false.
void RmlRenderInterface_Lumo_impl::resizeUploadBuffer(UploadBuffer& buffer, uint32_t capacity, bool map) {
    // Must come before the move below, since the mapping belongs to the old buffer.
    if (buffer.mapped != nullptr) {
        buffer.buffer->unmap();
        buffer.mapped = nullptr;
    }
    // Commands of the current frame may still read the old buffer: it lives until the next frame.
    if (buffer.buffer) retiredBuffers_.push_back(std::move(buffer.buffer));
    buffer.buffer = device_->createBuffer(RenderBufferDesc::UploadBuffer(capacity, buffer.flags));
    buffer.capacity = buffer.buffer ? capacity : 0;
    buffer.used = 0;
    if (map && buffer.buffer) buffer.mapped = static_cast<uint8_t*>(buffer.buffer->map());
}

// Copies the data to the end of the buffer and reports where it starts. If it doesn't fit, the
// buffer is replaced by one of one and a half times the total: with 10000 of 10240 bytes used, 400
// more need 10400, so the new capacity is 15600 and the offset is 0. On false nothing was written
// and `offset` is unchanged.
bool RmlRenderInterface_Lumo_impl::append(UploadBuffer& buffer, const void* data, uint32_t size,
                                          uint32_t& offset) {
    // Summed in 64 bits, because a 32-bit sum could wrap round and seem to fit.
    if (uint64_t(buffer.used) + size > buffer.capacity) {
        const uint64_t needed = uint64_t(buffer.used) + size;
        const uint64_t capacity = needed + needed / 2;
        if (capacity > UINT32_MAX) return false;
        resizeUploadBuffer(buffer, uint32_t(capacity), true);
    }
    // Outside a frame, or after a failed creation or mapping, there is nowhere to write.
    if (buffer.mapped == nullptr) return false;
    offset = buffer.used;
    std::memcpy(buffer.mapped + offset, data, size);
    // One buffer takes whole vertices of 20 bytes and the other indices of 4, so offsets stay
    // multiples of 4.
    buffer.used += size;
    return true;
}

// The projection is on the left, so the element's transform acts first, in pixels.
void RmlRenderInterface_Lumo_impl::recomputeCombined() {
    combined_ = multiply(projection_, transform_);
}

// Binds the state shared by the frame's draws, rebuilds the multisampling targets if the size
// changed, and maps the upload buffers. The transform set by SetTransform carries over from the
// previous frame.
void RmlRenderInterface_Lumo_impl::begin_frame(RenderCommandList* commandList, int32_t width,
                                               int32_t height) {
    // An empty frame (a minimised window) records nothing until end_frame.
    if (width <= 0 || height <= 0 || !pipeline_) {
        commandList_ = nullptr;
        return;
    }
    commandList_ = commandList;
    const bool msaa = multisampling_.sampleCount > 1 && msaaPipeline_;
    if (msaa) {
        // Both textures have the size of the target, so they are rebuilt when it changes, or when
        // an earlier attempt left no framebuffer.
        if (width != targetWidth_ || height != targetHeight_ || !msaaFramebuffer_) {
            // The framebuffer refers to the old msaaTarget_, so it goes before that texture is
            // replaced.
            msaaFramebuffer_.reset();
            RenderTextureDesc resolveDesc =
                texture2D(uint32_t(width), uint32_t(height), TargetFormat, RenderTextureFlag_RENDER_TARGET);
            resolveDesc.committed = true;
            resolveTarget_ = device_->createTexture(resolveDesc);
            // Copied so that size and format stay equal; a resolve needs them to match.
            RenderTextureDesc msaaDesc = resolveDesc;
            msaaDesc.multisampling = multisampling_;
            msaaTarget_ = device_->createTexture(msaaDesc);
            if (msaaTarget_) {
                const RenderTexture* attachments[] = {msaaTarget_.get()};
                RenderFramebufferDesc framebufferDesc;
                framebufferDesc.colorAttachments = attachments;
                framebufferDesc.colorAttachmentsCount = 1;
                msaaFramebuffer_ = device_->createFramebuffer(framebufferDesc);
            }
            // The set still names the texture that was just replaced.
            if (compositionSet_ && resolveTarget_) {
                compositionSet_->setTexture(textureSetLayout_.gTexture, resolveTarget_.get(),
                                            RenderTextureLayout_SHADER_READ);
            }
        }
        commandList->setPipeline(msaaPipeline_.get());
    } else {
        // No framebuffer is bound on this path: the draws go to the one the caller has bound on
        // the list.
        commandList->setPipeline(pipeline_.get());
    }
    commandList->setGraphicsPipelineLayout(pipelineLayout_.get());
    commandList->setGraphicsDescriptorSet(globalSet_->get(), 0);

    // Stored after the size check above, which compares against the previous frame.
    targetWidth_ = width;
    targetHeight_ = height;
    projection_ = Rml::Matrix4f();
    // Maps pixels with y downwards to clip space with y upwards. At width 1280, x = 640 gives 640
    // * 2 / 1280 - 1 = 0; at height 720, y = 0 gives 1 and y = 720 gives -1.
    projection_.values[0] = 2.0f / float(width);
    projection_.values[5] = -2.0f / float(height);
    // Shrinks depth, so that an element turned out of the plane by a transform isn't soon cut off:
    // z = 1000 becomes 0.1.
    projection_.values[10] = 0.0001f;
    projection_.values[12] = -1.0f;
    projection_.values[13] = 1.0f;
    projection_.values[15] = 1.0f;
    recomputeCombined();

    retiredBuffers_.clear();
    // The mapping lasts until end_frame, and writing starts again at offset 0. A buffer that grew
    // last frame keeps its larger size.
    for (UploadBuffer* buffer : {&vertexBuffer_, &indexBuffer_}) {
        if (buffer->mapped == nullptr && buffer->buffer)
            buffer->mapped = static_cast<uint8_t*>(buffer->buffer->map());
        buffer->used = 0;
    }

    // The barrier must precede the clear, which writes to the texture. Clearing to alpha 0 lets
    // whatever is already in the final framebuffer show through where no geometry was drawn.
    if (msaa && msaaFramebuffer_) {
        const RenderTextureBarrier barrier = {msaaTarget_.get(), RenderTextureLayout_COLOR_WRITE};
        commandList->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &barrier, 1);
        commandList->setFramebuffer(msaaFramebuffer_.get());
        commandList->clearColor(0, RenderColor{0.0f, 0.0f, 0.0f, 0.0f});
    }
}

// With multisampling, resolves the frame's texture and draws the result over `framebuffer`;
// otherwise the draws are already in place and that argument isn't used. Both upload buffers are
// then unmapped and the frame is closed.
void RmlRenderInterface_Lumo_impl::end_frame(RenderCommandList* commandList, RenderFramebuffer* framebuffer) {
    const bool msaa =
        commandList_ != nullptr && multisampling_.sampleCount > 1 && msaaPipeline_ && msaaFramebuffer_;
    if (msaa) {
        const RenderTextureBarrier toResolve[] = {{msaaTarget_.get(), RenderTextureLayout_RESOLVE_SOURCE},
                                                  {resolveTarget_.get(), RenderTextureLayout_RESOLVE_DEST}};
        commandList->barriers(RenderBarrierStage_COPY, nullptr, 0, toResolve, 2);
        commandList->resolveTexture(resolveTarget_.get(), msaaTarget_.get());
        // The layout must be the one that compositionSet_ was given for this texture.
        const RenderTextureBarrier toRead = {resolveTarget_.get(), RenderTextureLayout_SHADER_READ};
        commandList->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toRead, 1);
        commandList->setFramebuffer(framebuffer);
        // The frame's draws used the multisampled pipeline, so the single-sample one is bound now,
        // together with its layout and both sets.
        commandList->setPipeline(pipeline_.get());
        commandList->setGraphicsPipelineLayout(pipelineLayout_.get());
        commandList->setGraphicsDescriptorSet(globalSet_->get(), 0);
        commandList->setGraphicsDescriptorSet(compositionSet_.get(), 1);
        const RenderViewport viewport{0.0f, 0.0f, float(targetWidth_), float(targetHeight_), 0.0f, 1.0f};
        commandList->setViewports(&viewport, 1);
        // The last draw may have left a smaller scissor, which would cut the picture.
        const RenderRect scissor{0, 0, targetWidth_, targetHeight_};
        commandList->setScissors(&scissor, 1);
        RenderVertexBufferView view;
        view.buffer = RenderBufferReference(compositionVertices_.get(), 0);
        view.size = 60;
        view.strideInBytes = VertexStride;
        commandList->setVertexBuffers(0, &view, 1);
        PushConstants push = {};
        // The triangle is already in clip coordinates, so it takes neither projection nor
        // translation.
        const Rml::Matrix4f identity;
        std::memcpy(push.matrix, identity.values, sizeof(push.matrix));
        commandList->setGraphicsPushConstants(0, &push, 0, PushConstantSize);
        commandList->drawInstanced(3, 1, 0, 0);
    }
    for (UploadBuffer* buffer : {&vertexBuffer_, &indexBuffer_}) {
        if (buffer->mapped != nullptr) buffer->buffer->unmap();
        buffer->mapped = nullptr;
        buffer->used = 0;
    }
    // From here until the next begin_frame, RenderGeometry returns at once.
    commandList_ = nullptr;
}

// Clamping waits until a draw, when the target size is known.
void RmlRenderInterface_Lumo_impl::SetScissorRegion(int x, int y, int width, int height) {
    scissor_[0] = x;
    scissor_[1] = y;
    scissor_[2] = width;
    scissor_[3] = height;
}

// Null means no transform. Draws already recorded keep their matrix, since each one copied it into
// its push constants.
void RmlRenderInterface_Lumo_impl::SetTransform(const Rml::Matrix4f* transform) {
    transform_ = transform != nullptr ? *transform : Rml::Matrix4f();
    recomputeCombined();
}

// Copies vertices and indices into the upload buffers and records one indexed draw, so the
// caller's arrays aren't needed afterwards. Draws that are empty, lie wholly outside the scissor
// or don't fit are dropped silently.
void RmlRenderInterface_Lumo_impl::RenderGeometry(Rml::Vertex* vertices, int num_vertices, int* indices,
                                                  int num_indices, Rml::TextureHandle texture,
                                                  const Rml::Vector2f& translation) {
    if (commandList_ == nullptr || num_vertices <= 0 || num_indices <= 0) return;
    // The two built-in textures are made on first use: a white pixel for untextured geometry and a
    // transparent one for sources LoadTexture didn't find. The upload goes through the copy queue
    // and leaves this frame's list alone.
    if (textures_.count(texture) == 0) {
        if (texture == 0) {
            const uint32_t white = 0xFFFFFFFFu;
            createTextureFromPixels(0, reinterpret_cast<const Rml::byte*>(&white), 1, 1);
        } else if (texture == 1) {
            const uint32_t clear = 0;
            createTextureFromPixels(1, reinterpret_cast<const Rml::byte*>(&clear), 1, 1);
        }
    }
    const auto found = textures_.find(texture);
    if (found == textures_.end()) return; // a handle nobody made: nothing to draw with

    // The scissor rectangle, clamped to the target; an empty one draws nothing.
    RenderRect scissor{0, 0, targetWidth_, targetHeight_};
    if (scissorEnabled_) {
        // Computed in 64 bits and from the unclamped origin. With x = -10 and width 30 the right
        // edge is 20, so the visible part is 0 to 20; x = 100 with the largest int as width gives
        // the target's edge instead of a negative number.
        const int64_t right = int64_t(scissor_[0]) + scissor_[2];
        const int64_t bottom = int64_t(scissor_[1]) + scissor_[3];
        scissor.left = std::clamp(scissor_[0], 0, targetWidth_);
        scissor.top = std::clamp(scissor_[1], 0, targetHeight_);
        scissor.right = int32_t(std::clamp<int64_t>(right, 0, targetWidth_));
        scissor.bottom = int32_t(std::clamp<int64_t>(bottom, 0, targetHeight_));
        if (scissor.right <= scissor.left || scissor.bottom <= scissor.top) return;
    }

    const uint64_t vertexBytes = uint64_t(num_vertices) * VertexStride;
    const uint64_t indexBytes = uint64_t(num_indices) * 4;
    // Keeps the sizes within 32 bits and leaves room for the half that append adds when it grows a
    // buffer.
    if (vertexBytes > UINT32_MAX / 2 || indexBytes > UINT32_MAX / 2) return;
    uint32_t vertexOffset = 0, indexOffset = 0;
    // Both copies come before any recording, so a failure leaves the command list as it was.
    if (!append(vertexBuffer_, vertices, uint32_t(vertexBytes), vertexOffset)) return;
    if (!append(indexBuffer_, indices, uint32_t(indexBytes), indexOffset)) return;

    RenderCommandList* list = commandList_;
    const RenderViewport viewport{0.0f, 0.0f, float(targetWidth_), float(targetHeight_), 0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    RenderIndexBufferView indexView;
    // The buffer pointers are read after both appends, because growth may have replaced a buffer.
    indexView.buffer = RenderBufferReference(indexBuffer_.buffer.get(), indexOffset);
    indexView.size = uint32_t(indexBytes);
    indexView.format = RenderFormat_R32_UINT;
    list->setIndexBuffer(&indexView);
    RenderVertexBufferView vertexView;
    vertexView.buffer = RenderBufferReference(vertexBuffer_.buffer.get(), vertexOffset);
    vertexView.size = uint32_t(vertexBytes);
    vertexView.strideInBytes = VertexStride;
    list->setVertexBuffers(0, &vertexView, 1);

    TextureEntry& entry = found->second;
    // A new texture isn't yet in the layout its set names. The first draw that uses it records the
    // change, and later draws skip it.
    if (!entry.transitioned) {
        const RenderTextureBarrier barrier = {entry.texture.get(), RenderTextureLayout_SHADER_READ};
        list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &barrier, 1);
        entry.transitioned = true;
    }
    list->setGraphicsDescriptorSet(entry.set.get(), 1);
    PushConstants push;
    std::memcpy(push.matrix, combined_.values, sizeof(push.matrix));
    push.translation[0] = translation.x;
    push.translation[1] = translation.y;
    list->setGraphicsPushConstants(0, &push, 0, PushConstantSize);
    // First index and base vertex are 0 because the two views already start at this draw's
    // offsets; the library's indices work unchanged.
    list->drawIndexedInstanced(uint32_t(num_indices), 1, 0, 0, 0);
}

// Sets hold one texture each, so changing texture between draws means binding another set. Returns
// null if the device gives no set.
std::unique_ptr<RenderDescriptorSet> RmlRenderInterface_Lumo_impl::textureSet(const RenderTexture* texture) {
    std::unique_ptr<RenderDescriptorSet> set = device_->createDescriptorSet(textureSetLayout_.getDesc());
    if (set) set->setTexture(textureSetLayout_.gTexture, texture, RenderTextureLayout_SHADER_READ);
    return set;
}

// Records, submits and then blocks until the fence signals, so a caller may reuse or free its
// staging buffer as soon as this returns. The copy list and fence must exist; the callers test
// them first.
void RmlRenderInterface_Lumo_impl::submitCopy(const std::function<void(RenderCommandList*)>& record) {
    copyCommandList_->begin();
    record(copyCommandList_.get());
    copyCommandList_->end();
    const RenderCommandList* lists[] = {copyCommandList_.get()};
    copyQueue_->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, copyFence_.get());
    copyQueue_->waitForCommandFence(copyFence_.get());
}

// Uploads tightly packed RGBA rows through the shared staging buffer and stores the texture under
// `handle`. On false the map is unchanged.
bool RmlRenderInterface_Lumo_impl::createTextureFromPixels(Rml::TextureHandle handle, const Rml::byte* pixels,
                                                           int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || !copyCommandList_ || !copyFence_) return false;
    std::unique_ptr<RenderTexture> texture = device_->createTexture(
        texture2D(uint32_t(width), uint32_t(height), RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_NONE));
    if (!texture) return false;
    const uint32_t rowBytes = uint32_t(width) * 4;
    // Rows in the staging buffer start at multiples of 256 bytes. A width of 100 gives 400 bytes
    // and a pitch of 512; the copy below takes the pitch in pixels, 512 / 4 = 128.
    const uint32_t pitch = (rowBytes + 255) / 256 * 256;
    const uint64_t size = uint64_t(pitch) * uint32_t(height);
    // Grows with half to spare, so slightly larger images don't each need a new buffer: 100 x 100
    // pixels take 51200 bytes and allocate 76800. The old buffer can go at once, as submitCopy has
    // waited for its last use.
    if (stagingSize_ < size || !stagingBuffer_) {
        const uint64_t grown = size * 3 / 2;
        stagingBuffer_ = device_->createBuffer(RenderBufferDesc::UploadBuffer(grown));
        stagingSize_ = stagingBuffer_ ? grown : 0;
        if (!stagingBuffer_) return false;
    }
    uint8_t* mapped = static_cast<uint8_t*>(stagingBuffer_->map());
    if (mapped == nullptr) return false;
    // Padded rows are copied one by one. When the row length is a multiple of 256, as with 64
    // pixels, the pitch equals it and one copy does for all rows.
    if (rowBytes % 256 != 0) {
        for (int32_t row = 0; row < height; row++) {
            std::memcpy(mapped + uint64_t(row) * pitch, pixels + uint64_t(row) * rowBytes, rowBytes);
        }
    } else {
        std::memcpy(mapped, pixels, size);
    }
    stagingBuffer_->unmap();
    submitCopy([&](RenderCommandList* list) {
        const RenderTextureBarrier barrier = {texture.get(), RenderTextureLayout_COPY_DEST};
        list->barriers(RenderBarrierStage_COPY, nullptr, 0, &barrier, 1);
        list->copyTextureRegion(RenderTextureCopyLocation::fromSubresource(texture.get()),
                                RenderTextureCopyLocation::fromPlacedFootprint(
                                    stagingBuffer_.get(), uint32_t(width), uint32_t(height), 1, pitch / 4));
    });
    std::unique_ptr<RenderDescriptorSet> set = textureSet(texture.get());
    if (!set) return false;
    // emplace would keep an existing entry, so callers pass a handle that isn't in the map.
    textures_.emplace(handle, TextureEntry{std::move(texture), std::move(set), false});
    return true;
}

bool RmlRenderInterface_Lumo_impl::GenerateTexture(Rml::TextureHandle& texture_handle,
                                                   const Rml::byte* source,
                                                   const Rml::Vector2i& source_dimensions) {
    // An image without area becomes the built-in white texture, which ReleaseTexture leaves alone.
    if (source_dimensions.x == 0 || source_dimensions.y == 0) {
        texture_handle = 0;
        return true;
    }
    // The number is used up even if the upload fails, so no two textures share a handle.
    texture_handle = nextHandle_++;
    return createTextureFromPixels(texture_handle, source, source_dimensions.x, source_dimensions.y);
}

// Empties the queue into the cache and the release marks. Releases are merely noted, because this
// also runs inside LoadTexture, while the library is loading; process_image_queue carries them
// out.
void RmlRenderInterface_Lumo_impl::drainImageQueue() {
    ImageFromBytes image;
    while (imageQueue_.try_dequeue(image)) {
        if (image.kind == ImageFromBytes::Release) {
            releaseMarks_.insert(image.source);
        } else {
            // The name is copied first: moving the image takes its `source` along, which would
            // leave no key for the map.
            std::string source = image.source;
            imageCache_[std::move(source)] = std::move(image); // a newer image replaces the cached one
        }
    }
}

// Call it on the thread that runs the library, since releaseSource calls into it. A released name
// is loaded again from the cache, so queueing new bytes and then a release is how a shown image is
// replaced.
void RmlRenderInterface_Lumo_impl::process_image_queue() {
    drainImageQueue();
    std::unordered_set<std::string> marks;
    // The marks are swapped out first, so a callback that leads back to LoadTexture can add new
    // ones without disturbing this loop.
    marks.swap(releaseMarks_);
    for (const std::string& source : marks)
        releaseSource(source);
}

bool RmlRenderInterface_Lumo_impl::LoadTexture(Rml::TextureHandle& texture_handle,
                                               Rml::Vector2i& texture_dimensions, const std::string& source) {
    // Picks up an image queued just before the library asked for it.
    drainImageQueue();
    const auto found = imageCache_.find(source);
    // An unknown name counts as loaded, as the transparent pixel of size 1 x 1. If its image
    // arrives later, a release of the name makes the library ask again.
    if (found == imageCache_.end()) {
        texture_handle = 1;
        texture_dimensions = Rml::Vector2i(1, 1);
        return true;
    }
    const ImageFromBytes& image = found->second;
    if (!copyCommandList_ || !copyFence_) return false;
    // Both are declared outside the copy callbacks because the staging buffer must last until
    // submitCopy has finished waiting.
    std::unique_ptr<Lumo::Texture> texture;
    std::unique_ptr<RenderBuffer> staging;
    if (image.kind == ImageFromBytes::Rgba32) {
        // Pixels come from mods: the bytes must hold every row the size promises.
        if (image.width <= 0 || image.height <= 0 ||
            uint64_t(image.bytes.size()) < uint64_t(image.width) * uint64_t(image.height) * 4) {
            return false;
        }
        texture = std::make_unique<Lumo::Texture>();
        bool ok = false;
        submitCopy([&](RenderCommandList* list) {
            ok = texture->setRGBA8(device_, list, reinterpret_cast<const uint8_t*>(image.bytes.data()),
                                   uint32_t(image.width), uint32_t(image.height), uint32_t(image.width) * 4,
                                   staging);
        });
        // A failed upload still leaves an object behind; dropping it lets the check below cover
        // both kinds of image.
        if (!ok) texture.reset();
    } else if (image.kind == ImageFromBytes::File) {
        const std::vector<uint8_t> bytes(image.bytes.begin(), image.bytes.end());
        submitCopy([&](RenderCommandList* list) {
            texture = Lumo::TextureCache::loadTextureFromBytes(device_, list, bytes, staging);
        });
    }
    staging.reset();
    if (!texture || !texture->texture) return false;
    std::unique_ptr<RenderDescriptorSet> set = textureSet(texture->texture.get());
    if (!set) return false;
    texture_handle = nextHandle_++;
    // Taken from the decoded texture, since a file image is queued with width and height 0.
    texture_dimensions = Rml::Vector2i(int(texture->width), int(texture->height));
    // The hardware texture moves into the entry and the rest of the loader's object is freed on
    // return.
    textures_.emplace(texture_handle, TextureEntry{std::move(texture->texture), std::move(set), false});
    return true;
}

// Handles 0 and 1 are shared by many elements, so they stay.
void RmlRenderInterface_Lumo_impl::ReleaseTexture(Rml::TextureHandle texture) {
    if (texture <= 1) return;
    textures_.erase(texture);
}

// ---------------------------------------------------------------------------------------
// The owning handle.

RmlRenderInterface_Lumo::RmlRenderInterface_Lumo() = default;
RmlRenderInterface_Lumo::~RmlRenderInterface_Lumo() = default;

// The new implementation is complete before it replaces the old one, so an exception during
// construction leaves the old one in use.
void RmlRenderInterface_Lumo::init(varnel::RenderInterface* renderInterface, varnel::RenderDevice* device) {
    auto fresh = std::make_unique<RmlRenderInterface_Lumo_impl>(renderInterface, device);
    impl_ = std::move(fresh);
}

// Later calls on the handle do nothing until init runs again.
void RmlRenderInterface_Lumo::reset() {
    impl_.reset();
}

// Null before init. The adapter belongs to the implementation, so the pointer is invalid after
// reset or another init.
Rml::RenderInterface* RmlRenderInterface_Lumo::get_rml_render_interface() {
    return impl_ ? impl_->GetAdaptedInterface() : nullptr;
}

void RmlRenderInterface_Lumo::begin_frame(varnel::RenderCommandList* commandList, int32_t width,
                                          int32_t height) {
    if (impl_) impl_->begin_frame(commandList, width, height);
}

void RmlRenderInterface_Lumo::end_frame(varnel::RenderCommandList* commandList,
                                        varnel::RenderFramebuffer* framebuffer) {
    if (impl_) impl_->end_frame(commandList, framebuffer);
}

// Copies name and bytes, so the caller's data may go afterwards. Before init the image is dropped,
// not kept for later.
void RmlRenderInterface_Lumo::queue_image_from_bytes_file(const std::string& source,
                                                          const std::vector<char>& bytes) {
    if (impl_) impl_->queue_image(ImageFromBytes{ImageFromBytes::File, 0, 0, source, bytes});
}

// The byte count is checked against the size in LoadTexture, not here.
void RmlRenderInterface_Lumo::queue_image_from_bytes_rgba32(const std::string& source,
                                                            const std::vector<char>& bytes, int32_t width,
                                                            int32_t height) {
    if (impl_) impl_->queue_image(ImageFromBytes{ImageFromBytes::Rgba32, width, height, source, bytes});
}

// Takes effect at the next process_image_queue, not at once.
void RmlRenderInterface_Lumo::queue_image_release(const std::string& source) {
    if (impl_) impl_->queue_image(ImageFromBytes{ImageFromBytes::Release, 0, 0, source, {}});
}

void RmlRenderInterface_Lumo::process_image_queue() {
    if (impl_) impl_->process_image_queue();
}

} // namespace tavrinui
