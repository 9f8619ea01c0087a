// The signal processor's state: reset values, segments, matrix stacks and the view/projection
// estimates, matrix word insertion, viewport, lights and look-at, geometry mode, and the checked
// reads of console records from a synthetic guest memory block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Lumo/matrix_helpers.h"
#include "frame_state_driver.h"

namespace {

using Lumo::float4x4;
using Lumo::RSP;

// These bit positions hold for the F3D family that the fixture selects. FamilyConstantStyles shows
// F3DEX2 swapping two of them, with projection at 0x04 and push at 0x01, so tests that pass these
// constants must run under the F3D setting.
constexpr uint8_t F3DProjection = 0x01, F3DLoad = 0x02, F3DPush = 0x04;

// Elements are filled in row order, so value 12 lands in row 3, column 0, which is where
// translations go. Nothing checks the count, so pass sixteen values.
float4x4 matrixOf(std::initializer_list<float> values) {
    float4x4 m;
    size_t i = 0;
    for (float v : values)
        m.m(i++) = v;
    return m;
}

float4x4 scaleMatrix(float s) {
    return matrixOf({s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1});
}

class RSPStateTest : public testing::Test {
protected:
    // googletest builds a new fixture for each test, so the driver, its guest memory and this F3D
    // selection start afresh and changes do not leak between tests.
    RSPStateTest() {
        Lumo::GBI f3d;
        Lumo::setupF3D(&f3d);
        rsp().setGBI(&f3d);
    }
    RSP& rsp() { return d.rsp(); }
    uint8_t* ram() { return d.rdram.data(); }

    // A console fixed-point matrix: 16 integer halves, then 16 fraction halves, each 16-bit
    // half at its console address XOR 2.
    void putFixedMatrix(uint32_t address, const float4x4& m) {
        for (int i = 0; i < 16; ++i) {
            // Each element becomes a signed 16.16 word. For example, -2.25 * 65536 = -147456,
            // which is 0xFFFDC000, stored as integer half 0xFFFD and fraction half 0xC000.
            const int32_t word = int32_t(std::lround(double(m.m(size_t(i))) * 65536.0));
            putHalf(address + uint32_t(i) * 2, uint16_t(uint32_t(word) >> 16));
            putHalf(address + 32 + uint32_t(i) * 2, uint16_t(word));
        }
    }
    // The XOR swaps the two halves inside each 32-bit word, so a half meant for console address
    // 0x5000 is written at 0x5002. The address must be even and inside the block, since neither is
    // checked here.
    void putHalf(uint32_t address, uint16_t value) { std::memcpy(ram() + (address ^ 2u), &value, 2); }
    // Bytes are reversed within their 32-bit word: console byte 0x6000 sits at index 0x6003 and
    // byte 0x6003 at index 0x6000.
    void putByte(uint32_t address, uint8_t value) { ram()[address ^ 3u] = value; }

    lumo_test::FrameStateDriver d;
};

// For matrices that come out of a multiplication and may carry rounding. Matrices that are only
// loaded or copied are compared with EXPECT_EQ instead.
void expectMatrixNear(const float4x4& a, const float4x4& b, const char* what) {
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m(i), b.m(i), 1e-4f) << what << " element " << i;
}

TEST_F(RSPStateTest, ResetAndExtendedResetValues) {
    RSP& r = rsp();
    // Dirty everything the resets restore.
    r.applyMatrix(scaleMatrix(2), 0, F3DPush | F3DLoad);
    r.pushProjectionMatrix();
    r.pushViewport();
    r.pushGeometryMode();
    r.setClipRatioAll(3);
    r.setSegment(3, 0x1234);
    r.setFog(100, 5);
    r.setLookAtVectors({1, 0, 0}, {0, 1, 0});
    r.curProjectionIndex = 4;
    r.modelViewProjection.forced = 1;
    // Unlike the other fields dirtied here, this one must survive the reset, as the noN check
    // further down expects.
    r.noN = 1;
    r.extendedDrawMode = 2;
    r.worldGroups.count = 3;
    r.worldGroups.changed = 1;
    r.extendedMatrixA = scaleMatrix(3);
    r.forceBranch = 1;
    r.extendedVertexSource.enabled[1] = 1;
    // Zero differs from the reset value of 2048, so the later check cannot pass on a leftover
    // value.
    r.defaultViewportOrigin = 0;

    // This single call has to restore both the basic state and the extended state, which the
    // checks below take in turn.
    r.reset();
    // A count is the number of levels in use, so an emptied stack reads 1 and its bottom entry at
    // index 0 stays usable.
    for (int32_t count :
         {r.modelViewCount, r.projectionCount, r.viewportCount, r.otherModeCount, r.geometryModeCount})
        EXPECT_EQ(count, 1);
    for (uint8_t flag : {r.projectionChanged, r.invMergedProjectionValid, r.viewportChanged,
                         r.modelViewProjection.changed, r.modelViewProjection.forced})
        EXPECT_EQ(flag, 0);
    EXPECT_EQ(r.modelView(), float4x4{});
    EXPECT_EQ(r.otherModeStack[0].low, 0u);
    EXPECT_EQ(r.otherModeStack[0].high, 0x80CFFu);
    EXPECT_EQ(r.geometryMode(), 0x800000u);
    EXPECT_EQ(r.clipRatios[0], 1);
    EXPECT_EQ(r.clipRatios[1], 1);
    EXPECT_EQ(r.clipRatios[2], -1);
    EXPECT_EQ(r.clipRatios[3], -1);
    // Fog and look-at come out of a reset marked as changed, while the lights, viewport and
    // projection come out unmarked.
    EXPECT_EQ(r.fogChanged, 1);
    EXPECT_EQ(r.lightsChanged, 0);
    EXPECT_EQ(r.lookAtChanged, 1);
    EXPECT_EQ(r.curProjectionIndex, -1);
    EXPECT_EQ(r.segments[3], 0u);
    EXPECT_EQ(r.fogMultiplier, 0.0f);
    EXPECT_EQ(r.lookAtX, (Lumo::float3{0, 0, 0}));
    // The family's values stay.
    EXPECT_EQ(r.noN, 1);
    EXPECT_EQ(r.cullBothMask, 0x3000u);
    // Extended state.
    EXPECT_EQ(r.extendedDrawMode, 0);
    EXPECT_EQ(r.extendedParameter, 0u);
    EXPECT_EQ(r.defaultViewportOrigin, 2048);
    EXPECT_EQ(r.defaultViewportOffsetX, 0);
    EXPECT_EQ(r.viewportOrigins[0], 2048);
    for (const RSP::GroupStack* stack : {&r.worldGroups, &r.projectionGroups}) {
        EXPECT_EQ(stack->count, 1);
        EXPECT_EQ(stack->changed, 0);
        const Lumo::TransformGroup& g = stack->groups[0];
        EXPECT_EQ(g.id, 0xFFFFFFFFu);
        EXPECT_EQ(g.flag, 1);
        EXPECT_EQ(g.pos + g.rot + g.sca + g.skew + g.persp, 10);
        EXPECT_EQ(g.vert + g.tc + g.aspect + g.edit, 0);
        EXPECT_EQ(g.tile, 2);
        EXPECT_EQ(g.lookAt, 2);
        EXPECT_EQ(g.order, 1);
    }
    for (const float4x4* m : {&r.extendedMatrixA, &r.extendedMatrixB, &r.extendedMatrixAB,
                              &r.invExtendedMatrixA, &r.invExtendedMatrixB, &r.invExtendedMatrixAB})
        EXPECT_TRUE(Lumo::isIdentity(*m));
    // The 3x4 form has its own storage, so one of its rows is compared with the matching identity
    // row.
    EXPECT_EQ(r.extendedMatrixAB3x4[2], Lumo::identityMatrix()[2]);
    EXPECT_EQ(r.extendedVertexSource.enabled[1], 0);
    EXPECT_EQ(r.forceBranch, 0);
}

TEST_F(RSPStateTest, FamilyConstantStyles) {
    struct Case {
        void (*setup)(Lumo::GBI*);
        uint32_t projection, load, push, smooth, front, both;
    };
    // There are two layouts: F3D and S2DEX share one, F3DEX2 and L3DEX2 the other. All four are
    // set on the same RSP in turn, so a value left over from the previous family would fail the
    // F3DEX2 row.
    const Case cases[] = {{Lumo::setupF3D, 0x01, 0x02, 0x04, 0x200, 0x1000, 0x3000},
                          {Lumo::setupS2DEX, 0x01, 0x02, 0x04, 0x200, 0x1000, 0x3000},
                          {Lumo::setupF3DEX2, 0x04, 0x02, 0x01, 0x200000, 0x200, 0x600},
                          {Lumo::setupL3DEX2, 0x04, 0x02, 0x01, 0x200000, 0x200, 0x600}};
    for (const Case& c : cases) {
        Lumo::GBI gbi;
        c.setup(&gbi);
        rsp().setGBI(&gbi);
        EXPECT_EQ(rsp().projectionMatrixBit, c.projection);
        EXPECT_EQ(rsp().loadMatrixBit, c.load);
        EXPECT_EQ(rsp().pushMatrixBit, c.push);
        EXPECT_EQ(rsp().smoothShadingMask, c.smooth);
        EXPECT_EQ(rsp().cullFrontMask, c.front);
        EXPECT_EQ(rsp().cullBothMask, c.both);
    }
}

TEST_F(RSPStateTest, SegmentedAddresses) {
    RSP& r = rsp();
    r.setSegment(6, 0x100000);
    // Bit 31 and the low bits are set on purpose, to show that masking happens when an address is
    // resolved and not when the segment is stored.
    r.setSegment(2, 0x80200004); // stored unmasked
    EXPECT_EQ(r.segments[2], 0x80200004u);
    struct Case {
        bool extended;
        // The three results of resolving one address: the plain sum of segment base and offset,
        // the sum masked and aligned to 8 bytes, and the sum masked and aligned to 4 bytes. With
        // segment 6 at 0x100000, address 0x06000015 gives 0x100015, 0x100010 and 0x100014.
        uint32_t address, unmasked, masked, word;
    };
    // Without extended addressing the masked forms keep 24 bits, so 0x80200004 becomes 0x200000 or
    // 0x200004. With it, an address that has bit 31 set skips the segment table, and a sum that
    // has bit 31 set loses that bit alone and is not aligned: 0x80200005 becomes 0x00200005 in
    // both masked forms.
    const Case cases[] = {
        {false, 0x06000010, 0x100010, 0x100010, 0x100010},
        {false, 0x06000015, 0x100015, 0x100010, 0x100014},
        {false, 0x02000000, 0x80200004, 0x200000, 0x200004},
        {false, 0x86000010, 0x100010, 0x100010, 0x100010}, // bit 31 is a segment bit here
        {true, 0x86000010, 0x86000010, 0x06000010, 0x06000010},
        {true, 0x06000015, 0x100015, 0x100010, 0x100014},
        {true, 0x02000001, 0x80200005, 0x00200005, 0x00200005},
    };
    for (const Case& c : cases) {
        d.state.setDirectAddressing(c.extended);
        EXPECT_EQ(r.fromSegmentedUnmasked(c.address), c.unmasked) << std::hex << c.address;
        EXPECT_EQ(r.fromSegmented(c.address), c.masked) << std::hex << c.address;
        EXPECT_EQ(r.fromSegmentedWord(c.address), c.word) << std::hex << c.address;
    }
}

TEST_F(RSPStateTest, ProjectionLoadsAndMultiplies) {
    RSP& r = rsp();
    const float4x4 perspective = matrixOf({1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1.01f, -1, 0, 0, -2.01f, 0});
    float4x4 baked = perspective;
    // Only this element differs from the plain perspective, and it is enough to send the load
    // through the view and projection split checked further down.
    baked[3][3] = 5.0f; // a view baked into the projection
    // The last column is 0, 0, 0, 1, which makes the matrix affine. The next one has 0.5 in that
    // column and so counts as a projection factor.
    const float4x4 affine = matrixOf({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1});
    const float4x4 nonAffine = matrixOf({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.5f, 0, 0, 0, 1});

    // A plain perspective: projection = M, view = identity.
    r.applyMatrix(perspective, 0x06000040, F3DProjection | F3DLoad | F3DPush);
    // The push bit has no effect on a projection load. These stacks grow through
    // pushProjectionMatrix, used later in this test.
    EXPECT_EQ(r.projectionCount, 1); // push ignored
    EXPECT_EQ(r.mergedProjection(), perspective);
    EXPECT_EQ(r.projectionStack[0], perspective);
    EXPECT_TRUE(Lumo::isIdentity(r.viewStack[0]));
    EXPECT_EQ(r.projectionSegmentedAddress[0], 0x06000040u);
    // Segment 6 has not been set, so its base is zero and 0x06000040 resolves to 0x40.
    EXPECT_EQ(r.projectionPhysicalAddress[0], 0x40u);
    EXPECT_EQ(r.projectionChanged, 1);
    EXPECT_EQ(r.invMergedProjectionValid, 0);
    EXPECT_EQ(r.modelViewProjection.changed, 1);

    // Affine and not the identity: the view estimate.
    r.applyMatrix(affine, 0, F3DProjection);
    expectMatrixNear(r.mergedProjection(), Lumo::multiply(affine, perspective), "merged");
    EXPECT_EQ(r.viewStack[0], affine);
    EXPECT_EQ(r.projectionStack[0], perspective);
    // The exact identity and a non-affine matrix: the projection estimate.
    r.applyMatrix(Lumo::identityMatrix(), 0, F3DProjection);
    EXPECT_EQ(r.viewStack[0], affine);
    r.applyMatrix(nonAffine, 0, F3DProjection);
    EXPECT_EQ(r.viewStack[0], affine);
    expectMatrixNear(r.projectionStack[0], Lumo::multiply(nonAffine, perspective), "projection");

    // A view baked in: split.
    r.applyMatrix(baked, 0, F3DProjection | F3DLoad);
    float4x4 view, projection;
    // The expected parts come from the same helper, so this checks that the load is split and
    // where the parts are stored, not the arithmetic of the split.
    Lumo::splitViewProjection(baked, view, projection);
    EXPECT_EQ(r.viewStack[0], view);
    EXPECT_EQ(r.projectionStack[0], projection);

    // Push and pop of the projection stacks.
    r.projectionChanged = 0;
    r.pushProjectionMatrix();
    EXPECT_EQ(r.projectionCount, 2);
    EXPECT_EQ(r.projectionChanged, 0);
    EXPECT_EQ(r.mergedProjectionStack[1], baked);
    r.popProjectionMatrix();
    // One level was pushed, so this second pop meets the bottom and must leave the count at 1.
    r.popProjectionMatrix();
    EXPECT_EQ(r.projectionCount, 1);
    EXPECT_EQ(r.projectionChanged, 1);
    // Twenty pushes on one level would give 21, but the stack stops at 16.
    for (int i = 0; i < 20; ++i)
        r.pushProjectionMatrix();
    EXPECT_EQ(r.projectionCount, 16);
}

TEST_F(RSPStateTest, ModelViewStackHolds32Levels) {
    RSP& r = rsp();
    r.applyMatrix(scaleMatrix(2), 0x100, F3DLoad);
    // The pushes for i = 0 to 30 fill indices 1 to 31. At i = 31 there is no room, so no level is
    // added, yet the matrix is still multiplied into the top and its address recorded. That is why
    // entry 31 holds 0x200 + 31 * 64 and not the address for i = 30.
    for (int i = 0; i < 32; ++i)
        r.applyMatrix(scaleMatrix(1), 0x200 + uint32_t(i) * 64, F3DPush);
    EXPECT_EQ(r.modelViewCount, 32); // the 33rd push is dropped
    EXPECT_EQ(r.modelViewSegmentedAddress[31], 0x200u + 31 * 64);
    expectMatrixNear(r.modelView(), scaleMatrix(2), "multiplied by the identity");
    r.applyMatrix(scaleMatrix(3), 0x900, F3DLoad);
    EXPECT_EQ(r.modelView(), scaleMatrix(3)); // replaced the top
    r.applyMatrix(scaleMatrix(2), 0x900, 0);
    expectMatrixNear(r.modelView(), scaleMatrix(6), "multiply");
    r.modelViewProjection.changed = 0;
    r.popMatrix(1);
    EXPECT_EQ(r.modelViewCount, 31);
    EXPECT_EQ(r.modelViewProjection.changed, 1);
    // Asking for more levels than exist stops at the bottom. Its scale of 2 is unchanged, since
    // the load and multiply above touched only the top level.
    r.popMatrix(100);
    EXPECT_EQ(r.modelViewCount, 1);
    expectMatrixNear(r.modelView(), scaleMatrix(2), "bottom");

    // Products are row-vector products: the new matrix applies first.
    const float4x4 t = matrixOf({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1});
    r.applyMatrix(t, 0, F3DLoad);
    // With row vectors the stored result is scale x translation, whose last row is that of the
    // translation, giving 5. The opposite order would scale it to 10.
    r.applyMatrix(scaleMatrix(2), 0, 0);
    EXPECT_EQ(r.modelView()[3][0], 5.0f); // scale, then translate: the translation is not scaled
    // Building the combined matrix consumes both marks, so it is not rebuilt until a matrix
    // changes again.
    r.computeModelViewProjection();
    EXPECT_EQ(r.modelViewProjection.changed, 0);
    EXPECT_EQ(r.modelViewProjection.forced, 0);
}

TEST_F(RSPStateTest, ConsoleMatricesAreReadInPlaceAndChecked) {
    RSP& r = rsp();
    // Each value is a multiple of 1/4, so it survives the 16.16 conversion exactly and can be
    // compared without a tolerance.
    const float4x4 m = matrixOf({1.5f, 0, 0, 0, 0, -2.25f, 0, 0, 0, 0, 1, 0, 100.5f, -3, 7, 1});
    putFixedMatrix(0x3000, m);
    r.setSegment(1, 0x3000);
    // The parameter 0x102 is cut to 0x02, a modelview load without push.
    r.matrix(0x01000000, F3DLoad | 0x100); // only the low byte of the parameters counts
    EXPECT_EQ(r.modelView(), m);
    EXPECT_EQ(r.modelViewPhysicalAddress[0], 0x3000u);

    float floats[16];
    for (int i = 0; i < 16; ++i)
        floats[i] = float(i) * 0.5f;
    // Float matrices are copied without any address XOR, because whole 32-bit words are already in
    // host order in this memory. Element 5 then reads back as 5 * 0.5 = 2.5.
    std::memcpy(ram() + 0x4000, floats, sizeof(floats));
    r.matrixFloat(0x4000, F3DProjection | F3DLoad);
    EXPECT_EQ(r.mergedProjection().m(5), 2.5f);

    // The combined matrix is replaced directly. Its changed mark must drop as well, or the next
    // build from the stacks would overwrite the forced value.
    r.forceMatrix(0x3000);
    EXPECT_EQ(r.modelViewProjection.matrix, m);
    EXPECT_EQ(r.modelViewProjection.forced, 1);
    EXPECT_EQ(r.modelViewProjection.changed, 0);

    // Outside readable guest memory (extended addressing): ignored.
    d.state.setDirectAddressing(true);
    r.modelViewProjection.changed = 0;
    r.matrix(0xFFFFFFF8, F3DLoad);
    // The read would end at 0x80800008, 8 bytes past the readable end at 0x80800000. A record that
    // is only partly readable is refused whole, so no element of the modelview may change.
    r.matrixFloat(0x807FFFC8, F3DLoad); // 56 of the 64 bytes readable
    r.setExtendedMatrixA(0xF0000000);
    r.setViewport(0x90000000);
    r.setLight(0, 0x90000000);
    EXPECT_EQ(r.modelView(), m);
    EXPECT_EQ(r.modelViewProjection.changed, 0);
    EXPECT_TRUE(Lumo::isIdentity(r.extendedMatrixA));
    EXPECT_EQ(r.viewportChanged, 0);
    EXPECT_EQ(r.lightsChanged, 0);
}

TEST_F(RSPStateTest, MatrixWordInsertion) {
    struct Case {
        uint32_t offset;
        uint32_t value;
        int target; // 0 modelview, 1 merged projection, 2 combined, -1 none
        int row, column;
        bool integer;
    };
    // q = offset + 128: the modelview at -128..-65, the merged projection at -64..-1, the combined
    // matrix at 0..63; integer halves in the first 32 bytes of each.
    const Case cases[] = {
        {uint32_t(-128), 0x00030004, 0, 0, 0, true},
        {uint32_t(-128 + 0x1C), 0xFFFF0002, 0, 3, 2, true},
        {uint32_t(-128 + 0x20), 0x80000000, 0, 0, 0, false},
        {uint32_t(-128 + 0x3C), 0x40004000, 0, 3, 2, false},
        {uint32_t(-64), 0x00050006, 1, 0, 0, true},
        {uint32_t(-64 + 0x38), 0x00010001, 1, 3, 0, false},
        {0, 0x00070008, 2, 0, 0, true},
        {0x3C, 0x00090001, 2, 3, 2, false},
        {0x40, 1, -1, 0, 0, true},
        {uint32_t(-129), 1, -1, 0, 0, true},
    };
    for (const Case& c : cases) {
        // A forced or changed mark from the previous row would otherwise survive into the flag
        // checks at the end of the loop.
        d.rsp().reset();
        RSP& r = rsp();
        const float4x4 before = matrixOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
        r.modelViewStack[0] = r.mergedProjectionStack[0] = r.modelViewProjection.matrix = before;
        r.modifyMatrix(c.offset, c.value);
        const float4x4* targets[] = {&r.modelViewStack[0], &r.mergedProjectionStack[0],
                                     &r.modelViewProjection.matrix};
        // All three matrices are compared for each row, so a write that lands in the wrong one is
        // caught as well as a missing write.
        for (int t = 0; t < 3; ++t) {
            float4x4 expected = before;
            if (t == c.target) {
                for (int k = 0; k < 2; ++k) {
                    const uint16_t half = uint16_t(k == 0 ? c.value >> 16 : c.value);
                    float& e = expected[c.row][c.column + k];
                    const int32_t word = int32_t(std::lround(double(e) * 65536.0));
                    // Only the selected 16 bits of the fixed-point word are replaced. An integer
                    // write keeps the old fraction, and a fraction write keeps the old integer
                    // part.
                    const int32_t changed = c.integer
                                                ? int32_t((uint32_t(half) << 16) | (uint32_t(word) & 0xFFFF))
                                                : int32_t((uint32_t(word) & 0xFFFF0000u) | half);
                    e = float(changed) / 65536.0f;
                }
            }
            EXPECT_EQ(*targets[t], expected) << "offset " << int32_t(c.offset) << " target " << t;
        }
        // Writing into the combined matrix forces it, and writing into the merged projection marks
        // the projection. In neither case, nor for a modelview write, is the combined matrix
        // marked for rebuilding.
        EXPECT_EQ(r.modelViewProjection.forced, c.target == 2 ? 1 : 0) << int32_t(c.offset);
        EXPECT_EQ(r.projectionChanged, c.target == 1 ? 1 : 0) << int32_t(c.offset);
        EXPECT_EQ(r.modelViewProjection.changed, 0) << int32_t(c.offset);
    }
}

TEST_F(RSPStateTest, ViewportFromTheConsoleRecord) {
    RSP& r = rsp();
    // The width of 320 matters here, because the origin shift in the cases below is scaled by it.
    d.colorImage(0x100000, 0, 2, 320);
    // scale 640, 480, 511; translate 640, 480, 511 (x and y in quarter pixels).
    const int16_t record[8] = {640, 480, 511, 0, 640, 480, 511, 0};
    for (uint32_t k = 0; k < 8; ++k)
        putHalf(0x5000 + k * 2, uint16_t(record[k]));
    struct Case {
        uint16_t origin;
        int16_t dx, dy;
        float tx;
    };
    // The expected x is 160 + dx / 4 + 320 * origin / 1024. Origin 256 adds 80 and origin 1024
    // adds 320, while 2048, the reset value, is a special case that adds nothing. A dx of 8
    // quarter pixels adds 2.
    const Case cases[] = {{2048, 0, 0, 160.0f},
                          {2048, 8, -4, 162.0f},
                          {0, 0, 0, 160.0f},
                          {256, 0, 0, 160.0f + 80.0f},
                          {1024, 4, 0, 160.0f + 1.0f + 320.0f}};
    for (const Case& c : cases) {
        r.viewportChanged = 0;
        r.setViewportAligned(0x5000, c.origin, c.dx, c.dy);
        const RSP::Viewport& v = r.viewportStack[0];
        EXPECT_EQ(v.scale[0], 160.0f);
        EXPECT_EQ(v.scale[1], 120.0f);
        // Depth is divided by 1024, unlike x and y, which are divided by 4.
        EXPECT_EQ(v.scale[2], 511.0f / 1024.0f);
        EXPECT_EQ(v.translate[0], c.tx) << c.origin;
        EXPECT_EQ(v.translate[1], float(480 + c.dy) / 4.0f);
        EXPECT_EQ(v.translate[2], 511.0f / 1024.0f);
        EXPECT_EQ(r.viewportOrigins[0], c.origin);
        EXPECT_EQ(r.viewportChanged, 1);
    }
    // The defaults of setViewport, and the stack.
    r.setViewportAlign(256, 0, 0);
    r.pushViewport();
    r.setViewport(0x5000);
    EXPECT_EQ(r.viewportStack[1].translate[0], 240.0f);
    EXPECT_EQ(r.viewportStack[0].translate[0], 161.0f + 320.0f);
    r.viewportChanged = 0;
    r.popViewport();
    r.popViewport();
    EXPECT_EQ(r.viewportCount, 1);
    EXPECT_EQ(r.viewportChanged, 1);

    r.setClipRatio(2, -5);
    r.setClipRatio(4, 9); // no fifth ratio: ignored
    EXPECT_EQ(r.clipRatios[2], -5);
    // One number sets both signs: the first two ratios become 2 and the last two -2, the same
    // pattern as the 1, 1, -1, -1 left by a reset.
    r.setClipRatioAll(2);
    EXPECT_EQ(r.clipRatios[0], 2);
    EXPECT_EQ(r.clipRatios[3], -2);
}

TEST_F(RSPStateTest, LightsAndLookAt) {
    RSP& r = rsp();
    const uint8_t light[16] = {10, 20, 30, 0, 10, 20, 30, 0, 0x7F, 0x81, 0, 0, 0, 0, 0, 0};
    for (uint32_t k = 0; k < 16; ++k)
        putByte(0x6000 + k, light[k]);
    r.setLight(2, 0x6000);
    // The light was written with the byte XOR, so equality with the plain array shows that
    // setLight undoes the reversal.
    EXPECT_EQ(std::memcmp(r.lights[2], light, 16), 0); // kept in console byte order
    EXPECT_EQ(r.lightsChanged, 1);

    r.setLightColor(1, 0x11223344);
    // The colour is spread from its highest byte down and written twice, because a light record
    // holds two copies of it in bytes 0 to 7.
    const uint8_t color[8] = {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(std::memcmp(r.lights[1], color, 8), 0);

    // Slots and counts the record has no room for are ignored.
    r.setLightColor(8, 0xFFFFFFFF);
    r.setLight(9, 0x6000);
    r.setLightCount(3);
    // The count leaves out the ambient light, which takes the slot after the counted ones, so
    // eight lights would need a ninth slot. The earlier count of 3 stays.
    r.setLightCount(8);
    EXPECT_EQ(r.lightCount, 3);

    struct Case {
        int8_t x, y, z;
        Lumo::float3 expected;
    };
    // The three signed bytes at offset 8 are normalised: (3, 0, -4) has length 5 and gives (0.6,
    // 0, -0.8). The zero vector must stay zero and not become a division by zero.
    const Case cases[] = {{0, 0, 127, {0, 0, 1}}, {0, 0, 0, {0, 0, 0}}, {3, 0, -4, {0.6f, 0, -0.8f}}};
    for (const Case& c : cases) {
        putByte(0x6100 + 8, uint8_t(c.x));
        putByte(0x6100 + 9, uint8_t(c.y));
        putByte(0x6100 + 10, uint8_t(c.z));
        r.lookAtChanged = 0;
        // Index 1 selects the Y vector, and index 0 would write lookAtX.
        r.setLookAt(1, 0x6100);
        EXPECT_NEAR(r.lookAtY.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(r.lookAtY.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(r.lookAtY.z, c.expected.z, 1e-6f);
        EXPECT_EQ(r.lookAtChanged, 1);
    }
    r.setFog(-256, 300);
    EXPECT_EQ(r.fogMultiplier, -256.0f);
    EXPECT_EQ(r.fogOffset, 300.0f);
    r.setTexture(3, 2, 1, 0x8000, 0x4000);
    // The level count is the second argument plus one, so 2 gives 3. That it equals the first
    // argument, the tile, is a coincidence of the numbers chosen here.
    EXPECT_EQ(r.textureLevels, 3);
    EXPECT_EQ(r.textureScaleS, 0x8000);
}

TEST_F(RSPStateTest, GeometryModeStackMarksItsChanges) {
    RSP& r = rsp();
    struct Step {
        void (*apply)(RSP&);
        uint32_t mode;
        bool marked;
        int32_t count;
    };
    // The steps build on each other, so their order matters. The modify step keeps the bits under
    // its first argument and ORs in the second: 0x204 & 0xFF00 is 0x200, and with 0x3000 that
    // gives 0x3200. The push and the pop at the bottom leave the mode as it was, so they mark
    // nothing.
    const Step steps[] = {
        {[](RSP& s) { s.setGeometryMode(0x205); }, 0x800205, true, 1},
        {[](RSP& s) { s.clearGeometryMode(0x800001); }, 0x204, true, 1},
        {[](RSP& s) { s.pushGeometryMode(); }, 0x204, false, 2},
        {[](RSP& s) { s.modifyGeometryMode(0xFF00, 0x3000); }, 0x3200, true, 2},
        {[](RSP& s) { s.popGeometryMode(); }, 0x204, true, 1},
        {[](RSP& s) { s.popGeometryMode(); }, 0x204, false, 1},
    };
    for (const Step& step : steps) {
        d.state.changedAttributes = 0;
        step.apply(r);
        EXPECT_EQ(r.geometryMode(), step.mode);
        EXPECT_EQ(d.state.changedAttributes != 0, step.marked);
        EXPECT_EQ(r.geometryModeCount, step.count);
    }
    for (int i = 0; i < 20; ++i)
        r.pushGeometryMode();
    EXPECT_EQ(r.geometryModeCount, 16);

    d.state.changedAttributes = 0;
    r.setObjRenderMode(7);
    // Compared for equality and not by bit, so a second attribute marked by this call would fail
    // the test.
    EXPECT_EQ(d.state.changedAttributes, 1u << 25);
}

TEST_F(RSPStateTest, OtherModeStackForwardsEveryChangeToTheDisplayProcessor) {
    RSP& r = rsp();
    Lumo::RDP& rdp = d.rdp();
    // The enumerator is a bit number, so it has to be shifted before it is compared with the
    // changed mask.
    constexpr uint32_t OtherModeBit = 1u << uint32_t(Lumo::DrawAttribute::OtherMode);
    struct Step {
        const char* what;
        void (*apply)(RSP&);
        uint32_t high, low;
        int32_t count;
        bool marked; // the display processor saw a different value
    };
    // Each step starts from the result of the one before. The field calls take a length, a shift
    // and the data: length 4 at shift 20 clears bits 20 to 23 of 0x3000FF, and ORing 0x100000
    // gives 0x1000FF. Length 32 must clear the whole word, which a plain 32-bit shift cannot
    // express in C++.
    const Step steps[] = {
        {"set both words", [](RSP& s) { s.setOtherMode(0x3000FF, 0x0F0F0F0F); }, 0x3000FF, 0x0F0F0F0F, 1,
         true},
        {"the same words again", [](RSP& s) { s.setOtherMode(0x3000FF, 0x0F0F0F0F); }, 0x3000FF, 0x0F0F0F0F,
         1, false},
        // Bits 4-5 cleared, then the data ORed whole: 0x30 inside the field, 0x100 outside it.
        {"low field", [](RSP& s) { s.setOtherModeL(2, 4, 0x130); }, 0x3000FF, 0x0F0F0F3F, 1, true},
        {"push", [](RSP& s) { s.pushOtherMode(); }, 0x3000FF, 0x0F0F0F3F, 2, false},
        {"high field", [](RSP& s) { s.setOtherModeH(4, 20, 0x100000); }, 0x1000FF, 0x0F0F0F3F, 2, true},
        {"whole low word", [](RSP& s) { s.setOtherModeL(32, 0, 0x20); }, 0x1000FF, 0x20, 2, true},
        {"a field past bit 31 is cut there", [](RSP& s) { s.setOtherModeH(8, 28, 0); }, 0x1000FF, 0x20, 2,
         false},
        {"a shift past the word clears nothing", [](RSP& s) { s.setOtherModeH(4, 40, 1); }, 0x1000FF, 0x20, 2,
         false},
        {"pop forwards the new top", [](RSP& s) { s.popOtherMode(); }, 0x3000FF, 0x0F0F0F3F, 1, true},
        {"pop at one level", [](RSP& s) { s.popOtherMode(); }, 0x3000FF, 0x0F0F0F3F, 1, false},
    };
    for (const Step& step : steps) {
        d.state.changedAttributes = 0;
        step.apply(r);
        EXPECT_EQ(r.otherMode().high, step.high) << step.what;
        EXPECT_EQ(r.otherMode().low, step.low) << step.what;
        EXPECT_EQ(r.otherModeCount, step.count) << step.what;
        // The display processor's copy must match the top of the stack after each step, including
        // pushes and pops, because draws are described by that copy.
        EXPECT_EQ(rdp.otherMode.high, step.high) << step.what;
        EXPECT_EQ(rdp.otherMode.low, step.low) << step.what;
        EXPECT_EQ((d.state.changedAttributes & OtherModeBit) != 0, step.marked) << step.what;
    }
    for (int i = 0; i < 20; ++i)
        r.pushOtherMode();
    EXPECT_EQ(r.otherModeCount, 16);
}

TEST_F(RSPStateTest, ImagesAreResolvedWithoutAlignmentAndMaskedByTheDisplayProcessor) {
    RSP& r = rsp();
    Lumo::RDP& rdp = d.rdp();
    r.setSegment(2, 0x100000);
    r.setColorImage(0, 2, 320, 0x02000013);
    EXPECT_EQ(rdp.colorImage.address, 0x100013u);
    EXPECT_EQ(rdp.colorImage.width, 320);
    EXPECT_EQ(rdp.colorImage.siz, 2);
    EXPECT_TRUE(rdp.colorImageChanged);
    r.setDepthImage(0x02000106);
    EXPECT_EQ(rdp.depthImageAddress, 0x100106u);
    r.setTextureImage(2, 1, 64, 0x02000021);
    EXPECT_EQ(rdp.textureImage.address, 0x100021u);
    EXPECT_EQ(rdp.textureImage.fmt, 2);
    EXPECT_EQ(rdp.textureImage.width, 64);
    // A resolved address above 24 bits is cut by the display processor.
    r.setSegment(3, 0xFF0000);
    r.setTextureImage(0, 2, 8, 0x03020000);
    EXPECT_EQ(rdp.textureImage.address, 0x010000u);

    // Extended addressing: bit 31 passes the segment table and the processor keeps 31 bits.
    d.state.setDirectAddressing(true);
    r.setColorImage(0, 3, 640, 0x81234567);
    EXPECT_EQ(rdp.colorImage.address, 0x01234567u);
    r.setDepthImage(0x80800002);
    EXPECT_EQ(rdp.depthImageAddress, 0x00800002u);
}

TEST_F(RSPStateTest, NoNChangesFlushThePendingDraw) {
    d.colorImage(0x100000);
    d.projection(4);
    d.triangles(1);
    // Set directly to a known value, so that the call with false is no change and must leave the
    // triangle pending.
    rsp().noN = 0;
    rsp().setNoN(false);
    EXPECT_TRUE(d.drawCalls().empty());
    // The pending triangle was drawn under the old setting, so it has to become a draw call before
    // the setting changes.
    rsp().setNoN(true);
    EXPECT_EQ(d.drawCalls().size(), 1u);
    EXPECT_EQ(rsp().noN, 1);
}

TEST_F(RSPStateTest, AFullSyncInsideATaskRefreshesEveryRecord) {
    RSP& r = rsp();
    r.curProjectionIndex = 2;
    r.vertexIndices[5] = 17;
    // Unmarked means the combined matrix is current and would not be rebuilt by itself. The
    // refresh must then force it, so that it is recorded again.
    r.modelViewProjection.changed = 0;
    r.refreshAfterFullSync();
    EXPECT_EQ(r.projectionChanged, 1);
    EXPECT_EQ(r.viewportChanged, 1);
    EXPECT_EQ(r.lightsChanged, 1);
    EXPECT_EQ(r.fogChanged, 1);
    EXPECT_EQ(r.lookAtChanged, 1);
    EXPECT_EQ(r.worldGroups.changed, 1);
    EXPECT_EQ(r.projectionGroups.changed, 1);
    EXPECT_EQ(r.modelViewProjection.forced, 1);
    EXPECT_EQ(r.curProjectionIndex, -1);
    // The entry pointed at a vertex recorded before the sync. It must name nothing afterwards, or
    // a later triangle could use an index that belongs to other data.
    EXPECT_EQ(r.vertexIndices[5], RSP::NoWorkloadVertex);

    // With the matrix marked changed, it is built from the stacks anyway: not forced.
    r.modelViewProjection.changed = 1;
    r.modelViewProjection.forced = 0;
    r.refreshAfterFullSync();
    EXPECT_EQ(r.modelViewProjection.forced, 0);
}

} // namespace
