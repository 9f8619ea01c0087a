// The interpolation record of one matched transform and the blend between a transform's
// previous and current matrices.
//
// This header holds the parts of the record that the frame interpolators read, and a blend of
// the matrix elements; the frame matching brings the full record (decisions and decompositions)
// and the decomposing blend in its place.
#pragma once

#include <cstdint>

#include "Lumo/math_types.h"

namespace Lumo {

struct TransformDecomposition {
    float4 rotation;
    float4 scale;
    float4 skew;
    float4 translation;
    float4 perspective;
    bool flipped = false;
    bool valid = false;
};

struct TransformInterpolation {
    TransformDecomposition slots[2];
    float4 lastTranslationDelta;
    float rotationAngle = 0.0f;
    uint8_t currentSlot = 0;
    bool translationOn = false;
    bool rotationOn = false;
    bool scaleOn = false;
    bool skewOn = false;
    bool perspectiveOn = false;
    bool decomposed = true;
    uint32_t previousIndex = 0;
    bool matched = false;
};

// The matrix between `previous` (t = 0) and `current` (t = 1), element by element.
inline float4x4& interpolateTransform(float4x4& out, const TransformInterpolation&, const float4x4& previous,
                                      const float4x4& current, bool, float t) {
    for (size_t i = 0; i < 16; ++i) {
        out.m(i) = previous.m(i) + (current.m(i) - previous.m(i)) * t;
    }
    return out;
}

} // namespace Lumo
