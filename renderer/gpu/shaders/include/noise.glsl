// The renderer's fixed-key random source: the Tiny Encryption Algorithm (16 cycles, the standard
// delta) enciphers a pair of words, and a linear congruential generator steps from the result.
// Including files enable GL_EXT_control_flow_attributes: the cycles are unrolled.
#ifndef LUMO_NOISE_GLSL
#define LUMO_NOISE_GLSL

// The fixed 128-bit key of every noise the raster modules make.
const uvec4 NoiseKey = uvec4(0xA341316Cu, 0xC8013EA4u, 0xAD90777Du, 0x7E95761Eu);

// Enciphers (v0, v1); returns the pair after 16 cycles.
uvec2 teaEncipher(uint v0, uint v1) {
    uint sum = 0u;
    [[unroll]] for (int i = 0; i < 16; ++i) {
        sum += 0x9E3779B9u;
        v0 += ((v1 << 4) + NoiseKey.x) ^ (v1 + sum) ^ ((v1 >> 5) + NoiseKey.y);
        v1 += ((v0 << 4) + NoiseKey.z) ^ (v0 + sum) ^ ((v0 >> 5) + NoiseKey.w);
    }
    return uvec2(v0, v1);
}

// Advances the generator and returns its low 24 bits as a value in [0, 1).
float nextRandom(inout uint state) {
    state = 1664525u * state + 1013904223u;
    return float(state & 0x00FFFFFFu) * (1.0 / 16777216.0);
}

#endif
