// The TMEM decoding pass recorded through the cache's helper (set, push constants, pipeline of
// the shader library) on the machine's device, under the validation layer, with TMEM uploaded
// as the cache uploads it: the decoding rules' fixed cases, and random TMEM for every (fmt,
// siz, TLUT mode) compared texel by texel with the CPU decoder.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "Lumo/shader_bank.h"
#include "Lumo/shader_library.h"
#include "Lumo/texture_decode.h"
#include "readback.h"
#include "tmem_reference.h"
#include "vulkan_test_support.h"

namespace {

using namespace varnel;
using Texel = std::array<uint8_t, 4>;

class TMEMDecode : public test::ValidatedVulkanTest {
protected:
    void SetUp() override {
        ValidatedVulkanTest::SetUp();
        if (HasFatalFailure()) return;
        createDevice();
        if (HasFatalFailure()) return;
        queue = device->createCommandQueue(RenderCommandListType_DIRECT);
        ASSERT_TRUE(queue);
        library = std::make_unique<Lumo::ShaderLibrary>(false, false);
        library->setup(renderInterface.get(), device.get());
        ASSERT_TRUE(library->textureDecodePipeline && library->textureDecodeLayout);
        set = std::make_unique<Lumo::TextureDecodeDescriptorSet>(device.get());
        upload = device->createBuffer(RenderBufferDesc::UploadBuffer(4096));
        ASSERT_TRUE(set->get() && upload);
    }
    void TearDown() override {
        set.reset();
        upload.reset();
        library.reset();
        queue.reset();
        ValidatedVulkanTest::TearDown();
    }

    static RenderTextureDesc desc(RenderTextureDimension dimension, uint32_t width, uint32_t height,
                                  RenderFormat format, RenderTextureFlags flags) {
        RenderTextureDesc d;
        d.dimension = dimension;
        d.width = width;
        d.height = height;
        d.depth = 1;
        d.mipLevels = 1;
        d.arraySize = 1;
        d.format = format;
        d.flags = flags;
        return d;
    }

    // Uploads the TMEM bytes as the cache does (a one-dimensional R8_UINT texture filled from an
    // upload buffer), decodes and reads the RGBA8 result back.
    std::vector<uint8_t> decode(const std::vector<uint8_t>& tmem, const Lumo::LoadTile& tile, uint32_t width,
                                uint32_t height, uint32_t tlut) {
        Lumo::Texture texture;
        texture.width = width;
        texture.height = height;
        texture.tlut = tlut;
        texture.loadTile = tile;
        texture.decodeTMEM = true;
        texture.tmem = device->createTexture(
            desc(RenderTextureDimension_TEXTURE_1D, 4096, 1, RenderFormat_R8_UINT, RenderTextureFlag_NONE));
        texture.texture = device->createTexture(desc(RenderTextureDimension_TEXTURE_2D, width, height,
                                                     RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_STORAGE));
        EXPECT_TRUE(texture.tmem && texture.texture);
        if (!texture.tmem || !texture.texture) return {};
        std::memcpy(upload->map(), tmem.data(), 4096);
        upload->unmap();
        Lumo::bindTextureDecode(*set, texture);
        lumo_test::runAndWait(*device, *queue, [&](RenderCommandList& list) {
            const RenderTextureBarrier toCopy = {texture.tmem.get(), RenderTextureLayout_COPY_DEST};
            list.barriers(RenderBarrierStage_COPY, nullptr, 0, &toCopy, 1);
            list.copyTextureRegion(
                RenderTextureCopyLocation::fromSubresource(texture.tmem.get()),
                RenderTextureCopyLocation::fromPlacedFootprint(upload.get(), 4096, 1, 1, 4096));
            Lumo::recordTextureDecode(&list, *library, *set, texture);
        });
        return lumo_test::readTexture(*device, *queue, *texture.texture, width, height);
    }

    static Texel texel(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y) {
        const uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<Lumo::ShaderLibrary> library;
    std::unique_ptr<Lumo::TextureDecodeDescriptorSet> set;
    std::unique_ptr<RenderBuffer> upload;
};

Lumo::LoadTile tile(uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmemWord, uint8_t palette = 0) {
    Lumo::LoadTile t;
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = tmemWord;
    t.palette = palette;
    return t;
}

TEST_F(TMEMDecode, FixedCasesOfTheRules) {
    std::vector<uint8_t> tmem(4096, 0);
    for (size_t i = 0; i < tmem.size(); i++)
        tmem[i] = uint8_t(i * 7 + 1);

    // 4-bit I: x = 0 the high nibble, x = 1 the low one; 0xF is opaque white.
    tmem[0] = 0xF3;
    std::vector<uint8_t> out = decode(tmem, tile(4, 0, 1, 0), 2, 1, 0);
    EXPECT_EQ(texel(out, 2, 0, 0), (Texel{255, 255, 255, 255}));
    EXPECT_EQ(texel(out, 2, 1, 0), (Texel{51, 51, 51, 51}));

    // RGBA16: 0xF801 red and opaque, 0xF800 transparent.
    tmem[8] = 0xF8, tmem[9] = 0x01, tmem[10] = 0xF8, tmem[11] = 0x00;
    out = decode(tmem, tile(0, 2, 1, 1), 2, 1, 0);
    EXPECT_EQ(texel(out, 2, 0, 0), (Texel{255, 0, 0, 255}));
    EXPECT_EQ(texel(out, 2, 1, 0), (Texel{255, 0, 0, 0}));

    // Row 1 of a 16-bit texture with stride 16 reads address + 20 and + 21 (IA16: i, i, i, a).
    tmem[20] = 0x11, tmem[21] = 0x22;
    out = decode(tmem, tile(3, 2, 2, 0), 1, 2, 0);
    EXPECT_EQ(texel(out, 1, 0, 1), (Texel{0x11, 0x11, 0x11, 0x22}));

    // RGBA32, x = 1 on row 0 at address 64: red and green at 66, 67, blue and alpha at 2114, 2115.
    out = decode(tmem, tile(0, 3, 2, 8), 2, 1, 0);
    EXPECT_EQ(texel(out, 2, 1, 0), (Texel{tmem[66], tmem[67], tmem[2114], tmem[2115]}));

    // CI8 with an RGBA16 palette and b0 = 3: the colour at 2072 and 2073.
    tmem[128] = 3;
    tmem[2072] = 0xF8, tmem[2073] = 0x01;
    out = decode(tmem, tile(2, 1, 1, 16), 1, 1, 0x8000);
    EXPECT_EQ(texel(out, 1, 0, 0), (Texel{255, 0, 0, 255}));
    // On an odd row the index is read from its swapped place, the palette entry is not.
    tmem[136 + 4] = 3; // row 1 (stride 8) texel 0: offset 8, swapped to 8 + 4
    out = decode(tmem, tile(2, 1, 1, 16), 1, 2, 0x8000);
    EXPECT_EQ(texel(out, 1, 0, 1), (Texel{255, 0, 0, 255}));

    // YUV and an unknown palette mode are opaque black.
    out = decode(tmem, tile(1, 2, 1, 0), 4, 1, 0);
    EXPECT_EQ(texel(out, 4, 3, 0), (Texel{0, 0, 0, 255}));
    out = decode(tmem, tile(2, 1, 1, 16), 1, 1, 0x4000);
    EXPECT_EQ(texel(out, 1, 0, 0), (Texel{0, 0, 0, 255}));
}

// Random TMEM: every (fmt, siz, TLUT mode), odd sizes (rows 1, 3, ... swapped, partial
// groups), stride 0 included, every texel against the CPU decoder.
TEST_F(TMEMDecode, RandomTMEMMatchesTheCpuDecoder) {
    std::mt19937 random(4306);
    std::vector<uint8_t> tmem(4096);
    for (uint8_t& byte : tmem)
        byte = uint8_t(random());
    const uint32_t width = 13, height = 7;
    int cases = 0;
    for (uint32_t tlut : {0u, 0x8000u, 0xC000u}) {
        for (uint8_t fmt = 0; fmt <= 4; fmt++) {
            for (uint8_t siz = 0; siz <= 3; siz++) {
                const uint16_t line = uint16_t(cases % 7 == 3 ? 0 : 1 + random() % 12);
                const Lumo::LoadTile t =
                    tile(fmt, siz, line, uint16_t(random() % 512), uint8_t(random() % 16));
                SCOPED_TRACE(testing::Message() << "fmt " << int(fmt) << " siz " << int(siz) << " tlut "
                                                << tlut << " line " << line << " tmem " << t.tmem);
                const std::vector<uint8_t> out = decode(tmem, t, width, height, tlut);
                ASSERT_EQ(out.size(), size_t(width) * height * 4);
                const Lumo::test::TmemTile reference = {
                    fmt, siz, uint32_t(t.tmem) * 8, uint32_t(line) * 8, tlut, t.palette};
                int mismatches = 0;
                for (uint32_t y = 0; y < height; y++) {
                    for (uint32_t x = 0; x < width; x++) {
                        const Texel expected = Lumo::test::decodeTmemTexel(tmem.data(), reference, x, y);
                        if (texel(out, width, x, y) != expected && mismatches++ < 3) {
                            ADD_FAILURE() << "texel (" << x << ", " << y << ")";
                        }
                    }
                }
                EXPECT_EQ(mismatches, 0);
                cases++;
            }
        }
    }
    EXPECT_EQ(cases, 60);
}

// The module's storage image must be declared RGBA8 (or without format), to match the
// R8G8B8A8_UNORM texture the cache writes.
TEST(TMEMDecodeModule, OutputImageFormatIsRgba8OrUnknown) {
    const Lumo::shaders::EmbeddedShader* module = nullptr;
    for (size_t i = 0; i < Lumo::shaders::bankCount; ++i) {
        if (std::string("textureDecodeCS") == Lumo::shaders::bank[i].symbol) module = &Lumo::shaders::bank[i];
    }
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(module->size % 4, 0u);
    std::vector<uint32_t> words(module->size / 4);
    std::memcpy(words.data(), module->words, module->size);
    int storageImages = 0;
    for (size_t at = 5; at < words.size();) {
        const uint32_t count = words[at] >> 16, opcode = words[at] & 0xFFFF;
        ASSERT_GT(count, 0u);
        if (opcode == 25 && count >= 9 && words[at + 7] == 2) { // OpTypeImage, Sampled = 2 (storage)
            const uint32_t format = words[at + 8];
            EXPECT_TRUE(format == 4 || format == 0) << "image format " << format; // Rgba8, Unknown
            storageImages++;
        }
        at += count;
    }
    EXPECT_EQ(storageImages, 1);
}

} // namespace
