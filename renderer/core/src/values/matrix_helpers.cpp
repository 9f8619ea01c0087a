/*
 * Supplies the matrix tests, builders and decompositions the renderer needs, plus a small random
 * generator and barycentric weights. Matrices act on row vectors, so translation sits in the
 * fourth row and the perspective terms in the fourth column. The main piece splits a combined
 * view-projection matrix into its two factors, and the near, far and field-of-view readers take
 * their values from a projection of that same form.
 */
#include "Lumo/matrix_helpers.h"

#include <cmath>

namespace Lumo {

namespace {

float4x4 makeIdentity() {
    float4x4 m;
    for (int i = 0; i < 4; ++i)
        m[i][i] = 1.0f;
    return m;
}

// max(c, x) as c when c > x, else x: a NaN x comes back as NaN.
float clampBelow(float c, float x) {
    return c > x ? c : x;
}

float cross(float ux, float uy, float vx, float vy) {
    return ux * vy - uy * vx;
}

} // namespace

// Built at the first call and shared afterwards, so callers that want to modify it take a copy.
const float4x4& identityMatrix() {
    static const float4x4 identity = makeIdentity();
    return identity;
}

// The comparison is exact: even a tiny perspective term makes the matrix non-affine.
bool isAffine(const float4x4& m) {
    return m.m(3) == 0.0f && m.m(7) == 0.0f && m.m(11) == 0.0f && m.m(15) == 1.0f;
}

bool isIdentity(const float4x4& m) {
    const float4x4& id = identityMatrix();
    for (int i = 0; i < 16; ++i) {
        // Written as a negated equality so that a NaN element counts as a difference.
        if (!(m.m(i) == id.m(i))) return false;
    }
    return true;
}

// True when the last element is neither near 0, as in a plain perspective projection, nor near 1,
// as in an affine matrix. Such a value suggests a view translation has been multiplied in. NaN
// gives false.
bool needsViewProjectionSplit(const float4x4& m) {
    const float w = m.m(15);
    return std::fabs(w) >= 1e-6f && std::fabs(1.0f - w) >= 1e-6f;
}

float matrixDistance(const float4x4& a, const float4x4& b) {
    float rows[4];
    for (int r = 0; r < 4; ++r) {
        const float d0 = std::fabs(a[r][0] - b[r][0]);
        const float d1 = std::fabs(a[r][1] - b[r][1]);
        const float d2 = std::fabs(a[r][2] - b[r][2]);
        const float d3 = std::fabs(a[r][3] - b[r][3]);
        // Float addition depends on its order, so regrouping these sums can change the result
        // slightly.
        rows[r] = (d0 + d1) + (d2 + d3);
    }
    return ((rows[0] + rows[1]) + rows[2]) + rows[3];
}

float4x4 translationMatrix(const float4& t) {
    float4x4 m = identityMatrix();
    m[3] = float4{t.x, t.y, t.z, 1.0f};
    return m;
}

float3x3 rotationMatrixX(float radians) {
    const float c = cosf(radians), s = sinf(radians);
    return float3x3{{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, c, -s, 0.0f}, {0.0f, s, c, 0.0f}}};
}

float3x3 rotationMatrixY(float radians) {
    const float c = cosf(radians), s = sinf(radians);
    return float3x3{{{c, 0.0f, s, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {-s, 0.0f, c, 0.0f}}};
}

float3x3 rotationMatrixZ(float radians) {
    const float c = cosf(radians), s = sinf(radians);
    return float3x3{{{c, -s, 0.0f, 0.0f}, {s, c, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}}};
}

float3x3 upperLeft3x3(const float4x4& m) {
    float3x3 r;
    for (int i = 0; i < 3; ++i)
        r[i] = float4{m[i].x, m[i].y, m[i].z, 0.0f};
    return r;
}

// All four components are divided by the length of the first three, so a zero row yields NaN.
float3x3 normalizeRows(const float3x3& r) {
    float3x3 out;
    for (int i = 0; i < 3; ++i) {
        const float4& v = r[i];
        const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        out[i] = float4{v.x / length, v.y / length, v.z / length, v.w / length};
    }
    return out;
}

float trace3(const float3x3& r) {
    return r[0][0] + r[1][1] + r[2][2];
}

float4x4 lerpMatrix(const float4x4& a, const float4x4& b, float t) {
    float4x4 out;
    for (int i = 0; i < 16; ++i)
        out.m(i) = a.m(i) + (b.m(i) - a.m(i)) * t;
    return out;
}

// Assumes a projection whose fourth column is 0, 0, -1, 0. The fourth column of the product is
// then the negated third column of the view, which is where the solution starts.
void splitViewProjection(const float4x4& m, float4x4& view, float4x4& projection) {
    float4x4 v = identityMatrix();
    float4x4 p = identityMatrix();
    p.m(11) = -1.0f;
    p.m(15) = 0.0f;
    v.m(2) = -m.m(3);
    v.m(6) = -m.m(7);
    v.m(10) = -m.m(11);
    v.m(14) = -m.m(15);
    p.m(10) = m.m(2) / (-m.m(3));
    // The translation row of the view ends in 1, so m(14) is v(14) * p(10) + p(14); this solves
    // for the last term.
    p.m(14) = m.m(14) - p.m(10) * v.m(14);
    // The view's rotation columns have unit length, so the length of a column in the product is
    // the projection's scale on that axis.
    p.m(0) = std::sqrt((m.m(4) * m.m(4) + m.m(0) * m.m(0)) + m.m(8) * m.m(8));
    p.m(5) = std::sqrt((m.m(5) * m.m(5) + m.m(1) * m.m(1)) + m.m(9) * m.m(9));
    v.m(0) = m.m(0) / p.m(0);
    v.m(4) = m.m(4) / p.m(0);
    v.m(8) = m.m(8) / p.m(0);
    v.m(12) = m.m(12) / p.m(0);
    v.m(1) = m.m(1) / p.m(5);
    v.m(5) = m.m(5) / p.m(5);
    v.m(9) = m.m(9) / p.m(5);
    v.m(13) = m.m(13) / p.m(5);
    for (int i = 0; i < 16; ++i) {
        // Zero divided by zero above shows up as NaN. The whole matrix then becomes the projection
        // with an identity view, so the product of the two is still the input.
        if (std::isnan(v.m(i)) || std::isnan(p.m(i))) {
            view = identityMatrix();
            projection = m;
            return;
        }
    }
    view = v;
    projection = p;
}

// Solves for the distance at which clip z equals -w; the far plane uses z equal to w. The lower
// bound keeps the result positive.
float projectionNear(const float4x4& p) {
    return clampBelow(1e-5f, (p.m(15) + p.m(14)) / (p.m(10) + p.m(11)));
}

float projectionFar(const float4x4& p) {
    return clampBelow(1e-4f, (p.m(14) - p.m(15)) / (p.m(10) - p.m(11)));
}

// With p(11) at -1 and p(5) at 1 this is twice atan(1), or 90 degrees in radians.
float projectionFovY(const float4x4& p) {
    return clampBelow(0.01f, 2.0f * atanf(-p.m(11) / p.m(5)));
}

// Advances the caller's state modulo 2^32, so equal seeds give equal sequences. The low 24 bits
// fit a float exactly, which keeps the result below 1.0.
float nextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return float(state & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

// Returns the weights of b and c; that of a is one minus their sum. A triangle without area makes
// the divisor zero.
float4 barycentric2D(const float4& p, const float4& a, const float4& b, const float4& c) {
    const float d = cross(b.x - a.x, b.y - a.y, c.x - a.x, c.y - a.y);
    const float lambdaB = cross(c.x - p.x, c.y - p.y, a.x - p.x, a.y - p.y) / d;
    const float lambdaC = cross(a.x - p.x, a.y - p.y, b.x - p.x, b.y - p.y) / d;
    return float4{lambdaB, lambdaC, 0.0f, 0.0f};
}

} // namespace Lumo
