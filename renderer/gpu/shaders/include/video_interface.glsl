// The video-interface output's push constants and its picture lookup: the frame occupies
// videoResolution texels at the top left of a texture of textureResolution texels; outside the
// texture the border sampler returns opaque black.
#ifndef VIDEO_INTERFACE_GLSL
#define VIDEO_INTERFACE_GLSL

layout(push_constant) uniform VideoInterfaceCB {
    vec2 videoResolution;
    vec2 textureResolution;
    float gamma;
} cb;
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) uniform sampler gSampler;

// Output colour of a texture position (in texels): opaque, with the gamma applied.
vec4 videoColor(vec2 texelPosition) {
    const vec3 color = textureLod(sampler2D(gInput, gSampler), texelPosition / cb.textureResolution, 0.0).rgb;
    return vec4(pow(max(color, vec3(0.0)), vec3(cb.gamma)), 1.0);
}

#endif
