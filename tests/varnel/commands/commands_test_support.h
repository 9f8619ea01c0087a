// A device with one direct queue, a command list and a fence, and small factories of the
// objects command-list tests record with.
#pragma once

#include <memory>

#include "command_recorder.h"
#include "resources_test_support.h"
#include "varnel/vulkan_command_list.h"
#include "varnel/vulkan_texture.h"

namespace varnel::test {

class CommandsTest : public ResourcesTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Ends the list, submits it and waits for it.
    void submit();

    std::unique_ptr<RenderTexture> makeTexture(uint32_t width, uint32_t height, RenderFormat format,
                                               RenderTextureFlags flags, uint32_t mipLevels = 1,
                                               uint32_t sampleCount = 1);
    std::unique_ptr<RenderTexture> makeColorTarget(uint32_t width, uint32_t height,
                                                   RenderFormat format = RenderFormat_R8G8B8A8_UNORM);
    std::unique_ptr<RenderTexture> makeDepthTarget(uint32_t width, uint32_t height,
                                                   RenderFormat format = RenderFormat_D32_FLOAT);
    std::unique_ptr<RenderFramebuffer> makeFramebuffer(const RenderTexture* color,
                                                       const RenderTexture* depth);

    // The compute shader that writes its specialization constants (ids 7, 2, 9) and a push
    // constant into words 0 to 3 of a storage buffer, ready to dispatch.
    struct ConstantsCompute {
        std::unique_ptr<RenderPipelineLayout> layout;
        std::unique_ptr<RenderDescriptorSet> set;
        std::unique_ptr<RenderBuffer> results; // 16 bytes, readable by the host
        std::unique_ptr<RenderShader> shader;
        std::unique_ptr<RenderPipeline> pipeline;
        // Binds pipeline, layout and set and pushes `value`.
        void bind(RenderCommandList& list, uint32_t value) const;
        std::vector<uint32_t> read() const;
    };
    ConstantsCompute makeConstantsCompute(const std::vector<RenderSpecConstant>& constants);

    // The triangle shaders (entry points "VSMain" and "PSMain").
    std::unique_ptr<RenderShader> makeTriangleVertexShader();
    std::unique_ptr<RenderShader> makeTrianglePixelShader();

    // A pipeline layout with the triangle pixel shader's push constant (16 bytes of tint).
    std::unique_ptr<RenderPipelineLayout> makeTintLayout();

    // The triangle shaders' vertex input: a 24-byte record in slot `slotIndex` holding the
    // position (two floats) and then the colour (four floats).
    struct TriangleInput {
        explicit TriangleInput(uint32_t slotIndex = 0, RenderInputSlotClassification classification =
                                                           RenderInputSlotClassification_PER_VERTEX_DATA);
        // Points the description's input slots and elements here (so it must outlive `desc`).
        void describe(RenderGraphicsPipelineDesc& desc) const;
        RenderInputSlot slot;
        RenderInputElement elements[2];
    };

    // The triangle shaders drawing into one R8G8B8A8 target, fed through `input`.
    static RenderGraphicsPipelineDesc trianglePipelineDesc(const RenderPipelineLayout* layout,
                                                           const RenderShader* vertexShader,
                                                           const RenderShader* pixelShader,
                                                           const TriangleInput& input);

    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    VulkanCommandList* vulkanList = nullptr;
};

// A buffer that only answers a device address (for recording ray-tracing calls, which the
// machine's device cannot run).
class AddressOnlyBuffer : public RenderBuffer {
public:
    explicit AddressOnlyBuffer(uint64_t address) : address(address) {}
    void* map(uint32_t, const RenderRange*) override { return nullptr; }
    void unmap(uint32_t, const RenderRange*) override {}
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat) override {
        return nullptr;
    }
    void setName(const std::string&) override {}
    uint64_t getDeviceAddress() const override { return address; }
    uint64_t address;
};

} // namespace varnel::test
