#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Copies gInput to the target: target position uv reads the input at uv * uvScale + uvScroll.
// With SAMPLE_COUNT (2, 4 or 8) the input is multisampled and its samples are averaged.
layout(push_constant) uniform TextureCopyCB {
    vec2 uvScroll;
    vec2 uvScale;
} cb;
#ifdef SAMPLE_COUNT
layout(set = 0, binding = 1) uniform texture2DMS gInput;
#else
layout(set = 0, binding = 1) uniform texture2D gInput;
#endif

layout(location = 0) in vec2 inUV;
layout(location = 0) out vec4 outColor;

void main() {
#ifdef SAMPLE_COUNT
    const ivec2 size = textureSize(gInput);
#else
    const ivec2 size = textureSize(gInput, 0);
#endif
    const ivec2 texel = clamp(ivec2(floor((inUV * cb.uvScale + cb.uvScroll) * vec2(size))), ivec2(0), size - 1);
#ifdef SAMPLE_COUNT
    vec4 sum = vec4(0.0);
    for (int s = 0; s < SAMPLE_COUNT; ++s) {
        sum += texelFetch(gInput, texel, s);
    }
    outColor = sum / float(SAMPLE_COUNT);
#else
    outColor = texelFetch(gInput, texel, 0);
#endif
}
