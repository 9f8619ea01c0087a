// Operations on loaded vertices: modification with its copy of used vertices, the depth
// branches, and the transform group stacks and their edits.
#include <gtest/gtest.h>

#include <cstring>

#include "Lumo/matrix_helpers.h"
#include "frame_state_driver.h"

namespace {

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
        if (c.used) rsp().usedVertexMask[0] |= 2;
        const size_t vertices = data().posFloats.size() / 3;
        rsp().modifyVertex(1, c.where, c.value);
        Lumo::DrawData& w = data();
        const uint32_t v = rsp().vertexIndices[1];
        EXPECT_EQ(w.posFloats.size() / 3, vertices + (c.used ? 1 : 0)) << c.where;
        EXPECT_EQ(v, c.used ? 2u : 1u);
        EXPECT_EQ(rsp().usedVertexMask[0] & 2, 0u);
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

} // namespace
