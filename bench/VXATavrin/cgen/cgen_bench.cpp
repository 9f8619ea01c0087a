// The C generator's throughput: every function of the -O2 differential kernels translated
// to C text into a stream that discards it, in MIPS instructions per second. Reference in
// the same run: the same translation through a generator that writes nothing (the
// translation core alone); "ratio" is the C path's time over the core's. "allocs_per_insn"
// counts heap allocations of the whole C path per MIPS instruction, "generator_allocs" the
// part above the core's own (the disassembly text of each comment is the core's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ostream>
#include <streambuf>

#include "VXATavrin/c_generator.hpp"
#include "vxa_mkmod/mod_builder.hpp"

// Declared outside the unnamed namespace to have external linkage. Only differences between two
// readings are used, so the starting value does not matter.
long allocation_count();

namespace {

using namespace VXATavrin;

// No put area is ever set, so single characters reach overflow and blocks reach xsputn. Both
// report success, which keeps the stream from entering a failed state that would cut later writes
// short.
struct NullBuffer : std::streambuf {
    int_type overflow(int_type c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The empty bodies leave only the core's work and the virtual calls to be measured. A new pure
// virtual function in Generator needs an empty override here too, or the class can no longer be
// instantiated.
class SilentGenerator final : public Generator {
public:
    void op_binary(const BinaryOperation&, const InstructionFields&) override {}
    void op_unary(const UnaryOperation&, const InstructionFields&) override {}
    void op_store(const StoreOperation&, const InstructionFields&) override {}
    void begin_function(const std::string&, size_t) override {}
    void end_function() override {}
    void call_lookup_address(uint32_t) override {}
    void call_lookup_register(int) override {}
    void call_reference(const Context&, uint16_t, size_t, uint32_t) override {}
    void call_local(const Context&, size_t) override {}
    void call_named(const std::string&) override {}
    void jump_to_label(const std::string&) override {}
    void place_label(const std::string&) override {}
    void declare_jump_table_addend(const JumpTable&, int) override {}
    void open_branch(const BranchCondition&, const InstructionFields&) override {}
    void close_branch() override {}
    void open_switch(const Context&, const JumpTable&, int) override {}
    void switch_case(int, const std::string&) override {}
    void switch_error(uint32_t, uint32_t) override {}
    void close_switch() override {}
    void function_return(const Context&, size_t) override {}
    void check_fr_mode(int) override {}
    void check_nan(int, bool) override {}
    void read_cop0_status(int) override {}
    void write_cop0_status(int) override {}
    void read_cop1_cs(int) override {}
    void write_cop1_cs(int) override {}
    void mul_div(InstrId, int, int) override {}
    void syscall(uint32_t) override {}
    void break_trap(uint32_t) override {}
    void pause_self() override {}
    void trigger_event(uint32_t) override {}
    void comment(const std::string&) override {}
};

// The object is read and built once, on the first call, and a failure is remembered as well. The
// pointer refers to the static value and stays valid until the program ends; null means that
// reading or building failed.
const vxa_mkmod::BuiltMod* kernels() {
    static std::optional<vxa_mkmod::BuiltMod> mod = [] {
        std::optional<vxa_mkmod::BuiltMod> built;
        if (auto elf = vxa_mkmod::read_file(VXA_BENCH_OBJECT)) {
            std::string error;
            built = vxa_mkmod::build_mod(*elf, {}, error);
        }
        return built;
    }();
    return mod ? &*mod : nullptr;
}

// Functions without words add nothing, which agrees with translate_all skipping them.
size_t instruction_count(const Context& ctx) {
    size_t n = 0;
    for (const Function& f : ctx.functions) {
        n += f.words.size();
    }
    return n;
}

// One pass over every function; false on a failure.
template <typename Translate>
bool translate_all(const Context& ctx, std::vector<std::vector<uint32_t>>& statics, Translate&& translate) {
    // The first failure ends the pass at once and leaves the statics as they are.
    for (size_t i = 0; i < ctx.functions.size(); i++) {
        if (!ctx.functions[i].words.empty() && !translate(i)) {
            return false;
        }
    }
    // Emptied so that entries do not pile up from pass to pass. clear keeps the capacity of a
    // vector, so later passes can reuse it.
    for (auto& s : statics) {
        s.clear();
    }
    return true;
}

// Each iteration runs the C path and then the core on the same functions, so both see the same
// machine conditions. Only the C path's time is reported as the iteration's time.
void BM_c_generator(benchmark::State& state) {
    const vxa_mkmod::BuiltMod* mod = kernels();
    if (mod == nullptr) {
        state.SkipWithError("cannot read " VXA_BENCH_OBJECT);
        return;
    }
    const Context& ctx = mod->context;
    std::vector<std::vector<uint32_t>> statics(ctx.sections.size());
    NullBuffer buffer;
    std::ostream text(&buffer);
    std::ostream discard(&buffer);
    SilentGenerator silent;
    auto c_path = [&](size_t i) { return translate_function(ctx, i, text, statics, false); };
    auto core_only = [&](size_t i) {
        // The stream is passed although the generator is silent: translate_instruction builds the
        // comment text only when there is an output, and that work should count on both sides.
        return translate_function_with(silent, ctx, i, &discard, statics, false);
    };
    // Standard output carries the translator's notes (tail calls); not part of the cost.
    std::FILE* saved = stdout;
    stdout = std::fopen("/dev/null", "w");
    translate_all(ctx, statics, c_path); // scratch strings grow here

    using clock = std::chrono::steady_clock;
    clock::duration c_time{}, core_time{};
    long allocations = 0;
    long core_allocations = 0;
    bool ok = true;
    for (auto _ : state) {
        const long before = allocation_count();
        const auto t0 = clock::now();
        // The pass stands left of && so that it still runs after an earlier failure, while ok
        // stays false once it has been false.
        ok = translate_all(ctx, statics, c_path) && ok;
        const auto t1 = clock::now();
        // This reading closes the count of the C path and opens that of the core.
        const long middle = allocation_count();
        allocations += middle - before;
        ok = translate_all(ctx, statics, core_only) && ok;
        const auto t2 = clock::now();
        core_allocations += allocation_count() - middle;
        c_time += t1 - t0;
        core_time += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    std::fclose(stdout);
    // Restored before results or errors are reported, so that the benchmark's own output is
    // visible again.
    stdout = saved;
    if (!ok) {
        state.SkipWithError("a function failed to translate");
        return;
    }
    const double insns = static_cast<double>(instruction_count(ctx));
    state.SetItemsProcessed(static_cast<int64_t>(insns) * state.iterations());
    state.counters["mips_insn_per_s"] =
        benchmark::Counter(insns * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Both sums cover the same passes, so no scaling is needed: 3 ms against 2 ms gives 1.5.
    state.counters["ratio_vs_core"] =
        static_cast<double>(c_time.count()) / static_cast<double>(core_time.count());
    // Instructions translated by one path over the whole run. With 1000 instructions and 50
    // iterations this is 50000, so 100000 allocations give 2 per instruction, and if 80000 of them
    // are the core's, the generator's share is 0.4.
    const double passes = insns * static_cast<double>(state.iterations());
    state.counters["allocs_per_insn"] = static_cast<double>(allocations) / passes;
    state.counters["generator_allocs"] = static_cast<double>(allocations - core_allocations) / passes;
}
// UseManualTime makes the value given to SetIterationTime count, so the core's pass stays out of
// the reported time and the rates.
BENCHMARK(BM_c_generator)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
