#version 450
#extension GL_EXT_control_flow_attributes : require
// The dither noise drawn over a whole target: per pixel a random colour seeded by the pixel, the
// draw's render index and the frame count. NOISE_MODE 0 adds it (blended ONE/ONE add), 1 and 2 give
// the amount to take away (blended ONE/ONE reverse-subtract): centred, or over the full range.
#include "noise.glsl"

layout(push_constant) uniform RasterParams {
    uint renderIndex;
    uint padding0;
    uint padding1;
    uint padding2;
    vec2 screenScale;
    vec2 screenOffset;
} gConstants;

layout(set = 0, binding = 1) uniform FrameParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
} FrParams;

layout(location = 0) out vec4 outColor;

void main() {
    uint seed = (uint(floor(gl_FragCoord.y)) * 65536u + uint(floor(gl_FragCoord.x))) * gConstants.renderIndex;
    uint state = teaEncipher(FrParams.frameCount, seed).y;
    vec3 random;
    random.r = nextRandom(state);
    random.g = nextRandom(state);
    random.b = nextRandom(state);
    const float strength = FrParams.ditherNoiseStrength;
    const float d = strength * 7.0 / 255.0;
#if NOISE_MODE == 0
    outColor = vec4(max(random * d - strength * 3.5 / 255.0, 0.0), 0.0);
#elif NOISE_MODE == 1
    outColor = vec4(max(-(random * d - strength * 3.5 / 255.0), 0.0), 0.0);
#else
    outColor = vec4(max(-(random * d - d), 0.0), 0.0);
#endif
}
