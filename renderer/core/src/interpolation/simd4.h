// Four-wide single-precision helpers on SSE2 (the x86-64 baseline) for the transform blends.
// Every operation is the plain IEEE one per lane, so results equal the scalar arithmetic.
#pragma once

#include <emmintrin.h>

#include "Lumo/math_types.h"

namespace Lumo::simd {

inline __m128 load(const float4& v) {
    return _mm_loadu_ps(&v.x);
}
inline void store(float4& out, __m128 v) {
    _mm_storeu_ps(&out.x, v);
}
inline __m128 splat(float x) {
    return _mm_set1_ps(x);
}
// Lane-wise mask ? a : b.
inline __m128 select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
inline __m128 abs(__m128 v) {
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
}
// Rounding toward zero with the sign of zero kept; values of 2^23 and more (and NaN) are
// already integral and pass through.
inline __m128 trunc(__m128 v) {
    const __m128 small = _mm_cmplt_ps(abs(v), _mm_set1_ps(8388608.0f));
    const __m128 integral =
        _mm_or_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(v)), _mm_and_ps(v, _mm_set1_ps(-0.0f)));
    return select(small, integral, v);
}
// a + (b - a) * t per lane.
inline __m128 lerp(__m128 a, __m128 b, __m128 t) {
    return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t));
}
// Row r of a x b (row vectors): ((r0 b0 + r1 b1) + r2 b2) + r3 b3.
inline __m128 rowTimes(const float4& r, const __m128 b[4]) {
    __m128 s = _mm_add_ps(_mm_mul_ps(splat(r.x), b[0]), _mm_mul_ps(splat(r.y), b[1]));
    s = _mm_add_ps(s, _mm_mul_ps(splat(r.z), b[2]));
    return _mm_add_ps(s, _mm_mul_ps(splat(r.w), b[3]));
}
// out := a x b; out may alias a or b.
inline void multiply(float4x4& out, const float4x4& a, const float4x4& b) {
    const __m128 rows[4] = {load(b[0]), load(b[1]), load(b[2]), load(b[3])};
    const __m128 r0 = rowTimes(a[0], rows), r1 = rowTimes(a[1], rows), r2 = rowTimes(a[2], rows),
                 r3 = rowTimes(a[3], rows);
    store(out[0], r0);
    store(out[1], r1);
    store(out[2], r2);
    store(out[3], r3);
}

} // namespace Lumo::simd
