// The vertex passes on the machine's Vulkan device (lavapipe here), under the validation layer:
// the shading and modification passes and the world-space pass over a table of hand-made
// vertices, read back and compared with the C++ reference at several interpolation weights, and
// the vertex depth test against hand-made single-sample and 4-sample depth targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Lumo/buffer_uploader.h"
#include "Lumo/descriptor_sets.h"
#include "Lumo/frame_interpolators.h"
#include "Lumo/frame_match.h"
#include "Lumo/framebuffer.h"
#include "Lumo/matrix_helpers.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/vertex_processors.h"
#include "Lumo/workload.h"
#include "scene.h"
#include "vertex_shading_reference.h"
#include "vulkan_test_support.h"

namespace {

using Lumo::float4;
using Lumo::float4x4;
using namespace varnel;

// Device results against the reference: 1e-5 relative, or 1e-6 absolute near zero (the device's
// square root and arc cosine may differ from the host's by a few ulps). `magnitude` widens the
// relative bound for a value computed as a difference of larger terms.
void expectNear(float gpu, float ref, const std::string& what, float magnitude = 0.0f) {
    // For a reference of 200 the bound is 0.002; for 0.01 the relative part would be 1e-7, so the
    // floor of 1e-6 takes over. A NaN from the device fails too, because the comparison with the
    // bound is then false.
    const float bound = std::max(1e-5f * std::max(std::fabs(ref), magnitude), 1e-6f);
    EXPECT_TRUE(std::fabs(gpu - ref) <= bound) << what << ": device " << gpu << ", reference " << ref;
}

void expectNear4(const float4& gpu, const float4& ref, const std::string& what, float magnitude = 0.0f) {
    static const char* names[4] = {".x", ".y", ".z", ".w"};
    for (size_t i = 0; i < 4; ++i) {
        expectNear(gpu[i], ref[i], what + names[i], magnitude);
    }
}

// The upload keeps a bare pointer into `matrices`, so the vector must neither be resized nor
// destroyed until the uploader has finished with the batch.
Lumo::BufferUploader::Upload matrixUpload(const std::vector<float4x4>& matrices, Lumo::BufferPair& pair) {
    Lumo::BufferUploader::Upload u;
    u.data = matrices.data();
    u.end = matrices.size();
    u.stride = sizeof(float4x4);
    u.bufferFlags = 4;
    u.target = &pair;
    return u;
}

// One element per vertex in each array, in vertex order. The three world arrays stay empty when
// the world pass was not run.
struct Outputs {
    std::vector<float4> screen;
    std::vector<Lumo::float2> tc;
    std::vector<float4> col;
    std::vector<float4> worldPos;
    std::vector<float4> worldNorm;
    std::vector<float4> worldVel;
};

// Holds one real device with the objects that both passes need. Tests fill the workload's draw
// data, including the interpolated, previous and inverse transposed matrices, and then call `run`
// as often as they like with different weights.
class VertexShadingDevice : public varnel::test::ValidatedVulkanTest {
protected:
    void SetUp() override {
        ValidatedVulkanTest::SetUp();
        createDevice();
        library = std::make_unique<Lumo::ShaderLibrary>(false, false);
        library->setup(renderInterface.get(), device.get());
        Lumo::MultisamplingDesc single;
        single.sampleCount = 1;
        single.sampleLocationsEnabled = false;
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), single);
        worker =
            std::make_unique<Lumo::RenderWorker>(device.get(), "Vertex passes", RenderCommandListType_DIRECT);
        uploader = std::make_unique<Lumo::BufferUploader>(device.get());
        transform = std::make_unique<Lumo::VertexTransformProcessor>(device.get());
        world = std::make_unique<Lumo::VertexWorldProcessor>(device.get());
        workload = std::make_unique<Lumo::Workload>();
        workload->reset(0);
    }

    void TearDown() override {
        // Released in the reverse order of creation, and before the base class tears down, since
        // these objects were made from the device and worker that go after them.
        workload.reset();
        world.reset();
        transform.reset();
        uploader.reset();
        worker.reset();
        library.reset();
        ValidatedVulkanTest::TearDown();
    }

    // Records and submits a command list of its own on the shared worker, so the caller's list
    // must be ended and finished first. The copy call is given no length, so `size` has to be the
    // full size of the source buffer. Mapping waits until the worker is done, as the bytes are not
    // there earlier.
    std::vector<uint8_t> readBack(RenderBuffer* buffer, uint64_t size) {
        auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(size));
        worker->commandList->begin();
        RenderBufferBarrier toCopy{buffer, 1};
        worker->commandList->barriers(RenderBarrierStage_COPY, &toCopy, 1, nullptr, 0);
        worker->commandList->copyBuffer(readback.get(), buffer);
        worker->commandList->end();
        worker->execute();
        worker->wait();
        std::vector<uint8_t> bytes(size);
        const void* mapped = readback->map();
        std::memcpy(bytes.data(), mapped, size);
        readback->unmap();
        return bytes;
    }

    template <typename T> std::vector<T> readOutput(size_t index, size_t count) {
        Lumo::OutputBuffers::Entry& e = workload->outputBuffers.entries[index];
        // Reads back the whole capacity, which can exceed what the vertices fill, and then keeps
        // the first `count` elements. T must have the element size of that output: 16 bytes for
        // float4, 8 for float2.
        const std::vector<uint8_t> bytes = readBack(e.buffer.get(), e.capacity);
        std::vector<T> out(count);
        std::memcpy(out.data(), bytes.data(), count * sizeof(T));
        return out;
    }

    // Uploads the arrays (the matrices the passes bind are the interpolated arrays of the draw
    // data), runs the shading and modification passes and, when asked, the world pass, and reads
    // every output back.
    Outputs run(float prevFrameWeight, float curFrameWeight, bool worldPass) {
        Lumo::Workload& w = *workload;
        Lumo::DrawData& d = w.drawData;
        w.countDrawData();
        std::vector<Lumo::BufferUploader::Upload> batch = w.drawDataUploads(false);
        Lumo::BufferPair* pairs = w.drawBuffers.pairs;
        // The passes read their matrices from pairs 23 to 26, which have to be added to the batch
        // separately. Each of the four arrays must be set by the test, even when the world pass
        // that reads the last two is skipped.
        batch.push_back(matrixUpload(d.interpWorldTransforms, pairs[23]));
        batch.push_back(matrixUpload(d.interpViewProjTransforms, pairs[24]));
        batch.push_back(matrixUpload(d.prevWorldTransforms, pairs[25]));
        batch.push_back(matrixUpload(d.invTWorldTransforms, pairs[26]));
        uploader->submit(worker.get(), batch);
        // The output buffers must exist before `process` binds them. Resetting the counts makes
        // each run start from vertex 0; without it a second run at another weight would find its
        // vertices already written, dispatch no shading and return the old results.
        w.prepareOutputBuffers(worker.get());
        w.resetVertexOutputs();
        w.resetWorldOutputs();
        transform->process(d, w.drawBuffers, w.outputBuffers, prevFrameWeight, curFrameWeight);
        if (worldPass) {
            world->process(d, w.drawBuffers, w.outputBuffers, prevFrameWeight, curFrameWeight);
        }

        // The copies and the barriers around them come first on the list, so the shaders see the
        // uploaded data. The transform pass reads the positions and matrices copied here in the
        // same submission.
        worker->commandList->begin();
        uploader->recordBarriersBeforeCopy(worker.get());
        uploader->recordCopies(worker.get());
        uploader->recordBarriersAfterCopy(worker.get());
        transform->record(worker.get(), *library);
        if (worldPass) {
            world->record(worker.get(), *library);
        }
        worker->commandList->end();
        // The uploader is waited for before the list is executed, so that the copies do not run
        // ahead of the batch submitted above.
        uploader->wait();
        worker->execute();
        worker->wait();

        // There is one world index per vertex, so this array's length is the vertex count.
        const size_t n = d.worldIndices.size();
        Outputs out;
        out.screen = readOutput<float4>(0, n);
        out.tc = readOutput<Lumo::float2>(1, n);
        out.col = readOutput<float4>(2, n);
        if (worldPass) {
            out.worldPos = readOutput<float4>(3, n);
            out.worldNorm = readOutput<float4>(4, n);
            out.worldVel = readOutput<float4>(5, n);
        }
        return out;
    }

    std::unique_ptr<Lumo::ShaderLibrary> library;
    std::unique_ptr<Lumo::RenderWorker> worker;
    std::unique_ptr<Lumo::BufferUploader> uploader;
    std::unique_ptr<Lumo::VertexTransformProcessor> transform;
    std::unique_ptr<Lumo::VertexWorldProcessor> world;
    std::unique_ptr<Lumo::Workload> workload;
};

TEST_F(VertexShadingDevice, ShadingAndModificationMatchTheReferenceAtEachWeight) {
    const std::vector<vertex_scene::Case> cases = vertex_scene::cases();
    vertex_scene::build(*workload, cases);
    Lumo::DrawData& d = workload->drawData;
    // No frame is interpolated here, so the current matrices stand in as the interpolated ones.
    // The previous and inverse transposed arrays are filled just to give their buffers contents;
    // the world pass that reads them is not run.
    d.interpWorldTransforms = d.worldTransforms;
    d.interpViewProjTransforms = d.viewProjTransforms;
    d.prevWorldTransforms = d.worldTransforms;
    d.invTWorldTransforms = d.worldTransforms;

    for (float weight : {1.0f, 0.5f, 0.0f}) {
        SCOPED_TRACE("curFrameWeight " + std::to_string(weight));
        // The previous-frame weight stays at 0.25 and is not handed to the reference, so a shading
        // result that depended on it would fail the comparison.
        const Outputs out = run(0.25f, weight, false);
        std::vector<lumo_test::ShadedVertex> ref = lumo_test::referenceProcess(
            d, d.interpViewProjTransforms, d.interpWorldTransforms, 0, uint32_t(cases.size()), weight);
        // Applied after shading, in the same order as on the device, because the entries overwrite
        // finished screen positions.
        lumo_test::referenceModify(d.modifyPosUints, ref);
        for (size_t v = 0; v < cases.size(); ++v) {
            const std::string& name = cases[v].name;
            // Each output must be finite, also for the case whose clip w is exactly 0, where a
            // plain division would give infinities or NaN.
            for (float f : {out.screen[v].x, out.screen[v].y, out.screen[v].z, out.screen[v].w, out.tc[v].x,
                            out.tc[v].y, out.col[v].x, out.col[v].y, out.col[v].z, out.col[v].w}) {
                EXPECT_TRUE(std::isfinite(f)) << name;
            }
            expectNear4(out.screen[v], ref[v].pos, name + " screen");
            expectNear(out.tc[v].x, ref[v].tc.x, name + " tc.x");
            expectNear(out.tc[v].y, ref[v].tc.y, name + " tc.y");
            expectNear4(out.col[v], ref[v].col, name + " colour");
        }
        // The modify entries are exact conversions; the later of two entries wins.
        EXPECT_EQ(out.screen[0].x, -1.0f);
        EXPECT_EQ(out.screen[0].y, 2.0f);
        EXPECT_EQ(out.screen[1].z, 1.5f);
        EXPECT_EQ(out.screen[2].x, 2.0f);
        EXPECT_EQ(out.screen[2].y, 4.0f);
    }
}

TEST_F(VertexShadingDevice, VelocitiesMoveTheVertexBackAlongThemAsTheWeightFalls) {
    const std::vector<vertex_scene::Case> cases = vertex_scene::cases();
    vertex_scene::build(*workload, cases);
    Lumo::DrawData& d = workload->drawData;
    // The scene's modify list pins the XY of vertex 0, which would hide the movement this test
    // looks for.
    d.modifyPosUints.clear();
    d.interpWorldTransforms = d.worldTransforms;
    d.interpViewProjTransforms = d.viewProjTransforms;
    d.prevWorldTransforms = d.worldTransforms;
    d.invTWorldTransforms = d.worldTransforms;
    // Three runs on the same data that differ only in the current-frame weight: the end of the
    // movement, its middle and its start.
    const Outputs now = run(1.0f, 1.0f, false);
    const Outputs half = run(1.0f, 0.5f, false);
    const Outputs before = run(1.0f, 0.0f, false);

    // Vertex 0 has velocities: weight 0 draws it where position - velocity lands.
    Lumo::DrawData moved = d;
    // Works on a copy, so the scene itself keeps its values. Vertex 0 goes from (0.25, -0.5, 0.75)
    // to (-0.25, -0.25, 0.625), and below its texture coordinate goes from (12.5, -3) to (10.5,
    // -2). The reference then shades it at weight 1, where the velocity adds nothing.
    for (size_t i = 0; i < 3; ++i) {
        moved.posFloats[i] -= moved.velFloats[i];
    }
    moved.tcFloats[0] -= moved.tcVelFloats[0];
    moved.tcFloats[1] -= moved.tcVelFloats[1];
    const lumo_test::ShadedVertex previous =
        lumo_test::referenceProcess(moved, d.viewProjTransforms, d.worldTransforms, 0, 1, 1.0f)[0];
    expectNear4(before.screen[0], previous.pos, "weight 0 at position - velocity");
    expectNear(before.tc[0].x, previous.tc.x, "weight 0 texture coordinate");
    // These guard against a pass that ignores the weight.
    EXPECT_NE(now.screen[0].x, before.screen[0].x);
    EXPECT_NE(half.screen[0].x, now.screen[0].x);
    EXPECT_NE(half.tc[0].x, now.tc[0].x);
    // Vertices without velocities stay put at every weight.
    EXPECT_EQ(before.screen[2].x, now.screen[2].x);
    // Vertex 5 is lit by a point light, so its colour depends on its position and would change if
    // the position drifted.
    EXPECT_EQ(half.col[5].x, now.col[5].x);
}

// An in-between frame of a camera whose field of view and far plane changed: the view-projection
// interpolator blends the previous projection into the current one, and the vertex pass on the
// device puts every vertex of that camera where the blended projection does (those of the other
// view-projection stay), away from where the current projection alone puts them.
TEST_F(VertexShadingDevice, AnInBetweenFrameDrawsThroughTheBlendedProjection) {
    const std::vector<vertex_scene::Case> cases = vertex_scene::cases();
    vertex_scene::build(*workload, cases);
    Lumo::DrawData& d = workload->drawData;
    d.modifyPosUints.clear();
    // Stands for the frame before, in slot 1. Only projection 0 differs: its x and y scales are
    // 1.25 times the current ones and its depth offset is -2.2 instead of -2.02.
    Lumo::Workload previous;
    previous.reset(1);
    previous.drawData.viewTransforms = d.viewTransforms;
    previous.drawData.projTransforms = d.projTransforms;
    float4x4& wide = previous.drawData.projTransforms[0];
    wide[0][0] = 1.5f;
    wide[1][1] = 2.0f;
    wide[3][2] = -2.2f;
    // One perspective projection is declared, pointing at transform 0. View-projection 1 is not
    // listed, so it has to come through the interpolator unchanged.
    Lumo::FramebufferPair& pair = workload->fbPairs[0];
    pair.drawColorRect = Lumo::FixedRect(0, 0, 1280, 960);
    pair.projections.resize(1);
    pair.projections[0].type = Lumo::Projection::Perspective;
    pair.projections[0].transformsIndex = 0;
    pair.projections[0].scissorUnion = Lumo::FixedRect(0, 0, 1280, 960);
    pair.projectionCount = 1;

    Lumo::FrameMatch match, previousMatch;
    match.slots = {0};
    // One group per slot of the four-entry ring. Group 0 describes the current frame in slot 0 and
    // names slot 1 as its predecessor, so the indices here must agree with the order of `ring`.
    match.groups.resize(4);
    Lumo::FrameMatchGroup& g = match.groups[0];
    g.valid = true;
    g.previousSlot = 1;
    g.viewProjRecords.resize(2);
    g.viewProjRecords[0].matched = true; // the view itself stays: nothing of it is interpolated
    g.projectionChanges.resize(2);
    g.projectionChanges[0] = Lumo::compareProjections(wide, d.projTransforms[0]);
    // A precondition of the test: both the scale and the depth change have to be recognised, or
    // there would be no complete blend to check.
    ASSERT_TRUE(g.projectionChanges[0].scale && g.projectionChanges[0].depth);
    match.perspectiveGroups = {Lumo::ProjectionGroup{{Lumo::ProjectionRef{0, 0, 0}}}};
    previousMatch.matched = true;
    // The pointers are not owning. `previous` is a local, so it has to outlive the call to
    // `process`; the two unused slots are null.
    Lumo::Workload* ring[4] = {workload.get(), &previous, nullptr, nullptr};
    Lumo::InterpolationParams params;
    params.worker = worker.get();
    params.workloads = ring;
    params.workloadCount = 4;
    params.currentMatch = &match;
    params.previousMatch = &previousMatch;
    // A weight of 0.5 puts the frame midway between both projections, which is what `halfway`
    // computes independently below.
    params.curFrameWeight = 0.5f;
    params.prevFrameWeight = 0.25f;
    params.aspectScale = 1.0f;
    Lumo::ViewProjectionInterpolator interpolator;
    interpolator.setup(device.get());
    // Fills the workload's interpolated view-projections, which the test does not set itself. This
    // has to come before `run`, which uploads them.
    interpolator.process(params);

    d.interpWorldTransforms = d.worldTransforms;
    d.prevWorldTransforms = d.worldTransforms;
    d.invTWorldTransforms = d.worldTransforms;
    // The vertex weight is 1, so velocities contribute nothing and any shift comes from the
    // projection alone.
    const Outputs out = run(0.25f, 1.0f, false);
    float4x4 halfway;
    // The element-wise mean: x scale (1.5 + 1.2) / 2 = 1.35, y scale 1.8 and depth offset -2.11.
    // Entries that are equal in both matrices keep their value.
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j)
            halfway[i][j] = (wide[i][j] + d.projTransforms[0][i][j]) * 0.5f;
    const std::vector<float4x4> blended = {lumo_test::referenceMultiply(d.viewTransforms[0], halfway),
                                           d.viewProjTransforms[1]};
    const std::vector<lumo_test::ShadedVertex> want =
        lumo_test::referenceProcess(d, blended, d.worldTransforms, 0, uint32_t(cases.size()), 1.0f);
    const std::vector<lumo_test::ShadedVertex> current = lumo_test::referenceProcess(
        d, d.viewProjTransforms, d.worldTransforms, 0, uint32_t(cases.size()), 1.0f);
    // Counts the vertices that land more than half a screen unit away from where the current
    // projection puts them. Without this check the test would also pass if the two projections
    // gave nearly the same picture.
    size_t moved = 0;
    for (size_t v = 0; v < cases.size(); ++v) {
        expectNear4(out.screen[v], want[v].pos, cases[v].name + " screen");
        moved += std::fabs(out.screen[v].x - current[v].pos.x) > 0.5f;
    }
    EXPECT_GT(moved, 0u) << "the in-between frame differs from the current one";
}

TEST_F(VertexShadingDevice, WorldPassMatchesTheReference) {
    const std::vector<vertex_scene::Case> cases = vertex_scene::cases();
    vertex_scene::build(*workload, cases);
    Lumo::DrawData& d = workload->drawData;
    // A third world matrix scaled to nothing: its positions stay finite, its normals cannot be
    // had from the inverse transpose and become (0, 0, 0, 1).
    float4x4 collapsed = d.worldTransforms[1];
    // Clearing the first three rows leaves just the translation, so a vertex using this matrix
    // lands at (1, 0.5, -0.5) whatever its own position.
    for (size_t r = 0; r < 3; ++r) {
        collapsed[r] = float4{};
    }
    d.worldTransforms.push_back(collapsed);
    // Moves two lit vertices, which do have normal bytes, onto the collapsed matrix. Their
    // fallback normal then comes from the matrix and not from an empty normal.
    d.worldIndices[4] = 2;
    d.worldIndices[5] = 2;
    d.interpWorldTransforms = d.worldTransforms;
    d.prevWorldTransforms = d.worldTransforms;
    // Gives the first two worlds a different past, so that velocities are not zero. World 1 keeps
    // its rotation and scale but was at (0.5, 0.75, -1.5) and is now at (1, 0.5, -0.5). The
    // collapsed world stays the same in both frames.
    d.prevWorldTransforms[0] = Lumo::translationMatrix({0.5f, -0.25f, 1, 1});
    d.prevWorldTransforms[1][3] = float4{0.5f, 0.75f, -1.5f, 1};
    d.invTWorldTransforms.clear();
    // Built last from the final list of world matrices, one for each and in the same order,
    // because a vertex uses a single world index for all of them.
    for (const float4x4& m : d.interpWorldTransforms) {
        d.invTWorldTransforms.push_back(lumo_test::referenceInverseTranspose(m));
    }
    d.interpViewProjTransforms = d.viewProjTransforms;

    // The pairs vary both weights, since this pass, unlike the shading pass, is compared with a
    // reference that takes the two of them.
    for (auto [prevWeight, curWeight] :
         {std::pair{0.5f, 1.0f}, std::pair{0.0f, 0.5f}, std::pair{1.0f, 1.0f}}) {
        SCOPED_TRACE("weights " + std::to_string(prevWeight) + " and " + std::to_string(curWeight));
        const Outputs out = run(prevWeight, curWeight, true);
        const std::vector<lumo_test::WorldVertex> ref = lumo_test::referenceWorld(
            d, d.interpWorldTransforms, d.invTWorldTransforms, d.prevWorldTransforms, 0,
            uint32_t(cases.size()), prevWeight, curWeight);
        for (size_t v = 0; v < cases.size(); ++v) {
            const std::string& name = cases[v].name;
            // A velocity is the difference of two positions, so its rounding error follows their
            // size. With positions near 2 and a velocity of 0.01 the bound becomes 2e-5 instead of
            // 1e-6.
            const float scale =
                std::max({std::fabs(ref[v].pos.x), std::fabs(ref[v].pos.y), std::fabs(ref[v].pos.z)});
            expectNear4(out.worldPos[v], ref[v].pos, name + " world position");
            expectNear4(out.worldNorm[v], ref[v].norm, name + " world normal");
            expectNear4(out.worldVel[v], ref[v].vel, name + " velocity", scale);
        }
        EXPECT_EQ(out.worldNorm[4], (float4{0, 0, 0, 1})) << "singular world matrix";
        EXPECT_EQ(out.worldNorm[5], (float4{0, 0, 0, 1})) << "singular world matrix";
        EXPECT_TRUE(std::isfinite(out.worldPos[4].x));
        // Vertex 9 is the "fog" case, which sets no normal bytes. A zero normal has no direction
        // to normalise, and gets the same fallback as a singular matrix.
        EXPECT_EQ(out.worldNorm[9], (float4{0, 0, 0, 1})) << "no normal bytes";
    }
}

// The depth test ------------------------------------------------------------------------------

struct DepthGroup {
    const char* name;
    float4 screen;
    // ~0u marks "use the group's index in the table", which `testGroups` resolves. Any other value
    // goes to the shader as it is and may lie beyond the positions.
    uint32_t vertexIndex = ~0u; // the group's own position unless given
};

// Adds depth targets and the vertex depth test to the device fixture, reusing its worker, shader
// library and `readBack`.
class VertexDepthTestDevice : public VertexShadingDevice {
protected:
    static constexpr int32_t Size = 8;

    // An 8x8 depth target at 0.5 whose left half holds 0.25, cleared by hand.
    std::unique_ptr<RenderTexture> makeDepth(uint32_t samples) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension_TEXTURE_2D;
        desc.width = Size;
        desc.height = Size;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.multisampling.sampleCount = samples;
        desc.format = RenderFormat_D32_FLOAT;
        desc.flags = RenderTextureFlag_DEPTH_TARGET;
        auto texture = device->createTexture(desc);
        const RenderTexture* target = texture.get();
        RenderFramebufferDesc fbDesc;
        fbDesc.depthAttachment = target;
        auto framebuffer = device->createFramebuffer(fbDesc);
        RenderCommandList* list = worker->commandList.get();
        list->begin();
        RenderTextureBarrier toDepth{texture.get(), RenderTextureLayout_DEPTH_WRITE};
        list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toDepth, 1);
        list->setFramebuffer(framebuffer.get());
        // The whole target is cleared first and the left four columns second; in the other order
        // the full clear would wipe out the 0.25 half.
        list->clearDepth(true, false, 0.5f, 0, nullptr, 0);
        const RenderRect left{0, 0, Size / 2, Size};
        list->clearDepth(true, false, 0.25f, 0, &left, 1);
        // The target is unbound before its layout changes, and ends in SHADER_READ, the layout
        // with which `testGroups` binds it.
        list->setFramebuffer(nullptr);
        RenderTextureBarrier toRead{texture.get(), RenderTextureLayout_SHADER_READ};
        list->barriers(RenderBarrierStage_COMPUTE, nullptr, 0, &toRead, 1);
        list->end();
        worker->execute();
        // The local framebuffer is destroyed on return, so the device must have finished with it
        // by then.
        worker->wait();
        return texture;
    }

    // Runs one dispatch per group (three indices each) and returns the output indices.
    std::vector<uint32_t> testGroups(RenderTexture* depth, bool multisampled,
                                     const std::vector<DepthGroup>& groups) {
        const size_t n = groups.size();
        auto screen = device->createBuffer(RenderBufferDesc::UploadBuffer(16 * n, RenderBufferFlag_STORAGE));
        auto source = device->createBuffer(RenderBufferDesc::UploadBuffer(12 * n, RenderBufferFlag_STORAGE));
        auto output =
            device->createBuffer(RenderBufferDesc::DefaultBuffer(4 * 3 * n, RenderBufferFlag_STORAGE));
        std::vector<uint32_t> indices(3 * n);
        // Starting at 100 keeps the source indices apart from the vertex numbers 0 to 9, so each
        // output value tells whether a triangle was kept or replaced.
        for (size_t i = 0; i < indices.size(); ++i) {
            indices[i] = uint32_t(100 + i);
        }
        std::memcpy(source->map(), indices.data(), 12 * n);
        source->unmap();
        auto* s = static_cast<float4*>(screen->map());
        for (size_t g = 0; g < n; ++g) {
            s[g] = groups[g].screen;
        }
        screen->unmap();

        // Both sets, like the buffers they refer to, are locals that have to live until the
        // worker's wait below. Set 0 holds the positions and indices, set 1 the depth target.
        Lumo::TestZDescriptorSet set0(device.get());
        Lumo::FramebufferDescriptorSet set1(device.get());
        const RenderBufferStructuredView vectors{16, 0}, words{4, 0};
        set0.get()->setBuffer(set0.screenPos, screen.get(), 0, &vectors);
        set0.get()->setBuffer(set0.srcFaceIndices, source.get(), 0, &words);
        set0.get()->setBuffer(set0.dstFaceIndices, output.get(), 0, &words);
        set1.get()->setTexture(set1.gBackgroundDepth, depth, RenderTextureLayout_SHADER_READ);

        RenderCommandList* list = worker->commandList.get();
        list->begin();
        // Pipeline and layout are chosen by the same flag and must match the sample count of
        // `depth`.
        const auto& pipeline =
            multisampled ? library->rspVertexTestZMSPipeline : library->rspVertexTestZPipeline;
        const auto& layout = multisampled ? library->rspVertexTestZMSLayout : library->rspVertexTestZLayout;
        list->setPipeline(pipeline.get());
        list->setComputePipelineLayout(layout.get());
        list->setComputeDescriptorSet(set0.get(), 0);
        list->setComputeDescriptorSet(set1.get(), 1);
        // Each dispatch tests one vertex for one triangle. The push constants are set anew before
        // each dispatch, and source and output ranges start at 3 * g, so the groups write to
        // separate places and need no barrier between them.
        for (size_t g = 0; g < n; ++g) {
            Lumo::RSPVertexTestZCB cb;
            cb.resolutionScale[0] = 2.0f;
            cb.resolutionScale[1] = 2.0f;
            cb.vertexIndex = groups[g].vertexIndex != ~0u ? groups[g].vertexIndex : uint32_t(g);
            cb.srcIndexStart = uint32_t(3 * g);
            cb.dstIndexStart = uint32_t(3 * g);
            cb.indexCount = 3;
            list->setComputePushConstants(0, &cb, 0, sizeof(cb));
            list->dispatch(1, 1, 1);
        }
        list->end();
        worker->execute();
        worker->wait();
        // 12 * n bytes is the full size of the output buffer, as `readBack` requires.
        const std::vector<uint8_t> bytes = readBack(output.get(), 12 * n);
        std::vector<uint32_t> out(3 * n);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    // Positions are doubled and truncated to find the texel. (3.1, 0.5) becomes column 6, where
    // 0.5 is stored, so depth 0.3 is in front and the triangle stays. (1.2, 3.9) becomes column 2,
    // row 7, where the stored 0.25 equals the vertex's depth, and that already hides. An x of 4.0
    // becomes column 8, outside the 8 columns.
    void checkGroups(uint32_t samples) {
        // Screen positions at half the target's resolution (the scale is 2).
        const std::vector<DepthGroup> groups = {
            {"nearer stored depth hides", {0.6f, 0.6f, 0.3f, 1}},
            {"equal stored depth hides", {1.2f, 3.9f, 0.25f, 1}},
            {"farther stored depth keeps", {3.1f, 0.5f, 0.3f, 1}},
            {"behind the right half hides", {3.9f, 3.9f, 0.75f, 1}},
            {"just in front of the right half keeps", {2.0f, 1.0f, 0.4999f, 1}},
            {"outside on the right keeps", {4.0f, 1.0f, 0.9f, 1}},
            {"outside below keeps", {1.0f, 5.0f, 0.9f, 1}},
            {"outside on the left keeps", {-1.0f, 1.0f, 0.9f, 1}},
            {"a fraction left of 0 truncates into column 0", {-0.3f, 1.0f, 0.9f, 1}},
            {"a vertex beyond the screen positions keeps", {0.6f, 0.6f, 0.9f, 1}, 1000},
        };
        auto depth = makeDepth(samples);
        ASSERT_NE(depth, nullptr);
        // A row-by-row copy of what `makeDepth` clears; the two must be changed together.
        std::vector<float> stored(Size * Size, 0.5f);
        for (int32_t y = 0; y < Size; ++y) {
            for (int32_t x = 0; x < Size / 2; ++x) {
                stored[size_t(y * Size + x)] = 0.25f;
            }
        }
        const std::vector<uint32_t> out = testGroups(depth.get(), samples > 1, groups);
        for (size_t g = 0; g < groups.size(); ++g) {
            // A vertex index beyond the screen positions tests nothing.
            const bool inRange = groups[g].vertexIndex == ~0u;
            const bool hides =
                inRange && lumo_test::referenceTestZHides(groups[g].screen, 2.0f, 2.0f, stored, Size, Size);
            for (size_t k = 0; k < 3; ++k) {
                // A hidden triangle gets its tested vertex's index in all three places, which
                // leaves it without area. A kept one is copied: group 2 yields 106, 107 and 108.
                const uint32_t expected = hides ? uint32_t(g) : uint32_t(100 + 3 * g + k);
                EXPECT_EQ(out[3 * g + k], expected) << groups[g].name << ", index " << k;
            }
        }
        // The table covers both outcomes.
        EXPECT_EQ(out[0], 0u);
        // Fixed values that do not go through the reference: groups 0 and 1 are hidden, group 2 is
        // kept.
        EXPECT_EQ(out[3], 1u);
        EXPECT_EQ(out[6], 106u);
    }
};

TEST_F(VertexDepthTestDevice, SingleSampleTargetHidesOrKeepsEachGroupAsTheReference) {
    checkGroups(1);
}

TEST_F(VertexDepthTestDevice, FourSampleTargetReadsSampleZero) {
    // The supported counts form a mask in which the bit of value 4 stands for four samples.
    ASSERT_TRUE(device->getSampleCountsSupported(RenderFormat_D32_FLOAT) & 4u) << "4-sample depth targets";
    // A clear stores the same depth in each sample of a texel, so the expectations of the
    // single-sample table hold unchanged.
    checkGroups(4);
}

} // namespace
