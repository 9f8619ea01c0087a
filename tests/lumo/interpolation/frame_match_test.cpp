// Frame matching on hand-built workloads: a scripted three-frame scene whose records,
// velocities, uploads and flags are worked out by hand, then the joins, the group pairing, the
// reset, the scores, the keys, the velocity rules and malformed input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "Lumo/buffer_uploader.h"
#include "Lumo/frame_match.h"
#include "Lumo/matrix_helpers.h"
#include "Lumo/preset_lights.h"
#include "Lumo/workload.h"
#include "frame_match_builder.h"
#include "recording_device.h"

using Lumo::float4;
using Lumo::float4x4;
using Lumo::FrameMatch;
using Lumo::Projection;
using Lumo::TransformGroup;
using lumo_test::FrameMatchBuilder;
using lumo_test::placed;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// Group id that asks for automatic matching. Other nonzero ids are paired by equal id, and id 0 is
// not matched at all, as the join and projection tests show.
constexpr uint32_t Auto = 0xFFFFFFFF;
// Mode bits given to the draw calls that use look-at vectors. The mode is also one of the words
// that FrameMatchKey hashes.
constexpr uint32_t LookAtMode = 0x60000;

// With row vectors this gives w = -z and a clip z of -z - 2. A point at z = -1 lands on depth -1,
// and depth approaches 1 with distance, so there is no far plane.
float4x4 perspective() {
    float4x4 p = Lumo::identityMatrix();
    p.m(10) = -1.0f;
    p.m(11) = -1.0f;
    p.m(14) = -2.0f;
    p.m(15) = 0.0f;
    return p;
}

// The workload thread's use of its two states: every frame takes the other state as current,
// resets it with the frame's slot and matches it against the last one.
struct MatchRun {
    // Members are built in declaration order, so the device must stay above the uploader that
    // takes its address. The ring points into this same object, so a copied MatchRun would still
    // refer to the workloads of the original.
    lumo_test::RecordingDevice device;
    Lumo::Workload workloads[4];
    Lumo::Workload* ring[4] = {&workloads[0], &workloads[1], &workloads[2], &workloads[3]};
    Lumo::BufferUploader uploader{&device};
    FrameMatch states[2];
    // Starts at 1 because frame() flips it first: frames 0, 1 and 2 use states 0, 1 and 0.
    int current = 1;
    bool uploaded = false, tilesMoved = false, lookAtMatched = false;

    // Resets the current state for the slot, which builds its projection groups, and only then
    // matches it against the other state. The returned reference keeps its contents through the
    // next call, which uses the other state; the call after that resets it.
    FrameMatch& frame(uint32_t slot) {
        current ^= 1;
        states[current].reset(ring, 4, &slot, 1);
        tilesMoved = lookAtMatched = true; // match clears them
        states[current].match(nullptr, ring, 4, states[current ^ 1], &uploader, uploaded, tilesMoved,
                              lookAtMatched);
        // The tests read the batch as soon as this returns, so the uploader has to be finished
        // first.
        uploader.wait();
        return states[current];
    }
};

// The scripted scene, frame k in 0..2: one automatically matched world transform moving by +1 in
// x, drawn by one draw call in a Perspective projection, with two vertices (the second moving by
// +0.5 in y, its T coordinate wrapping at period 1), a tile scrolling by +4 quarter-units with a
// wrap width of 32 texels (120, 124, then 0), and a look-at pair turning.
void scriptedFrame(Lumo::Workload& w, int k) {
    FrameMatchBuilder b(w);
    // VERT 1 and TC 1 ask for velocities of both positions and texture coordinates.
    const uint32_t model = b.group(FrameMatchBuilder::choices(Auto, 2, 2, 2, 2, 2, /*vert*/ 1, /*tc*/ 1));
    const uint32_t camera = b.group(TransformGroup::defaultGroup());
    b.pair();
    b.camera(Projection::Perspective, Lumo::translationMatrix({0, 0, -10, 1}), perspective(), camera);
    // The steps are -0.9, which wraps to +0.1 at period 1, and then a plain +0.1.
    const float t[3] = {0.9f, 0.0f, 0.1f};
    b.world(placed(float(k), 0, 0), model, {0, 0, 0, 1, 0.5f * float(k), 0}, {0.2f, 0.5f, 0.2f, t[k]},
            /*look-at 0*/ 1);
    w.texcoordWrap[0] = w.texcoordWrap[1] = 1.0f;
    Lumo::RDPTile tile;
    tile.siz = 2;
    tile.stride = 64;
    tile.masks = tile.maskt = 32;
    // The positions are in quarter-texels, so the wrap width of 32 texels is 128. From 124 a step
    // of +4 reaches 128, which is 0 again.
    const float uls[3] = {120, 124, 0};
    tile.uls = uls[k];
    tile.lrs = uls[k] + 60;
    tile.lrt = 60;
    b.tile(tile, 0xABC);
    // All three are unit vectors. The second vector of each look-at pair is the first turned by a
    // quarter, (-y, x), so the pair stays perpendicular while it turns.
    const float x[3][2] = {{1, 0}, {0.8f, 0.6f}, {0.6f, 0.8f}};
    b.lookAt({{x[k][0], x[k][1], 0}, {-x[k][1], x[k][0], 0}});
    // Draws with world matrices 0 to 0, and the last two arguments name tile 0 and a count of one
    // tile.
    b.draw(0, 0, 0x11, LookAtMode, 0, 1);
}

} // namespace

// Each frame is checked in full before the next one runs, since the flags and the batch in
// MatchRun describe only the latest frame. Frame 0 has nothing to compare with, frame 1 has a
// previous frame but no history, and frame 2 has both.
TEST(FrameMatchScene, ScriptedFramesGiveTheHandWorkedRecords) {
    MatchRun run;
    for (int k = 0; k < 3; ++k)
        scriptedFrame(run.workloads[k], k);

    // Frame 0 against a state that was never matched: nothing to pair, nothing moved.
    const FrameMatch& first = run.frame(0);
    EXPECT_TRUE(first.matched);
    // Groups are indexed by workload slot, so slot 0 here is frame 0 itself.
    EXPECT_FALSE(first.groups[0].valid);
    EXPECT_FALSE(run.uploaded || run.tilesMoved || run.lookAtMatched);

    // Frame 1: no previous records yet.
    const FrameMatch& second = run.frame(1);
    const Lumo::FrameMatchGroup& g1 = second.groups[1];
    ASSERT_TRUE(g1.valid);
    EXPECT_EQ(g1.previousSlot, 0u);
    ASSERT_EQ(g1.worldRecords.size(), 1u);
    const Lumo::TransformInterpolation& w1 = g1.worldRecords[0];
    EXPECT_TRUE(w1.matched);
    EXPECT_EQ(w1.previousIndex, 0u);
    EXPECT_FALSE(w1.translationOn) << "a first step of 1 unit has no history: r = 1 / 1e-6";
    // The step is stored although translation is switched off for this frame. Frame 2 measures its
    // own step against it and can then switch translation on.
    EXPECT_EQ(w1.lastTranslationDelta, (float4{1, 0, 0, 0}));
    EXPECT_TRUE(w1.rotationOn && w1.scaleOn && w1.skewOn);
    EXPECT_FALSE(w1.perspectiveOn);
    EXPECT_EQ(w1.rotationAngle, 0.0f);
    // The record has two slots and alternates between them: frame 1 writes slot 1, frame 2 writes
    // slot 0, and the other slot keeps the older decomposition.
    EXPECT_EQ(w1.currentSlot, 1);
    EXPECT_TRUE(w1.slots[1].valid);
    EXPECT_EQ(w1.slots[1].translation.x, 1.0f);
    const Lumo::DrawData& d1 = run.workloads[1].drawData;
    // Three floats per vertex, current minus previous. Only the y of the second vertex moves, from
    // 0 to 0.5. The transform's own step of +1 does not appear, because these are the positions
    // before the world transform.
    EXPECT_EQ(d1.velFloats, (std::vector<float>{0, 0, 0, 0, 0.5f, 0}));
    // The expected value is written as the same float arithmetic instead of 0.1f. The rounded
    // result of 1 - 0.9f is a slightly different float, and the vectors are compared exactly.
    EXPECT_EQ(d1.tcVelFloats, (std::vector<float>{0, 0, 0, (0.0f - 0.9f) - (-1.0f) * 1.0f}))
        << "-0.9 at period 1 becomes +0.1";
    ASSERT_EQ(g1.tileRecords.size(), 1u);
    EXPECT_TRUE(g1.tileRecords[0].valid);
    // The components are left, top, right and bottom. Both horizontal edges move by 4, from 120 to
    // 124 and from 180 to 184.
    EXPECT_EQ(g1.tileRecords[0].delta, (float4{4, 0, 4, 0}));
    EXPECT_EQ(g1.tileRecords[0].base, (float4{124, 0, 184, 60}));
    ASSERT_EQ(g1.lookAtRecords.size(), 1u);
    EXPECT_TRUE(g1.lookAtRecords[0].valid);
    EXPECT_EQ(g1.lookAtRecords[0].xDelta, (float4{0.8f - 1.0f, 0.6f, 0, 0}));
    EXPECT_TRUE(run.uploaded && run.tilesMoved && run.lookAtMatched);
    const auto& batch = run.uploader.batch();
    ASSERT_EQ(batch.size(), 2u);
    // The uploads point straight at the velocity vectors, so these must not be resized while an
    // upload still has to read them. The ends count floats: 2 vertices with 3 position components
    // and with 2 texture coordinates.
    EXPECT_EQ(batch[0].data, d1.velFloats.data());
    EXPECT_EQ(batch[0].end, 6u);
    EXPECT_EQ(batch[0].target, &run.workloads[1].drawBuffers.pairs[1]);
    EXPECT_EQ(batch[1].data, d1.tcVelFloats.data());
    EXPECT_EQ(batch[1].end, 4u);
    EXPECT_EQ(batch[1].target, &run.workloads[1].drawBuffers.pairs[3]);
    for (const auto& u : batch) {
        EXPECT_EQ(u.first, 0u);
        EXPECT_EQ(u.stride, 4u);
        // Stride, flags and format agree with what the full sync expects for pairs 1 and 3 in
        // UploadBatchOfTheFullSync.
        EXPECT_EQ(u.bufferFlags, 0x10u);
        EXPECT_EQ(u.formats, (std::vector<uint32_t>{34}));
    }

    // Frame 2: the records of frame 1 carry on.
    const FrameMatch& third = run.frame(2);
    const Lumo::FrameMatchGroup& g2 = third.groups[2];
    ASSERT_TRUE(g2.valid);
    const Lumo::TransformInterpolation& w2 = g2.worldRecords[0];
    EXPECT_TRUE(w2.matched);
    EXPECT_TRUE(w2.translationOn) << "the second step agrees with the first";
    EXPECT_EQ(w2.currentSlot, 0);
    EXPECT_EQ(w2.slots[0].translation.x, 2.0f);
    EXPECT_EQ(w2.slots[1].translation.x, 1.0f) << "the older slot is frame 1's";
    float4x4 halfway;
    // Weight 0.5 between the x translations 1 and 2 gives 1.5, in matrix element 12.
    Lumo::interpolateTransform(halfway, w2, run.workloads[1].drawData.worldTransforms[0],
                               run.workloads[2].drawData.worldTransforms[0], true, 0.5f);
    EXPECT_NEAR(halfway.m(12), 1.5f, 1e-6f);
    const Lumo::TileInterpolation& tile = g2.tileRecords[0];
    EXPECT_EQ(tile.delta, (float4{4, 0, 4, 0})) << "the +4 step survives the 124 -> 0 wrap";
    // -4 and 56 are frame 1's 124 and 184 less one wrap width of 128. Adding the delta of 4 then
    // lands on this frame's edges 0 and 60 without a jump across the tile.
    EXPECT_EQ(tile.base, (float4{-4, 0, 56, 60}));
    EXPECT_EQ(g2.lookAtRecords[0].xDelta, (float4{0.6f - 0.8f, 0.8f - 0.6f, 0, 0}));
    EXPECT_EQ(g2.lookAtRecords[0].yDelta, (float4{-0.8f - -0.6f, 0.6f - 0.8f, 0, 0}));
    const Lumo::DrawData& d2 = run.workloads[2].drawData;
    EXPECT_EQ(d2.velFloats, (std::vector<float>{0, 0, 0, 0, 0.5f, 0}));
    EXPECT_EQ(d2.tcVelFloats, (std::vector<float>{0, 0, 0, 0.1f - 0.0f}));
    EXPECT_TRUE(g2.claimedWorld[0] && g2.claimedTiles[0] && g2.claimedLookAts[0]);
    EXPECT_TRUE(run.uploaded && run.tilesMoved && run.lookAtMatched);
    // The camera (default group): matched with POS, ROT, SCA, SKEW 1 and no decomposition.
    const Lumo::TransformInterpolation& view = g2.viewProjRecords[0];
    EXPECT_TRUE(view.matched);
    EXPECT_TRUE(view.translationOn && view.rotationOn && view.scaleOn && view.skewOn);
    EXPECT_FALSE(view.decomposed);
    EXPECT_FALSE(view.slots[0].valid || view.slots[1].valid);
}

TEST(FrameMatchJoin, ExplicitGroupsPairInIdOrderAndSurplusStaysUnmatched) {
    MatchRun run;
    // Ids in index order: previous {7, 7, 5, 7}, current {7, 0, 9, 7}.
    const uint32_t ids[2][4] = {{7, 7, 5, 7}, {7, 0, 9, 7}};
    // Only the constructor matters here: it prepares workload 0 as a frame without transforms, so
    // frame 1 has nothing to match.
    FrameMatchBuilder(run.workloads[0]);
    for (int f = 0; f < 2; ++f) {
        FrameMatchBuilder b(run.workloads[f + 1]);
        for (uint32_t id : ids[f]) {
            // The x position equals the id, so position would not tell the entries with the same
            // id apart. The pairing has to come from id and index order alone.
            b.world(placed(float(id), 0, 0),
                    b.group(FrameMatchBuilder::choices(id, 1, 1, 1, 1, 1, 0, 0, 0, 0)));
        }
    }
    run.frame(0);
    run.frame(1); // builds the multimap of workload 1
    // Sorted by id and then by index. The join depends on this order to hand out equal ids from
    // the lowest index up.
    EXPECT_EQ(run.workloads[1].groupedTransforms,
              (std::vector<std::pair<uint32_t, uint32_t>>{{5, 2}, {7, 0}, {7, 1}, {7, 3}}));
    const FrameMatch& state = run.frame(2);
    const Lumo::FrameMatchGroup& g = state.groups[2];
    // Id 0 belongs to no explicit group, so the transform at index 1 is listed here instead of in
    // the multimap.
    EXPECT_EQ(run.workloads[2].ungroupedTransforms, (std::vector<uint32_t>{1}));
    ASSERT_EQ(g.worldRecords.size(), 4u);
    EXPECT_TRUE(g.worldRecords[0].matched);
    EXPECT_EQ(g.worldRecords[0].previousIndex, 0u);
    EXPECT_TRUE(g.worldRecords[3].matched);
    EXPECT_EQ(g.worldRecords[3].previousIndex, 1u) << "the second current 7 takes the second previous 7";
    EXPECT_FALSE(g.worldRecords[1].matched) << "group 0";
    EXPECT_FALSE(g.worldRecords[2].matched) << "id 9 has no counterpart";
    // Claims are indexed by the previous frame's transforms, while worldRecords is indexed by the
    // current ones. Previous 0 and 1 are taken; previous 2 (id 5) and previous 3 (the surplus 7)
    // are not.
    EXPECT_EQ(g.claimedWorld, (std::vector<bool>{true, true, false, false}));
    // Choice 1 keeps a component on without any history. With choice 2 in the scripted scene, the
    // first step had translation switched off.
    EXPECT_TRUE(g.worldRecords[0].translationOn && g.worldRecords[0].perspectiveOn);
}

TEST(FrameMatchGroups, ProjectionGroupsPairClosestFirstWithoutALimit) {
    MatchRun run;
    // The closest pairs are 0.25 with 0 and 10.25 with 10. Pairing by index would instead give the
    // previous camera at 10 to the current one at 50, which must end up without a partner.
    const float previousX[2] = {0, 10};
    const float currentX[3] = {0.25f, 50, 10.25f};
    FrameMatchBuilder(run.workloads[0]);
    for (int f = 0; f < 2; ++f) {
        FrameMatchBuilder b(run.workloads[f + 1]);
        const uint32_t group = b.group(TransformGroup::defaultGroup());
        b.pair();
        for (int i = 0; i < (f == 0 ? 2 : 3); ++i) {
            b.camera(Projection::Perspective, placed(f == 0 ? previousX[i] : currentX[i], 0, 0),
                     perspective(), group);
        }
    }
    run.frame(0);
    run.frame(1);
    const FrameMatch& state = run.frame(2);
    // The three cameras share a framebuffer pair and a projection matrix but have different views,
    // so each forms its own group.
    ASSERT_EQ(state.perspectiveGroups.size(), 3u);
    const auto& views = state.groups[2].viewProjRecords;
    ASSERT_EQ(views.size(), 3u);
    EXPECT_TRUE(views[0].matched);
    EXPECT_EQ(views[0].previousIndex, 0u);
    EXPECT_TRUE(views[2].matched);
    EXPECT_EQ(views[2].previousIndex, 1u) << "x 10.25 is closer to 10 than x 50 is";
    EXPECT_FALSE(views[1].matched);
}

// Builds four framebuffer pairs whose projections differ in one property at a time, and checks
// which ones reset puts together. The letters A to D beside the cameras name the expected
// perspective groups.
TEST(FrameMatchReset, GroupsCompatibleProjectionsAndHandsOutSceneLights) {
    MatchRun run;
    Lumo::Workload& w = run.workloads[0];
    FrameMatchBuilder b(w);
    const uint32_t group = b.group(TransformGroup::defaultGroup());
    const float4x4 view = Lumo::translationMatrix({0, 0, -5, 1});
    float4x4 nanView = view;
    nanView.m(0) = NaN;
    // A pair keeps its projections once it has a draw call (an empty pair is reused).
    auto depthWrite = [&] { w.fbPairs[w.currentFramebufferPairIndex()].depthWrite = true; };
    // The range 0xFFFF to 0 has its minimum above its maximum, so the draw call closes the pair
    // without naming any world matrix.
    auto close = [&] { b.draw(0xFFFF, 0); };
    b.pair(0x100000, 320, 0x200000); // pair 0 writes depth
    depthWrite();
    b.camera(Projection::Perspective, view, perspective(), group);             // 0: group A
    b.camera(Projection::Perspective, view, perspective(), group);             // 1: A
    b.camera(Projection::Orthographic, view, Lumo::identityMatrix(), group);   // 2: orthographic
    b.camera(Projection::Rectangle, view, perspective(), group);               // 3: not matched
    b.camera(Projection::Perspective, nanView, perspective(), group);          // 4: NaN distance passes: A
    b.camera(Projection::Perspective, placed(1, 0, -5), perspective(), group); // 5: other view: B
    close();
    b.pair(0x100000, 320, 0x300000); // pair 1: other depth
    depthWrite();
    b.camera(Projection::Perspective, view, perspective(), group); // 6: C
    close();
    // Same depth address as pair 1, yet this projection joins group A. The depth address separates
    // groups only when the pair uses depth.
    b.pair(0x100000, 320, 0x300000);                               // pair 2: no depth use
    b.camera(Projection::Perspective, view, perspective(), group); // 7: A
    close();
    b.pair(0x100000, 640, 0x200000);                               // pair 3: other width
    b.camera(Projection::Perspective, view, perspective(), group); // 8: D
    close();
    Lumo::LightDescription light;
    light.position[0] = 3;
    light.diffuseColor[1] = 0.5f;
    light.attenuationRadius = 40;
    std::array<uint8_t, 80> bytes;
    std::memcpy(bytes.data(), &light, sizeof(light));
    // Two copies of one light, so every perspective projection must end up with two lights.
    w.projectionExtras = {bytes, bytes};

    FrameMatch state;
    // Seven stale groups, the matched flag and a changed exposure give reset something to undo.
    // Afterwards there is one group per workload of the ring, which is four.
    state.groups.resize(7);
    state.matched = true;
    state.scene.tonemapExposure = 9.0f;
    const uint32_t slot = 0;
    state.reset(run.ring, 4, &slot, 1);
    EXPECT_FALSE(state.matched);
    EXPECT_EQ(state.scene.tonemapExposure, Lumo::PresetScene{}.tonemapExposure)
        << "scene back to the defaults";
    EXPECT_EQ(state.slots, std::vector<uint32_t>{0});
    ASSERT_EQ(state.groups.size(), 4u);
    for (const auto& g : state.groups)
        EXPECT_FALSE(g.valid);
    // Reduces a group to its (framebuffer pair, projection) indices so that it can be compared
    // with a literal list.
    auto members = [](const Lumo::ProjectionGroup& g) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& r : g.refs)
            out.emplace_back(r.pair, r.projection);
        return out;
    };
    using Members = std::vector<std::pair<uint32_t, uint32_t>>;
    ASSERT_EQ(state.perspectiveGroups.size(), 4u);
    // Groups appear in the order of their first member, and members may come from different
    // framebuffer pairs. The Rectangle projection {0, 3} is in none of the lists.
    EXPECT_EQ(members(state.perspectiveGroups[0]), (Members{{0, 0}, {0, 1}, {0, 4}, {2, 0}}));
    EXPECT_EQ(members(state.perspectiveGroups[1]), (Members{{0, 5}}));
    EXPECT_EQ(members(state.perspectiveGroups[2]), (Members{{1, 0}}));
    EXPECT_EQ(members(state.perspectiveGroups[3]), (Members{{3, 0}}));
    ASSERT_EQ(state.orthographicGroups.size(), 1u);
    EXPECT_EQ(members(state.orthographicGroups[0]), (Members{{0, 2}}));
    // Every perspective projection received both scene lights; the others none.
    const Projection& p0 = w.fbPairs[0].projections[0];
    EXPECT_EQ(p0.lightCount, 2u);
    // Reads light 1, the second copy, to show how the fields carry over: position as it is,
    // diffuse colour to colour, and the radius to the first attenuation term.
    EXPECT_EQ(p0.lights[1].position[0], 3.0f);
    EXPECT_EQ(p0.lights[1].color[1], 0.5f);
    EXPECT_EQ(p0.lights[1].attenuation[0], 40.0f);
    EXPECT_EQ(w.fbPairs[3].projections[0].lightCount, 2u);
    EXPECT_EQ(w.fbPairs[0].projections[2].lightCount, 0u);
    EXPECT_FALSE(state.usesFreeCamera(run.ring, 4));
    w.debugBlock[32] = 1;
    EXPECT_TRUE(state.usesFreeCamera(run.ring, 4));
}

// The first two matrices are the current model and camera, the next two the previous ones. The
// three results are the distance moved, the distance from the predicted position, and a measure of
// rotation. The call returns false when exactly one of the two transforms is mirrored.
TEST(FrameMatchScores, TermsFollowTheMatricesAndMirroredPairsAreRefused) {
    const float4x4 identity = Lumo::identityMatrix();
    float a, b, c;
    ASSERT_TRUE(
        FrameMatch::scoreTransformPair(placed(3, 4, 0), identity, identity, identity, nullptr, a, b, c));
    // The move by (3, 4, 0) has length 5. Without a record there is no prediction, so the second
    // term equals the first.
    EXPECT_EQ(a, 5.0f);
    EXPECT_EQ(b, 5.0f);
    EXPECT_EQ(c, 0.0f);
    Lumo::TransformInterpolation record;
    // The previous translation 0 plus its last step (3, 0, 0) predicts (3, 0, 0), and the current
    // (3, 4, 0) is 4 away from that.
    record.lastTranslationDelta = {3, 0, 0, 0};
    ASSERT_TRUE(
        FrameMatch::scoreTransformPair(placed(3, 4, 0), identity, identity, identity, &record, a, b, c));
    EXPECT_EQ(b, 4.0f) << "measured from the previous translation carried on by its last step";
    // A quarter turn about Z: rows 0 and 1 at right angles, row 2 equal.
    ASSERT_TRUE(FrameMatch::scoreTransformPair(placed(0, 0, 0, float(M_PI / 2)), identity, identity, identity,
                                               nullptr, a, b, c));
    // Each of the two rows turned to a right angle adds 1 and the equal row adds nothing. A
    // tolerance is needed because the cosine of a float quarter turn is not exactly zero.
    EXPECT_NEAR(c, 2.0f, 1e-6f);
    // A camera that puts the origin at w = 0 divides by 1.
    float4x4 flat = identity;
    flat.m(15) = 0;
    ASSERT_TRUE(FrameMatch::scoreTransformPair(placed(2, 0, 0), flat, identity, flat, nullptr, a, b, c));
    EXPECT_EQ(a, 2.0f);
    // Mirrored against not mirrored.
    EXPECT_FALSE(FrameMatch::scoreTransformPair(placed(0, 0, 0, 0, -1), identity, identity, identity, nullptr,
                                                a, b, c));
}

TEST(FrameMatchKeys, KeyFoldsTheGroupIdsAndTheReferencePacksItsFields) {
    Lumo::Workload w;
    FrameMatchBuilder b(w);
    // The three groups differ in id and tile choice, and each gets one world transform, so the
    // draw range 0 to 2 covers them all and a range of one entry isolates a single group.
    const uint32_t groups[3] = {b.group(FrameMatchBuilder::choices(0, 0, 0, 0, 0, 0, 0, 0, /*tile*/ 1)),
                                b.group(FrameMatchBuilder::choices(Auto, 0, 0, 0, 0, 0, 0, 0, 0)),
                                b.group(FrameMatchBuilder::choices(7, 0, 0, 0, 0, 0, 0, 0, /*tile*/ 2, 0))};
    for (uint32_t g : groups)
        b.world(Lumo::identityMatrix(), g);
    b.pair();
    b.camera(Projection::Perspective, Lumo::identityMatrix(), perspective(), 0);
    Lumo::DrawCall& call = b.draw(0, 2, 0x1234, 0x60000);
    call.status.combine[1] = 0x5678;
    call.status.otherModeLow = 0xAA;
    call.status.otherModeHigh = 0xBB;
    call.status.triangleCount = 9;
    Lumo::FrameMatchKey key;
    uint64_t flags;
    Lumo::buildFrameMatchKey(w, call, key, flags);
    // Starting from 0, every id is folded in as hash * 33 ^ id with 32-bit wrap-around. Id 0
    // leaves 0, Auto gives 0xFFFFFFFF, times 33 is 0xFFFFFFDF, and the id 7 turns that into
    // 0xFFFFFFD8. The order of the transforms therefore matters.
    EXPECT_EQ(key.groupHash, ((0u * 33u ^ 0u) * 33u ^ Auto) * 33u ^ 7u);
    EXPECT_EQ(flags,
              Lumo::DrawCallRef::OrderBit | Lumo::DrawCallRef::TileBit | Lumo::DrawCallRef::AutomaticTileBit);
    uint8_t bytes[28];
    // The hash covers exactly these seven 32-bit words, 28 bytes in this order. Moving, adding or
    // padding a field in the key changes every hash, so this list has to change with it.
    const uint32_t words[7] = {0x1234, 0x5678, 0xAA, 0xBB, 0x60000, 9, key.groupHash};
    std::memcpy(bytes, words, sizeof(bytes));
    EXPECT_EQ(key.hash(), XXH3_64bits(bytes, sizeof(bytes)));
    // An explicit id with ORDER 0 only: no order flag.
    call.status.minWorldIndex = call.status.maxWorldIndex = 2;
    Lumo::buildFrameMatchKey(w, call, key, flags);
    EXPECT_EQ(flags, Lumo::DrawCallRef::TileBit | Lumo::DrawCallRef::AutomaticTileBit);
    // A range whose minimum exceeds its maximum: hash 0, no flags.
    call.status.minWorldIndex = 0xFFFF;
    call.status.maxWorldIndex = 0;
    Lumo::buildFrameMatchKey(w, call, key, flags);
    EXPECT_EQ(key.groupHash, 0u);
    EXPECT_EQ(flags, 0u);

    // Both fields are filled to their largest value, so a field that spilled into its neighbour
    // would show. The position takes bits 0 to 9, the draw index bits 10 to 29, and the tile flag
    // is bit 31.
    const Lumo::DrawCallRef ref = Lumo::DrawCallRef::make(1023, 0xFFFFF, Lumo::DrawCallRef::TileBit);
    EXPECT_EQ(ref.bits, 0x3FFu | (0xFFFFFull << 10) | (1ull << 31));
    EXPECT_EQ(ref.position(), 1023u);
    EXPECT_EQ(ref.drawIndex(), 0xFFFFFu);
    EXPECT_TRUE(ref.tile());
    EXPECT_FALSE(ref.order() || ref.automaticTile());
}

namespace {

// Two frames of one transform drawn once, with the vertex data and choices given.
struct VelocityCase {
    const char* name;
    uint8_t vert, tc;
    // Index 0 is the previous frame and index 1 the current one. The number of vertices is taken
    // from the positions, three floats each.
    std::vector<float> positions[2], texCoords[2];
    float period;
    // These say whether an upload of the matching velocities is expected, not whether the data
    // differ. With TC 1, unchanged coordinates still count as moved.
    bool positionsMoved, texCoordsMoved;
    std::vector<float> velocities, tcVelocities;
};

} // namespace

TEST(FrameMatchVelocities, FollowTheChoicesTheHashesAndTheWrapPeriod) {
    // In the wrap case the S step 0.1 - 0.5 = -0.4 is kept, while the T step -0.9 is more than
    // half the period and becomes +0.1. A period of 0 or -1 switches wrapping off. TC 2 gives
    // coordinate velocities only where the positions stayed still, though it flags an upload
    // either way. With differing vertex counts nothing is compared, and the zeros are sized by the
    // current frame.
    const VelocityCase cases[] = {
        {"positions moved",
         1,
         0,
         {{0, 0, 0}, {1, 2, 3}},
         {{0, 0}, {0, 0}},
         1,
         true,
         false,
         {1, 2, 3},
         {0, 0}},
        {"positions unchanged",
         1,
         0,
         {{1, 2, 3}, {1, 2, 3}},
         {{0, 0}, {0, 0}},
         1,
         false,
         false,
         {0, 0, 0},
         {0, 0}},
        {"coordinates unchanged still flag",
         0,
         1,
         {{0, 0, 0}, {0, 0, 0}},
         {{0.5f, 0.5f}, {0.5f, 0.5f}},
         1,
         false,
         true,
         {0, 0, 0},
         {0, 0}},
        {"wrap",
         0,
         1,
         {{0, 0, 0}, {0, 0, 0}},
         {{0.5f, 0.9f}, {0.1f, 0.0f}},
         1,
         false,
         true,
         {0, 0, 0},
         {0.1f - 0.5f, (0.0f - 0.9f) + 1.0f}},
        {"period 0: no wrap",
         0,
         1,
         {{0, 0, 0}, {0, 0, 0}},
         {{0, 0.9f}, {0, 0}},
         0,
         false,
         true,
         {0, 0, 0},
         {0, -0.9f}},
        {"period -1: no wrap",
         0,
         1,
         {{0, 0, 0}, {0, 0, 0}},
         {{0, 0.9f}, {0, 0}},
         -1,
         false,
         true,
         {0, 0, 0},
         {0, -0.9f}},
        {"TC 2 with moved positions",
         0,
         2,
         {{0, 0, 0}, {1, 0, 0}},
         {{0, 0}, {1, 1}},
         1,
         false,
         true,
         {0, 0, 0},
         {0, 0}},
        {"TC 2 with still positions",
         0,
         2,
         {{0, 0, 0}, {0, 0, 0}},
         {{0, 0}, {0.25f, 0}},
         1,
         false,
         true,
         {0, 0, 0},
         {0.25f, 0}},
        {"vertex counts differ",
         1,
         1,
         {{0, 0, 0, 0, 0, 0}, {1, 1, 1}},
         {{0, 0, 0, 0}, {1, 1}},
         1,
         false,
         false,
         {0, 0, 0},
         {0, 0}},
    };
    for (const VelocityCase& c : cases) {
        SCOPED_TRACE(c.name);
        MatchRun run;
        for (int f = 0; f < 2; ++f) {
            FrameMatchBuilder b(run.workloads[f]);
            const uint32_t group = b.group(FrameMatchBuilder::choices(Auto, 2, 2, 2, 2, 2, c.vert, c.tc));
            b.pair();
            b.camera(Projection::Perspective, Lumo::identityMatrix(), perspective(), group);
            b.world(Lumo::identityMatrix(), group, c.positions[f].data(), c.texCoords[f].data(),
                    c.positions[f].size() / 3);
            b.draw(0, 0);
            run.workloads[f].texcoordWrap[0] = run.workloads[f].texcoordWrap[1] = c.period;
        }
        run.frame(0);
        run.frame(1);
        // The transforms are matched in every case, even with differing vertex counts, so a zero
        // velocity comes from the vertex rules and not from a failed match.
        EXPECT_TRUE(run.states[run.current].groups[1].worldRecords[0].matched);
        const Lumo::DrawData& d = run.workloads[1].drawData;
        EXPECT_EQ(d.velFloats, c.velocities);
        EXPECT_EQ(d.tcVelFloats, c.tcVelocities);
        EXPECT_EQ(run.uploaded, c.positionsMoved || c.texCoordsMoved);
        if (!run.uploaded) {
            EXPECT_TRUE(run.uploader.batch().empty()) << "nothing submitted";
        } else {
            const auto& batch = run.uploader.batch();
            // One upload per flagged array. When positions are flagged their upload must be at the
            // front.
            ASSERT_EQ(batch.size(), size_t(c.positionsMoved) + size_t(c.texCoordsMoved));
            EXPECT_EQ(batch.front().data,
                      c.positionsMoved ? static_cast<const void*>(d.velFloats.data()) : d.tcVelFloats.data());
        }
    }
}

TEST(FrameMatchTiles, ClampsShiftsAndWrapWidthsDecideTheDelta) {
    struct TileCase {
        const char* name;
        int32_t cms;
        float shift[2];
        float uls[2];
        bool valid;
        float delta;
    };
    // A clamped tile may move by 32, but a jump of 100 is not taken as motion: the record stays
    // valid with the old delta, here 0. Different shifts make the record invalid, and since NaN
    // never equals itself, two NaN shifts count as different.
    const TileCase cases[] = {
        {"wrapped step", 0, {0, 0}, {8, 12}, true, 4},
        {"clamped small step", 1, {0, 0}, {8, 40}, true, 32},
        {"clamped jump keeps the old delta", 1, {0, 0}, {8, 108}, true, 0},
        {"unequal shift", 0, {0, 1}, {8, 12}, false, 0},
        {"NaN shift is unequal to itself", 0, {NaN, NaN}, {8, 12}, false, 0},
    };
    for (const TileCase& c : cases) {
        SCOPED_TRACE(c.name);
        MatchRun run;
        for (int f = 0; f < 2; ++f) {
            FrameMatchBuilder b(run.workloads[f]);
            const uint32_t group = b.group(TransformGroup::defaultGroup());
            b.pair();
            b.camera(Projection::Perspective, Lumo::identityMatrix(), perspective(), group);
            b.world(Lumo::identityMatrix(), group, {0, 0, 0});
            Lumo::RDPTile tile;
            tile.masks = tile.maskt = 32;
            tile.cms = c.cms;
            tile.shifts = c.shift[f];
            tile.uls = c.uls[f];
            // Both frames pass the same second argument, so the tiles differ only in the fields
            // that the case sets.
            b.tile(tile, 5);
            b.draw(0, 0, 0x11, 0, 0, 1);
        }
        run.frame(0);
        run.frame(1);
        const Lumo::TileInterpolation& r = run.states[run.current].groups[1].tileRecords[0];
        EXPECT_EQ(r.valid, c.valid);
        EXPECT_EQ(r.delta.x, c.delta);
        // The flag follows the validity of the record and not the size of the delta. The clamped
        // jump has a delta of 0 and still sets it.
        EXPECT_EQ(run.tilesMoved, c.valid);
    }
}

// Each frame has one good draw call beside the broken ones, so the test shows both that bad
// indices are passed over and that the good data are still matched.
TEST(FrameMatchBadInput, IndicesOutsideTheArraysAndNaNMatricesAreHarmless) {
    MatchRun run;
    for (int f = 0; f < 2; ++f) {
        FrameMatchBuilder b(run.workloads[f]);
        const uint32_t group = b.group(FrameMatchBuilder::choices(Auto, 2, 2, 2, 2, 2, 1, 1));
        b.pair();
        b.camera(Projection::Perspective, Lumo::identityMatrix(), perspective(), group);
        float4x4 m = placed(float(f), 0, 0);
        if (f == 1) m.m(12) = NaN;
        // The look-at index sits above the two lowest bits: (5 << 2) | 1 asks for pair 5 while
        // only pair 0 exists. The scripted scene passes a plain 1, which is index 0.
        b.world(m, group, {0, 0, 0}, {0, 0}, /*look-at 5 of 1*/ (5 << 2) | 1);
        b.lookAt({});
        b.tile(Lumo::RDPTile{});
        b.draw(0, 0, 0x11, LookAtMode, 0, 1);
        b.draw(3, 9, 0x22, LookAtMode, 7, 2); // model matrices and tiles beyond the arrays
        b.draw(0, 0, 0x33, LookAtMode);
        // These two values are overwritten after the draws are built, since the builder itself
        // fills in consistent ones.
        run.workloads[f].drawData.faceIndices.back() = 1000; // a face index beyond the vertices
        run.workloads[f].fbPairs[0].projections[0].drawCalls[2].transformedFaceStart = 999;
    }
    run.frame(0);
    const FrameMatch& state = run.frame(1);
    const Lumo::FrameMatchGroup& g = state.groups[1];
    EXPECT_FALSE(run.lookAtMatched);
    EXPECT_FALSE(g.lookAtRecords[0].valid);
    // The first draw call names tile 0, which exists, so the out-of-range tiles of the second one
    // do not spoil its record.
    EXPECT_TRUE(g.tileRecords[0].valid);
    // The NaN translation makes the score terms NaN, which count as 0: still matched.
    EXPECT_TRUE(g.worldRecords[0].matched);
    float4x4 out;
    // No value is compared, as the input translation is NaN; the call only has to cope with such a
    // record.
    Lumo::interpolateTransform(out, g.worldRecords[0], run.workloads[0].drawData.worldTransforms[0],
                               run.workloads[1].drawData.worldTransforms[0], true, 0.5f);
}

TEST(FrameMatchBadInput, ProjectionsPastTheReferenceWidthAreSkippedAndCounted) {
    MatchRun run;
    // Six more than the 1024 positions that fit into the ten position bits of DrawCallRef.
    constexpr uint32_t Projections = 1030;
    for (int f = 0; f < 2; ++f) {
        FrameMatchBuilder b(run.workloads[f]);
        const uint32_t group = b.group(TransformGroup::defaultGroup());
        b.world(Lumo::identityMatrix(), group, {0, 0, 0});
        b.pair();
        for (uint32_t i = 0; i < Projections; ++i) {
            b.camera(Projection::Perspective, Lumo::identityMatrix(), perspective(), group);
            b.draw(0, 0);
        }
    }
    run.frame(0);
    const FrameMatch& state = run.frame(1);
    ASSERT_EQ(state.perspectiveGroups.size(), 1u);
    // Grouping has no such limit and keeps all 1030 references. The limit applies only when draw
    // calls are referenced during matching.
    EXPECT_EQ(state.perspectiveGroups[0].refs.size(), Projections);
    // The six projections past the limit are counted once for the previous frame and once for the
    // current one, 12 in all.
    EXPECT_EQ(state.skippedProjections, 2 * (Projections - 1024));
    // The one world transform is also drawn by the projections below the limit, so it is still
    // matched.
    EXPECT_TRUE(state.groups[1].worldRecords[0].matched);
}

namespace {

// A perspective projection (row vectors, w = -z) with the given vertical field of view in degrees,
// width over height and far plane (near plane 1).
float4x4 perspectiveOf(float fovDegrees, float aspect = 4.0f / 3.0f, float far = 100.0f) {
    // Dividing by 360 instead of 180 takes half the angle. For 60 degrees this is 1 / tan(30
    // degrees), about 1.732, and at 4:3 the x scale becomes about 1.299.
    const float f = 1.0f / std::tan(fovDegrees * 3.14159265f / 360.0f);
    float4x4 p; // every element starts at zero
    p[0][0] = f / aspect;
    p[1][1] = f;
    // With the near plane at 1 and far at 100 the depth terms are about -1.0202 and -2.0202. That
    // maps z = -1 to depth -1 and z = -100 to depth 1.
    p[2][2] = (far + 1.0f) / (1.0f - far);
    p[2][3] = -1.0f;
    p[3][2] = 2.0f * far / (1.0f - far);
    return p;
}

// Maps x and y from -halfWidth..halfWidth to -1..1, so 50 gives a scale of 0.02. The last column
// stays that of the identity, which keeps w at 1 and makes this a different kind of projection
// from perspectiveOf.
float4x4 orthographicOf(float halfWidth) {
    float4x4 p = Lumo::identityMatrix();
    p[0][0] = 1.0f / halfWidth;
    p[1][1] = 1.0f / halfWidth;
    p[2][2] = -0.01f;
    return p;
}

} // namespace

// The projection-change flags of a camera matched across two frames: the x and y scale terms
// (field of view, aspect) set one, every other term the other; a switch between a perspective and
// another kind of projection, an unchanged projection and a camera that is never matched set none.
TEST(FrameMatchProjections, AMatchedCameraFlagsHowItsProjectionChanged) {
    struct Case {
        const char* name;
        float4x4 before, after;
        // Auto is matched automatically and 77 by equal id. With 0 the camera stays unmatched, so
        // its change from 60 to 45 degrees must not raise a flag.
        uint32_t cameraId;
        bool matched, scale, depth;
    };
    // The field of view changes both scale terms and the aspect only the x scale, while the far
    // plane changes only the two depth terms. That is why each of these cases sets a single flag.
    const Case cases[] = {
        {"unchanged", perspectiveOf(60), perspectiveOf(60), Auto, true, false, false},
        {"field of view 60 to 45 degrees", perspectiveOf(60), perspectiveOf(45), Auto, true, true, false},
        {"aspect 4:3 to 16:9", perspectiveOf(60), perspectiveOf(60, 16.0f / 9.0f), Auto, true, true, false},
        {"far plane 100 to 400", perspectiveOf(60), perspectiveOf(60, 4.0f / 3.0f, 400), Auto, true, false,
         true},
        {"zoom and far plane", perspectiveOf(60), perspectiveOf(30, 4.0f / 3.0f, 400), Auto, true, true,
         true},
        {"one s15.16 step of the field of view", perspectiveOf(60),
         [] {
             float4x4 p = perspectiveOf(60);
             // A change of 1/65536 is still far above the float spacing near 1.73, so the matrices
             // do differ. It must be flagged, which rules out a comparison with a tolerance as
             // wide as this step.
             p[1][1] += 1.0f / 65536.0f;
             return p;
         }(),
         Auto, true, true, false},
        {"perspective to orthographic", perspectiveOf(60), orthographicOf(50), Auto, true, false, false},
        {"explicit camera group", perspectiveOf(60), perspectiveOf(45), 77, true, true, false},
        {"camera group 0 is never matched", perspectiveOf(60), perspectiveOf(45), 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchRun run;
        const float4x4* projections[2] = {&c.before, &c.after};
        for (int k = 0; k < 2; ++k) {
            FrameMatchBuilder b(run.workloads[k]);
            const uint32_t camera = b.group(FrameMatchBuilder::choices(c.cameraId, 1, 1, 1, 1));
            const uint32_t model = b.group(FrameMatchBuilder::choices(Auto));
            b.pair();
            // The view is the same in both frames, so only the projection matrix changes. The type
            // is Perspective even for the orthographic matrix, so the switch of kind has to be
            // recognised from the matrix itself.
            b.camera(Projection::Perspective, Lumo::translationMatrix({0, 0, -10, 1}), *projections[k],
                     camera);
            b.world(placed(0, 0, 0), model, {0, 0, 0});
            b.draw(0, 0);
        }
        run.frame(0);
        const FrameMatch& second = run.frame(1);
        const Lumo::FrameMatchGroup& g = second.groups[1];
        ASSERT_TRUE(g.valid);
        // There is one change entry per camera, at the same index as its record in
        // viewProjRecords.
        ASSERT_EQ(g.projectionChanges.size(), 1u);
        EXPECT_EQ(g.viewProjRecords[0].matched, c.matched);
        EXPECT_EQ(g.projectionChanges[0].scale, c.scale);
        EXPECT_EQ(g.projectionChanges[0].depth, c.depth);
    }
}
