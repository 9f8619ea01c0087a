#version 450
// Smooths a texture by half a texel: every output texel is the average of four samples of the
// input, at the texel and its right, lower and lower-right neighbours. On the last column or
// row the missing neighbours are the edge texels again, so edges average two texels and the
// last corner keeps its own value.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform TextureCB {
    uvec2 TextureSize;
    vec2 TexelSize;
} cb;
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) uniform writeonly image2D gOutput;
layout(set = 0, binding = 3) uniform sampler gSampler;

vec4 sampleAt(uvec2 texel) {
    return textureLod(sampler2D(gInput, gSampler), (vec2(texel) + 0.5) * cb.TexelSize, 0.0);
}

void main() {
    const uvec2 texel = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(texel, cb.TextureSize))) {
        return;
    }
    const uvec2 next = min(texel + 1u, cb.TextureSize - 1u);
    const vec4 sum = sampleAt(texel) + sampleAt(uvec2(next.x, texel.y)) + sampleAt(uvec2(texel.x, next.y)) + sampleAt(next);
    imageStore(gOutput, ivec2(texel), sum * 0.25);
}
