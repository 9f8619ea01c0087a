// The GPU side of the framebuffer operations on the recording device: tile-copy and
// reinterpretation set-up, and what performing them records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Lumo/framebuffer_manager.h"
#include "Lumo/framebuffer_renderer.h"
#include "Lumo/native_target.h"
#include "Lumo/render_target.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "recording_device.h"

namespace {

using Lumo::FramebufferManager;
using Lumo::FramebufferOperation;
using Lumo::FramebufferTile;
using Lumo::RenderTargetKey;

// Runs the framebuffer manager's two-step handling of operations against a device that records
// calls instead of drawing. Setup turns operations into tile copies found by id, with sizes,
// textures and sampling values, and grows the colour targets they read. Performing the same
// operations then records draws and dispatches on the worker's command list, and the tests read
// these back from the device log or the list. A tile copy needs its framebuffer registered with
// the manager first, and a reinterpretation needs its source copy set up before it.
constexpr uint32_t A = 0x100000;

// Owns everything one test needs. Declaration order matters: members are destroyed in reverse, so
// the worker, manager, targets and pool, which are handed the device or made to work on it, go
// before the device does.
struct Fixture {
    lumo_test::RecordingInterface renderInterface;
    lumo_test::RecordingDevice device;
    Lumo::ShaderLibrary library{false, false};
    Lumo::RenderWorker worker{&device, "Workload Graphics", varnel::RenderCommandListType_DIRECT};
    FramebufferManager manager;
    Lumo::RenderTargetManager targets;
    Lumo::FramebufferChangePool pool;
    std::vector<Lumo::RenderTarget*> grown;

    // Opens the command list for the whole test, so that setup and perform can record at once. The
    // log is emptied last, which keeps the shader and worker set-up out of what a test later
    // reads.
    Fixture() {
        device.recordTextures = true;
        library.setup(&renderInterface, &device);
        library.setupMultisamplingShaders(&renderInterface, &device, Lumo::MultisamplingDesc{});
        manager.setNativeTargetFactory([] { return std::make_unique<Lumo::NativeTarget>(); });
        worker.commandList->begin();
        device.log.take();
    }
    // Closes the list opened by the constructor. The destructor body runs before any member is
    // destroyed, so the list and its device still exist here.
    ~Fixture() { worker.commandList->end(); }

    // The cast is unchecked. It holds because the worker was built on the recording device, whose
    // command lists are of the recording type.
    lumo_test::RecordingCommandList& list() {
        return *static_cast<lumo_test::RecordingCommandList*>(worker.commandList.get());
    }
    // Describes an unscaled rectangle with exclusive right and bottom edges, so left 3 and right
    // 10 give a line width of 7. The pixel size is fixed at 2, matching the framebuffers the tests
    // register.
    static FramebufferOperation copy(uint64_t id, uint32_t left, uint32_t top, uint32_t right,
                                     uint32_t bottom, uint32_t address = A) {
        FramebufferTile tile;
        tile.address = address;
        tile.siz = 2;
        tile.left = left;
        tile.top = top;
        tile.right = right;
        tile.bottom = bottom;
        tile.lineWidth = right - left;
        return FramebufferOperation::makeCreateTileCopy(address, id, tile);
    }
    // Uses neutral sampling values: upper-left scale 1 on both axes, no shift and full masks.
    // Tests that need other values call makeReinterpretTile directly. Without a palette hash the
    // last argument is -1.
    static FramebufferOperation reinterpret(uint64_t source, uint8_t sourceSiz, uint64_t destination,
                                            uint8_t destinationSiz, uint64_t paletteHash = 0) {
        return FramebufferOperation::makeReinterpretTile(source, sourceSiz, 0, destination, destinationSiz, 0,
                                                         1, 1, 0, 0, ~0u, ~0u, paletteHash,
                                                         paletteHash != 0 ? 3 : -1);
    }
    // The target manager is shared with perform, so a target grown here is the one read later.
    // Grown targets are reported through the grown member.
    void setup(const std::vector<FramebufferOperation>& ops, Lumo::float2 scale, bool highColor = false) {
        manager.setupOperations(&worker, ops.data(), ops.size(), scale, targets, grown, highColor);
    }
    // Does not call setup itself: operations that use tile copies must have gone through setup
    // first, with the same scale.
    void perform(const std::vector<FramebufferOperation>& ops, Lumo::float2 scale = {1, 1}) {
        manager.performOperations(&worker, pool, nullptr, &library, nullptr, ops.data(), ops.size(), targets,
                                  scale, 0, false);
    }
};

TEST(LumoFramebufferOperations, TileCopySetupScalesClampsAndAllocates) {
    struct Case {
        const char* name;
        uint32_t left, top, right, bottom;
        Lumo::float2 scale;
        uint32_t width, height, x, y;
    };
    // In the second case 7 * 2.5 = 17.5 becomes 18 and 12.5 becomes 13, so halves round up. The
    // width is rounded from the scaled difference, not taken between rounded edges, which would
    // give 25 - 8 = 17. The last two cases hit the limits: 0.3 would round to 0 but is raised to
    // 1, and 4000 * 5 = 20000 is cut to 16384.
    const Case cases[] = {
        {"scale 1", 0, 0, 33, 20, {1, 1}, 33, 20, 0, 0},
        {"scale 2.5, rounded", 3, 5, 10, 9, {2.5f, 2.5f}, 18, 10, 8, 13},
        {"width of 0.3 pixels: 1", 0, 0, 1, 1, {0.3f, 0.3f}, 1, 1, 0, 0},
        {"wider than 16384: 16384", 0, 0, 4000, 10, {5, 1}, 16384, 10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The framebuffer is 4096 wide so that the 4000-pixel case still lies inside it. The same
        // width has to appear in the target key below.
        f.manager.get(A, 2, 4096, 240);
        // The final true asks for high colour, which is what the 16-bit-per-channel texture format
        // checked below depends on.
        f.setup({Fixture::copy(7, c.left, c.top, c.right, c.bottom)}, c.scale, true);
        FramebufferManager::TileCopy* copy = f.manager.findTileCopy(7);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->ignored.load(), 0);
        EXPECT_EQ(copy->width, c.width);
        EXPECT_EQ(copy->height, c.height);
        EXPECT_EQ(copy->left, c.x);
        EXPECT_EQ(copy->top, c.y);
        ASSERT_NE(copy->texture, nullptr);
        // Allocation widths are multiples of 32, so a copy 33 wide needs at least 64. The exact
        // width stays separate from the allocated one.
        EXPECT_EQ(copy->allocatedWidth % 32, 0u);
        EXPECT_GE(copy->allocatedWidth, c.width);
        EXPECT_EQ(copy->textureNew, 1);
        const auto* texture = dynamic_cast<const lumo_test::RecordingTexture*>(copy->texture.get());
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->desc.format, varnel::RenderFormat_R16G16B16A16_UNORM);
        EXPECT_EQ(texture->desc.flags, 13u);
        // The framebuffer's colour target grew to its scaled size.
        Lumo::RenderTarget* target = f.targets.get(RenderTargetKey(A, 4096, 2, 1));
        EXPECT_FALSE(target->isEmpty());
        EXPECT_EQ(copy->colorTargetGrew, 1);
        EXPECT_EQ(f.grown, std::vector<Lumo::RenderTarget*>{target});
    }
}

// Follows one copy id through three sizes to show when its texture is kept, then sets up a copy
// whose address has no framebuffer.
TEST(LumoFramebufferOperations, ATextureTooSmallIsReplacedAndAGoneFramebufferIgnored) {
    Fixture f;
    f.manager.get(A, 2, 320, 240);
    f.setup({Fixture::copy(1, 0, 0, 20, 20)}, {1, 1});
    const varnel::RenderTexture* first = f.manager.findTileCopy(1)->texture.get();
    f.setup({Fixture::copy(1, 0, 0, 30, 30)}, {1, 1}); // fits in 32x32
    EXPECT_EQ(f.manager.findTileCopy(1)->texture.get(), first);
    EXPECT_EQ(f.manager.findTileCopy(1)->colorTargetGrew, 0); // already grown
    // A width of 40 exceeds the 32 allocated so far, and rounding up to the next multiple of 32
    // gives 64.
    f.setup({Fixture::copy(1, 0, 0, 40, 30)}, {1, 1});
    EXPECT_EQ(f.manager.findTileCopy(1)->allocatedWidth, 64u);
    // No framebuffer was registered at 0x300000. The copy still gets an entry under its id, but it
    // is marked ignored and receives no texture.
    f.setup({Fixture::copy(2, 0, 0, 8, 8, 0x300000)}, {1, 1});
    EXPECT_EQ(f.manager.findTileCopy(2)->ignored.load(), 1);
    EXPECT_EQ(f.manager.findTileCopy(2)->texture, nullptr);
}

// Each step up in pixel size halves the width and each step down doubles it, since the bytes of a
// row stay the same. The expected ulScale is the source width over the new width: 40 / 80 = 0.5,
// 40 / 10 = 4.
TEST(LumoFramebufferOperations, ReinterpretationSetupShiftsTheWidth) {
    struct Case {
        uint8_t sourceSiz, destinationSiz;
        uint32_t width;
        float ulScale;
    };
    // The last case passes source size 1 although the copy was made with size 2. Its width of 10
    // is 40 shifted by two steps, so the operation's own source size decides, not the copy's.
    for (const Case& c :
         {Case{2, 1, 80, 0.5f}, Case{2, 3, 20, 2.0f}, Case{2, 2, 40, 1.0f}, Case{1, 3, 10, 4.0f}}) {
        SCOPED_TRACE(int(c.destinationSiz));
        Fixture f;
        f.manager.get(A, 2, 320, 240);
        f.setup({Fixture::copy(1, 0, 0, 40, 16), Fixture::reinterpret(1, c.sourceSiz, 2, c.destinationSiz)},
                {1, 1});
        const FramebufferManager::TileCopy* destination = f.manager.findTileCopy(2);
        ASSERT_NE(destination, nullptr);
        EXPECT_EQ(destination->width, c.width);
        EXPECT_EQ(destination->height, 16u);
        EXPECT_FLOAT_EQ(destination->ulScale, c.ulScale);
        EXPECT_NE(destination->texture, nullptr);
    }
    Fixture f;
    f.setup({Fixture::reinterpret(5, 2, 6, 1)}, {1, 1}); // a source without texture
    // Id 5 was never copied, yet it can be looked up afterwards: setup leaves an ignored entry for
    // the missing source.
    EXPECT_EQ(f.manager.findTileCopy(5)->ignored.load(), 1);
}

// What draws sample a copy with: a plain copy scales its upper-left coordinate on both axes and
// neither masks nor shifts texels; a reinterpreted copy takes its operation's values, which the
// GPU tiles then read through the manager's tile copies.
TEST(LumoFramebufferOperations, CopiesKeepTheSamplingParametersTheyWereMadeWith) {
    struct Case {
        const char* name;
        uint8_t ulScaleS, ulScaleT;
        uint32_t shiftS, shiftT, maskS, maskT;
    };
    const Case cases[] = {
        {"as a plain copy", 1, 1, 0, 0, ~0u, ~0u},
        {"every other texel from the odd one, upper left not scaled in S", 0, 1, 1, 0, ~1u, ~0u},
        {"every fourth texel in S and T", 1, 0, 3, 2, ~3u, ~3u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.manager.get(A, 2, 320, 240);
        const FramebufferOperation reinterpretation = FramebufferOperation::makeReinterpretTile(
            1, 2, 0, 2, 1, 4, c.ulScaleS, c.ulScaleT, c.shiftS, c.shiftT, c.maskS, c.maskT, 0, -1);
        f.setup({Fixture::copy(1, 0, 0, 40, 16), reinterpretation}, {2, 2});
        // Built on a pointer to the manager, so the lookup after the second setup sees the
        // replaced copy through this same object.
        Lumo::FramebufferManagerTileCopies copies(&f.manager);
        Lumo::TileCopyBinding plain, reinterpreted;
        ASSERT_TRUE(copies.findTileCopy(1, plain));
        ASSERT_TRUE(copies.findTileCopy(2, reinterpreted));
        EXPECT_TRUE(plain.scaleU);
        EXPECT_TRUE(plain.scaleV);
        // The OR is zero only if both shifts are zero, and the AND below is all ones only if both
        // masks are, so each line checks both axes.
        EXPECT_EQ(plain.texelShift[0] | plain.texelShift[1], 0u);
        EXPECT_EQ(plain.texelMask[0] & plain.texelMask[1], ~0u);
        EXPECT_EQ(reinterpreted.scaleU, c.ulScaleS != 0);
        EXPECT_EQ(reinterpreted.scaleV, c.ulScaleT != 0);
        EXPECT_EQ(reinterpreted.texelShift[0], c.shiftS);
        EXPECT_EQ(reinterpreted.texelShift[1], c.shiftT);
        EXPECT_EQ(reinterpreted.texelMask[0], c.maskS);
        EXPECT_EQ(reinterpreted.texelMask[1], c.maskT);
        // The 16-bit copy of 40 x 16 at twice the resolution, read as 8-bit: twice as wide.
        EXPECT_EQ(reinterpreted.width, 160u);
        EXPECT_EQ(reinterpreted.height, 32u);
        // Copying the same rectangle again makes a plain copy of it, whatever it was before.
        f.setup({Fixture::copy(2, 0, 0, 40, 16)}, {2, 2});
        ASSERT_TRUE(copies.findTileCopy(2, reinterpreted));
        EXPECT_TRUE(reinterpreted.scaleU && reinterpreted.scaleV);
        EXPECT_EQ(reinterpreted.texelShift[0] | reinterpreted.texelShift[1], 0u);
        EXPECT_EQ(reinterpreted.texelMask[0] & reinterpreted.texelMask[1], ~0u);
    }
}

TEST(LumoFramebufferOperations, PerformDrawsCopiesThenDispatchesReinterpretations) {
    Fixture f;
    f.manager.get(A, 2, 320, 240);
    const std::vector<FramebufferOperation> ops = {Fixture::copy(1, 0, 0, 40, 16),
                                                   Fixture::reinterpret(1, 2, 2, 1),
                                                   Fixture::copy(3, 0, 0, 8, 8, 0x300000)};
    f.setup(ops, {1, 1});
    // Drops what setup recorded, such as texture creation, so the counts below cover perform
    // alone.
    f.device.log.take();
    f.perform(ops);
    const std::vector<std::string> lines = f.device.log.take();
    // One three-vertex draw (the ignored copy draws nothing), one dispatch of 80x16 in 8x8 groups.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "drawInstanced 3 1 0 0"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "dispatch 10 2 1"), 1);
    const auto draw = std::find(lines.begin(), lines.end(), "drawInstanced 3 1 0 0");
    const auto dispatch = std::find(lines.begin(), lines.end(), "dispatch 10 2 1");
    // Compares positions in the log. The two counts above make sure that both lines were found; a
    // missing dispatch would otherwise pass as the end position.
    EXPECT_LT(draw, dispatch);
    // The dummy palette: format 51, made once.
    size_t palettes = 0;
    for (const std::string& line : lines)
        palettes += line.find("format=51") != std::string::npos;
    EXPECT_EQ(palettes, 1u);
    ASSERT_NE(f.manager.dummyPaletteTexture(), nullptr);
    // The copy reads the source over its rectangle: (0, 0) to (40, 16) of a 320x240 target.
    ASSERT_EQ(f.list().viewports.size(), 1u);
    EXPECT_EQ(f.list().viewports[0].width, 40.0f);
    EXPECT_EQ(f.list().viewports[0].height, 16.0f);
    // The first push constants belong to the copy, because its draw is recorded before the
    // dispatch. They are four floats held as raw bytes, hence the size check and memcpy. The last
    // two are the rectangle's extent as a fraction of the target: 40 / 320 = 0.125.
    const std::vector<uint8_t>& copyConstants = f.list().pushConstants[0];
    float rect[4];
    ASSERT_EQ(copyConstants.size(), sizeof(rect));
    std::memcpy(rect, copyConstants.data(), sizeof(rect));
    EXPECT_FLOAT_EQ(rect[2], 40.0f / 320.0f);
    EXPECT_FLOAT_EQ(rect[3], 16.0f / 240.0f);
    // A second perform without a new setup reuses the dummy palette kept by the manager, so no
    // texture of that format may be created again.
    f.perform(ops);
    for (const std::string& line : f.device.log.take())
        EXPECT_EQ(line.find("format=51"), std::string::npos) << line;
}

// Performs one operation three times, supplying one more precondition each time. Nothing is drawn
// until the framebuffer has a last usage and its target has a texture.
TEST(LumoFramebufferOperations, WriteChangesNeedsAFramebufferWithAUsageAndATarget) {
    Fixture f;
    Lumo::Framebuffer& fb = f.manager.get(A, 2, 320, 240);
    // The entry is 100 rows high, less than the framebuffer's 240, so the viewport height shows
    // which of the two limits the draw.
    Lumo::FramebufferChangePool::Entry* entry = f.pool.use(&f.device, false, 320, 100, false);
    ASSERT_NE(entry, nullptr);
    const std::vector<FramebufferOperation> ops = {FramebufferOperation::makeWriteChanges(A, entry->id)};
    f.perform(ops); // no last usage
    // Getting a target by key does not give it a texture; only the resize further down does. That
    // makes the second perform the case of a known usage with an empty target.
    Lumo::RenderTarget* target = f.targets.get(RenderTargetKey(A, 320, 2, 1));
    fb.lastRenderTargetUsage = Lumo::Framebuffer::UsageColor;
    f.perform(ops); // a target without texture
    // Checked after both early performs, so neither may have set a viewport. The single viewport
    // expected later therefore comes from the third.
    EXPECT_TRUE(f.list().viewports.empty());
    target->resize(&f.worker, 320, 240);
    f.perform(ops);
    // min(requested 100, framebuffer 240) rows from row 0.
    ASSERT_EQ(f.list().viewports.size(), 1u);
    EXPECT_EQ(f.list().viewports[0].y, 0.0f);
    EXPECT_EQ(f.list().viewports[0].height, 100.0f);
}

} // namespace
