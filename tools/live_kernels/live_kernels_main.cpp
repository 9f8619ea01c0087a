// vxa_live_kernels: runs the differential kernels through the live generator.
//
//   vxa_live_kernels <object.o>                      every kernel for every seed
//   vxa_live_kernels <object.o> divide A B           one 32-bit division
//   vxa_live_kernels <object.o> divide_unsigned A B
//   vxa_live_kernels <object.o> trap NAME A B       one conditional trap (tge, tlti, ...)
//
// The object (the console build of the kernels) is laid out as the fixture tool lays out a
// code mod, its sections are loaded at their link addresses, every function is translated
// into native code, and the compiler's 64-bit division helpers are bound to the runtime's
// replacements. The output has the form of the natively built kernels' output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "VXATavrin/live_generator.hpp"
#include "diff_kernels.h"
#include "tavrin/arithmetic.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/overlays.hpp"
#include "vxa_mkmod/mod_builder.hpp"

namespace {

// One past the last stack byte, 8 MiB above the start of KSEG0; the stack grows down from here.
constexpr uint32_t stack_top = 0x80800000u;

// Runs one translated function on a fresh context, so no register value carries over between
// kernels, while guest memory is shared by all calls. Arguments fill consecutive registers from
// a0; the callers here pass one or two. The result is the low 32 bits of v0.
uint32_t call(uint8_t* rdram, tavrin_func_t* function, std::initializer_list<uint32_t> args) {
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    // The register is built from an offset into guest memory: 0x80800000 - 0x80000000 - 0x20 gives
    // 0x7FFFE0. The 32 bytes left above it give the callee room to store its register arguments,
    // as the MIPS O32 convention allows.
    ctx.r29 = tavrin::guest_vram_register(stack_top - 0x80000000u - 0x20);
    gpr* reg = &ctx.r4;
    // MIPS keeps 32-bit values sign-extended in its 64-bit registers, so 0xFFFFFFF9 must go in as
    // 0xFFFFFFFFFFFFFFF9 for signed comparisons and divisions to see -7.
    for (uint32_t a : args) {
        *reg++ = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(a)));
    }
    function(rdram, &ctx);
    return static_cast<uint32_t>(ctx.r2);
}

} // namespace

// Exits with 2 when the arguments, the object or guest memory are unusable, and with 1 when
// translation, binding or the lookup of a kernel fails.
int main(int argc, char** argv) {
    if (argc != 2 && argc != 5 && !(argc == 6 && std::strcmp(argv[2], "trap") == 0)) {
        std::fprintf(stderr,
                     "usage: vxa_live_kernels <object.o> [divide|divide_unsigned A B | trap NAME A B]\n");
        return 2;
    }
    auto elf = vxa_mkmod::read_file(argv[1]);
    if (!elf) {
        std::fprintf(stderr, "vxa_live_kernels: cannot read %s\n", argv[1]);
        return 2;
    }
    std::string error;
    auto mod = vxa_mkmod::build_mod(*elf, vxa_mkmod::BuildOptions{}, error);
    if (!mod) {
        std::fprintf(stderr, "vxa_live_kernels: %s: %s\n", argv[1], error.c_str());
        return 2;
    }
    // A reference into the built mod, which therefore has to outlive all uses of the context
    // below.
    const VXATavrin::Context& ctx = mod->context;

    tavrin::GuestMemory memory;
    if (!memory) {
        std::fprintf(stderr, "vxa_live_kernels: cannot reserve guest memory\n");
        return 2;
    }
    uint8_t* rdram = memory.get();
    std::vector<uint32_t> section_addresses;
    for (const VXATavrin::Section& s : ctx.sections) {
        // Globally loaded sections get an entry too, although nothing is copied for them, because
        // the table is indexed by section number.
        section_addresses.push_back(s.vram);
        if (s.globally_loaded) {
            continue;
        }
        if (s.size != 0) {
            tavrin::copy_to_guest(rdram, s.vram, {ctx.code_bytes.data() + s.rom_offset, s.size});
        }
        // The zeroed area starts directly after the section's stored bytes.
        tavrin::fill_guest(rdram, s.vram + s.size, 0, s.bss_size);
    }

    VXATavrin::LiveGeneratorParams params;
    params.cop0_status_write = cop0_status_write;
    params.cop0_status_read = cop0_status_read;
    params.switch_error = switch_error;
    params.do_break = do_break;
    params.get_function = get_function;
    params.pause_self = pause_self;
    // The generator receives raw pointers into the vector, so it must not grow or be destroyed
    // from here on. Loading at the link addresses lets one table serve both parameters.
    params.local_section_addresses = section_addresses.data();
    params.reference_section_addresses = section_addresses.data();
    VXATavrin::LiveGenerator generator(ctx.functions.size(), params);
    std::vector<std::vector<uint32_t>> statics(ctx.sections.size());
    // Index order matters: the same index later picks the function's entry in the generated code.
    for (size_t i = 0; i < ctx.functions.size(); i++) {
        if (!VXATavrin::translate_function_with(generator, ctx, i, nullptr, statics, true)) {
            std::fprintf(stderr, "vxa_live_kernels: %s did not translate\n", ctx.functions[i].name.c_str());
            return 1;
        }
    }
    VXATavrin::LiveGeneratedCode code = generator.finish();
    if (!code.good) {
        std::fprintf(stderr, "vxa_live_kernels: the generated code is not usable\n");
        return 1;
    }
    // The compiler's 64-bit division helpers reach the runtime's replacements.
    const std::map<std::string, tavrin_func_t*> imports = {
        {"__divdi3", s64_div_tavrin}, {"__udivdi3", u64_div_tavrin}, {"__umoddi3", u64_rem_tavrin}};
    for (size_t i = 0; i < ctx.imports.size(); i++) {
        auto it = imports.find(ctx.imports[i].name);
        if (it == imports.end()) {
            // An unknown import is an error only if generated code has a patch for it; one that is
            // merely listed is skipped.
            if (code.import_patches.count(i) != 0) {
                std::fprintf(stderr, "vxa_live_kernels: no function for import %s\n",
                             ctx.imports[i].name.c_str());
                return 1;
            }
            continue;
        }
        code.set_imported_function(i, it->second);
    }
    std::map<std::string, tavrin_func_t*> by_name;
    for (size_t i = 0; i < ctx.functions.size(); i++) {
        const VXATavrin::Function& f = ctx.functions[i];
        // Functions without words or without generated code are left out. The rest are registered
        // under their guest address, for lookups by address, and under their name, for the lookups
        // below.
        if (code.functions[i] != nullptr && !f.words.empty()) {
            tavrin::add_loaded_function(f.vram, code.functions[i]);
            by_name[f.name] = code.functions[i];
        }
    }
    // Ends the process for an unknown name, so callers can use the result without a null check.
    const auto kernel = [&](const char* name) {
        auto it = by_name.find(name);
        if (it == by_name.end()) {
            std::fprintf(stderr, "vxa_live_kernels: no function %s\n", name);
            std::exit(1);
        }
        return it->second;
    };

    if (argc == 6) {
        // The trap name is appended to a fixed prefix, so "tge" selects dk_trap_tge.
        const std::string name = std::string("dk_trap_") + argv[3];
        // Base 0 accepts decimal and 0x forms. Parsing in 64 bits before the cast lets both -1 and
        // 4294967295 arrive as 0xFFFFFFFF.
        const auto a = static_cast<uint32_t>(std::strtoll(argv[4], nullptr, 0));
        const auto b = static_cast<uint32_t>(std::strtoll(argv[5], nullptr, 0));
        std::printf("%u\n", call(rdram, kernel(name.c_str()), {a, b}));
        return 0;
    }
    if (argc == 5) {
        const auto a = static_cast<uint32_t>(std::strtoll(argv[3], nullptr, 0));
        const auto b = static_cast<uint32_t>(std::strtoll(argv[4], nullptr, 0));
        const bool is_signed = std::strcmp(argv[2], "divide") == 0;
        const uint32_t q = call(rdram, kernel(is_signed ? "dk_divide" : "dk_divide_unsigned"), {a, b});
        // The quotient is the same 32 bits either way; the format decides how they read. For -7 /
        // 2 the bits 0xFFFFFFFD print as -3.
        std::printf(is_signed ? "%d\n" : "%u\n", q);
        return 0;
    }
    static const uint32_t seeds[] = DIFF_SEEDS;
    for (uint32_t seed : seeds) {
// Expands to one output line per kernel: the bare name is printed, and the function is looked up
// with "dk_" in front of it.
#define DIFF_RUN(name)                                                                                       \
    std::printf("%-14s %08x %08x\n", #name, seed, call(rdram, kernel("dk_" #name), {seed}));
        DIFF_KERNELS(DIFF_RUN)
#undef DIFF_RUN
    }
    // Fixed divisions with mixed signs and large operands; C division gives -3, -715827882 and
    // 613566756.
    std::printf("divide         %d %d %u\n",
                static_cast<int>(call(rdram, kernel("dk_divide"), {static_cast<uint32_t>(-7), 2})),
                static_cast<int>(call(rdram, kernel("dk_divide"), {2147483647u, static_cast<uint32_t>(-3)})),
                call(rdram, kernel("dk_divide_unsigned"), {0xFFFFFFFFu, 7}));
    return 0;
}
