// The ubershader's three noise pixel modules on lavapipe, against a CPU model of the same random
// source (TEA with the fixed key, then the linear congruential generator) and output formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Lumo/raster_shader.h"
#include "Lumo/shader_bank.h"
#include "readback.h"
#include "varnel/render_descriptor_set_base.h"
#include "vulkan_test_support.h"

namespace {

using namespace varnel;

// Renders noise with one ubershader pixel module per test parameter and compares the result with
// numbers computed on the CPU. The constants below feed both sides: expected() reads them
// directly, while the draw receives the frame count and strength through a constant buffer and the
// render index through push constants. The test builds the pipeline, draws into an RGBA8 target,
// reads it back and checks it pixel by pixel, and only then brightens the pixels for the saved
// image. The mode number has to mean the same in expected(), the module choice, the image names
// and the suite names.
constexpr uint32_t Width = 96, Height = 48;
// RenderIndex must not be 0: it multiplies the pixel position in the seed, so 0 would give every
// pixel the same noise.
constexpr uint32_t FrameCount = 7, RenderIndex = 5;
// The widest output is 30 * 7 = 210 of 255, so clamping cuts only negative values. Above about
// 36.4 the full-range mode would saturate too.
constexpr float Strength = 30.0f;

// Sixteen TEA rounds in wrapping 32-bit arithmetic, returning the second word.
uint32_t teaSecond(uint32_t v0, uint32_t v1) {
    const uint32_t k[4] = {0xA341316Cu, 0xC8013EA4u, 0xAD90777Du, 0x7E95761Eu};
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) {
        sum += 0x9E3779B9u;
        v0 += ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        // Uses the v0 just updated on the line above; swapping the two steps changes the sequence.
        v1 += ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
    }
    return v1;
}

// The expected 8-bit RGB of pixel (x, y) for a mode (0 add, 1 subtract, 2 full-range subtract).
std::array<int, 3> expected(uint32_t x, uint32_t y, int mode) {
    // Packs y above the low 16 bits so that positions do not collide: pixel (2, 1) gives (65536 +
    // 2) * 5 = 327690.
    uint32_t state = teaSecond(FrameCount, (y * 65536u + x) * RenderIndex);
    const float d = Strength * 7.0f / 255.0f;
    std::array<int, 3> out{};
    for (int c = 0; c < 3; ++c) {
        // The state carries over from channel to channel, so red, green and blue must be drawn in
        // this order.
        state = 1664525u * state + 1013904223u;
        // Keeps the low 24 bits, which a float holds exactly, so r lies in [0, 1).
        const float r = float(state & 0xFFFFFFu) / 16777216.0f;
        // In 255ths, r = 0.8 gives 168 - 105 = 63 for mode 0, -63 (clamped to 0) for mode 1 and
        // 210 - 168 = 42 for mode 2.
        float v = mode == 0   ? r * d - Strength * 3.5f / 255.0f
                  : mode == 1 ? -(r * d - Strength * 3.5f / 255.0f)
                              : -(r * d - d);
        v = std::clamp(v, 0.0f, 1.0f);
        out[c] = int(std::lround(v * 255.0f));
    }
    return out;
}

// Built twice by the test: with the device for the set that is bound, and without one to declare
// the same range to the layout builder. Sharing the constructor keeps the two in step.
struct FrameSet : RenderDescriptorSetBase {
    uint32_t frParams;
    explicit FrameSet(RenderDevice* device = nullptr) {
        frParams = addRange(RenderDescriptorRangeType_CONSTANT_BUFFER, 1, 1);
        create(device);
    }
};

class UbershaderNoise : public test::ValidatedVulkanTest, public testing::WithParamInterface<int> {};

TEST_P(UbershaderNoise, MatchesTheModelOfItsRandomSource) {
    const int mode = GetParam();
    const Lumo::RasterModules& modules = Lumo::RasterModules::embedded();
    const Lumo::RasterModule& module = mode == 0   ? modules.noiseAdd
                                       : mode == 1 ? modules.noiseSubtract
                                                   : modules.noiseSubtractFullRange;
    ASSERT_FALSE(module.empty());
    createDevice();

    auto params = device->createBuffer(RenderBufferDesc::UploadBuffer(256, RenderBufferFlag_CONSTANT));
    ASSERT_NE(params, nullptr);
    {
        auto* p = static_cast<uint8_t*>(params->map());
        // The frame count is at byte 0 and the strength at byte 8, after a zero word.
        const uint32_t words[2] = {FrameCount, 0};
        std::memcpy(p, words, 8);
        std::memcpy(p + 8, &Strength, 4);
        params->unmap();
    }
    FrameSet set(device.get());
    ASSERT_NE(set.get(), nullptr);
    set.get()->setBuffer(set.frParams, params.get(), 256);
    FrameSet declaration;
    RenderPipelineLayoutBuilder builder;
    builder.addPushConstant(0, Lumo::RasterShaderUber::PushConstantSize,
                            RenderShaderStageFlag_VERTEX | RenderShaderStageFlag_PIXEL);
    builder.addDescriptorSet(declaration);
    auto layout = builder.create(device.get());
    auto vertex = device->createShader(Lumo::shaders::fullScreenVS, Lumo::shaders::fullScreenVSSize, "VSMain",
                                       RenderShaderFormat_SPIRV);
    auto pixel = device->createShader(module.words, module.size, "PSMain", RenderShaderFormat_SPIRV);
    ASSERT_TRUE(layout && vertex && pixel);
    RenderGraphicsPipelineDesc p;
    p.pipelineLayout = layout.get();
    p.vertexShader = vertex.get();
    p.pixelShader = pixel.get();
    p.renderTargetCount = 1;
    p.renderTargetFormat[0] = RenderFormat_R8G8B8A8_UNORM;
    p.cullMode = RenderCullMode_NONE;
    auto pipeline = device->createGraphicsPipeline(p);
    ASSERT_NE(pipeline, nullptr);

    RenderTextureDesc t;
    t.dimension = RenderTextureDimension_TEXTURE_2D;
    t.width = Width;
    t.height = Height;
    t.depth = 1;
    t.mipLevels = 1;
    t.arraySize = 1;
    t.format = RenderFormat_R8G8B8A8_UNORM;
    t.flags = RenderTextureFlag_RENDER_TARGET;
    auto target = device->createTexture(t);
    ASSERT_NE(target, nullptr);
    const RenderTexture* colors[] = {target.get()};
    RenderFramebufferDesc f;
    f.colorAttachments = colors;
    f.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(f);
    auto queue = device->createCommandQueue(RenderCommandListType_DIRECT);
    lumo_test::runAndWait(*device, *queue, [&](RenderCommandList& l) {
        const RenderTextureBarrier barrier{target.get(), RenderTextureLayout_COLOR_WRITE};
        l.barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &barrier, 1);
        l.setFramebuffer(framebuffer.get());
        const RenderViewport viewport{0, 0, float(Width), float(Height), 0, 1};
        const RenderRect scissor{0, 0, int32_t(Width), int32_t(Height)};
        l.setViewports(&viewport, 1);
        l.setScissors(&scissor, 1);
        l.setPipeline(pipeline.get());
        l.setGraphicsPipelineLayout(layout.get());
        // Word 0 carries the render index that expected() multiplies into its seed.
        const uint32_t constants[8] = {RenderIndex, 0, 0, 0, 0, 0, 0, 0};
        l.setGraphicsPushConstants(0, constants, 0, sizeof(constants));
        l.setGraphicsDescriptorSet(set.get(), 0);
        l.drawInstanced(3, 1, 0, 0);
    });
    std::vector<uint8_t> pixels = lumo_test::readTexture(*device, *queue, *target, Width, Height);
    // Checks for tightly packed rows of four bytes per pixel before the loop indexes them.
    ASSERT_EQ(pixels.size(), size_t(Width) * Height * 4);
    int worst = 0, nonZero = 0;
    for (uint32_t y = 0; y < Height; ++y) {
        for (uint32_t x = 0; x < Width; ++x) {
            const std::array<int, 3> want = expected(x, y, mode);
            const uint8_t* got = &pixels[(y * Width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(int(got[c]) - want[c]));
                nonZero += got[c] != 0;
            }
            ASSERT_EQ(got[3], 0) << x << "," << y;
        }
    }
    // One step of 255 is allowed for rounding differences between the shader and the model.
    EXPECT_LE(worst, 1);
    // Modes 0 and 1 clamp about half of the 13824 channels to 0, so the bound is a third of them,
    // 4608.
    EXPECT_GT(nonZero, int(Width * Height)); // the noise is not flat
    // Shown brighter (x4, opaque) so that the pattern is visible.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        // Runs after the comparison because it overwrites the pixels; 63 becomes 252, and 64 or
        // more saturates at 255.
        for (int c = 0; c < 3; ++c) {
            pixels[i + c] = uint8_t(std::min(255, pixels[i + c] * 4));
        }
        pixels[i + 3] = 255;
    }
    // Indexed by mode, so the order must follow 0, 1, 2.
    const char* names[] = {"ubershader_noise_add", "ubershader_noise_subtract",
                           "ubershader_noise_subtract_full_range"};
    lumo_test::savePng(names[mode], Width, Height, pixels.data());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, UbershaderNoise, testing::Values(0, 1, 2), [](const testing::TestParamInfo<int>& info) {
        return std::string(info.param == 0 ? "add" : info.param == 1 ? "subtract" : "subtract_full_range");
    });

} // namespace
