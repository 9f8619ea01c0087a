/* Reference kernels, compiled natively: the same C as the translated kernels' source. */
#include "kernels.h"

/* Plain C kernels that serve as the expected-result side of the translated ones. The CRC pair
   works together: the first fills a 256-entry table that the second looks up once per input byte. */
void native_crc32_init(unsigned* table) {
    for (unsigned i = 0; i < 256; i++) {
        unsigned c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
}

unsigned native_crc32(const unsigned* table, const unsigned char* p, unsigned n, unsigned crc) {
    /* Inverting on entry and exit lets calls chain: pass 0 first, then the previous result. With n
       == 0 the two inversions cancel and crc comes back unchanged. */
    crc = ~crc;
    for (unsigned i = 0; i < n; i++)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void native_byte_copy(unsigned char* d, const unsigned char* s, unsigned n) {
    for (unsigned i = 0; i < n; i++)
        d[i] = s[i];
}

void native_mat4_mul(float* out, const float* a, const float* b, int count) {
    for (int k = 0; k < count; k++) {
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                out[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] +
                                 a[i * 4 + 2] * b[2 * 4 + j] + a[i * 4 + 3] * b[3 * 4 + j];
        out += 16;
        /* Only out and a advance, so one b multiplies the whole batch. */
        a += 16;
    }
}

void native_insertion_sort(int* v, int n) {
    for (int i = 1; i < n; i++) {
        int x = v[i];
        int j = i - 1;
        /* The j >= 0 test must come first, or v[-1] would be read. */
        while (j >= 0 && v[j] > x) {
            v[j + 1] = v[j];
            j--;
        }
        v[j + 1] = x;
    }
}
