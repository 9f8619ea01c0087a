// The VI output on the machine's Vulkan driver, pixel for pixel: a 320x240 RDRAM bar pattern goes
// through the present thread's fallback source and the VI renderer into an offscreen 1280x720
// B8G8R8A8 target, read back through a placed footprint and written as a PNG.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "../../lumo/targets/targets_gpu_fixture.h"
#include "Lumo/present_queue.h"
#include "Lumo/render_target.h"
#include "Lumo/vi_renderer.h"
#include "readback.h"

namespace {

// Address is the start of the picture. The VI origin set below lies one row past it, 640 bytes at
// 16 bits or 1280 at 32 bits.
constexpr uint32_t Address = 0x100000;
constexpr uint32_t OutWidth = 1280;
constexpr uint32_t OutHeight = 720;
// Channels are 5-bit values, one bar per 40 source columns. The last bar has three different
// channel values, so swapped channels show there even where a pure white bar would hide them.
constexpr uint8_t Bars[8][3] = {{31, 31, 31}, {31, 31, 0}, {0, 31, 31}, {0, 31, 0},
                                {31, 0, 31},  {31, 0, 0},  {0, 0, 31},  {20, 10, 5}};

uint8_t widen(uint8_t v5) {
    // Repeating the top three bits in the low end makes the range reach full white: 31 gives 248 |
    // 7 = 255, and 20 gives 160 | 5 = 165. Both the 32-bit pattern and the expected output colours
    // go through here, so both depths are held to the same picture.
    return uint8_t((v5 << 3) | (v5 >> 2));
}

// The words RDRAM holds for the pattern at `Address` (host order: halfword A at A XOR 2).
std::vector<uint8_t> patternWords(uint32_t depth) {
    std::vector<uint8_t> words(320 * 240 * (depth / 8));
    for (uint32_t y = 0; y < 240; ++y) {
        for (uint32_t x = 0; x < 320; ++x) {
            const uint8_t* c = Bars[x / 40];
            if (depth == 16) {
                // Five bits each of red, green and blue, then one alpha bit that is set. The last
                // bar {20, 10, 5} becomes 0xA28B.
                const uint16_t pixel = uint16_t((c[0] << 11) | (c[1] << 6) | (c[2] << 1) | 1);
                // The XOR swaps the two halfwords of each 32-bit word: pixel 0 is stored at byte 2
                // and pixel 1 at byte 0.
                std::memcpy(&words[((y * 320 + x) * 2) ^ 2], &pixel, 2);
            } else {
                const uint32_t pixel = (uint32_t(widen(c[0])) << 24) | (uint32_t(widen(c[1])) << 16) |
                                       (uint32_t(widen(c[2])) << 8) | 0xFF;
                // A 32-bit pixel fills a whole host-order word, so its offset needs no XOR. The
                // last bar is stored as 0xA55229FF.
                std::memcpy(&words[(y * 320 + x) * 4], &pixel, 4);
            }
        }
    }
    return words;
}

std::string pngPath(const std::string& name) {
    const char* dir = std::getenv("LUMO_TEST_PNG_DIR");
    // An unset variable and an empty one both lead to the temporary directory.
    std::filesystem::path base = dir != nullptr && *dir != 0
                                     ? std::filesystem::path(dir)
                                     : std::filesystem::temp_directory_path() / "lumo_vi_output";
    // Existing directories are accepted. This overload throws if creation fails, which ends the
    // test before any file is written.
    std::filesystem::create_directories(base);
    return (base / (name + ".png")).string();
}

class LumoVIOutputGpu : public lumo_test::TargetsGpuTest {};

TEST_F(LumoVIOutputGpu, BarPatternScaledThreeTimesIntoTheMiddle) {
    setUpLibrary(1);
    // Each case calls begin on this same command list, so the recording still open after setup has
    // to be ended first, and listOpen is updated to match.
    worker->commandList->end();
    listOpen = false;

    Lumo::SharedResources shared;
    shared.renderTargetManager.setMultisampling(multisampling);
    varnel::RenderTextureDesc desc;
    desc.dimension = varnel::RenderTextureDimension_TEXTURE_2D;
    desc.width = OutWidth;
    desc.height = OutHeight;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = varnel::RenderFormat_B8G8R8A8_UNORM;
    desc.flags = varnel::RenderTextureFlag_RENDER_TARGET;
    std::unique_ptr<varnel::RenderTexture> output = device->createTexture(desc);
    ASSERT_NE(output, nullptr);
    // The framebuffer description takes the address of this pointer, so it has to be a named
    // variable that is still alive when createFramebuffer runs.
    const varnel::RenderTexture* attachment = output.get();
    varnel::RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = &attachment;
    framebufferDesc.colorAttachmentsCount = 1;
    std::unique_ptr<varnel::RenderFramebuffer> framebuffer = device->createFramebuffer(framebufferDesc);

    using F = Lumo::UserConfiguration::Filtering;
    struct Case {
        uint32_t depth;
        F filtering;
        const char* name;
    };
    // The output texture and the shared resources serve all three cases, while the queue and the
    // renderer are built anew for each one.
    for (const Case& c :
         {Case{16, F::Nearest, "vi_output_16_nearest"}, Case{32, F::Linear, "vi_output_32_linear"},
          Case{16, F::AntiAliasedPixelScaling, "vi_output_16_scaling"}}) {
        SCOPED_TRACE(c.name);
        Lumo::PresentQueue queue;
        // The handles are held by reference, so filling them in configures the queue itself. This
        // must be done before chooseSource is called on it.
        Lumo::PresentQueue::Handles& h = queue.handles();
        h.device = device.get();
        h.presentWorker = worker.get();
        h.shared = &shared;
        h.shaderLibrary = library.get();
        Lumo::PresentRequest request;
        request.vi.status = c.depth == 16 ? 0x2 : 0x3;
        request.vi.origin = Address + (c.depth == 16 ? 640 : 1280);
        request.vi.width = 320;
        request.vi.hStart = 0x006C02EC;
        request.vi.vStart = 0x002501FF;
        request.vi.xScale = 0x200;
        request.vi.yScale = 0x400;
        request.ramCopy = patternWords(c.depth);
        Lumo::PresentQueue::PresentSettings settings;
        // chooseSource receives this lock by reference. It is declared out here so that a lock
        // taken inside stays held while the source is recorded and drawn.
        std::unique_lock<std::mutex> directLock;
        const Lumo::PresentQueue::SourceChoice choice = queue.chooseSource(request, settings, directLock);
        // The test has drawn no framebuffer at Address, so the picture has to come from the
        // request's RAM copy.
        ASSERT_TRUE(choice.fallback);
        ASSERT_NE(choice.target, nullptr);

        Lumo::VIRenderer renderer;
        varnel::RenderCommandList* list = worker->commandList.get();
        list->begin();
        const varnel::RenderTextureBarrier toColor{output.get(), varnel::RenderTextureLayout_COLOR_WRITE};
        // The clear and the draw both write the output as a colour attachment, so it has to be in
        // this layout before either is recorded. The transition is repeated per case because the
        // texture is reused.
        list->barriers(varnel::RenderBarrierStage_GRAPHICS, nullptr, 0, &toColor, 1);
        choice.target->resolveTarget(worker.get(), library.get());
        list->setFramebuffer(framebuffer.get());
        // The renderer fills just the centred picture, so the black border checked further down
        // comes from this clear. It also wipes the picture of the previous case.
        list->clearColor(0, varnel::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
        const varnel::RenderTextureBarrier toRead{choice.target->getResolvedTexture(),
                                                  varnel::RenderTextureLayout_SHADER_READ};
        // The VI renderer samples the resolved texture, so this transition has to sit after the
        // resolve that writes it and before the render call.
        list->barriers(varnel::RenderBarrierStage_GRAPHICS, nullptr, 0, &toRead, 1);
        Lumo::VIRendererParams p;
        p.device = device.get();
        p.commandList = list;
        p.texture = choice.target->getResolvedTexture();
        p.targetWidth = OutWidth;
        p.targetHeight = OutHeight;
        p.shaderLibrary = library.get();
        p.resolutionScale = choice.target->resolutionScale;
        p.textureWidth = choice.target->width;
        p.textureHeight = choice.target->height;
        p.filtering = c.filtering;
        p.vi = request.vi;
        p.removeBlackBorders = true;
        renderer.render(p);
        list->end();
        worker->execute();
        // The readback needs the finished image, and the renderer and queue of this case are
        // destroyed at the end of the loop body, so the GPU must be done first.
        worker->wait();
        // Assigning an empty lock releases whatever chooseSource took, now that the GPU no longer
        // reads the source.
        directLock = {};

        const std::vector<uint8_t> bgra =
            lumo_test::readTexture(*device, *worker->commandQueue, *output, OutWidth, OutHeight);
        ASSERT_EQ(bgra.size(), size_t(OutWidth) * OutHeight * 4);
        // The target stores blue first. After the swap index 0 is red, which both the PNG and the
        // comparisons with Bars expect.
        const std::vector<uint8_t> rgba = lumo_test::swapRedBlue(bgra);
        const std::string path = pngPath(c.name);
        ASSERT_TRUE(lumo_test::writePngFile(path, OutWidth, OutHeight, rgba.data()));
        std::printf("VI output written to %s\n", path.c_str());

        auto at = [&](uint32_t x, uint32_t y) { return &rgba[(size_t(y) * OutWidth + x) * 4]; };
        for (int bar = 0; bar < 8; ++bar) {
            // The 320x240 picture is scaled by 3 to 960x720, leaving 160 columns on either side. A
            // bar is 40 * 3 = 120 columns wide and 60 reaches its middle, so bar 2 is sampled at
            // column 460.
            const uint32_t x = 160 + uint32_t(bar) * 120 + 60;
            // Filtering blends the outermost texel rows with the black border.
            const bool nearest = c.filtering == F::Nearest;
            for (uint32_t y : {nearest ? 0u : 6u, 360u, nearest ? 719u : 713u}) {
                const uint8_t* px = at(x, y);
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(px[k], widen(Bars[bar][k]), 1)
                        << "bar " << bar << " channel " << k << " row " << y;
                }
                EXPECT_EQ(px[3], 255);
            }
        }
        for (uint32_t y : {0u, 360u, 719u}) {
            // Columns 159 and 1120 are the ones directly outside the picture, which spans 160 to
            // 1119. A picture shifted by one pixel fails here.
            for (uint32_t x : {0u, 159u, 1120u, 1279u}) {
                const uint8_t* px = at(x, y);
                EXPECT_EQ(px[0] | px[1] | px[2], 0) << "border at " << x << "," << y;
            }
            // Both columns lie one pixel inside the picture's edges. Any non-zero value passes,
            // because filtering may have mixed in some of the black border.
            EXPECT_NE(at(161, y)[0] | at(161, y)[1], 0) << "first picture column, row " << y;
            EXPECT_NE(at(1118, y)[0], 0) << "last picture column, row " << y;
        }
        if (c.filtering == F::Nearest) {
            // Bar edges fall on whole output pixels at a scale of 3.
            for (int bar = 1; bar < 8; ++bar) {
                // Bar 1 starts at column 280, so 280 must already show bar 1 while 279 still shows
                // bar 0. The linear filters may blend across this edge, hence the restriction to
                // nearest.
                const uint32_t edge = 160 + uint32_t(bar) * 120;
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(at(edge, 360)[k], widen(Bars[bar][k]), 1) << "edge of bar " << bar;
                    EXPECT_NEAR(at(edge - 1, 360)[k], widen(Bars[bar - 1][k]), 1) << "edge of bar " << bar;
                }
            }
        }
    }
}

} // namespace
