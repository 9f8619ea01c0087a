#version 450
// Post-processing of a ray-traced frame: motion blur along the flow vectors (gFlow, in UV units
// per frame), exposure (with tonemapMode 2 from the average luminance in gLumaAvg), the
// extended Reinhard curve, and gamma. Alpha passes through.
#include "raytracing_params.glsl"

layout(set = 0, binding = 0, std140) uniform RaytracingParams { RAYTRACING_PARAMS_BLOCK } params;
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) uniform texture2D gFlow;
layout(set = 0, binding = 3) uniform texture2D gLumaAvg;
layout(set = 0, binding = 4) uniform sampler gSampler;

layout(location = 0) in vec2 inUV;
layout(location = 0) out vec4 outColor;

void main() {
    const vec4 center = textureLod(sampler2D(gInput, gSampler), inUV, 0.0);
    vec3 color = center.rgb;
    const uint samples = clamp(params.motionBlurSamples, 1u, 16u);
    if (samples > 1u && params.motionBlurStrength > 0.0) {
        const vec2 flow = textureLod(sampler2D(gFlow, gSampler), inUV, 0.0).xy * params.motionBlurStrength;
        for (uint i = 1u; i < samples; ++i) {
            const vec2 uv = inUV - flow * (float(i) / float(samples - 1u));
            color += textureLod(sampler2D(gInput, gSampler), uv, 0.0).rgb;
        }
        color /= float(samples);
    }
    float exposure = params.tonemapExposure;
    if (params.tonemapMode == 2u) {
        const float average = textureLod(sampler2D(gLumaAvg, gSampler), vec2(0.5), 0.0).r;
        exposure *= params.middleGray / max(average, 1e-4);
    }
    color *= exposure;
    if (params.tonemapMode != 0u) {
        const float white2 = max(params.tonemapWhite * params.tonemapWhite, 1e-6);
        color = color * (1.0 + color / white2) / (1.0 + color);
    }
    color = pow(max(color, vec3(0.0)), vec3(1.0 / max(params.gamma, 1e-3)));
    outColor = vec4(color, center.a);
}
