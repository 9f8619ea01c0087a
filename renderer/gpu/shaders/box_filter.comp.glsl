#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Box-filter downsampling: each output pixel is the average of its ResolutionScale block of
// input texels, the blocks shifted by Misalignment input texels and clamped to the input.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform BoxFilterCB {
    ivec2 Resolution;
    ivec2 ResolutionScale;
    ivec2 Misalignment;
} cb;
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) uniform writeonly image2D gOutput;

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, cb.Resolution))) {
        return;
    }
    const ivec2 scale = max(cb.ResolutionScale, ivec2(1));
    const ivec2 last = textureSize(gInput, 0) - 1;
    const ivec2 origin = pixel * scale + cb.Misalignment;
    vec4 sum = vec4(0.0);
    for (int y = 0; y < scale.y; ++y) {
        for (int x = 0; x < scale.x; ++x) {
            sum += texelFetch(gInput, clamp(origin + ivec2(x, y), ivec2(0), last), 0);
        }
    }
    imageStore(gOutput, pixel, sum / float(scale.x * scale.y));
}
