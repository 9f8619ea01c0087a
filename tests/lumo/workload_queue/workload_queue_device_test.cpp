// The workload thread's frames on the machine's device (lavapipe, under the validation layer): the
// synthetic scenes handed over through the ring, then further frames rendered on the processed
// workload. Textured draws sample the texture cache the queue is given, the debugger's limits cut
// pairs and draw calls, an output target is drawn into or resolved into, and RAM rows reach the
// targets (again after a discard or a growth, or into a framebuffer that the pair retires and takes
// afresh). Pictures land in $LUMO_TEST_PNG_DIR.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Lumo/frame_match.h"
#include "Lumo/framebuffer_records.h"
#include "Lumo/present_queue.h"
#include "Lumo/render_target.h"
#include "Lumo/render_worker.h"
#include "Lumo/shared_resources.h"
#include "Lumo/workload_queue.h"
#include "readback.h"
#include "render_scenes.h"
#include "vulkan_test_support.h"

namespace {

using lumo_scenes::ColorAddress;
using lumo_scenes::ScreenHeight;
using lumo_scenes::ScreenWidth;
using Pixel = std::array<int, 3>;
using QueueRun = lumo_scenes::SceneRenderer::QueueRun;

constexpr Pixel Background{0, 0, 0};
constexpr Pixel Grey5551{25, 25, 25}; // the fill scene's whole-screen fill
constexpr Pixel Red{255, 0, 0};       // its smaller fill at (120..200, 8..40)
constexpr uint32_t SecondColorAddress = 0x00300000;
constexpr uint32_t SecondDepthAddress = 0x00380000;

Pixel at(const std::vector<uint8_t>& pixels, uint32_t width, int x, int y) {
    const size_t i = (size_t(y) * width + size_t(x)) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

void expectNear(const std::vector<uint8_t>& pixels, uint32_t width, int x, int y, const Pixel& expected,
                const char* what) {
    ASSERT_GE(pixels.size(), (size_t(y) * width + size_t(x) + 1) * 4) << what;
    const Pixel actual = at(pixels, width, x, y);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(actual[c], expected[c], 2) << what << " at (" << x << ", " << y << ") channel " << c
                                               << ": " << actual[0] << "," << actual[1] << "," << actual[2];
}

Lumo::RenderTargetKey colorKey(uint32_t address) {
    return Lumo::RenderTargetKey(address, ScreenWidth, 2, Lumo::RenderTarget::UsageColor);
}

// One more frame of the processed workload in ring slot 0, as the workload thread renders it.
void renderAgain(Lumo::WorkloadQueue& queue, Lumo::RenderTarget* output = nullptr) {
    Lumo::FrameMatch match;
    match.slots = {0};
    Lumo::WorkloadQueue::FrameArguments args;
    args.current = &match;
    if (output != nullptr) {
        args.targetKey = colorKey(ColorAddress);
        args.targetPairIndex = 0;
        args.outputTarget = output;
        args.outputNumber = 1;
    }
    queue.renderFrame(args);
}

// A 16-bit RAM image of the whole screen in one colour, as the frame state's snapshot holds it
// (host-order words: a uniform 16-bit colour reads the same in both halves of each word).
void appendRAMImage(Lumo::Workload& w, uint16_t color) {
    std::vector<uint16_t> image(size_t(ScreenWidth) * ScreenHeight, color);
    w.ramSnapshots.append(0, ColorAddress, reinterpret_cast<const uint8_t*>(image.data()),
                          uint32_t(image.size() * 2));
}
constexpr uint16_t RAMBlue = 0x003F; // rgba16 (0, 0, 31, 1)
constexpr Pixel Blue{0, 0, 255};
constexpr uint16_t RAMGreen = 0x07C1; // rgba16 (0, 31, 0, 1)
constexpr Pixel Green{0, 255, 0};
const Lumo::FixedRect FullScreen(0, 0, ScreenWidth * 4, ScreenHeight * 4);

// The VI registers of a 16-bit, 320-pixel-wide image at `address`.
Lumo::VI viAt(uint32_t address) {
    Lumo::VI vi;
    vi.status = 0x2;
    vi.origin = address + ScreenWidth * 2;
    vi.width = ScreenWidth;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

class WorkloadQueueDevice : public varnel::test::ValidatedVulkanTest {
protected:
    void SetUp() override {
        ValidatedVulkanTest::SetUp();
        if (HasFatalFailure()) return;
        createDevice();
    }

    // A worker whose queue reads targets back.
    Lumo::RenderWorker& reader() {
        if (!reader_)
            reader_ = std::make_unique<Lumo::RenderWorker>(device.get(), "Reader",
                                                           varnel::RenderCommandListType_DIRECT);
        return *reader_;
    }
    void TearDown() override {
        reader_.reset();
        ValidatedVulkanTest::TearDown();
    }

    std::vector<uint8_t> run(const std::string& scene, QueueRun& r, const std::string& png,
                             uint32_t samples = 1) {
        Lumo::MultisamplingDesc multisampling;
        multisampling.sampleCount = samples;
        multisampling.sampleLocationsEnabled = false;
        std::vector<uint8_t> pixels;
        {
            lumo_scenes::SceneRenderer renderer(renderInterface.get(), device.get(), multisampling);
            pixels = renderer.renderThroughQueue(scene, 1.0f, r);
        }
        EXPECT_EQ(pixels.size(), size_t(r.width) * r.height * 4) << png;
        if (!pixels.empty()) {
            std::vector<uint8_t> opaque = pixels; // the targets' alpha is not part of the picture
            for (size_t i = 3; i < opaque.size(); i += 4)
                opaque[i] = 255;
            lumo_test::savePng("workload_queue_" + png, r.width, r.height, opaque.data());
        }
        return pixels;
    }

private:
    std::unique_ptr<Lumo::RenderWorker> reader_;
};

TEST_F(WorkloadQueueDevice, TexturedDrawsSampleTheTextureCache) {
    QueueRun fromCache;
    fromCache.textureCache = true;
    const std::vector<uint8_t> pixels = run("rectangles", fromCache, "texture_cache");
    if (pixels.empty()) return;
    expectNear(pixels, fromCache.width, 9, 9, {8, 8, 255}, "gradient texel (0, 0)");
    expectNear(pixels, fromCache.width, 70, 70, {248, 248, 15}, "gradient texel (15, 15)");
    expectNear(pixels, fromCache.width, 137, 169, {240, 200, 60}, "checker, first square");
    expectNear(pixels, fromCache.width, 137 + 13, 169, {40, 60, 160}, "checker, second square");
    expectNear(pixels, fromCache.width, 100, 120, Background, "between the rectangles");

    QueueRun fromTable; // the same textures in a table of the queue's own
    EXPECT_EQ(run("rectangles", fromTable, "texture_table"), pixels);
}

// The fill scene's pair twice, the second into another framebuffer: with the debugger's limits the
// queue prepares and draws only the first pair, or stops after the given draw call across pairs.
TEST_F(WorkloadQueueDevice, PairAndDrawCallLimits) {
    auto twoPairs = [](Lumo::Workload& w, Lumo::SharedResources&) {
        Lumo::FramebufferPair second = w.fbPairs[0];
        second.colorAddress = SecondColorAddress;
        second.depthAddress = SecondDepthAddress;
        w.fbPairs.push_back(second);
        w.fbPairCount = 2;
        w.drawCallCount = 4;
    };
    struct Case {
        int32_t pairLimit, drawCallLimit;
        Pixel first;       // at (160, 24), where the second fill draws
        bool secondExists; // the second pair's target was made
        Pixel second;      // likewise in the second pair's target
        const char* name;
    } cases[] = {{-1, -1, Red, true, Red, "no_limits"},
                 {0, -1, Red, false, Background, "pair_limit_0"},
                 {-1, 2, Red, true, Grey5551, "draw_call_limit_2"},
                 {-1, 0, Grey5551, true, Background, "draw_call_limit_0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueRun r;
        r.pairLimit = c.pairLimit;
        r.drawCallLimit = c.drawCallLimit;
        r.beforeHandOver = twoPairs;
        std::vector<uint8_t> second;
        bool secondExists = false;
        r.afterHandOver = [&](Lumo::WorkloadQueue&, Lumo::SharedResources& shared,
                              Lumo::Workload&) -> Lumo::RenderTarget* {
            Lumo::RenderTarget* t = shared.renderTargetManager.get(colorKey(SecondColorAddress));
            secondExists = t != nullptr && !t->isEmpty();
            if (secondExists)
                second =
                    lumo_test::readTexture(*device, *reader().commandQueue, *t->texture, r.width, r.height);
            return nullptr;
        };
        const std::vector<uint8_t> first = run("fill", r, std::string("limits_") + c.name);
        if (first.empty()) continue;
        expectNear(first, r.width, 5, 5, Grey5551, "first pair, first fill");
        expectNear(first, r.width, 160, 24, c.first, "first pair, second fill");
        EXPECT_EQ(secondExists, c.secondExists);
        if (c.secondExists && !second.empty()) {
            expectNear(second, r.width, 5, 5, c.second == Background ? Background : Grey5551,
                       "second pair, first fill");
            expectNear(second, r.width, 160, 24, c.second, "second pair, second fill");
        }
    }
}

// Without multisampling the frame is drawn straight into the output target; with four samples into
// the framebuffer's target, then resolved into the output target after the target pair's pass.
TEST_F(WorkloadQueueDevice, OutputTargetDrawnIntoOrResolvedInto) {
    for (uint32_t samples : {1u, 4u}) {
        SCOPED_TRACE(samples);
        std::unique_ptr<Lumo::RenderTarget> output;
        bool framebufferTargetIsMultisampled = false;
        QueueRun r;
        r.afterHandOver = [&](Lumo::WorkloadQueue& queue, Lumo::SharedResources& shared,
                              Lumo::Workload&) -> Lumo::RenderTarget* {
            Lumo::MultisamplingDesc single;
            output = std::make_unique<Lumo::RenderTarget>(ColorAddress, Lumo::RenderTarget::UsageColor,
                                                          single, false);
            renderAgain(queue, output.get());
            Lumo::RenderTarget* own = shared.renderTargetManager.get(colorKey(ColorAddress));
            framebufferTargetIsMultisampled = own != nullptr && own->multisampling.sampleCount == 4;
            // The stand-in is gone again: the key finds the framebuffer's own target.
            EXPECT_NE(own, output.get());
            return output.get();
        };
        const std::vector<uint8_t> pixels =
            run("fill", r, samples == 1 ? "output_target" : "output_target_resolved", samples);
        if (pixels.empty()) continue;
        expectNear(pixels, r.width, 5, 5, Grey5551, "whole-screen fill");
        expectNear(pixels, r.width, 160, 24, Red, "rectangle fill");
        EXPECT_EQ(output->multisampling.sampleCount, 1u);
        EXPECT_EQ(framebufferTargetIsMultisampled, samples == 4);
        output.reset();
    }
}

// A pair that discards its colour image gets a cleared target onto which every RAM row is copied
// again; a target that grows loses its cached framebuffers and gets its RAM rows again.
TEST_F(WorkloadQueueDevice, RAMRowsReachTheTargetAfterADiscardAndAGrowth) {
    QueueRun r;
    r.nativeTargets = true;
    r.drawCallLimit = 1; // the two rectangles at the top, inside the first frame's rows
    r.beforeHandOver = [](Lumo::Workload& w, Lumo::SharedResources&) {
        appendRAMImage(w, RAMBlue);
        // The first frame draws the top half only: the target is 120 rows high.
        w.fbPairs[0].drawColorRect = Lumo::FixedRect(0, 0, ScreenWidth * 4, ScreenHeight * 2);
    };
    std::vector<uint8_t> afterDiscard;
    uint32_t heightBefore = 0, heightAfter = 0;
    r.afterHandOver = [&](Lumo::WorkloadQueue& queue, Lumo::SharedResources& shared,
                          Lumo::Workload& w) -> Lumo::RenderTarget* {
        Lumo::RenderTarget* target = shared.renderTargetManager.get(colorKey(ColorAddress));
        if (target == nullptr) return nullptr;
        heightBefore = target->height;
        // Again with the discard: cleared, then the rows copied again.
        renderAgain(queue);
        afterDiscard = lumo_test::readTexture(*device, *reader().commandQueue, *target->texture, ScreenWidth,
                                              target->height);
        // Grown to the whole screen, keeping the image: the rows come again, into the new texture.
        w.fbPairs[0].drawColorRect = Lumo::FixedRect(0, 0, ScreenWidth * 4, ScreenHeight * 4);
        w.fbPairs[0].colorChanged = false;
        w.fbPairs[0].depthChanged = false;
        queue.drawCallLimit = -1;
        renderAgain(queue);
        heightAfter = target->height;
        return target;
    };
    const std::vector<uint8_t> pixels = run("rectangles", r, "ram_rows");
    EXPECT_EQ(heightBefore, ScreenHeight / 2);
    EXPECT_EQ(heightAfter, ScreenHeight);
    ASSERT_FALSE(afterDiscard.empty());
    expectNear(afterDiscard, ScreenWidth, 100, 100, Blue, "RAM row after the discard");
    expectNear(afterDiscard, ScreenWidth, 9, 9, {8, 8, 255}, "drawn over the RAM rows");
    if (pixels.empty()) return;
    expectNear(pixels, r.width, 100, 100, Blue, "RAM row kept by the grown target");
    expectNear(pixels, r.width, 100, 200, Blue, "RAM row below the first frame's rows");
    expectNear(pixels, r.width, 137, 169, {240, 200, 60}, "drawn in the grown part");
}

// The game overwrote most of a framebuffer that the next display list draws again, so the pair
// retires it: the frame takes the framebuffer afresh after the retirement, the new record gets the
// RAM rows as they are now, the pair draws over them, and the record is marked drawn. The shared
// manager holds it afterwards and the present thread shows its target. Per row, the colour image or
// the depth image is retired; the one that is not keeps its record and does not load RAM again.
TEST_F(WorkloadQueueDevice, AFramebufferThatItsPairRetiresIsTakenAfreshAndMarkedDrawn) {
    struct Case {
        uint32_t retired;
        Pixel betweenRectangles; // the new RAM rows when the colour image is retired
        const char* name;
    } cases[] = {{ColorAddress, Green, "colour"}, {lumo_scenes::DepthAddress, Blue, "depth"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueRun r;
        r.nativeTargets = true;
        r.beforeHandOver = [](Lumo::Workload& w, Lumo::SharedResources&) {
            appendRAMImage(w, RAMBlue);
            Lumo::FramebufferPair& pair = w.fbPairs[0];
            pair.depthRead = true;
            pair.depthWrite = true;
            pair.drawDepthRect = FullScreen;
        };
        bool checked = false;
        r.afterHandOver = [&](Lumo::WorkloadQueue& queue, Lumo::SharedResources& shared,
                              Lumo::Workload& w) -> Lumo::RenderTarget* {
            Lumo::FramebufferManager& framebuffers = shared.framebufferManager;
            const Lumo::Framebuffer* before = framebuffers.find(c.retired);
            if (before == nullptr) {
                ADD_FAILURE() << "the first frame made no framebuffer at 0x" << std::hex << c.retired;
                return nullptr;
            }
            const uint64_t stampBefore = before->modificationStamp;
            // The RAM as the game left it, and the pair that retires the framebuffer; the pair keeps
            // its images.
            w.ramSnapshots.clear();
            appendRAMImage(w, RAMGreen);
            Lumo::FramebufferPair& pair = w.fbPairs[0];
            pair.colorChanged = false;
            pair.depthChanged = false;
            pair.discardedFramebuffers = {c.retired};
            renderAgain(queue);
            pair.discardedFramebuffers.clear();

            const Lumo::Framebuffer* color = framebuffers.find(ColorAddress);
            const Lumo::Framebuffer* depth = framebuffers.find(lumo_scenes::DepthAddress);
            if (color == nullptr || depth == nullptr) {
                ADD_FAILURE() << "a drawn framebuffer is missing from the shared manager (colour "
                              << (color != nullptr) << ", depth " << (depth != nullptr) << ")";
                return nullptr;
            }
            EXPECT_EQ(color->lastRenderTargetUsage, Lumo::Framebuffer::UsageColor);
            EXPECT_EQ(color->modifiedRect, FullScreen);
            EXPECT_EQ(color->loadedRows, ScreenHeight);
            EXPECT_EQ(depth->lastRenderTargetUsage, Lumo::Framebuffer::UsageDepth);
            EXPECT_EQ(depth->modifiedRect, FullScreen);
            EXPECT_EQ(depth->fmt, 5);
            EXPECT_EQ(depth->loadedRows, ScreenHeight);
            const Lumo::Framebuffer* retired = c.retired == ColorAddress ? color : depth;
            EXPECT_GT(retired->modificationStamp, stampBefore);

            // The present thread's choice for a VI showing the colour image: its tracked record and
            // its target, not the RDRAM fallback.
            Lumo::PresentQueue present;
            Lumo::PresentQueue::Handles& h = present.handles();
            h.device = device.get();
            h.presentWorker = &reader();
            h.shared = &shared;
            Lumo::PresentRequest request;
            request.vi = viAt(ColorAddress);
            const Lumo::PresentQueue::PresentSettings settings;
            std::unique_lock<std::mutex> renderingLock;
            const Lumo::PresentQueue::SourceChoice choice =
                present.chooseSource(request, settings, renderingLock);
            EXPECT_EQ(choice.shown, color);
            EXPECT_FALSE(choice.fallback);
            Lumo::RenderTarget* target = shared.renderTargetManager.get(colorKey(ColorAddress));
            EXPECT_EQ(choice.target, target);
            checked = true;
            return choice.target;
        };
        const std::vector<uint8_t> pixels = run("rectangles", r, std::string("retired_") + c.name);
        EXPECT_TRUE(checked);
        if (pixels.empty()) continue;
        expectNear(pixels, r.width, 100, 100, c.betweenRectangles, "RAM row between the rectangles");
        expectNear(pixels, r.width, 9, 9, {8, 8, 255}, "gradient texel (0, 0)");
        expectNear(pixels, r.width, 137, 169, {240, 200, 60}, "checker, first square");
    }
}

// A tile copy: the rectangles drawn into the first framebuffer are copied (operations before the
// pair's draws) and the next frame's first rectangle samples the copy in place of its texture.
TEST_F(WorkloadQueueDevice, ATileCopyIsSampledFromTheFramebufferItCopies) {
    constexpr uint32_t CopyLeft = 40, CopyTop = 40, CopySize = 64;
    std::vector<uint8_t> source, copied;
    QueueRun r;
    r.afterHandOver = [&](Lumo::WorkloadQueue& queue, Lumo::SharedResources& shared,
                          Lumo::Workload& w) -> Lumo::RenderTarget* {
        Lumo::RenderTarget* first = shared.renderTargetManager.get(colorKey(ColorAddress));
        if (first == nullptr || first->isEmpty()) return nullptr;
        source = lumo_test::readTexture(*device, *reader().commandQueue, *first->texture, ScreenWidth,
                                        ScreenHeight);
        Lumo::FramebufferPair& pair = w.fbPairs[0];
        pair.colorAddress = SecondColorAddress;
        pair.depthAddress = SecondDepthAddress;
        Lumo::FramebufferTile tile;
        tile.address = ColorAddress;
        tile.siz = 2;
        tile.left = CopyLeft;
        tile.top = CopyTop;
        tile.right = CopyLeft + CopySize;
        tile.bottom = CopyTop + CopySize;
        tile.lineWidth = CopySize;
        pair.startOperations = {Lumo::FramebufferOperation::makeCreateTileCopy(ColorAddress, 1, tile)};
        Lumo::TextureTileRecord& record = w.drawData.textureTiles[0]; // the first rectangle's
        record.framebuffer = 1;
        record.hashOrCopyId = 1;
        record.copyWidth = CopySize;
        record.copyHeight = CopySize;
        renderAgain(queue);
        Lumo::RenderTarget* second = shared.renderTargetManager.get(colorKey(SecondColorAddress));
        if (second != nullptr && !second->isEmpty())
            copied = lumo_test::readTexture(*device, *reader().commandQueue, *second->texture, ScreenWidth,
                                            ScreenHeight);
        return second;
    };
    run("rectangles", r, "tile_copy");
    ASSERT_FALSE(source.empty());
    ASSERT_FALSE(copied.empty());
    // The rectangle (8, 8)-(72, 72) spans 16 texels: 4 pixels a texel of the copy's upper left.
    for (const auto& [x, y] : {std::pair{9, 9}, std::pair{30, 50}, std::pair{70, 70}}) {
        const Pixel expected =
            at(source, ScreenWidth, int(CopyLeft) + (x - 8) / 4, int(CopyTop) + (y - 8) / 4);
        expectNear(copied, ScreenWidth, x, y, expected, "tile copy texel");
    }
    expectNear(copied, ScreenWidth, 137, 169, {240, 200, 60}, "the checker rectangle keeps its texture");
}

} // namespace
