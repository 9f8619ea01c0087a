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
#include "recording_device.h"

namespace {

using Lumo::float4;
using Lumo::float4x4;

float4x4 translation(float x, float y, float z) {
    return Lumo::translationMatrix({x, y, z, 1});
}

float4x4 product(const float4x4& a, const float4x4& b) {
    float4x4 r;
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
        }
    }
    return r;
}

void expectMatrixNear(const float4x4& a, const float4x4& b, const std::string& what) {
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_NEAR(a.m(i), b.m(i), 1e-5f * std::max(1.0f, std::fabs(b.m(i)))) << what << " element " << i;
    }
}

class FrameInterpolators : public testing::Test {
protected:
    FrameInterpolators() {
        current.reset(0);
        previous.reset(0);
        match.slots = {0};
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

    void setWeights(float cur, float prev) {
        params.curFrameWeight = cur;
        params.prevFrameWeight = prev;
    }

    lumo_test::RecordingDevice device;
    Lumo::RenderWorker worker{&device, "Workload Graphics", varnel::RenderCommandListType_DIRECT};
    Lumo::Workload current, previous;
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
    match.groups[0].lookAtRecords[0] = {float4{0.5f, -1, 0, 0}, float4{0, 0, 2, 0}, true};
    match.groups[0].lookAtRecords[1] = {float4{9, 9, 9, 0}, float4{9, 9, 9, 0}, false};
    Lumo::LookAtInterpolator interpolator;
    interpolator.setup(&device);
    struct Row {
        float weight, x0, x1, y2;
    };
    for (const Row& r : {Row{1, 1, 2, 3}, Row{0, 0.5f, 3, 1}, Row{0.5f, 0.75f, 2.5f, 2}}) {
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
    EXPECT_EQ(uploads[0].data, current.drawData.interpRspLookAts.data());
    EXPECT_EQ(uploads[0].first, 0u);
    EXPECT_EQ(uploads[0].end, 2u);
    EXPECT_EQ(uploads[0].stride, 24u);
    EXPECT_EQ(uploads[0].bufferFlags, 4u);
    EXPECT_TRUE(uploads[0].formats.empty());
    EXPECT_EQ(uploads[0].target, &current.drawBuffers.pairs[22]);
}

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
    match.groups[0].tileRecords[0] = {float4{4, 0, 4, 0}, float4{}, true};
    Lumo::TileInterpolator interpolator;
    interpolator.setup(&device);
    for (float weight : {1.0f, 0.5f, 0.0f}) {
        setWeights(weight, 1);
        interpolator.process(params);
        const Lumo::RDPTile& out = current.drawData.interpRdpTiles[0];
        EXPECT_EQ(out.uls, -4 * (1 - weight)) << weight;
        EXPECT_EQ(out.ult, 8.0f) << weight;
        EXPECT_EQ(out.lrs, 124 - 4 * (1 - weight)) << weight;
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
    match.groups[0].valid = false;
    Lumo::TileInterpolator tiles;
    Lumo::LookAtInterpolator lookAts;
    tiles.setup(&device);
    lookAts.setup(&device);
    tiles.process(params);
    lookAts.process(params);
    EXPECT_TRUE(current.drawData.interpRdpTiles.empty());
    EXPECT_TRUE(current.drawData.interpRspLookAts.empty());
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
    previous.drawData.worldTransforms = {translation(9, 9, 9), translation(0, 0, 2)};
    match.groups[0].worldRecords.resize(2);
    match.groups[0].worldRecords[0].matched = true;
    match.groups[0].worldRecords[0].previousIndex = 1;
    // Matching allowed the translation to blend (no decompositions: the matrix parts blend).
    match.groups[0].worldRecords[0].translationOn = true;
    Lumo::WorldTransformInterpolator interpolator;
    interpolator.setup(&device);
    setWeights(0.5f, 0.0f);
    interpolator.process(params);
    const Lumo::DrawData& d = current.drawData;
    ASSERT_EQ(d.interpWorldTransforms.size(), 2u);
    expectMatrixNear(d.interpWorldTransforms[0], translation(1, 2, 4), "halfway");
    expectMatrixNear(d.prevWorldTransforms[0], translation(0, 0, 2), "previous frame at weight 0");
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
        expectMatrixNear(product(d.interpWorldTransforms[i], inverse), Lumo::identityMatrix(), "inverse");
    }
    setWeights(1.0f, 1.0f);
    interpolator.process(params);
    expectMatrixNear(d.interpWorldTransforms[0], d.worldTransforms[0], "weight 1");

    interpolator.upload(params);
    interpolator.bufferUploader()->wait();
    const auto& uploads = interpolator.lastUploads();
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
        params.previousMatch = variant == 0 ? nullptr : &previousMatch;
        match.groups[0].valid = variant == 0;
        interpolator.process(params);
        const Lumo::DrawData& d = current.drawData;
        EXPECT_TRUE(d.interpWorldTransforms.empty());
        EXPECT_TRUE(d.prevWorldTransforms.empty());
        ASSERT_EQ(d.invTWorldTransforms.size(), 1u);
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
    ViewProjectionInterpolation() {
        Lumo::DrawData& d = current.drawData;
        const float4x4 projection = {
            {float4{1.5f, 0, 0, 0}, float4{0, 2, 0, 0}, float4{0, 0, -1, -1}, float4{0, 0, -2, 0}}};
        d.viewTransforms = {translation(0, 0, -5), translation(0, 0, -5)};
        d.projTransforms = {projection, projection};
        d.viewProjTransforms = {product(d.viewTransforms[0], projection),
                                product(d.viewTransforms[1], projection)};
        d.transformGroups = {Lumo::TransformGroup::defaultGroup(), Lumo::TransformGroup::defaultGroup()};
        d.viewProjTransformGroups = {0, 1};
        d.rspViewports = {Lumo::RSPViewport{{160, 120, 0.5f}, {160, 120, 0.5f}},
                          Lumo::RSPViewport{{160, 120, 0.5f}, {160, 120, 0.5f}}};
        d.viewportClipRatios = {1, 1, -1, -1, 1, 1, -1, -1};
        d.viewportOrigins = {0x800, 0x800};
        Lumo::FramebufferPair& pair = current.fbPairs[0];
        pair.drawColorRect = Lumo::FixedRect(0, 0, 1280, 960);
        pair.projections.resize(2);
        for (uint32_t j = 0; j < 2; ++j) {
            pair.projections[j].type = Lumo::Projection::Perspective;
            pair.projections[j].transformsIndex = j;
            pair.projections[j].scissorUnion = Lumo::FixedRect(0, 0, 1280, 960);
        }
        pair.projectionCount = 2;
        match.perspectiveGroups = {Lumo::ProjectionGroup{{Lumo::ProjectionRef{0, 0, 1}}}};
        match.groups[0].viewProjRecords.resize(2);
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
        if (r.scissorRight == 300) {
            current.fbPairs[0].drawColorRect.lrx = 300;
        } else {
            current.fbPairs[0].drawColorRect.lrx = 1280;
        }
        interpolator.process(params);
        const float b = r.scaled ? 1.0f / 0.75f : 1.0f;
        for (size_t row = 0; row < 4; ++row) {
            EXPECT_EQ(interpProjection()[row][0], d.projTransforms[1][row][0] * b) << "row " << row;
            EXPECT_EQ(interpProjection()[row][1], d.projTransforms[1][row][1]) << "row " << row;
        }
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
    d.transformGroups[1].aspect = 2;
    current.fbPairs[0].projections[1].scissorUnion = Lumo::FixedRect();
    interpolator.process(params);
    EXPECT_EQ(d.interpProjTransforms[1], d.projTransforms[1]);
    EXPECT_EQ(d.interpViewProjTransforms[1], d.viewProjTransforms[1]);
    EXPECT_EQ(d.scratchViewProjTransforms[1], d.viewProjTransforms[1]);
}

TEST_F(ViewProjectionInterpolation, MatchedCameraInterpolatesTheViewAtBothWeights) {
    Lumo::ViewProjectionInterpolator interpolator;
    interpolator.setup(&device);
    Lumo::DrawData& d = current.drawData;
    d.transformGroups[1].aspect = 1;
    previous.drawData.viewTransforms = {translation(0, 0, -9), translation(2, 0, -7)};
    previous.drawData.projTransforms = {Lumo::identityMatrix(), Lumo::identityMatrix()};
    match.groups[0].viewProjRecords[1].matched = true;
    match.groups[0].viewProjRecords[1].previousIndex = 1;
    match.groups[0].viewProjRecords[1].translationOn = true;
    setWeights(0.5f, 0.0f);
    interpolator.process(params);
    expectMatrixNear(d.interpViewTransforms[1], translation(1, 0, -6), "view at weight 0.5");
    expectMatrixNear(d.scratchViewTransforms[1], translation(2, 0, -7), "scratch view at weight 0");
    // The projection is not blended with the previous one.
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
    setWeights(0.0f, 0.0f);
    interpolator.process(params);
    EXPECT_EQ(d.interpViewTransforms[1], d.viewTransforms[1]);

    interpolator.upload(params);
    interpolator.bufferUploader()->wait();
    ASSERT_EQ(interpolator.lastUploads().size(), 1u);
    EXPECT_EQ(interpolator.lastUploads()[0].data, d.interpViewProjTransforms.data());
    EXPECT_EQ(interpolator.lastUploads()[0].end, 2u);
    EXPECT_EQ(interpolator.lastUploads()[0].stride, 64u);
    EXPECT_EQ(interpolator.lastUploads()[0].target, &current.drawBuffers.pairs[24]);
}

TEST_F(ViewProjectionInterpolation, CameraOverrideReplacesTheMatricesOfItsGroup) {
    Lumo::ViewProjectionInterpolator interpolator;
    interpolator.setup(&device);
    Lumo::DrawData& d = current.drawData;
    d.transformGroups[1].aspect = 1;
    const float4x4 view = translation(7, 8, 9);
    float4x4 projection = Lumo::identityMatrix();
    projection[2][3] = -1;
    current.debugBlock[32] = 1;
    std::memcpy(current.debugBlock + 48, &view, sizeof(view));
    std::memcpy(current.debugBlock + 176, &projection, sizeof(projection));
    // Matched, but the override turns interpolation off for the workload.
    previous.drawData.viewTransforms = {translation(0, 0, -9), translation(2, 0, -7)};
    match.groups[0].viewProjRecords[1].matched = true;
    match.groups[0].viewProjRecords[1].previousIndex = 1;
    match.groups[0].viewProjRecords[1].translationOn = true;
    setWeights(0.0f, 0.0f);
    interpolator.process(params);
    EXPECT_EQ(d.interpViewTransforms[1], view);
    EXPECT_EQ(d.interpProjTransforms[1], projection);
    EXPECT_EQ(d.scratchViewTransforms[1], view);

    // The override names another group position: the game's camera stays, still not interpolated.
    const uint32_t otherGroup = 1;
    std::memcpy(current.debugBlock + 36, &otherGroup, sizeof(otherGroup));
    interpolator.process(params);
    EXPECT_EQ(d.interpViewTransforms[1], d.viewTransforms[1]);
}

} // namespace
