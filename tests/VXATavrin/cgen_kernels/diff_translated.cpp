// The differential kernels as the C generator translated them from the console build:
// prints every kernel's result for every seed, in the same form as diff_main.c.
// "divide A B" runs the translated 32-bit division alone (a zero divisor, or the most
// negative value over -1, must reach the compiler's trap check, not fault the host);
// "trap NAME A B" runs one conditional trap kernel.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diff_kernels.h"
#include "translated_module.hpp"

#define KERNEL_CAT2(a, b) a##b
#define KERNEL_CAT(a, b) KERNEL_CAT2(a, b)
#define TR(name) KERNEL_CAT(KERNEL_PREFIX, name)

extern "C" {
#define DIFF_DECLARE_TRANSLATED(name) void TR(dk_##name)(uint8_t * rdram, tavrin_context * ctx);
DIFF_KERNELS(DIFF_DECLARE_TRANSLATED)
#undef DIFF_DECLARE_TRANSLATED
void TR(dk_divide)(uint8_t* rdram, tavrin_context* ctx);
void TR(dk_divide_unsigned)(uint8_t* rdram, tavrin_context* ctx);
#define DIFF_DECLARE_TRANSLATED_TRAP(name) void TR(dk_trap_##name)(uint8_t * rdram, tavrin_context * ctx);
DIFF_TRAPS(DIFF_DECLARE_TRANSLATED_TRAP)
#undef DIFF_DECLARE_TRANSLATED_TRAP
extern const vxa_image_section TR(image_sections)[];
extern const size_t TR(image_section_count);
extern SectionTableData TR(section_table);
}

int main(int argc, char** argv) {
    tavrin::GuestMemory memory;
    if (!memory) {
        std::fprintf(stderr, "cannot reserve guest memory\n");
        return 2;
    }
    uint8_t* rdram = memory.get();
    vxa_kernels::load_module(rdram, TR(image_sections), TR(image_section_count), TR(section_table));
    using vxa_kernels::call;

    if (argc == 5 && std::strcmp(argv[1], "trap") == 0) {
        const auto a = static_cast<uint32_t>(std::strtoll(argv[3], nullptr, 0));
        const auto b = static_cast<uint32_t>(std::strtoll(argv[4], nullptr, 0));
#define DIFF_RUN_TRAP(name)                                                                                  \
    if (std::strcmp(argv[2], #name) == 0) {                                                                  \
        std::printf("%u\n", call(rdram, TR(dk_trap_##name), {a, b}));                                        \
        return 0;                                                                                            \
    }
        DIFF_TRAPS(DIFF_RUN_TRAP)
#undef DIFF_RUN_TRAP
        std::fprintf(stderr, "no trap %s\n", argv[2]);
        return 2;
    }
    if (argc == 4 && (std::strcmp(argv[1], "divide") == 0 || std::strcmp(argv[1], "divide_unsigned") == 0)) {
        const auto a = static_cast<uint32_t>(std::strtoll(argv[2], nullptr, 0));
        const auto b = static_cast<uint32_t>(std::strtoll(argv[3], nullptr, 0));
        const bool is_signed = std::strcmp(argv[1], "divide") == 0;
        const uint32_t q = call(rdram, is_signed ? TR(dk_divide) : TR(dk_divide_unsigned), {a, b});
        std::printf(is_signed ? "%d\n" : "%u\n", q);
        return 0;
    }
    static const uint32_t seeds[] = DIFF_SEEDS;
    for (uint32_t seed : seeds) {
#define DIFF_RUN(name) std::printf("%-14s %08x %08x\n", #name, seed, call(rdram, TR(dk_##name), {seed}));
        DIFF_KERNELS(DIFF_RUN)
#undef DIFF_RUN
    }
    std::printf("divide         %d %d %u\n",
                static_cast<int>(call(rdram, TR(dk_divide), {static_cast<uint32_t>(-7), 2})),
                static_cast<int>(call(rdram, TR(dk_divide), {2147483647u, static_cast<uint32_t>(-3)})),
                call(rdram, TR(dk_divide_unsigned), {0xFFFFFFFFu, 7}));
    return 0;
}
