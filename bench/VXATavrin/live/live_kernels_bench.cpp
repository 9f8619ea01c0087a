// The differential kernels (console build at -O2) three ways in one run: translated by the
// live generator, translated to C by the C generator (compiled at -O2), and the same C
// compiled natively at -O2. Each iteration runs the live, the C-path and the native kernel
// on one seed; the reported time is the live run's. Counters: "live/native" and
// "C/native" (times summed over the run), and "live/C".
//
// The native build is compiled with its functions at 64-byte boundaries (CMakeLists.txt): the
// interpreter kernel's native time depends on where its code lands (on the machine it was
// measured on, 35 us at one 16-byte offset and 47-50 us at the other three), so without a
// fixed placement the reference, and the "bytecode" ratio with it, moved whenever unrelated
// code linked before it changed size. Aligned, it runs at the level most placements give.
// The live side of that row is sensitive to the CPU's speculation of loads past older stores
// (the loop stores guest registers to the context record and loads them back): a regression
// there shows as a live time that differs between processes running the same binary.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>

#include "VXATavrin/live_generator.hpp"
#include "diff_kernels.h"
#include "tavrin/arithmetic.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/overlays.hpp"
#include "vxa_mkmod/mod_builder.hpp"

extern "C" {
#define DIFF_DECLARE_TRANSLATED(name) void bc_dk_##name(uint8_t* rdram, tavrin_context* ctx);
DIFF_KERNELS(DIFF_DECLARE_TRANSLATED)
#undef DIFF_DECLARE_TRANSLATED
typedef struct vxa_image_section {
    uint32_t vram;
    uint32_t size;
    uint32_t bss_size;
    const uint8_t* bytes;
} vxa_image_section;
extern const vxa_image_section bc_image_sections[];
extern const size_t bc_image_section_count;
extern SectionTableData bc_section_table;
}

namespace {

// The live image is linked away from the C path's (0x81000000), so the two share one guest
// memory without overlapping and their functions never share an address.
constexpr uint32_t live_base = 0x82000000u;
constexpr uint32_t stack_top = 0x80800000u;

struct Setup {
    tavrin::GuestMemory memory;
    std::vector<uint32_t> section_addresses;
    VXATavrin::LiveGeneratedCode code;
    std::map<std::string, tavrin_func_t*> live;
    bool ok = false;
};

Setup& setup() {
    static Setup s;
    static bool done = false;
    if (done) {
        return s;
    }
    done = true;
    uint8_t* rdram = s.memory.get();
    // The C path's image.
    for (size_t i = 0; i < bc_image_section_count; i++) {
        const vxa_image_section& sec = bc_image_sections[i];
        if (sec.size != 0) {
            tavrin::copy_to_guest(rdram, sec.vram, {sec.bytes, sec.size});
        }
        tavrin::fill_guest(rdram, sec.vram + sec.size, 0, sec.bss_size);
    }
    for (size_t i = 0; i < bc_section_table.section_count; i++) {
        const SectionTableEntry& sec = bc_section_table.sections[i];
        for (size_t k = 0; k < sec.function_count; k++) {
            if (sec.functions[k].function != nullptr) {
                tavrin::add_loaded_function(sec.vram + sec.functions[k].offset, sec.functions[k].function);
            }
        }
    }
    // The live image.
    const auto elf = vxa_mkmod::read_file(VXA_BENCH_OBJECT);
    if (!elf) {
        return s;
    }
    vxa_mkmod::BuildOptions options;
    options.base_vram = live_base;
    std::string error;
    auto mod = vxa_mkmod::build_mod(*elf, options, error);
    if (!mod) {
        return s;
    }
    const VXATavrin::Context& ctx = mod->context;
    for (const VXATavrin::Section& sec : ctx.sections) {
        s.section_addresses.push_back(sec.vram);
        if (!sec.globally_loaded) {
            tavrin::copy_to_guest(rdram, sec.vram, {ctx.code_bytes.data() + sec.rom_offset, sec.size});
            tavrin::fill_guest(rdram, sec.vram + sec.size, 0, sec.bss_size);
        }
    }
    VXATavrin::LiveGeneratorParams params;
    params.cop0_status_write = cop0_status_write;
    params.cop0_status_read = cop0_status_read;
    params.switch_error = switch_error;
    params.do_break = do_break;
    params.get_function = get_function;
    params.pause_self = pause_self;
    params.local_section_addresses = s.section_addresses.data();
    params.reference_section_addresses = s.section_addresses.data();
    VXATavrin::LiveGenerator generator(ctx.functions.size(), params);
    std::vector<std::vector<uint32_t>> statics(ctx.sections.size());
    for (size_t i = 0; i < ctx.functions.size(); i++) {
        if (!VXATavrin::translate_function_with(generator, ctx, i, nullptr, statics, true)) {
            return s;
        }
    }
    s.code = generator.finish();
    if (!s.code.good) {
        return s;
    }
    const std::map<std::string, tavrin_func_t*> imports = {
        {"__divdi3", s64_div_tavrin}, {"__udivdi3", u64_div_tavrin}, {"__umoddi3", u64_rem_tavrin}};
    for (size_t i = 0; i < ctx.imports.size(); i++) {
        if (auto it = imports.find(ctx.imports[i].name); it != imports.end()) {
            s.code.set_imported_function(i, it->second);
        }
    }
    for (size_t i = 0; i < ctx.functions.size(); i++) {
        if (s.code.functions[i] != nullptr && !ctx.functions[i].words.empty()) {
            tavrin::add_loaded_function(ctx.functions[i].vram, s.code.functions[i]);
            s.live[ctx.functions[i].name] = s.code.functions[i];
        }
    }
    s.ok = true;
    return s;
}

uint32_t call(uint8_t* rdram, tavrin_func_t* function, uint32_t seed) {
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    ctx.r29 = tavrin::guest_vram_register(stack_top - 0x80000000u - 0x20);
    ctx.r4 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(seed)));
    function(rdram, &ctx);
    return static_cast<uint32_t>(ctx.r2);
}

void run_kernel(benchmark::State& state, const char* name, tavrin_func_t* c_path,
                uint32_t (*native)(uint32_t)) {
    Setup& s = setup();
    const auto it = s.live.find(std::string("dk_") + name);
    if (!s.ok || it == s.live.end()) {
        state.SkipWithError("the live translation of the kernels failed");
        return;
    }
    tavrin_func_t* live = it->second;
    uint8_t* rdram = s.memory.get();
    using clock = std::chrono::steady_clock;
    clock::duration live_time{}, c_time{}, native_time{};
    uint32_t seed = 1;
    for (auto _ : state) {
        const auto t0 = clock::now();
        const uint32_t a = call(rdram, live, seed);
        const auto t1 = clock::now();
        const uint32_t b = call(rdram, c_path, seed);
        const auto t2 = clock::now();
        const uint32_t n = native(seed);
        const auto t3 = clock::now();
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(n);
        if (a != n || b != n) {
            state.SkipWithError("live, C-path and native results differ");
            break;
        }
        live_time += t1 - t0;
        c_time += t2 - t1;
        native_time += t3 - t2;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        seed = seed * 747796405u + 2891336453u;
    }
    if (native_time.count() > 0 && c_time.count() > 0) {
        const auto n = static_cast<double>(native_time.count());
        state.counters["live/native"] = static_cast<double>(live_time.count()) / n;
        state.counters["C/native"] = static_cast<double>(c_time.count()) / n;
        state.counters["live/C"] =
            static_cast<double>(live_time.count()) / static_cast<double>(c_time.count());
    }
}

#define DIFF_BENCH(name)                                                                                     \
    void BM_##name(benchmark::State& state) {                                                                \
        run_kernel(state, #name, bc_dk_##name, dk_##name);                                                   \
    }                                                                                                        \
    BENCHMARK(BM_##name)->Name("live_vs_c_vs_native/" #name)->UseManualTime()->Unit(benchmark::kMicrosecond);
DIFF_KERNELS(DIFF_BENCH)
#undef DIFF_BENCH

} // namespace
