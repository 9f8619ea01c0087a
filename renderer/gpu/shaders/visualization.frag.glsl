#version 450
// Shows one of the ray-tracing buffers (storage images at bindings 46 to 66 of the raster
// layout's set 0), chosen by visualizationMode (1 to 21: binding 45 + mode); mode 0, or a
// mode beyond 21, shows nothing. The buffers hold linear colour or data; they are shown as
// stored, opaque. Nothing in the renderer writes these buffers yet; their format is taken as
// RGBA32 float.
#include "raytracing_params.glsl"

layout(set = 0, binding = 25, std140) uniform RaytracingParams { RAYTRACING_PARAMS_BLOCK } params;
layout(set = 0, binding = 46, rgba32f) uniform readonly image2D gBuffer46;
layout(set = 0, binding = 47, rgba32f) uniform readonly image2D gBuffer47;
layout(set = 0, binding = 48, rgba32f) uniform readonly image2D gBuffer48;
layout(set = 0, binding = 49, rgba32f) uniform readonly image2D gBuffer49;
layout(set = 0, binding = 50, rgba32f) uniform readonly image2D gBuffer50;
layout(set = 0, binding = 51, rgba32f) uniform readonly image2D gBuffer51;
layout(set = 0, binding = 52, rgba32f) uniform readonly image2D gBuffer52;
layout(set = 0, binding = 53, rgba32f) uniform readonly image2D gBuffer53;
layout(set = 0, binding = 54, rgba32f) uniform readonly image2D gBuffer54;
layout(set = 0, binding = 55, rgba32f) uniform readonly image2D gBuffer55;
layout(set = 0, binding = 56, rgba32f) uniform readonly image2D gBuffer56;
layout(set = 0, binding = 57, rgba32f) uniform readonly image2D gBuffer57;
layout(set = 0, binding = 58, rgba32f) uniform readonly image2D gBuffer58;
layout(set = 0, binding = 59, rgba32f) uniform readonly image2D gBuffer59;
layout(set = 0, binding = 60, rgba32f) uniform readonly image2D gBuffer60;
layout(set = 0, binding = 61, rgba32f) uniform readonly image2D gBuffer61;
layout(set = 0, binding = 62, rgba32f) uniform readonly image2D gBuffer62;
layout(set = 0, binding = 63, rgba32f) uniform readonly image2D gBuffer63;
layout(set = 0, binding = 64, rgba32f) uniform readonly image2D gBuffer64;
layout(set = 0, binding = 65, rgba32f) uniform readonly image2D gBuffer65;
layout(set = 0, binding = 66, rgba32f) uniform readonly image2D gBuffer66;

layout(location = 0) in vec2 inUV;
layout(location = 0) out vec4 outColor;

void main() {
    const ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 value;
    switch (params.visualizationMode) {
    case 1u:
        value = imageLoad(gBuffer46, pixel);
        break;
    case 2u:
        value = imageLoad(gBuffer47, pixel);
        break;
    case 3u:
        value = imageLoad(gBuffer48, pixel);
        break;
    case 4u:
        value = imageLoad(gBuffer49, pixel);
        break;
    case 5u:
        value = imageLoad(gBuffer50, pixel);
        break;
    case 6u:
        value = imageLoad(gBuffer51, pixel);
        break;
    case 7u:
        value = imageLoad(gBuffer52, pixel);
        break;
    case 8u:
        value = imageLoad(gBuffer53, pixel);
        break;
    case 9u:
        value = imageLoad(gBuffer54, pixel);
        break;
    case 10u:
        value = imageLoad(gBuffer55, pixel);
        break;
    case 11u:
        value = imageLoad(gBuffer56, pixel);
        break;
    case 12u:
        value = imageLoad(gBuffer57, pixel);
        break;
    case 13u:
        value = imageLoad(gBuffer58, pixel);
        break;
    case 14u:
        value = imageLoad(gBuffer59, pixel);
        break;
    case 15u:
        value = imageLoad(gBuffer60, pixel);
        break;
    case 16u:
        value = imageLoad(gBuffer61, pixel);
        break;
    case 17u:
        value = imageLoad(gBuffer62, pixel);
        break;
    case 18u:
        value = imageLoad(gBuffer63, pixel);
        break;
    case 19u:
        value = imageLoad(gBuffer64, pixel);
        break;
    case 20u:
        value = imageLoad(gBuffer65, pixel);
        break;
    case 21u:
        value = imageLoad(gBuffer66, pixel);
        break;
    default:
        discard;
    }
    outColor = vec4(value.rgb, 1.0);
}
