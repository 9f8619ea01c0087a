/*
 * Builds a transform between two key matrices. The decide methods turn mode values into per-part
 * switches: 1 forces a blend on, and 2 leaves the choice to the code, except for perspective,
 * where it means off. storeDecomposition keeps the last two decompositions in alternating slots;
 * interpolateTransform blends and recomposes those, or blends raw matrix elements when a slot
 * holds no usable decomposition. It has to run once per new matrix, because the slots are taken to
 * be the previous and current transforms. Matrices act on row vectors, so translation is row 3 and
 * perspective is column 3.
 */
#include "Lumo/transform_interpolation.h"

#include <algorithm>
#include <cmath>

#include "Lumo/matrix_helpers.h"
#include "simd4.h"

namespace Lumo {

namespace {

// Constants of the approximations: constant-initialised, so ready before any thread runs.
constexpr float Epsilon = 1.1920929e-7f; // 2^-23
constexpr float Pi = 3.1415927f;
constexpr float HalfPi = 1.5707964f;
constexpr float InverseTwoPi = 0.15915494f;
// Just below 2, so that a fraction of exactly one half scales to slightly under 1 and truncates to
// 0 instead of counting as another turn.
constexpr float ReductionScale = 1.9999999f;
constexpr float MinusTwoPi = -6.2831855f;
// sin y is taken as y + Sin3 y^3 + Sin5 y^5 + Sin7 y^7, which holds for the range of -pi/2 to pi/2
// that sinKernel reduces to.
constexpr float Sin3 = -0.16665578f, Sin5 = 0.0083109383f, Sin7 = -0.00018447748f;
// For a in 0..1, acos a is taken as sqrt(1 - a) times the polynomial Acos0 + Acos1 a + ... + Acos5
// a^5.
constexpr float Acos0 = 1.5707964f, Acos1 = -0.21453293f, Acos2 = 0.087973088f, Acos3 = -0.045130268f,
                Acos4 = 0.019467467f, Acos5 = -0.0043601324f;

// max(c, x) as the matrix helpers define it: c when c > x, otherwise x (a NaN x stays NaN).
float clampedBelow(float c, float x) {
    return c > x ? c : x;
}
float length3(const float4& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
float dot3(const float4& a, const float4& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
float dot4(const float4& a, const float4& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
float4 cross3(const float4& a, const float4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
float4 scaled(const float4& v, float s) {
    return {v.x * s, v.y * s, v.z * s, v.w * s};
}
float4 divided(const float4& v, float s) {
    return {v.x / s, v.y / s, v.z / s, v.w / s};
}
float4 minus(const float4& a, const float4& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}

// Signed volume spanned by the three rows, expanded along r0; the fourth floats are ignored, so
// rows of a 4x4 matrix can be passed as they are.
float determinant3(const float4& r0, const float4& r1, const float4& r2) {
    return r0.x * (r1.y * r2.z - r1.z * r2.y) - r0.y * (r1.x * r2.z - r1.z * r2.x) +
           r0.z * (r1.x * r2.y - r1.y * r2.x);
}

// The inverse by cofactors divided by the determinant.
float3x3 inverse3(const float3x3& m) {
    const float4 &a = m[0], &b = m[1], &c = m[2];
    // The rows must be independent: a determinant of 0 makes the divisions below yield infinities
    // or NaN.
    const float det = determinant3(a, b, c);
    float3x3 inv;
    inv[0] = {(b.y * c.z - b.z * c.y) / det, (a.z * c.y - a.y * c.z) / det, (a.y * b.z - a.z * b.y) / det, 0};
    inv[1] = {(b.z * c.x - b.x * c.z) / det, (a.x * c.z - a.z * c.x) / det, (a.z * b.x - a.x * b.z) / det, 0};
    inv[2] = {(b.x * c.y - b.y * c.x) / det, (a.y * c.x - a.x * c.y) / det, (a.x * b.y - a.y * b.x) / det, 0};
    return inv;
}

// The 4x4 inverse by cofactors divided by the determinant.
float4x4 inverse4(const float4x4& matrix) {
    float m[16];
    for (size_t i = 0; i < 16; ++i)
        m[i] = matrix.m(i);
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expansion along the first row, reusing the cofactors already placed in the first column of
    // inv. A singular matrix is not caught here. decomposeMatrix passes a matrix whose fourth
    // column is 0, 0, 0, 1, so this equals the 3x3 determinant it has already tested.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    float4x4 out;
    for (size_t i = 0; i < 16; ++i)
        out.m(i) = inv[i] / det;
    return out;
}

// Hamilton product a (x) b of quaternions (x, y, z, w).
float4 quaternionProduct(const float4& a, const float4& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// a + (b - a) * t on x, y, z; the fourth float stays a's.
float4 lerp3(const float4& a, const float4& b, float t) {
    float4 out;
    simd::store(out, simd::lerp(simd::load(a), simd::load(b), simd::splat(t)));
    // The SIMD blend also mixed the fourth lane, so it is put back here; callers that want b's
    // value overwrite it afterwards.
    out.w = a.w;
    return out;
}

// The input must not be zero. In blendParts the two unit quaternions have a dot product of at
// least 0, so a blend with a weight in 0..1 is no shorter than about 0.707 (reached at a right
// angle and weight 0.5).
float4 normalized4(__m128 q) {
    float4 v;
    simd::store(v, q);
    const float length = std::sqrt(dot4(v, v));
    return divided(v, length);
}

} // namespace

// Approximations --------------------------------------------------------------------------------

namespace {

// Evaluates the polynomial on |v| by Horner's rule and mirrors negative inputs with acos(-a) = pi
// - acos(a). Lanes must lie in -1..1, because anything larger puts a negative number under the
// square root and gives NaN. At 1 the root is 0 and the result exactly 0; at 0 the result is
// Acos0, and at -1 it is Pi.
inline __m128 acosKernel(__m128 v) {
    const __m128 a = simd::abs(v);
    __m128 p = _mm_add_ps(_mm_mul_ps(simd::splat(Acos5), a), simd::splat(Acos4));
    p = _mm_add_ps(_mm_mul_ps(p, a), simd::splat(Acos3));
    p = _mm_add_ps(_mm_mul_ps(p, a), simd::splat(Acos2));
    p = _mm_add_ps(_mm_mul_ps(p, a), simd::splat(Acos1));
    p = _mm_add_ps(_mm_mul_ps(p, a), simd::splat(Acos0));
    const __m128 r = _mm_mul_ps(_mm_sqrt_ps(_mm_sub_ps(simd::splat(1.0f), a)), p);
    const __m128 negative = _mm_cmplt_ps(v, _mm_setzero_ps());
    return simd::select(negative, _mm_sub_ps(simd::splat(Pi), r), r);
}

// Removes whole turns, folds the rest into -pi/2..pi/2 and evaluates the odd polynomial there. For
// v = 4, u is 0.637, k becomes 1 and y = 4 - 6.283 = -2.283; that is below -pi/2, so it folds to
// -pi + 2.283 = -0.858, whose sine is -0.757, the same as that of 4.
inline __m128 sinKernel(__m128 v) {
    const __m128 u = _mm_mul_ps(v, simd::splat(InverseTwoPi));
    const __m128 whole = simd::trunc(u);
    // Rounds u to the nearest whole turn: the fraction times nearly 2 truncates to 1 or -1 once it
    // passes one half. A fraction of 0.75 gives 1.4999, so one more turn is taken off and y stays
    // within about -pi..pi.
    const __m128 k =
        _mm_add_ps(whole, simd::trunc(_mm_mul_ps(_mm_sub_ps(u, whole), simd::splat(ReductionScale))));
    __m128 y = _mm_add_ps(v, _mm_mul_ps(k, simd::splat(MinusTwoPi)));
    const __m128 above = _mm_cmpgt_ps(y, simd::splat(HalfPi));
    const __m128 below = _mm_cmplt_ps(y, simd::splat(-HalfPi));
    // sin(pi - y) equals sin(y), so reflecting about pi/2 or -pi/2 keeps the value while bringing
    // y into the range of the polynomial.
    y = simd::select(above, _mm_sub_ps(simd::splat(Pi), y),
                     simd::select(below, _mm_sub_ps(simd::splat(-Pi), y), y));
    const __m128 y2 = _mm_mul_ps(y, y);
    __m128 p = _mm_add_ps(simd::splat(Sin5), _mm_mul_ps(y2, simd::splat(Sin7)));
    p = _mm_add_ps(simd::splat(Sin3), _mm_mul_ps(y2, p));
    p = _mm_add_ps(simd::splat(1.0f), _mm_mul_ps(y2, p));
    return _mm_mul_ps(y, p);
}

} // namespace

float4 acosApprox(const float4& x) {
    float4 out;
    simd::store(out, acosKernel(simd::load(x)));
    return out;
}

float4 sinApprox(const float4& x) {
    float4 out;
    simd::store(out, sinKernel(simd::load(x)));
    return out;
}

// Decisions -------------------------------------------------------------------------------------

void TransformInterpolation::decideTranslation(const float4x4& previous, const float4x4& current,
                                               uint8_t pos) {
    // A forced mode also forgets the last movement. The next automatic decision then has no
    // direction to compare with: its cosine is raised to 1e-6, r becomes the length times a
    // million, and all but the tiniest movement is left unblended.
    if (pos != 2) {
        translationOn = pos == 1;
        lastTranslationDelta = {};
        return;
    }
    const float4 d = minus(current[3], previous[3]);
    const float length = length3(d);
    const float lastLength = length3(lastTranslationDelta);
    const float4 direction = divided(d, clampedBelow(1e-6f, length));
    const float4 lastDirection = divided(lastTranslationDelta, clampedBelow(1e-6f, lastLength));
    // Cosine between this movement and the last. A right angle or a reversal is raised to 1e-6,
    // which makes r huge and so reads as a jump; a turn of 60 degrees gives 0.5 and doubles r.
    const float c = clampedBelow(1e-6f, dot3(direction, lastDirection));
    const float r = length / c;
    // Blends small steps, and larger ones that fit the previous speed. Straight on, a step of 8
    // after one of 4 fails the first test but passes the second with 8 / 4 = 2; a step of 60 after
    // one of 4 gives 15 and is treated as a jump.
    translationOn = r < 5.0f || r / clampedBelow(1e-6f, lastLength) < 10.0f;
    // Stored even when the blend was refused, so a movement that keeps its new speed and direction
    // passes on the next call.
    lastTranslationDelta = d;
}

float TransformInterpolation::decideRotation(const float4x4& previous, const float4x4& current, uint8_t rot,
                                             uint8_t sca, uint8_t skew) {
    scaleOn = sca == 1;
    skewOn = skew == 1;
    // With a forced rotation mode, a scale or skew mode of 2 stays off, because the automatic
    // choice for those two is made further down, along with the automatic rotation.
    if (rot != 2) {
        rotationOn = rot == 1;
        rotationAngle = 0.0f;
        return 0.0f;
    }
    // A true inverse and not a transpose: normalised rows need not be perpendicular when the
    // matrix has skew.
    const float3x3 before = inverse3(normalizeRows(upperLeft3x3(previous)));
    const float3x3 after = normalizeRows(upperLeft3x3(current));
    // trace(inverse(Rp) x Rc): only the diagonal of the product is needed.
    float3x3 product;
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
            product[i][j] =
                before[i][0] * after[0][j] + before[i][1] * after[1][j] + before[i][2] * after[2][j];
        }
    }
    // Rounding can put the cosine of equal rotations just above 1: clamp it (NaN stays NaN).
    const float cosine = std::clamp((trace3(product) - 1.0f) * 0.5f, -1.0f, 1.0f);
    rotationAngle = std::acos(cosine);
    // The size of the angle does not switch the blend off here; it is kept in the record and
    // returned for the caller to use.
    rotationOn = true;
    if (sca == 2) scaleOn = true;
    if (skew == 2) skewOn = true;
    return rotationAngle;
}

void TransformInterpolation::decidePerspective(uint8_t persp) {
    perspectiveOn = persp == 1;
}

void TransformInterpolation::storeDecomposition(const float4x4& current, uint8_t decompose) {
    // The slot being overwritten holds the older of the two decompositions. Flipping currentSlot
    // afterwards turns what was current into the previous one without copying it.
    const uint8_t slot = currentSlot ^ 1;
    if (decompose != 0) {
        TransformDecomposition::fromMatrix(slots[slot], current);
    } else {
        // The slots advance even without a decomposition, so an old result cannot later be paired
        // with a matrix that did not directly follow it.
        slots[slot] = TransformDecomposition{};
    }
    currentSlot = slot;
    decomposed = decompose != 0;
}

// Decomposition ---------------------------------------------------------------------------------

void TransformDecomposition::fromMatrix(TransformDecomposition& out, const float4x4& m) {
    TransformDecomposition d;
    if (decomposeMatrix(m, d.rotation, d.scale, d.skew, d.translation, d.perspective, d.flipped)) {
        d.valid = true;
        out = d;
    } else {
        out = TransformDecomposition{};
    }
}

// Splits m into scale x skew x rotation x translation x perspective, the order in which
// composeMatrix multiplies them. It returns false, with the outputs untouched, when element 15 or
// the determinant of the linear part is too close to zero.
bool decomposeMatrix(const float4x4& m, float4& rotation, float4& scale, float4& skew, float4& translation,
                     float4& perspective, bool& flipped) {
    const float m15 = m.m(15);
    if (std::fabs(m15) < Epsilon) return false;
    float4x4 n;
    // Dividing by element 15 leaves a projectively equal matrix with 1 in the corner. Recomposing
    // the parts therefore gives back this scaled matrix and not m itself when m15 was not 1.
    for (size_t i = 0; i < 16; ++i)
        n.m(i) = m.m(i) / m15;
    float4x4 q = n;
    q.m(3) = q.m(7) = q.m(11) = 0.0f;
    q.m(15) = 1.0f;
    // The limit is absolute and applies to the product of the three scales: a uniform scale of
    // 0.004 (6.4e-8) is refused, while 0.005 (1.25e-7) passes.
    if (std::fabs(determinant3(q[0], q[1], q[2])) < Epsilon) return false;

    if (std::fabs(n.m(3)) < Epsilon && std::fabs(n.m(7)) < Epsilon && std::fabs(n.m(11)) < Epsilon) {
        perspective = {0.0f, 0.0f, 0.0f, 1.0f};
    } else {
        const float4 rhs = {n.m(3), n.m(7), n.m(11), n.m(15)};
        // n is q times an identity whose fourth column is the perspective, so that column comes
        // from multiplying the inverse of q by the fourth column of n.
        const float4x4 g = inverse4(q);
        for (size_t j = 0; j < 4; ++j) {
            perspective[j] = g[j][0] * rhs.x + g[j][1] * rhs.y + g[j][2] * rhs.z + g[j][3] * rhs.w;
        }
    }
    translation = {n.m(12), n.m(13), n.m(14), 0.0f};

    float4 r0 = {n.m(0), n.m(1), n.m(2), 0.0f};
    float4 r1 = {n.m(4), n.m(5), n.m(6), 0.0f};
    float4 r2 = {n.m(8), n.m(9), n.m(10), 0.0f};
    scale = {};
    skew = {};
    // Gram-Schmidt on the rows: each is freed of its part along the earlier ones, and its
    // remaining length is the scale. The determinant test above keeps these lengths from being
    // zero. Rows (2,0,0) and (1,3,0) give scales 2 and 3 and skew.z = 1/3.
    scale.x = length3(r0);
    r0 = divided(r0, scale.x);
    skew.z = dot3(r0, r1);
    r1 = minus(r1, scaled(r0, skew.z));
    scale.y = length3(r1);
    r1 = divided(r1, scale.y);
    // composeMatrix adds the skew before it scales the row, so the measured overlap has to be
    // divided by the scale of that row; the same holds for skew.y and skew.x below.
    skew.z = skew.z / scale.y;
    skew.y = dot3(r0, r2);
    r2 = minus(r2, scaled(r0, skew.y));
    skew.x = dot3(r1, r2);
    r2 = minus(r2, scaled(r1, skew.x));
    scale.z = length3(r2);
    r2 = divided(r2, scale.z);
    skew.y = skew.y / scale.z;
    skew.x = skew.x / scale.z;

    // A quaternion cannot express a mirrored basis. Negating all three axes together with all
    // three scales makes the basis right-handed, while each product of scale and axis, and so the
    // matrix, stays the same.
    if (dot3(r0, cross3(r1, r2)) < 0.0f) {
        flipped = true;
        scale = {-scale.x, -scale.y, -scale.z, 0.0f};
        r0 = scaled(r0, -1.0f);
        r1 = scaled(r1, -1.0f);
        r2 = scaled(r2, -1.0f);
    } else {
        flipped = false;
    }

    const float4 rows[3] = {r0, r1, r2};
    const float trace = r0.x + r1.y + r2.z;
    // Here root is twice w and more than 1, so dividing by it is well conditioned.
    if (trace > 0.0f) {
        const float root = std::sqrt(trace + 1.0f);
        const float f = 0.5f / root;
        rotation = {f * (r1.z - r2.y), f * (r2.x - r0.z), f * (r0.y - r1.x), 0.5f * root};
    } else {
        // With w small, the largest diagonal element is solved first to keep root well away from
        // zero. A half turn about x has the diagonal 1, -1, -1, which picks i = 0, gives root 2
        // and the quaternion (1, 0, 0, 0).
        size_t i = 0;
        if (r1.y > r0.x) i = 1;
        if (r2.z > rows[i][i]) i = 2;
        // j and k follow i cyclically; swapping them would flip the sign of w.
        const size_t j = (i + 1) % 3, k = (j + 1) % 3;
        const float root = std::sqrt(rows[i][i] - rows[j][j] - rows[k][k] + 1.0f);
        const float f = 0.5f / root;
        rotation[i] = 0.5f * root;
        rotation[j] = f * (rows[i][j] + rows[j][i]);
        rotation[k] = f * (rows[i][k] + rows[k][i]);
        rotation.w = f * (rows[j][k] - rows[k][j]);
    }
    return true;
}

// The factors other than the rotation are identities with a few elements set, so their products
// are written out: each row below is the full row-times-matrix sum without its terms that
// multiply by an exact 0 (the same value for finite input).
void composeMatrix(float4x4& out, const float4& q, const float4& scale, const float4& skew,
                   const float4& translation, const float4& perspective) {
    using simd::splat;
    // perspective
    __m128 x0 = _mm_setr_ps(1.0f, 0.0f, 0.0f, perspective.x);
    __m128 x1 = _mm_setr_ps(0.0f, 1.0f, 0.0f, perspective.y);
    __m128 x2 = _mm_setr_ps(0.0f, 0.0f, 1.0f, perspective.z);
    __m128 x3 = _mm_setr_ps(0.0f, 0.0f, 0.0f, perspective.w);
    // translation(T) x X: only the fourth row changes.
    x3 = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(splat(translation.x), x0), _mm_mul_ps(splat(translation.y), x1)),
                   _mm_mul_ps(splat(translation.z), x2)),
        x3);
    // R(q) x X
    const float r[3][3] = {{1.0f - 2.0f * (q.y * q.y + q.z * q.z), 2.0f * (q.x * q.y + q.w * q.z),
                            2.0f * (q.x * q.z - q.w * q.y)},
                           {2.0f * (q.x * q.y - q.w * q.z), 1.0f - 2.0f * (q.x * q.x + q.z * q.z),
                            2.0f * (q.y * q.z + q.w * q.x)},
                           {2.0f * (q.x * q.z + q.w * q.y), 2.0f * (q.y * q.z - q.w * q.x),
                            1.0f - 2.0f * (q.x * q.x + q.y * q.y)}};
    __m128 y[3];
    for (size_t i = 0; i < 3; ++i) {
        // The fourth lane of x0 to x2 carries the perspective, so the rotation mixes it along with
        // the rest.
        y[i] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(splat(r[i][0]), x0), _mm_mul_ps(splat(r[i][1]), x1)),
                          _mm_mul_ps(splat(r[i][2]), x2));
    }
    // A skew factor applies only when it is non-zero; the tests are false for NaN.
    if (skew.x < 0.0f || skew.x > 0.0f) y[2] = _mm_add_ps(_mm_mul_ps(splat(skew.x), y[1]), y[2]);
    if (skew.y < 0.0f || skew.y > 0.0f) y[2] = _mm_add_ps(_mm_mul_ps(splat(skew.y), y[0]), y[2]);
    // This comes after the changes to y[2], because skew.x was measured against the second axis
    // before any skew was added to it.
    if (skew.z < 0.0f || skew.z > 0.0f) y[1] = _mm_add_ps(_mm_mul_ps(splat(skew.z), y[0]), y[1]);
    simd::store(out[0], _mm_mul_ps(splat(scale.x), y[0]));
    simd::store(out[1], _mm_mul_ps(splat(scale.y), y[1]));
    simd::store(out[2], _mm_mul_ps(splat(scale.z), y[2]));
    simd::store(out[3], x3);
}

// Blends ----------------------------------------------------------------------------------------

namespace {

struct BlendedParts {
    float4 rotation, scale, skew, translation, perspective;
};

// The blend of the older parts (with the rotation and scale given apart, so that a turned copy
// need not be made) toward the newer ones.
inline void blendParts(BlendedParts& e, const float4& aRotation, const float4& aScale,
                       const TransformDecomposition& a, const TransformDecomposition& b, bool translation,
                       bool rotation, bool scale, bool skew, bool perspective, bool spherical, float t) {
    // A part whose switch is off jumps straight to the newer value for every t.
    e.translation = translation ? lerp3(a.translation, b.translation, t) : b.translation;
    if (rotation) {
        float4 target = b.rotation;
        float dot = dot4(aRotation, target);
        // q and -q are the same rotation; negating the target when the dot product is not positive
        // makes the blend take the shorter way round.
        if (!(dot > 0.0f)) {
            target = scaled(target, -1.0f);
            dot = dot4(aRotation, target);
        }
        float weight = t;
        if (spherical) {
            // Rounding can push the dot product of equal rotations just above 1, where the square
            // root in acosKernel would give NaN.
            const float theta = _mm_cvtss_f32(acosKernel(_mm_set_ss(std::clamp(dot, -1.0f, 1.0f))));
            float4 sines;
            simd::store(sines, sinKernel(_mm_setr_ps(theta * t, theta, 0.0f, 0.0f)));
            // Equal rotations give an angle and a sine of 0, and the plain weight avoids dividing
            // 0 by 0.
            weight = sines.y == 0.0f ? t : sines.x / sines.y;
        }
        e.rotation = normalized4(simd::lerp(simd::load(aRotation), simd::load(target), simd::splat(weight)));
    } else {
        e.rotation = b.rotation;
    }
    e.scale = scale ? lerp3(aScale, b.scale, t) : b.scale;
    e.skew = skew ? lerp3(a.skew, b.skew, t) : b.skew;
    if (perspective) {
        simd::store(e.perspective,
                    simd::lerp(simd::load(a.perspective), simd::load(b.perspective), simd::splat(t)));
    } else {
        e.perspective = b.perspective;
    }
}

} // namespace

void blendDecompositions(TransformDecomposition& out, const TransformDecomposition& a,
                         const TransformDecomposition& b, bool translation, bool rotation, bool scale,
                         bool skew, bool perspective, bool spherical, float t) {
    // The blend goes into a local first, so out may be the same object as a or b.
    BlendedParts e;
    blendParts(e, a.rotation, a.scale, a, b, translation, rotation, scale, skew, perspective, spherical, t);
    out.rotation = e.rotation;
    out.scale = e.scale;
    out.skew = e.skew;
    out.translation = e.translation;
    out.perspective = e.perspective;
    // The flags of the inputs are not consulted, so both have to be successful decompositions when
    // they are passed in.
    out.flipped = false;
    out.valid = true;
}

void blendMatrixParts(float4x4& out, const float4x4& a, const float4x4& b, bool translation, bool linear,
                      bool perspectiveColumn, float t) {
    float4x4 result = b;
    if (linear) {
        for (size_t r = 0; r < 3; ++r) {
            result[r] = lerp3(a[r], b[r], t);
            // lerp3 left the fourth element of a here; that of b is the right start, as the
            // perspective column has its own switch.
            result[r].w = b[r].w;
        }
    }
    if (translation) {
        result[3] = lerp3(a[3], b[3], t);
        result[3].w = b[3].w;
    }
    if (perspectiveColumn) {
        for (size_t r = 0; r < 4; ++r)
            result[r].w = a[r].w + (b[r].w - a[r].w) * t;
    }
    out = result;
}

float4x4& interpolateTransform(float4x4& out, const TransformInterpolation& record, const float4x4& previous,
                               const float4x4& current, bool spherical, float t) {
    const TransformDecomposition& newest = record.slots[record.currentSlot & 1];
    const TransformDecomposition& older = record.slots[(record.currentSlot & 1) ^ 1];
    if (!record.decomposed || !newest.valid || !older.valid) {
        // Rotation, scale and skew cannot be told apart in raw elements, so the rotation switch
        // decides for the whole 3x3 part.
        blendMatrixParts(out, previous, current, record.translationOn, record.rotationOn,
                         record.perspectiveOn, t);
        return out;
    }
    // From here on the result comes from the stored slots alone; previous and current are no
    // longer read.
    const TransformDecomposition& p = older;
    float4 rotation = p.rotation, scale = p.scale;
    if (p.flipped != newest.flipped) {
        // The older matrix is mirrored against the newer one: take the half turn of it whose
        // rotation lies closest to the newer rotation.
        const float s = sinApprox(float4{HalfPi, 0, 0, 0}).x;
        const float4 halfTurns[3] = {{s, 0, 0, 0}, {0, s, 0, 0}, {0, 0, s, 0}};
        // Negating two scales undoes a half turn about the third axis, so for a matrix without
        // skew each pair of turned rotation and scale composes to the same matrix as the original.
        const float4 scales[3] = {{p.scale.x, -p.scale.y, -p.scale.z, p.scale.w},
                                  {-p.scale.x, p.scale.y, -p.scale.z, p.scale.w},
                                  {-p.scale.x, -p.scale.y, p.scale.z, p.scale.w}};
        float4 bestRotation = p.rotation, bestScale = p.scale;
        // The absolute value treats q and -q as equally close. Since a candidate has to be
        // strictly closer, a tie keeps the unturned rotation.
        float best = std::fabs(dot4(p.rotation, newest.rotation));
        for (size_t k = 0; k < 3; ++k) {
            const float4 candidate = quaternionProduct(p.rotation, halfTurns[k]);
            const float closeness = std::fabs(dot4(candidate, newest.rotation));
            if (closeness > best) {
                best = closeness;
                bestRotation = candidate;
                bestScale = scales[k];
            }
        }
        rotation = bestRotation;
        scale = bestScale;
    }
    BlendedParts e;
    blendParts(e, rotation, scale, p, newest, record.translationOn, record.rotationOn, record.scaleOn,
               record.skewOn, record.perspectiveOn, spherical, t);
    composeMatrix(out, e.rotation, e.scale, e.skew, e.translation, e.perspective);
    return out;
}

} // namespace Lumo
