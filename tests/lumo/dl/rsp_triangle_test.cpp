// Operations on loaded vertices: triangles with their culling, projections and drawn areas, a
// lit and fogged batch checked array by array, the vertex depth-test markers, modification with
// its copy of used vertices, the depth branches, and the transform group stacks and their edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "Lumo/matrix_helpers.h"
#include "frame_state_driver.h"

namespace {

// A vertex array's contents as a plain vector, to compare with an expected one.
template <typename Array> std::vector<typename Array::value_type> asVector(const Array& array) {
    return {array.begin(), array.end()};
}

using Lumo::DisplayList;
using Lumo::RSP;

class RSPLoadedVertexTest : public testing::Test {
protected:
    RSPLoadedVertexTest() {
        Lumo::GBI f3d;
        Lumo::setupF3D(&f3d);
        rsp().setGBI(&f3d);
        d.colorImage(0x100000);
        const int16_t viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
        for (uint32_t k = 0; k < 8; ++k)
            putHalf(0x5000 + k * 2, uint16_t(viewport[k]));
        rsp().setViewport(0x5000);
        rsp().applyMatrix(Lumo::identityMatrix(), 0x1000, 0x03);
        rsp().applyMatrix(Lumo::identityMatrix(), 0x2000, 0x02);
        // Two vertices: (0, 0, 0.5) and (10, 20, -0.25) in clip space with w = 1.
        putVertex(0x8000, 0, 0, 0, {1, 2, 3, 4});
        putVertex(0x8010, 10, 20, 0, {5, 6, 7, 8});
        rsp().setVertex(0x8000, 2, 0);
    }
    RSP& rsp() { return d.rsp(); }
    Lumo::DrawData& data() { return d.workload().drawData; }
    void putHalf(uint32_t address, uint16_t value) {
        std::memcpy(d.rdram.data() + (address ^ 2u), &value, 2);
    }
    void putVertex(uint32_t address, int16_t x, int16_t y, int16_t z, std::array<uint8_t, 4> color) {
        putHalf(address, uint16_t(x));
        putHalf(address + 2, uint16_t(y));
        putHalf(address + 4, uint16_t(z));
        for (uint32_t b = 0; b < 4; ++b)
            d.rdram[(address + 12 + b) ^ 3u] = color[b];
    }

    lumo_test::FrameStateDriver d;
};

TEST_F(RSPLoadedVertexTest, ModificationCopiesAUsedVertexFirst) {
    struct Case {
        bool used;
        uint32_t where, value;
    };
    const Case cases[] = {{false, 0x10, 0x11223344}, {true, 0x10, 0x11223344},  {false, 0x14, 0x00400020},
                          {false, 0x18, 0x00280050}, {false, 0x1C, 0x00018000}, {true, 0x20, 0}};
    for (const Case& c : cases) {
        d.workload().reset(0);
        rsp().reset();
        rsp().setViewport(0x5000);
        rsp().setVertex(0x8000, 2, 0);
        if (c.used) rsp().usedVertices[1] = 1;
        const size_t vertices = data().posFloats.size() / 3;
        rsp().modifyVertex(1, c.where, c.value);
        Lumo::DrawData& w = data();
        const uint32_t v = rsp().vertexIndices[1];
        EXPECT_EQ(w.posFloats.size() / 3, vertices + (c.used ? 1 : 0)) << c.where;
        EXPECT_EQ(v, c.used ? 2u : 1u);
        EXPECT_EQ(rsp().usedVertices[1], 0);
        for (const size_t size : {w.velFloats.size() / 3, w.tcFloats.size() / 2, w.normColBytes.size() / 4,
                                  w.worldIndices.size(), w.lookAtIndices.size(), w.posScreen.size()})
            EXPECT_EQ(size, w.posFloats.size() / 3) << c.where;
        if (c.where == 0x10) {
            EXPECT_EQ(w.normColBytes[v * 4], 0x11);
            EXPECT_EQ(w.normColBytes[v * 4 + 3], 0x44);
            if (c.used) {
                EXPECT_EQ(w.normColBytes[4], 5); // the original stays for earlier triangles
            }
        } else if (c.where == 0x14) {
            EXPECT_EQ(w.tcFloats[v * 2], 2.0f);
            EXPECT_EQ(w.tcFloats[v * 2 + 1], 1.0f);
        } else if (c.where == 0x18) {
            EXPECT_EQ(w.modifyPosUints, (std::vector<uint32_t>{v * 2, c.value}));
            EXPECT_EQ(w.posScreen[v].x, 10.0f);
            EXPECT_EQ(w.posScreen[v].y, 20.0f);
        } else if (c.where == 0x1C) {
            EXPECT_EQ(w.modifyPosUints, (std::vector<uint32_t>{v * 2 + 1, c.value}));
            EXPECT_EQ(w.posScreen[v].z, 1.5f);
        }
    }
    // Entries that name nothing: after a full sync, and above 255.
    d.state.fullSync();
    const size_t vertices = data().posFloats.size();
    rsp().modifyVertex(1, 0x10, 0);
    rsp().modifyVertex(300, 0x10, 0);
    EXPECT_EQ(data().posFloats.size(), vertices);
}

TEST_F(RSPLoadedVertexTest, DepthBranches) {
    // Vertex 1 has screen z = t.z + s.z * 0 = 511 / 1024 and clip w = 1.
    const float screenZ = 511.0f / 1024.0f;
    // Clear of the float rounding of z (a 32-bit value) either way.
    const uint32_t above = uint32_t(screenZ * 1024.0f * 65536.0f) + 256;
    DisplayList list[4] = {};
    struct Case {
        bool w;
        uint32_t entry, value;
        bool force, option, taken;
    };
    const Case cases[] = {
        {false, 1, above, false, false, true},  {false, 1, above - 512, false, false, false},
        {false, 1, 0, true, false, true},       {false, 1, 0, false, true, true},
        {true, 1, 2, false, false, true},       {true, 1, 1, false, false, false},
        {false, 256, above, true, true, false}, {true, 7, 2, true, false, false}, // 7 was never loaded
    };
    rsp().vertexIndices[7] = RSP::NoWorkloadVertex;
    for (const Case& c : cases) {
        rsp().setForceBranch(c.force);
        d.enhancementConfig.f3dexForceBranch = c.option;
        DisplayList* position = &list[1];
        if (c.w) {
            rsp().branchW(0x3000, c.entry, c.value, &position);
        } else {
            rsp().branchZ(0x3000, c.entry, c.value, &position);
        }
        const DisplayList* target = reinterpret_cast<DisplayList*>(d.rdram.data() + 0x3000) - 1;
        EXPECT_EQ(position, c.taken ? target : &list[1]) << c.w << " " << c.entry << " " << c.value;
    }
    // A target outside readable memory is not followed.
    rsp().setForceBranch(true);
    d.state.setDirectAddressing(true);
    DisplayList* position = &list[1];
    rsp().branchZ(0xF0000000, 1, 0, &position);
    EXPECT_EQ(position, &list[1]);
}

TEST_F(RSPLoadedVertexTest, TransformGroups) {
    RSP& r = rsp();
    Lumo::TransformGroup modes = Lumo::TransformGroup::defaultGroup();
    modes.pos = 1;
    modes.edit = 1;
    r.setMatrixGroup(0xAB, false, false, modes, false);
    EXPECT_EQ(r.worldGroups.count, 1);
    EXPECT_EQ(r.worldGroups.groups[0].id, 0xABu);
    EXPECT_EQ(r.worldGroups.changed, 1);
    for (int i = 0; i < 300; ++i)
        r.setMatrixGroup(uint32_t(i), true, true, modes, false);
    EXPECT_EQ(r.projectionGroups.count, 256); // the pushes at 256 overwrite the top
    EXPECT_EQ(r.projectionGroups.groups[255].id, 299u);
    r.popMatrixGroups(10, true);
    EXPECT_EQ(r.projectionGroups.count, 246);
    r.popMatrixGroups(1000, true);
    EXPECT_EQ(r.projectionGroups.count, 1);
    r.projectionGroups.changed = 0;
    r.popMatrixGroups(1, true);
    EXPECT_EQ(r.projectionGroups.changed, 0);

    // The next vertices record the world group with their transform.
    r.applyMatrix(Lumo::identityMatrix(), 0x2040, 0x02);
    r.setVertex(0x8000, 1, 0);
    Lumo::DrawData& w = data();
    ASSERT_GE(w.transformGroups.size(), 2u);
    const uint32_t group = w.worldTransformGroups.back();
    EXPECT_EQ(w.transformGroups[group].id, 0xABu);

    // Edit: only editable records of transforms loaded from that address change.
    Lumo::TransformGroup edited = modes;
    edited.pos = 0;
    edited.rot = 1;
    r.setMatrixGroup(0x2040, false, false, edited, true);
    EXPECT_EQ(w.transformGroups[group].id, 0xABu);
    EXPECT_EQ(w.transformGroups[group].rot, 1);
    EXPECT_EQ(w.transformGroups[group].pos, 0);
    w.transformGroups[group].edit = 0;
    edited.rot = 0;
    r.setMatrixGroup(0x2040, false, false, edited, true);
    r.setMatrixGroup(0x7777, false, false, edited, true);
    EXPECT_EQ(w.transformGroups[group].rot, 1);
}

constexpr uint32_t Lighting = 0x20000, Fog = 0x10000, TexGen = 0x40000;
constexpr uint32_t CullFront = 0x1000, CullBack = 0x2000, CullBoth = 0x3000; // F3D style

// A console fixed-point matrix at `address`: 16 integer halves, then 16 fraction halves.
void putFixedMatrix(std::vector<uint8_t>& ram, uint32_t address, const Lumo::float4x4& m) {
    for (uint32_t i = 0; i < 16; ++i) {
        const int32_t word = int32_t(std::lround(double(m.m(i)) * 65536.0));
        const uint16_t high = uint16_t(uint32_t(word) >> 16), low = uint16_t(word);
        std::memcpy(ram.data() + ((address + i * 2) ^ 2u), &high, 2);
        std::memcpy(ram.data() + ((address + 32 + i * 2) ^ 2u), &low, 2);
    }
}

// Everything one lit, fogged, texture-generated batch appends, and two triangles drawn from it
// with front-face culling, against values worked out by hand. The viewport has scale (160, 120,
// 0.5) and translate (160, 120, 0.5); the modelview scales by 2 and moves by (10, -20, 0); the
// projection is orthographic with scale 1/128, so screen x = 160 + 1.25 (2x + 10), screen y =
// 120 - 0.9375 (2y - 20) and screen z = 0.5 + z / 128.
TEST(RSPTriangleTableTest, ALitFoggedBatchDrawnWithFrontFaceCulling) {
    lumo_test::FrameStateDriver d;
    Lumo::GBI f3d;
    Lumo::setupF3D(&f3d);
    RSP& r = d.rsp();
    r.setGBI(&f3d);
    auto putHalf = [&](uint32_t address, int16_t value) {
        std::memcpy(d.rdram.data() + (address ^ 2u), &value, 2);
    };
    auto putBytes = [&](uint32_t address, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes)
            d.rdram[(address++) ^ 3u] = b;
    };

    r.setSegment(1, 0x10000);
    r.setColorImage(0, 2, 320, 0x01100000);
    r.setDepthImage(0x01200000);
    r.setOtherMode(0x080CFF, 0x30); // depth compare and update
    d.rdp().setScissor(0, 0, 0, 800, 960);
    const int16_t viewport[8] = {640, 480, 512, 0, 640, 480, 512, 0};
    for (uint32_t k = 0; k < 8; ++k)
        putHalf(0x15000 + k * 2, viewport[k]);
    r.setViewport(0x01005000);
    Lumo::float4x4 projection = Lumo::identityMatrix();
    projection[0][0] = projection[1][1] = projection[2][2] = 1.0f / 128.0f;
    Lumo::float4x4 modelView = Lumo::identityMatrix();
    modelView[0][0] = modelView[1][1] = modelView[2][2] = 2.0f;
    modelView[3][0] = 10.0f;
    modelView[3][1] = -20.0f;
    putFixedMatrix(d.rdram, 0x11000, projection);
    putFixedMatrix(d.rdram, 0x11040, modelView);
    r.matrix(0x01001000, 0x03);        // projection, load
    r.matrix(0x01001040, 0x02 | 0x04); // modelview, load, push

    // Two directional lights and the ambient one; look-at X from a light record.
    putBytes(0x6000, {255, 0, 0, 0, 255, 0, 0, 0, 0, 127, 0, 0});
    putBytes(0x6010, {0, 255, 0, 0, 0, 128, 0, 0, 127, 0, 0, 0});
    putBytes(0x6020, {10, 20, 30, 0, 10, 20, 30, 0, 0, 0, 0, 0});
    putBytes(0x6030, {0, 0, 0, 0, 0, 0, 0, 0, 3, 4, 0, 0});
    r.setLight(0, 0x6000);
    r.setLight(1, 0x6010);
    r.setLight(2, 0x6020);
    r.setLightCount(2);
    r.setLookAt(0, 0x6030);
    r.setLookAtVectors(r.lookAtX, {0, 0, 1});
    r.setFog(256, -100);
    r.setTexture(0, 0, 1, 0x8000, 0x4000);
    r.setGeometryMode(Lighting | Fog | TexGen | CullFront);

    // (x, y, z) and the normal with alpha.
    const int16_t positions[4][3] = {{0, 0, 0}, {20, 0, 64}, {0, 30, -64}, {20, 30, 0}};
    const uint8_t normals[4][4] = {{0, 0, 127, 255}, {127, 0, 0, 200}, {0, 127, 0, 100}, {0, 0, 0x81, 50}};
    for (uint32_t v = 0; v < 4; ++v) {
        for (uint32_t c = 0; c < 3; ++c)
            putHalf(0x18000 + v * 16 + c * 2, positions[v][c]);
        putHalf(0x18000 + v * 16 + 8, int16_t(v * 32)); // ignored under texture generation
        for (uint32_t b = 0; b < 4; ++b)
            d.rdram[(0x18000 + v * 16 + 12 + b) ^ 3u] = normals[v][b];
    }
    r.setVertex(0x01008000, 4, 8);
    r.drawIndexedTri(8, 9, 10);  // faces the viewer: its area is culled
    r.drawIndexedTri(9, 10, 11); // faces away
    d.state.flush();

    const Lumo::DrawData& w = d.workload().drawData;
    // Per vertex.
    EXPECT_EQ(asVector(w.posFloats), (std::vector<float>{0, 0, 0, 20, 0, 64, 0, 30, -64, 20, 30, 0}));
    EXPECT_EQ(asVector(w.normColBytes),
              (std::vector<uint8_t>{0, 0, 127, 255, 127, 0, 0, 200, 0, 127, 0, 100, 0, 0, 0x81, 50}));
    EXPECT_EQ(asVector(w.viewProjIndices), (std::vector<uint16_t>(4, 1)));
    EXPECT_EQ(asVector(w.worldIndices), (std::vector<uint16_t>(4, 1)));
    EXPECT_EQ(asVector(w.fogIndices), (std::vector<uint16_t>(4, 1)));    // record 0 + 1
    EXPECT_EQ(asVector(w.lightIndices), (std::vector<uint16_t>(4, 0)));  // the first light record
    EXPECT_EQ(asVector(w.lightCounts), (std::vector<uint8_t>(4, 3)));    // two lights and the ambient
    EXPECT_EQ(asVector(w.lookAtIndices), (std::vector<uint16_t>(4, 1))); // record 0 * 4 + 1, not linear
    EXPECT_EQ(asVector(w.tcFloats),
              (std::vector<float>{32768, 16384, 32768, 16384, 32768, 16384, 32768, 16384}));
    EXPECT_EQ(w.velFloats, std::vector<float>(12, 0.0f));
    EXPECT_EQ(w.tcVelFloats, std::vector<float>(8, 0.0f));
    const Lumo::float4 clip[4] = {{0.078125f, -0.15625f, 0, 1},
                                  {0.390625f, -0.15625f, 1, 1},
                                  {0.078125f, 0.3125f, -1, 1},
                                  {0.390625f, 0.3125f, 0, 1}};
    const Lumo::float4 screen[4] = {{172.5f, 138.75f, 0.5f, 0},
                                    {222.5f, 138.75f, 1.0f, 0},
                                    {172.5f, 82.5f, 0.0f, 0},
                                    {222.5f, 82.5f, 0.5f, 0}};
    ASSERT_EQ(w.posTransformed.size(), 4u);
    ASSERT_EQ(w.posScreen.size(), 4u);
    for (uint32_t v = 0; v < 4; ++v) {
        EXPECT_EQ(w.posTransformed[v], clip[v]) << v;
        EXPECT_EQ(w.posScreen[v], screen[v]) << v;
        EXPECT_EQ(r.vertexIndices[8 + v], v);
    }

    // Transforms: index 0 is the workload's default.
    ASSERT_EQ(w.worldTransforms.size(), 2u);
    EXPECT_EQ(w.worldTransforms[1], modelView); // modelview x identity extended product
    EXPECT_EQ(w.worldSegmentedAddresses, (std::vector<uint32_t>{0, 0x01001040}));
    EXPECT_EQ(w.worldPhysicalAddresses, (std::vector<uint32_t>{0, 0x11040}));
    EXPECT_EQ(w.worldTransformGroups, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(w.vertexLoadStarts, (std::vector<uint32_t>{0, 0}));
    ASSERT_EQ(w.viewTransforms.size(), 2u);
    EXPECT_EQ(w.viewTransforms[1], Lumo::identityMatrix()); // m33 = 1: no view split
    EXPECT_EQ(w.projTransforms[1], projection);
    EXPECT_EQ(w.viewProjTransforms[1], projection);
    ASSERT_EQ(w.rspViewports.size(), 2u);
    EXPECT_EQ(std::vector<float>(w.rspViewports[1].scale, w.rspViewports[1].scale + 3),
              (std::vector<float>{160, 120, 0.5f}));
    EXPECT_EQ(std::vector<float>(w.rspViewports[1].translate, w.rspViewports[1].translate + 3),
              (std::vector<float>{160, 120, 0.5f}));
    EXPECT_EQ(w.viewportOrigins, (std::vector<uint16_t>{0, 2048}));

    // Lights (colours / 255, directions through the identity extended product), fog, look-at.
    ASSERT_EQ(w.rspLights.size(), 3u);
    const float expectedLights[3][9] = {
        {0, 127, 0, 1, 0, 0, 1, 0, 0},
        {127, 0, 0, 0, 1, 0, 0, 128 / 255.0f, 0},
        {0, 0, 0, 10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 10 / 255.0f, 20 / 255.0f, 30 / 255.0f}};
    for (uint32_t i = 0; i < 3; ++i) {
        const Lumo::RSPLight& l = w.rspLights[i];
        for (uint32_t c = 0; c < 3; ++c) {
            EXPECT_EQ(l.posDir[c], expectedLights[i][c]) << i;
            EXPECT_EQ(l.col[c], expectedLights[i][3 + c]) << i;
            EXPECT_EQ(l.colc[c], expectedLights[i][6 + c]) << i;
        }
        EXPECT_EQ(l.kc + l.kl + l.kq, 0u);
    }
    ASSERT_EQ(w.rspFogs.size(), 1u);
    EXPECT_EQ(w.rspFogs[0].mul, 256.0f);
    EXPECT_EQ(w.rspFogs[0].offset, -100.0f);
    ASSERT_EQ(w.rspLookAts.size(), 1u);
    EXPECT_EQ(std::vector<float>(w.rspLookAts[0].x, w.rspLookAts[0].x + 3),
              (std::vector<float>{0.6f, 0.8f, 0}));
    EXPECT_EQ(std::vector<float>(w.rspLookAts[0].y, w.rspLookAts[0].y + 3), (std::vector<float>{0, 0, 1}));

    // Faces in reversed winding; only the second triangle, (3, 2, 1), widens the areas: bounds
    // (trunc 4 * 172.5, trunc 4 * 82.5) to (4 * 223, 4 * 139), cut by the scissor at x = 800.
    EXPECT_EQ(w.faceIndices, (std::vector<uint32_t>{2, 1, 0, 3, 2, 1}));
    const std::vector<Lumo::DrawCall> calls = d.drawCalls();
    ASSERT_EQ(calls.size(), 1u);
    const Lumo::DrawStatus& call = calls[0].status;
    EXPECT_EQ(call.triangleCount, 2u);
    EXPECT_EQ(call.bounds, Lumo::FixedRect(690, 330, 800, 556));
    EXPECT_EQ(call.minWorldIndex, 1);
    EXPECT_EQ(call.maxWorldIndex, 1);
    EXPECT_EQ(call.textureOn, 1);
    EXPECT_EQ(call.textureLevels, 1);
    EXPECT_EQ(call.otherModeLow, 0x30u);
    const Lumo::Workload& workload = d.workload();
    ASSERT_EQ(workload.fbPairCount, 1u);
    const Lumo::FramebufferPair& pair = workload.fbPairs[0];
    EXPECT_EQ(pair.colorAddress, 0x110000u); // through segment 1
    EXPECT_EQ(pair.depthAddress, 0x210000u);
    ASSERT_EQ(pair.projectionCount, 1u);
    EXPECT_EQ(pair.projections[0].type, Lumo::Projection::Orthographic);
    EXPECT_EQ(pair.projections[0].transformsIndex, 1u);
    EXPECT_EQ(pair.drawRect, Lumo::FixedRect(0, 0, 800, 960));
    EXPECT_EQ(pair.drawColorRect, Lumo::FixedRect(690, 330, 800, 556));
    EXPECT_EQ(pair.drawDepthRect, Lumo::FixedRect(690, 330, 800, 556));
}

// Triangle recording on four loaded vertices whose screen positions are set by hand: (10, 10),
// (20.5, 10), (10, 30.25) and one that is not finite. (0, 1, 2) has d < 0, (0, 2, 1) d > 0.
class RSPTriangleTest : public testing::Test {
protected:
    RSPTriangleTest() {
        Lumo::GBI f3d;
        Lumo::setupF3D(&f3d);
        rsp().setGBI(&f3d);
        rsp().setColorImage(0, 2, 320, 0x100000);
        rsp().setOtherMode(0x080CFF, 0);
        rsp().geometryMode() = 0;
        rsp().setVertex(0x8000, 4, 0);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const Lumo::float4 screen[4] = {
            {10, 10, 0, 0}, {20.5f, 10, 0, 0}, {10, 30.25f, 0, 0}, {nan, 5, 0, 0}};
        for (uint32_t v = 0; v < 4; ++v)
            data().posScreen[v] = screen[v];
    }
    RSP& rsp() { return d.rsp(); }
    Lumo::DrawData& data() { return d.workload().drawData; }
    void setScissor(const Lumo::FixedRect& rect) {
        Lumo::RDP& rdp = d.rdp();
        rdp.scissor[rdp.depths[Lumo::RDP::ScissorStack] - 1] = rect;
    }
    lumo_test::FrameStateDriver d;
};

TEST_F(RSPTriangleTest, CullingWindingAndDrawnAreas) {
    const Lumo::FixedRect none;
    const Lumo::FixedRect screen(0, 0, 1280, 960);
    const Lumo::FixedRect bounds(40, 40, 84, 124); // trunc(4 x), trunc(4 y); 4 ceil(x), 4 ceil(y)
    struct Case {
        const char* what;
        uint32_t geometryMode, otherModeLow;
        Lumo::FixedRect scissor;
        uint32_t a, b, c;
        bool raw;
        std::vector<uint32_t> faces; // empty: dropped, not counted
        Lumo::FixedRect area, depthArea;
    };
    const Case cases[] = {
        {"no culling: either winding widens", 0, 0, screen, 0, 1, 2, false, {0, 1, 2}, bounds, none},
        {"depth update widens the depth area", 0, 0x20, screen, 0, 2, 1, false, {0, 2, 1}, bounds, bounds},
        {"both faces culled: nothing", CullBoth, 0x20, screen, 0, 2, 1, false, {}, none, none},
        {"front-face culling reverses the winding",
         CullFront,
         0,
         screen,
         0,
         1,
         2,
         false,
         {2, 1, 0},
         bounds,
         none},
        {"front-face culling of a front face", CullFront, 0, screen, 0, 2, 1, false, {1, 2, 0}, none, none},
        {"back-face culling: d < 0 is counted, no area",
         CullBack,
         0x20,
         screen,
         0,
         1,
         2,
         false,
         {0, 1, 2},
         none,
         none},
        {"back-face culling of a front face",
         CullBack,
         0x20,
         screen,
         0,
         2,
         1,
         false,
         {0, 2, 1},
         bounds,
         bounds},
        {"a null scissor leaves the areas", 0, 0x20, none, 0, 2, 1, false, {0, 2, 1}, none, none},
        {"the scissor cuts the bounds",
         0,
         0,
         {0, 0, 60, 100},
         0,
         2,
         1,
         false,
         {0, 2, 1},
         {40, 40, 60, 100},
         none},
        {"a non-finite position: counted, no area", 0, 0x20, screen, 0, 1, 3, false, {0, 1, 3}, none, none},
        {"an entry that names no vertex of the workload", 0, 0, screen, 0, 1, 7, false, {}, none, none},
        {"an entry above 255", 0, 0, screen, 0, 1, 256, false, {}, none, none},
        {"raw workload indices", 0, 0, screen, 0, 2, 1, true, {0, 2, 1}, bounds, none},
        {"a raw index past the workload's vertices", 0, 0, screen, 0, 2, 4, true, {}, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.state.flush();
        data().faceIndices.clear();
        Lumo::FramebufferPair& pair = d.state.currentFramebufferPair(false);
        pair.drawRect.reset();
        pair.drawColorRect.reset();
        pair.drawDepthRect.reset();
        rsp().vertexIndices[7] = 99;
        std::fill(std::begin(rsp().usedVertices), std::end(rsp().usedVertices), uint8_t(0));
        rsp().geometryMode() = c.geometryMode;
        rsp().setOtherMode(0x080CFF, c.otherModeLow);
        setScissor(c.scissor);
        rsp().recordTriangle(c.a, c.b, c.c, c.raw);
        rsp().settleDrawnAreas();
        EXPECT_EQ(data().faceIndices, c.faces);
        EXPECT_EQ(d.state.drawStatus.triangleCount, c.faces.empty() ? 0u : 1u);
        EXPECT_EQ(d.state.drawStatus.bounds, c.area);
        EXPECT_EQ(pair.drawColorRect, c.area);
        EXPECT_EQ(pair.drawDepthRect, c.depthArea);
        // The scissor area grows with every counted triangle that is not culled by its d.
        if (!c.area.isNull()) {
            EXPECT_EQ(pair.drawRect, c.scissor);
        }
        if (!c.raw && !c.faces.empty()) {
            for (uint32_t entry = 0; entry < 8; ++entry)
                EXPECT_EQ(rsp().usedVertices[entry], entry == c.a || entry == c.b || entry == c.c ? 1 : 0)
                    << entry;
        }
    }
}

// The drawn bounds at the edges of the conversion: truncation towards zero on the upper left,
// whole-pixel ceilings on the lower right (a ceiling of -0.25 is 0), values already whole beyond
// 2^23, and saturation at the 32-bit range (4 x 2^29 = 2^31 is one past INT32_MAX).
TEST_F(RSPTriangleTest, DrawnBoundsAtTheEdgesOfTheConversion) {
    struct Case {
        const char* what;
        Lumo::float4 p[3];
        Lumo::FixedRect bounds;
    };
    const Case cases[] = {
        {"negative fractions",
         {{-0.3f, -1.75f, 0, 0}, {2.2f, 0.1f, 0, 0}, {0.5f, 3.0f, 0, 0}},
         {-1, -7, 12, 12}},
        {"ceilings of small negatives",
         {{-0.75f, -0.5f, 0, 0}, {-0.25f, -0.125f, 0, 0}, {-0.5f, -0.25f, 0, 0}},
         {-3, -2, 0, 0}},
        {"whole values beyond 2^23",
         {{8388608.0f, 16777216.0f, 0, 0}, {8388609.0f, 16777218.0f, 0, 0}, {8388610.0f, 16777220.0f, 0, 0}},
         {33554432, 67108864, 33554440, 67108880}},
        {"the last quarter pixel below 2^31, and 2^31 saturated",
         {{-536870912.0f, 536870880.0f, 0, 0}, {536870912.0f, 0.0f, 0, 0}, {0.0f, 1.0f, 0, 0}},
         {INT32_MIN, 0, INT32_MAX, 2147483520}},
        {"far outside the 32-bit range",
         {{-3.0e9f, -1.0e30f, 0, 0}, {3.0e9f, 1.0e30f, 0, 0}, {0.0f, 0.0f, 0, 0}},
         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
    };
    setScissor({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.state.flush();
        d.state.drawStatus.bounds.reset();
        for (uint32_t v = 0; v < 3; ++v)
            data().posScreen[v] = c.p[v];
        rsp().drawIndexedTri(0, 1, 2);
        rsp().settleDrawnAreas();
        EXPECT_EQ(d.state.drawStatus.bounds, c.bounds);
    }
}

// The areas one triangle widens, worked out in double precision: trunc(4 x) of the lowest x and
// y, 4 ceil(x) of the highest, saturated to the 32-bit range, cut by the scissor; none when a
// position is not finite, when culling finds d < 0, or when the cut is null. `counted` when the
// triangle is finite and not culled (it widens the scissor area).
Lumo::FixedRect modelArea(const Lumo::float4 (&p)[3], bool culling, const Lumo::FixedRect& scissor,
                          bool& counted) {
    counted = false;
    for (const Lumo::float4& v : p)
        if (!std::isfinite(v.x) || !std::isfinite(v.y)) return {};
    if (culling) {
        const float dy1 = p[1].y - p[0].y, dx2 = p[2].x - p[0].x, dy2 = p[2].y - p[0].y,
                    dx1 = p[1].x - p[0].x;
        const float first = dy1 * dx2, second = dy2 * dx1;
        if (first - second < 0.0f) return {};
    }
    counted = true;
    auto saturated = [](double v) { return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX))); };
    const float lowX = std::min({p[0].x, p[1].x, p[2].x}), lowY = std::min({p[0].y, p[1].y, p[2].y});
    const float highX = std::max({p[0].x, p[1].x, p[2].x}), highY = std::max({p[0].y, p[1].y, p[2].y});
    const Lumo::FixedRect cut(std::max(saturated(std::trunc(4.0 * lowX)), scissor.ulx),
                              std::max(saturated(std::trunc(4.0 * lowY)), scissor.uly),
                              std::min(saturated(4.0 * std::ceil(double(highX))), scissor.lrx),
                              std::min(saturated(4.0 * std::ceil(double(highY))), scissor.lry));
    return cut.isNull() ? Lumo::FixedRect() : cut;
}

// Many triangles in one draw, inside the scissor, across its edges, outside it on every side,
// on its edges to the last bit, turned away, not finite and far out of range: the areas after the
// draw cut are the union of what each triangle widens, for several scissors, with culling and
// without, with depth updates and without.
TEST_F(RSPTriangleTest, AreasOfADrawAreTheUnionOfItsTriangles) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Lumo::FixedRect scissors[] = {{0, 0, 1280, 960},
                                        {40, 60, 200, 180},
                                        {-100, -50, 30, 25},
                                        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                                        {100, 100, 100, 100}};
    // Coordinates near the edges of each scissor (x / 4 of an edge, one bit either side, a
    // quarter either side), spread values, and the special ones.
    std::vector<float> values = {0.0f,         -0.25f,     3.0e9f, -3.0e9f, 1.0e30f,
                                 536870912.0f, 8388609.5f, inf,    -inf,    nan};
    for (const Lumo::FixedRect& r : scissors)
        for (int32_t edge : {r.ulx, r.uly, r.lrx, r.lry}) {
            const float q = float(double(edge) / 4.0);
            values.insert(values.end(),
                          {q, std::nextafter(q, inf), std::nextafter(q, -inf), q + 0.25f, q - 0.25f});
        }
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<std::array<Lumo::float4, 3>> triangles;
    for (uint32_t t = 0; t < 600; ++t) {
        std::array<Lumo::float4, 3> tri;
        for (Lumo::float4& v : tri) {
            // Mostly spread over and around the screen, sometimes a listed value in one axis.
            v = {float(int32_t(next() % 2400) - 600) / 4.0f + float(next() % 7) * 0.0625f,
                 float(int32_t(next() % 2000) - 500) / 4.0f, 0, 0};
            if (next() % 3 == 0) v.x = values[next() % values.size()];
            if (next() % 3 == 0) v.y = values[next() % values.size()];
        }
        triangles.push_back(tri);
    }
    using Triangle = std::array<Lumo::float4, 3>;
    auto check = [&](const std::vector<Triangle>& draw, const Lumo::FixedRect& scissor, uint32_t geometryMode,
                     uint32_t depth) {
        SCOPED_TRACE(testing::Message()
                     << "scissor " << scissor.ulx << "," << scissor.uly << " " << scissor.lrx << ","
                     << scissor.lry << " mode " << geometryMode << " depth " << depth);
        d.state.flush();
        Lumo::FramebufferPair& pair = d.state.currentFramebufferPair(false);
        pair.drawRect.reset();
        pair.drawColorRect.reset();
        pair.drawDepthRect.reset();
        rsp().geometryMode() = geometryMode;
        rsp().setOtherMode(0x080CFF, depth);
        setScissor(scissor);
        Lumo::FixedRect expected;
        bool anyCounted = false;
        for (const Triangle& tri : draw) {
            const Lumo::float4 p[3] = {tri[0], tri[1], tri[2]};
            for (uint32_t v = 0; v < 3; ++v)
                data().posScreen[v] = p[v];
            rsp().drawIndexedTri(0, 1, 2);
            bool counted;
            expected.merge(modelArea(p, geometryMode != 0, scissor, counted));
            anyCounted = anyCounted || counted;
        }
        d.state.flush();
        const std::vector<Lumo::DrawCall> calls = d.drawCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().status.bounds, expected);
        EXPECT_EQ(calls.back().status.triangleCount, draw.size());
        EXPECT_EQ(pair.drawColorRect, expected);
        EXPECT_EQ(pair.drawDepthRect, depth != 0 ? expected : Lumo::FixedRect());
        EXPECT_EQ(pair.drawRect, anyCounted ? scissor : Lumo::FixedRect());
    };
    for (const Lumo::FixedRect& scissor : scissors)
        for (uint32_t geometryMode : {0u, CullBack})
            for (uint32_t depth : {0u, 0x20u})
                check(triangles, scissor, geometryMode, depth);

    // Small draws: a triangle inside the scissor (40, 60) to (200, 180) and one beside an edge by
    // a quarter pixel, on it, or overlapping it by a bit, reaching far along the other axis.
    const Triangle inside = {Lumo::float4{20, 20, 0, 0}, Lumo::float4{22, 20, 0, 0},
                             Lumo::float4{20, 22, 0, 0}};
    auto box = [](float x0, float y0, float x1, float y1) {
        return Triangle{Lumo::float4{x0, y0, 0, 0}, Lumo::float4{x1, y0, 0, 0}, Lumo::float4{x0, y1, 0, 0}};
    };
    const float ulp = std::nextafter(50.0f, inf) - 50.0f;
    const Triangle beside[] = {
        box(50.25f, -100, 60, 300), box(50.0f, -100, 60, 300), box(50.0f + ulp, -100, 60, 300),
        box(-100, 45.25f, 300, 60), box(-100, 45.0f, 300, 60), box(0, -100, 9.0f, 300),
        box(0, -100, 9.25f, 300),   box(0, -100, 10.0f, 300),  box(-100, 0, 300, 14.0f),
        box(-100, 0, 300, 14.75f),  box(-100, 0, 300, 15.0f),  box(49.75f, 44.75f, 60, 60),
    };
    for (const Triangle& probe : beside)
        for (uint32_t depth : {0u, 0x20u})
            check({inside, probe}, {40, 60, 200, 180}, 0, depth);
}

// Culling and the depth update bit can change between triangles without a cut: each triangle
// widens the areas under the conditions it was drawn with. A workload reset drops what it had not
// widened yet, and the check of a texture load against the rows drawn so far sees the triangles
// of the draw still pending.
TEST_F(RSPTriangleTest, AreasFollowTheConditionsOfEachTriangle) {
    const Lumo::FixedRect bounds(40, 40, 84, 124);
    Lumo::FramebufferPair& pair = d.state.currentFramebufferPair(false);
    rsp().geometryMode() = CullBack;
    rsp().drawIndexedTri(0, 1, 2); // d < 0: culled
    rsp().geometryMode() = 0;
    rsp().drawIndexedTri(0, 1, 2); // the same triangle, no culling: widens
    d.state.flush();
    EXPECT_EQ(pair.drawColorRect, bounds);
    EXPECT_TRUE(pair.drawDepthRect.isNull());

    // Depth updates switched on in the signal processor's other mode only.
    data().posScreen[0] = {100, 100, 0, 0};
    data().posScreen[1] = {110, 100, 0, 0};
    data().posScreen[2] = {100, 120, 0, 0};
    rsp().drawIndexedTri(0, 1, 2);
    rsp().otherMode().low |= 0x20u;
    data().posScreen[0] = {10, 10, 0, 0};
    data().posScreen[1] = {20.5f, 10, 0, 0};
    data().posScreen[2] = {10, 30.25f, 0, 0};
    rsp().drawIndexedTri(0, 1, 2);
    d.state.flush();
    EXPECT_EQ(pair.drawColorRect, Lumo::FixedRect(40, 40, 440, 480));
    EXPECT_EQ(pair.drawDepthRect, bounds);

    // A reset workload gets nothing of the triangles drawn into it before.
    rsp().drawIndexedTri(0, 1, 2);
    d.workload().reset(0);
    d.state.currentFramebufferPair(false);
    rsp().settleDrawnAreas();
    EXPECT_TRUE(d.workload().fbPairs[0].drawColorRect.isNull());
    EXPECT_TRUE(d.state.drawStatus.bounds.isNull());
}

TEST(RSPTrianglePendingTest, ALoadOfRowsUnderAPendingDrawClosesThePair) {
    // The triangle covers rows 10 to 31 of the 320-pixel, 16-bit colour image at 0x100000.
    struct Case {
        const char* what;
        uint32_t start;
        bool closes;
    };
    const Case cases[] = {{"row 20", 0x100000 + 640 * 20, true}, {"row 40", 0x100000 + 640 * 40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lumo_test::FrameStateDriver f;
        Lumo::GBI f3d;
        Lumo::setupF3D(&f3d);
        f.rsp().setGBI(&f3d);
        f.rsp().setColorImage(0, 2, 320, 0x100000);
        f.rsp().setOtherMode(0x080CFF, 0);
        f.rsp().geometryMode() = 0;
        f.rsp().setVertex(0x8000, 3, 0);
        const Lumo::float4 screen[3] = {{10, 10, 0, 0}, {20.5f, 10, 0, 0}, {10, 30.25f, 0, 0}};
        for (uint32_t v = 0; v < 3; ++v)
            f.workload().drawData.posScreen[v] = screen[v];
        f.rsp().drawIndexedTri(0, 2, 1);
        f.rdp().checkFramebufferOverlap(c.start, c.start + 16);
        // A closed pair cut the draw and leaves the colour image flag raised for the next one.
        EXPECT_EQ(f.rdp().colorImageChanged, c.closes);
        EXPECT_EQ(f.state.drawStatus.triangleCount, c.closes ? 0u : 1u);
    }
}

TEST_F(RSPTriangleTest, TrianglesOpenProjectionsAndCarryTheTextureState) {
    RSP& r = rsp();
    r.setTexture(2, 1, 1, 0, 0);
    r.drawIndexedTri(0, 2, 1);
    const Lumo::DrawStatus& status = d.state.drawStatus;
    EXPECT_EQ(status.textureOn, 1);
    EXPECT_EQ(status.textureTile, 2);
    EXPECT_EQ(status.textureLevels, 2);
    r.drawIndexedTri(0, 2, 1);
    EXPECT_EQ(status.triangleCount, 2u);
    r.setTexture(3, 1, 1, 0, 0); // a new tile cuts the draw
    r.drawIndexedTri(0, 2, 1);
    EXPECT_EQ(d.drawCalls().size(), 1u);
    EXPECT_EQ(status.textureTile, 3);

    // A new colour image: the pending draw goes to the old pair, and the new pair gets a
    // projection for the current transforms before its first triangle.
    r.setColorImage(0, 2, 320, 0x200000);
    r.drawIndexedTri(0, 2, 1);
    Lumo::Workload& w = d.workload();
    ASSERT_EQ(w.fbPairCount, 2u);
    EXPECT_EQ(w.fbPairs[0].drawCallCount, 2u);
    const Lumo::FramebufferPair& pair = w.fbPairs[1];
    ASSERT_EQ(pair.projectionCount, 1u);
    EXPECT_EQ(pair.projections[0].transformsIndex, r.curViewProjIndex);
    EXPECT_EQ(pair.projections[0].type, r.getProjectionType());
    EXPECT_EQ(r.curProjectionIndex, 0);

    // After a full sync the entries loaded before it name nothing: no triangle, no count.
    d.state.fullSync();
    const size_t faces = d.workload().drawData.faceIndices.size();
    r.drawIndexedTri(0, 2, 1);
    EXPECT_EQ(d.workload().drawData.faceIndices.size(), faces);
    EXPECT_EQ(status.triangleCount, 0u);
}

TEST_F(RSPTriangleTest, TheSampledTextureAreaGrowsByEveryVertex) {
    rsp().drawIndexedTri(0, 2, 1); // the draw status is up to date
    Lumo::DrawStatus& status = d.state.drawStatus;
    Lumo::TextureTileRecord record{};
    record.minS = record.minT = INT32_MAX;
    record.maxS = record.maxT = INT32_MIN;
    data().textureTiles.assign(2, record);
    status.firstTileIndex = 0;
    status.tileCount = 2;
    const float tc[3][2] = {{1.5f, 2.25f}, {-3.5f, 7.0f}, {4.0f, 0.5f}};
    for (uint32_t v = 0; v < 3; ++v) {
        data().tcFloats[v * 2] = tc[v][0];
        data().tcFloats[v * 2 + 1] = tc[v][1];
    }
    rsp().drawIndexedTri(0, 1, 2);
    // Lowest trunc(s), trunc(t) and highest ceil(s), ceil(t) of the three vertices.
    for (const Lumo::TextureTileRecord& r : data().textureTiles) {
        EXPECT_EQ(r.minS, -3);
        EXPECT_EQ(r.minT, 0);
        EXPECT_EQ(r.maxS, 4);
        EXPECT_EQ(r.maxT, 7);
    }
}

TEST_F(RSPTriangleTest, VertexDepthTestMarkersAreDrawCallsOfTheirOwn) {
    RSP& r = rsp();
    r.drawIndexedTri(0, 2, 1); // before the group
    r.vertexTestZ(1);
    EXPECT_EQ(r.extendedDrawMode, 0);
    EXPECT_EQ(r.extendedParameter, 1u);
    r.drawIndexedTri(0, 2, 1);
    r.drawIndexedTri(0, 2, 1);
    r.endVertexTestZ();
    r.drawIndexedTri(0, 2, 1);
    // An entry that names nothing opens no group.
    r.vertexTestZ(300);
    r.vertexIndices[9] = 99;
    r.vertexTestZ(9);
    EXPECT_EQ(r.extendedParameter, 1u);
    d.state.flush();

    const std::vector<Lumo::DrawCall> calls = d.drawCalls();
    const uint8_t modes[] = {0, 1, 0, 2, 0};
    const uint32_t triangles[] = {1, 1, 2, 1, 1};
    ASSERT_EQ(calls.size(), 5u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].status.extendedDrawMode, modes[i]) << i;
        EXPECT_EQ(calls[i].status.triangleCount, triangles[i]) << i;
        if (modes[i] != 0) {
            EXPECT_EQ(calls[i].status.extendedParameter, 1u) << i;
        }
    }
    const std::vector<uint32_t>& faces = data().faceIndices;
    EXPECT_EQ(std::vector<uint32_t>(faces.begin() + 3, faces.begin() + 6), (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(std::vector<uint32_t>(faces.begin() + 12, faces.begin() + 15),
              (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(d.workload().testZIndexCount, 6u); // the two triangles inside the group
}

} // namespace

namespace {

// What a run of triangles leaves behind: the faces, the used entries, and per pair its areas and
// per projection its draw calls (the fields the triangles decide).
struct Recording {
    std::vector<uint32_t> faces;
    std::vector<uint8_t> used;
    std::vector<std::vector<int64_t>> pairs;
    bool operator==(const Recording&) const = default;
};

std::vector<int64_t> rectValues(const Lumo::FixedRect& r) {
    return {r.ulx, r.uly, r.lrx, r.lry};
}

Recording record(lumo_test::FrameStateDriver& f) {
    Recording out;
    Lumo::Workload& w = f.workload();
    out.faces = {w.drawData.faceIndices.begin(), w.drawData.faceIndices.end()};
    out.used.assign(f.rsp().usedVertices, f.rsp().usedVertices + 8);
    for (uint32_t p = 0; p < w.fbPairCount; ++p) {
        const Lumo::FramebufferPair& pair = w.fbPairs[p];
        std::vector<int64_t> v;
        for (const Lumo::FixedRect* r : {&pair.drawRect, &pair.drawColorRect, &pair.drawDepthRect}) {
            const std::vector<int64_t> values = rectValues(*r);
            v.insert(v.end(), values.begin(), values.end());
        }
        for (uint32_t j = 0; j < pair.projectionCount; ++j) {
            const Lumo::Projection& projection = pair.projections[j];
            v.insert(v.end(), {projection.type, projection.transformsIndex, projection.drawCallCount});
            for (uint32_t k = 0; k < projection.drawCallCount; ++k) {
                const Lumo::DrawStatus& s = projection.drawCalls[k].status;
                v.insert(v.end(),
                         {s.triangleCount, s.minWorldIndex, s.maxWorldIndex, s.textureOn, s.textureTile,
                          s.textureLevels, s.geometryMode, s.otherModeLow, s.attributesChanged});
                const std::vector<int64_t> bounds = rectValues(s.bounds);
                v.insert(v.end(), bounds.begin(), bounds.end());
            }
        }
        out.pairs.push_back(v);
    }
    return out;
}

} // namespace

// A triangle after another one may skip the checks the previous one already did, but never when
// something between them changed what it would do: for each change, the triangles drawn one
// after another record exactly what the full path records for each of them.
TEST(RSPTriangleShortPath, EveryChangeBetweenTrianglesReachesTheNextTriangle) {
    using Change = std::function<void(lumo_test::FrameStateDriver&)>;
    Lumo::float4x4 perspective = Lumo::identityMatrix();
    perspective[2][3] = -1.0f;
    perspective[3][3] = 0.0f;
    const Lumo::float4 screen[4] = {{10, 10, 0, 0}, {20.5f, 10, 0, 0}, {10, 30.25f, 0, 0}, {200, 150, 0, 0}};
    struct Case {
        const char* what;
        Change change;
    };
    const Case cases[] = {
        {"nothing", [](lumo_test::FrameStateDriver&) {}},
        {"texture state",
         [](lumo_test::FrameStateDriver& f) { f.rsp().setTexture(1, 0, 1, 0x8000, 0x8000); }},
        {"projection matrix",
         [&](lumo_test::FrameStateDriver& f) { f.rsp().applyMatrix(perspective, 0x3000, 0x03); }},
        {"projection pushed and changed",
         [&](lumo_test::FrameStateDriver& f) {
             f.rsp().pushProjectionMatrix();
             f.rsp().applyMatrix(perspective, 0x3000, 0x03);
         }},
        {"colour image flag", [](lumo_test::FrameStateDriver& f) { f.colorImage(0x200000); }},
        {"colour image", [](lumo_test::FrameStateDriver& f) { f.rsp().setColorImage(0, 2, 320, 0x200000); }},
        {"depth image", [](lumo_test::FrameStateDriver& f) { f.rsp().setDepthImage(0x300000); }},
        {"culling written in place",
         [](lumo_test::FrameStateDriver& f) { f.rsp().geometryMode() = CullBack; }},
        {"front culling set", [](lumo_test::FrameStateDriver& f) { f.rsp().setGeometryMode(CullFront); }},
        {"geometry mode pushed and changed in place",
         [](lumo_test::FrameStateDriver& f) {
             f.rsp().pushGeometryMode();
             f.rsp().geometryMode() = CullBack;
         }},
        {"geometry mode popped",
         [](lumo_test::FrameStateDriver& f) {
             f.rsp().pushGeometryMode();
             f.rsp().geometryMode() = CullBoth;
             f.rsp().popGeometryMode();
         }},
        {"depth update written in place",
         [](lumo_test::FrameStateDriver& f) { f.rsp().otherMode().low |= 0x20u; }},
        {"other mode pushed and changed in place",
         [](lumo_test::FrameStateDriver& f) {
             f.rsp().pushOtherMode();
             f.rsp().otherMode().low |= 0x20u;
         }},
        {"depth update set", [](lumo_test::FrameStateDriver& f) { f.rsp().setOtherMode(0x080CFF, 0x20); }},
        {"microcode family",
         [](lumo_test::FrameStateDriver& f) {
             Lumo::GBI f3dex2;
             Lumo::setupF3DEX2(&f3dex2);
             f.rsp().setGBI(&f3dex2);
             f.rsp().geometryMode() = 0x600; // both faces culled in this family
         }},
        {"draw attribute marked",
         [](lumo_test::FrameStateDriver& f) { f.mark(Lumo::DrawAttribute::PrimColor); }},
        {"scissor", [](lumo_test::FrameStateDriver& f) { f.rdp().setScissor(0, 0, 0, 60, 60); }},
        {"draw cut", [](lumo_test::FrameStateDriver& f) { f.state.flush(); }},
        {"vertices loaded again", [](lumo_test::FrameStateDriver& f) { f.rsp().setVertex(0x8000, 2, 2); }},
        {"vertices loaded under other modelviews",
         [](lumo_test::FrameStateDriver& f) {
             Lumo::float4x4 moved = Lumo::identityMatrix();
             moved[3][0] = 0.25f;
             f.rsp().applyMatrix(moved, 0x4000, 0x02);
             f.rsp().setVertex(0x8000, 1, 1);
             moved[3][1] = 0.5f;
             f.rsp().applyMatrix(moved, 0x4040, 0x02);
             f.rsp().setVertex(0x8000, 1, 3);
             // Entries 0 and 2 keep the first transform: triangles mix three world indices.
             Lumo::DrawData& data = f.workload().drawData;
             data.posScreen[f.rsp().vertexIndices[1]] = {20.5f, 10, 0, 0};
             data.posScreen[f.rsp().vertexIndices[3]] = {200, 150, 0, 0};
         }},
        {"workload reset and vertices loaded",
         [](lumo_test::FrameStateDriver& f) {
             f.workload().reset(0);
             f.rsp().setVertex(0x8000, 4, 0);
         }},
        {"full sync and vertices loaded",
         [](lumo_test::FrameStateDriver& f) {
             f.state.fullSync();
             f.workload().drawData.faceIndices.reserve(64);
             f.rsp().setVertex(0x8000, 4, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recording results[2];
        for (const bool full : {false, true}) {
            lumo_test::FrameStateDriver f;
            Lumo::GBI f3d;
            Lumo::setupF3D(&f3d);
            f.rsp().setGBI(&f3d);
            f.rsp().setColorImage(0, 2, 320, 0x100000);
            f.rsp().setOtherMode(0x080CFF, 0);
            f.rsp().geometryMode() = 0;
            f.rsp().setVertex(0x8000, 4, 0);
            for (uint32_t v = 0; v < 4; ++v)
                f.workload().drawData.posScreen[v] = screen[v];
            // Room for every face, so that no append has to grow the array (which the full path
            // does).
            f.workload().drawData.faceIndices.reserve(64);
            auto draw = [&](uint32_t a, uint32_t b, uint32_t c) {
                if (full)
                    f.rsp().recordTriangle(a, b, c, false);
                else
                    f.rsp().drawIndexedTri(a, b, c);
            };
            draw(0, 1, 2);
            draw(0, 2, 1);
            c.change(f);
            draw(0, 1, 2);
            draw(0, 2, 1);
            draw(1, 3, 2);
            f.state.flush();
            results[full ? 1 : 0] = record(f);
        }
        EXPECT_EQ(results[0], results[1]);
    }
}
