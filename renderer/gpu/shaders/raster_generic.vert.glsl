#version 450
// The ubershader's vertex module: the draw's description words come from DynamicRenderParams.
// Positions in framebuffer pixels (flags bit 0 clear) become clip space; then the screen scale
// and offset move them into the target; a primitive depth replaces z outside copy mode when the
// Z source is the primitive (other-mode low bit 2); y is flipped last. Colour goes to the smooth
// and the flat output.
#include "raster_interface.glsl"

layout(location = 0) in vec4 iPosition;
layout(location = 1) in vec2 iUV;
layout(location = 2) in vec4 iColor;

layout(location = 0) out vec2 oUV;
layout(location = 1) out vec4 oSmoothColor;
layout(location = 2) flat out vec4 oFlatColor;

void main() {
    const uint instanceIndex = instanceRenderIndices.records[gConstants.renderIndex].instanceIndex;
    const RenderParams rp = DynamicRenderParams.records[instanceIndex];
    vec4 position = iPosition;
    if ((rp.flags & 1u) == 0u) {
        const vec2 resolution = FbParams.resolution;
        position.xy = (position.xy - resolution * 0.5) / vec2(resolution.x * 0.5, -resolution.y * 0.5);
        position.xyz *= position.w;
    }
    position.xy = position.xy * gConstants.screenScale + gConstants.screenOffset * position.w;
    const bool copyMode = ((rp.omH >> 20) & 3u) == 2u;
    if (!copyMode && (rp.omL & 4u) != 0u) {
        position.z = rdpPrimDepth(instanceIndex).x * position.w;
    }
    position.y = -position.y;
    gl_Position = position;
    oUV = iUV;
    oSmoothColor = iColor;
    oFlatColor = iColor;
}
