#version 450
// Vertex modifications: each entry {key, value} of srcModifyPos overrides the screen position
// that the processing pass wrote. key = vertex * 2, plus 1 for a depth entry. XY entries carry
// two signed 16-bit quarter pixels (x high, y low); depth entries a 16.16 value. When two
// entries share a key, the later one wins: an invocation gives way to any later duplicate.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(push_constant) uniform RSPModifyCB { uint modifyCount; } cb;

layout(set = 0, binding = 1) uniform usamplerBuffer srcModifyPos;
layout(set = 0, binding = 2, std430) buffer ScreenPositions { vec4 screenPos[]; };

void main() {
    const uint i = gl_GlobalInvocationID.x;
    if (i >= cb.modifyCount) {
        return;
    }
    const uint key = texelFetch(srcModifyPos, int(2u * i)).r;
    for (uint later = i + 1u; later < cb.modifyCount; ++later) {
        if (texelFetch(srcModifyPos, int(2u * later)).r == key) {
            return;
        }
    }
    const uint value = texelFetch(srcModifyPos, int(2u * i + 1u)).r;
    const uint vertex = key >> 1;
    if ((key & 1u) != 0u) {
        screenPos[vertex].z = float(value) * (1.0 / 65536.0);
    } else {
        screenPos[vertex].x = float(int(value) >> 16) * 0.25;
        screenPos[vertex].y = float(int(value << 16) >> 16) * 0.25;
    }
}
