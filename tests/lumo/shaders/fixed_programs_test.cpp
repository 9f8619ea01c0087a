// Fixed GPU programs of the shader bank run on the machine's device (lavapipe) and compared
// with CPU references: the TMEM decoder against a decoder written from the TMEM decoding rules,
// and the box filter. Each writes its output picture into $LUMO_TEST_PNG_DIR when that is set.
#include "Lumo/shader_bank.h"
#include "tmem_reference.h"
#include "varnel/vulkan_buffer.h"
#include "varnel/vulkan_device.h"
#include "vulkan_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

// Declared outside the unnamed namespace on purpose: inside it, this would name a separate
// function local to this file, and the link would fail. Takes four bytes per pixel in rows without
// padding.
bool writePng(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgba);

namespace {

using namespace varnel;

using Lumo::test::decodeTmemTexel;
using Lumo::test::Texel;
using Lumo::test::TmemTile;

// Has to return a reference even for an unknown symbol, so it records a failure and hands out the
// first module. The test then runs on with the wrong shader but is already marked as failed.
const Lumo::shaders::EmbeddedShader& bankShader(const std::string& symbol) {
    for (size_t i = 0; i < Lumo::shaders::bankCount; ++i) {
        if (symbol == Lumo::shaders::bank[i].symbol) return Lumo::shaders::bank[i];
    }
    ADD_FAILURE() << "no module " << symbol;
    return Lumo::shaders::bank[0];
}

// Does nothing when the variable is unset or empty. A picture that cannot be written fails the
// test but does not stop it, so the remaining cases still run.
void savePicture(const std::string& name, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    const char* dir = std::getenv("LUMO_TEST_PNG_DIR");
    if (dir != nullptr && *dir != 0) {
        EXPECT_TRUE(writePng(std::string(dir) + "/" + name + ".png", width, height, rgba.data()));
    }
}

// The tests share one queue, one command list and one fence. This works because run waits for the
// GPU before it returns: the list is free to be recorded again and the results are ready to be
// mapped.
class FixedPrograms : public test::ValidatedVulkanTest {
protected:
    void SetUp() override {
        ValidatedVulkanTest::SetUp();
        // A fatal assertion leaves only the function it is in, so SetUp must ask for it after each
        // call. Without this the code would go on to use a device that was never created.
        if (HasFatalFailure()) return;
        createDevice();
        if (HasFatalFailure()) return;
        // A direct queue serves the whole fixture, since the tests record compute dispatches,
        // copies and also a draw.
        queue = device->createCommandQueue(RenderCommandListType_DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // use the three objects without checking them.
        ASSERT_TRUE(queue && list && fence);
    }
    // The objects came from the device, so they are released before the base class tears down.
    // This also runs after a failed SetUp, when some pointers are still null; resetting those has
    // no effect.
    void TearDown() override {
        list.reset();
        fence.reset();
        queue.reset();
        ValidatedVulkanTest::TearDown();
    }

    // Makes a texture with one mip level and one layer; a 1D texture passes a height of 1. No
    // contents or layout are set here, so a barrier has to come before the first use, and callers
    // assert that the result is not null.
    std::unique_ptr<RenderTexture> texture(RenderTextureDimension dimension, uint32_t width, uint32_t height,
                                           RenderFormat format, RenderTextureFlags flags) {
        RenderTextureDesc desc;
        desc.dimension = dimension;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = format;
        desc.flags = flags;
        return device->createTexture(desc);
    }

    // Records into the list, runs it and waits.
    void run(const std::function<void(RenderCommandList&)>& record) {
        // The callback records everything between begin and end, including its own barriers. It is
        // called before this function returns, so it may capture the caller's locals by reference.
        list->begin();
        record(*list);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        // Blocks until the GPU has finished. Without the wait, read could map a buffer that is
        // still being written, and resources local to the caller could be destroyed while in use.
        queue->waitForCommandFence(fence.get());
    }

    // Call it only after run has returned, as it does no waiting of its own. The cast to the
    // Vulkan buffer is there to reach the allocation, which the cache invalidation below needs.
    std::vector<uint8_t> read(RenderBuffer& buffer, size_t bytes) {
        auto& vulkanBuffer = static_cast<VulkanBuffer&>(buffer);
        std::vector<uint8_t> data(bytes);
        const void* mapped = vulkanBuffer.map(0, nullptr);
        // A failed mapping gives an empty vector, which a size assertion in the caller turns into
        // a clear failure.
        if (mapped == nullptr) return {};
        // Must come before the copy: in memory that is not host-coherent, the CPU could otherwise
        // see stale cached bytes instead of what the GPU wrote.
        vulkanBuffer.device->allocator->invalidateAllocation(vulkanBuffer.allocation, 0, VK_WHOLE_SIZE);
        std::memcpy(data.data(), mapped, bytes);
        vulkanBuffer.unmap(0, nullptr);
        return data;
    }

    // A compute pipeline of a bank module over the descriptor sets `sets` (set i from its
    // ranges), with `pushBytes` of push constants.
    struct Compute {
        // Members are destroyed from last to first, so the pipeline and the shader go before the
        // sets and the layout they were created alongside.
        std::unique_ptr<RenderPipelineLayout> layout;
        std::vector<std::unique_ptr<RenderDescriptorSet>> sets;
        std::unique_ptr<RenderShader> shader;
        std::unique_ptr<RenderPipeline> pipeline;
        // Defaults to set 0 for modules that use a single set. An index past the end throws.
        RenderDescriptorSet* set(size_t index = 0) { return sets.at(index).get(); }
        // Binds all the state a dispatch needs, so two programs can follow each other in one list.
        // Pass null for a module without push constants; otherwise push must point to as many
        // bytes as compute was told, since no size is given here.
        void bind(RenderCommandList& l, const void* push) const {
            l.setPipeline(pipeline.get());
            l.setComputePipelineLayout(layout.get());
            for (size_t i = 0; i < sets.size(); ++i) {
                // The position in the vector is the set number in the shader, so sets must be
                // listed without gaps from 0.
                l.setComputeDescriptorSet(sets[i].get(), uint32_t(i));
            }
            if (push != nullptr) {
                l.setComputePushConstants(0, push);
            }
        }
    };
    // Builds layout, sets, shader and pipeline in the order they depend on each other. Failures
    // are reported as expectations and the object is returned anyway, so a test goes on after one.
    // The caller fills the sets before dispatching.
    Compute compute(const std::string& symbol, const std::vector<std::vector<RenderDescriptorRange>>& sets,
                    uint32_t pushBytes) {
        Compute c;
        std::vector<RenderDescriptorSetDesc> setDescs(sets.size());
        for (size_t i = 0; i < sets.size(); ++i) {
            // Only the address of the caller's ranges is stored, so sets must stay alive until the
            // layout and the descriptor sets below have been created.
            setDescs[i].descriptorRanges = sets[i].data();
            setDescs[i].descriptorRangesCount = uint32_t(sets[i].size());
        }
        const RenderPushConstantRange push = {0, 0, 0, pushBytes, RenderShaderStageFlag_COMPUTE};
        RenderPipelineLayoutDesc layoutDesc;
        layoutDesc.pushConstantRanges = &push;
        // Vulkan does not allow a push-constant range of size zero, so a module without push
        // constants gets a layout with no range at all.
        layoutDesc.pushConstantRangesCount = pushBytes ? 1 : 0;
        layoutDesc.descriptorSetDescs = setDescs.data();
        layoutDesc.descriptorSetDescsCount = uint32_t(setDescs.size());
        c.layout = device->createPipelineLayout(layoutDesc);
        for (const RenderDescriptorSetDesc& desc : setDescs) {
            // Each set is made from the same description that went into the layout, which keeps
            // the two compatible when they are bound together.
            c.sets.push_back(device->createDescriptorSet(desc));
            EXPECT_NE(c.sets.back(), nullptr) << symbol;
        }
        const auto& module = bankShader(symbol);
        // The size is passed in bytes, as the bank stores it, and the entry point is the name
        // recorded with the module.
        c.shader = device->createShader(module.words, module.size, module.entry, RenderShaderFormat_SPIRV);
        RenderComputePipelineDesc pipelineDesc;
        pipelineDesc.pipelineLayout = c.layout.get();
        pipelineDesc.computeShader = c.shader.get();
        c.pipeline = device->createComputePipeline(pipelineDesc);
        EXPECT_TRUE(c.layout && c.shader && c.pipeline) << symbol;
        return c;
    }

    // Copies a texture into a new readback buffer (tightly packed rows of `texelBytes`).
    void copyToReadback(RenderCommandList& l, RenderTexture& image, RenderBuffer& readback, uint32_t width,
                        uint32_t height) {
        // The image stays in the copy-source layout afterwards, so a shader that writes it again
        // needs a new barrier first.
        const RenderTextureBarrier toCopy = {&image, RenderTextureLayout_COPY_SOURCE};
        const RenderBufferBarrier readbackBarrier = {&readback, 0};
        l.barriers(RenderBarrierStage_COPY, &readbackBarrier, 1, &toCopy, 1);
        // The destination comes first, then the source. The last argument of the footprint is the
        // row length in texels; giving the width itself leaves no padding, so pixel (x, y) is at
        // index y * width + x.
        l.copyTextureRegion(
            RenderTextureCopyLocation::fromPlacedFootprint(&readback, width, height, 1, width),
            RenderTextureCopyLocation::fromSubresource(&image));
        // The copy is only recorded at this point. The bytes can be read once run has returned.
        l.barriers(RenderBarrierStage_COPY, &readbackBarrier, 1, nullptr, 0);
    }

    // Dispatches `c` over width x height (8 x 8 groups) writing `output` (RGBA8, storage) and
    // returns its pixels.
    std::vector<uint8_t> dispatchToImage(Compute& c, const void* push, RenderTexture& output, uint32_t width,
                                         uint32_t height,
                                         const std::function<void(RenderCommandList&)>& before) {
        // Four bytes per pixel, so the output must be in an 8-bit four-channel format. The buffer
        // is new for each call and is read back before it goes out of scope.
        auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(uint64_t(width) * height * 4));
        run([&](RenderCommandList& l) {
            // Runs first, so uploads and their barriers are recorded ahead of the dispatch that
            // reads them. It may also record nothing.
            before(l);
            // Storage images are written in the general layout. The barrier is repeated on every
            // call because copyToReadback left the image as a copy source the time before.
            const RenderTextureBarrier toGeneral = {&output, RenderTextureLayout_GENERAL};
            l.barriers(RenderBarrierStage_COMPUTE, nullptr, 0, &toGeneral, 1);
            c.bind(l, push);
            // Rounds up to whole groups: 16 x 9 pixels give 2 x 2 groups, which cover 16 x 16, so
            // the last group also runs for rows outside the picture. The 8 must match the group
            // size declared in the shader.
            l.dispatch((width + 7) / 8, (height + 7) / 8, 1);
            copyToReadback(l, output, *readback, width, height);
        });
        return read(*readback, size_t(width) * height * 4);
    }

    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
};

TEST_F(FixedPrograms, TextureDecodeMatchesTheCpuDecoder) {
    // TMEM: random bytes, so every path reads something distinct.
    std::vector<uint8_t> tmem(4096);
    // The seed is fixed and the standard defines the sequence of mt19937 exactly, so each run
    // decodes the same bytes and a failing texel can be reproduced.
    std::mt19937 random(6106);
    for (uint8_t& byte : tmem)
        byte = uint8_t(random());
    // One texel per TMEM byte. The integer format gives the shader the raw byte values, where a
    // normalised one would turn them into fractions.
    auto tmemTexture =
        texture(RenderTextureDimension_TEXTURE_1D, 4096, 1, RenderFormat_R8_UINT, RenderTextureFlag_NONE);
    auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(4096));
    ASSERT_TRUE(tmemTexture && upload);
    void* mapped = upload->map();
    ASSERT_NE(mapped, nullptr);
    std::memcpy(mapped, tmem.data(), tmem.size());
    upload->unmap();

    constexpr uint32_t width = 16, height = 9; // An odd row count: rows 1, 3, ... are word-swapped.
    auto output = texture(RenderTextureDimension_TEXTURE_2D, width, height, RenderFormat_R8G8B8A8_UNORM,
                          RenderTextureFlag_STORAGE);
    ASSERT_TRUE(output);
    // The ranges put the TMEM texture at binding 1 and the output at binding 2. The 32 bytes are
    // the eight words of push below.
    Compute c = compute("textureDecodeCS",
                        {{{RenderDescriptorRangeType_TEXTURE, 1, 1, nullptr},
                          {RenderDescriptorRangeType_READ_WRITE_TEXTURE, 1, 2, nullptr}}},
                        32);
    // The first argument counts descriptors within the set, so index 0 is binding 1 here. The
    // layout is the one the texture will have at the dispatch, not the one it has now.
    c.set()->setTexture(0, tmemTexture.get(), RenderTextureLayout_SHADER_READ);
    c.set()->setTexture(1, output.get(), RenderTextureLayout_GENERAL);

    // One case per row of the decoding table, both palette kinds and an unknown palette kind.
    const TmemTile cases[] = {
        {4, 0, 40, 16, 0, 0},        {0, 0, 40, 16, 0, 0},      {3, 0, 40, 16, 0, 0},
        {2, 0, 40, 16, 0, 7},        {3, 1, 40, 16, 0, 0},      {0, 1, 40, 16, 0, 0},
        {2, 1, 40, 16, 0, 0},        {4, 1, 40, 16, 0, 0},      {0, 2, 8, 32, 0, 0},
        {3, 2, 8, 32, 0, 0},         {2, 2, 8, 32, 0, 0},       {4, 2, 8, 32, 0, 0},
        {0, 3, 16, 32, 0, 0},        {2, 3, 16, 64, 0, 0},      {3, 3, 16, 64, 0, 0},
        {4, 3, 16, 64, 0, 0},        {1, 2, 8, 32, 0, 0},       {2, 1, 64, 16, 0x8000, 0},
        {2, 0, 64, 16, 0x8000, 5},   {2, 1, 64, 16, 0xC000, 0}, {2, 0, 64, 8, 0xC000, 15},
        {0, 2, 1000, 32, 0x4000, 0}, {4, 2, 4000, 32, 0, 0},
    };
    // TMEM is the same for all cases, so it is uploaded only with the first one and stays in the
    // shader-read layout after that.
    bool uploaded = false;
    int index = 0;
    for (const TmemTile& tile : cases) {
        SCOPED_TRACE("fmt " + std::to_string(tile.fmt) + " siz " + std::to_string(tile.siz) + " tlut " +
                     std::to_string(tile.tlut));
        // The order follows the shader's block, with members at 0, 8, 12, 16, 20, 24 and 28: width
        // and height form the pair at 0, and six scalars follow. Here fmt comes before siz.
        const uint32_t push[8] = {width,        height,      tile.fmt,  tile.siz,
                                  tile.address, tile.stride, tile.tlut, tile.palette};
        const std::vector<uint8_t> pixels =
            dispatchToImage(c, push, *output, width, height, [&](RenderCommandList& l) {
                if (uploaded) return;
                // The copy needs the texture as a copy destination, and the dispatch needs it as
                // the descriptor declares it, hence one barrier on each side of the copy.
                const RenderTextureBarrier toCopy = {tmemTexture.get(), RenderTextureLayout_COPY_DEST};
                l.barriers(RenderBarrierStage_COPY, nullptr, 0, &toCopy, 1);
                l.copyTextureRegion(
                    RenderTextureCopyLocation::fromSubresource(tmemTexture.get()),
                    RenderTextureCopyLocation::fromPlacedFootprint(upload.get(), 4096, 1, 1, 4096));
                const RenderTextureBarrier toRead = {tmemTexture.get(), RenderTextureLayout_SHADER_READ};
                l.barriers(RenderBarrierStage_COMPUTE, nullptr, 0, &toRead, 1);
            });
        // Set only after the call, because the callback above reads the flag while the list is
        // being recorded.
        uploaded = true;
        // Guards the indexing below; a failed readback would arrive as an empty vector.
        ASSERT_EQ(pixels.size(), size_t(width) * height * 4);
        int mismatches = 0;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // The reference works from the same TMEM bytes and tile values as the shader, one
                // texel at a time.
                const Texel expected = decodeTmemTexel(tmem.data(), tile, x, y);
                const uint8_t* got = &pixels[(y * width + x) * 4];
                // The counter goes up only when the bytes differ, because && stops at an equal
                // texel. All mismatches are counted but just the first four are printed, which
                // keeps a case that fails on all 144 texels readable.
                if (std::memcmp(got, expected.data(), 4) != 0 && mismatches++ < 4) {
                    ADD_FAILURE() << "texel (" << x << ", " << y << "): got " << int(got[0]) << " "
                                  << int(got[1]) << " " << int(got[2]) << " " << int(got[3]) << ", expected "
                                  << int(expected[0]) << " " << int(expected[1]) << " " << int(expected[2])
                                  << " " << int(expected[3]);
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        // The index follows the order of the cases, so the pictures are texture_decode_0,
        // texture_decode_1 and so on.
        savePicture("texture_decode_" + std::to_string(index++), width, height, pixels);
    }
}

// The box filter: a constant image stays constant; a 2 x 2 checker at scale 2 averages to grey.
TEST_F(FixedPrograms, BoxFilterAverages) {
    // Half the input size in each direction, so that at scale 2 each output pixel covers its own 2
    // x 2 block of input.
    constexpr uint32_t inputSize = 16, outputSize = 8;
    auto input = texture(RenderTextureDimension_TEXTURE_2D, inputSize, inputSize, RenderFormat_R8G8B8A8_UNORM,
                         RenderTextureFlag_NONE);
    auto output = texture(RenderTextureDimension_TEXTURE_2D, outputSize, outputSize,
                          RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_STORAGE);
    auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(inputSize * inputSize * 4));
    ASSERT_TRUE(input && output && upload);
    // The 24 bytes hold three pairs of integers, matching the block at offsets 0, 8 and 16.
    Compute c = compute("boxFilterCS",
                        {{{RenderDescriptorRangeType_TEXTURE, 1, 1, nullptr},
                          {RenderDescriptorRangeType_READ_WRITE_TEXTURE, 1, 2, nullptr}}},
                        24);
    c.set()->setTexture(0, input.get(), RenderTextureLayout_SHADER_READ);
    c.set()->setTexture(1, output.get(), RenderTextureLayout_GENERAL);

    // One input picture, given as a function of the pixel position, and the single colour that all
    // output pixels must have.
    struct Case {
        const char* name;
        std::function<uint32_t(uint32_t, uint32_t)> pixel; // RGBA8 little-endian word
        // In memory order: red, green, blue, alpha. The word 0xFF405080 is stored lowest byte
        // first, which makes it 80 50 40 FF.
        uint8_t expected[4];
    };
    const Case cases[] = {
        {"constant", [](uint32_t, uint32_t) { return 0xFF405080u; }, {0x80, 0x50, 0x40, 0xFF}},
        {"checker",
         [](uint32_t x, uint32_t y) { return (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u; },
         {128, 128, 128, 255}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The same upload buffer is refilled for each case. That is possible because the previous
        // dispatch has already been waited for.
        auto* words = static_cast<uint32_t*>(upload->map());
        ASSERT_NE(words, nullptr);
        for (uint32_t y = 0; y < inputSize; ++y) {
            for (uint32_t x = 0; x < inputSize; ++x)
                words[y * inputSize + x] = test.pixel(x, y);
        }
        upload->unmap();
        // The output size, the scale, and a pair of zeros. 8 output pixels times 2 reach exactly
        // across the 16 input pixels.
        const int32_t push[6] = {int32_t(outputSize), int32_t(outputSize), 2, 2, 0, 0};
        const auto pixels =
            dispatchToImage(c, push, *output, outputSize, outputSize, [&](RenderCommandList& l) {
                // Recorded for each case, since the input picture changes with it. It also brings
                // the input back from the shader-read layout the previous case left it in.
                const RenderTextureBarrier toCopy = {input.get(), RenderTextureLayout_COPY_DEST};
                l.barriers(RenderBarrierStage_COPY, nullptr, 0, &toCopy, 1);
                l.copyTextureRegion(RenderTextureCopyLocation::fromSubresource(input.get()),
                                    RenderTextureCopyLocation::fromPlacedFootprint(upload.get(), inputSize,
                                                                                   inputSize, 1, inputSize));
                const RenderTextureBarrier toRead = {input.get(), RenderTextureLayout_SHADER_READ};
                l.barriers(RenderBarrierStage_COMPUTE, nullptr, 0, &toRead, 1);
            });
        ASSERT_EQ(pixels.size(), size_t(outputSize) * outputSize * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            for (int channel = 0; channel < 4; ++channel) {
                // One step of tolerance allows for rounding: two black and two white pixels
                // average to 127.5, which can become 127 or 128.
                EXPECT_NEAR(int(pixels[i + channel]), int(test.expected[channel]), 1) << "pixel " << i / 4;
            }
        }
        savePicture(std::string("box_filter_") + test.name, outputSize, outputSize, pixels);
    }
}

// A 16-bit RGBA image of console memory: the writing pass decodes every pixel and marks it; after
// the counter reset, the comparing pass counts and marks exactly the pixels that changed.
TEST_F(FixedPrograms, RamChangesWriteEveryPixelAndCountTheChangedOnes) {
    // 32 pixels in one 8 x 4 picture, so a single 8 x 8 group covers it.
    constexpr uint32_t width = 8, height = 4, pixels = width * height;
    std::vector<uint16_t> previous(pixels);
    std::vector<uint16_t> current(pixels);
    std::mt19937 random(5112);
    // Both images start out equal, so the only differences are the ones made on purpose below.
    for (uint32_t i = 0; i < pixels; ++i) {
        previous[i] = uint16_t(random());
        current[i] = previous[i];
    }
    // The indices must be distinct: flipping the same bits twice would restore the pixel, and the
    // number of entries would no longer be the expected count. The first and the last pixel are
    // included.
    const uint32_t changed[] = {0, 5, 9, 17, 31};
    // Flipping bits with XOR guarantees a different value whatever the random pixel was. Bits 11,
    // 6 and 1 are the lowest of the three colour fields, so each colour changes by the smallest
    // step and alpha stays as it was.
    for (uint32_t i : changed)
        current[i] ^= 0x0842; // One bit in each of red, green, blue.

    // Console byte order: the high byte of each pixel first.
    auto ramImage = [&](const std::vector<uint16_t>& image) {
        // The buffer needs the formatted flag because a typed view is created on it below.
        auto buffer =
            device->createBuffer(RenderBufferDesc::UploadBuffer(pixels * 2, RenderBufferFlag_FORMATTED));
        auto* bytes = static_cast<uint8_t*>(buffer->map());
        for (uint32_t i = 0; i < pixels; ++i) {
            // A pixel 0x1234 is stored as 12 34. A 16-bit view on a little-endian machine reads
            // that as 0x3412, so the colour checks also cover the byte order.
            bytes[2 * i] = uint8_t(image[i] >> 8);
            bytes[2 * i + 1] = uint8_t(image[i]);
        }
        buffer->unmap();
        return buffer;
    };
    // Mind the names: newImage holds the pixels of current, and curImage holds those of previous.
    auto newImage = ramImage(current);
    auto curImage = ramImage(previous);
    // The views are referred to by the descriptor sets, so they have to live until the last pass
    // has finished.
    auto newView = newImage->createBufferFormattedView(RenderFormat_R16_UINT);
    auto curView = curImage->createBufferFormattedView(RenderFormat_R16_UINT);
    // A readback buffer that shaders can also write: the count is read straight from it, without a
    // copy.
    auto counter = device->createBuffer(RenderBufferDesc::ReadbackBuffer(4, RenderBufferFlag_STORAGE));
    auto color = texture(RenderTextureDimension_TEXTURE_2D, width, height, RenderFormat_R8G8B8A8_UNORM,
                         RenderTextureFlag_STORAGE);
    auto depth = texture(RenderTextureDimension_TEXTURE_2D, width, height, RenderFormat_R32_FLOAT,
                         RenderTextureFlag_STORAGE);
    auto mask = texture(RenderTextureDimension_TEXTURE_2D, width, height, RenderFormat_R8_UINT,
                        RenderTextureFlag_STORAGE);
    ASSERT_TRUE(newView && curView && counter && color && depth && mask);

    // Both programs get the same ranges, even though ramChangesCS uses only binding 1 of this set.
    // A layout may hold more than the shader uses, and sharing it lets one loop fill the sets of
    // both.
    const std::vector<RenderDescriptorRange> changesRanges = {
        {RenderDescriptorRangeType_FORMATTED_BUFFER, 1, 1, nullptr},
        {RenderDescriptorRangeType_FORMATTED_BUFFER, 1, 2, nullptr},
        {RenderDescriptorRangeType_READ_WRITE_STRUCTURED_BUFFER, 1, 3, nullptr}};
    const std::vector<RenderDescriptorRange> outputRanges = {
        {RenderDescriptorRangeType_READ_WRITE_TEXTURE, 1, 0, nullptr},
        {RenderDescriptorRangeType_READ_WRITE_TEXTURE, 1, 1, nullptr},
        {RenderDescriptorRangeType_READ_WRITE_TEXTURE, 1, 2, nullptr}};
    // The reset program has its counter at binding 0 and takes no push constants, so it needs a
    // layout of its own.
    Compute reset = compute("changeCountResetCS",
                            {{{RenderDescriptorRangeType_READ_WRITE_STRUCTURED_BUFFER, 1, 0, nullptr}}}, 0);
    Compute write = compute("ramChangesCS", {changesRanges, outputRanges}, 36);
    Compute compare = compute("ramChangesCompareCS", {changesRanges, outputRanges}, 36);
    const RenderBufferStructuredView counterView = {4, 0};
    reset.set()->setBuffer(0, counter.get(), 4, &counterView);
    // Loops over pointers because a Compute owns its objects and cannot be copied. Both programs
    // end up with the same buffers and images.
    for (Compute* c : {&write, &compare}) {
        c->set(0)->setBuffer(0, newImage.get(), pixels * 2, nullptr, newView.get());
        c->set(0)->setBuffer(1, curImage.get(), pixels * 2, nullptr, curView.get());
        c->set(0)->setBuffer(2, counter.get(), 4, &counterView);
        c->set(1)->setTexture(0, color.get(), RenderTextureLayout_GENERAL);
        c->set(1)->setTexture(1, depth.get(), RenderTextureLayout_GENERAL);
        c->set(1)->setTexture(2, mask.get(), RenderTextureLayout_GENERAL);
    }
    // Nine words for the 36-byte block: the offset pair, the resolution pair, then five scalars
    // from byte 16 on, of which only siz is not zero.
    const uint32_t push[9] = {0, 0, width, height, 0 /* RGBA */, 2 /* 16-bit */, 0, 0, 0};
    auto colorReadback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(pixels * 4));
    // The mask has one byte per pixel, so its buffer is a quarter the size of the colour one.
    auto maskReadback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(pixels));

    // Resets the counter, runs one program and copies colour and mask out, all in one command
    // list. The next call overwrites the readback buffers and the counter, so results must be read
    // in between.
    auto pass = [&](Compute& c) {
        run([&](RenderCommandList& l) {
            // All three images are written as storage. After the first pass, colour and mask are
            // still copy sources and have to be brought back.
            const RenderTextureBarrier toGeneral[] = {{color.get(), RenderTextureLayout_GENERAL},
                                                      {depth.get(), RenderTextureLayout_GENERAL},
                                                      {mask.get(), RenderTextureLayout_GENERAL}};
            const RenderBufferBarrier counterBarrier = {counter.get(), 0};
            l.barriers(RenderBarrierStage_COMPUTE, &counterBarrier, 1, toGeneral, 3);
            reset.bind(l, nullptr);
            l.dispatch(1, 1, 1);
            // Orders the reset before the counting. Without it the two dispatches could overlap,
            // and the zero could be written over a count already made.
            l.barriers(RenderBarrierStage_COMPUTE, &counterBarrier, 1, nullptr, 0);
            // Replaces the pipeline, the layout and the sets of the reset program, which bind
            // their own set 0.
            c.bind(l, push);
            l.dispatch((width + 7) / 8, (height + 7) / 8, 1);
            l.barriers(RenderBarrierStage_COPY, &counterBarrier, 1, nullptr, 0);
            copyToReadback(l, *color, *colorReadback, width, height);
            // The row length is counted in texels, so the same helper copies the one-byte mask
            // into rows of 8 bytes.
            copyToReadback(l, *mask, *maskReadback, width, height);
        });
    };

    // Writing: every pixel decoded (RGBA5551 widened to 8 bits) and marked; nothing counted.
    pass(write);
    std::vector<uint8_t> colors = read(*colorReadback, pixels * 4);
    std::vector<uint8_t> marks = read(*maskReadback, pixels);
    ASSERT_EQ(colors.size(), pixels * 4);
    for (uint32_t i = 0; i < pixels; ++i) {
        // Compared with current, the image bound at binding 1, and not with previous.
        const uint32_t v = current[i];
        // Fills the low three bits with the top three, so the full range is kept: 31 becomes 248 |
        // 7 = 255, 16 becomes 128 | 4 = 132 and 0 stays 0.
        auto widen = [](uint32_t c) { return int((c << 3) | (c >> 2)); };
        // Red is in bits 11 to 15, green in 6 to 10, blue in 1 to 5 and alpha in bit 0, which
        // becomes either 0 or 255.
        EXPECT_EQ(int(colors[i * 4 + 0]), widen((v >> 11) & 31)) << i;
        EXPECT_EQ(int(colors[i * 4 + 1]), widen((v >> 6) & 31)) << i;
        EXPECT_EQ(int(colors[i * 4 + 2]), widen((v >> 1) & 31)) << i;
        EXPECT_EQ(int(colors[i * 4 + 3]), v & 1 ? 255 : 0) << i;
        EXPECT_EQ(int(marks[i]), 1) << i;
    }
    // Comparing whole vectors also catches a failed read, which would give an empty one.
    EXPECT_EQ(read(*counter, 4), std::vector<uint8_t>(4, 0));
    savePicture("ram_changes_write", width, height, colors);

    // Comparing: exactly the changed pixels are counted and marked.
    pass(compare);
    // Read again because the second pass has replaced the contents of the buffer.
    marks = read(*maskReadback, pixels);
    const std::vector<uint8_t> count = read(*counter, 4);
    ASSERT_EQ(count.size(), 4u);
    // Puts the four bytes together with the lowest first. With the list above the result has to be
    // 5.
    EXPECT_EQ(count[0] | count[1] << 8 | count[2] << 16 | count[3] << 24, int(std::size(changed)));
    for (uint32_t i = 0; i < pixels; ++i) {
        // All marks were 1 after the writing pass, so a 0 here shows that the comparing pass also
        // writes the pixels that did not change.
        const bool isChanged = std::find(std::begin(changed), std::end(changed), i) != std::end(changed);
        EXPECT_EQ(int(marks[i]), isChanged ? 1 : 0) << i;
    }
}

// Reinterpretation between RGBA16 and I8 on a 4 x 4 image (8 x 4 in I8): the same row bytes
// read in the other format, against a CPU reference.
TEST_F(FixedPrograms, ReinterpretRgba16AndI8) {
    std::mt19937 random(5131);
    // The same widening from 5 to 8 bits as in the RAM test. It loses nothing: shifting the result
    // right by 3 gives the 5 bits back, so the comparison further down can be exact.
    auto widen = [](uint32_t c) { return uint8_t((c << 3) | (c >> 2)); };
    std::vector<uint16_t> words(16); // 4 x 4 RGBA5551
    for (uint16_t& word : words)
        word = uint16_t(random());

    // The module has a palette texture at binding 2, so one is bound, although the expected values
    // do not depend on it.
    auto tlut = texture(RenderTextureDimension_TEXTURE_1D, 256, 1, RenderFormat_R8G8B8A8_UNORM,
                        RenderTextureFlag_NONE);
    // Sized for the larger of its two uses: the palette copy takes 64 texels, or 256 bytes, and
    // the wider source picture takes 8 x 4 texels, or 128 bytes.
    auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(64 * 4));
    ASSERT_TRUE(tlut && upload);

    struct Case {
        const char* name;
        // A siz of 2 means 16 bits per pixel and 1 means 8 bits. The fmt is 0 for RGBA and 4 for
        // I.
        uint32_t srcWidth, srcSiz, srcFmt, dstWidth, dstSiz, dstFmt;
    };
    // The widths keep the row length in bytes equal: 4 pixels of 2 bytes and 8 pixels of 1 byte
    // are both 8 bytes.
    const Case cases[] = {{"rgba16_to_i8", 4, 2, 0, 8, 1, 4}, {"i8_to_rgba16", 8, 1, 4, 4, 2, 0}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The source picture: the 16-bit words as RGBA, or their bytes (high first) as grey.
        std::vector<uint32_t> source(test.srcWidth * 4);
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < test.srcWidth; ++x) {
                uint32_t rgba;
                if (test.srcSiz == 2) {
                    const uint32_t v = words[y * 4 + x];
                    // Each 5-bit field is widened into its own byte, red lowest. Alpha is made
                    // unsigned before the shift, because 255 << 24 does not fit into a signed int.
                    rgba = widen((v >> 11) & 31) | widen((v >> 6) & 31) << 8 | widen((v >> 1) & 31) << 16 |
                           uint32_t(v & 1 ? 255 : 0) << 24;
                } else {
                    // Two 8-bit pixels share a word, so x / 2 picks the word and the parity of x
                    // picks the byte: 0x1234 gives 0x12 at x = 0 and 0x34 at x = 1.
                    const uint32_t v = words[y * 4 + x / 2];
                    const uint32_t byte = x % 2 == 0 ? v >> 8 : v & 255;
                    // The multiplication repeats the byte in all four channels, alpha included:
                    // 0x12 becomes 0x12121212.
                    rgba = byte * 0x01010101u;
                }
                source[y * test.srcWidth + x] = rgba;
            }
        }
        // Created for each case, because the widths of input and output swap between the two.
        auto input = texture(RenderTextureDimension_TEXTURE_2D, test.srcWidth, 4, RenderFormat_R8G8B8A8_UNORM,
                             RenderTextureFlag_NONE);
        auto output = texture(RenderTextureDimension_TEXTURE_2D, test.dstWidth, 4,
                              RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_STORAGE);
        ASSERT_TRUE(input && output);
        // Overwriting the buffer is possible here because the dispatch of the previous case has
        // finished.
        std::memcpy(upload->map(), source.data(), source.size() * 4);
        upload->unmap();
        Compute c = compute("reinterpretCS",
                            {{{RenderDescriptorRangeType_TEXTURE, 1, 1, nullptr},
                              {RenderDescriptorRangeType_TEXTURE, 1, 2, nullptr},
                              {RenderDescriptorRangeType_READ_WRITE_TEXTURE, 1, 3, nullptr}}},
                            52);
        // Indices 0, 1 and 2 stand for bindings 1, 2 and 3, in the order of the ranges above.
        c.set()->setTexture(0, input.get(), RenderTextureLayout_SHADER_READ);
        c.set()->setTexture(1, tlut.get(), RenderTextureLayout_SHADER_READ);
        c.set()->setTexture(2, output.get(), RenderTextureLayout_GENERAL);
        // Thirteen words for the 52-byte block. The size is the pair at byte 0, and siz comes
        // before fmt for both source and destination, the reverse of the decoder's order.
        uint32_t push[13] = {test.dstWidth,
                             4,
                             0,
                             test.srcSiz,
                             test.srcFmt,
                             test.dstSiz,
                             test.dstFmt,
                             0,
                             3 /* no dither */,
                             0,
                             0,
                             0,
                             0};
        // The member at byte 8 is a float, so its bits are copied into word 2. Assigning 1.0f to
        // the unsigned element would store the integer 1 instead.
        const float sampleScale = 1.0f;
        std::memcpy(&push[2], &sampleScale, 4);
        const auto pixels = dispatchToImage(c, push, *output, test.dstWidth, 4, [&](RenderCommandList& l) {
            const RenderTextureBarrier toCopy[] = {{input.get(), RenderTextureLayout_COPY_DEST},
                                                   {tlut.get(), RenderTextureLayout_COPY_DEST}};
            l.barriers(RenderBarrierStage_COPY, nullptr, 0, toCopy, 2);
            l.copyTextureRegion(RenderTextureCopyLocation::fromSubresource(input.get()),
                                RenderTextureCopyLocation::fromPlacedFootprint(upload.get(), test.srcWidth, 4,
                                                                               1, test.srcWidth));
            // Fills only the first 64 of the 256 palette texels, from the same upload bytes. The
            // barriers around it also bring the palette into the layout its descriptor declares.
            l.copyTextureRegion(RenderTextureCopyLocation::fromSubresource(tlut.get()),
                                RenderTextureCopyLocation::fromPlacedFootprint(upload.get(), 64, 1, 1, 64));
            const RenderTextureBarrier toRead[] = {{input.get(), RenderTextureLayout_SHADER_READ},
                                                   {tlut.get(), RenderTextureLayout_SHADER_READ}};
            l.barriers(RenderBarrierStage_COMPUTE, nullptr, 0, toRead, 2);
        });
        // Four rows of four bytes per pixel, hence 16 bytes for each column.
        ASSERT_EQ(pixels.size(), size_t(test.dstWidth) * 16);
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < test.dstWidth; ++x) {
                uint8_t expected[4];
                // Worked out from the original words and not from the source picture, so the check
                // covers the whole way from one format through the shader to the other.
                if (test.dstSiz == 1) {
                    const uint32_t v = words[y * 4 + x / 2];
                    const uint8_t byte = uint8_t(x % 2 == 0 ? v >> 8 : v & 255);
                    // An intensity pixel has the same value in all four channels, alpha too.
                    std::fill(expected, expected + 4, byte);
                } else {
                    const uint32_t v = words[y * 4 + x];
                    expected[0] = widen((v >> 11) & 31);
                    expected[1] = widen((v >> 6) & 31);
                    expected[2] = widen((v >> 1) & 31);
                    expected[3] = v & 1 ? 255 : 0;
                }
                const uint8_t* got = &pixels[(y * test.dstWidth + x) * 4];
                for (int channel = 0; channel < 4; ++channel) {
                    EXPECT_EQ(int(got[channel]), int(expected[channel]))
                        << "(" << x << ", " << y << ") " << channel;
                }
            }
        }
        savePicture(std::string("reinterpret_") + test.name, test.dstWidth, 4, pixels);
    }
}

// The video-interface output through the linear border sampler: a 64 x 48 picture drawn 1:1
// into an 80 x 60 target shows its texels inside the picture and opaque black beyond it.
TEST_F(FixedPrograms, VideoInterfaceShowsOpaqueBlackOutsideThePicture) {
    // The target is larger than the picture on both axes, which leaves a strip 16 pixels wide at
    // the right and one 12 pixels high at the bottom.
    constexpr uint32_t pictureWidth = 64, pictureHeight = 48, targetWidth = 80, targetHeight = 60;
    std::vector<uint32_t> picture(pictureWidth * pictureHeight);
    for (uint32_t y = 0; y < pictureHeight; ++y) {
        for (uint32_t x = 0; x < pictureWidth; ++x) {
            // No channel can spill into the next: x * 4 reaches 252 and y * 5 reaches 235. Red and
            // green encode the position, while blue alternates like a chequerboard, so sampling
            // even slightly off a texel centre changes the result.
            picture[y * pictureWidth + x] =
                0xFF000000u | (x * 4) | (y * 5) << 8 | ((x ^ y) & 1 ? 0xC0u : 0x40u) << 16;
        }
    }
    auto input = texture(RenderTextureDimension_TEXTURE_2D, pictureWidth, pictureHeight,
                         RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_NONE);
    // The target stores blue first, so the bytes are reordered after the readback.
    auto target = texture(RenderTextureDimension_TEXTURE_2D, targetWidth, targetHeight,
                          RenderFormat_B8G8R8A8_UNORM, RenderTextureFlag_RENDER_TARGET);
    auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(picture.size() * 4));
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(targetWidth * targetHeight * 4));
    ASSERT_TRUE(input && target && upload && readback);
    std::memcpy(upload->map(), picture.data(), picture.size() * 4);
    upload->unmap();
    // The framebuffer description points to this array, so it must exist until the framebuffer has
    // been created.
    const RenderTexture* colorTargets[] = {target.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = colorTargets;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDesc);

    RenderSamplerDesc samplerDesc;
    samplerDesc.minFilter = samplerDesc.magFilter = RenderFilter_LINEAR;
    // Border addressing on both picture axes is what gives black outside. Clamping would stretch
    // the last row and column across the strips.
    samplerDesc.addressU = samplerDesc.addressV = RenderTextureAddressMode_BORDER;
    samplerDesc.addressW = RenderTextureAddressMode_CLAMP;
    samplerDesc.borderColor = RenderBorderColor_OPAQUE_BLACK;
    samplerDesc.comparisonFunc = RenderComparisonFunction_NEVER;
    auto sampler = device->createSampler(samplerDesc);
    // The sampler is built into the set layout as an immutable one, so only the texture is written
    // into the set later. It has to outlive that layout.
    const RenderSampler* immutable[] = {sampler.get()};
    const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType_TEXTURE, 1, 1, nullptr},
                                            {RenderDescriptorRangeType_SAMPLER, 1, 2, immutable}};
    RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = ranges;
    setDesc.descriptorRangesCount = 2;
    // Only the pixel stage is named, because fullScreenVS takes no push constants.
    const RenderPushConstantRange push = {0, 0, 0, 20, RenderShaderStageFlag_PIXEL};
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &push;
    layoutDesc.pushConstantRangesCount = 1;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    auto layout = device->createPipelineLayout(layoutDesc);
    auto set = device->createDescriptorSet(setDesc);
    const auto& vertexModule = bankShader("fullScreenVS");
    const auto& pixelModule = bankShader("videoInterfacePS");
    auto vertexShader = device->createShader(vertexModule.words, vertexModule.size, vertexModule.entry,
                                             RenderShaderFormat_SPIRV);
    auto pixelShader = device->createShader(pixelModule.words, pixelModule.size, pixelModule.entry,
                                            RenderShaderFormat_SPIRV);
    RenderGraphicsPipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.vertexShader = vertexShader.get();
    pipelineDesc.pixelShader = pixelShader.get();
    // Must agree with the format of the texture in the framebuffer the pipeline draws into.
    pipelineDesc.renderTargetFormat[0] = RenderFormat_B8G8R8A8_UNORM;
    pipelineDesc.renderTargetCount = 1;
    auto pipeline = device->createGraphicsPipeline(pipelineDesc);
    ASSERT_TRUE(framebuffer && sampler && layout && set && vertexShader && pixelShader && pipeline);
    set->setTexture(0, input.get(), RenderTextureLayout_SHADER_READ);

    // The video covers the whole target, one texel per pixel; the texture ends at 64 x 48.
    const float textureConstants[5] = {float(targetWidth), float(targetHeight), float(pictureWidth),
                                       float(pictureHeight), 1.0f};
    run([&](RenderCommandList& l) {
        const RenderTextureBarrier toCopy = {input.get(), RenderTextureLayout_COPY_DEST};
        l.barriers(RenderBarrierStage_COPY, nullptr, 0, &toCopy, 1);
        l.copyTextureRegion(RenderTextureCopyLocation::fromSubresource(input.get()),
                            RenderTextureCopyLocation::fromPlacedFootprint(upload.get(), pictureWidth,
                                                                           pictureHeight, 1, pictureWidth));
        // One barrier readies both images: the picture for sampling and the target as a colour
        // attachment.
        const RenderTextureBarrier toDraw[] = {{input.get(), RenderTextureLayout_SHADER_READ},
                                               {target.get(), RenderTextureLayout_COLOR_WRITE}};
        l.barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, toDraw, 2);
        l.setFramebuffer(framebuffer.get());
        const RenderViewport viewport = {0, 0, float(targetWidth), float(targetHeight), 0, 1};
        const RenderRect scissor = {0, 0, int32_t(targetWidth), int32_t(targetHeight)};
        l.setViewports(&viewport, 1);
        l.setScissors(&scissor, 1);
        // No correct pixel has an alpha of 0, so any spot the draw leaves uncovered keeps this
        // colour and fails the comparison.
        l.clearColor(0, {1.0f, 0.0f, 1.0f, 0.0f});
        l.setPipeline(pipeline.get());
        l.setGraphicsPipelineLayout(layout.get());
        l.setGraphicsDescriptorSet(set.get(), 0);
        l.setGraphicsPushConstants(0, textureConstants);
        // Three vertices and no vertex buffer: the vertex shader has to place the triangle itself.
        l.drawInstanced(3, 1, 0, 0);
        // Ends rendering to the target first, since Vulkan does not allow image copies inside a
        // render pass.
        l.setFramebuffer(nullptr);
        copyToReadback(l, *target, *readback, targetWidth, targetHeight);
    });
    const std::vector<uint8_t> bgra = read(*readback, targetWidth * targetHeight * 4);
    ASSERT_EQ(bgra.size(), size_t(targetWidth) * targetHeight * 4);
    std::vector<uint8_t> rgba(bgra.size());
    for (size_t i = 0; i < bgra.size(); i += 4) {
        // Swaps red and blue, so the pixels can be compared with the picture and written as RGBA.
        rgba[i] = bgra[i + 2];
        rgba[i + 1] = bgra[i + 1];
        rgba[i + 2] = bgra[i];
        rgba[i + 3] = bgra[i + 3];
    }
    int mismatches = 0;
    for (uint32_t y = 0; y < targetHeight; ++y) {
        for (uint32_t x = 0; x < targetWidth; ++x) {
            const uint8_t* got = &rgba[(y * targetWidth + x) * 4];
            uint32_t expected = 0xFF000000u; // Opaque black.
            if (x < pictureWidth && y < pictureHeight) {
                expected = picture[y * pictureWidth + x];
            }
            // The alpha byte is made unsigned before the shift, since 255 << 24 would overflow an
            // int.
            const uint32_t word = got[0] | got[1] << 8 | got[2] << 16 | uint32_t(got[3]) << 24;
            // Exact equality holds despite the linear filter. At 1:1 each pixel samples a texel
            // centre, so one texel has the full weight; pixel 64 samples at 64.5, a whole texel
            // past the last centre, and gets only the border.
            if (word != expected && mismatches++ < 4) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << word << " instead of "
                              << expected;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    savePicture("video_interface_linear_border", targetWidth, targetHeight, rgba);
}

} // namespace
