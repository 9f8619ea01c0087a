// Render targets and their manager on the recording device: keys, scaled sizes, the textures a
// set-up creates, growth, clears, resolves, the box-filtered copy, RAM-image placement and refused
// copies.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "Lumo/native_target.h"
#include "Lumo/render_target.h"
#include "recording_fixture.h"

namespace {

using namespace varnel;
using Lumo::RenderTarget;
using lumo_test::recorded;
using lumo_test::RecordingTargets;

// Only the count is set here; the other fields keep the values the default constructor gives them,
// so cases that vary the multisampling differ in nothing else.
Lumo::MultisamplingDesc samples(uint32_t count) {
    Lumo::MultisamplingDesc desc;
    desc.sampleCount = count;
    return desc;
}

// The hash must equal XXH3 with seed 0 over four 32-bit words in constructor order: address,
// width, siz, usage. That holds only while the key stores these words in this order with no
// padding, so a new or reordered field changes every hash and fails here.
TEST(LumoRenderTargetKey, HashesItsSixteenBytesAndIsEmptyWithoutWidthOrUsage) {
    const Lumo::RenderTargetKey key(0x100000, 320, 2, 1);
    const uint32_t raw[4] = {0x100000, 320, 2, 1};
    EXPECT_EQ(key.hash(), XXH3_64bits_withSeed(raw, 16, 0));
    // Only the last word differs, which shows that the usage takes part in the hash.
    EXPECT_NE(key.hash(), Lumo::RenderTargetKey(0x100000, 320, 2, 2).hash());
    struct Case {
        uint32_t width, usage;
        bool empty;
    };
    // A zero in either field is enough to make the key empty. The address is non-zero in each row
    // and plays no part in the result.
    for (const Case& c : {Case{320, 1, false}, Case{0, 1, true}, Case{320, 0, true}, Case{0, 0, true}}) {
        EXPECT_EQ(Lumo::RenderTargetKey(0x1000, c.width, 2, c.usage).isEmpty(), c.empty)
            << c.width << " " << c.usage;
    }
}

// Each side is the native size times its scale, limited to 1 to 16384. The expected misalignments
// follow from half the difference between the width at the horizontal scale and the width at the
// vertical scale, taken modulo the vertical scale and then complemented. For 320 at 4.4 by 3:
// (1408 - 960) / 2 = 224, 224 mod 3 = 2, and (3 - 2) mod 3 = 1. At 4.5 by 3 the half difference is
// 240, which divides evenly and gives 0.
TEST(LumoRenderTargetScale, ScaledSizesAndMisalignment) {
    struct Case {
        uint32_t w, h;
        Lumo::float2 scale;
        uint32_t width, height, misalignment;
    };
    const Case cases[] = {
        {320, 240, {4.5f, 3.0f}, 1440, 720, 0},
        {320, 240, {4.5f, 4.0f}, 1440, 960, 0},
        {320, 240, {4.4f, 3.0f}, 1408, 720, 1},
        {320, 240, {1.0f, 1.0f}, 320, 240, 0},
        {0, 0, {2.0f, 2.0f}, 1, 1, 0},             // clamped up to 1
        {20000, 240, {1.0f, 1.0f}, 16384, 240, 0}, // clamped down to 16384
        {320, 240, {1.0f, 0.3f}, 320, 72, 0},      // the vertical scale counts as at least 1
        {100, 10, {2.5f, 2.0f}, 250, 20, 1},       // d = 25: (2 - 1) mod 2
    };
    for (const Case& c : cases) {
        // The start values are ones that no row expects, so an output that the call leaves
        // unwritten fails the comparison, even where the expected misalignment is 0.
        uint32_t w = 0, h = 0, m = 99;
        RenderTarget::computeScaledSize(c.w, c.h, c.scale, w, h, m);
        EXPECT_EQ(w, c.width) << c.w << " at " << c.scale.x << "," << c.scale.y;
        EXPECT_EQ(h, c.height) << c.h << " at " << c.scale.x << "," << c.scale.y;
        EXPECT_EQ(m, c.misalignment) << c.w << " at " << c.scale.x << "," << c.scale.y;
    }
}

TEST(LumoRenderTargetScale, EvenScaledWidthRaisesTheHorizontalScale) {
    Lumo::float2 scale{1.0f, 1.0f};
    // At scale 1 the width stays 321, which is odd, so the scale rises just enough to reach 322.
    // The vertical scale is left alone. Below, 320 at scale 2 gives 640, already even, and nothing
    // changes.
    RenderTarget::makeEvenScaledWidth(321, scale);
    EXPECT_FLOAT_EQ(scale.x, 322.0f / 321.0f);
    EXPECT_FLOAT_EQ(scale.y, 1.0f);
    Lumo::float2 even{2.0f, 3.0f};
    RenderTarget::makeEvenScaledWidth(320, even);
    EXPECT_FLOAT_EQ(even.x, 2.0f);
}

// Each case starts with a fresh device and an empty target, and the first resize does the set-up.
// Usage 1 makes a colour target whose format depends on the HDR switch; usage 2 makes a depth
// target that ignores the switch. Only a colour target with more than one sample gets a resolved
// copy.
TEST(LumoRenderTarget, SetUpCreatesTheFormatsNamesAndResolvedCopyOfItsKind) {
    struct Case {
        uint32_t usage;
        bool hdr;
        uint32_t samples;
        RenderFormat format;
        const char* name;
        bool resolved;
    };
    // The number in the name is the target's address in decimal: 0x100000 is 1048576. The last row
    // turns on both HDR and four samples to show that neither changes the format of a depth target
    // nor gives it a resolved copy.
    const Case cases[] = {
        {1, false, 1, RenderFormat_R8G8B8A8_UNORM, "Render Target Color #1048576", false},
        {1, true, 1, RenderFormat_R16G16B16A16_UNORM, "Render Target Color #1048576", false},
        {1, false, 4, RenderFormat_R8G8B8A8_UNORM, "Render Target Color #1048576", true},
        {2, false, 1, RenderFormat_D32_FLOAT, "Render Target Depth #1048576", false},
        {2, true, 4, RenderFormat_D32_FLOAT, "Render Target Depth #1048576", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " samples " + std::to_string(c.samples) + (c.hdr ? " hdr" : ""));
        RecordingTargets r;
        RenderTarget target(0x100000, c.usage, samples(c.samples), c.hdr);
        // Construction alone creates no texture. The resize below is an ASSERT because the checks
        // after it dereference what it made.
        EXPECT_TRUE(target.isEmpty());
        ASSERT_TRUE(target.resize(r.worker.get(), 320, 240));
        EXPECT_EQ(target.format, c.format);
        const auto* texture = recorded(target.texture.get());
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->debugName, c.name);
        EXPECT_EQ(texture->desc.format, c.format);
        EXPECT_EQ(texture->desc.width, 320u);
        EXPECT_EQ(texture->desc.height, 240u);
        EXPECT_EQ(texture->desc.mipLevels, 1u);
        EXPECT_EQ(texture->desc.multisampling.sampleCount, c.samples);
        EXPECT_EQ(texture->desc.flags,
                  c.usage == 2 ? RenderTextureFlag_DEPTH_TARGET : RenderTextureFlag_RENDER_TARGET);
        EXPECT_TRUE(texture->desc.committed);
        EXPECT_NE(target.textureView, nullptr);
        // Without a resolved copy the getters fall back to the target's own texture and view, so a
        // reader can use them without asking for the sample count first.
        EXPECT_EQ(target.hasResolvedTexture(), c.resolved);
        if (c.resolved) {
            const auto* resolved = recorded(target.resolvedTexture.get());
            EXPECT_EQ(resolved->debugName, "Render Target Color Resolved #1048576");
            EXPECT_EQ(resolved->desc.multisampling.sampleCount, 1u);
            // The resolved copy has a single sample, so it must not inherit the sample count or
            // the sample locations of the target.
            EXPECT_FALSE(resolved->desc.multisampling.sampleLocationsEnabled);
            EXPECT_EQ(target.getResolvedTexture(), target.resolvedTexture.get());
        } else {
            EXPECT_EQ(target.getResolvedTexture(), target.texture.get());
            EXPECT_EQ(target.getResolvedTextureView(), target.textureView.get());
        }
    }
    EXPECT_EQ(RenderTarget::colorBufferFormat(true), RenderFormat_R16G16B16A16_UNORM);
    EXPECT_EQ(RenderTarget::colorBufferFormat(false), RenderFormat_R8G8B8A8_UNORM);
    EXPECT_EQ(RenderTarget::depthBufferFormat(), RenderFormat_D32_FLOAT);
}

// A resize keeps the larger of the old and the new value on each axis and recreates the texture
// only if one of them grew. Everything that refers to the old texture has to go with it: the
// descriptor sets, the framebuffer and the dummy texture that shares the framebuffer.
TEST(LumoRenderTarget, ResizeOnlyGrowsAndEverySetUpDropsWhatNamedTheOldTextures) {
    RecordingTargets r;
    RenderTarget target(0x2000, RenderTarget::UsageDepth, samples(1), false);
    EXPECT_TRUE(target.resize(r.worker.get(), 320, 240));
    EXPECT_EQ(target.textureRevision, 1u);
    target.clearDepth(r.worker.get()); // makes the dummy texture and the framebuffer
    ASSERT_NE(target.framebuffer, nullptr);
    ASSERT_NE(target.dummyTexture, nullptr);
    EXPECT_EQ(recorded(target.dummyTexture.get())->debugName, "Render Target Dummy");
    // Empties the recorded lines, so that the first round of the loop sees only what its own
    // resize records.
    r.take();

    struct Case {
        uint32_t w, h;
        bool grows;
        uint32_t width, height;
    };
    // The rows run in order on one target, so each expected size builds on the row before. After
    // 320x480, a request for 100x500 keeps the width and gives 320x500; 640x10 then keeps the
    // height and gives 640x500.
    const Case cases[] = {
        {320, 240, false, 320, 240}, {100, 100, false, 320, 240}, {320, 480, true, 320, 480},
        {100, 500, true, 320, 500},  {640, 10, true, 640, 500},
    };
    uint64_t revision = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // Compared only where nothing grows. After a growth the old texture is gone and its
        // address may be handed out again, so that branch relies on the recorded creation, the
        // revision and the new width instead.
        const varnel::RenderTexture* before = target.texture.get();
        // All five sets are filled again before each resize, so a null pointer afterwards can only
        // come from that resize and not from an earlier round.
        target.copySourceSet = std::make_unique<Lumo::RenderTargetCopyDescriptorSet>();
        target.resolvedReadSet = std::make_unique<Lumo::TextureCopyDescriptorSet>();
        target.textureReadSet = std::make_unique<Lumo::TextureCopyDescriptorSet>();
        target.downsampleSet = std::make_unique<Lumo::BoxFilterDescriptorSet>();
        target.targetReadSet = std::make_unique<Lumo::TargetReadDescriptorSet>();
        EXPECT_EQ(target.resize(r.worker.get(), c.w, c.h), c.grows);
        EXPECT_EQ(target.width, c.width);
        EXPECT_EQ(target.height, c.height);
        const std::vector<std::string> lines = r.take();
        if (c.grows) {
            ++revision;
            // One texture and no more: a single-sample depth target has no resolved copy, and the
            // dummy texture is not made again until something needs it.
            EXPECT_EQ(lumo_test::countLines(lines, "createTexture "), 1u);
            EXPECT_EQ(target.copySourceSet, nullptr);
            EXPECT_EQ(target.resolvedReadSet, nullptr);
            EXPECT_EQ(target.textureReadSet, nullptr);
            EXPECT_EQ(target.downsampleSet, nullptr);
            EXPECT_EQ(target.targetReadSet, nullptr);
            EXPECT_EQ(target.framebuffer, nullptr);
            EXPECT_EQ(target.dummyTexture, nullptr);
            EXPECT_EQ(recorded(target.texture.get())->desc.width, c.width);
        } else {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(target.texture.get(), before);
            EXPECT_NE(target.copySourceSet, nullptr);
        }
        // The revision goes up once for each set-up and stays put when the size is kept, so a
        // holder of the texture can tell that it was replaced. The first resize made it 1, and the
        // three growing rows take it to 4.
        EXPECT_EQ(target.textureRevision, revision);
    }
}

// The written flag means that the target holds content the resolved copy may lack. A clear or
// markWritten sets it and a resolve that really runs resets it, so a new path that draws into a
// target has to set it or the next resolve is skipped.
TEST(LumoRenderTarget, ClearsAndDrawsMarkWrittenAndOnlyTheResolveClearsIt) {
    RecordingTargets r;
    RenderTarget colour(0x3000, RenderTarget::UsageColor, samples(4), false);
    colour.resize(r.worker.get(), 64, 48);
    EXPECT_FALSE(colour.written);
    colour.clearColor(r.worker.get());
    EXPECT_TRUE(colour.written);
    ASSERT_EQ(r.list().colorClears.size(), 1u);
    const RenderColor c = r.list().colorClears[0];
    // Colour is cleared to opaque black: alpha is 1, not 0.
    EXPECT_EQ((std::array<float, 4>{c.r, c.g, c.b, c.a}), (std::array<float, 4>{0, 0, 0, 1}));
    // Clearing a colour target moves one texture, while the depth clear below moves two, because
    // the dummy colour texture goes along with the depth texture.
    ASSERT_EQ(r.list().barrierCalls.back().textures.size(), 1u);
    EXPECT_EQ(r.list().barrierCalls.back().textures[0].layout, RenderTextureLayout_COLOR_WRITE);
    EXPECT_EQ(r.list().framebuffers.back(), colour.framebuffer.get());
    colour.downsampleTarget(r.worker.get(), &r.library); // resolves first
    EXPECT_FALSE(colour.written);
    // Sets the flag again after the resolve, as a draw into the target would require.
    colour.markWritten();
    EXPECT_TRUE(colour.written);

    RenderTarget depth(0x4000, RenderTarget::UsageDepth, samples(1), false);
    depth.resize(r.worker.get(), 64, 48);
    depth.clearDepth(r.worker.get());
    EXPECT_TRUE(depth.written);
    ASSERT_EQ(r.list().depthClears.size(), 1u);
    // Only the depth aspect is cleared, to 1.0, the far end of the range; stencil is left out.
    EXPECT_TRUE(r.list().depthClears[0].depth);
    EXPECT_FALSE(r.list().depthClears[0].stencil);
    EXPECT_EQ(r.list().depthClears[0].value, 1.0f);
    const auto& barrier = r.list().barrierCalls.back();
    EXPECT_EQ(barrier.stages, RenderBarrierStage_GRAPHICS);
    ASSERT_EQ(barrier.textures.size(), 2u);
    EXPECT_EQ(barrier.textures[0].layout, RenderTextureLayout_DEPTH_WRITE);
    EXPECT_EQ(barrier.textures[1].texture, depth.dummyTexture.get());
    EXPECT_EQ(barrier.textures[1].layout, RenderTextureLayout_COLOR_WRITE);
    // A depth target has no resolved copy: the resolve leaves it as it is.
    r.take();
    depth.resolveTarget(r.worker.get(), &r.library);
    EXPECT_TRUE(depth.written);
    EXPECT_TRUE(r.take().empty());
}

// Both ways record exactly one barrier call, with the multisampled texture first and the resolved
// copy second, and both reset the written flag. They differ in the stage, the layouts and the
// command that moves the pixels.
TEST(LumoRenderTarget, ResolveUsesTheHardwareResolveOrTheCopyDraw) {
    for (bool hardware : {true, false}) {
        SCOPED_TRACE(hardware ? "hardware resolve" : "copy draw");
        RecordingTargets r;
        r.library.hardwareResolve = hardware;
        RenderTarget target(0x5000, RenderTarget::UsageColor, samples(4), false);
        target.resize(r.worker.get(), 80, 60);
        target.markWritten();
        r.take();
        // take() empties the text lines only. The list of barrier calls keeps growing from the
        // start of the device, so the check below compares against this count.
        const size_t barriersBefore = r.list().barrierCalls.size();
        target.resolveTarget(r.worker.get(), &r.library);
        EXPECT_FALSE(target.written);
        const std::vector<std::string> lines = r.take();
        ASSERT_EQ(r.list().barrierCalls.size(), barriersBefore + 1);
        const auto& barrier = r.list().barrierCalls.back();
        ASSERT_EQ(barrier.textures.size(), 2u);
        EXPECT_EQ(barrier.textures[0].texture, target.texture.get());
        EXPECT_EQ(barrier.textures[1].texture, target.resolvedTexture.get());
        if (hardware) {
            EXPECT_EQ(barrier.stages, RenderBarrierStage_COPY);
            EXPECT_EQ(barrier.textures[0].layout, RenderTextureLayout_RESOLVE_SOURCE);
            EXPECT_EQ(barrier.textures[1].layout, RenderTextureLayout_RESOLVE_DEST);
            EXPECT_EQ(lumo_test::countLines(lines, "resolveTexture"), 1u);
            EXPECT_EQ(lumo_test::countLines(lines, "drawInstanced"), 0u);
        } else {
            // The draw reads the multisampled texture in a shader and writes the resolved copy as
            // a colour attachment, hence the graphics stage and these two layouts instead of the
            // pair for resolves.
            EXPECT_EQ(barrier.stages, RenderBarrierStage_GRAPHICS);
            EXPECT_EQ(barrier.textures[0].layout, RenderTextureLayout_SHADER_READ);
            EXPECT_EQ(barrier.textures[1].layout, RenderTextureLayout_COLOR_WRITE);
            EXPECT_EQ(lumo_test::countLines(lines, "resolveTexture"), 0u);
            ASSERT_NE(target.resolvedFramebuffer, nullptr);
            EXPECT_EQ(r.list().framebuffers.back(), target.resolvedFramebuffer.get());
            ASSERT_NE(target.textureReadSet, nullptr);
            // The constants give the source area as fractions of the source size: start at 0,0 and
            // extent 1,1, which is the whole texture.
            EXPECT_EQ(lumo_test::valuesOf<float>(r.list().pushConstants.back()),
                      (std::vector<float>{0, 0, 1, 1}));
            ASSERT_FALSE(r.list().viewports.empty());
            // Viewport and scissor both span the full 80x60, so the single three-vertex draw
            // reaches every pixel of the copy.
            EXPECT_EQ(r.list().viewports.back().width, 80.0f);
            EXPECT_EQ(r.list().viewports.back().height, 60.0f);
            EXPECT_EQ(r.list().scissors.back().right, 80);
            EXPECT_EQ(r.list().scissors.back().bottom, 60);
            EXPECT_EQ(lumo_test::countLines(lines, "drawInstanced 3 1 0 0"), 1u);
        }
        // Nothing new was written: a second resolve records nothing.
        target.resolveTarget(r.worker.get(), &r.library);
        EXPECT_TRUE(r.take().empty());
    }
    // A single-sample target is never resolved.
    RecordingTargets r;
    RenderTarget single(0x6000, RenderTarget::UsageColor, samples(1), false);
    single.resize(r.worker.get(), 8, 8);
    single.markWritten();
    r.take();
    single.resolveTarget(r.worker.get(), &r.library);
    // The flag stays set because no resolve ran. For a single-sample target a set flag therefore
    // says nothing about pending work, as its resolved texture is the texture itself.
    EXPECT_TRUE(single.written);
    EXPECT_TRUE(r.take().empty());
}

// The copied area is the smaller width and the smaller height of the two targets, here min(100,
// 60) = 60 by min(40, 80) = 40. Sizes that differ are allowed, and neither target is resized.
TEST(LumoRenderTarget, ResolveFromTargetUsesTheCommonSizeAndTakesTheScaleFields) {
    struct Case {
        bool hardware, regionCapability;
        bool region;
    };
    // The region resolve needs both the library's hardware resolve and the device's capability. If
    // either is off, the copy is drawn instead.
    for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        SCOPED_TRACE(std::to_string(c.hardware) + std::to_string(c.regionCapability));
        RecordingTargets r;
        r.library.hardwareResolve = c.hardware;
        r.device.capabilities.regionResolve = c.regionCapability;
        RenderTarget source(0x7000, RenderTarget::UsageColor, samples(4), false);
        RenderTarget destination(0x8000, RenderTarget::UsageColor, samples(1), false);
        source.resize(r.worker.get(), 100, 40);
        destination.resize(r.worker.get(), 60, 80);
        // These fields are set after the resize and differ from each other where their types allow
        // it, so the checks at the end of the loop show that the destination took them from the
        // source.
        source.resolutionScale = {2.5f, 2.0f};
        source.downsampleMultiplier = 3;
        source.misalignX = 1;
        source.downsampleMisalignX = 1;
        r.take();
        destination.resolveFromTarget(r.worker.get(), &source, &r.library);
        const std::vector<std::string> lines = r.take();
        EXPECT_EQ(lumo_test::countLines(lines, "resolveTextureRegion"), c.region ? 1u : 0u);
        EXPECT_EQ(lumo_test::countLines(lines, "drawInstanced"), c.region ? 0u : 1u);
        if (!c.region) {
            EXPECT_EQ(r.list().viewports.back().width, 60.0f);
            EXPECT_EQ(r.list().viewports.back().height, 40.0f);
            // The fractions are relative to the source: 60 of 100 columns gives 0.6, and 40 of 40
            // rows gives 1. Dividing by the destination size instead would stretch the picture.
            EXPECT_EQ(lumo_test::valuesOf<float>(r.list().pushConstants.back()),
                      (std::vector<float>{0, 0, 0.6f, 1}));
            EXPECT_EQ(r.list().framebuffers.back(), destination.framebuffer.get());
        }
        // The scale fields must travel whichever way the pixels were copied, because later steps
        // read them from the destination.
        EXPECT_EQ(destination.resolutionScale, (Lumo::float2{2.5f, 2.0f}));
        EXPECT_EQ(destination.downsampleMultiplier, 3u);
        EXPECT_EQ(destination.misalignX, 1);
        EXPECT_EQ(destination.downsampleMisalignX, 1);
    }
}

// The downsampled side is the target's side divided by the multiplier, rounded down but at least
// 1. The dispatch uses one group for every 8 output pixels on each axis, rounded up. A 100x40
// target with multiplier 3 gives 33x13, which needs 5 by 2 groups.
TEST(LumoRenderTarget, DownsampleSizesConstantsAndGroups) {
    struct Case {
        uint32_t width, height, m;
        int32_t misalign;
        uint32_t downWidth, downHeight, groupsX, groupsY;
    };
    // The last two rows have a multiplier larger than a side, where the plain division gives 0.
    // Without the lower limit of 1 the texture would have no extent and the dispatch no groups.
    const Case cases[] = {
        {320, 240, 2, 0, 160, 120, 20, 15},
        {100, 40, 3, 2, 33, 13, 5, 2},
        {5, 3, 8, 0, 1, 1, 1, 1},  // multiplier larger than both sides
        {5, 64, 8, 0, 1, 8, 1, 1}, // larger than the width only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "/" + std::to_string(c.m));
        RecordingTargets r;
        RenderTarget target(0x9000, RenderTarget::UsageColor, samples(1), false);
        target.resize(r.worker.get(), c.width, c.height);
        target.downsampleMultiplier = c.m;
        target.downsampleMisalignX = c.misalign;
        r.take();
        target.downsampleTarget(r.worker.get(), &r.library);
        const auto* texture = recorded(target.downsampledTexture.get());
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->desc.width, c.downWidth);
        EXPECT_EQ(texture->desc.height, c.downHeight);
        EXPECT_EQ(texture->desc.flags, 12u);
        EXPECT_FALSE(texture->desc.committed);
        EXPECT_EQ(texture->desc.multisampling.sampleCount, 1u);
        EXPECT_EQ(texture->debugName, "Render Target Downsampled");
        EXPECT_EQ(target.downsampledMultiplier, c.m);
        // The constants hold the full size of the source, not of the result, then the multiplier
        // twice, then the horizontal misalignment. The last word is 0, since there is no vertical
        // misalignment.
        EXPECT_EQ(lumo_test::valuesOf<int32_t>(r.list().pushConstants.back()),
                  (std::vector<int32_t>{int32_t(c.width), int32_t(c.height), int32_t(c.m), int32_t(c.m),
                                        c.misalign, 0}));
        const std::vector<std::string> lines = r.take();
        EXPECT_EQ(lumo_test::countLines(lines, "dispatch " + std::to_string(c.groupsX) + " " +
                                                   std::to_string(c.groupsY) + " 1"),
                  1u);
        const auto& barrier = r.list().barrierCalls.back();
        EXPECT_EQ(barrier.stages, RenderBarrierStage_COMPUTE);
        ASSERT_EQ(barrier.textures.size(), 2u);
        // The box filter reads the target in a shader and writes its result as a storage image,
        // which needs the general layout.
        EXPECT_EQ(barrier.textures[0].layout, RenderTextureLayout_SHADER_READ);
        EXPECT_EQ(barrier.textures[1].layout, RenderTextureLayout_GENERAL);
        // The same multiplier again keeps the texture; another one makes a new one.
        const varnel::RenderTexture* first = target.downsampledTexture.get();
        target.downsampleTarget(r.worker.get(), &r.library);
        EXPECT_EQ(target.downsampledTexture.get(), first);
        target.downsampleMultiplier = c.m + 1;
        target.downsampleTarget(r.worker.get(), &r.library);
        // Checked through the stored multiplier and not through the pointer, because a new texture
        // may land at the address of the one just released.
        EXPECT_EQ(target.downsampledMultiplier, c.m + 1);
    }
}

// The image keeps its proportions: one scale, the smaller of the two, applies to both axes, and
// the spare space on the other axis is split evenly. The first row number is scaled by the
// vertical scale in each case, even where the horizontal one sizes the image.
TEST(LumoRenderTarget, RamImagePlacementUsesTheSmallerScaleCentredAlongTheOtherAxis) {
    struct Case {
        Lumo::float2 scale;
        uint32_t w, h, row;
        RenderViewport viewport;
        RenderRect scissor;
    };
    // At 4.5 by 3 the full width is 1440 and the image takes 320 * 3 = 960, so it starts at (1440
    // - 960) / 2 = 240. At 2 by 3 the full height is 720 and the image takes 480, which leaves 120
    // above it; row 10 adds 30, so y is 150.
    const Case cases[] = {
        // sx > sy: the vertical scale for both, centred across.
        {{4.5f, 3.0f}, 320, 240, 0, {240, 0, 960, 720, 0, 1}, {240, 0, 1200, 720}},
        {{4.5f, 3.0f}, 320, 10, 20, {240, 60, 960, 30, 0, 1}, {240, 60, 1200, 90}},
        {{1.5f, 1.25f}, 3, 3, 1, {0.375f, 1.25f, 3.75f, 3.75f, 0, 1}, {0, 1, 5, 5}},
        // sx <= sy: the horizontal scale for both, centred down.
        {{2.0f, 3.0f}, 320, 240, 10, {0, 150, 640, 480, 0, 1}, {0, 150, 640, 630}},
        {{2.0f, 2.0f}, 320, 240, 0, {0, 0, 640, 480, 0, 1}, {0, 0, 640, 480}},
        {{1.0f, 1.5f}, 5, 3, 1, {0, 2.25f, 5, 3, 0, 1}, {0, 2, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale.x) + "," + std::to_string(c.scale.y) + " row " +
                     std::to_string(c.row));
        RenderViewport v;
        RenderRect s;
        RenderTarget::ramImagePlacement(c.scale, c.w, c.h, c.row, v, s);
        EXPECT_FLOAT_EQ(v.x, c.viewport.x);
        EXPECT_FLOAT_EQ(v.y, c.viewport.y);
        EXPECT_FLOAT_EQ(v.width, c.viewport.width);
        EXPECT_FLOAT_EQ(v.height, c.viewport.height);
        EXPECT_EQ(v.minDepth, 0.0f);
        EXPECT_EQ(v.maxDepth, 1.0f);
        // The scissor encloses the viewport in whole pixels: left and top round down, right and
        // bottom round up. A viewport from 0.375 to 4.125 gives 0 to 5, so no partly covered
        // column is cut off.
        EXPECT_EQ((std::array<int32_t, 4>{s.left, s.top, s.right, s.bottom}),
                  (std::array<int32_t, 4>{c.scissor.left, c.scissor.top, c.scissor.right, c.scissor.bottom}));
    }
}

TEST(LumoRenderTarget, CopyFromRamDrawsTheLatestUploadWithItsPlacement) {
    RecordingTargets r;
    Lumo::NativeTarget native;
    RenderTarget target(0xA000, RenderTarget::UsageDepth, samples(1), false);
    // The size matches the scale that follows: 320 * 4.5 = 1440 and 240 * 3 = 720.
    target.resize(r.worker.get(), 1440, 720);
    target.resolutionScale = {4.5f, 3.0f};
    testing::internal::CaptureStderr();
    // The native target has had no upload yet, so there is nothing to draw. The call returns false
    // and reports it in a single line on stderr.
    EXPECT_FALSE(target.copyFromRam(r.worker.get(), &native, 320, 240, 0, &r.library));
    EXPECT_EQ(lumo_test::lineCount(testing::internal::GetCapturedStderr()), 1u);

    varnel::RenderTextureDesc desc;
    desc.width = 320;
    desc.height = 240;
    auto image = r.device.createTexture(desc);
    auto mask = r.device.createTexture(desc);
    Lumo::FramebufferChangeView change;
    change.depth = true;
    change.depthImage = image.get();
    change.maskImage = mask.get();
    // Two bytes per pixel. The values do not matter, as the recording device is checked for
    // commands and not for pixels.
    const std::vector<uint8_t> ram(320 * 240 * 2, 0);
    native.copyRamToNative(r.worker.get(), change, 320, 240, 0, 2, 5, ram.data(), false, &r.library);
    ASSERT_NE(native.ramCopySet(), nullptr);
    // Drops the lines of the upload, so that the counts at the end cover the copy alone.
    r.take();
    ASSERT_TRUE(target.copyFromRam(r.worker.get(), &native, 320, 240, 0, &r.library));
    EXPECT_TRUE(target.written);
    // The draw receives the image size in native pixels; the scaling comes from the viewport
    // alone.
    EXPECT_EQ(lumo_test::valuesOf<uint32_t>(r.list().pushConstants.back()),
              (std::vector<uint32_t>{320, 240}));
    // The same numbers as the first placement case: 960 wide, centred in 1440 from 240 to 1200.
    EXPECT_FLOAT_EQ(r.list().viewports.back().x, 240.0f);
    EXPECT_FLOAT_EQ(r.list().viewports.back().width, 960.0f);
    EXPECT_EQ(r.list().scissors.back().right, 1200);
    EXPECT_EQ(r.list().framebuffers.back(), target.framebuffer.get());
    const auto& barrier = r.list().barrierCalls.back();
    EXPECT_EQ(barrier.stages, RenderBarrierStage_GRAPHICS);
    ASSERT_EQ(barrier.textures.size(), 5u); // target, dummy, colour placeholder, depth image, mask
    EXPECT_EQ(barrier.textures[0].layout, RenderTextureLayout_DEPTH_WRITE);
    EXPECT_EQ(barrier.textures[1].layout, RenderTextureLayout_COLOR_WRITE);
    // The last three textures are inputs of the draw, so they all move to the shader-read layout
    // within the one barrier call.
    for (size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(barrier.textures[i].layout, RenderTextureLayout_SHADER_READ);
    }
    const std::vector<std::string> lines = r.take();
    EXPECT_EQ(lumo_test::countLines(lines, "setGraphicsDescriptorSet 0"), 1u);
    EXPECT_EQ(lumo_test::countLines(lines, "drawInstanced 3 1 0 0"), 1u);
}

// Only depth into colour and colour into depth are defined; other pairings record nothing and
// say so in one line.
TEST(LumoRenderTarget, CopyFromTargetRefusesOtherFormatPairs) {
    RecordingTargets r;
    RenderTarget colour(0xB000, RenderTarget::UsageColor, samples(1), false);
    // Shares the address of the plain colour target without conflict, since these targets are made
    // directly and no manager looks them up by key.
    RenderTarget hdrColour(0xB000, RenderTarget::UsageColor, samples(1), true);
    RenderTarget depth(0xC000, RenderTarget::UsageDepth, samples(1), false);
    RenderTarget otherDepth(0xD000, RenderTarget::UsageDepth, samples(1), false);
    for (RenderTarget* t : {&colour, &hdrColour, &depth, &otherDepth}) {
        t->resize(r.worker.get(), 16, 16);
    }
    struct Case {
        RenderTarget* destination;
        RenderTarget* source;
        bool valid;
    };
    // The format decides, not just the usage: copying the HDR colour target into depth is refused
    // although plain colour into depth is accepted.
    const Case cases[] = {
        {&colour, &depth, true},      {&depth, &colour, true},     {&colour, &hdrColour, false},
        {&depth, &otherDepth, false}, {&depth, &hdrColour, false},
    };
    for (const Case& c : cases) {
        r.take();
        // The targets are used in several rows, and an accepted copy sets the flag, so it has to
        // be reset for a refused copy to show that it left the flag alone.
        c.destination->written = false;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.destination->copyFromTarget(r.worker.get(), c.source, 0, 0, 16, 16, &r.library), c.valid);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::vector<std::string> lines = r.take();
        if (c.valid) {
            EXPECT_TRUE(err.empty());
            EXPECT_TRUE(c.destination->written);
            EXPECT_EQ(lumo_test::countLines(lines, "drawInstanced 3 1 0 0"), 1u);
            EXPECT_EQ(lumo_test::valuesOf<uint32_t>(r.list().pushConstants.back()),
                      (std::vector<uint32_t>{0}));
        } else {
            EXPECT_EQ(lumo_test::lineCount(err), 1u) << err;
            EXPECT_FALSE(c.destination->written);
            // The refusal comes before the first barrier, so the layouts of both textures stay as
            // they were.
            EXPECT_EQ(lumo_test::countLines(lines, "barriers"), 0u);
            EXPECT_EQ(lumo_test::countLines(lines, "draw"), 0u);
        }
    }
}

// A lookup returns the override for the key if there is one, unless the second argument asks to
// ignore it, and otherwise the manager's own target, created on first use.
TEST(LumoRenderTargetManager, OverridesComeFirstUnlessIgnoredAndSurviveDestroyAll) {
    Lumo::RenderTargetManager manager;
    manager.setMultisampling(samples(4));
    manager.setUsesHDR(true);
    const Lumo::RenderTargetKey key(0x100000, 320, 2, 1);
    RenderTarget* target = manager.get(key);
    ASSERT_NE(target, nullptr);
    // The new target carries the manager's sample count and HDR setting but has no textures yet;
    // the caller has to resize it before drawing.
    EXPECT_TRUE(target->isEmpty());
    EXPECT_EQ(target->address, 0x100000u);
    EXPECT_EQ(target->usage, 1u);
    EXPECT_EQ(target->multisampling.sampleCount, 4u);
    EXPECT_TRUE(target->usesHDR);
    EXPECT_EQ(manager.get(key), target);
    // Width and siz select another entry.
    EXPECT_NE(manager.get(Lumo::RenderTargetKey(0x100000, 640, 2, 1)), target);
    EXPECT_NE(manager.get(Lumo::RenderTargetKey(0x100000, 320, 3, 1)), target);
    EXPECT_EQ(manager.targets.size(), 3u);

    // The override is a plain pointer to an object that the manager does not own. The object must
    // outlive its entry, which is why removeOverride runs before this local goes out of scope.
    RenderTarget replacement(0x500000, 1, samples(1), false);
    manager.setOverride(key, &replacement);
    EXPECT_EQ(manager.get(key), &replacement);
    EXPECT_EQ(manager.get(key, true), target);
    // This frees the manager's own targets, so the earlier pointer dangles from here on and is not
    // used again. Callers must look their targets up anew after this call.
    manager.destroyAll();
    EXPECT_TRUE(manager.targets.empty());
    EXPECT_EQ(manager.get(key), &replacement);
    RenderTarget* recreated = manager.get(key, true);
    EXPECT_NE(recreated, &replacement);
    manager.removeOverride(key);
    EXPECT_EQ(manager.get(key), recreated);
    // Later settings reach only later targets.
    manager.setMultisampling(samples(1));
    // The sample count is fixed when a target is created, so a new setting takes effect for an
    // existing key only after its target has been destroyed and looked up again.
    EXPECT_EQ(recreated->multisampling.sampleCount, 4u);
}

} // namespace
