// Shared pieces of the vertex passes. Matrices arrive as four rows of four floats and points
// are row vectors: (p, 1) x M. A direction d is also taken through the transposed matrix,
// d x M^T, whose component i is the dot product of row i's first three elements with d.
#ifndef RSP_COMMON_GLSL
#define RSP_COMMON_GLSL

struct Matrix {
    vec4 rows[4];
};

// (p, w) x M.
vec4 rowTimes(vec4 p, Matrix m) {
    return p.x * m.rows[0] + p.y * m.rows[1] + p.z * m.rows[2] + p.w * m.rows[3];
}

// d x M^T over the upper-left 3x3.
vec3 timesTranspose(vec3 d, Matrix m) {
    return vec3(dot(m.rows[0].xyz, d), dot(m.rows[1].xyz, d), dot(m.rows[2].xyz, d));
}

// A x B with row vectors: row i of the result is row i of A taken through B.
Matrix multiply(Matrix a, Matrix b) {
    Matrix r;
    for (int i = 0; i < 4; ++i) {
        r.rows[i] = rowTimes(a.rows[i], b);
    }
    return r;
}

#endif
