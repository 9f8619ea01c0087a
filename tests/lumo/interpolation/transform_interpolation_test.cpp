// Transform interpolation: the decisions, the decomposition and composition, the blends and the
// polynomial approximations, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Lumo/matrix_helpers.h"
#include "Lumo/transform_interpolation.h"

using Lumo::float4;
using Lumo::float4x4;
using Lumo::TransformDecomposition;
using Lumo::TransformInterpolation;

namespace {

// The blend of identity toward a quarter turn about Z: one weight on the straight difference,
// then normalised. The spherical blend's weight is sin(theta t) / sin(theta), theta = pi / 4.
double sphericalWeight(double t) {
    return std::sin(M_PI / 4 * t) / std::sin(M_PI / 4);
}
void quarterTurnBlend(double weight, double& z, double& w) {
    const double half = std::sqrt(0.5);
    z = half * weight;
    w = 1 + (half - 1) * weight;
    const double length = std::sqrt(z * z + w * w);
    z /= length;
    w /= length;
}

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

float4x4 translated(float x, float y, float z) {
    return Lumo::translationMatrix({x, y, z, 1});
}

// Rotation about Z by `angle` with per-axis scale, then translation (row vectors).
float4x4 affine(float angle, float sx, float sy, float sz, float tx = 0, float ty = 0, float tz = 0) {
    float4x4 m = Lumo::identityMatrix();
    const float c = std::cos(angle), s = std::sin(angle);
    m[0] = {c * sx, s * sx, 0, 0};
    m[1] = {-s * sy, c * sy, 0, 0};
    m[2] = {0, 0, sz, 0};
    m[3] = {tx, ty, tz, 1};
    return m;
}

void expectNear(const float4x4& a, const float4x4& b, float tolerance) {
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m(i), b.m(i), tolerance) << "element " << i;
}

} // namespace

TEST(TransformInterpolationRecord, DefaultHasEmptySlotsAndIsDecomposed) {
    const TransformInterpolation r;
    for (const TransformDecomposition& slot : r.slots) {
        EXPECT_FALSE(slot.valid);
        EXPECT_FALSE(slot.flipped);
        EXPECT_EQ(slot.rotation, float4{});
    }
    EXPECT_EQ(r.lastTranslationDelta, float4{});
    EXPECT_EQ(r.rotationAngle, 0.0f);
    EXPECT_EQ(r.currentSlot, 0);
    EXPECT_FALSE(r.translationOn || r.rotationOn || r.scaleOn || r.skewOn || r.perspectiveOn);
    EXPECT_TRUE(r.decomposed);
    EXPECT_EQ(r.previousIndex, 0u);
    EXPECT_FALSE(r.matched);
}

TEST(TransformInterpolationDecisions, TranslationFollowsTheModeAndTheStepHistory) {
    TransformInterpolation r;
    r.lastTranslationDelta = {7, 7, 7, 7};
    for (uint8_t pos : {0, 1, 3}) {
        r.decideTranslation(translated(0, 0, 0), translated(100, 0, 0), pos);
        EXPECT_EQ(r.translationOn, pos == 1) << int(pos);
        EXPECT_EQ(r.lastTranslationDelta, float4{}) << int(pos);
    }
    // Automatic: a first step of 3 units has no history to agree with, so it is off...
    r.decideTranslation(translated(0, 0, 0), translated(3, 0, 0), 2);
    EXPECT_FALSE(r.translationOn);
    EXPECT_EQ(r.lastTranslationDelta, (float4{3, 0, 0, 0}));
    // ...and the next similar step is on.
    r.decideTranslation(translated(3, 0, 0), translated(6, 0.1f, 0), 2);
    EXPECT_TRUE(r.translationOn);
    // A jump of 200 units against a 3-unit history: r = 200 / cos, 200 / 3 > 10: off.
    r.decideTranslation(translated(0, 0, 0), translated(200, 0, 0), 2);
    EXPECT_FALSE(r.translationOn);
    // A step back against the last one: cosine clamped to 1e-6, but within ten last steps.
    TransformInterpolation back;
    back.lastTranslationDelta = {1e6f, 0, 0, 0};
    back.decideTranslation(translated(0, 0, 0), translated(-4, 0, 0), 2);
    EXPECT_TRUE(back.translationOn) << "r / |last| = 4e6 / 1e6 < 10";
    // No movement at all is on.
    TransformInterpolation still;
    still.decideTranslation(translated(1, 2, 3), translated(1, 2, 3), 2);
    EXPECT_TRUE(still.translationOn);
}

TEST(TransformInterpolationDecisions, RotationScaleSkewAndPerspectiveFollowTheModes) {
    struct Case {
        uint8_t rot, sca, skew;
        bool rotation, scale, skewOn;
    };
    const Case cases[] = {
        {0, 1, 1, false, true, true}, {1, 2, 2, true, false, false}, {1, 1, 0, true, true, false},
        {2, 2, 2, true, true, true},  {2, 0, 1, true, false, true},  {0, 2, 2, false, false, false},
    };
    for (const Case& c : cases) {
        TransformInterpolation r;
        const float angle = r.decideRotation(affine(0, 1, 1, 1), affine(1.0f, 1, 1, 1), c.rot, c.sca, c.skew);
        EXPECT_EQ(r.rotationOn, c.rotation) << int(c.rot) << int(c.sca) << int(c.skew);
        EXPECT_EQ(r.scaleOn, c.scale) << int(c.rot) << int(c.sca) << int(c.skew);
        EXPECT_EQ(r.skewOn, c.skewOn) << int(c.rot) << int(c.sca) << int(c.skew);
        if (c.rot == 2) {
            EXPECT_NEAR(angle, 1.0f, 1e-5f);
        } else {
            EXPECT_EQ(angle, 0.0f);
        }
        EXPECT_EQ(r.rotationAngle, angle);
    }
    TransformInterpolation r;
    for (uint8_t persp : {0, 1, 2}) {
        r.decidePerspective(persp);
        EXPECT_EQ(r.perspectiveOn, persp == 1);
    }
}

TEST(TransformInterpolationDecisions, EqualRotationsGiveAngleZeroAndAZeroRowGivesNaN) {
    // Rounding in the normalised inverse product can put the cosine just above 1; it is clamped,
    // so equal rotations always give angle 0.
    uint32_t seed = 12345;
    for (int i = 0; i < 400; ++i) {
        const float angle = Lumo::nextRandom(seed) * 6.28f;
        const float4x4 m = affine(angle, 0.5f + Lumo::nextRandom(seed) * 3, 0.5f + Lumo::nextRandom(seed) * 3,
                                  0.5f + Lumo::nextRandom(seed) * 3, 1, 2, 3);
        TransformInterpolation r;
        EXPECT_EQ(r.decideRotation(m, m, 2, 2, 2), 0.0f) << i;
    }
    float4x4 degenerate = Lumo::identityMatrix();
    degenerate[1] = {0, 0, 0, 0};
    TransformInterpolation r;
    EXPECT_TRUE(std::isnan(r.decideRotation(degenerate, Lumo::identityMatrix(), 2, 2, 2)));
    EXPECT_TRUE(r.rotationOn);
}

TEST(TransformInterpolationDecisions, StoringADecompositionFlipsTheSlot) {
    TransformInterpolation r;
    r.storeDecomposition(affine(0.5f, 2, 2, 2, 1, 2, 3), 1);
    EXPECT_EQ(r.currentSlot, 1);
    EXPECT_TRUE(r.slots[1].valid);
    EXPECT_FALSE(r.slots[0].valid);
    EXPECT_TRUE(r.decomposed);
    EXPECT_EQ(r.slots[1].translation.x, 1.0f);
    r.storeDecomposition(affine(0.5f, 2, 2, 2), 0);
    EXPECT_EQ(r.currentSlot, 0);
    EXPECT_FALSE(r.slots[0].valid);
    EXPECT_TRUE(r.slots[1].valid);
    EXPECT_FALSE(r.decomposed);
    // A matrix that cannot be decomposed leaves the slot empty.
    float4x4 projection = Lumo::identityMatrix();
    projection.m(15) = 0;
    r.storeDecomposition(projection, 1);
    EXPECT_EQ(r.currentSlot, 1);
    EXPECT_FALSE(r.slots[1].valid);
    EXPECT_EQ(r.slots[1].scale, float4{});
}

TEST(TransformDecompositionMath, DecomposesKnownMatrices) {
    float4 q, s, k, t, p;
    bool flipped = true;
    // A quarter turn about Z, scale (2, 3, 4), translation (5, 6, 7).
    ASSERT_TRUE(Lumo::decomposeMatrix(affine(float(M_PI / 2), 2, 3, 4, 5, 6, 7), q, s, k, t, p, flipped));
    EXPECT_FALSE(flipped);
    EXPECT_NEAR(q.z, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(q.x, 0, 1e-6f);
    EXPECT_NEAR(s.x, 2, 1e-6f);
    EXPECT_NEAR(s.y, 3, 1e-6f);
    EXPECT_NEAR(s.z, 4, 1e-6f);
    EXPECT_NEAR(k.x, 0, 1e-6f);
    EXPECT_EQ(t, (float4{5, 6, 7, 0}));
    EXPECT_EQ(p, (float4{0, 0, 0, 1}));
    // Mirrored on X: a half turn about X with the scale negated.
    ASSERT_TRUE(Lumo::decomposeMatrix(affine(0, -1, 1, 1), q, s, k, t, p, flipped));
    EXPECT_TRUE(flipped);
    EXPECT_EQ(q, (float4{1, 0, 0, 0}));
    EXPECT_EQ(s, (float4{-1, -1, -1, 0}));
    // A projective column: P = inverse(Q) x (m3, m7, m11, m15) with m15 divided out.
    float4x4 m = Lumo::identityMatrix();
    m.m(11) = 1.0f;
    m.m(15) = 2.0f;
    ASSERT_TRUE(Lumo::decomposeMatrix(m, q, s, k, t, p, flipped));
    EXPECT_EQ(p, (float4{0, 0, 1, 1})) << "N = M / 2, Q = diag(0.5, 0.5, 0.5, 1), rhs (0, 0, 0.5, 1)";
    EXPECT_NEAR(s.x, 0.5f, 1e-7f);
    // Skew: row 1 leaning on row 0.
    float4x4 sheared = Lumo::identityMatrix();
    sheared.m(4) = 0.5f;
    ASSERT_TRUE(Lumo::decomposeMatrix(sheared, q, s, k, t, p, flipped));
    EXPECT_EQ(k.z, 0.5f);
    // Failures: m15 below 2^-23 and a singular linear part.
    float4x4 bad = Lumo::identityMatrix();
    bad.m(15) = 1e-8f;
    EXPECT_FALSE(Lumo::decomposeMatrix(bad, q, s, k, t, p, flipped));
    bad = Lumo::identityMatrix();
    bad[2] = {0, 0, 0, 0};
    EXPECT_FALSE(Lumo::decomposeMatrix(bad, q, s, k, t, p, flipped));
}

TEST(TransformDecompositionMath, ComposeRebuildsDecomposedMatrices) {
    uint32_t seed = 99;
    for (int i = 0; i < 200; ++i) {
        float4x4 m =
            affine(Lumo::nextRandom(seed) * 6.0f, 0.2f + Lumo::nextRandom(seed) * 4,
                   0.2f + Lumo::nextRandom(seed) * 4, (Lumo::nextRandom(seed) < 0.3f ? -1.0f : 1.0f),
                   Lumo::nextRandom(seed) * 100, Lumo::nextRandom(seed) * 100, Lumo::nextRandom(seed) * 100);
        m.m(4) += Lumo::nextRandom(seed) * 0.5f; // some skew
        m.m(9) += Lumo::nextRandom(seed) * 0.5f;
        TransformDecomposition d;
        TransformDecomposition::fromMatrix(d, m);
        ASSERT_TRUE(d.valid) << i;
        float4x4 out;
        Lumo::composeMatrix(out, d.rotation, d.scale, d.skew, d.translation, d.perspective);
        expectNear(out, m, 2e-4f);
    }
    // A NaN skew factor is not applied (its test is false), an exact zero neither.
    float4x4 a, b;
    const float4 q = {0, 0, 0, 1}, s = {2, 3, 4, 0}, t = {1, 2, 3, 0}, p = {0, 0, 0, 1};
    Lumo::composeMatrix(a, q, s, {NaN, NaN, NaN, 0}, t, p);
    Lumo::composeMatrix(b, q, s, {0, 0, 0, 0}, t, p);
    EXPECT_EQ(a, b);
    expectNear(b, affine(0, 2, 3, 4, 1, 2, 3), 0);
}

TEST(TransformBlends, MatrixPartsFollowTheFlags) {
    float4x4 a, b;
    for (size_t i = 0; i < 16; ++i) {
        a.m(i) = float(i);
        b.m(i) = float(i) + 16.0f;
    }
    for (int flags = 0; flags < 8; ++flags) {
        const bool translation = flags & 1, linear = flags & 2, column = flags & 4;
        float4x4 out;
        Lumo::blendMatrixParts(out, a, b, translation, linear, column, 0.25f);
        for (size_t r = 0; r < 4; ++r) {
            for (size_t c = 0; c < 4; ++c) {
                const bool blended = c == 3 ? column : (r == 3 ? translation : linear);
                EXPECT_EQ(out[r][c], blended ? a[r][c] + 4.0f : b[r][c]) << flags << " " << r << c;
            }
        }
    }
}

TEST(TransformBlends, DecompositionBlendTakesTheShortArc) {
    TransformDecomposition a, b, out;
    a.rotation = {0, 0, 0, 1};
    b.rotation = {0, 0, -std::sqrt(0.5f), -std::sqrt(0.5f)}; // a quarter turn, written with w < 0
    a.translation = {0, 0, 0, 9};
    b.translation = {4, 8, 12, 5};
    a.scale = b.scale = {1, 1, 1, 0};
    a.perspective = {0, 0, 0, 1};
    b.perspective = {0, 0, 2, 3};
    for (bool spherical : {false, true}) {
        Lumo::blendDecompositions(out, a, b, true, true, false, false, true, spherical, 0.5f);
        // Negated to (0, 0, s, s), then blended toward it (the straight blend with weight t).
        double z, w;
        quarterTurnBlend(spherical ? sphericalWeight(0.5) : 0.5, z, w);
        EXPECT_NEAR(out.rotation.z, z, 1e-5) << spherical;
        EXPECT_NEAR(out.rotation.w, w, 1e-5) << spherical;
        EXPECT_EQ(out.translation, (float4{2, 4, 6, 9})) << "fourth float stays the older one's";
        EXPECT_EQ(out.perspective, (float4{0, 0, 1, 2}));
        EXPECT_TRUE(out.valid);
        EXPECT_FALSE(out.flipped);
    }
    // Identical quaternions: theta 0, sin 0, the weight falls back to t.
    Lumo::blendDecompositions(out, a, a, false, true, false, false, false, true, 0.3f);
    EXPECT_EQ(out.rotation, a.rotation);
    // Flags off: the newer parts.
    Lumo::blendDecompositions(out, a, b, false, false, false, false, false, true, 0.5f);
    EXPECT_EQ(out.rotation, b.rotation);
    EXPECT_EQ(out.translation, b.translation);
    EXPECT_EQ(out.perspective, b.perspective);
}

TEST(TransformBlends, InterpolateBlendsDecompositionsOrMatrixParts) {
    const float4x4 before = affine(0, 1, 1, 1, 0, 0, 0);
    const float4x4 after = affine(float(M_PI / 2), 2, 2, 2, 10, 0, 0);
    TransformInterpolation r;
    r.storeDecomposition(before, 1);
    r.storeDecomposition(after, 1);
    r.translationOn = r.rotationOn = r.scaleOn = true;
    float4x4 out;
    expectNear(Lumo::interpolateTransform(out, r, before, after, true, 0.0f), before, 1e-5f);
    expectNear(Lumo::interpolateTransform(out, r, before, after, true, 1.0f), after, 1e-5f);
    // Halfway: the blended quaternion's turn, scale 1.5, translation 5.
    double z, w;
    quarterTurnBlend(sphericalWeight(0.5), z, w);
    const float turn = float(2 * std::atan2(z, w));
    expectNear(Lumo::interpolateTransform(out, r, before, after, true, 0.5f),
               affine(turn, 1.5f, 1.5f, 1.5f, 5, 0, 0), 2e-5f);
    // Without two decompositions: the part blend, where scale and skew play no part.
    r.decomposed = false;
    r.scaleOn = r.skewOn = false;
    float4x4 parts;
    Lumo::blendMatrixParts(parts, before, after, true, true, false, 0.5f);
    EXPECT_EQ(Lumo::interpolateTransform(out, r, before, after, true, 0.5f), parts);
    r.decomposed = true;
    r.slots[0] = TransformDecomposition{};
    EXPECT_EQ(Lumo::interpolateTransform(out, r, before, after, true, 0.5f), parts);
}

TEST(TransformBlends, MirroredOlderMatrixIsTurnedToTheNewerRotation) {
    // Previous mirrored on X (decomposed as a half turn about X with scale -1), current not: the
    // older decomposition is replaced by its half turn about X, so halfway the X axis collapses
    // instead of the model sweeping through a half turn about X.
    const float4x4 before = affine(0, -1, 1, 1);
    const float4x4 after = Lumo::identityMatrix();
    TransformInterpolation r;
    r.storeDecomposition(before, 1);
    r.storeDecomposition(after, 1);
    r.rotationOn = r.scaleOn = true;
    float4x4 out;
    expectNear(Lumo::interpolateTransform(out, r, before, after, true, 0.5f), affine(0, 0, 1, 1), 1e-6f);
    expectNear(Lumo::interpolateTransform(out, r, before, after, true, 0.0f), before, 1e-6f);
}

TEST(TransformApproximations, MatchTheLibraryAndTheirPinnedValues) {
    const float4 ends = Lumo::acosApprox({1, 0, -1, 2});
    EXPECT_EQ(ends.x, 0.0f);
    EXPECT_EQ(ends.y, 1.5707964f);
    EXPECT_EQ(ends.z, 3.1415927f);
    EXPECT_TRUE(std::isnan(ends.w));
    for (float x = -1.0f; x <= 1.0f; x += 0.01f) {
        EXPECT_NEAR(Lumo::acosApprox({x, 0, 0, 0}).x, std::acos(x), 1e-4f) << x;
    }
    const float4 sines = Lumo::sinApprox({0, 1.5707964f, -0.0f, NaN});
    EXPECT_EQ(sines.x, 0.0f);
    EXPECT_NEAR(sines.y, 0.99999988f, 1e-7f);
    EXPECT_TRUE(std::signbit(sines.z));
    EXPECT_TRUE(std::isnan(sines.w));
    for (float x = -40.0f; x <= 40.0f; x += 0.037f) {
        const float4 v = Lumo::sinApprox({x, -x, x * 0.5f, x * 0.25f});
        EXPECT_NEAR(v.x, std::sin(x), 2e-5f) << x;
        EXPECT_NEAR(v.y, -std::sin(x), 2e-5f) << x;
        EXPECT_NEAR(v.z, std::sin(x * 0.5f), 2e-5f) << x;
        EXPECT_NEAR(v.w, std::sin(x * 0.25f), 2e-5f) << x;
    }
}
