/* The fixture kernels run on a MIPS CPU (under qemu-mips-static): prints the digests of
 * their results for the shared deterministic inputs. */
#include <stdio.h>
#include <string.h>

#include "kernels.h"

/* Builds the inputs from one seed, runs each kernel on them and prints one digest line per kernel.
   The generator state carries over from bytes to matrices to words, so another program must draw
   in this same order to get equal digests. */
int main(void) {
    static unsigned table[256];
    static unsigned char bytes[KERNELS_BYTES], copy[KERNELS_BYTES + 1];
    static float a[16 * KERNELS_MATRICES], b[16], out[16 * KERNELS_MATRICES];
    static int words[KERNELS_WORDS];
    uint32_t seed = 1;
    unsigned i;

    native_crc32_init(table);
    for (i = 0; i < KERNELS_BYTES; i++)
        bytes[i] = (unsigned char)kernels_next(&seed);
    printf("crc %08x\n", native_crc32(table, bytes, KERNELS_BYTES, 0));

    /* The odd destination offset exercises an unaligned copy; its line should repeat the crc
       value. */
    native_byte_copy(copy + 1, bytes, KERNELS_BYTES);
    printf("copy %08x\n", native_crc32(table, copy + 1, KERNELS_BYTES, 0));

    /* The unsigned subtraction may wrap, and the cast to int brings back -1000..1000, so a[i]
       spans -15.625..15.625. */
    for (i = 0; i < 16 * KERNELS_MATRICES; i++)
        a[i] = (float)(int)(kernels_next(&seed) % 2001 - 1000) / 64.0f;
    for (i = 0; i < 16; i++)
        b[i] = (float)(int)(kernels_next(&seed) % 2001 - 1000) / 16.0f;
    native_mat4_mul(out, a, b, KERNELS_MATRICES);
    uint32_t digest = KERNELS_DIGEST_START;
    for (i = 0; i < 16 * KERNELS_MATRICES; i++) {
        uint32_t bits;
        memcpy(&bits, &out[i], 4);
        digest = kernels_digest(digest, bits);
    }
    printf("matrix %08x\n", digest);

    /* kernels_next yields 24 bits; the wrapping multiply spreads them over 32, giving negative
       words too. */
    for (i = 0; i < KERNELS_WORDS; i++)
        words[i] = (int)(kernels_next(&seed) * 2654435761u);
    native_insertion_sort(words, KERNELS_WORDS);
    digest = KERNELS_DIGEST_START;
    for (i = 0; i < KERNELS_WORDS; i++)
        digest = kernels_digest(digest, (uint32_t)words[i]);
    printf("sort %08x\n", digest);
    return 0;
}
