// Matrix helpers: exact tests, the distance's summation order, the view/projection split and
// its NaN fallback, the clamped projection parameters, the random generator.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "Lumo/matrix_helpers.h"

namespace {

using Lumo::float4;
using Lumo::float4x4;

// Checks matrix helpers against values worked out by hand or recomputed beside the call. Matrices
// are row-major with the translation in the last row: m(i) is row i / 4, column i % 4. A
// default-constructed matrix is zero, and several tests set just the elements they need. NaN is an
// expected result in places, and the tests fix where it must come through and where none may
// remain.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Copies the identity before changing it, since identityMatrix() hands out one shared object that
// other tests compare against.
float4x4 withElement(int i, float v) {
    float4x4 m = Lumo::identityMatrix();
    m.m(i) = v;
    return m;
}

TEST(LumoMatrixHelpers, IdentityIsSharedAndBuiltOnceFromAnyThread) {
    std::vector<const float4x4*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes its own slot of a vector sized beforehand, so no lock is needed; i is
    // captured by value because the loop goes on changing it. Reading the slots has to wait for
    // the joins.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = &Lumo::identityMatrix(); });
    for (auto& t : threads)
        t.join();
    for (const float4x4* p : seen)
        EXPECT_EQ(p, &Lumo::identityMatrix());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Lumo::identityMatrix().m(i), (i % 5 == 0) ? 1.0f : 0.0f) << i;
}

TEST(LumoMatrixHelpers, ExactTests) {
    struct Case {
        float4x4 m;
        // A split is wanted only when element 15 lies clearly between 0 and 1. 1.0f - 1e-7f still
        // differs from 1 in single precision, so that matrix is not affine, yet it is too near 1
        // to split.
        bool affine, identity, split;
    } cases[] = {
        {Lumo::identityMatrix(), true, true, false},
        {withElement(1, -0.0f), true, true, false},    // -0 equals 0
        {withElement(1, NaN), true, false, false},     // NaN is not the identity's 0
        {withElement(3, NaN), false, false, false},    // NaN in the projective column
        {withElement(12, 5.0f), true, false, false},   // a translation
        {withElement(15, 0.0f), false, false, false},  // pure perspective: no split
        {withElement(15, 1e-7f), false, false, false}, // below the threshold
        {withElement(15, 0.5f), false, false, true},   // a merged view and projection
        {withElement(15, 1.0f - 1e-7f), false, false, false},
        {withElement(15, NaN), false, false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Lumo::isAffine(cases[i].m), cases[i].affine) << i;
        EXPECT_EQ(Lumo::isIdentity(cases[i].m), cases[i].identity) << i;
        EXPECT_EQ(Lumo::needsViewProjectionSplit(cases[i].m), cases[i].split) << i;
    }
}

TEST(LumoMatrixHelpers, DistanceSumsRowsInTheFixedOrder) {
    EXPECT_EQ(Lumo::matrixDistance(Lumo::identityMatrix(), Lumo::identityMatrix()), 0.0f);
    EXPECT_TRUE(std::isnan(Lumo::matrixDistance(Lumo::identityMatrix(), withElement(6, NaN))));
    // Values chosen so that another order of additions rounds differently in single precision.
    float4x4 a, b;
    const float values[16] = {1e8f,        1.0f, -1e8f, 1.0f, 3.0f, 1e-8f, 0.1f, 0.2f,
                              16777216.0f, 1.0f, 1.0f,  1.0f, 0.3f, 0.7f,  1e7f, 3.0f};
    for (int i = 0; i < 16; ++i)
        a.m(i) = values[i];
    float rows[4];
    for (int r = 0; r < 4; ++r) {
        const float* v = values + r * 4;
        // Pairs within a row are added first. For the third row that is (16777216 + 1) + (1 + 1) =
        // 16777216 + 2 = 16777218, while adding left to right would lose each 1 and stay at
        // 16777216.
        rows[r] = (std::fabs(v[0]) + std::fabs(v[1])) + (std::fabs(v[2]) + std::fabs(v[3]));
    }
    const float expected = ((rows[0] + rows[1]) + rows[2]) + rows[3];
    EXPECT_EQ(Lumo::matrixDistance(a, b), expected);
    EXPECT_EQ(Lumo::matrixDistance(b, a), expected);
}

TEST(LumoMatrixHelpers, Builders) {
    const float4x4 t = Lumo::translationMatrix(float4{1, 2, 3, 9});
    EXPECT_EQ(t[3], (float4{1, 2, 3, 1}));
    EXPECT_EQ(t[0], (float4{1, 0, 0, 0}));

    const float theta = 0.7f;
    const float c = cosf(theta), s = sinf(theta);
    const Lumo::float3x3 z = Lumo::rotationMatrixZ(theta);
    EXPECT_EQ(z[0], (float4{c, -s, 0, 0}));
    EXPECT_EQ(z[1], (float4{s, c, 0, 0}));
    EXPECT_EQ(z[2], (float4{0, 0, 1, 0}));
    const Lumo::float3x3 y = Lumo::rotationMatrixY(theta);
    EXPECT_EQ(y[0], (float4{c, 0, s, 0}));
    EXPECT_EQ(y[2], (float4{-s, 0, c, 0}));
    const Lumo::float3x3 x = Lumo::rotationMatrixX(theta);
    EXPECT_EQ(x[1], (float4{0, c, -s, 0}));
    EXPECT_EQ(x[2], (float4{0, s, c, 0}));

    float4x4 m;
    for (int i = 0; i < 16; ++i)
        m.m(i) = float(i + 1);
    const Lumo::float3x3 u = Lumo::upperLeft3x3(m);
    EXPECT_EQ(u[1], (float4{5, 6, 7, 0}));
    EXPECT_EQ(Lumo::trace3(u), 1.0f + 6.0f + 11.0f);

    const Lumo::float3x3 n = Lumo::normalizeRows(Lumo::float3x3{{{3, 0, 4, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}}});
    // The row's length is 5, so 3 and 4 become 0.6 and 0.8. The division covers the fourth
    // component too, which is why the zero row's w is also NaN.
    EXPECT_EQ(n[0], (float4{0.6f, 0, 0.8f, 0}));
    EXPECT_EQ(n[1], (float4{0, 1, 0, 0}));
    EXPECT_TRUE(std::isnan(n[2].x)); // a zero row
    EXPECT_TRUE(std::isnan(n[2].w));

    const float4x4 l = Lumo::lerpMatrix(Lumo::identityMatrix(), m, 0.5f);
    EXPECT_EQ(l.m(0), 1.0f);
    EXPECT_EQ(l.m(1), 1.0f);
    EXPECT_EQ(l.m(15), 8.5f);
}

TEST(LumoMatrixHelpers, SplitOfTheIdentityFallsBackThroughNaN) {
    float4x4 v, p;
    Lumo::splitViewProjection(Lumo::identityMatrix(), v, p);
    // isIdentity rejects NaN, so passing also shows that none is left in either output.
    EXPECT_TRUE(Lumo::isIdentity(v));
    EXPECT_TRUE(Lumo::isIdentity(p));
}

TEST(LumoMatrixHelpers, SplitRecoversAViewAndAPerspective) {
    // View: a translation by (0, 0, -10) with a 90 degree turn about Y, times a perspective
    // projection; the split must give both back exactly enough to multiply to the merged one.
    float4x4 view = Lumo::identityMatrix();
    view[0] = float4{0, 0, 1, 0};
    view[2] = float4{-1, 0, 0, 0};
    view[3] = float4{2, 3, -10, 1};
    float4x4 proj;
    proj.m(0) = 1.5f;
    proj.m(5) = 2.0f;
    proj.m(10) = -1.2f;
    proj.m(11) = -1.0f;
    proj.m(14) = -2.2f;
    float4x4 merged;
    // Row vectors multiply from the left, so the view comes first. The last merged row is about
    // {3, 6, 9.8, 10}: 2 * 1.5, 3 * 2, -10 * -1.2 - 2.2 and -10 * -1.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += view[r][k] * proj[k][c];
            merged[r][c] = sum;
        }
    }
    float4x4 v, p;
    Lumo::splitViewProjection(merged, v, p);
    // The recovered scales and depth terms may be off by a few units in the last place; elements
    // 11 and 15 must be exact.
    EXPECT_FLOAT_EQ(p.m(0), 1.5f);
    EXPECT_FLOAT_EQ(p.m(5), 2.0f);
    EXPECT_FLOAT_EQ(p.m(10), -1.2f);
    EXPECT_FLOAT_EQ(p.m(14), -2.2f);
    EXPECT_EQ(p.m(11), -1.0f);
    EXPECT_EQ(p.m(15), 0.0f);
    EXPECT_LT(Lumo::matrixDistance(v, view), 1e-5f);
}

TEST(LumoMatrixHelpers, ProjectionParametersClampButPassNaN) {
    float4x4 p;
    p.m(5) = 1.0f;
    p.m(10) = -1.0f;
    p.m(11) = -1.0f;
    p.m(14) = -0.2f;
    p.m(15) = 0.0f;
    // (0 - 0.2) / (-2) = 0.1; (-0.2 - 0) / (0) = -inf -> clamped.
    EXPECT_FLOAT_EQ(Lumo::projectionNear(p), 0.1f);
    EXPECT_EQ(Lumo::projectionFar(p), 1e-4f);
    EXPECT_FLOAT_EQ(Lumo::projectionFovY(p), 2.0f * atanf(1.0f));
    float4x4 z; // all zero: 0 / 0 everywhere
    // The clamp has to let NaN through: a min or max with its operands the other way round could
    // return the bound and hide an unusable matrix.
    EXPECT_TRUE(std::isnan(Lumo::projectionNear(z)));
    EXPECT_TRUE(std::isnan(Lumo::projectionFar(z)));
    EXPECT_TRUE(std::isnan(Lumo::projectionFovY(z)));
    float4x4 tiny;
    tiny.m(10) = 1.0f;
    tiny.m(14) = 1e-9f;
    EXPECT_EQ(Lumo::projectionNear(tiny), 1e-5f);
    tiny.m(11) = 1.0f;
    tiny.m(5) = 1.0f;
    EXPECT_EQ(Lumo::projectionFovY(tiny), 0.01f);
}

TEST(LumoMatrixHelpers, RandomAndBarycentric) {
    uint32_t state = 0;
    const float r = Lumo::nextRandom(state);
    EXPECT_EQ(state, 1013904223u);
    // The low 24 bits fit a float exactly, so the largest result is 16777215 / 16777216 and cannot
    // round up to 1.
    EXPECT_EQ(r, float(1013904223u & 0xFFFFFF) / 16777216.0f);
    const float r2 = Lumo::nextRandom(state);
    EXPECT_EQ(state, 1013904223u * 1664525u + 1013904223u);
    EXPECT_GE(r2, 0.0f);
    EXPECT_LT(r2, 1.0f);

    const float4 b =
        Lumo::barycentric2D(float4{2, 1, 7, 7}, float4{0, 0, 0, 0}, float4{4, 0, 0, 0}, float4{0, 4, 0, 0});
    // x and y weigh the second and third vertices, 2 / 4 and 1 / 4; the remaining 0.25 belongs to
    // the first. The point's z and w, both 7, have no effect.
    EXPECT_EQ(b, (float4{0.5f, 0.25f, 0, 0}));
    const float4 d =
        Lumo::barycentric2D(float4{1, 1, 0, 0}, float4{0, 0, 0, 0}, float4{1, 1, 0, 0}, float4{2, 2, 0, 0});
    // Collinear vertices make the divisor zero, so callers must check the result before using it.
    EXPECT_FALSE(std::isfinite(d.x)); // a degenerate triangle
}

} // namespace
