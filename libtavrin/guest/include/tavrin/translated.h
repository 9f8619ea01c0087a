/* The contract between the runtime and translated console code.
 *
 * Translated functions (the game module, patch code, native mod libraries) are C text
 * written against the names below. Every translated function has the shape
 *
 *     TAVRIN_FUNC void func_80123456(uint8_t* rdram, tavrin_context* ctx) { ... }
 *
 * `rdram` is the guest memory base: console KSEG0 address 0x80000000 is rdram + 0.
 * Console addresses are 32 bits wide; every access computes its address as a 32-bit
 * sum, so any register value lands inside the 4 GiB guest reservation. Memory holds
 * 32-bit words in host order: a halfword at A lives at host offset (A ^ 2), a byte at
 * (A ^ 3), a doubleword is the word at A (high half) followed by the word at A + 4.
 *
 * The header is valid C11 and C++. Translated text is meant to be compiled as C with
 * -ffp-contract=off (the console has no fused multiply-add) and -frounding-math (the
 * game switches FPU rounding modes around conversions).
 *
 * Define TAVRIN_MOD_LIBRARY before including it to build a native mod library: the
 * runtime functions are then function-pointer variables that the mod loader fills, and
 * one translation unit defines them with TAVRIN_DEFINE_MOD_LIBRARY_SYMBOLS(sections, imports,
 * references).
 */
#ifndef TAVRIN_TRANSLATED_H
#define TAVRIN_TRANSLATED_H

#include <fenv.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#define TAVRIN_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define TAVRIN_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* ---------------------------------------------------------------------------------
 * Registers and the context record
 * --------------------------------------------------------------------------------- */

/* A general register: 64 bits, unsigned. 32-bit values are kept sign-extended. */
typedef uint64_t gpr;

/* A floating-point register slot. `fl` and `u32l` are the low four bytes. */
typedef union fpr {
    double d;
    struct {
        float fl;
        float fl_high;
    };
    struct {
        uint32_t u32l;
        uint32_t u32h;
    };
    uint64_t u64;
} fpr;

typedef struct tavrin_context {
    gpr r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17, r18, r19, r20, r21,
        r22, r23, r24, r25, r26, r27, r28, r29, r30, r31;
    fpr f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
        f22, f23, f24, f25, f26, f27, f28, f29, f30, f31;
    uint64_t hi, lo;
    /* Odd single-precision register n is f_odd[(n - 1) * 2]: the high half of the even
     * slot below it in 32-bit register mode, the low half of its own slot in 64-bit mode. */
    uint32_t* f_odd;
    uint32_t cop0_status;
    uint8_t fr_mode;
} tavrin_context;

TAVRIN_STATIC_ASSERT(sizeof(fpr) == 8, "an FPU slot is 8 bytes");
TAVRIN_STATIC_ASSERT(offsetof(tavrin_context, r0) == 0, "r0 at 0");
TAVRIN_STATIC_ASSERT(offsetof(tavrin_context, r29) == 8 * 29, "rN at 8N");
TAVRIN_STATIC_ASSERT(offsetof(tavrin_context, r31) == 8 * 31, "rN at 8N");
TAVRIN_STATIC_ASSERT(offsetof(tavrin_context, f0) == 256, "f0 at 256");
TAVRIN_STATIC_ASSERT(offsetof(tavrin_context, f31) == 256 + 8 * 31, "fN at 256 + 8N");
TAVRIN_STATIC_ASSERT(offsetof(tavrin_context, hi) == 512, "hi at 512");
TAVRIN_STATIC_ASSERT(offsetof(tavrin_context, lo) == 520, "lo at 520");
TAVRIN_STATIC_ASSERT(offsetof(tavrin_context, f_odd) == 528, "f_odd at 528");
TAVRIN_STATIC_ASSERT(offsetof(tavrin_context, cop0_status) == 536, "status at 536");
TAVRIN_STATIC_ASSERT(offsetof(tavrin_context, fr_mode) == 540, "fr_mode at 540");
TAVRIN_STATIC_ASSERT(sizeof(tavrin_context) == 544, "the context record is 544 bytes");

/* The one signature of translated functions, runtime replacements and mod exports. */
typedef void tavrin_func_t(uint8_t* rdram, tavrin_context* ctx);

#ifndef TAVRIN_FUNC
#define TAVRIN_FUNC
#endif

/* The coprocessor-0 status bit that selects the FPU register mode. */
#define TAVRIN_STATUS_FR 0x04000000u

/* ---------------------------------------------------------------------------------
 * Section tables of a translated module
 * --------------------------------------------------------------------------------- */

typedef struct FuncEntry {
    tavrin_func_t* function;
    uint32_t offset;     /* from the section's start */
    uint32_t rom_length; /* 0: the slot holds a runtime replacement */
} FuncEntry;

/* A relocation of patch code: the 16-bit immediate of the instruction at `offset`
 * (from its section's start) refers to `target_section` + `target_section_offset`. */
typedef struct RelocEntry {
    uint32_t offset;
    uint32_t target_section_offset;
    uint16_t target_section;
    uint8_t type; /* 4 = 26-bit jump target, 5 = HI16, 6 = LO16 */
} RelocEntry;

typedef struct SectionTableEntry {
    uint32_t rom_address;
    uint32_t vram;
    uint32_t size;
    FuncEntry* functions;
    uint64_t function_count;
    RelocEntry* relocations;
    uint64_t relocation_count;
    uint64_t number; /* index into the per-section load-address array */
} SectionTableEntry;

typedef struct SectionTableData {
    SectionTableEntry* sections;
    size_t section_count;
    size_t numbering_size; /* length of the load-address array, > every `number` */
} SectionTableData;

typedef struct OverlaysByIndex {
    int32_t* table; /* section-table position by the game's overlay number */
    size_t length;
} OverlaysByIndex;

typedef struct ManualPatchSymbol {
    uint32_t address; /* 0x8F000000..0x8FFFFFFF */
    tavrin_func_t* function;
} ManualPatchSymbol;

typedef struct FunctionExport {
    const char* name;
    uint32_t address;
} FunctionExport;

/* ---------------------------------------------------------------------------------
 * Runtime services called by translated text
 * --------------------------------------------------------------------------------- */

#if defined(__GNUC__)
#define TAVRIN_NORETURN __attribute__((noreturn))
#define TAVRIN_ALWAYS_INLINE inline __attribute__((always_inline))
#define TAVRIN_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define TAVRIN_NORETURN
#define TAVRIN_ALWAYS_INLINE inline
#define TAVRIN_UNLIKELY(x) (x)
#endif

#ifndef TAVRIN_MOD_LIBRARY

/* The host function loaded at a console address; a miss ends the program with
 * "Failed to find function at 0x%08X" on standard error. */
tavrin_func_t* get_function(uint32_t vram);
TAVRIN_NORETURN void switch_error(const char* function, uint32_t jr_vram, uint32_t table_vram);
TAVRIN_NORETURN void do_break(uint32_t vram);
void cop0_status_write(tavrin_context* ctx, uint32_t value);
gpr cop0_status_read(tavrin_context* ctx);
uint32_t get_cop1_cs(void);
void set_cop1_cs(uint32_t value);
TAVRIN_NORETURN void pause_self(uint8_t* rdram);
void tavrin_syscall_handler(uint8_t* rdram, tavrin_context* ctx, uint32_t vram);
void tavrin_trigger_event(uint8_t* rdram, tavrin_context* ctx, uint32_t event_index);

/* Current load address of each game section, by section number. */
extern uint32_t* tavrin_game_section_addresses;
#define TAVRIN_REFERENCE_SECTION_ADDRESSES tavrin_game_section_addresses
/* Events triggered by base code are numbered from 0. */
enum { base_event_index = 0 };

#else /* TAVRIN_MOD_LIBRARY */

#if defined(__GNUC__)
#define TAVRIN_MOD_EXPORT __attribute__((visibility("default")))
#else
#define TAVRIN_MOD_EXPORT
#endif

/* Entry i: the function bound to the library's import i; entry k: the game function of
 * its k-th call into the game. The loader writes both before any code runs. */
extern tavrin_func_t* imported_funcs[];
extern tavrin_func_t* reference_symbol_funcs[];
extern uint32_t base_event_index;
extern void (*tavrin_trigger_event)(uint8_t* rdram, tavrin_context* ctx, uint32_t event_index);
extern tavrin_func_t* (*get_function)(uint32_t vram);
extern void (*cop0_status_write)(tavrin_context* ctx, uint32_t value);
extern gpr (*cop0_status_read)(tavrin_context* ctx);
extern void (*switch_error)(const char* function, uint32_t jr_vram, uint32_t table_vram);
extern void (*do_break)(uint32_t vram);
extern uint32_t* reference_section_addresses;
extern uint32_t section_addresses[];
#define TAVRIN_REFERENCE_SECTION_ADDRESSES reference_section_addresses
/* The rounding mode lives in the calling thread's floating-point environment, so the
 * library handles the FPU control register itself (same codes as the runtime). */
static inline uint32_t get_cop1_cs(void) {
    const int mode = fegetround();
    return mode == FE_TOWARDZERO ? 1u : mode == FE_UPWARD ? 2u : mode == FE_DOWNWARD ? 3u : 0u;
}
static inline void set_cop1_cs(uint32_t value) {
    static const int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    fesetround(modes[value & 3u]);
}
/* Without a slot in the loader's list: resolved against the program at load time. */
void pause_self(uint8_t* rdram);
void tavrin_syscall_handler(uint8_t* rdram, tavrin_context* ctx, uint32_t vram);

/* In exactly one translation unit of the library, with the number of its sections, of
 * its imports and of its calls into the game (each array has at least one element). */
#define TAVRIN_DEFINE_MOD_LIBRARY_SYMBOLS(section_count, import_count, reference_count)                      \
    TAVRIN_MOD_EXPORT tavrin_func_t* imported_funcs[(import_count) > 0 ? (import_count) : 1];                \
    TAVRIN_MOD_EXPORT tavrin_func_t* reference_symbol_funcs[(reference_count) > 0 ? (reference_count) : 1];  \
    TAVRIN_MOD_EXPORT uint32_t base_event_index = 0;                                                         \
    TAVRIN_MOD_EXPORT void (*tavrin_trigger_event)(uint8_t*, tavrin_context*, uint32_t) = 0;                 \
    TAVRIN_MOD_EXPORT tavrin_func_t* (*get_function)(uint32_t) = 0;                                          \
    TAVRIN_MOD_EXPORT void (*cop0_status_write)(tavrin_context*, uint32_t) = 0;                              \
    TAVRIN_MOD_EXPORT gpr (*cop0_status_read)(tavrin_context*) = 0;                                          \
    TAVRIN_MOD_EXPORT void (*switch_error)(const char*, uint32_t, uint32_t) = 0;                             \
    TAVRIN_MOD_EXPORT void (*do_break)(uint32_t) = 0;                                                        \
    TAVRIN_MOD_EXPORT uint32_t* reference_section_addresses = 0;                                             \
    TAVRIN_MOD_EXPORT uint32_t section_addresses[(section_count) > 0 ? (section_count) : 1]

#endif /* TAVRIN_MOD_LIBRARY */

#ifndef TAVRIN_MOD_LIBRARY
/* The loaded-function map as translated code probes it: an open-addressing table of
 * word-aligned console addresses (0xFFFFFFFF marks an empty slot, whose function is
 * null) with the functions in a parallel array; slot of an address:
 * ((address >> 2) * 0x9E3779B1) >> shift, then linear probing under `mask`. */
typedef struct tavrin_function_index {
    const uint32_t* keys;
    tavrin_func_t* const* functions;
    uint32_t mask;
    uint32_t shift;
} tavrin_function_index;
extern tavrin_function_index tavrin_loaded_function_index;

/* Indirect calls probe the map inline; a miss goes to get_function, which reports it. */
static TAVRIN_ALWAYS_INLINE tavrin_func_t* tavrin_lookup_function(uint32_t vram) {
    const uint32_t* keys = tavrin_loaded_function_index.keys;
    uint32_t i = ((vram >> 2) * 0x9E3779B1u) >> tavrin_loaded_function_index.shift;
    for (;;) {
        const uint32_t key = keys[i];
        if (key == 0xFFFFFFFFu) return get_function(vram);
        if (key == vram) return tavrin_loaded_function_index.functions[i];
        i = (i + 1) & tavrin_loaded_function_index.mask;
    }
}
#define LOOKUP_FUNC(vram) (tavrin_lookup_function((uint32_t)(vram)))
#else
#define LOOKUP_FUNC(vram) (get_function((uint32_t)(vram)))
#endif

/* Optional instrumentation points of the generated text: nothing by default. */
#ifndef TRACE_ENTRY
#define TRACE_ENTRY()
#endif
#ifndef TRACE_RETURN
#define TRACE_RETURN()
#endif
#define CHECK_FR(ctx, fpr_number) ((void)0)
#define NAN_CHECK(value) ((void)0)

/* ---------------------------------------------------------------------------------
 * Value casts and 32-bit arithmetic
 * --------------------------------------------------------------------------------- */

/* S32 sign-extends the low word; the result is a signed 64-bit value so that further
 * arithmetic on it cannot overflow a 32-bit int. */
#define S32(x) ((int64_t)(int32_t)(uint32_t)(x))
#define U32(x) ((uint32_t)(x))
#define S64(x) ((int64_t)(x))
#define U64(x) ((uint64_t)(x))
#define SIGNED(x) ((int64_t)(x))

#define ADD32(a, b) ((int64_t)(int32_t)((uint32_t)(a) + (uint32_t)(b)))
#define SUB32(a, b) ((int64_t)(int32_t)((uint32_t)(a) - (uint32_t)(b)))

static TAVRIN_ALWAYS_INLINE float tavrin_mul_s(float a, float b) {
    return a * b;
}
static TAVRIN_ALWAYS_INLINE double tavrin_mul_d(double a, double b) {
    return a * b;
}
static TAVRIN_ALWAYS_INLINE float tavrin_div_s(float a, float b) {
    return a / b;
}
static TAVRIN_ALWAYS_INLINE double tavrin_div_d(double a, double b) {
    return a / b;
}
/* The rounding mode as the compiler sees it. The asm statements below whose result depends on
 * the rounding mode (square roots, conversions to integers) are not volatile, so that the
 * compiler may still merge, move and drop them like any arithmetic; each one takes a
 * per-function token, `fpu_mode`, as an input. Wherever the mode may change (set_cop1_cs,
 * and any call, which may return in another mode), the generated code "changes" the token
 * through an empty volatile asm: no instruction, but the compiler can no longer merge such
 * a statement with one before the change, nor hoist it out of a loop that changes the mode.
 * Code that uses the conversion or square root macros declares `uint32_t fpu_mode = 0;`.
 * The statements take the token as a general operand ("g"): while it is still the constant
 * of the declaration it is an immediate and holds no register. */
#if defined(__GNUC__)
#define TAVRIN_FPU_MODE_MAY_CHANGE(token) __asm__ volatile("" : "+r"(token))
#else
#define TAVRIN_FPU_MODE_MAY_CHANGE(token) ((void)(token))
#endif

/* Square roots as the instruction computes them (correctly rounded in the current mode; a
 * negative operand gives the host's default NaN) and without the C library's errno path,
 * whose call would make the compiler keep every context register in memory around it. On
 * x86-64 the instruction itself, in an asm statement, which the compiler does not fold with
 * its own rules. */
#if defined(__GNUC__) && defined(__x86_64__)
static TAVRIN_ALWAYS_INLINE double tavrin_sqrt_d(double x, uint32_t mode) {
    /* In place: the instruction keeps the upper half of its destination, so a separate
     * destination register would make it wait for whatever last wrote that register. */
    __asm__("sqrtsd %0, %0" : "+x"(x) : "g"(mode));
    return x;
}
static TAVRIN_ALWAYS_INLINE float tavrin_sqrt_s(float x, uint32_t mode) {
    __asm__("sqrtss %0, %0" : "+x"(x) : "g"(mode));
    return x;
}
#else
static TAVRIN_ALWAYS_INLINE double tavrin_sqrt_d(double x, uint32_t mode) {
    (void)mode;
    return sqrt(x);
}
static TAVRIN_ALWAYS_INLINE float tavrin_sqrt_s(float x, uint32_t mode) {
    (void)mode;
    return sqrtf(x);
}
#endif
#define SQRT_S(x) tavrin_sqrt_s((x), fpu_mode)
#define SQRT_D(x) tavrin_sqrt_d((x), fpu_mode)

/* FPU registers as translated code reads and writes them. Through these accessors every
 * access to a slot is a 64-bit access of its `u64` view, with the value's bits moved in or
 * out of it: a slot is then one memory object of one type, which the compiler keeps in a
 * host register through a loop, and a word write followed by a doubleword read of the slot
 * stays a full-width access the processor forwards. (The generator writes the slots a
 * function reads as single-precision operands in the plain form instead, through the union
 * views, where a single write does not merge into the slot.) A single or a word is the
 * slot's low half (a write keeps the high half). An odd register's word is the high half of
 * the even slot below it in 32-bit register mode and the low half of its own slot in 64-bit
 * mode (the word f_odd points at). */
static TAVRIN_ALWAYS_INLINE double tavrin_double_of(uint64_t bits) {
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}
static TAVRIN_ALWAYS_INLINE uint64_t tavrin_bits_of_double(double d) {
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return bits;
}
static TAVRIN_ALWAYS_INLINE float tavrin_single_of(uint64_t bits) {
    const uint32_t word = (uint32_t)bits;
    float f;
    memcpy(&f, &word, sizeof f);
    return f;
}
static TAVRIN_ALWAYS_INLINE uint32_t tavrin_bits_of_single(float f) {
    uint32_t word;
    memcpy(&word, &f, sizeof word);
    return word;
}
static TAVRIN_ALWAYS_INLINE uint64_t tavrin_with_low_word(uint64_t slot, uint32_t word) {
    return (slot & 0xFFFFFFFF00000000ull) | word;
}
static TAVRIN_ALWAYS_INLINE void tavrin_set_odd_word(const tavrin_context* ctx, fpr* even, fpr* odd,
                                                     uint32_t word) {
    if (TAVRIN_UNLIKELY(ctx->fr_mode)) {
        odd->u64 = tavrin_with_low_word(odd->u64, word);
    } else {
        even->u64 = (even->u64 & 0xFFFFFFFFull) | ((uint64_t)word << 32);
    }
}

#define FPR_D(slot) tavrin_double_of((slot).u64)
#define FPR_S(slot) tavrin_single_of((slot).u64)
#define FPR_W(slot) ((uint32_t)(slot).u64)
#define FPR_ODD_WORD(ctx, even, odd)                                                                         \
    (TAVRIN_UNLIKELY((ctx)->fr_mode) ? (uint32_t)(ctx)->f##odd.u64 : (uint32_t)((ctx)->f##even.u64 >> 32))
#define SET_FPR_D(slot, value) ((slot).u64 = tavrin_bits_of_double((value)))
#define SET_FPR_S(slot, value) ((slot).u64 = tavrin_with_low_word((slot).u64, tavrin_bits_of_single((value))))
#define SET_FPR_W(slot, value) ((slot).u64 = tavrin_with_low_word((slot).u64, (uint32_t)(value)))
#define SET_FPR_ODD_WORD(ctx, even, odd, value)                                                              \
    tavrin_set_odd_word((ctx), &(ctx)->f##even, &(ctx)->f##odd, (uint32_t)(value))
/* The same words in the plain form, where a slot is accessed through its union views: an
 * odd register's word as a 32-bit half. */
#define FPR_ODD_WORD32(ctx, even, odd)                                                                       \
    (TAVRIN_UNLIKELY((ctx)->fr_mode) ? (ctx)->f##odd.u32l : (ctx)->f##even.u32h)
#define SET_FPR_ODD_WORD32(ctx, even, odd, value)                                                            \
    tavrin_set_odd_word32((ctx), &(ctx)->f##even, &(ctx)->f##odd, (uint32_t)(value))
static TAVRIN_ALWAYS_INLINE void tavrin_set_odd_word32(const tavrin_context* ctx, fpr* even, fpr* odd,
                                                       uint32_t word) {
    if (TAVRIN_UNLIKELY(ctx->fr_mode)) {
        odd->u32l = word;
    } else {
        even->u32h = word;
    }
}

#define MUL_S(a, b) tavrin_mul_s((a), (b))
#define MUL_D(a, b) tavrin_mul_d((a), (b))
#define DIV_S(a, b) tavrin_div_s((a), (b))
#define DIV_D(a, b) tavrin_div_d((a), (b))

/* ---------------------------------------------------------------------------------
 * Guest memory
 * --------------------------------------------------------------------------------- */

#if defined(__GNUC__)
typedef int32_t __attribute__((may_alias)) tavrin_mem_s32;
typedef uint32_t __attribute__((may_alias)) tavrin_mem_u32;
typedef int16_t __attribute__((may_alias)) tavrin_mem_s16;
typedef uint16_t __attribute__((may_alias)) tavrin_mem_u16;
#else
typedef int32_t tavrin_mem_s32;
typedef uint32_t tavrin_mem_u32;
typedef int16_t tavrin_mem_s16;
typedef uint16_t tavrin_mem_u16;
#endif

/* Host offset from rdram of console address (a + b): a 32-bit sum, moved so that
 * 0x80000000 is offset 0. The two operands may come in either order. */
#define TAVRIN_GUEST_OFFSET(a, b) ((uint32_t)((uint32_t)(a) + (uint32_t)(b) + 0x80000000u))

#define MEM_W(a, b) (*(tavrin_mem_s32*)(rdram + TAVRIN_GUEST_OFFSET(a, b)))
#define MEM_WU(a, b) (*(tavrin_mem_u32*)(rdram + TAVRIN_GUEST_OFFSET(a, b)))
#define MEM_H(a, b) (*(tavrin_mem_s16*)(rdram + (TAVRIN_GUEST_OFFSET(a, b) ^ 2u)))
#define MEM_HU(a, b) (*(tavrin_mem_u16*)(rdram + (TAVRIN_GUEST_OFFSET(a, b) ^ 2u)))
#define MEM_B(a, b) (*(int8_t*)(rdram + (TAVRIN_GUEST_OFFSET(a, b) ^ 3u)))
#define MEM_BU(a, b) (*(uint8_t*)(rdram + (TAVRIN_GUEST_OFFSET(a, b) ^ 3u)))

static TAVRIN_ALWAYS_INLINE uint32_t tavrin_mem_word(uint8_t* rdram, uint32_t vram) {
    return *(tavrin_mem_u32*)(rdram + (uint32_t)(vram + 0x80000000u));
}
static TAVRIN_ALWAYS_INLINE void tavrin_mem_set_word(uint8_t* rdram, uint32_t vram, uint32_t value) {
    *(tavrin_mem_u32*)(rdram + (uint32_t)(vram + 0x80000000u)) = value;
}

static TAVRIN_ALWAYS_INLINE uint64_t tavrin_ld(uint8_t* rdram, uint32_t vram) {
    return ((uint64_t)tavrin_mem_word(rdram, vram) << 32) | tavrin_mem_word(rdram, vram + 4u);
}
static TAVRIN_ALWAYS_INLINE void tavrin_sd(uint8_t* rdram, uint64_t value, uint32_t vram) {
    tavrin_mem_set_word(rdram, vram, (uint32_t)(value >> 32));
    tavrin_mem_set_word(rdram, vram + 4u, (uint32_t)value);
}
#define LD(a, b) tavrin_ld(rdram, (uint32_t)(a) + (uint32_t)(b))
#define SD(value, a, b) tavrin_sd(rdram, (uint64_t)(value), (uint32_t)(a) + (uint32_t)(b))

/* Unaligned loads and stores with the console's big-endian semantics: the aligned word
 * (or doubleword) holding the address, as a big-endian value, is shifted and merged. */
static inline gpr do_lwl(uint8_t* rdram, gpr old, gpr a, gpr b) {
    uint32_t vram = (uint32_t)a + (uint32_t)b;
    uint32_t shift = (vram & 3u) * 8u;
    uint32_t word = tavrin_mem_word(rdram, vram & ~3u);
    uint32_t keep = (uint32_t)((1ull << shift) - 1u);
    return (gpr)S32((word << shift) | ((uint32_t)old & keep));
}
static inline gpr do_lwr(uint8_t* rdram, gpr old, gpr a, gpr b) {
    uint32_t vram = (uint32_t)a + (uint32_t)b;
    uint32_t shift = (3u - (vram & 3u)) * 8u;
    uint32_t word = tavrin_mem_word(rdram, vram & ~3u);
    uint32_t keep = ~(0xFFFFFFFFu >> shift);
    return (gpr)S32((word >> shift) | ((uint32_t)old & keep));
}
static inline gpr do_ldl(uint8_t* rdram, gpr old, gpr a, gpr b) {
    uint32_t vram = (uint32_t)a + (uint32_t)b;
    uint32_t shift = (vram & 7u) * 8u;
    uint64_t dword = tavrin_ld(rdram, vram & ~7u);
    uint64_t keep = shift ? (~0ull >> (64u - shift)) : 0u;
    return (dword << shift) | (old & keep);
}
static inline gpr do_ldr(uint8_t* rdram, gpr old, gpr a, gpr b) {
    uint32_t vram = (uint32_t)a + (uint32_t)b;
    uint32_t shift = (7u - (vram & 7u)) * 8u;
    uint64_t dword = tavrin_ld(rdram, vram & ~7u);
    uint64_t keep = ~(~0ull >> shift);
    return (dword >> shift) | (old & keep);
}
static inline void do_swl(uint8_t* rdram, gpr a, gpr b, gpr value) {
    uint32_t vram = (uint32_t)a + (uint32_t)b;
    uint32_t shift = (vram & 3u) * 8u;
    uint32_t mask = 0xFFFFFFFFu >> shift;
    uint32_t word = tavrin_mem_word(rdram, vram & ~3u);
    tavrin_mem_set_word(rdram, vram & ~3u, (word & ~mask) | (((uint32_t)value >> shift) & mask));
}
static inline void do_swr(uint8_t* rdram, gpr a, gpr b, gpr value) {
    uint32_t vram = (uint32_t)a + (uint32_t)b;
    uint32_t shift = (3u - (vram & 3u)) * 8u;
    uint32_t mask = 0xFFFFFFFFu << shift;
    uint32_t word = tavrin_mem_word(rdram, vram & ~3u);
    tavrin_mem_set_word(rdram, vram & ~3u, (word & ~mask) | (((uint32_t)value << shift) & mask));
}
static inline void do_sdl(uint8_t* rdram, gpr a, gpr b, gpr value) {
    uint32_t vram = (uint32_t)a + (uint32_t)b;
    uint32_t shift = (vram & 7u) * 8u;
    uint64_t mask = ~0ull >> shift;
    uint64_t dword = tavrin_ld(rdram, vram & ~7u);
    tavrin_sd(rdram, (dword & ~mask) | ((value >> shift) & mask), vram & ~7u);
}
static inline void do_sdr(uint8_t* rdram, gpr a, gpr b, gpr value) {
    uint32_t vram = (uint32_t)a + (uint32_t)b;
    uint32_t shift = (7u - (vram & 7u)) * 8u;
    uint64_t mask = ~0ull << shift;
    uint64_t dword = tavrin_ld(rdram, vram & ~7u);
    tavrin_sd(rdram, (dword & ~mask) | ((value << shift) & mask), vram & ~7u);
}

/* ---------------------------------------------------------------------------------
 * Multiplication and division into lo and hi
 * --------------------------------------------------------------------------------- */

static inline void DMULT(int64_t a, int64_t b, uint64_t* lo, uint64_t* hi) {
    __int128 product = (__int128)a * (__int128)b;
    *lo = (uint64_t)product;
    *hi = (uint64_t)((unsigned __int128)product >> 64);
}
static inline void DMULTU(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi) {
    unsigned __int128 product = (unsigned __int128)a * (unsigned __int128)b;
    *lo = (uint64_t)product;
    *hi = (uint64_t)(product >> 64);
}

/* Divisions never fault the host. A zero divisor gives hi = the dividend and lo = -1
 * for a dividend >= 0 or 1 for a negative one (the unsigned forms: lo = -1); the most
 * negative dividend over -1 gives that dividend and remainder 0. The game's own checks
 * after the division then reach do_break. */
static inline void DDIV(int64_t a, int64_t b, uint64_t* lo, uint64_t* hi) {
    if (b == 0) {
        *hi = (uint64_t)a;
        *lo = a < 0 ? 1u : ~(uint64_t)0;
    } else if (b == -1) {
        *lo = 0u - (uint64_t)a;
        *hi = 0;
    } else {
        *lo = (uint64_t)(a / b);
        *hi = (uint64_t)(a % b);
    }
}
static inline void DDIVU(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi) {
    if (b == 0) {
        *hi = a;
        *lo = ~(uint64_t)0;
    } else {
        *lo = a / b;
        *hi = a % b;
    }
}
/* 32-bit div and divu: operands are the registers' low words; results sign-extended. */
static inline void DIV32(int64_t a, int64_t b, uint64_t* lo, uint64_t* hi) {
    int32_t n = (int32_t)a, d = (int32_t)b;
    if (d == 0) {
        *hi = (uint64_t)(int64_t)n;
        *lo = n < 0 ? 1u : ~(uint64_t)0;
    } else {
        /* In 64 bits, INT32_MIN / -1 cannot overflow; its low word is INT32_MIN again. */
        *lo = (uint64_t)S32((int64_t)n / d);
        *hi = (uint64_t)S32((int64_t)n % d);
    }
}
static inline void DIVU32(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi) {
    uint32_t n = (uint32_t)a, d = (uint32_t)b;
    if (d == 0) {
        *hi = (uint64_t)S32(n);
        *lo = ~(uint64_t)0;
    } else {
        *lo = (uint64_t)S32(n / d);
        *hi = (uint64_t)S32(n % d);
    }
}

/* ---------------------------------------------------------------------------------
 * Floating-point conversions
 * --------------------------------------------------------------------------------- */

/* Conversions to integers that honour the current rounding mode (set_cop1_cs). An
 * out-of-range or NaN source gives the host's "integer indefinite" (the most negative
 * value), never undefined behaviour. On x86-64 that is what the conversion instructions give
 * by themselves (in the rounding mode of the SSE control register); they are asm statements
 * so that the compiler does not fold a constant operand with its own, saturating rules. The
 * conversions in the current mode take the `fpu_mode` token (see TAVRIN_FPU_MODE_MAY_CHANGE);
 * the truncating ones do not depend on the mode. */
#if defined(__GNUC__) && defined(__x86_64__)
static TAVRIN_ALWAYS_INLINE int32_t tavrin_cvt_w_d(double x, uint32_t mode) {
    int32_t r;
    __asm__("cvtsd2si %1, %0" : "=r"(r) : "x"(x), "g"(mode));
    return r;
}
static TAVRIN_ALWAYS_INLINE int64_t tavrin_cvt_l_d(double x, uint32_t mode) {
    int64_t r;
    __asm__("cvtsd2si %1, %0" : "=r"(r) : "x"(x), "g"(mode));
    return r;
}
static TAVRIN_ALWAYS_INLINE int32_t tavrin_trunc_w_d(double x) {
    int32_t r;
    __asm__("cvttsd2si %1, %0" : "=r"(r) : "x"(x));
    return r;
}
static TAVRIN_ALWAYS_INLINE int64_t tavrin_trunc_l_d(double x) {
    int64_t r;
    __asm__("cvttsd2si %1, %0" : "=r"(r) : "x"(x));
    return r;
}
#else
static inline int32_t tavrin_cvt_w_d(double x, uint32_t mode) {
    (void)mode;
    double r = nearbyint(x);
    return (r >= -2147483648.0 && r < 2147483648.0) ? (int32_t)r : INT32_MIN;
}
static inline int64_t tavrin_cvt_l_d(double x, uint32_t mode) {
    (void)mode;
    double r = nearbyint(x);
    return (r >= -9223372036854775808.0 && r < 9223372036854775808.0) ? (int64_t)r : INT64_MIN;
}
static inline int32_t tavrin_trunc_w_d(double x) {
    return (x > -2147483649.0 && x < 2147483648.0) ? (int32_t)x : INT32_MIN;
}
static inline int64_t tavrin_trunc_l_d(double x) {
    return (x >= -9223372036854775808.0 && x < 9223372036854775808.0) ? (int64_t)x : INT64_MIN;
}
#endif

#define CVT_S_W(x) ((float)(int32_t)(x))
#define CVT_D_W(x) ((double)(int32_t)(x))
#define CVT_S_L(x) ((float)(int64_t)(x))
#define CVT_D_L(x) ((double)(int64_t)(x))
#define CVT_D_S(x) ((double)(x))
#define CVT_S_D(x) ((float)(x))
#define CVT_W_S(x) tavrin_cvt_w_d((double)(x), fpu_mode)
#define CVT_W_D(x) tavrin_cvt_w_d((x), fpu_mode)
#define CVT_L_S(x) tavrin_cvt_l_d((double)(x), fpu_mode)
#define CVT_L_D(x) tavrin_cvt_l_d((x), fpu_mode)
#define TRUNC_W_S(x) tavrin_trunc_w_d((double)(x))
#define TRUNC_W_D(x) tavrin_trunc_w_d((x))
#define TRUNC_L_S(x) tavrin_trunc_l_d((double)(x))
#define TRUNC_L_D(x) tavrin_trunc_l_d((x))
/* round, ceil and floor: to an integral value by their own rule whatever the current rounding
 * mode (round: to nearest, ties to even), then converted as truncation does (exact for an
 * integral value in range; out of range or NaN gives the integer indefinite). */
static TAVRIN_ALWAYS_INLINE double tavrin_round_even(double x) {
    /* round() breaks ties away from zero, and x - trunc(x), 0.5 * x and 2 * r are exact, so this
     * does not depend on the rounding mode either. */
    const double r = round(x);
    return fabs(x - trunc(x)) == 0.5 ? 2.0 * round(0.5 * x) : r;
}
#define ROUND_W_S(x) tavrin_trunc_w_d(tavrin_round_even((double)(x)))
#define ROUND_W_D(x) tavrin_trunc_w_d(tavrin_round_even((x)))
#define ROUND_L_S(x) tavrin_trunc_l_d(tavrin_round_even((double)(x)))
#define ROUND_L_D(x) tavrin_trunc_l_d(tavrin_round_even((x)))
#define CEIL_W_S(x) tavrin_trunc_w_d(ceil((double)(x)))
#define CEIL_W_D(x) tavrin_trunc_w_d(ceil((x)))
#define CEIL_L_S(x) tavrin_trunc_l_d(ceil((double)(x)))
#define CEIL_L_D(x) tavrin_trunc_l_d(ceil((x)))
#define FLOOR_W_S(x) tavrin_trunc_w_d(floor((double)(x)))
#define FLOOR_W_D(x) tavrin_trunc_w_d(floor((x)))
#define FLOOR_L_S(x) tavrin_trunc_l_d(floor((double)(x)))
#define FLOOR_L_D(x) tavrin_trunc_l_d(floor((x)))

/* ---------------------------------------------------------------------------------
 * Relocated immediates of code whose sections move (patch and mod code)
 * --------------------------------------------------------------------------------- */

/* The high half that lui/addiu rebuild the address from (adjusted for the sign of the
 * low half) and the low half. `section_addresses` is the text's own section table; the
 * reference forms read the game's current section load addresses. */
#define TAVRIN_RELOC_HI(address) ((uint32_t)(((uint32_t)(address) + 0x8000u) >> 16))
#define TAVRIN_RELOC_LO(address) ((uint32_t)(address)&0xFFFFu)
#define RELOC_HI16(section, offset) TAVRIN_RELOC_HI(section_addresses[(section)] + (uint32_t)(offset))
#define RELOC_LO16(section, offset) TAVRIN_RELOC_LO(section_addresses[(section)] + (uint32_t)(offset))
#define REF_RELOC_HI16(section, offset)                                                                      \
    TAVRIN_RELOC_HI(TAVRIN_REFERENCE_SECTION_ADDRESSES[(section)] + (uint32_t)(offset))
#define REF_RELOC_LO16(section, offset)                                                                      \
    TAVRIN_RELOC_LO(TAVRIN_REFERENCE_SECTION_ADDRESSES[(section)] + (uint32_t)(offset))

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVRIN_TRANSLATED_H */
