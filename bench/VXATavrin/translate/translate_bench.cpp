// Translation throughput. A synthetic blob of about 1 MiB is made of copies of the fixture's
// compiled functions (each copy linked at its own addresses), and every function of it is
// translated through a generator that only counts what it receives. Reference, measured in
// the same run: asmjit assembling as many x86 instructions as the live generator emits for the
// blob (counted once by disassembling the generator's code: several per MIPS word), against
// which BM_TranslateBlobLive's emission is compared ("vs_asmjit", time per blob).
#include <asmjit/x86.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>

#include "VXATavrin/live_generator.hpp"
#include "VXATavrin/translate.hpp"
#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrin/bench/x86_instruction_count.hpp"
#include "vxa_mkmod/mod_builder.hpp"

namespace {

using namespace VXATavrin;

class CountingGenerator final : public Generator {
public:
    uint64_t operations = 0;

    void op_binary(const BinaryOperation&, const InstructionFields&) override { operations++; }
    void op_unary(const UnaryOperation&, const InstructionFields&) override { operations++; }
    void op_store(const StoreOperation&, const InstructionFields&) override { operations++; }
    void begin_function(const std::string&, size_t) override { operations++; }
    void end_function() override { operations++; }
    void call_lookup_address(uint32_t) override { operations++; }
    void call_lookup_register(int) override { operations++; }
    void call_reference(const Context&, uint16_t, size_t, uint32_t) override { operations++; }
    void call_local(const Context&, size_t) override { operations++; }
    void call_named(const std::string&) override { operations++; }
    void jump_to_label(const std::string&) override { operations++; }
    void place_label(const std::string&) override { operations++; }
    void declare_jump_table_addend(const JumpTable&, int) override { operations++; }
    void open_branch(const BranchCondition&, const InstructionFields&) override { operations++; }
    void close_branch() override { operations++; }
    void open_switch(const Context&, const JumpTable&, int) override { operations++; }
    void switch_case(int, const std::string&) override { operations++; }
    void switch_error(uint32_t, uint32_t) override { operations++; }
    void close_switch() override { operations++; }
    void function_return(const Context&, size_t) override { operations++; }
    void check_fr_mode(int) override { operations++; }
    void check_nan(int, bool) override { operations++; }
    void read_cop0_status(int) override { operations++; }
    void write_cop0_status(int) override { operations++; }
    void read_cop1_cs(int) override { operations++; }
    void write_cop1_cs(int) override { operations++; }
    void mul_div(InstrId, int, int) override { operations++; }
    void syscall(uint32_t) override { operations++; }
    void break_trap(uint32_t) override { operations++; }
    void pause_self() override { operations++; }
    void trigger_event(uint32_t) override { operations++; }
    void comment(const std::string& text) override { operations += text.size() != 0; }
};

struct Blob {
    Context context;
    size_t words = 0;
    bool ok = false;
};

// Copies of the fixture, each built at its own base address, merged into one Context.
const Blob& blob() {
    static const Blob b = [] {
        Blob out;
        const auto bytes = vxa_mkmod::read_file(VXA_BENCH_FIXTURE);
        if (!bytes) {
            return out;
        }
        constexpr size_t target_size = 1 << 20;
        std::string error;
        for (uint32_t k = 0; out.context.code_bytes.size() < target_size; k++) {
            vxa_mkmod::BuildOptions options;
            options.base_vram = 0x81000000 + k * 0x10000;
            auto mod = vxa_mkmod::build_mod(*bytes, options, error);
            if (!mod) {
                return out;
            }
            Context& c = mod->context;
            const size_t section_base = out.context.sections.size();
            const uint32_t rom_base =
                static_cast<uint32_t>((out.context.code_bytes.size() + 15) & ~size_t{15});
            out.context.code_bytes.resize(rom_base);
            out.context.code_bytes.insert(out.context.code_bytes.end(), c.code_bytes.begin(),
                                          c.code_bytes.end());
            for (Section& s : c.sections) {
                s.rom_offset += rom_base;
                for (Reloc& r : s.relocs) {
                    if (r.target_section < event_section_index) {
                        r.target_section = static_cast<uint16_t>(r.target_section + section_base);
                    }
                }
                out.context.sections.push_back(std::move(s));
            }
            for (Function& f : c.functions) {
                f.rom += rom_base;
                f.section_index = static_cast<uint16_t>(f.section_index + section_base);
                out.words += f.words.size();
                out.context.vram_function_indices[f.vram].push_back(out.context.functions.size());
                out.context.functions.push_back(std::move(f));
            }
            if (k == 0) {
                out.context.imports = c.imports;
                out.context.dependencies = c.dependencies;
            }
        }
        out.ok = true;
        return out;
    }();
    return b;
}

void translate_all(benchmark::State& state, bool with_text) {
    const Blob& b = blob();
    if (!b.ok) {
        state.SkipWithError("fixture missing");
        return;
    }
    std::vector<std::vector<uint32_t>> statics(b.context.sections.size());
    for (auto _ : state) {
        CountingGenerator gen;
        for (size_t i = 0; i < b.context.functions.size(); i++) {
            if (with_text) {
                std::ostringstream text;
                if (!translate_function_with(gen, b.context, i, &text, statics, true)) {
                    state.SkipWithError("translation failed");
                    return;
                }
            } else if (!translate_function_with(gen, b.context, i, nullptr, statics, true)) {
                state.SkipWithError("translation failed");
                return;
            }
        }
        benchmark::DoNotOptimize(gen.operations);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * b.words));
    state.counters["words"] = static_cast<double>(b.words);
    state.counters["blob_bytes"] = static_cast<double>(b.context.code_bytes.size());
}

// The driver as the C path runs it: text stream and a comment per instruction.
void BM_TranslateBlobWithText(benchmark::State& state) {
    translate_all(state, true);
}
// The driver as the live path runs it: no text, no comments.
void BM_TranslateBlobNoText(benchmark::State& state) {
    translate_all(state, false);
}

void no_break(uint32_t) {}
void no_switch_error(const char*, uint32_t, uint32_t) {}
tavrin_func_t* no_function(uint32_t) {
    return nullptr;
}

// The live generator's parameters for the blob: no callbacks, every section at address 0
// (`sections` holds one zero per section and outlives the generator).
LiveGeneratorParams blobParams(std::vector<uint32_t>& sections) {
    LiveGeneratorParams params;
    params.do_break = no_break;
    params.switch_error = no_switch_error;
    params.get_function = no_function;
    params.local_section_addresses = sections.data();
    params.reference_section_addresses = sections.data();
    return params;
}

// The live generator emitting native code for the whole blob. The reported time is the
// emission's; finishing the same generator is timed apart, and "finish/emission" is the
// ratio of the two over the run.
void BM_TranslateBlobLive(benchmark::State& state) {
    const Blob& b = blob();
    if (!b.ok) {
        state.SkipWithError("fixture missing");
        return;
    }
    std::vector<std::vector<uint32_t>> statics(b.context.sections.size());
    std::vector<uint32_t> sections(b.context.sections.size());
    const LiveGeneratorParams params = blobParams(sections);
    using clock = std::chrono::steady_clock;
    clock::duration emission{}, finishing{};
    for (auto _ : state) {
        LiveGenerator gen(b.context.functions.size(), params);
        const auto t0 = clock::now();
        for (size_t i = 0; i < b.context.functions.size(); i++) {
            if (!translate_function_with(gen, b.context, i, nullptr, statics, true)) {
                state.SkipWithError("translation failed");
                return;
            }
        }
        const auto t1 = clock::now();
        LiveGeneratedCode code = gen.finish();
        const auto t2 = clock::now();
        if (!code.good) {
            state.SkipWithError("the live generator refused the blob");
            return;
        }
        benchmark::DoNotOptimize(code.code);
        emission += t1 - t0;
        finishing += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * b.words));
    state.counters["words"] = static_cast<double>(b.words);
    if (emission.count() > 0) {
        state.counters["finish/emission"] =
            static_cast<double>(finishing.count()) / static_cast<double>(emission.count());
    }
}

// The x86 instructions the live generator emits for the whole blob, counted once.
size_t liveInstructions() {
    static const size_t count = [] {
        const Blob& b = blob();
        if (!b.ok) {
            return size_t{0};
        }
        std::vector<std::vector<uint32_t>> statics(b.context.sections.size());
        std::vector<uint32_t> sections(b.context.sections.size());
        const LiveGeneratorParams params = blobParams(sections);
        LiveGenerator gen(b.context.functions.size(), params);
        for (size_t i = 0; i < b.context.functions.size(); i++) {
            if (!translate_function_with(gen, b.context, i, nullptr, statics, true)) {
                return size_t{0};
            }
        }
        const LiveGeneratedCode code = gen.finish();
        return code.good ? tavrin::bench::countX86Instructions(code.code, code.code_size) : size_t{0};
    }();
    return count;
}

// Reference: asmjit assembling as many x86 instructions as the live generator emits for the
// blob, a mix of loads, arithmetic, stores, compares and branches to labels. Items are the
// blob's MIPS words, as on the generator's side.
void BM_ReferenceAsmjitAssemble(benchmark::State& state) {
    using namespace asmjit;
    const Blob& b = blob();
    const size_t count = liveInstructions();
    if (!b.ok || count == 0) {
        state.SkipWithError("fixture missing, or the generated code could not be disassembled (objdump)");
        return;
    }
    for (auto _ : state) {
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
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * b.words));
    state.counters["x86_instructions"] = static_cast<double>(count);
}

BENCHMARK(BM_ReferenceAsmjitAssemble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateBlobNoText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateBlobLive)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateBlobWithText)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_ReferenceAsmjitAssemble", "vs_asmjit", "BM_TranslateBlobLive", false, true}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
