// Single-precision matrix and vector helpers. Their results feed comparisons with fixed
// thresholds elsewhere (frame matching, the view/projection estimate), so each rule is exact
// down to the order of the additions.
#pragma once

#include <cstdint>

#include "Lumo/math_types.h"

namespace Lumo {

// The shared identity, created once on first use (safe from any thread).
const float4x4& identityMatrix();

// Exact comparisons: -0 equals 0, a NaN element fails.
bool isAffine(const float4x4& m);
bool isIdentity(const float4x4& m);
// |m15| >= 1e-6 and |1 - m15| >= 1e-6 (false for NaN).
bool needsViewProjectionSplit(const float4x4& m);
// Sum of the sixteen absolute differences: ((|d0| + |d1|) + (|d2| + |d3|)) per row, then
// ((row0 + row1) + row2) + row3.
float matrixDistance(const float4x4& a, const float4x4& b);

float4x4 translationMatrix(const float4& t);
float3x3 rotationMatrixX(float radians);
float3x3 rotationMatrixY(float radians);
float3x3 rotationMatrixZ(float radians);
float3x3 upperLeft3x3(const float4x4& m);
// Each row divided (all four components) by the length of its x, y, z.
float3x3 normalizeRows(const float3x3& r);
float trace3(const float3x3& r);

float4x4 lerpMatrix(const float4x4& a, const float4x4& b, float t);

// Estimates a view V and a perspective projection P with V x P = M; falls back to
// (identity, M) when the estimate holds a NaN.
void splitViewProjection(const float4x4& m, float4x4& view, float4x4& projection);

float projectionNear(const float4x4& p);
float projectionFar(const float4x4& p);
float projectionFovY(const float4x4& p);

// state = state * 1664525 + 1013904223; returns (state & 0xFFFFFF) * 2^-24.
float nextRandom(uint32_t& state);
// (lambdaB, lambdaC, 0, 0) of P in the triangle A, B, C, from x and y only.
float4 barycentric2D(const float4& p, const float4& a, const float4& b, const float4& c);

// The adjugate (transposed cofactors) of a 4x4 matrix of 16 values in row order, written to
// `inv` in the same order, and the determinant: the inverse is the adjugate over the
// determinant. In floats for the per-frame transforms, in doubles where precision matters.
template <typename T> T adjugate4x4(const T* a, T* inv) {
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    return a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
}

} // namespace Lumo
