// The four CPU frame interpolators on hand-filled frame-match records: weights 1 and 0 give the
// current and the previous values of matched records, unmatched records and workloads without a
// valid group keep their current values, the aspect choices, null scissors and the camera
// override of the view-projection interpolator, and the uploads each one hands to its uploader.
// The blended cases use translations only, whose blend is linear in every form of the transform
// blend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Lumo/frame_interpolators.h"
#include "Lumo/matrix_helpers.h"
#include "Lumo/render_worker.h"
#include "Lumo/workload.h"
#include "frame_match_builder.h"
#include "recording_device.h"

namespace {

using Lumo::float4;
using Lumo::float4x4;

// Vectors are rows here, so the offsets stand in the last row of the matrix, elements [3][0] to
// [3][2].
float4x4 translation(float x, float y, float z) {
    return Lumo::translationMatrix({x, y, z, 1});
}

// With row vectors the left factor applies first, so view times projection is written
// product(view, projection).
float4x4 product(const float4x4& a, const float4x4& b) {
    float4x4 r;
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
        }
    }
    return r;
}

// The second matrix is the expected one: the tolerance grows with its elements and stays at 1e-5
// for elements below 1.
void expectMatrixNear(const float4x4& a, const float4x4& b, const std::string& what) {
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_NEAR(a.m(i), b.m(i), 1e-5f * std::max(1.0f, std::fabs(b.m(i)))) << what << " element " << i;
    }
}

// A ring of four workload slots with the current frame in slot 0 and the previous one in slot 1,
// joined by a match record that the tests fill by hand. Each test adds draw data and match
// records, sets the weights, runs process and then, where it checks uploads, upload.
class FrameInterpolators : public testing::Test {
protected:
    FrameInterpolators() {
        current.reset(0);
        previous.reset(0);
        match.slots = {0};
        // Groups are indexed by ring slot, so there is one for each of the four slots even though
        // only slot 0 is being interpolated. previousSlot then leads from slot 0 to the workload
        // with the earlier values.
        match.groups.resize(4);
        match.groups[0].valid = true;
        match.groups[0].previousSlot = 1;
        previousMatch.matched = true;
        params.worker = &worker;
        params.workloads = ring;
        params.workloadCount = 4;
        params.currentMatch = &match;
        params.previousMatch = &previousMatch;
    }

    // Weight 1 stands for the current frame and 0 for the previous one. The first weight drives
    // the interp outputs, the second the prev and scratch outputs.
    void setWeights(float cur, float prev) {
        params.curFrameWeight = cur;
        params.prevFrameWeight = prev;
    }

    // The worker takes the address of the device, and params holds raw pointers to the other
    // members. The device is declared first so that it is built before the worker and destroyed
    // after it.
    lumo_test::RecordingDevice device;
    Lumo::RenderWorker worker{&device, "Workload Graphics", varnel::RenderCommandListType_DIRECT};
    Lumo::Workload current, previous;
    // The null slots are not referred to by the match.
    Lumo::Workload* ring[4] = {&current, &previous, nullptr, nullptr};
    Lumo::FrameMatch match, previousMatch;
    Lumo::InterpolationParams params;
};

// Look-ats and tiles ---------------------------------------------------------------------------

TEST_F(FrameInterpolators, LookAtsMoveBackAlongTheirDeltas) {
    Lumo::RSPLookAt a;
    a.x[0] = 1;
    a.x[1] = 2;
    a.y[2] = 3;
    current.drawData.rspLookAts = {a, a};
    match.groups[0].lookAtRecords.resize(2);
    // A record stores the movement since the previous frame, and the result is current - delta x
    // (1 - weight). At weight 0, x[0] is 1 - 0.5 = 0.5, x[1] is 2 + 1 = 3 and y[2] is 3 - 2 = 1.
    match.groups[0].lookAtRecords[0] = {float4{0.5f, -1, 0, 0}, float4{0, 0, 2, 0}, true};
    // The large deltas would be obvious in the output if the matched flag were ignored.
    match.groups[0].lookAtRecords[1] = {float4{9, 9, 9, 0}, float4{9, 9, 9, 0}, false};
    Lumo::LookAtInterpolator interpolator;
    interpolator.setup(&device);
    struct Row {
        float weight, x0, x1, y2;
    };
    for (const Row& r : {Row{1, 1, 2, 3}, Row{0, 0.5f, 3, 1}, Row{0.5f, 0.75f, 2.5f, 2}}) {
        // Only the current weight varies. There is a single look-at output, with no counterpart
        // for the previous frame.
        setWeights(r.weight, 1);
        interpolator.process(params);
        const std::vector<Lumo::RSPLookAt>& out = current.drawData.interpRspLookAts;
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].x[0], r.x0) << r.weight;
        EXPECT_EQ(out[0].x[1], r.x1) << r.weight;
        EXPECT_EQ(out[0].y[2], r.y2) << r.weight;
        EXPECT_EQ(std::memcmp(&out[1], &a, sizeof(a)), 0) << "unmatched record keeps its value";
    }
    interpolator.upload(params);
    interpolator.bufferUploader()->wait();
    const auto& uploads = interpolator.lastUploads();
    ASSERT_EQ(uploads.size(), 1u);
    // The upload points into the vector itself and copies nothing at this stage, so the vector
    // must not be resized while the upload is pending.
    EXPECT_EQ(uploads[0].data, current.drawData.interpRspLookAts.data());
    EXPECT_EQ(uploads[0].first, 0u);
    EXPECT_EQ(uploads[0].end, 2u);
    EXPECT_EQ(uploads[0].stride, 24u);
    EXPECT_EQ(uploads[0].bufferFlags, 4u);
    EXPECT_TRUE(uploads[0].formats.empty());
    // Each output has its own buffer pair in the workload: 22 for look-ats, 17 for tiles, 23, 25
    // and 26 for the world matrices and 24 for view-projection.
    EXPECT_EQ(uploads[0].target, &current.drawBuffers.pairs[22]);
}

// A mask of 5 repeats the texture every 32 texels, or 128 quarter-units, so 124 + 4 comes out as
// 0. Blending the raw positions 124 and 0 would sweep the texture backwards through 62 at half
// weight. Stepping back from the current position by the delta gives -2.
TEST_F(FrameInterpolators, TileScrollingAcrossItsWrapKeepsMoving) {
    // Scrolling by +4 quarter-units a frame: 124 wrapped to 0 this frame.
    Lumo::RDPTile tile;
    tile.fmt = 2;
    tile.masks = 5;
    tile.uls = 0;
    tile.ult = 8;
    tile.lrs = 124;
    tile.lrt = 132;
    tile.cms = 1;
    current.drawData.rdpTiles = {tile, tile};
    match.groups[0].tileRecords.resize(2);
    // The delta is the true movement of 4, not the difference of the raw coordinates. Both
    // horizontal edges carry it, so the tile keeps its width. The second record stays unmatched.
    match.groups[0].tileRecords[0] = {float4{4, 0, 4, 0}, float4{}, true};
    Lumo::TileInterpolator interpolator;
    interpolator.setup(&device);
    for (float weight : {1.0f, 0.5f, 0.0f}) {
        setWeights(weight, 1);
        interpolator.process(params);
        // The reference is taken again after each process call, because the call may rebuild the
        // vector.
        const Lumo::RDPTile& out = current.drawData.interpRdpTiles[0];
        // The result may go below zero, down to -4 at weight 0. It is not wrapped back into the
        // texture's range, since that would bring the jump back.
        EXPECT_EQ(out.uls, -4 * (1 - weight)) << weight;
        EXPECT_EQ(out.ult, 8.0f) << weight;
        EXPECT_EQ(out.lrs, 124 - 4 * (1 - weight)) << weight;
        // Only the coordinates are interpolated. Format, mask and mode come unchanged from the
        // current tile.
        EXPECT_EQ(out.fmt, 2);
        EXPECT_EQ(out.masks, 5);
        EXPECT_EQ(out.cms, 1);
        EXPECT_EQ(std::memcmp(&current.drawData.interpRdpTiles[1], &tile, sizeof(tile)), 0);
    }
    interpolator.upload(params);
    interpolator.bufferUploader()->wait();
    ASSERT_EQ(interpolator.lastUploads().size(), 1u);
    EXPECT_EQ(interpolator.lastUploads()[0].stride, 64u);
    EXPECT_EQ(interpolator.lastUploads()[0].end, 2u);
    EXPECT_EQ(interpolator.lastUploads()[0].target, &current.drawBuffers.pairs[17]);
}

TEST_F(FrameInterpolators, WorkloadWithoutAValidGroupGetsNoTileOrLookAtWork) {
    current.drawData.rdpTiles.resize(1);
    current.drawData.rspLookAts.resize(1);
    current.drawData.interpRdpTiles.clear();
    // The matching data is left in place and only this flag is cleared, so the flag alone has to
    // stop the work.
    match.groups[0].valid = false;
    Lumo::TileInterpolator tiles;
    Lumo::LookAtInterpolator lookAts;
    tiles.setup(&device);
    lookAts.setup(&device);
    tiles.process(params);
    lookAts.process(params);
    // The outputs stay empty and are not filled with copies of the current values, which is how
    // upload can tell that there is nothing to send.
    EXPECT_TRUE(current.drawData.interpRdpTiles.empty());
    EXPECT_TRUE(current.drawData.interpRspLookAts.empty());
    // Taking the log here discards what the setup calls may have recorded, so the last check sees
    // the two uploads alone.
    device.log.take();
    tiles.upload(params);
    lookAts.upload(params);
    EXPECT_TRUE(tiles.lastUploads().empty());
    EXPECT_TRUE(lookAts.lastUploads().empty());
    EXPECT_FALSE(tiles.bufferUploader()->isPending());
    EXPECT_TRUE(device.log.take().empty()) << "nothing submitted";
}

// World matrices -------------------------------------------------------------------------------

TEST_F(FrameInterpolators, WorldMatricesOfMatchedTransformsBlendForBothFrames) {
    current.drawData.worldTransforms = {translation(2, 4, 6), translation(1, 1, 1)};
    // The match points to index 1, whose translation is (0, 0, 2). The entry at index 0 is there
    // to expose code that pairs matrices by position instead of by previousIndex.
    previous.drawData.worldTransforms = {translation(9, 9, 9), translation(0, 0, 2)};
    match.groups[0].worldRecords.resize(2);
    match.groups[0].worldRecords[0].matched = true;
    match.groups[0].worldRecords[0].previousIndex = 1;
    // Matching allowed the translation to blend (no decompositions: the matrix parts blend).
    match.groups[0].worldRecords[0].translationOn = true;
    Lumo::WorldTransformInterpolator interpolator;
    interpolator.setup(&device);
    // The two weights differ so that the outputs can be told apart: the interp matrix lies
    // halfway, (1, 2, 4), while the prev matrix is exactly the earlier one.
    setWeights(0.5f, 0.0f);
    interpolator.process(params);
    const Lumo::DrawData& d = current.drawData;
    ASSERT_EQ(d.interpWorldTransforms.size(), 2u);
    expectMatrixNear(d.interpWorldTransforms[0], translation(1, 2, 4), "halfway");
    expectMatrixNear(d.prevWorldTransforms[0], translation(0, 0, 2), "previous frame at weight 0");
    // Without a match both outputs hold the current matrix, so the object shows no movement
    // between them.
    EXPECT_EQ(d.interpWorldTransforms[1], d.worldTransforms[1]) << "unmatched";
    EXPECT_EQ(d.prevWorldTransforms[1], d.worldTransforms[1]) << "unmatched";
    for (size_t i = 0; i < 2; ++i) {
        // The inverse transpose: M x (invT)^T is the identity.
        float4x4 inverse;
        for (size_t r = 0; r < 4; ++r) {
            for (size_t c = 0; c < 4; ++c) {
                inverse[r][c] = d.invTWorldTransforms[i][c][r];
            }
        }
        // The inverse belongs to the interpolated matrix, not to the current frame's matrix, so
        // the two have to be recomputed together whenever the weight changes.
        expectMatrixNear(product(d.interpWorldTransforms[i], inverse), Lumo::identityMatrix(), "inverse");
    }
    setWeights(1.0f, 1.0f);
    interpolator.process(params);
    expectMatrixNear(d.interpWorldTransforms[0], d.worldTransforms[0], "weight 1");

    interpolator.upload(params);
    interpolator.bufferUploader()->wait();
    const auto& uploads = interpolator.lastUploads();
    // The order of the three uploads is fixed: interpolated, previous, inverse transpose.
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0].data, d.interpWorldTransforms.data());
    EXPECT_EQ(uploads[0].target, &current.drawBuffers.pairs[23]);
    EXPECT_EQ(uploads[1].data, d.prevWorldTransforms.data());
    EXPECT_EQ(uploads[1].target, &current.drawBuffers.pairs[25]);
    EXPECT_EQ(uploads[2].data, d.invTWorldTransforms.data());
    EXPECT_EQ(uploads[2].target, &current.drawBuffers.pairs[26]);
    for (const auto& u : uploads) {
        EXPECT_EQ(u.end, 2u);
        EXPECT_EQ(u.stride, 64u);
        EXPECT_EQ(u.bufferFlags, 4u);
    }
}

TEST_F(FrameInterpolators, WorldMatricesWithoutInterpolationUploadTheCurrentOnes) {
    current.drawData.worldTransforms = {translation(2, 4, 6)};
    match.groups[0].worldRecords.resize(1);
    match.groups[0].worldRecords[0].matched = true;
    Lumo::WorldTransformInterpolator interpolator;
    interpolator.setup(&device);
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "no previous match" : "no valid group");
        // Either condition is enough to turn interpolation off: first the previous match is
        // missing while the group is valid, then the group is invalid while the previous match is
        // there.
        params.previousMatch = variant == 0 ? nullptr : &previousMatch;
        match.groups[0].valid = variant == 0;
        interpolator.process(params);
        const Lumo::DrawData& d = current.drawData;
        // The interpolated vectors stay empty, and the first two uploads below take the current
        // matrices instead. Both buffers are filled in either case, and equal contents mean no
        // motion.
        EXPECT_TRUE(d.interpWorldTransforms.empty());
        EXPECT_TRUE(d.prevWorldTransforms.empty());
        ASSERT_EQ(d.invTWorldTransforms.size(), 1u);
        // The inverse of a translation by (2, 4, 6) has -2 at [3][0], and the transpose moves it
        // to [0][3]. This matrix is computed even without interpolation.
        EXPECT_EQ(d.invTWorldTransforms[0][0][3], -2.0f);
        interpolator.upload(params);
        interpolator.bufferUploader()->wait();
        const auto& uploads = interpolator.lastUploads();
        ASSERT_EQ(uploads.size(), 3u);
        EXPECT_EQ(uploads[0].data, d.worldTransforms.data());
        EXPECT_EQ(uploads[0].target, &current.drawBuffers.pairs[23]);
        EXPECT_EQ(uploads[1].data, d.worldTransforms.data());
        EXPECT_EQ(uploads[1].target, &current.drawBuffers.pairs[25]);
        EXPECT_EQ(uploads[2].data, d.invTWorldTransforms.data());
    }
}

// View and projection --------------------------------------------------------------------------

class ViewProjectionInterpolation : public FrameInterpolators {
protected:
    // Two identical cameras, of which only the second is processed. The first serves as a control
    // that must come through as plain copies.
    ViewProjectionInterpolation() {
        Lumo::DrawData& d = current.drawData;
        // The x and y scales 1.5 and 2 have the ratio 3:4 of a 320 by 240 picture. The -1 in the
        // third row makes w the negated view depth.
        const float4x4 projection = {
            {float4{1.5f, 0, 0, 0}, float4{0, 2, 0, 0}, float4{0, 0, -1, -1}, float4{0, 0, -2, 0}}};
        d.viewTransforms = {translation(0, 0, -5), translation(0, 0, -5)};
        d.projTransforms = {projection, projection};
        d.viewProjTransforms = {product(d.viewTransforms[0], projection),
                                product(d.viewTransforms[1], projection)};
        d.transformGroups = {Lumo::TransformGroup::defaultGroup(), Lumo::TransformGroup::defaultGroup()};
        // View-projection transform j uses transform group j, so the tests steer transform 1
        // through transformGroups[1].
        d.viewProjTransformGroups = {0, 1};
        d.rspViewports = {Lumo::RSPViewport{{160, 120, 0.5f}, {160, 120, 0.5f}},
                          Lumo::RSPViewport{{160, 120, 0.5f}, {160, 120, 0.5f}}};
        d.viewportClipRatios = {1, 1, -1, -1, 1, 1, -1, -1};
        d.viewportOrigins = {0x800, 0x800};
        Lumo::FramebufferPair& pair = current.fbPairs[0];
        // In quarter-pixels 1280 by 960 is 320 by 240, the area covered by viewports centred at
        // (160, 120).
        pair.drawColorRect = Lumo::FixedRect(0, 0, 1280, 960);
        pair.projections.resize(2);
        for (uint32_t j = 0; j < 2; ++j) {
            pair.projections[j].type = Lumo::Projection::Perspective;
            pair.projections[j].transformsIndex = j;
            pair.projections[j].scissorUnion = Lumo::FixedRect(0, 0, 1280, 960);
        }
        pair.projectionCount = 2;
        // The single reference ends in projection index 1, which leads to transform 1. Projection
        // 0 is present in the framebuffer pair but belongs to no group.
        match.perspectiveGroups = {Lumo::ProjectionGroup{{Lumo::ProjectionRef{0, 0, 1}}}};
        match.groups[0].viewProjRecords.resize(2);
        // The correction multiplies by the reciprocal, 1 / 0.75, so an x scale of 1.5 becomes 2.
        params.aspectScale = 0.75f;
    }

    const float4x4& interpProjection() { return current.drawData.interpProjTransforms[1]; }
};

TEST_F(ViewProjectionInterpolation, AspectChoicesScaleTheFirstColumn) {
    Lumo::ViewProjectionInterpolator interpolator;
    interpolator.setup(&device);
    Lumo::DrawData& d = current.drawData;
    struct Row {
        const char* name;
        uint8_t aspect;
        uint16_t origin;
        int32_t scissorRight;
        bool scaled;
    };
    // Choice 0 decides by the scene and scales only if all conditions hold: the viewport origin is
    // 0x800, the scissor is as wide as the drawn area, and that area is wider than tall. Each of
    // the last three rows breaks one of them.
    const Row rows[] = {
        {"choice 1 never scales", 1, 0x800, 1280, false},
        {"choice 2 always scales", 2, 0, 640, true},
        {"automatic, full-width scene", 0, 0x800, 1280, true},
        {"automatic, viewport origin not centred", 0, 0, 1280, false},
        {"automatic, scissor narrower than the drawn area", 0, 0x800, 640, false},
        {"automatic, taller than wide", 0, 0x800, 300, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        d.transformGroups[1].aspect = r.aspect;
        d.viewportOrigins[1] = r.origin;
        current.fbPairs[0].projections[1].scissorUnion.lrx = r.scissorRight;
        // The drawn area shrinks along with the scissor, so the scissor still covers its full
        // width and only the shape, 300 by 960, can prevent scaling. The other branch restores the
        // width, as the rows share one workload.
        if (r.scissorRight == 300) {
            current.fbPairs[0].drawColorRect.lrx = 300;
        } else {
            current.fbPairs[0].drawColorRect.lrx = 1280;
        }
        interpolator.process(params);
        const float b = r.scaled ? 1.0f / 0.75f : 1.0f;
        // With row vectors column 0 produces the clip-space x, so scaling that column stretches
        // the picture horizontally and leaves y, depth and w alone.
        for (size_t row = 0; row < 4; ++row) {
            EXPECT_EQ(interpProjection()[row][0], d.projTransforms[1][row][0] * b) << "row " << row;
            EXPECT_EQ(interpProjection()[row][1], d.projTransforms[1][row][1]) << "row " << row;
        }
        // The product is built from the corrected projection. The view-projection matrix supplied
        // with the frame would still hold the unscaled one.
        expectMatrixNear(d.interpViewProjTransforms[1],
                         product(d.interpViewTransforms[1], interpProjection()), "V x R");
        EXPECT_EQ(d.scratchProjTransforms[1], interpProjection());
        // Transform 0 belongs to no projection: plain copies.
        EXPECT_EQ(d.interpProjTransforms[0], d.projTransforms[0]);
        EXPECT_EQ(d.interpViewProjTransforms[0], d.viewProjTransforms[0]);
    }
}

TEST_F(ViewProjectionInterpolation, NullScissorLeavesTheProjectionOut) {
    Lumo::ViewProjectionInterpolator interpolator;
    interpolator.setup(&device);
    Lumo::DrawData& d = current.drawData;
    // Choice 2 would scale the projection in any scene, so unchanged matrices below can only come
    // from the empty scissor.
    d.transformGroups[1].aspect = 2;
    current.fbPairs[0].projections[1].scissorUnion = Lumo::FixedRect();
    interpolator.process(params);
    EXPECT_EQ(d.interpProjTransforms[1], d.projTransforms[1]);
    EXPECT_EQ(d.interpViewProjTransforms[1], d.viewProjTransforms[1]);
    // The scratch product is filled with the current matrix too, so a skipped projection leaves no
    // stale values behind.
    EXPECT_EQ(d.scratchViewProjTransforms[1], d.viewProjTransforms[1]);
}

TEST_F(ViewProjectionInterpolation, MatchedCameraInterpolatesTheViewAtBothWeights) {
    Lumo::ViewProjectionInterpolator interpolator;
    interpolator.setup(&device);
    Lumo::DrawData& d = current.drawData;
    // Choice 1 switches the aspect correction off, which keeps the projections directly
    // comparable.
    d.transformGroups[1].aspect = 1;
    // The matched camera is at index 1: it moved from (2, 0, -7) to (0, 0, -5), so halfway is (1,
    // 0, -6).
    previous.drawData.viewTransforms = {translation(0, 0, -9), translation(2, 0, -7)};
    // Identity matrices stand out as previous projections: any blending with them would change the
    // expected result.
    previous.drawData.projTransforms = {Lumo::identityMatrix(), Lumo::identityMatrix()};
    match.groups[0].viewProjRecords[1].matched = true;
    match.groups[0].viewProjRecords[1].previousIndex = 1;
    match.groups[0].viewProjRecords[1].translationOn = true;
    setWeights(0.5f, 0.0f);
    interpolator.process(params);
    expectMatrixNear(d.interpViewTransforms[1], translation(1, 0, -6), "view at weight 0.5");
    expectMatrixNear(d.scratchViewTransforms[1], translation(2, 0, -7), "scratch view at weight 0");
    // No projection change is flagged: the projection is not blended with the previous one.
    EXPECT_EQ(d.interpProjTransforms[1], d.projTransforms[1]);
    EXPECT_EQ(d.scratchProjTransforms[1], d.projTransforms[1]);
    expectMatrixNear(d.scratchViewProjTransforms[1], product(translation(2, 0, -7), d.projTransforms[1]),
                     "scratch V x R");

    setWeights(1.0f, 1.0f);
    interpolator.process(params);
    expectMatrixNear(d.interpViewTransforms[1], d.viewTransforms[1], "weight 1");
    expectMatrixNear(d.interpViewProjTransforms[1], d.viewProjTransforms[1], "weight 1 product");

    // Without a previous match the current camera stays.
    params.previousMatch = nullptr;
    // At weight 0 a camera that was still interpolated would land on the previous position (2, 0,
    // -7).
    setWeights(0.0f, 0.0f);
    interpolator.process(params);
    EXPECT_EQ(d.interpViewTransforms[1], d.viewTransforms[1]);

    interpolator.upload(params);
    interpolator.bufferUploader()->wait();
    // Only the combined view-projection matrices are uploaded. The separate view, projection and
    // scratch matrices do not appear in the list.
    ASSERT_EQ(interpolator.lastUploads().size(), 1u);
    EXPECT_EQ(interpolator.lastUploads()[0].data, d.interpViewProjTransforms.data());
    EXPECT_EQ(interpolator.lastUploads()[0].end, 2u);
    EXPECT_EQ(interpolator.lastUploads()[0].stride, 64u);
    EXPECT_EQ(interpolator.lastUploads()[0].target, &current.drawBuffers.pairs[24]);
}

// A matched camera whose projection changed (here its field of view, x and y scale 1.5, 2 before,
// 1.2, 1.6 after): the in-between projection is the element-wise blend of the previous and the
// current one, both corrected for the aspect, at the current weight and at the previous weight.
TEST_F(ViewProjectionInterpolation, AChangedProjectionIsBlendedAtBothWeights) {
    Lumo::ViewProjectionInterpolator interpolator;
    interpolator.setup(&device);
    Lumo::DrawData& d = current.drawData;
    const float4x4 wide = d.projTransforms[1];
    float4x4 narrow = wide;
    narrow[0][0] = 1.2f;
    narrow[1][1] = 1.6f;
    narrow[3][2] = -2.5f; // and a nearer far plane
    d.projTransforms[1] = narrow;
    // The fixture computed this product with the wide projection, so it has to follow the
    // replacement to stay consistent with its two factors.
    d.viewProjTransforms[1] = product(d.viewTransforms[1], narrow);
    // The previous view at index 1 equals the current one, so the camera stands still and
    // differences in the products come from the projection.
    previous.drawData.viewTransforms = {translation(0, 0, -9), translation(0, 0, -5)};
    previous.drawData.projTransforms = {Lumo::identityMatrix(), wide};
    Lumo::FrameMatchGroup& g = match.groups[0];
    g.viewProjRecords[1].matched = true;
    g.viewProjRecords[1].previousIndex = 1;
    // Change flags are indexed like the view-projection records. The flags for transform 1 are set
    // separately for each row below.
    g.projectionChanges.resize(2);
    struct Row {
        const char* name;
        uint8_t aspect;
        bool scale, depth;
        float cur, prev;
    };
    const Row rows[] = {
        {"field of view flagged, halfway", 1, true, false, 0.5f, 0.0f},
        {"depth flagged, a quarter and three quarters", 1, false, true, 0.25f, 0.75f},
        {"both flagged, aspect corrected on both sides", 2, true, true, 0.5f, 0.25f},
        {"weight 1 is the current projection", 2, true, false, 1.0f, 1.0f},
        {"nothing flagged", 1, false, false, 0.5f, 0.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        d.transformGroups[1].aspect = r.aspect;
        g.projectionChanges[1] = Lumo::ProjectionChange{r.scale, r.depth};
        setWeights(r.cur, r.prev);
        interpolator.process(params);
        const float b = r.aspect == 2 ? 1.0f / 0.75f : 1.0f;
        // Computes the expected projection. One flag is enough to blend the whole matrix: with
        // only the field of view flagged, [3][2] still moves from -2 toward -2.5 and is -2.25 at
        // half weight. With nothing flagged, the current projection is used at every weight.
        auto blend = [&](float weight) {
            float4x4 m;
            for (size_t i = 0; i < 4; ++i) {
                for (size_t j = 0; j < 4; ++j) {
                    // The correction is applied to both ends before blending. With the factor 4/3
                    // the x scales 1.5 and 1.2 become 2 and 1.6, and their middle is 1.8.
                    const float column = j == 0 ? b : 1.0f;
                    m[i][j] = r.scale || r.depth ? wide[i][j] * column +
                                                       (narrow[i][j] * column - wide[i][j] * column) * weight
                                                 : narrow[i][j] * column;
                }
            }
            return m;
        };
        expectMatrixNear(d.interpProjTransforms[1], blend(r.cur), "projection at the current weight");
        expectMatrixNear(d.scratchProjTransforms[1], blend(r.prev), "projection at the previous weight");
        // The combined matrix is the product of the two interpolated factors, not a blend of two
        // finished products.
        expectMatrixNear(d.interpViewProjTransforms[1], product(d.interpViewTransforms[1], blend(r.cur)),
                         "V x R");
        expectMatrixNear(d.scratchViewProjTransforms[1], product(d.scratchViewTransforms[1], blend(r.prev)),
                         "scratch V x R");
    }
    // Halfway between the y scales 2 and 1.6.
    g.projectionChanges[1] = Lumo::ProjectionChange{true, false};
    d.transformGroups[1].aspect = 1;
    setWeights(0.5f, 0.0f);
    interpolator.process(params);
    EXPECT_FLOAT_EQ(d.interpProjTransforms[1][1][1], 1.8f);
}

TEST_F(ViewProjectionInterpolation, CameraOverrideReplacesTheMatricesOfItsGroup) {
    Lumo::ViewProjectionInterpolator interpolator;
    interpolator.setup(&device);
    Lumo::DrawData& d = current.drawData;
    d.transformGroups[1].aspect = 1;
    const float4x4 view = translation(7, 8, 9);
    float4x4 projection = Lumo::identityMatrix();
    projection[2][3] = -1;
    // The override lies in the workload's debug block: a switch at byte 32, the group position at
    // 36, the view at 48 and the projection at 176. These offsets have to agree with what the
    // interpolator reads. The position is not written here and counts as 0, the only perspective
    // group.
    current.debugBlock[32] = 1;
    std::memcpy(current.debugBlock + 48, &view, sizeof(view));
    std::memcpy(current.debugBlock + 176, &projection, sizeof(projection));
    // Matched, but the override turns interpolation off for the workload.
    previous.drawData.viewTransforms = {translation(0, 0, -9), translation(2, 0, -7)};
    match.groups[0].viewProjRecords[1].matched = true;
    match.groups[0].viewProjRecords[1].previousIndex = 1;
    match.groups[0].viewProjRecords[1].translationOn = true;
    // Weight 0 would show the previous camera at (2, 0, -7) if interpolation were still running.
    setWeights(0.0f, 0.0f);
    interpolator.process(params);
    EXPECT_EQ(d.interpViewTransforms[1], view);
    EXPECT_EQ(d.interpProjTransforms[1], projection);
    // The scratch view is overridden as well, so the forced camera shows no movement between the
    // two outputs.
    EXPECT_EQ(d.scratchViewTransforms[1], view);

    // The override names another group position: the game's camera stays, still not interpolated.
    const uint32_t otherGroup = 1;
    // There is only one perspective group, at position 0, so position 1 matches none and the
    // override replaces nothing.
    std::memcpy(current.debugBlock + 36, &otherGroup, sizeof(otherGroup));
    interpolator.process(params);
    // At weight 0 the view is still the current one: the switch alone disables interpolation,
    // whichever group it names.
    EXPECT_EQ(d.interpViewTransforms[1], d.viewTransforms[1]);
}

// Two frames of one camera whose field of view narrows from 60 to 40 degrees, matched by the frame
// matching and then interpolated: the in-between frames show the blended projection, and with it a
// field of view between the two.
TEST(ViewProjectionBlend, AFieldOfViewChangeMatchedAcrossTwoFramesIsBlended) {
    auto perspective = [](float fovDegrees) {
        // Degrees times pi / 360 is half the angle in radians. The scale is about 1.732 for 60
        // degrees and 2.747 for 40.
        const float f = 1.0f / std::tan(fovDegrees * 3.14159265f / 360.0f);
        float4x4 p; // every element starts at zero
        p[0][0] = f * 0.75f;
        p[1][1] = f;
        // The two depth elements follow from a near plane at 1 and a far plane at 100. They are
        // the same in both frames, so only the field of view differs.
        p[2][2] = -101.0f / 99.0f;
        p[2][3] = -1.0f;
        p[3][2] = -200.0f / 99.0f;
        return p;
    };
    lumo_test::RecordingDevice device;
    Lumo::RenderWorker worker{&device, "Workload Graphics", varnel::RenderCommandListType_DIRECT};
    Lumo::Workload workloads[4];
    Lumo::Workload* ring[4] = {&workloads[0], &workloads[1], &workloads[2], &workloads[3]};
    const float fov[2] = {60.0f, 40.0f};
    // Both frames hold the same camera, model and draw call, which gives the matching something to
    // recognise. Only the projection passed to camera changes.
    for (uint32_t k = 0; k < 2; ++k) {
        lumo_test::FrameMatchBuilder b(workloads[k]);
        const uint32_t camera = b.group(Lumo::TransformGroup::defaultGroup());
        const uint32_t model = b.group(lumo_test::FrameMatchBuilder::choices(0xFFFFFFFF));
        b.pair();
        b.camera(Lumo::Projection::Perspective, translation(0, 0, -10), perspective(fov[k]), camera);
        b.world(translation(0, 0, 0), model, {0, 0, 0});
        b.draw(0, 0);
        // An empty scissor would make the interpolator leave this projection out and copy the
        // current matrices.
        workloads[k].fbPairs[0].projections[0].scissorUnion = Lumo::FixedRect(0, 0, 1280, 960);
    }
    Lumo::FrameMatch states[2];
    bool uploaded = false, tilesMoved = false, lookAtMatched = false;
    // The frames must be matched in order. Frame 0 meets a state that has not been filled yet, and
    // frame 1 then finds the state of frame 0 through k ^ 1.
    for (uint32_t k = 0; k < 2; ++k) {
        states[k].reset(ring, 4, &k, 1);
        states[k].match(nullptr, ring, 4, states[k ^ 1], nullptr, uploaded, tilesMoved, lookAtMatched);
    }
    // The group index is the ring slot of the second frame. If this or the next condition failed,
    // the blending checks below would have no match to work with, so the test stops here.
    ASSERT_TRUE(states[1].groups[1].valid);
    ASSERT_TRUE(states[1].groups[1].viewProjRecords[0].matched);
    EXPECT_TRUE(states[1].groups[1].projectionChanges[0].scale);
    EXPECT_FALSE(states[1].groups[1].projectionChanges[0].depth);

    Lumo::ViewProjectionInterpolator interpolator;
    interpolator.setup(&device);
    Lumo::InterpolationParams params;
    params.worker = &worker;
    params.workloads = ring;
    params.workloadCount = 4;
    params.currentMatch = &states[1];
    params.previousMatch = &states[0];
    // A scale of 1 makes the aspect correction a multiplication by 1, whatever the automatic
    // choice decides.
    params.aspectScale = 1.0f;
    const float4x4 before = perspective(fov[0]), after = perspective(fov[1]);
    const Lumo::DrawData& d = workloads[1].drawData;
    for (const float weight : {0.0f, 0.25f, 0.5f, 1.0f}) {
        SCOPED_TRACE(weight);
        params.curFrameWeight = weight;
        // The second weight is half the first, so a scratch matrix computed with the wrong weight
        // differs at every step except weight 0.
        params.prevFrameWeight = weight / 2;
        interpolator.process(params);
        const float4x4& r = d.interpProjTransforms[0];
        for (size_t i = 0; i < 16; ++i) {
            EXPECT_NEAR(r.m(i), before.m(i) + (after.m(i) - before.m(i)) * weight, 1e-5f) << "element " << i;
            EXPECT_NEAR(d.scratchProjTransforms[0].m(i),
                        before.m(i) + (after.m(i) - before.m(i)) * weight / 2, 1e-5f)
                << "scratch element " << i;
        }
        // Turns the y scale back into an angle, the inverse of the formula in perspective: a scale
        // of 1.732 gives 60 degrees.
        const float shown = 2.0f * std::atan(1.0f / r[1][1]) * 180.0f / 3.14159265f;
        // Only the bounds are checked, because the matrix elements blend linearly and the angle
        // does not. At half weight the scale is about 2.24, which is roughly 48 degrees and not
        // 50.
        EXPECT_LE(shown, fov[0] + 1e-3f);
        EXPECT_GE(shown, fov[1] - 1e-3f);
        expectMatrixNear(d.interpViewProjTransforms[0], product(d.interpViewTransforms[0], r), "V x R");
    }
}

} // namespace
