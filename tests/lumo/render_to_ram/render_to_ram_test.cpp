// Render to RAM end to end: display lists fed through the frame state driver, a full sync with
// render to RAM on, and the bytes that reached guest memory checked one by one, including the
// bytes around the drawn area, which must keep what they held.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Lumo/buffer_uploader.h"
#include "Lumo/multisampling.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/rdp.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/texture.h"
#include "Lumo/texture_cache.h"
#include "Lumo/texture_manager.h"
#include "frame_state_driver.h"
#include "rdp_encoder.h"
#include "readback.h"
#include "vulkan_test_support.h"

namespace {

using Lumo::FixedRect;

constexpr uint32_t Image = 0x200000;
constexpr uint32_t ImageEnd = Image + 320 * 240 * 2; // 0x225800

struct Driver : lumo_test::FrameStateDriver {
    // Written for both shapes of the display processor's record: plain fields, or setters over
    // its colour and scissor stacks.
    template <class R = Lumo::RDP> void fillColor(uint32_t color) {
        R& r = rdp();
        if constexpr (requires(R & x) { x.setFillColor(color); })
            r.setFillColor(color);
        else
            r.fillColor = color;
        mark(Lumo::DrawAttribute::FillColor);
    }
    // The reset scissor of the display processor: everything.
    template <class R = Lumo::RDP> void wholeScissor() {
        R& r = rdp();
        if constexpr (requires(R & x) { x.setScissor(uint8_t(0), 0, 0, 8192, 8192); })
            r.setScissor(uint8_t(0), 0, 0, 8192, 8192);
        else
            r.scissor = FixedRect(0, 0, 8192, 8192);
        mark(Lumo::DrawAttribute::Scissor);
    }
    // The host's dummy fill workload: RGBA 16-bit, 320 wide at `address`, fill cycle, one fill
    // rectangle over exactly 320 x 240 pixels, full sync.
    void dummyFill(uint32_t address) { Lumo::runDummyFillWorkload(state, address); }
    // Console byte at guest address a.
    uint8_t byteAt(uint32_t a) const { return rdram[a ^ 3]; }
    void poke(uint32_t a, uint8_t value) { rdram[a ^ 3] = value; }
    uint16_t pixel16(uint32_t a) const { return uint16_t(rdram[a ^ 2] | (rdram[(a ^ 2) + 1] << 8)); }
};

class RenderToRAMTest : public varnel::test::ValidatedVulkanTest {
protected:
    void SetUp() override {
        ValidatedVulkanTest::SetUp();
        createDevice();
        ASSERT_NE(device, nullptr);
        library = std::make_unique<Lumo::ShaderLibrary>(false, true);
        library->setup(renderInterface.get(), device.get());
        Lumo::MultisamplingDesc single;
        single.sampleCount = 1;
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), single);
        cache = std::make_unique<Lumo::RasterShaderCache>(1, 1);
        cache->setup(device.get(), varnel::RenderShaderFormat_SPIRV, *library, single);
        worker = std::make_unique<Lumo::RenderWorker>(device.get(), "Display List Graphics",
                                                      varnel::RenderCommandListType_DIRECT);
        for (auto& u : uploaders)
            u = std::make_unique<Lumo::BufferUploader>(device.get());
        textureDirect = std::make_unique<Lumo::RenderWorker>(device.get(), "Texture Direct",
                                                             varnel::RenderCommandListType_DIRECT);
        textureCopy = std::make_unique<Lumo::RenderWorker>(device.get(), "Texture Copy",
                                                           varnel::RenderCommandListType_COPY);
        textureCache =
            std::make_unique<Lumo::TextureCache>(textureDirect.get(), textureCopy.get(), 0, library.get());
        freshDriver();
    }

    // A new frame state (guest memory zeroed) on the same device.
    void freshDriver() {
        d.reset();
        d = std::make_unique<Driver>();
        Lumo::State::SetupRecord record = d->state.ext;
        record.device = device.get();
        record.framebufferWorker = worker.get();
        record.shaderLibrary = library.get();
        record.rasterShaderCache = cache.get();
        record.uploaders[0] = uploaders[0].get();
        record.uploaders[1] = uploaders[1].get();
        record.textureCache = textureCache.get();
        d->state.setup(record);
        d->wholeScissor();
        d->emulatorConfig.framebufferRenderToRAM = true;
    }

    void TearDown() override {
        d.reset();
        textureCache.reset();
        textureCopy.reset();
        textureDirect.reset();
        for (auto& u : uploaders)
            u.reset();
        worker.reset();
        cache.reset();
        library.reset();
        ValidatedVulkanTest::TearDown();
    }

    // Writes a 16-bit RGBA image of guest memory (widened to 8 bits a channel) as "<name>.png" into
    // $LUMO_TEST_PNG_DIR, else into a folder of its own, and prints the path.
    // `opaque`: the alpha bit (coverage) is not shown.
    void savePng16(const std::string& name, uint32_t address, uint32_t width, uint32_t height,
                   bool opaque = false) {
        std::vector<uint8_t> rgba(size_t(width) * height * 4);
        for (uint32_t i = 0; i < width * height; ++i) {
            const uint32_t p = d->pixel16(address + 2 * i);
            const uint32_t c[3] = {(p >> 11) & 31, (p >> 6) & 31, (p >> 1) & 31};
            for (int k = 0; k < 3; ++k)
                rgba[4 * i + k] = uint8_t((c[k] << 3) | (c[k] >> 2));
            rgba[4 * i + 3] = (opaque || (p & 1)) ? 255 : 0;
        }
        saveRgba(name, width, height, rgba);
    }
    void savePng32(const std::string& name, uint32_t address, uint32_t width, uint32_t height) {
        std::vector<uint8_t> rgba(size_t(width) * height * 4);
        for (uint32_t i = 0; i < width * height * 4; ++i)
            rgba[i] = d->byteAt(address + i);
        saveRgba(name, width, height, rgba);
    }
    void saveRgba(const std::string& name, uint32_t width, uint32_t height,
                  const std::vector<uint8_t>& rgba) {
        std::string path = lumo_test::savePng(name, width, height, rgba.data());
        if (path.empty()) {
            const std::filesystem::path dir =
                std::filesystem::temp_directory_path() / ("lumo_render_to_ram." + std::to_string(getpid()));
            std::filesystem::create_directories(dir);
            path = (dir / (name + ".png")).string();
            if (!lumo_test::writePngFile(path, width, height, rgba.data())) path.clear();
        }
        std::printf("written-back image: %s\n", path.c_str());
    }

    // The first guest address in [from, to) whose byte is not `value`, or `to`.
    uint32_t firstOther(uint32_t from, uint32_t to, uint8_t value) const {
        for (uint32_t a = from; a < to; ++a)
            if (d->byteAt(a) != value) return a;
        return to;
    }

    std::unique_ptr<Lumo::ShaderLibrary> library;
    std::unique_ptr<Lumo::RasterShaderCache> cache;
    std::unique_ptr<Lumo::RenderWorker> worker;
    std::unique_ptr<Lumo::BufferUploader> uploaders[2];
    std::unique_ptr<Lumo::RenderWorker> textureDirect, textureCopy;
    std::unique_ptr<Lumo::TextureCache> textureCache;
    std::unique_ptr<Driver> d;
};

// The dummy fill workload: every pixel of the 320 x 240 image is the fill colour, no byte outside
// it changed, and the next display list finds nothing written by the CPU.
TEST_F(RenderToRAMTest, DummyFillReachesGuestMemoryExactly) {
    d->fillColor(0xF801F801);
    d->dummyFill(Image);
    for (uint32_t a = Image; a < ImageEnd; a += 2)
        ASSERT_EQ(d->pixel16(a), 0xF801) << std::hex << a;
    EXPECT_EQ(firstOther(0, Image, 0), Image);
    EXPECT_EQ(firstOther(ImageEnd, 8u << 20, 0), 8u << 20);
    savePng16("render_to_ram_dummy_fill", Image, 320, 240);

    d->state.checkFramebufferRAMChanges();
    EXPECT_TRUE(d->state.framebuffersChangedInRAM.empty());
    EXPECT_TRUE(d->state.pendingOperations.empty());
    EXPECT_FALSE(d->state.framebuffersWrittenToRAM);
}

// A frame of fills alone is drawn with clears: it does not wait for the ubershader's pipelines
// (the frames shown before a game runs are such frames); a frame with another draw does.
TEST_F(RenderToRAMTest, OnlyFramesWithRasterDrawsWaitForTheUbershader) {
    Lumo::RasterShaderUber* uber = cache->getUber();
    ASSERT_NE(uber, nullptr);
    d->fillColor(0xF801F801);
    d->dummyFill(Image);
    EXPECT_FALSE(uber->ready);
    d->colorImage(Image);
    d->otherMode(0, 0); // one cycle
    d->fillRectangle(FixedRect(0, 0, 40, 40));
    d->state.fullSync();
    EXPECT_TRUE(uber->ready);
}

// A fill of 3 x 1 pixels at the top left: console bytes 0 to 5 hold the colour, the pixel after it
// keeps its RAM value, and so does the rest of the row.
TEST_F(RenderToRAMTest, AnOddWidthSingleRowKeepsTheNextPixel) {
    for (uint32_t a = Image; a < Image + 640; ++a)
        d->poke(a, uint8_t(0xA0 + (a & 7)));
    d->fillColor(0x07C107C1); // opaque green
    d->colorImage(Image, 0, 2, 320);
    d->otherMode(0x382C30, 0);
    d->fillRectangle(FixedRect(0, 0, 12, 4));
    d->state.fullSync();
    const uint8_t expected[6] = {0x07, 0xC1, 0x07, 0xC1, 0x07, 0xC1};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(d->byteAt(Image + i), expected[i]) << i;
    for (uint32_t a = Image + 6; a < Image + 640; ++a)
        ASSERT_EQ(d->byteAt(a), uint8_t(0xA0 + (a & 7))) << std::hex << a;
    EXPECT_EQ(firstOther(0, Image, 0), Image);
    EXPECT_EQ(firstOther(Image + 640, 8u << 20, 0), 8u << 20);
    savePng16("render_to_ram_three_pixels", Image, 320, 1);
}

// A fill inside the image, per colour size: the drawn rows hold the colour over the drawn width,
// the pixels left and right of the rectangle on those rows keep what the RAM held (they were
// loaded into the target first), rows above and below are not written.
TEST_F(RenderToRAMTest, AFillInsideTheImageWritesOnlyItsRows) {
    struct Case {
        const char* name;
        uint8_t siz;
        uint32_t fill;
        uint8_t pixel[4];
    };
    const Case cases[] = {
        {"render_to_ram_rgba16", 2, 0x003F003F, {0x00, 0x3F}},             // opaque blue
        {"render_to_ram_rgba32", 3, 0xFF8000FF, {0xFF, 0x80, 0x00, 0xFF}}, // opaque orange
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshDriver();
        constexpr uint32_t W = 64, H = 32;
        const uint32_t bpp = c.siz == 3 ? 4 : 2;
        const uint32_t end = Image + W * H * bpp;
        for (uint32_t a = Image; a < end; ++a)
            d->poke(a, 0x5A);
        d->fillColor(c.fill);
        d->colorImage(Image, 0, c.siz, W);
        d->otherMode(0x382C30, 0);
        // Pixels (8, 4) to (39, 11) inclusive.
        d->fillRectangle(FixedRect(8 * 4, 4 * 4, 40 * 4, 12 * 4));
        d->state.fullSync();
        for (uint32_t y = 0; y < H; ++y) {
            for (uint32_t x = 0; x < W; ++x) {
                const bool inside = x >= 8 && x < 40 && y >= 4 && y < 12;
                for (uint32_t b = 0; b < bpp; ++b) {
                    const uint32_t a = Image + (y * W + x) * bpp + b;
                    ASSERT_EQ(d->byteAt(a), inside ? c.pixel[b] : 0x5A) << x << "," << y << " byte " << b;
                }
            }
        }
        EXPECT_EQ(firstOther(0, Image, 0), Image);
        EXPECT_EQ(firstOther(end, 8u << 20, 0), 8u << 20);
        if (c.siz == 3)
            savePng32(c.name, Image, W, H);
        else
            savePng16(c.name, Image, W, H);
    }
}

// With four samples a pair's targets are multisampled: the read-back resolves them first, and the
// bytes that reach RAM are those of the single-sampled fill (edges included: a fill covers whole
// pixels). This device has no sample locations, so the description is made by hand.
TEST_F(RenderToRAMTest, FourSamplesAreResolvedBeforeTheReadBack) {
    d.reset();
    Lumo::MultisamplingDesc four;
    four.sampleCount = 4;
    four.sampleLocationsEnabled = false;
    library->setupMultisamplingShaders(renderInterface.get(), device.get(), four);
    cache = std::make_unique<Lumo::RasterShaderCache>(1, 1);
    cache->setup(device.get(), varnel::RenderShaderFormat_SPIRV, *library, four);
    freshDriver();
    d->state.multisampling = four;
    d->state.sampleCountShift = 2;
    constexpr uint32_t W = 64, H = 32;
    const uint32_t end = Image + W * H * 2;
    for (uint32_t a = Image; a < end; ++a)
        d->poke(a, 0x5A);
    d->fillColor(0x003F003F);
    d->colorImage(Image, 0, 2, W);
    d->otherMode(0x382C30, 0);
    d->fillRectangle(FixedRect(8 * 4, 4 * 4, 40 * 4, 12 * 4));
    d->state.fullSync();
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            const bool inside = x >= 8 && x < 40 && y >= 4 && y < 12;
            ASSERT_EQ(d->pixel16(Image + (y * W + x) * 2), inside ? 0x003F : 0x5A5A) << x << "," << y;
        }
    }
    EXPECT_EQ(firstOther(0, Image, 0), Image);
    EXPECT_EQ(firstOther(end, 8u << 20, 0), 8u << 20);
    savePng16("render_to_ram_rgba16_4_samples", Image, W, H);
}

// A rectangle in one-cycle mode that writes the primitive depth: the depth image's drawn rows reach
// RAM from the depth target (format 5), one value over the rectangle, and its other pixels keep what
// RAM held (they were loaded into the depth target first), the cleared farthest depth included.
TEST_F(RenderToRAMTest, DepthIsReadBackOverTheDrawnRows) {
    constexpr uint32_t Depth = 0x300000;
    constexpr uint32_t W = 64, H = 32;
    const uint32_t depthEnd = Depth + W * H * 2;
    for (uint32_t a = Depth; a < depthEnd; ++a)
        d->poke(a, (a & 1) ? 0xFC : 0xFF); // a cleared depth image: 0xFFFC, the farthest depth
    Lumo::RDP& r = d->rdp();
    r.setColorImage(0, 2, W, Image);
    r.setDepthImage(Depth);
    r.setCombine(0xFCFFFFFFFFFE793Cull); // primitive colour
    r.setPrimColor(0, 0, 0xFF0000FF);
    r.setPrimDepth(0x4000, 0);
    r.setOtherMode(0x00000000, 0x00000034); // one cycle; depth from the primitive, compared and updated
    r.fillRect(8 << 2, 4 << 2, 40 << 2, 12 << 2);
    d->state.fullSync();
    const uint16_t drawn = d->pixel16(Depth + (4 * W + 8) * 2);
    EXPECT_NE(drawn, 0xFFFC);
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            const bool inside = x >= 8 && x < 40 && y >= 4 && y < 12;
            ASSERT_EQ(d->pixel16(Depth + (y * W + x) * 2), inside ? drawn : 0xFFFC) << x << "," << y;
        }
    }
    EXPECT_EQ(firstOther(depthEnd, 8u << 20, 0), 8u << 20);
    savePng16("render_to_ram_depth", Depth, W, H);
}

// A pair draws into `Second` with `Image` as its depth image; afterwards the depth image's last usage
// and modified rectangle. It becomes depth only when the pair drew a depth area (its depth width is
// not 0) and wrote depth, loaded the image's rows into the depth target, or copied the image's colour
// content there. A pair that drew no depth area leaves what the preparation left: the copy from the
// colour target forgets the last usage and the rectangle (both targets, and RAM, then hold the same
// picture), rows loaded into an unused image leave it unused, and a depth image stays depth with its
// rectangle.
TEST_F(RenderToRAMTest, TheDepthImageBecomesDepthOnlyWhereThePairDrewDepth) {
    constexpr uint32_t Second = 0x300000;
    constexpr uint32_t W = 32, H = 8;
    // One cycle, depth from the primitive: compared only, or compared and updated.
    constexpr uint32_t Compare = 0x14, Update = 0x34;
    using Lumo::Framebuffer;
    struct Case {
        const char* name;
        bool colorFirst;       // an earlier pair of the frame fills the image as colour
        uint32_t earlierFrame; // other mode of the pair in a frame before (0: none)
        uint32_t mode;         // other mode (low word) of the pair
        bool clearDepthWrite;  // the pair's depth-write flag cleared by hand, its depth area kept
        uint32_t usage;
        bool drawnRect; // the rectangle is the depth area drawn (else the reset rectangle)
    };
    const Case cases[] = {
        {"compared only, after a colour fill: copied, no depth area", true, 0, Compare, false,
         Framebuffer::UsageNone, false},
        {"compared only, unused image: rows loaded, no depth area", false, 0, Compare, false,
         Framebuffer::UsageNone, false},
        {"updated, after a colour fill: copied", true, 0, Update, false, Framebuffer::UsageDepth, true},
        {"updated, unused image: rows loaded", false, 0, Update, false, Framebuffer::UsageDepth, true},
        {"rows loaded, depth area drawn, no depth-write flag", false, 0, Update, true,
         Framebuffer::UsageDepth, true},
        {"compared only, on a depth image", false, Update, Compare, false, Framebuffer::UsageDepth, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshDriver();
        // One frame; returns the pair's drawn depth area.
        auto frame = [&](bool colorFirst, uint32_t mode, bool clearDepthWrite) {
            Lumo::RDP& r = d->rdp();
            if (colorFirst) {
                r.setColorImage(0, 2, W, Image);
                r.setOtherMode(0x382C30, 0);
                r.setFillColor(0xF801F801);
                r.fillRect(0, 0, (W - 1) << 2, (H - 1) << 2);
            }
            r.setColorImage(0, 2, W, Second);
            r.setDepthImage(Image);
            r.setCombine(0xFCFFFFFFFFFE793Cull); // primitive colour
            r.setPrimColor(0, 0, 0x00FF00FF);
            r.setPrimDepth(0x4000, 0);
            r.setOtherMode(0x00000000, mode);
            r.fillRect(0, 0, W << 2, H << 2);
            d->fullSyncFlush();
            Lumo::FramebufferPair& pair = d->state.currentFramebufferPair(false);
            const FixedRect depthRect = pair.drawDepthRect;
            if (clearDepthWrite) pair.depthWrite = false;
            d->state.fullSync();
            return depthRect;
        };
        FixedRect drawn;
        if (c.earlierFrame != 0) {
            drawn = frame(false, c.earlierFrame, false);
            d->state.checkFramebufferRAMChanges();
        }
        const FixedRect pairDepth = frame(c.colorFirst, c.mode, c.clearDepthWrite);
        EXPECT_EQ(pairDepth.isNull(), c.mode == Compare);
        if (c.earlierFrame == 0) drawn = pairDepth;
        const Framebuffer* depth = d->state.framebufferManager.find(Image);
        ASSERT_NE(depth, nullptr);
        EXPECT_TRUE(depth->usedAsDepth);
        EXPECT_EQ(depth->lastRenderTargetUsage, c.usage);
        EXPECT_EQ(depth->modifiedRect, c.drawnRect ? drawn : FixedRect());
    }
}

// Two pairs, two images: both reach guest memory. New framebuffers make their pair wait for the
// pairs before it; once both are known, GPU copies draw them in one batch and without GPU copies
// every pair has a batch of its own.
TEST_F(RenderToRAMTest, EveryPairIsWrittenBackInOneOrSeveralBatches) {
    for (const bool copyWithGPU : {true, false}) {
        SCOPED_TRACE(copyWithGPU ? "copy with GPU" : "without GPU copies");
        freshDriver();
        d->emulatorConfig.framebufferCopyWithGPU = copyWithGPU;
        constexpr uint32_t Second = 0x300000;
        for (uint32_t frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE(frame);
            const uint16_t colors[2] = {uint16_t(frame == 0 ? 0xF801 : 0x003F), uint16_t(0x07C1 + frame * 2)};
            d->state.checkFramebufferRAMChanges();
            d->otherMode(0x382C30, 0);
            d->colorImage(Image, 0, 2, 32);
            d->fillColor(colors[0] * 0x10001u);
            d->fillRectangle(FixedRect(0, 0, 32 * 4, 8 * 4));
            d->colorImage(Second, 0, 2, 32);
            d->fillColor(colors[1] * 0x10001u);
            d->fillRectangle(FixedRect(0, 0, 32 * 4, 8 * 4));
            d->state.fullSync();
            if (frame == 1) {
                EXPECT_EQ(d->state.renderToRAMBatches, copyWithGPU ? 1u : 2u);
            }
            for (uint32_t i = 0; i < 32 * 8; ++i) {
                ASSERT_EQ(d->pixel16(Image + 2 * i), colors[0]) << i;
                ASSERT_EQ(d->pixel16(Second + 2 * i), colors[1]) << i;
            }
            EXPECT_EQ(firstOther(0, Image, 0), Image);
            EXPECT_EQ(firstOther(Image + 512, Second, 0), Second);
            EXPECT_EQ(firstOther(Second + 512, 8u << 20, 0), 8u << 20);
        }
    }
}

// Pair 1 fills a 16-bit image, pair 2 copies it with a texture rectangle into another one: the
// second image in RAM holds the copied colour. With GPU copies the rectangle samples a tile copy of
// pair 1's target; without them pair 2 waits for pair 1 to reach RAM and samples through TMEM.
class TextureRectangleTest : public RenderToRAMTest {
protected:
    static constexpr uint32_t Second = 0x300000;
    static constexpr uint32_t W = 32, H = 8;

    void runCopy(bool copyWithGPU) {
        freshDriver();
        d->emulatorConfig.framebufferCopyWithGPU = copyWithGPU;
        Lumo::RDP& r = d->rdp();
        r.setColorImage(0, 2, W, Image);
        r.setOtherMode(0x382C30, 0);
        r.setFillColor(0xF801F801);
        r.fillRect(0, 0, (W - 1) << 2, (H - 1) << 2);
        r.setColorImage(0, 2, W, Second);
        r.setTextureImage(0, 2, W, Image);
        r.setTile(7, 0, 2, W * 2 / 8, 0, 0, 0, 0, 0, 0, 0, 0);
        r.loadTile(7, 0, 0, (W - 1) << 2, (H - 1) << 2);
        r.setTile(0, 0, 2, W * 2 / 8, 0, 0, 0, 0, 0, 0, 0, 0);
        r.setTileSize(0, 0, 0, (W - 1) << 2, (H - 1) << 2);
        r.setOtherMode(0x00200000 | 0x2C30, 0); // copy cycle
        r.textureRectangle(0, 0, (W - 1) << 2, (H - 1) << 2, 0, 0, 0, 4 << 10, 1 << 10, false);
        d->state.fullSync();
    }
    // The colour bits of every copied pixel; the alpha bit of a copy-cycle pixel is the coverage
    // the decoded texture gives, which this test's stand-in texture does not pin.
    void expectCopied(const std::string& png) {
        for (uint32_t i = 0; i < W * H; ++i) {
            ASSERT_EQ(d->pixel16(Image + 2 * i), 0xF801) << i;
            ASSERT_EQ(d->pixel16(Second + 2 * i) & 0xFFFE, 0xF800) << i;
        }
        EXPECT_EQ(firstOther(Image + W * H * 2, Second, 0), Second);
        EXPECT_EQ(firstOther(Second + W * H * 2, 8u << 20, 0), 8u << 20);
        savePng16(png, Second, W, H);
    }
};

// Without GPU copies pair 2 is a batch of its own: its load reads pair 1's image back from RAM, the
// full sync queues the TMEM upload to the texture cache and the rectangle samples the decoded
// texture. A second frame with the same bytes finds the texture cached and queues nothing.
TEST_F(TextureRectangleTest, WithoutGPUCopiesThroughRAMAndTheTextureCache) {
    runCopy(false);
    ASSERT_EQ(d->state.textureRequests.uploads.size(), 1u);
    const auto upload = d->state.textureRequests.uploads[0];
    EXPECT_FALSE(upload.raw);
    EXPECT_TRUE(d->state.textureManager->uploaded(upload.hash));
    EXPECT_NE(textureCache->useTextureIndex(upload.hash), Lumo::TextureCache::NoTexture);
    expectCopied("render_to_ram_texture_rectangle");
}

// With GPU copies the load of pair 1's image becomes a tile copy of its render target, and the
// rectangle samples that copy (whose texture is larger than the copied tile): nothing goes through
// TMEM or the texture cache.
TEST_F(TextureRectangleTest, WithGPUCopiesThroughATileCopy) {
    runCopy(true);
    EXPECT_TRUE(d->state.textureRequests.uploads.empty());
    EXPECT_TRUE(d->state.textureRequests.uses.empty());
    expectCopied("render_to_ram_texture_rectangle_tile_copy");
}

// A textured rectangle from a hand-built display-processor command list, the whole way: the load
// is recorded while the list runs, replayed at the full sync, the tile's TMEM goes to the texture
// cache, its thread decodes it on the device, and the rectangle samples the decoded texture (or,
// for a tile that may sample more than TMEM holds, the raster shader decodes the raw TMEM image).
// Every drawn pixel is checked against the texel it magnifies; the bytes around stay the fill.
class TexturedDrawTest : public RenderToRAMTest {
protected:
    static constexpr uint32_t Texture = 0x100000, List = 0x10000;
    static constexpr uint32_t W = 64, H = 48, T = 16; // image size; the texture is T x T
    static constexpr uint32_t Left = 8, Top = 8;      // the rectangle's corner; it is 2T square
    static constexpr uint16_t Fill = 0x2109;

    // A different 16-bit colour for every texel.
    static uint16_t texel(uint32_t u, uint32_t v) {
        return uint16_t((((u * 2) & 31) << 11) | (((v * 2) & 31) << 6) | (((u + v) & 31) << 1) | 1);
    }

    // `tileRows`: the rows the tile's clamp covers (T for a tile that fits TMEM).
    void drawFrame(uint32_t tileRows) {
        namespace enc = lumo_test::rdp;
        for (uint32_t v = 0; v < T; ++v)
            for (uint32_t u = 0; u < T; ++u)
                enc::writeU16(d->rdram.data(), Texture + 2 * (v * T + u), texel(u, v));
        // Combiner: both cycles (0 - 0) x 0 + texel 0, colour and alpha.
        const uint32_t ccHigh = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
        const uint32_t ccLow = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) |
                               (1u << 9) | (1u << 6) | (7u << 3) | 1u;
        const uint16_t line = T * 2 / 8;
        enc::Commands list = {
            enc::setColorImage(0, 2, W, Image),
            enc::setScissor(0, 0, 0, W << 2, H << 2),
            enc::setOtherMode(0x300000, 0), // fill cycle
            enc::setFillColor(Fill * 0x10001u),
            enc::fillRectangle(0, 0, (W - 1) << 2, (H - 1) << 2), // fill cycle: lower right included
            enc::pipeSync(),
            enc::setOtherMode(0, 0), // one cycle, point sampling, no blending
            enc::setCombine(ccHigh, ccLow),
            enc::setTextureImage(0, 2, T, Texture),
            enc::setTile(7, 0, 2, line, 0, 0, 0, 0, 0, 0, 0, 0),
            enc::loadSync(),
            enc::loadTile(7, 0, 0, (T - 1) << 2, (T - 1) << 2),
            enc::pipeSync(),
            enc::setTile(0, 0, 2, line, 0, 0, 2, 0, 0, 2, 0, 0), // clamp in s and t
            enc::setTileSize(0, 0, 0, (T - 1) << 2, (tileRows - 1) << 2),
        };
        const enc::Commands rect = enc::rawTextureRectangle(Left << 2, Top << 2, (Left + 2 * T) << 2,
                                                            (Top + 2 * T) << 2, 0, 0, 0, 512, 512);
        list.insert(list.end(), rect.begin(), rect.end());
        list.push_back(enc::fullSync());
        const uint32_t end = enc::writeCommands(d->rdram.data(), List, list);
        d->rdp().loadGBI();
        d->miInterrupt = 0;
        auto at = [&](uint32_t a) { return reinterpret_cast<Lumo::DisplayList*>(d->rdram.data() + a); };
        d->interpreter.runRDPCommands(List, at(List), at(end));
        EXPECT_EQ(d->miInterrupt & 0x20, 0x20u) << "the full sync raised the display processor's interrupt";
    }

    // Each pixel of the 2T x 2T rectangle shows texel (x / 2, y / 2); the rest is the fill.
    void expectMagnified(const std::string& png) {
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < H; ++y) {
            for (uint32_t x = 0; x < W; ++x) {
                const bool inside = x >= Left && x < Left + 2 * T && y >= Top && y < Top + 2 * T;
                const uint16_t want = inside ? texel((x - Left) / 2, (y - Top) / 2) : Fill;
                const uint16_t got = d->pixel16(Image + 2 * (y * W + x));
                if ((got & 0xFFFE) != (want & 0xFFFE) && wrong++ < 8)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got << " instead of "
                                  << want;
            }
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(firstOther(Texture + T * T * 2, Image, 0), Image);
        EXPECT_EQ(firstOther(Image + W * H * 2, 8u << 20, 0), 8u << 20);
        savePng16(png, Image, W, H, true);
    }
};

TEST_F(TexturedDrawTest, ADecodedTextureFromTheCacheIsMagnifiedPixelForPixel) {
    // More frames than the ring of workloads holds: a stand-in workload thread releases them.
    d->queue.setup(Lumo::WorkloadQueue::Handles{});
    drawFrame(T);
    const auto& requests = d->state.textureRequests;
    ASSERT_EQ(requests.uploads.size(), 1u);
    const auto upload = requests.uploads[0];
    EXPECT_FALSE(upload.raw);
    EXPECT_NE(textureCache->useTextureIndex(upload.hash), Lumo::TextureCache::NoTexture);
    EXPECT_EQ(textureCache->batchStatistics().uploads, 1u);
    expectMagnified("textured_draw_decoded");

    // The same texture in the next frame: known by its hash, not queued again.
    std::memset(d->rdram.data() + Image, 0, W * H * 2);
    drawFrame(T);
    ASSERT_EQ(requests.uploads.size(), 1u);
    EXPECT_EQ(requests.uploads[0].hash, upload.hash);
    EXPECT_EQ(textureCache->batchStatistics().uploads, 1u);
    expectMagnified("textured_draw_decoded_again");

    // Frames that draw nothing: the cache evicts the texture once it has been unused for long
    // enough, the frame state forgets its hash, and the next use queues it again.
    for (int frame = 0; frame < 12 && d->state.textureManager->uploaded(upload.hash); ++frame)
        d->state.fullSync();
    EXPECT_FALSE(d->state.textureManager->uploaded(upload.hash));
    EXPECT_EQ(textureCache->useTextureIndex(upload.hash), Lumo::TextureCache::NoTexture);
    std::memset(d->rdram.data() + Image, 0, W * H * 2);
    drawFrame(T);
    EXPECT_EQ(textureCache->batchStatistics().uploads, 2u);
    expectMagnified("textured_draw_decoded_after_eviction");
}

TEST_F(TexturedDrawTest, ATileBeyondTMEMIsDecodedFromTheRawImageByTheShader) {
    drawFrame(200); // 200 clamped rows of 32 bytes: more than TMEM holds
    const auto& requests = d->state.textureRequests;
    ASSERT_EQ(requests.uploads.size(), 1u);
    EXPECT_TRUE(requests.uploads[0].raw);
    EXPECT_EQ(requests.uploads[0].bytes, 4096u);
    EXPECT_NE(textureCache->useTextureIndex(requests.uploads[0].hash), Lumo::TextureCache::NoTexture);
    expectMagnified("textured_draw_raw_tmem");
}

// A pair whose image reaches past the readable guest memory writes nothing at all.
TEST_F(RenderToRAMTest, AWriteBackPastReadableMemoryIsRefused) {
    d->readable = Image + 1000;
    d->fillColor(0xF801F801);
    d->dummyFill(Image);
    EXPECT_EQ(firstOther(0, 8u << 20, 0), 8u << 20);
}

} // namespace
