#version 450
// The vertex template of the specialised raster shaders: the generic vertex module's behaviour
// with the description words as specialization constants (0 other-mode low, 1 other-mode high,
// 4 flags), each read through a one-line function so that no constant expression is formed on
// the constant itself. With FLAT_COLOR the colour also goes to the flat output.
#include "raster_interface.glsl"

layout(constant_id = 0) const uint rpOtherModeL = 0u;
layout(constant_id = 1) const uint rpOtherModeH = 0u;
layout(constant_id = 4) const uint rpFlagsValue = 0u;

uint otherModeL() { return rpOtherModeL; }
uint otherModeH() { return rpOtherModeH; }
uint flagsValue() { return rpFlagsValue; }

layout(location = 0) in vec4 iPosition;
layout(location = 1) in vec2 iUV;
layout(location = 2) in vec4 iColor;

layout(location = 0) out vec2 oUV;
layout(location = 1) out vec4 oSmoothColor;
#ifdef FLAT_COLOR
layout(location = 2) flat out vec4 oFlatColor;
#endif

void main() {
    const uint omL = otherModeL();
    const uint omH = otherModeH();
    const uint flags = flagsValue();
    vec4 position = iPosition;
    if ((flags & 1u) == 0u) {
        const vec2 resolution = FbParams.resolution;
        position.xy = (position.xy - resolution * 0.5) / vec2(resolution.x * 0.5, -resolution.y * 0.5);
        position.xyz *= position.w;
    }
    position.xy = position.xy * gConstants.screenScale + gConstants.screenOffset * position.w;
    if (((omH >> 20) & 3u) != 2u && (omL & 4u) != 0u) {
        const uint instanceIndex = instanceRenderIndices.records[gConstants.renderIndex].instanceIndex;
        position.z = rdpPrimDepth(instanceIndex).x * position.w;
    }
    position.y = -position.y;
    gl_Position = position;
    oUV = iUV;
    oSmoothColor = iColor;
#ifdef FLAT_COLOR
    oFlatColor = iColor;
#endif
}
