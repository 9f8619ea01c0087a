/*
 * Runs the shader library and its descriptor set classes on a Vulkan device with validation. Two
 * tests take PairView snapshots of the pair list to see which pipelines and layouts exist, stay or
 * are replaced as the sample count changes. Others build the descriptor set classes with and
 * without a device and repeat the set-up under validation. The last one draws a picture through
 * the three video-interface pipelines, reads the target back and checks its pixels. Each test
 * calls createDevice first, since the interface and device given to setup depend on it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Lumo/descriptor_sets.h"
#include "Lumo/shader_library.h"
#include "readback.h"
#include "vulkan_test_support.h"

namespace {

using namespace varnel;
using varnel::test::ValidatedVulkanTest;

// A borrowed view of one pair at the moment of the snapshot. The pointers own nothing, and a later
// sample-count set-up can replace the objects behind them, so an old view is good for comparing
// addresses but not for calling into. Null means the pair has not been created.
struct PairView {
    const char* stem;
    const RenderPipeline* pipeline;
    const RenderPipelineLayout* layout;
};

// The list expands LUMO_VIEW once per stem; bicubic, for instance, yields the text "bicubic" with
// library.bicubicPipeline.get() and library.bicubicLayout.get(). The list fixes the order, so
// index i is the same pair in each snapshot.
std::vector<PairView> pairsOf(const Lumo::ShaderLibrary& library) {
    return {
#define LUMO_VIEW(stem) {#stem, library.stem##Pipeline.get(), library.stem##Layout.get()},
        LUMO_SHADER_LIBRARY_PAIRS(LUMO_VIEW)
#undef LUMO_VIEW
    };
}

// These pairs stay null after a first set-up with one sample and are left alone when the count
// drops from 4 to 1. They are matched by stem text, so renaming one in the pair list means
// changing it here too.
bool multisampleOnly(const std::string& stem) {
    return stem == "copyColorToDepthMS" || stem == "copyDepthToColorMS" || stem == "textureCopyMS";
}

Lumo::MultisamplingDesc samples(uint32_t count) {
    Lumo::MultisamplingDesc desc;
    desc.sampleCount = count;
    // The tests ask for no custom sample positions, so the sample count is the one setting that
    // varies.
    desc.sampleLocationsEnabled = false;
    return desc;
}

class ShaderLibraryTest : public ValidatedVulkanTest {};

TEST_F(ShaderLibraryTest, SetupAndFourSamplesCreateEveryPair) {
    createDevice();
    for (bool usesHDR : {false, true}) {
        SCOPED_TRACE(usesHDR ? "high colour" : "8-bit colour");
        // Each pass has its own library, destroyed at the end of the pass while the device still
        // exists.
        Lumo::ShaderLibrary library(usesHDR, false);
        library.setup(renderInterface.get(), device.get());
        library.setupMultisamplingShaders(renderInterface.get(), device.get(), samples(4));
        const std::vector<PairView> pairs = pairsOf(library);
        // The length of the whole pair list. Adding a pair changes this number, and the counts in
        // the recording test with it.
        ASSERT_EQ(pairs.size(), 36u);
        for (const PairView& pair : pairs) {
            EXPECT_NE(pair.pipeline, nullptr) << pair.stem;
            EXPECT_NE(pair.layout, nullptr) << pair.stem;
        }
        for (const Lumo::SamplerSet* set : {&library.linearSamplers, &library.nearestSamplers}) {
            for (const auto& sampler : set->samplers) {
                EXPECT_NE(sampler, nullptr);
            }
        }
    }
}

TEST_F(ShaderLibraryTest, OneSampleLeavesTheMultisampleOnlyPairsAsTheyWere) {
    createDevice();
    Lumo::ShaderLibrary library(false, true);
    // The second constructor argument ends up in this member; the other tests here pass false.
    EXPECT_TRUE(library.hardwareResolve);
    library.setup(renderInterface.get(), device.get());
    library.setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
    for (const PairView& pair : pairsOf(library)) {
        // Null is the expected state for these three, because a one-sample set-up skips them. The
        // other pairs from the same set-up, such as postProcess, must exist even at one sample.
        if (multisampleOnly(pair.stem)) {
            EXPECT_EQ(pair.pipeline, nullptr) << pair.stem;
            EXPECT_EQ(pair.layout, nullptr) << pair.stem;
        } else {
            EXPECT_NE(pair.pipeline, nullptr) << pair.stem;
        }
    }

    // 1 -> 4 creates them; 4 -> 1 keeps the 4-sample objects and re-creates the other ms pairs.
    library.setupMultisamplingShaders(renderInterface.get(), device.get(), samples(4));
    // For the re-created pairs these pointers dangle after the next call, so the loops below
    // compare addresses and do not dereference them. The stems are string literals and stay valid.
    const std::vector<PairView> atFour = pairsOf(library);
    library.setupMultisamplingShaders(renderInterface.get(), device.get(), samples(1));
    const std::vector<PairView> backAtOne = pairsOf(library);
    for (size_t i = 0; i < atFour.size(); i++) {
        const std::string stem = atFour[i].stem;
        // Unlike after the first one-sample set-up, no pair may be null now: the multisample-only
        // ones survive from the four-sample call.
        ASSERT_NE(backAtOne[i].pipeline, nullptr) << stem;
        if (multisampleOnly(stem)) {
            EXPECT_EQ(backAtOne[i].pipeline, atFour[i].pipeline) << stem;
            EXPECT_EQ(backAtOne[i].layout, atFour[i].layout) << stem;
        }
    }
    // A selection from the eight pairs that are built again at the new count. A changed address
    // shows that the member now holds another object.
    for (const char* stem :
         {"ramChangesDrawColor", "copyDepthToColor", "postProcess", "visualization", "rspVertexTestZ"}) {
        for (size_t i = 0; i < atFour.size(); i++) {
            if (std::string(atFour[i].stem) == stem) {
                EXPECT_NE(backAtOne[i].pipeline, atFour[i].pipeline) << stem << " was not re-created";
            }
        }
    }
}

TEST_F(ShaderLibraryTest, DescriptorSetClassesDeclareAndCreate) {
    createDevice();
    Lumo::ShaderLibrary library(false, false);
    library.setup(renderInterface.get(), device.get());
    RenderDevice* d = device.get();

    // Without a device only the declaration exists; with one the set is created.
    Lumo::BicubicDescriptorSet declared(library);
    EXPECT_EQ(declared.get(), nullptr);
    ASSERT_EQ(declared.getRanges().size(), 3u);
    EXPECT_EQ(declared.getRanges()[2].type, RenderDescriptorRangeType_SAMPLER);
    ASSERT_NE(declared.getRanges()[2].immutableSampler, nullptr);
    // The declaration points at the library's own sampler, so the library has to outlive the
    // declarations and sets that refer to it.
    EXPECT_EQ(declared.getRanges()[2].immutableSampler[0],
              library.nearestSamplers.samplers[Lumo::SamplerSet::ClampClamp].get());

    // Pointers to the common base let one loop check sets of different classes. The vector is
    // declared after the library and so destroyed before it, which releases the sets ahead of the
    // samplers they name.
    std::vector<std::unique_ptr<RenderDescriptorSetBase>> sets;
    sets.push_back(std::make_unique<Lumo::BicubicDescriptorSet>(library, d));
    sets.push_back(std::make_unique<Lumo::TextureFilterDescriptorSet>(library, d));
    sets.push_back(std::make_unique<Lumo::ComposeDescriptorSet>(library, d));
    sets.push_back(std::make_unique<Lumo::PostProcessDescriptorSet>(library, d));
    // This class takes the sampler itself, since the video-interface layouts differ in which
    // border sampler they hold. The drawing test below makes the same choice for each case.
    sets.push_back(std::make_unique<Lumo::VideoInterfaceDescriptorSet>(
        library.linearSamplers.samplers[Lumo::SamplerSet::BorderBorder].get(), d));
    sets.push_back(std::make_unique<Lumo::RamChangesDrawDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::RamChangesOutputDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::WorldTransformDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::RasterCommonDescriptorSet>(library.linearSamplers,
                                                                     library.nearestSamplers, false, d));
    sets.push_back(std::make_unique<Lumo::TextureArrayDescriptorSet>(false, 8192u, d));
    sets.push_back(std::make_unique<Lumo::FramebufferDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::TestZDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::SmoothNormalDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::ChangeCountDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::RamChangesDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::RamOutputDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::TargetReadDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::BoxFilterDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::RenderTargetCopyDescriptorSet>(d));
    sets.push_back(std::make_unique<Lumo::TextureCopyDescriptorSet>(d));
    for (size_t i = 0; i < sets.size(); i++) {
        EXPECT_NE(sets[i]->get(), nullptr) << "set " << i;
    }

    // Descriptor indices run through the ranges in order.
    Lumo::RasterCommonDescriptorSet common(library.linearSamplers, library.nearestSamplers, false);
    // No device is passed, so the indices and ranges are read from the declaration alone. Index 5
    // is the last position in the leading group of six.
    EXPECT_EQ(common.FrParams, 0u);
    EXPECT_EQ(common.DynamicRenderParams, 5u);
    // The groups add up to 66 ranges; with ray tracing the declaration has one more, 67.
    EXPECT_EQ(common.getRanges().size(), 6u + 18u + 1u + 9u + 5u + 4u + 22u + 1u);
    Lumo::RasterCommonDescriptorSet withRaytracing(library.linearSamplers, library.nearestSamplers, true);
    EXPECT_EQ(withRaytracing.getRanges().size(), common.getRanges().size() + 1);

    // The texture array: a fixed slot range without descriptor indexing, unbounded with it.
    Lumo::TextureArrayDescriptorSet slots(false);
    EXPECT_FALSE(slots.getDesc().lastRangeIsBoundless);
    EXPECT_EQ(slots.getRanges()[0].count, Lumo::TextureArrayDescriptorSet::SlotCount);
    // No size is given here, so the 8192 checked below is the default of the class.
    Lumo::TextureArrayDescriptorSet bindless(true);
    EXPECT_TRUE(bindless.getDesc().lastRangeIsBoundless);
    EXPECT_EQ(bindless.getDesc().boundlessRangeSize, 8192u);
}

TEST_F(ShaderLibraryTest, SamplerSetsAndReleaseOrderLeaveNoValidationError) {
    createDevice();
    {
        // The inner scope destroys the library before the test body ends.
        Lumo::ShaderLibrary library(true, false);
        library.setup(renderInterface.get(), device.get());
        library.setupMultisamplingShaders(renderInterface.get(), device.get(), samples(4));
        // The repeated call with the same count meets members that the first call has already
        // filled, so validation also covers that state.
        library.setupMultisamplingShaders(renderInterface.get(), device.get(), samples(4));
    }
    // The destructor released everything before the device; the harness fails on any validation error.
    SUCCEED();
}

// The three video-interface pipelines draw a 64 x 48 picture 1:1 into an 80 x 60 B8G8R8A8 target through
// the library's own layouts and border samplers: the picture where it is, opaque black around it.
TEST_F(ShaderLibraryTest, VideoInterfacePipelinesDrawThePictureInsideAnOpaqueBlackBorder) {
    createDevice();
    Lumo::ShaderLibrary library(false, false);
    library.setup(renderInterface.get(), device.get());
    auto queue = device->createCommandQueue(RenderCommandListType_DIRECT);
    ASSERT_NE(queue, nullptr);

    // The target exceeds the picture by 16 columns on the right and 12 rows at the bottom. Pixels
    // there sample outside the picture and must show the sampler's border.
    constexpr uint32_t pictureWidth = 64, pictureHeight = 48, targetWidth = 80, targetHeight = 60;
    std::vector<uint32_t> picture(pictureWidth * pictureHeight);
    for (uint32_t y = 0; y < pictureHeight; y++) {
        for (uint32_t x = 0; x < pictureWidth; x++) {
            // Red grows with x and green with y, up to 252 and 235, so neither overflows its byte.
            // Blue alternates between 0xC0 and 0x40 in 8 x 8 blocks. At x = 10, y = 3 red is 40,
            // green is 15, and 1 + 0 is odd, so the word is 0xFFC00F28. A shifted or flipped
            // picture therefore shows up as wrong values.
            picture[y * pictureWidth + x] =
                0xFF000000u | (x * 4) | (y * 5) << 8 | ((x / 8 + y / 8) & 1 ? 0xC0u : 0x40u) << 16;
        }
    }
    auto makeTexture = [&](uint32_t width, uint32_t height, RenderFormat format, RenderTextureFlags flags) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension_TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = format;
        desc.flags = flags;
        return device->createTexture(desc);
    };
    // This format keeps red in the first byte, which is the order of the picture words in
    // little-endian memory, so they can be copied unchanged.
    auto input =
        makeTexture(pictureWidth, pictureHeight, RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_NONE);
    // 64 * 48 texels of 4 bytes make 12288 bytes.
    auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(picture.size() * 4));
    ASSERT_TRUE(input && upload);
    std::memcpy(upload->map(), picture.data(), picture.size() * 4);
    upload->unmap();
    lumo_test::runAndWait(*device, *queue, [&](RenderCommandList& l) {
        // The texture has to be in the copy-destination layout before the copy is recorded.
        const RenderTextureBarrier toCopy = {input.get(), RenderTextureLayout_COPY_DEST};
        l.barriers(RenderBarrierStage_COPY, nullptr, 0, &toCopy, 1);
        // The buffer holds the rows without padding, 64 texels or 256 bytes each, so the row width
        // passed last equals the picture width.
        l.copyTextureRegion(RenderTextureCopyLocation::fromSubresource(input.get()),
                            RenderTextureCopyLocation::fromPlacedFootprint(upload.get(), pictureWidth,
                                                                           pictureHeight, 1, pictureWidth));
        // Moves the input to the layout that setTexture names below. It stays there for all three
        // cases, so no draw has to change it.
        const RenderTextureBarrier toRead = {input.get(), RenderTextureLayout_SHADER_READ};
        l.barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toRead, 1);
    });

    // What to draw with and how strictly to judge it. With exactInside the picture must come back
    // word for word; with closeInside its interior may differ by a tolerance; with neither, pixels
    // inside the picture are checked for alpha alone.
    struct Case {
        const char* name;
        const RenderPipeline* pipeline;
        const RenderPipelineLayout* layout;
        const RenderSampler* sampler;
        bool exactInside;
        bool closeInside;
    };
    // The sampler of a case has to be the one its pipeline layout holds as immutable, because
    // Vulkan requires a bound set's layout to match the pipeline layout.
    const Case cases[] = {
        {"nearest", library.videoInterfaceNearestPipeline.get(), library.videoInterfaceNearestLayout.get(),
         library.nearestSamplers.samplers[Lumo::SamplerSet::BorderBorder].get(), true, true},
        {"linear", library.videoInterfaceLinearPipeline.get(), library.videoInterfaceLinearLayout.get(),
         library.linearSamplers.samplers[Lumo::SamplerSet::BorderBorder].get(), false, true},
        {"pixel_scaling", library.videoInterfacePixelScalingPipeline.get(),
         library.videoInterfacePixelScalingLayout.get(),
         library.linearSamplers.samplers[Lumo::SamplerSet::BorderBorder].get(), false, false},
    };
    // One image with the three results next to each other: 240 x 60 pixels of 4 bytes, 57600
    // bytes.
    std::vector<uint8_t> sideBySide(size_t(targetWidth) * 3 * targetHeight * 4);
    for (size_t c = 0; c < std::size(cases); c++) {
        const Case& test = cases[c];
        SCOPED_TRACE(test.name);
        auto target = makeTexture(targetWidth, targetHeight, RenderFormat_B8G8R8A8_UNORM,
                                  RenderTextureFlag_RENDER_TARGET);
        const RenderTexture* colorTargets[] = {target.get()};
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = colorTargets;
        framebufferDesc.colorAttachmentsCount = 1;
        auto framebuffer = device->createFramebuffer(framebufferDesc);
        Lumo::VideoInterfaceDescriptorSet set(test.sampler, device.get());
        ASSERT_TRUE(target && framebuffer && set.get() && test.pipeline && test.layout);
        set.get()->setTexture(set.gInput, input.get(), RenderTextureLayout_SHADER_READ);
        // Five floats make 20 bytes, the size of the push range that the recording test expects in
        // the linear layout.
        const float constants[5] = {float(targetWidth), float(targetHeight), float(pictureWidth),
                                    float(pictureHeight), 1.0f};
        lumo_test::runAndWait(*device, *queue, [&](RenderCommandList& l) {
            const RenderTextureBarrier toDraw = {target.get(), RenderTextureLayout_COLOR_WRITE};
            l.barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toDraw, 1);
            l.setFramebuffer(framebuffer.get());
            const RenderViewport viewport = {0, 0, float(targetWidth), float(targetHeight), 0, 1};
            const RenderRect scissor = {0, 0, int32_t(targetWidth), int32_t(targetHeight)};
            l.setViewports(&viewport, 1);
            l.setScissors(&scissor, 1);
            // Magenta with zero alpha cannot pass any of the checks below, so a pixel that the
            // draw misses is counted as a mismatch.
            l.clearColor(0, {1.0f, 0.0f, 1.0f, 0.0f});
            l.setPipeline(test.pipeline);
            l.setGraphicsPipelineLayout(test.layout);
            l.setGraphicsDescriptorSet(set.get(), 0);
            l.setGraphicsPushConstants(0, constants);
            // Three vertices and no vertex buffer. This one draw has to cover the whole target,
            // the border area included.
            l.drawInstanced(3, 1, 0, 0);
            l.setFramebuffer(nullptr);
        });
        // The target stores blue first. Swapping the channels gives the byte order of the picture
        // words, so both can be compared directly, and the saved image gets the same order.
        const std::vector<uint8_t> rgba = lumo_test::swapRedBlue(
            lumo_test::readTexture(*device, *queue, *target, targetWidth, targetHeight));
        ASSERT_EQ(rgba.size(), size_t(targetWidth) * targetHeight * 4);
        int mismatches = 0;
        for (uint32_t y = 0; y < targetHeight; y++) {
            for (uint32_t x = 0; x < targetWidth; x++) {
                const uint8_t* got = &rgba[(y * targetWidth + x) * 4];
                // The alpha byte is widened to unsigned before the shift, because shifting 0xFF by
                // 24 does not fit a signed int.
                const uint32_t word = got[0] | got[1] << 8 | got[2] << 16 | uint32_t(got[3]) << 24;
                // A row of the combined image is 240 pixels wide and case c starts at column c *
                // 80. For c = 1, x = 5, y = 2 the pixel index is 480 + 80 + 5 = 565, byte 2260.
                std::memcpy(&sideBySide[((size_t(y) * targetWidth * 3) + c * targetWidth + x) * 4], got, 4);
                // Filtering may blend the picture's last texels with the border one pixel deep.
                const bool inside = x < pictureWidth && y < pictureHeight;
                // The column x = 64 and the row y = 48 just beyond the picture. Pixel (64, 10) may
                // be a blend, while (65, 10) must already be black.
                const bool edge = !inside && x <= pictureWidth && y <= pictureHeight;
                // Leaves out the outermost ring of picture pixels, whose filtering can reach the
                // border: x runs from 1 to 62 and y from 1 to 46.
                const bool interior = x + 1 < pictureWidth && y + 1 < pictureHeight && x > 0 && y > 0;
                // Opacity is the whole check for pixels that enter none of the branches below: the
                // edge, the picture's outer ring in the linear case, and the picture in the
                // pixel_scaling case.
                bool ok = got[3] == 0xFF;
                if (!inside && !edge) {
                    ok = word == 0xFF000000u;
                } else if (test.exactInside && inside) {
                    ok = word == picture[y * pictureWidth + x];
                } else if (test.closeInside && interior) {
                    // The linear set filters anisotropically: at 1:1 lavapipe still blends up to a third of
                    // the neighbours in.
                    const uint32_t expected = picture[y * pictureWidth + x];
                    // The largest step between neighbours is blue's, from 0x40 to 0xC0, which is
                    // 128. A third of that is about 43, within the limit of 48. Alpha needs no
                    // turn here, as ok already holds its check.
                    for (int channel = 0; channel < 3; channel++) {
                        ok =
                            ok && std::abs(int(got[channel]) - int((expected >> (8 * channel)) & 0xFF)) <= 48;
                    }
                }
                // The counter rises for bad pixels alone, because the second operand is evaluated
                // only when ok is false. The first four are reported with their position and word,
                // and the rest are just counted, which keeps the output short.
                if (!ok && mismatches++ < 4) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << word;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
    // A pixel mismatch is a non-fatal failure, so the image is still written then and can be
    // looked at. A failed assertion above returns earlier and leaves no image.
    lumo_test::savePng("shader_library_video_interface", targetWidth * 3, targetHeight, sideBySide.data());
}

} // namespace
