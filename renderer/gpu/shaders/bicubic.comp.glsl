#version 450
// Bicubic (Catmull-Rom) resampling of gInput to the output resolution, from 4 by 4 texels read
// through the nearest clamp/clamp sampler.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform BicubicCB {
    uvec2 InputResolution;
    uvec2 OutputResolution;
} cb;
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) uniform writeonly image2D gOutput;
layout(set = 0, binding = 3) uniform sampler gSampler;

vec4 weights(float t) {
    const float t2 = t * t;
    const float t3 = t2 * t;
    return vec4(-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1.0, -1.5 * t3 + 2.0 * t2 + 0.5 * t, 0.5 * t3 - 0.5 * t2);
}

void main() {
    const uvec2 pixel = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(pixel, cb.OutputResolution))) {
        return;
    }
    const vec2 inputSize = vec2(cb.InputResolution);
    const vec2 position = (vec2(pixel) + 0.5) * inputSize / vec2(cb.OutputResolution) - 0.5;
    const vec2 base = floor(position);
    const vec4 wx = weights(position.x - base.x);
    const vec4 wy = weights(position.y - base.y);
    vec4 sum = vec4(0.0);
    for (int y = 0; y < 4; ++y) {
        vec4 row = vec4(0.0);
        for (int x = 0; x < 4; ++x) {
            const vec2 uv = (base + vec2(x - 1, y - 1) + 0.5) / inputSize;
            row += wx[x] * textureLod(sampler2D(gInput, gSampler), uv, 0.0);
        }
        sum += wy[y] * row;
    }
    imageStore(gOutput, ivec2(pixel), sum);
}
