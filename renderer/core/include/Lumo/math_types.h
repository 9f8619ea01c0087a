// Small single-precision vector and matrix values shared across the renderer.
//
// A 4x4 matrix is sixteen floats m0 to m15 stored as four rows of four; points are row
// vectors multiplied from the left (v x M), so m12, m13, m14 hold the translation and m3, m7,
// m11, m15 the projective column. A 3x3 matrix is three rows, each a float4 whose fourth
// component is 0.
#pragma once

#include <cstddef>

namespace Lumo {

struct float2 {
    float x = 0.0f, y = 0.0f;
    bool operator==(const float2&) const = default;
};

struct float3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float& operator[](size_t i) { return (&x)[i]; }
    const float& operator[](size_t i) const { return (&x)[i]; }
    bool operator==(const float3&) const = default;
};

struct float4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    float& operator[](size_t i) { return (&x)[i]; }
    const float& operator[](size_t i) const { return (&x)[i]; }
    bool operator==(const float4&) const = default;
};

struct float3x3 {
    float4 rows[3];
    float4& operator[](size_t r) { return rows[r]; }
    const float4& operator[](size_t r) const { return rows[r]; }
    bool operator==(const float3x3&) const = default;
};

struct float4x4 {
    float4 rows[4];
    float4& operator[](size_t r) { return rows[r]; }
    const float4& operator[](size_t r) const { return rows[r]; }
    // Element i of the sixteen, row-major (m0 .. m15).
    float& m(size_t i) { return rows[i >> 2][i & 3]; }
    float m(size_t i) const { return rows[i >> 2][i & 3]; }
    bool operator==(const float4x4&) const = default;
};

} // namespace Lumo
