// The live path's linking, each against a reference measured in the same run:
// - patching: 10k import call sites over 500 imports, one set_imported_function per import,
//   against a loop storing as many 8-byte words into a plain buffer ("patch/store");
// - handler stubs: building and freeing 1,000 stubs, against 1,000 allocate and release
//   pairs of the same size on an asmjit JitAllocator ("stub/alloc");
// - a mod end to end: parse, translate, finish and patch a ~200 KB mod (reported time and
//   MIPS words per second), against asmjit assembling as many x86 instructions as the live
//   generator emitted for the mod ("mod/asmjit"; the generator's instructions are counted once
//   by disassembling its code, reported as x86_instructions, several per MIPS word).
#include <asmjit/x86.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "VXATavrin/live_generator.hpp"
#include "live_loader.hpp"
#include "tavrin/bench/x86_instruction_count.hpp"

namespace {

using namespace VXATavrin;
using clock_type = std::chrono::steady_clock;

double seconds(clock_type::duration d) {
    return std::chrono::duration<double>(d).count();
}

void target(uint8_t*, tavrin_context*) {}
void other_target(uint8_t*, tavrin_context*) {}
void handler(uint8_t*, tavrin_context*, uint64_t) {}

void BM_PatchImports(benchmark::State& state) {
    constexpr size_t imports = 500;
    constexpr size_t sites = 10000;
    const Context context;
    LiveGenerator g(1, LiveGeneratorParams{});
    g.begin_function("calls", 0);
    for (size_t i = 0; i < sites; i++) {
        g.call_reference(context, import_section_index, i % imports, 0);
    }
    g.end_function();
    LiveGeneratedCode code = g.finish();
    if (!code.good) {
        state.SkipWithError("no code");
        return;
    }
    std::vector<uint64_t> buffer(sites);
    clock_type::duration patching{}, storing{};
    uint64_t round = 0;
    for (auto _ : state) {
        tavrin_func_t* f = (round++ & 1) != 0 ? target : other_target;
        const auto t0 = clock_type::now();
        for (size_t i = 0; i < imports; i++) {
            code.set_imported_function(i, f);
        }
        const auto t1 = clock_type::now();
        for (size_t i = 0; i < sites; i++) {
            buffer[i] = reinterpret_cast<uint64_t>(f) + i;
        }
        benchmark::ClobberMemory();
        const auto t2 = clock_type::now();
        patching += t1 - t0;
        storing += t2 - t1;
        state.SetIterationTime(seconds(t1 - t0));
    }
    benchmark::DoNotOptimize(buffer.data());
    state.counters["patch/store"] = seconds(patching) / seconds(storing);
}
BENCHMARK(BM_PatchImports)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_HandlerStubs(benchmark::State& state) {
    constexpr size_t count = 1000;
    asmjit::JitAllocator reference;
    std::vector<void*> blocks(count);
    std::vector<std::unique_ptr<HandlerStub>> stubs(count);
    clock_type::duration building{}, allocating{};
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        for (size_t i = 0; i < count; i++) {
            stubs[i] = std::make_unique<HandlerStub>(handler, i);
        }
        for (auto& stub : stubs) {
            stub.reset();
        }
        const auto t1 = clock_type::now();
        for (size_t i = 0; i < count; i++) {
            void* rw = nullptr;
            reference.alloc(&blocks[i], &rw, 22); // the size of one stub's code
        }
        for (void* b : blocks) {
            reference.release(b);
        }
        const auto t2 = clock_type::now();
        building += t1 - t0;
        allocating += t2 - t1;
        state.SetIterationTime(seconds(t1 - t0));
    }
    state.counters["stub/alloc"] = seconds(building) / seconds(allocating);
}
BENCHMARK(BM_HandlerStubs)->UseManualTime()->Unit(benchmark::kMicrosecond);

void host_function(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = ctx->r4;
}

// asmjit assembling `count` instructions (the same mix as the translation benchmark's).
void assemble(size_t count) {
    using namespace asmjit;
    CodeHolder code;
    code.init(Environment::host());
    x86::Assembler a(&code);
    Label label = a.newLabel();
    for (size_t i = 0; i < count; i += 8) {
        a.bind(label);
        label = a.newLabel();
        a.mov(x86::rax, x86::qword_ptr(x86::rsi, static_cast<int32_t>((i & 31) * 8)));
        a.add(x86::rax, x86::qword_ptr(x86::rsi, 16));
        a.movsxd(x86::rax, x86::eax);
        a.mov(x86::qword_ptr(x86::rsi, 8), x86::rax);
        a.lea(x86::rcx, x86::ptr(x86::rdi, x86::rax));
        a.mov(x86::edx, x86::dword_ptr(x86::rcx));
        a.cmp(x86::rax, x86::rdx);
        a.jne(label);
    }
    a.bind(label);
    a.ret();
    benchmark::DoNotOptimize(code.codeSize());
}

void BM_ModEndToEnd(benchmark::State& state) {
    vxa_live_loader::LoaderOptions options;
    options.imports = {{"host_add", host_function}, {"host_log", host_function}};
    clock_type::duration loading{}, reference{};
    size_t words = 0;
    size_t bytes = 0;
    size_t instructions = 0; // x86 instructions the generator emitted for the mod
    for (auto _ : state) {
        state.PauseTiming();
        auto mod = std::make_unique<vxa_live_loader::LoadedMod>(); // the guest reservation
        state.ResumeTiming();
        std::string error;
        const auto t0 = clock_type::now();
        if (!mod->load(VXA_BENCH_MOD, options, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const auto t1 = clock_type::now();
        words = mod->translated_words();
        bytes = mod->context().code_bytes.size();
        if (instructions == 0) {
            state.PauseTiming();
            instructions = tavrin::bench::countX86Instructions(mod->code().code, mod->code().code_size);
            state.ResumeTiming();
            if (instructions == 0) {
                state.SkipWithError("the generated code could not be disassembled (objdump)");
                return;
            }
        }
        state.PauseTiming();
        mod.reset();
        const auto t2 = clock_type::now();
        assemble(instructions);
        const auto t3 = clock_type::now();
        state.ResumeTiming();
        loading += t1 - t0;
        reference += t3 - t2;
        state.SetIterationTime(seconds(t1 - t0));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words));
    state.counters["words"] = static_cast<double>(words);
    state.counters["mod_bytes"] = static_cast<double>(bytes);
    state.counters["x86_instructions"] = static_cast<double>(instructions);
    state.counters["mod/asmjit"] = seconds(loading) / seconds(reference);
}
BENCHMARK(BM_ModEndToEnd)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
