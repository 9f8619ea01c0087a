/*
 * Prepares the queue, command list and fence that a command-list test records and submits with,
 * and builds the textures, layouts, shaders and pipeline descriptions it needs. SetUp runs before
 * a test and TearDown releases the objects afterwards. A typical compute test makes a
 * ConstantsCompute, binds it to the begun list, dispatches, calls submit() and only then reads the
 * result. Several descriptions hold bare pointers to their inputs, so what they point to must live
 * until the object is created.
 */
#include "commands_test_support.h"

#include <cstring>

#include "varnel/shaders/demo_shaders.h"
#include "varnel/vulkan_buffer.h"

namespace varnel::test {

void CommandsTest::SetUp() {
    ResourcesTest::SetUp();
    // A fatal assertion in the base set-up returns only from that function, so it has to be
    // checked here before `device` is used.
    if (HasFatalFailure()) return;
    queue = device->createCommandQueue(RenderCommandListType_DIRECT);
    list = queue->createCommandList();
    fence = device->createCommandFence();
    // A borrowed view of `list` for tests that need Vulkan details. The cast is unchecked and
    // relies on the device being the Vulkan back end's.
    vulkanList = static_cast<VulkanCommandList*>(list.get());
    ASSERT_NE(vulkanList->vk, VK_NULL_HANDLE);
}

void CommandsTest::TearDown() {
    // These objects came from `device`, so they go before the base class tears down, and the list
    // goes before the queue that created it. `vulkanList` must not be used after this.
    list.reset();
    fence.reset();
    queue.reset();
    ResourcesTest::TearDown();
}

// The list must have been begun by the test. Waiting on the fence means the device has finished
// when this returns, so results may be read and resources released.
void CommandsTest::submit() {
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
}

std::unique_ptr<RenderTexture> CommandsTest::makeTexture(uint32_t width, uint32_t height, RenderFormat format,
                                                         RenderTextureFlags flags, uint32_t mipLevels,
                                                         uint32_t sampleCount) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension_TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = mipLevels;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = flags;
    desc.multisampling.sampleCount = sampleCount;
    return device->createTexture(desc);
}

std::unique_ptr<RenderTexture> CommandsTest::makeColorTarget(uint32_t width, uint32_t height,
                                                             RenderFormat format) {
    return makeTexture(width, height, format, RenderTextureFlag_RENDER_TARGET);
}

std::unique_ptr<RenderTexture> CommandsTest::makeDepthTarget(uint32_t width, uint32_t height,
                                                             RenderFormat format) {
    return makeTexture(width, height, format, RenderTextureFlag_DEPTH_TARGET);
}

std::unique_ptr<RenderFramebuffer> CommandsTest::makeFramebuffer(const RenderTexture* color,
                                                                 const RenderTexture* depth) {
    RenderFramebufferDesc desc;
    // Points at the parameter itself, as an array of one. A null colour gives a count of zero, for
    // a framebuffer with depth only.
    desc.colorAttachments = &color;
    desc.colorAttachmentsCount = color != nullptr ? 1 : 0;
    desc.depthAttachment = depth;
    return device->createFramebuffer(desc);
}

CommandsTest::ConstantsCompute
CommandsTest::makeConstantsCompute(const std::vector<RenderSpecConstant>& constants) {
    ConstantsCompute compute;
    static const RenderDescriptorRange range = {RenderDescriptorRangeType_READ_WRITE_STRUCTURED_BUFFER, 1, 0,
                                                nullptr};
    RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = &range;
    setDesc.descriptorRangesCount = 1;
    // Four bytes, the size of the one uint32_t that bind() pushes.
    const RenderPushConstantRange push = {0, 0, 0, 4, RenderShaderStageFlag_COMPUTE};
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &push;
    layoutDesc.pushConstantRangesCount = 1;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    compute.layout = device->createPipelineLayout(layoutDesc);
    // Built from the same description as the layout above, so that the set and the layout match.
    compute.set = device->createDescriptorSet(setDesc);
    // 16 bytes are the four 32-bit words that read() returns.
    compute.results = device->createBuffer(RenderBufferDesc::ReadbackBuffer(16, RenderBufferFlag_STORAGE));
    const RenderBufferStructuredView view = {4, 0};
    compute.set->setBuffer(0, compute.results.get(), 16, &view);
    compute.shader =
        device->createShader(shaders::constantsComputeShader, shaders::constantsComputeShaderSize, "CSMain",
                             RenderShaderFormat_SPIRV);
    RenderComputePipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = compute.layout.get();
    pipelineDesc.computeShader = compute.shader.get();
    // Borrowed from the caller's vector, which outlives the creation call below.
    pipelineDesc.specConstants = constants.data();
    pipelineDesc.specConstantsCount = static_cast<uint32_t>(constants.size());
    compute.pipeline = device->createComputePipeline(pipelineDesc);
    // Moving the struct out moves only the owning pointers, so the objects keep their addresses.
    // Members are destroyed in reverse order of declaration, the pipeline first and its layout
    // last.
    return compute;
}

void CommandsTest::ConstantsCompute::bind(RenderCommandList& list, uint32_t value) const {
    list.setPipeline(pipeline.get());
    // The set and push-constant calls below name no layout, though Vulkan needs one for both, so
    // it is set before them.
    list.setComputePipelineLayout(layout.get());
    list.setComputeDescriptorSet(set.get(), 0);
    list.setComputePushConstants(0, &value);
}

// Call only after submit() has returned. An empty vector means the buffer could not be mapped,
// which a comparison with four expected words will show.
std::vector<uint32_t> CommandsTest::ConstantsCompute::read() const {
    auto* buffer = static_cast<VulkanBuffer*>(results.get());
    std::vector<uint32_t> words(4);
    void* data = buffer->map(0, nullptr);
    if (data == nullptr) return {};
    // Mapped memory need not be coherent in Vulkan. Without this, the copy below could read stale
    // values instead of the shader's.
    buffer->device->allocator->invalidateAllocation(buffer->allocation, 0, VK_WHOLE_SIZE);
    memcpy(words.data(), data, 16);
    buffer->unmap(0, nullptr);
    return words;
}

std::unique_ptr<RenderShader> CommandsTest::makeTriangleVertexShader() {
    return device->createShader(shaders::triangleVertexShader, shaders::triangleVertexShaderSize, "VSMain",
                                RenderShaderFormat_SPIRV);
}

std::unique_ptr<RenderShader> CommandsTest::makeTrianglePixelShader() {
    return device->createShader(shaders::trianglePixelShader, shaders::trianglePixelShaderSize, "PSMain",
                                RenderShaderFormat_SPIRV);
}

std::unique_ptr<RenderPipelineLayout> CommandsTest::makeTintLayout() {
    const RenderPushConstantRange tint = {0, 0, 0, 16, RenderShaderStageFlag_PIXEL};
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &tint;
    layoutDesc.pushConstantRangesCount = 1;
    return device->createPipelineLayout(layoutDesc);
}

// The stride of 24 is two floats of position (8 bytes) plus four of colour (16 bytes), so the
// colour starts at offset 8. The slot and both elements must carry the same slot index.
CommandsTest::TriangleInput::TriangleInput(uint32_t slotIndex, RenderInputSlotClassification classification)
    : slot{slotIndex, 24, classification}, elements{
                                               {"POSITION", 0, 0, RenderFormat_R32G32_FLOAT, slotIndex, 0},
                                               {"COLOR", 0, 1, RenderFormat_R32G32B32A32_FLOAT, slotIndex,
                                                8}} {}

void CommandsTest::TriangleInput::describe(RenderGraphicsPipelineDesc& desc) const {
    desc.inputSlots = &slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = elements;
    desc.inputElementsCount = 2;
}

RenderGraphicsPipelineDesc CommandsTest::trianglePipelineDesc(const RenderPipelineLayout* layout,
                                                              const RenderShader* vertexShader,
                                                              const RenderShader* pixelShader,
                                                              const TriangleInput& input) {
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout;
    desc.vertexShader = vertexShader;
    desc.pixelShader = pixelShader;
    desc.renderTargetFormat[0] = RenderFormat_R8G8B8A8_UNORM;
    desc.renderTargetCount = 1;
    // The returned description points into `input`, so pass a named object that lives until the
    // pipeline is created, not a temporary from an earlier statement.
    input.describe(desc);
    return desc;
}

} // namespace varnel::test
