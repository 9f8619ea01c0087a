#version 450
#extension GL_EXT_control_flow_attributes : require
#extension GL_EXT_samplerless_texture_functions : require
#ifdef BINDLESS
#extension GL_EXT_nonuniform_qualifier : require
#endif
// The raster pixel modules: the display processor's pixel program (texture units, colour
// combiner, alpha compare, coverage and blender). GENERIC: the ubershader's, reading the draw's
// description words from DynamicRenderParams; otherwise a template whose words are specialization
// constants 0 to 4, each read through a one-line function so that every test on them folds.
// FLAT_COLOR: the module has the flat colour input; without it the smooth colour stands for the
// flat one. MULTISAMPLE: the multisample form (the decal background depth is multisampled).
// BINDLESS: the textures are runtime arrays indexed by the tile's texture index (descriptor
// indexing); without it the draw's tiles sit in eight texture slots, slot k holding the k-th tile of
// the draw, chosen by a switch over constant indices.
//
// The module is written for the renderer's SPIR-V reader and specializer: no loops (every loop is
// unrolled), fields taken with shifts and masks only, no calls left after optimisation.
#include "raster_interface.glsl"
#include "noise.glsl"

layout(set = 0, binding = 1) uniform FrameParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
} FrParams;

struct RDPTile {
    int fmt;
    int siz;
    int stride;
    int address;
    int palette;
    int masks;
    int maskt;
    float shifts;
    float shiftt;
    float uls;
    float ult;
    float lrs;
    float lrt;
    int cms;
    int cmt;
    uint nativeSampler;
};

layout(std430, set = 0, binding = 3) readonly buffer RDPTilesBuffer { RDPTile records[]; } RDPTiles;
// GPUTile records are 13 words: ulScale 0, tcScale 2, texelShift 4, texelMask 6, textureIndex 8,
// textureDimensions 9, flags 12 (read by word: the three-float member does not follow std430).
layout(std430, set = 0, binding = 4) readonly buffer GPUTilesBuffer { uint words[]; } GPUTiles;

layout(set = 0, binding = 7) uniform sampler gLinearWrapWrapSampler;
layout(set = 0, binding = 8) uniform sampler gLinearWrapMirrorSampler;
layout(set = 0, binding = 9) uniform sampler gLinearWrapClampSampler;
layout(set = 0, binding = 10) uniform sampler gLinearMirrorWrapSampler;
layout(set = 0, binding = 11) uniform sampler gLinearMirrorMirrorSampler;
layout(set = 0, binding = 12) uniform sampler gLinearMirrorClampSampler;
layout(set = 0, binding = 13) uniform sampler gLinearClampWrapSampler;
layout(set = 0, binding = 14) uniform sampler gLinearClampMirrorSampler;
layout(set = 0, binding = 15) uniform sampler gLinearClampClampSampler;

#ifdef BINDLESS
layout(set = 1, binding = 0) uniform texture2D gTextures[];
layout(set = 2, binding = 0) uniform utexture1D gTMEM[];
#else
layout(set = 1, binding = 0) uniform texture2D gTextures[8];
layout(set = 2, binding = 0) uniform utexture1D gTMEM[8];
#endif

#ifdef MULTISAMPLE
layout(set = 3, binding = 2) uniform texture2DMS gBackgroundDepth;
#else
layout(set = 3, binding = 2) uniform texture2D gBackgroundDepth;
#endif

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

// Bits of GPUTile.flags as the pixel program reads them.
const uint TileAlphaBit2 = 0x1u;     // alpha becomes bit 2 of its integer value
const uint TileRawCoordinate = 0x2u; // no native-grid snapping or 1/128 rounding; 1/8 rounding allowed
const uint TileRawDecode = 0x8u;     // decode from raw texture memory (with flags bit 8)
const uint TileHardwareSampled = 0x10u;
const uint TileHalfTexel = 0x20u;

// Description flags (ShaderDescription::Flags).
const uint FlagRectangle = 0x1u;
const uint FlagDepthClamp = 0x2u;
const uint FlagCulling = 0x4u;
const uint FlagSmoothShade = 0x8u;
const uint FlagBilinear = 0x10u;
const uint FlagDynamicTiles = 0x80u;
const uint FlagTmemDecode = 0x100u;
const uint FlagTexel0 = 0x20000u;
const uint FlagTexel1 = 0x40000u;
const uint FlagUpscaled = 0x8000000u;
const uint FlagNativeLod = 0x10000000u;
const uint FlagHighColor = 0x20000000u;

// The draw's display-processor parameters, by word (see raster_interface.glsl).
float rdpFloat(uint instanceIndex, uint word) {
    return uintBitsToFloat(instanceRDPParams.rdpWords[instanceIndex * RDPWordsPerRecord + word]);
}

vec4 rdpColor(uint instanceIndex, uint word) {
    return vec4(rdpFloat(instanceIndex, word), rdpFloat(instanceIndex, word + 1u), rdpFloat(instanceIndex, word + 2u),
                rdpFloat(instanceIndex, word + 3u));
}

vec3 rdpVector3(uint instanceIndex, uint word) {
    return vec3(rdpFloat(instanceIndex, word), rdpFloat(instanceIndex, word + 1u), rdpFloat(instanceIndex, word + 2u));
}

float rdpConvertK(uint instanceIndex, uint k) {
    return float(int(instanceRDPParams.rdpWords[instanceIndex * RDPWordsPerRecord + 26u + k])) / 255.0;
}

uint gpuTileWord(uint tile, uint word) { return GPUTiles.words[tile * 13u + word]; }
float gpuTileFloat(uint tile, uint word) { return uintBitsToFloat(GPUTiles.words[tile * 13u + word]); }
vec2 gpuTileVec2(uint tile, uint word) { return vec2(gpuTileFloat(tile, word), gpuTileFloat(tile, word + 1u)); }

// Texture access. `tile` is the tile's record index, `slot` its place in the draw's tile range.
vec4 fetchTexture(uint tile, uint slot, ivec2 c, int lod) {
#ifdef BINDLESS
    return texelFetch(gTextures[nonuniformEXT(gpuTileWord(tile, 8u))], c, lod);
#else
    switch (slot) {
    case 0u: return texelFetch(gTextures[0], c, lod);
    case 1u: return texelFetch(gTextures[1], c, lod);
    case 2u: return texelFetch(gTextures[2], c, lod);
    case 3u: return texelFetch(gTextures[3], c, lod);
    case 4u: return texelFetch(gTextures[4], c, lod);
    case 5u: return texelFetch(gTextures[5], c, lod);
    case 6u: return texelFetch(gTextures[6], c, lod);
    default: return texelFetch(gTextures[7], c, lod);
    }
#endif
}

#ifdef BINDLESS
#define TEXTURE_OF(tile, slot) gTextures[nonuniformEXT(gpuTileWord(tile, 8u))]
vec4 sampleLinear(uint number, uint tile, uint slot, vec2 uv, vec2 dx, vec2 dy) {
    switch (number) {
    case 1u: return textureGrad(sampler2D(TEXTURE_OF(tile, slot), gLinearWrapWrapSampler), uv, dx, dy);
    case 2u: return textureGrad(sampler2D(TEXTURE_OF(tile, slot), gLinearWrapMirrorSampler), uv, dx, dy);
    case 3u: return textureGrad(sampler2D(TEXTURE_OF(tile, slot), gLinearWrapClampSampler), uv, dx, dy);
    case 4u: return textureGrad(sampler2D(TEXTURE_OF(tile, slot), gLinearMirrorWrapSampler), uv, dx, dy);
    case 5u: return textureGrad(sampler2D(TEXTURE_OF(tile, slot), gLinearMirrorMirrorSampler), uv, dx, dy);
    case 6u: return textureGrad(sampler2D(TEXTURE_OF(tile, slot), gLinearMirrorClampSampler), uv, dx, dy);
    case 7u: return textureGrad(sampler2D(TEXTURE_OF(tile, slot), gLinearClampWrapSampler), uv, dx, dy);
    case 8u: return textureGrad(sampler2D(TEXTURE_OF(tile, slot), gLinearClampMirrorSampler), uv, dx, dy);
    default: return textureGrad(sampler2D(TEXTURE_OF(tile, slot), gLinearClampClampSampler), uv, dx, dy);
    }
}
#else
vec4 sampleLinearSlot(uint number, texture2D t, vec2 uv, vec2 dx, vec2 dy) {
    switch (number) {
    case 1u: return textureGrad(sampler2D(t, gLinearWrapWrapSampler), uv, dx, dy);
    case 2u: return textureGrad(sampler2D(t, gLinearWrapMirrorSampler), uv, dx, dy);
    case 3u: return textureGrad(sampler2D(t, gLinearWrapClampSampler), uv, dx, dy);
    case 4u: return textureGrad(sampler2D(t, gLinearMirrorWrapSampler), uv, dx, dy);
    case 5u: return textureGrad(sampler2D(t, gLinearMirrorMirrorSampler), uv, dx, dy);
    case 6u: return textureGrad(sampler2D(t, gLinearMirrorClampSampler), uv, dx, dy);
    case 7u: return textureGrad(sampler2D(t, gLinearClampWrapSampler), uv, dx, dy);
    case 8u: return textureGrad(sampler2D(t, gLinearClampMirrorSampler), uv, dx, dy);
    default: return textureGrad(sampler2D(t, gLinearClampClampSampler), uv, dx, dy);
    }
}
vec4 sampleLinear(uint number, uint tile, uint slot, vec2 uv, vec2 dx, vec2 dy) {
    switch (slot) {
    case 0u: return sampleLinearSlot(number, gTextures[0], uv, dx, dy);
    case 1u: return sampleLinearSlot(number, gTextures[1], uv, dx, dy);
    case 2u: return sampleLinearSlot(number, gTextures[2], uv, dx, dy);
    case 3u: return sampleLinearSlot(number, gTextures[3], uv, dx, dy);
    case 4u: return sampleLinearSlot(number, gTextures[4], uv, dx, dy);
    case 5u: return sampleLinearSlot(number, gTextures[5], uv, dx, dy);
    case 6u: return sampleLinearSlot(number, gTextures[6], uv, dx, dy);
    default: return sampleLinearSlot(number, gTextures[7], uv, dx, dy);
    }
}
#endif

// The texture memory of the tile being decoded (tmemByte reads it for the shared decoder).
uint gTmemTile;
uint gTmemSlot;

uint tmemByte(uint address) {
    const int a = int(address & 4095u);
#ifdef BINDLESS
    return texelFetch(gTMEM[nonuniformEXT(gpuTileWord(gTmemTile, 8u))], a, 0).r & 255u;
#else
    switch (gTmemSlot) {
    case 0u: return texelFetch(gTMEM[0], a, 0).r & 255u;
    case 1u: return texelFetch(gTMEM[1], a, 0).r & 255u;
    case 2u: return texelFetch(gTMEM[2], a, 0).r & 255u;
    case 3u: return texelFetch(gTMEM[3], a, 0).r & 255u;
    case 4u: return texelFetch(gTMEM[4], a, 0).r & 255u;
    case 5u: return texelFetch(gTMEM[5], a, 0).r & 255u;
    case 6u: return texelFetch(gTMEM[6], a, 0).r & 255u;
    default: return texelFetch(gTMEM[7], a, 0).r & 255u;
    }
#endif
}

#include "tmem_decode.glsl"

// Floored remainder of integers (b not zero).
int floorMod(int a, int b) {
    const int r = a - (a / b) * b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Hardware addressing of a nearest sample at texel x of a size-n axis: 0 wrap, 1 mirror, 2 clamp.
int hardwareAddress(int x, int n, uint mode) {
    if (mode == 0u) {
        return floorMod(x, n);
    }
    if (mode == 1u) {
        const int p = floorMod(x, 2 * n);
        return p >= n ? 2 * n - 1 - p : p;
    }
    return clamp(x, 0, n - 1);
}

// The emulated addressing of one axis (clamp, mask and mirror, then the tile copy's mask and shift).
int emulatedAddress(float x, uint mode, float s, float lo, float hi, int maskSize, uint texelMask, uint texelShift) {
    if ((mode & 2u) != 0u) {
        const float limit = roundEven(s * hi) / 4.0 - roundEven(s * lo) / 4.0 + roundEven(s - 1.0);
        x = max(min(x, limit), 0.0);
    }
    int v = int(floor(x));
    const int m = int(roundEven(s * float(maskSize)));
    if (m != 0) {
        if ((mode & 1u) != 0u && m > 0 && floorMod(v, 2 * m) >= m) {
            v = m - 1 - floorMod(v, m);
        } else {
            v = floorMod(v, m);
        }
    }
    return int((uint(v) & texelMask) + texelShift);
}

struct TileSampling {
    uint tile; // record index
    uint slot; // place in the draw's tile range
    uint cms;
    uint cmt;
    uint nativeSampler;
};

// One tap at integer texel position p of a level: decoded from texture memory when `raw`, else
// fetched from the tile's texture (hardware addressing for a native sampler, emulated otherwise).
vec4 tap(TileSampling ts, RDPTile rt, vec2 p, int level, float levelScale, vec2 tcScale, vec2 dims, bool raw,
         uint tlut) {
    const bool hardware = ts.nativeSampler != 0u && !raw;
    ivec2 c;
    if (hardware) {
        const ivec2 n = max(ivec2(dims), ivec2(1));
        const uint number = ts.nativeSampler;
        const bool known = number <= 9u;
        const uint modeU = !known ? 2u : (number <= 3u ? 0u : (number <= 6u ? 1u : 2u));
        const uint modeV = !known ? 2u
                         : ((number == 1u || number == 4u || number == 7u)
                                ? 0u
                                : ((number == 2u || number == 5u || number == 8u) ? 1u : 2u));
        c = ivec2(hardwareAddress(int(p.x), n.x, modeU), hardwareAddress(int(p.y), n.y, modeV));
    } else {
        const uvec2 shift = uvec2(gpuTileWord(ts.tile, 4u), gpuTileWord(ts.tile, 5u));
        const uvec2 mask = uvec2(gpuTileWord(ts.tile, 6u), gpuTileWord(ts.tile, 7u));
        c = ivec2(emulatedAddress(p.x, ts.cms, tcScale.x, rt.uls, rt.lrs, rt.masks, mask.x, shift.x),
                  emulatedAddress(p.y, ts.cmt, tcScale.y, rt.ult, rt.lrt, rt.maskt, mask.y, shift.y));
    }
    if (raw) {
        gTmemTile = ts.tile;
        gTmemSlot = ts.slot;
        TmemTile t;
        t.fmt = uint(rt.fmt);
        t.siz = uint(rt.siz) & 3u;
        t.address = uint(rt.address);
        t.stride = uint(rt.stride);
        t.tlut = tlut;
        t.palette = uint(rt.palette) & 15u;
        return vec4(decodeTmemTexel(t, uint(c.x), uint(c.y))) / 255.0;
    }
    // Never outside the level's texels.
    const ivec2 size = max(ivec2(dims * levelScale), ivec2(1));
    return fetchTexture(ts.tile, ts.slot, clamp(c, ivec2(0), size - 1), hardware ? 0 : level);
}

// The four-tap (or one-tap) texel of one level.
vec4 sampleLevel(TileSampling ts, RDPTile rt, vec2 tc, int level, vec2 tcScale, vec2 dims, bool raw, uint tlut,
                 bool fourTaps, bool bilinear, bool averageAtCentre) {
    const float levelScale = 1.0 / float(1 << level);
    const vec2 c = tc * levelScale;
    const vec2 s = tcScale * levelScale;
    const vec2 i = floor(c);
    const vec4 t0 = tap(ts, rt, i, level, levelScale, s, dims, raw, tlut);
    if (!fourTaps) {
        return t0;
    }
    const vec4 t1 = tap(ts, rt, i + vec2(0.0, 1.0), level, levelScale, s, dims, raw, tlut);
    const vec4 t2 = tap(ts, rt, i + vec2(1.0, 0.0), level, levelScale, s, dims, raw, tlut);
    const vec4 t3 = tap(ts, rt, i + vec2(1.0, 1.0), level, levelScale, s, dims, raw, tlut);
    const vec2 f = c - i;
    if (bilinear) {
        return mix(mix(t0, t2, f.x), mix(t1, t3, f.x), f.y);
    }
    if (averageAtCentre && abs(f.x - 0.5) <= 1.0 / 128.0 && abs(f.y - 0.5) <= 1.0 / 128.0) {
        return (t0 + t1 + t2 + t3) * 0.25;
    }
    if (f.x + f.y < 1.0) {
        return t0 + (t2 - t0) * f.x + (t1 - t0) * f.y;
    }
    return t3 + (t1 - t3) * (1.0 - f.x) + (t2 - t3) * (1.0 - f.y);
}

// One texel of a tile: the coordinate shifted, rounded and offset into the tile, then sampled (hardware
// sampler, mip levels or texture-memory decode) and the alpha reduced to one bit where the tile asks.
vec4 texel(TileSampling ts, vec2 uv, vec2 uvNative, vec2 uvDx, vec2 uvDy, bool secondOfOneCycleRectangle,
           uint omH, uint flags) {
    const RDPTile rt = RDPTiles.records[ts.tile];
    const uint tileFlags = gpuTileWord(ts.tile, 12u);
    const vec2 ulScale = gpuTileVec2(ts.tile, 0u);
    const vec2 tcScale = gpuTileVec2(ts.tile, 2u);
    const vec3 dims = vec3(gpuTileFloat(ts.tile, 9u), gpuTileFloat(ts.tile, 10u), gpuTileFloat(ts.tile, 11u));
    const bool rawCoordinate = (tileFlags & TileRawCoordinate) != 0u;
    const bool copyMode = ((omH >> 20) & 3u) == 2u;
    const bool filtering = ((omH >> 12) & 3u) != 0u && !copyMode;

    vec2 c = rawCoordinate ? uv : uvNative;
    if ((flags & FlagRectangle) == 0u && (omH & 0x80000u) == 0u) {
        c *= 0.5;
    }
    c *= vec2(rt.shifts, rt.shiftt);
    if (!rawCoordinate) {
        c = roundEven(c * 128.0) / 128.0;
    }
    if (secondOfOneCycleRectangle) {
        c.x += 1.0;
    }
    if ((tileFlags & TileHalfTexel) != 0u) {
        c += 0.5;
    }
    vec2 tc = c * tcScale - vec2(rt.uls, rt.ult) * ulScale * 0.25;
    if (!filtering && (flags & FlagBilinear) == 0u && rawCoordinate) {
        tc = roundEven(tc * 8.0) / 8.0;
    }

    vec4 result;
    const bool hardware = (tileFlags & TileHardwareSampled) != 0u;
    if (hardware && ts.nativeSampler >= 1u && ts.nativeSampler <= 9u) {
        const vec2 gradientScale = max(dims.xy, vec2(1.0)) / tcScale;
        result = sampleLinear(ts.nativeSampler, ts.tile, ts.slot, tc / max(dims.xy, vec2(1.0)),
                              uvDx / gradientScale, uvDy / gradientScale);
    } else {
        const bool raw = (flags & FlagTmemDecode) != 0u && (tileFlags & TileRawDecode) != 0u;
        const uint tlut = ((omH >> 14) & 3u) << 14;
        const bool fourTaps = filtering || (flags & FlagBilinear) != 0u;
        const bool bilinear = (flags & FlagBilinear) != 0u;
        const bool average = ((omH >> 12) & 3u) == 3u;
        if (hardware && ts.nativeSampler == 0u) {
            const vec2 dx = uvDx * tcScale;
            const vec2 dy = uvDy * tcScale;
            const float m = max(0.5 * log2(max(dot(dx, dx), dot(dy, dy))) - 0.25, 0.0);
            const float lastLevel = max(dims.z - 1.0, 0.0);
            const int level0 = int(min(floor(m), lastLevel));
            const int level1 = int(min(floor(m) + 1.0, lastLevel));
            // Replacement textures are never decoded from texture memory.
            const vec4 a = sampleLevel(ts, rt, tc, level0, tcScale, dims.xy, false, 0u, fourTaps, bilinear, average);
            const vec4 b = sampleLevel(ts, rt, tc, level1, tcScale, dims.xy, false, 0u, fourTaps, bilinear, average);
            result = mix(a, b, fract(m));
        } else {
            result = sampleLevel(ts, rt, tc, 0, tcScale, dims.xy, raw, tlut, fourTaps, bilinear, average);
        }
    }
    if ((tileFlags & TileAlphaBit2) != 0u) {
        const float scale = (flags & FlagHighColor) != 0u ? 65535.0 : 255.0;
        result.a = (uint(round(result.a * scale)) & 4u) != 0u ? 1.0 : 0.0;
    }
    return result;
}

// The combiner's inputs for one cycle.
struct CombinerInputs {
    vec4 combined;
    vec4 texel0;
    vec4 texel1;
    vec4 prim;
    vec4 shade;
    vec4 env;
    vec3 keyCenter;
    vec3 keyScale;
    float k4;
    float k5;
    float lodFraction;
    float primLodFraction;
    float noise;
};

vec3 colorInput(uint code, CombinerInputs v) {
    if (code == 0u) return v.combined.rgb;
    if (code == 1u) return v.texel0.rgb;
    if (code == 2u) return v.texel1.rgb;
    if (code == 3u) return v.prim.rgb;
    if (code == 4u) return v.shade.rgb;
    if (code == 5u) return v.env.rgb;
    return vec3(0.0);
}

vec3 inputA(uint code, CombinerInputs v) {
    if (code == 6u) return vec3(1.0);
    if (code == 7u) return vec3(v.noise);
    return colorInput(code, v);
}

vec3 inputB(uint code, CombinerInputs v) {
    if (code == 6u) return v.keyCenter;
    if (code == 7u) return vec3(v.k4);
    return colorInput(code, v);
}

vec3 inputC(uint code, CombinerInputs v) {
    if (code == 6u) return v.keyScale;
    if (code == 7u) return vec3(v.combined.a);
    if (code == 8u) return vec3(v.texel0.a);
    if (code == 9u) return vec3(v.texel1.a);
    if (code == 10u) return vec3(v.prim.a);
    if (code == 11u) return vec3(v.shade.a);
    if (code == 12u) return vec3(v.env.a);
    if (code == 13u) return vec3(v.lodFraction);
    if (code == 14u) return vec3(v.primLodFraction);
    if (code == 15u) return vec3(v.k5);
    return colorInput(code, v);
}

vec3 inputD(uint code, CombinerInputs v) {
    if (code == 6u) return vec3(1.0);
    return colorInput(code, v);
}

float alphaInput(uint code, CombinerInputs v) {
    if (code == 0u) return v.combined.a;
    if (code == 1u) return v.texel0.a;
    if (code == 2u) return v.texel1.a;
    if (code == 3u) return v.prim.a;
    if (code == 4u) return v.shade.a;
    if (code == 5u) return v.env.a;
    if (code == 6u) return 1.0;
    return 0.0;
}

float alphaInputC(uint code, CombinerInputs v) {
    if (code == 0u) return v.lodFraction;
    if (code == 6u) return v.primLodFraction;
    return alphaInput(code, v);
}

// (A - B) * C + D for colour and alpha.
vec4 combineCycle(uint a, uint b, uint c, uint d, uint aa, uint ab, uint ac, uint ad, CombinerInputs v) {
    const vec3 rgb = (inputA(a, v) - inputB(b, v)) * inputC(c, v) + inputD(d, v);
    const float alpha = (alphaInput(aa, v) - alphaInput(ab, v)) * alphaInputC(ac, v) + alphaInput(ad, v);
    return vec4(rgb, alpha);
}

// The wrap of the combiner's 9-bit arithmetic.
float wrapChannel(float x, float low, float high) {
    x = x <= low ? x + 512.0 / 255.0 : x;
    return x >= high ? x - 512.0 / 255.0 : x;
}

vec4 wrapCombined(vec4 x, bool combinedInC) {
    const float low = combinedInC ? -256.0 / 255.0 : -128.5 / 255.0;
    const float high = combinedInC ? 256.0 / 255.0 : 383.5 / 255.0;
    return vec4(wrapChannel(x.r, low, high), wrapChannel(x.g, low, high), wrapChannel(x.b, low, high),
                wrapChannel(x.a, -128.5 / 255.0, 383.5 / 255.0));
}

// Blender inputs: P and M (0 the cycle's colour input, 1 the framebuffer, 2 blend, 3 fog), A (0 the
// combiner's alpha, 1 fog alpha, 2 shade alpha, 3 zero) and B (0 one minus A, 1 and 2 one, 3 zero).
vec3 blenderColor(uint code, vec3 colorInput, vec3 blendColor, vec3 fogColor) {
    if (code == 0u) return colorInput;
    if (code == 2u) return blendColor;
    if (code == 3u) return fogColor;
    return vec3(0.0);
}

float blenderA(uint code, float combinedAlpha, float fogAlpha, float shadeAlpha) {
    if (code == 0u) return combinedAlpha;
    if (code == 1u) return fogAlpha;
    if (code == 2u) return shadeAlpha;
    return 0.0;
}

float blenderB(uint code, float a) {
    if (code == 0u) return 1.0 - a;
    if (code == 3u) return 0.0;
    return 1.0;
}

// Whether the blender reads the framebuffer colour (the pipeline's dual-source blending).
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
    const RenderIndices ri = instanceRenderIndices.records[gConstants.renderIndex];
    const uint instanceIndex = ri.instanceIndex;
#ifdef GENERIC
    const RenderParams rp = DynamicRenderParams.records[instanceIndex];
    const uint omL = rp.omL, omH = rp.omH, ccL = rp.ccL, ccH = rp.ccH, flags = rp.flags;
#else
    const uint omL = otherModeL(), omH = otherModeH(), ccL = colorCombinerL(), ccH = colorCombinerH();
    const uint flags = flagsValue();
#endif
    // Derivatives first, while every fragment of the quad is alive.
    const vec2 uvDx = dFdx(vertexUV);
    const vec2 uvDy = dFdy(vertexUV);
    const float zDx = dFdx(gl_FragCoord.z);
    const float zDy = dFdy(gl_FragCoord.z);

    const uint cycle = (omH >> 20) & 3u;
    const bool copyMode = cycle == 2u;
    const bool twoCycle = cycle == 1u;
    const bool fillMode = cycle == 3u;
#ifdef GENERIC
    // Culling in the shader (specialised pipelines cull in hardware).
    if (!copyMode && (flags & FlagCulling) != 0u && gl_FrontFacing) {
        discard;
    }
#endif
#if defined(FLAT_COLOR) || defined(GENERIC)
    const vec4 shade = (flags & FlagSmoothShade) != 0u ? vertexSmoothColor : vec4(vertexFlatColor.rgb, vertexSmoothColor.a);
#else
    const vec4 shade = vertexSmoothColor;
#endif

    // The random source.
    const uvec2 pixel = uvec2(gl_FragCoord.xy);
    uint random = teaEncipher(FrParams.frameCount, instanceIndex * pixel.y * pixel.x).x;
    const float noise = nextRandom(random);
    const float ditherThreshold = nextRandom(random);

    // Depth range.
    const bool depthClamp = (flags & FlagDepthClamp) != 0u;
    const float depthLimit = ((flags & FlagRectangle) == 0u && (omL & 0x4u) == 0u) ? 0.998046875 : 1.0;
    const float z = gl_FragCoord.z;
    if (z > depthLimit || (!depthClamp && z < 0.0)) {
        discard;
    }

    // Decal depth.
    if (((omL >> 10) & 3u) == 3u) {
        const ivec2 at = ivec2(gl_FragCoord.xy);
#ifdef MULTISAMPLE
        const uint samples = 1u << ((flags >> 30) & 3u);
        float sum = 0.0;
        [[unroll]] for (int s = 0; s < 8; ++s) {
            if (uint(s) < samples) {
                sum += texelFetch(gBackgroundDepth, at, s).r;
            }
        }
        const float bg = sum / float(samples);
#else
        const float bg = texelFetch(gBackgroundDepth, at, 0).r;
#endif
        const vec2 primDepth = rdpPrimDepth(instanceIndex);
        const float dz = (omL & 0x4u) != 0u ? primDepth.y : (abs(zDx) + abs(zDy)) * FbParams.resolutionScale.y;
        const uint q = uint(round(clamp(bg, 0.0, 1.0) * 262143.0));
        const uint e = (q & 0x20000u) == 0u ? 0u : ((q & 0x10000u) == 0u ? 1u : ((q & 0x8000u) == 0u ? 2u : 3u));
        const float zz = depthClamp ? max(z, 0.0) : z;
        if (abs(zz - bg) > max(0.0005 / float(1u << e), dz)) {
            discard;
        }
    }

    // Texturing: the native-grid coordinate, the level of detail and the two texels.
    vec2 uvNative = vertexUV;
    if ((flags & FlagUpscaled) == 0u) {
        const vec2 k = mod(vec2(floor(gl_FragCoord.x) + FbParams.horizontalMisalignment, floor(gl_FragCoord.y)),
                           FbParams.resolutionScale.y);
        uvNative = vertexUV - k * vec2(uvDx.x, uvDy.y);
    }
    const vec2 primLod = vec2(rdpFloat(instanceIndex, 4u), rdpFloat(instanceIndex, 5u));
    const uint tileCount = max(ri.rdpTileCount, 1u);
    uint firstTile = 0u;
    uint secondTile = 1u;
    float lodFraction = 1.0;
    if ((omH & 0x10000u) != 0u) {
        const bool sharpen = (omH & 0x20000u) != 0u;
        const bool detail = (omH & 0x40000u) != 0u;
        const float lodScale = (flags & FlagNativeLod) != 0u ? 1.0 : FbParams.resolutionScale.y;
        float l = max(max(abs(uvDx.x), abs(uvDx.y)), max(abs(uvDy.x), abs(uvDy.y))) * lodScale;
        if (sharpen || detail) {
            l = max(l, primLod.y);
        }
        float t = floor(log2(l));
        float frac = l / exp2(max(t, 0.0)) - 1.0;
        if (sharpen && l < 1.0) {
            frac = l - 1.0;
        }
        if (detail) {
            t += 1.0;
            frac = frac < 0.0 ? l : frac;
        } else if (t >= float(tileCount) - 1.0) {
            frac = 1.0;
        }
        if (!sharpen && !detail) {
            frac = max(frac, 0.0);
        } else {
            t = max(t, 0.0);
        }
        const float lastTile = float(tileCount - 1u);
        firstTile = uint(clamp(t, 0.0, lastTile));
        secondTile = uint(clamp(t + 1.0, 0.0, lastTile));
        lodFraction = frac;
    }
    const bool oneCycle = cycle == 0u;
    const bool dynamicTiles = (flags & FlagDynamicTiles) != 0u;
    vec4 texel0 = vec4(0.0, 0.0, 0.0, 1.0);
    vec4 texel1 = vec4(0.0, 0.0, 0.0, 1.0);
    if ((flags & FlagTexel0) != 0u) {
        TileSampling ts;
        ts.slot = firstTile;
        ts.tile = ri.rdpTileIndex + firstTile;
        ts.cms = dynamicTiles ? uint(RDPTiles.records[ts.tile].cms) & 3u : (flags >> 9) & 3u;
        ts.cmt = dynamicTiles ? uint(RDPTiles.records[ts.tile].cmt) & 3u : (flags >> 11) & 3u;
        ts.nativeSampler = dynamicTiles ? RDPTiles.records[ts.tile].nativeSampler & 15u : (flags >> 19) & 15u;
        texel0 = texel(ts, vertexUV, uvNative, uvDx, uvDy, false, omH, flags);
    }
    if ((flags & FlagTexel1) != 0u) {
        TileSampling ts;
        ts.slot = oneCycle ? firstTile : secondTile;
        ts.tile = ri.rdpTileIndex + ts.slot;
        const uint modes = oneCycle ? (flags >> 9) : (flags >> 13);
        const uint number = oneCycle ? (flags >> 19) : (flags >> 23);
        ts.cms = dynamicTiles ? uint(RDPTiles.records[ts.tile].cms) & 3u : modes & 3u;
        ts.cmt = dynamicTiles ? uint(RDPTiles.records[ts.tile].cmt) & 3u : (modes >> 2) & 3u;
        ts.nativeSampler = dynamicTiles ? RDPTiles.records[ts.tile].nativeSampler & 15u : number & 15u;
        texel1 = texel(ts, vertexUV, uvNative, uvDx, uvDy, oneCycle && (flags & FlagRectangle) != 0u, omH, flags);
    }

    // The colour combiner.
    CombinerInputs v;
    v.combined = vec4(0.0);
    v.texel0 = texel0;
    v.texel1 = texel1;
    v.prim = rdpColor(instanceIndex, 0u);
    v.shade = shade;
    v.env = rdpColor(instanceIndex, 8u);
    v.keyCenter = rdpVector3(instanceIndex, 20u);
    v.keyScale = rdpVector3(instanceIndex, 23u);
    v.k4 = rdpConvertK(instanceIndex, 4u);
    v.k5 = rdpConvertK(instanceIndex, 5u);
    v.lodFraction = lodFraction;
    v.primLodFraction = primLod.x;
    v.noise = noise;
    const uint c2 = ccL & 0x1Fu;
    vec4 combined;
    float compareAlpha;
    if (copyMode) {
        combined = texel0;
        compareAlpha = texel0.a;
    } else if (twoCycle) {
        const vec4 first = combineCycle((ccL >> 20) & 0xFu, (ccH >> 28) & 0xFu, (ccL >> 15) & 0x1Fu, (ccH >> 15) & 0x7u,
                                        (ccL >> 12) & 0x7u, (ccH >> 12) & 0x7u, (ccL >> 9) & 0x7u, (ccH >> 9) & 0x7u, v);
        v.combined = wrapCombined(first, c2 == 0u);
        compareAlpha = clamp(wrapChannel(first.a, -128.5 / 255.0, 383.5 / 255.0), 0.0, 1.0);
        v.texel0 = texel1;
        v.texel1 = texel0;
        const vec4 second = combineCycle((ccL >> 5) & 0xFu, (ccH >> 24) & 0xFu, c2, (ccH >> 6) & 0x7u, (ccH >> 21) & 0x7u,
                                         (ccH >> 3) & 0x7u, (ccH >> 18) & 0x7u, ccH & 0x7u, v);
        combined = clamp(wrapCombined(second, false), 0.0, 1.0);
    } else {
        const vec4 only = combineCycle((ccL >> 5) & 0xFu, (ccH >> 24) & 0xFu, c2, (ccH >> 6) & 0x7u, (ccH >> 21) & 0x7u,
                                       (ccH >> 3) & 0x7u, (ccH >> 18) & 0x7u, ccH & 0x7u, v);
        combined = clamp(wrapCombined(only, false), 0.0, 1.0);
        compareAlpha = combined.a;
    }

    // Alpha compare.
    const uint compare = omL & 3u;
    if ((compare == 1u && compareAlpha < rdpFloat(instanceIndex, 19u)) ||
        (compare == 3u && compareAlpha < ditherThreshold)) {
        discard;
    }

    // Coverage.
    const float scale = (flags & FlagHighColor) != 0u ? 65535.0 : 255.0;
    const float cvg = (8.0 / scale) * ((omL & 0x1000u) != 0u ? combined.a : 1.0);
    if (cvg < 1.0 / scale) {
        discard;
    }

    // The blender.
    const vec4 fog = rdpColor(instanceIndex, 12u);
    const vec4 blend = rdpColor(instanceIndex, 16u);
    const bool force = (omL & 0x4000u) != 0u;
    const uint p1 = (omL >> 30) & 3u, a1 = (omL >> 26) & 3u, m1 = (omL >> 22) & 3u, b1 = (omL >> 18) & 3u;
    const uint p2 = (omL >> 28) & 3u, a2 = (omL >> 24) & 3u, m2 = (omL >> 20) & 3u, b2 = (omL >> 16) & 3u;
    const uint special = (flags >> 5) & 3u;
    vec3 color = vec3(0.0);
    float factor = 1.0;
    if (copyMode) {
        color = texel0.rgb;
    } else if (fillMode) {
        color = combined.rgb;
    } else if (special == 1u) {
        color = combined.rgb;
        factor = combined.a * combined.a;
    } else if (special == 2u) {
        color = p1 == 1u ? vec3(1.0) : blenderColor(p1, combined.rgb, blend.rgb, fog.rgb);
        factor = blenderA(a1, combined.a, fog.a, shade.a) * blenderA(a2, combined.a, fog.a, shade.a);
    } else if (special == 3u) {
        color = vec3(0.0);
        factor = 0.0;
    } else {
        // The first cycle.
        const float a = blenderA(a1, combined.a, fog.a, shade.a);
        const float b = blenderB(b1, a);
        const vec3 p = blenderColor(p1, combined.rgb, blend.rgb, fog.rgb);
        const vec3 m = blenderColor(m1, combined.rgb, blend.rgb, fog.rgb);
        const bool single = a1 == 3u || b1 == 3u || (p1 == m1 && b1 == 0u);
        bool deferred = false;
        uint remembered = 0u;
        if (!twoCycle && !force) {
            color = p1 == 1u ? vec3(0.0) : p;
            factor = p1 == 1u ? 0.0 : 1.0;
        } else if (single) {
            if (!twoCycle) {
                const bool framebuffer = p1 == 1u || m1 == 1u;
                color = framebuffer ? vec3(0.0) : (a1 == 3u ? m : p);
                factor = framebuffer ? 0.0 : 1.0;
            } else {
                deferred = true;
                remembered = a1 == 3u ? m1 : p1;
                color = vec3(0.0);
                factor = 0.0;
            }
        } else if (p1 == 1u || m1 == 1u) {
            color = p1 == 1u ? m : p;
            factor = p1 == 1u ? 1.0 - a : a;
        } else {
            color = mod(p * a + m * b, 263.0 / 255.0) / max(a + b, 1.0 / 255.0);
            factor = 1.0;
        }
        if (twoCycle) {
            // The second cycle: input 0 is the first cycle's colour, or the combiner's after a deferred one.
            const vec3 firstColor = color;
            const vec3 input0 = deferred ? combined.rgb : firstColor;
            if (!force) {
                color = p2 == 1u ? firstColor : blenderColor(p2, input0, blend.rgb, fog.rgb);
                factor = p2 == 1u ? 0.0 : 1.0;
            } else {
                const uint p = (deferred && p2 == 0u) ? remembered : p2;
                const uint m = (deferred && m2 == 0u) ? remembered : m2;
                const float a = blenderA(a2, combined.a, fog.a, shade.a);
                const float b = blenderB(b2, a);
                const vec3 pc = blenderColor(p, combined.rgb, blend.rgb, fog.rgb);
                const vec3 mc = blenderColor(m, combined.rgb, blend.rgb, fog.rgb);
                const vec3 pv = p2 == 0u && !deferred ? firstColor : pc;
                const vec3 mv = m2 == 0u && !deferred ? firstColor : mc;
                if (a2 == 3u || b2 == 3u || (p == m && b2 == 0u)) {
                    const bool framebuffer = p == 1u || m == 1u;
                    color = framebuffer ? firstColor : (a2 == 3u ? mv : pv);
                    factor = framebuffer ? 0.0 : 1.0;
                } else if (p == 1u || m == 1u) {
                    color = p == 1u ? mv : pv;
                    factor = p == 1u ? 1.0 - a : a;
                } else {
                    color = mod(pv * a + mv * b, 263.0 / 255.0) / max(a + b, 1.0 / 255.0);
                    factor = 1.0;
                }
            }
        }
    }

    // Outputs: the coverage as alpha, the blend factor, the inspector's highlight.
    const uint destination = (omL >> 8) & 3u;
    float alpha = min(cvg, 7.0 / scale);
    alpha = destination == 1u ? cvg : alpha;
    alpha = destination == 2u ? 7.0 / scale : alpha;
    alpha = destination == 3u ? 0.0 : alpha;
    vec4 result = vec4(color, alpha);
    if (ri.highlightColor != 0u) {
        const uint h = ri.highlightColor;
        const vec4 highlight = vec4(float(h >> 24), float((h >> 16) & 255u), float((h >> 8) & 255u), float(h & 255u)) / 255.0;
        result = mix(result, highlight, highlight.a);
    }
#ifdef GENERIC
    if (FrParams.viewUbershaders != 0u) {
        result.rgb = mix(result.rgb, vec3(1.0, 0.0, 0.0), 0.5);
    }
#endif
    pixelColor = result;
    pixelAlpha = vec4(1.0, 1.0, 1.0, blendsWithFramebuffer(omL, omH) ? factor : 1.0);
}
