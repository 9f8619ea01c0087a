#version 450
// Anti-aliased pixel scaling: inside a texel the colour is the texel's own; within one output
// pixel of a texel edge (measured with screen-space derivatives) the linear sampler blends the
// two texels, so non-integer scales keep sharp, even pixels.
#include "video_interface.glsl"

layout(location = 0) in vec2 inUV;
layout(location = 0) out vec4 outColor;

void main() {
    const vec2 position = inUV * cb.videoResolution;
    if (any(greaterThanEqual(position, cb.videoResolution))) {
        outColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    const vec2 texelsPerPixel = max(fwidth(position), vec2(1e-5));
    const vec2 seam = floor(position + 0.5);
    const vec2 offset = clamp((position - seam) / texelsPerPixel, -0.5, 0.5);
    outColor = videoColor(seam + offset);
}
