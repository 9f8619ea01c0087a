/* Small kernels (CRC-32, byte copy, 4x4 float matrices, insertion sort) for comparing
 * translated code over guest memory with the same C compiled natively and run on a MIPS
 * CPU. */
#ifndef TAVRIN_FIXTURE_KERNELS_H
#define TAVRIN_FIXTURE_KERNELS_H

#ifdef __mips__
#include <stdint.h>
#else
#include "tavrin/translated.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

void native_crc32_init(unsigned* table);
unsigned native_crc32(const unsigned* table, const unsigned char* p, unsigned n, unsigned crc);
void native_byte_copy(unsigned char* d, const unsigned char* s, unsigned n);
void native_mat4_mul(float* out, const float* a, const float* b, int count);
void native_insertion_sort(int* v, int n);

#ifndef __mips__
/* Translated from the MIPS code of the same C (mips-linux-gnu-gcc -O2 -march=vr4300).
 * crc32(a0 = bytes, a1 = count, a2 = crc) -> v0, reading its table at 0x80300000. */
#define KERNEL_CRC32_TABLE 0x80300000u
void func_80010000(uint8_t* rdram, tavrin_context* ctx); /* crc32 */
void func_8001004C(uint8_t* rdram, tavrin_context* ctx); /* byte_copy(a0 = dst, a1 = src, a2 = n) */
void func_80010070(uint8_t* rdram, tavrin_context* ctx); /* mat4_mul(a0 = out, a1 = a, a2 = b, a3 = count) */
void func_80010104(uint8_t* rdram, tavrin_context* ctx); /* insertion_sort(a0 = words, a1 = n) */
#endif

/* Deterministic inputs and result digests shared by the MIPS reference program and the
 * tests, so that both sides compute the same numbers. */
static inline uint32_t kernels_next(uint32_t* seed) {
    *seed = *seed * 1103515245u + 12345u;
    return *seed >> 8;
}
static inline uint32_t kernels_digest(uint32_t digest, uint32_t word) {
    for (int i = 0; i < 4; i++)
        digest = (digest ^ ((word >> (24 - 8 * i)) & 0xFFu)) * 16777619u;
    return digest;
}
#define KERNELS_DIGEST_START 2166136261u
#define KERNELS_BYTES 4096u
#define KERNELS_MATRICES 64
#define KERNELS_WORDS 500

#ifdef __cplusplus
}
#endif

#endif
