#version 450
// Scales the frame to the output through the pipeline's border sampler (nearest or linear).
#include "video_interface.glsl"

layout(location = 0) in vec2 inUV;
layout(location = 0) out vec4 outColor;

void main() {
    // Beyond the picture the position leaves the texture, where the border colour is black.
    const vec2 position = inUV * cb.videoResolution;
    outColor = any(greaterThanEqual(position, cb.videoResolution)) ? vec4(0.0, 0.0, 0.0, 1.0) : videoColor(position);
}
