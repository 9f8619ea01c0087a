/* The differential kernels compiled for the machine this runs on (the host, or a Linux
   MIPS program under qemu): prints every kernel's result for every seed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "diff_kernels.h"

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "divide") == 0) {
        printf("%d\n", (int)dk_divide((int32_t)strtol(argv[2], NULL, 0), (int32_t)strtol(argv[3], NULL, 0)));
        return 0;
    }
    static const uint32_t seeds[] = DIFF_SEEDS;
    for (size_t i = 0; i < sizeof seeds / sizeof seeds[0]; i++) {
#define DIFF_RUN(name) printf("%-14s %08x %08x\n", #name, (unsigned)seeds[i], (unsigned)dk_##name(seeds[i]));
        DIFF_KERNELS(DIFF_RUN)
#undef DIFF_RUN
    }
    printf("divide         %d %d %u\n", (int)dk_divide(-7, 2), (int)dk_divide(2147483647, -3),
           (unsigned)dk_divide_unsigned(0xFFFFFFFFu, 7));
    return 0;
}
