// The interpolation record of one matched transform (a world matrix or a camera's view matrix),
// the decisions frame matching takes for it, and the blend between a transform's previous and
// current matrices that the frame interpolators run for every in-between frame.
//
// Matrices are four rows of four floats, points are row vectors multiplied from the left: the
// translation is the fourth row and the upper-left 3x3 holds the linear part. Mode bytes are 0
// (off), 1 (on) or 2 (automatic).
#pragma once

#include <cstdint>

#include "Lumo/math_types.h"

namespace Lumo {

// One matrix taken apart. The all-zero value (valid false) is the empty decomposition.
struct TransformDecomposition {
    float4 rotation;    // quaternion x, y, z, w
    float4 scale;       // x, y, z (fourth ignored)
    float4 skew;        // x, y, z (fourth ignored)
    float4 translation; // x, y, z (fourth ignored)
    float4 perspective; // x, y, z, w
    bool flipped = false;
    bool valid = false;

    // Clears the decomposition and decomposes `m` into it; valid tells whether that worked.
    static void fromMatrix(TransformDecomposition& out, const float4x4& m);
};

struct TransformInterpolation {
    TransformDecomposition slots[2];
    float4 lastTranslationDelta; // current translation row minus previous, whole row
    float rotationAngle = 0.0f;  // radians
    uint8_t currentSlot = 0;     // the slot that holds the newest decomposition
    bool translationOn = false;
    bool rotationOn = false;
    bool scaleOn = false;
    bool skewOn = false;
    bool perspectiveOn = false;
    bool decomposed = true;
    uint32_t previousIndex = 0; // the paired transform in the previous workload
    bool matched = false;

    // Frame matching runs these in this order for every matched pair (the perspective decision
    // for world transforms only).
    void decideTranslation(const float4x4& previous, const float4x4& current, uint8_t pos);
    // Returns the rotation angle between the two matrices' normalised 3x3s (0 unless ROT is 2).
    float decideRotation(const float4x4& previous, const float4x4& current, uint8_t rot, uint8_t sca,
                         uint8_t skew);
    void decidePerspective(uint8_t persp);
    // Writes the other slot (empty when `decompose` is 0) and makes it the current one.
    void storeDecomposition(const float4x4& current, uint8_t decompose);
};

// The matrix between `previous` (t = 0) and `current` (t = 1): the blend of the record's two
// decompositions composed again, or, without two valid decompositions, a blend of the matrix
// parts the record allows. Reads the record only; no allocation.
float4x4& interpolateTransform(float4x4& out, const TransformInterpolation& record, const float4x4& previous,
                               const float4x4& current, bool spherical, float t);

// False (outputs unspecified) for a matrix whose m15 is nearly 0 or whose linear part is singular.
bool decomposeMatrix(const float4x4& m, float4& rotation, float4& scale, float4& skew, float4& translation,
                     float4& perspective, bool& flipped);
// scale x skew(z) x skew(y) x skew(x) x rotation x translation x perspective, row-vector order.
void composeMatrix(float4x4& out, const float4& rotation, const float4& scale, const float4& skew,
                   const float4& translation, const float4& perspective);
void blendDecompositions(TransformDecomposition& out, const TransformDecomposition& a,
                         const TransformDecomposition& b, bool translation, bool rotation, bool scale,
                         bool skew, bool perspective, bool spherical, float t);
// out := b, then the linear rows, the translation row and the projective column lerped as flagged.
void blendMatrixParts(float4x4& out, const float4x4& a, const float4x4& b, bool translation, bool linear,
                      bool perspectiveColumn, float t);

// Polynomial arc cosine and sine, per component, in single precision.
float4 acosApprox(const float4& x);
float4 sinApprox(const float4& x);

} // namespace Lumo
