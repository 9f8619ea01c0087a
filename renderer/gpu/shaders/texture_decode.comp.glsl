#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Decodes a tile of texture memory (TMEM: a one-dimensional image of 4096 bytes) into an RGBA32
// texture, one invocation per texel.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform TextureDecodeCB {
    uvec2 Resolution;
    uint fmt;
    uint siz;
    uint address;
    uint stride;
    uint tlut;
    uint palette;
} cb;
layout(set = 0, binding = 1) uniform utexture1D TMEM;
layout(set = 0, binding = 2, rgba8) uniform writeonly image2D RGBA32;

uint tmemByte(uint address) { return texelFetch(TMEM, int(address), 0).r & 255u; }

#include "tmem_decode.glsl"

void main() {
    const uvec2 texel = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(texel, cb.Resolution))) {
        return;
    }
    const TmemTile tile = TmemTile(cb.fmt, cb.siz, cb.address, cb.stride, cb.tlut, cb.palette);
    imageStore(RGBA32, ivec2(texel), vec4(decodeTmemTexel(tile, texel.x, texel.y)) / 255.0);
}
