#version 450
// The raster pixel modules. GENERIC: the ubershader's, reading the draw's description words from
// DynamicRenderParams; otherwise a template whose words are specialization constants 0 to 4, each
// read through a one-line function. FLAT_COLOR: the module has the flat colour input; without it
// the smooth colour stands for the flat one. MULTISAMPLE: the multisample form.
//
// Around the pixel program: culling in the shader (flags bit 2, outside copy mode, drops
// front-facing fragments), the flat colour (the smooth colour when flags bit 3 is set, else the
// flat RGB with the smooth alpha), and in the generic module the red tint of "viewUbershaders".
// The pixel program here is a stand-in that tests every field the RDP program selects paths by
// and changes the shade colour for each; outputs are the colour and the blend factor.
#include "raster_interface.glsl"

layout(set = 0, binding = 1) uniform FrameParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
} FrParams;

#ifndef GENERIC
layout(constant_id = 0) const uint rpOtherModeL = 0u;
layout(constant_id = 1) const uint rpOtherModeH = 0u;
layout(constant_id = 2) const uint rpColorCombinerL = 0u;
layout(constant_id = 3) const uint rpColorCombinerH = 0u;
layout(constant_id = 4) const uint rpFlagsValue = 0u;
uint otherModeL() { return rpOtherModeL; }
uint otherModeH() { return rpOtherModeH; }
uint colorCombinerL() { return rpColorCombinerL; }
uint colorCombinerH() { return rpColorCombinerH; }
uint flagsValue() { return rpFlagsValue; }
#endif

layout(location = 0) in vec2 vertexUV;
layout(location = 1) in vec4 vertexSmoothColor;
#if defined(FLAT_COLOR) || defined(GENERIC)
layout(location = 2) flat in vec4 vertexFlatColor;
#endif

layout(location = 0, index = 0) out vec4 pixelColor;
layout(location = 0, index = 1) out vec4 pixelAlpha;

// One field of the stand-in program: when it is not zero, the shade moves by an amount of its value.
vec4 useField(vec4 shade, uint value, uint salt) {
    if (value != 0u) {
        const uint mixed = value * 2654435761u + salt * 40503u;
        shade.rgb = fract(shade.rgb + vec3(float(mixed & 255u), float((mixed >> 8) & 255u),
                                           float((mixed >> 16) & 255u)) * (1.0 / 1024.0));
    }
    return shade;
}

vec4 standInProgram(vec4 shade, uint omL, uint omH, uint ccL, uint ccH, uint flags) {
    uint salt = 1u;
    shade = useField(shade, omL & 0x3u, salt++);
    shade = useField(shade, omL & 0x4u, salt++);
    shade = useField(shade, omL & 0x300u, salt++);
    shade = useField(shade, omL & 0xC00u, salt++);
    shade = useField(shade, omL & 0x1000u, salt++);
    shade = useField(shade, omL & 0x4000u, salt++);
    shade = useField(shade, (omL >> 16) & 0xFFFFu, salt++);
    shade = useField(shade, omH & 0x3000u, salt++);
    shade = useField(shade, omH & 0xC000u, salt++);
    shade = useField(shade, omH & 0x10000u, salt++);
    shade = useField(shade, omH & 0x60000u, salt++);
    shade = useField(shade, omH & 0x80000u, salt++);
    shade = useField(shade, omH & 0x300000u, salt++);
    shade = useField(shade, ccL & 0x1Fu, salt++);
    shade = useField(shade, (ccL >> 5) & 0xFu, salt++);
    shade = useField(shade, (ccL >> 9) & 0x7u, salt++);
    shade = useField(shade, (ccL >> 12) & 0x7u, salt++);
    shade = useField(shade, (ccL >> 15) & 0x1Fu, salt++);
    shade = useField(shade, (ccL >> 20) & 0xFu, salt++);
    shade = useField(shade, ccH & 0x7u, salt++);
    shade = useField(shade, (ccH >> 3) & 0x7u, salt++);
    shade = useField(shade, (ccH >> 6) & 0x7u, salt++);
    shade = useField(shade, (ccH >> 9) & 0x7u, salt++);
    shade = useField(shade, (ccH >> 12) & 0x7u, salt++);
    shade = useField(shade, (ccH >> 15) & 0x7u, salt++);
    shade = useField(shade, (ccH >> 18) & 0x7u, salt++);
    shade = useField(shade, (ccH >> 21) & 0x7u, salt++);
    shade = useField(shade, (ccH >> 24) & 0xFu, salt++);
    shade = useField(shade, (ccH >> 28) & 0xFu, salt++);
    shade = useField(shade, flags & 0x1u, salt++);
    shade = useField(shade, flags & 0x2u, salt++);
    shade = useField(shade, flags & 0x8u, salt++);
    shade = useField(shade, flags & 0x10u, salt++);
    shade = useField(shade, flags & 0x80u, salt++);
    shade = useField(shade, flags & 0x100u, salt++);
    shade = useField(shade, flags & 0x20000u, salt++);
    shade = useField(shade, flags & 0x40000u, salt++);
    shade = useField(shade, flags & 0x8000000u, salt++);
    shade = useField(shade, flags & 0x10000000u, salt++);
    shade = useField(shade, flags & 0x20000000u, salt++);
    shade = useField(shade, (flags >> 5) & 0x3u, salt++);
    shade = useField(shade, (flags >> 9) & 0x3u, salt++);
    shade = useField(shade, (flags >> 11) & 0x3u, salt++);
    shade = useField(shade, (flags >> 13) & 0x3u, salt++);
    shade = useField(shade, (flags >> 15) & 0x3u, salt++);
    shade = useField(shade, (flags >> 19) & 0xFu, salt++);
    shade = useField(shade, (flags >> 23) & 0xFu, salt++);
#ifdef MULTISAMPLE
    shade = useField(shade, (flags >> 30) & 0x3u, salt++);
#endif
    return shade;
}

// Whether the blender reads the framebuffer colour (as the pipeline's dual-source blending does).
// The blend factor is the colour's alpha then, and 1 otherwise, so that a pipeline that blends
// draws what one that does not would.
bool blendsWithFramebuffer(uint omL, uint omH) {
    const uint cycle = (omH >> 20) & 3u;
    if (cycle >= 2u) {
        return false;
    }
    const bool force = (omL & 0x4000u) != 0u;
    const uint p1 = (omL >> 30) & 3u, a1 = (omL >> 26) & 3u, m1 = (omL >> 22) & 3u, b1 = (omL >> 18) & 3u;
    const uint p2 = (omL >> 28) & 3u, a2 = (omL >> 24) & 3u, m2 = (omL >> 20) & 3u, b2 = (omL >> 16) & 3u;
    const bool first = (p1 == 1u && a1 != 3u) || (m1 == 1u && b1 != 3u);
    const bool second = (p2 == 1u && a2 != 3u) || (m2 == 1u && b2 != 3u);
    if (cycle == 1u) {
        return (force ? second : p2 == 1u) || first;
    }
    return force ? first : p1 == 1u;
}

void main() {
#ifdef GENERIC
    const uint instanceIndex = instanceRenderIndices.records[gConstants.renderIndex].instanceIndex;
    const RenderParams rp = DynamicRenderParams.records[instanceIndex];
    const uint omL = rp.omL, omH = rp.omH, ccL = rp.ccL, ccH = rp.ccH, flags = rp.flags;
#else
    const uint omL = otherModeL(), omH = otherModeH(), ccL = colorCombinerL(), ccH = colorCombinerH();
    const uint flags = flagsValue();
#endif
    const bool copyMode = ((omH >> 20) & 3u) == 2u;
    if (!copyMode && (flags & 0x4u) != 0u && gl_FrontFacing) {
        discard;
    }
#if defined(FLAT_COLOR) || defined(GENERIC)
    const vec4 flatColor = (flags & 0x8u) != 0u ? vertexSmoothColor : vec4(vertexFlatColor.rgb, vertexSmoothColor.a);
#else
    const vec4 flatColor = vertexSmoothColor;
#endif
    vec4 color = standInProgram(flatColor, omL, omH, ccL, ccH, flags);
#ifdef GENERIC
    if (FrParams.viewUbershaders != 0u) {
        color.rgb = mix(color.rgb, vec3(1.0, 0.0, 0.0), 0.5);
    }
#endif
    pixelColor = color;
    pixelAlpha = vec4(0.0, 0.0, 0.0, blendsWithFramebuffer(omL, omH) ? color.a : 1.0);
}
