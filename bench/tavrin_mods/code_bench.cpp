// Mod code, against references measured in the same run:
// - BM_PlaceSections: 8 MiB of sections copied into guest memory; reference
//   BM_ReferenceMemcpy: memcpy of the same bytes (counter vs_memcpy: our throughput over
//   memcpy's).
// - BM_ApplyRelocations: 100,000 32-bit data relocations; reference
//   BM_ReferenceAddConstant: a loop adding a constant to the same 100,000 guest words.
// - BM_ReplacedCall: a game function whose entry jumps to a mod's live-translated
//   replacement; reference BM_ReferenceDirectCall: the mod's function called directly.
// - BM_CreateCodeHandle: create_mod_code_handle of a 20,000-instruction mod (live
//   translation and registration of the mod's already parsed symbols); reference
//   BM_ReferenceTranslate: the translator's own translation and finish of the same parsed
//   symbols (the symbol file is parsed once, outside the timed loop, on both sides).
#include <benchmark/benchmark.h>

#include <cstring>

#include "VXATavrin/live_generator.hpp"
#include "VXATavrin/mod_symbols.hpp"
#include "fixture_game.h"
#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/mods/function_patch.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/mod_placement.hpp"
#include "tavrin/overlays.hpp"

namespace {

using namespace tavrin::mods;

// Sections are 0x10000 bytes each, so 128 of them give 8 MiB. The relocations are dealt round the
// sections, which puts at most 782 in one section (100,000 / 128 = 781.25). Their words end at
// byte 3,128, well inside a section. Raising the count or shrinking the sections must keep that
// true, or relocations would fall outside their section.
constexpr uint32_t section_bytes = 64 * 1024;
constexpr size_t section_count = 128; // 8 MiB
constexpr size_t relocation_count = 100000;
constexpr uint32_t load_address = 0x81000000;

// The benchmarks of both placement pairs share this fixture and write to the same guest memory, so
// each one sees the bytes the previous one left. None of them depends on the values, only on the
// addresses and the amount of work.
struct PlacementFixture {
    PlacementFixture() {
        blob.resize(size_t{section_bytes} * section_count);
        for (size_t i = 0; i < blob.size(); ++i)
            blob[i] = static_cast<uint8_t>(i * 31);
        for (size_t s = 0; s < section_count; ++s) {
            VXATavrin::Section section;
            section.rom_offset = static_cast<uint32_t>(s * section_bytes);
            // Link addresses are 0x20000 apart although a section is only 0x10000 long, so the
            // sections are not contiguous as linked. Section 1, for example, is linked at
            // 0x80420000.
            section.vram = 0x80400000 + static_cast<uint32_t>(s * 0x20000);
            section.size = section_bytes;
            symbols.sections.push_back(section);
        }
        // Relocation r goes to section r % 128 at word r / 128. For r = 129 that is section 1,
        // byte offset 4.
        for (size_t r = 0; r < relocation_count; ++r) {
            const size_t s = r % section_count;
            VXATavrin::Reloc reloc;
            reloc.address = symbols.sections[s].vram + static_cast<uint32_t>(4 * (r / section_count));
            reloc.type = VXATavrin::reloc_mips_32;
            // Each relocation targets the following section, and the last section wraps to section
            // 0, so no relocation refers to its own section.
            reloc.target_section = static_cast<uint16_t>((s + 1) % section_count);
            symbols.sections[s].relocs.push_back(reloc);
        }
        uint32_t size = 0;
        // This must run before the loop below, which needs the load address of each section in
        // `addresses`. BM_ApplyRelocations later passes the same addresses.
        place_mod_sections(memory.get(), symbols, blob, load_address, addresses, size);
        // Rebases each relocation from its link address to its load address, so
        // BM_ReferenceAddConstant touches the words that the relocations name, listed section by
        // section.
        for (size_t s = 0; s < section_count; ++s) {
            for (const VXATavrin::Reloc& reloc : symbols.sections[s].relocs)
                words.push_back(addresses[s] + (reloc.address - symbols.sections[s].vram));
        }
    }
    tavrin::GuestMemory memory;
    VXATavrin::Context symbols;
    std::vector<uint8_t> blob;
    std::vector<uint32_t> addresses;
    std::vector<uint32_t> words;
};

// Built on the first call, which each benchmark makes before its timed loop. The library may call
// a benchmark function several times to settle the iteration count, and the static keeps the 8 MiB
// setup from being repeated.
PlacementFixture& placement() {
    static PlacementFixture fixture;
    return fixture;
}

void BM_ReferenceMemcpy(benchmark::State& state) {
    PlacementFixture& f = placement();
    // Guest address 0x80000000 corresponds to the start of the host buffer, so 0x81000000 lies
    // 0x1000000 bytes (16 MiB) into it.
    uint8_t* destination = f.memory.get() + (load_address - 0x80000000u);
    for (auto _ : state) {
        std::memcpy(destination, f.blob.data(), f.blob.size());
        benchmark::ClobberMemory();
    }
    // Sets bytes_per_second, which the reporter reads in place of the real time. BM_PlaceSections
    // must count the same bytes for the throughput ratio to be meaningful.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.blob.size()));
}
// Benchmarks run in registration order, and the reporter needs a reference's row before its
// subject's. Each reference in this file is therefore registered ahead of the benchmark compared
// with it.
BENCHMARK(BM_ReferenceMemcpy);

void BM_PlaceSections(benchmark::State& state) {
    PlacementFixture& f = placement();
    // Local results keep the timed calls from rewriting the fixture's `addresses`, which
    // BM_ApplyRelocations relies on.
    std::vector<uint32_t> addresses;
    uint32_t size = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            place_mod_sections(f.memory.get(), f.symbols, f.blob, load_address, addresses, size));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.blob.size()));
}
BENCHMARK(BM_PlaceSections);

// No item or byte count is set here or in BM_ApplyRelocations, so the reporter compares real time
// per iteration. That works because one iteration of either handles 100,000 words.
void BM_ReferenceAddConstant(benchmark::State& state) {
    PlacementFixture& f = placement();
    for (auto _ : state) {
        for (uint32_t word : f.words)
            tavrin::write_u32(f.memory.get(), word, tavrin::read_u32(f.memory.get(), word) + 0x1000);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReferenceAddConstant);

void BM_ApplyRelocations(benchmark::State& state) {
    PlacementFixture& f = placement();
    for (auto _ : state) {
        benchmark::DoNotOptimize(apply_mod_data_relocations(f.memory.get(), f.symbols, f.addresses));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ApplyRelocations);

// Swaps an instruction into big-endian byte order as seen from a little-endian host: 0x03E00008 is
// stored as the bytes 03 E0 00 08.
uint32_t stored(uint32_t instruction) {
    return __builtin_bswap32(instruction);
}

// `functions` functions of `length` instructions in one section: additions, then a return.
VXATavrin::Context adder_context(size_t functions, size_t length) {
    VXATavrin::Context ctx;
    VXATavrin::Section section;
    section.vram = 0x81000000;
    section.relocatable = true;
    ctx.sections.push_back(section);
    ctx.section_function_indices.resize(1);
    for (size_t i = 0; i < functions; ++i) {
        VXATavrin::Function f;
        // The running size is kept in ctx.sections[0], because push_back copied `section`. With 20
        // instructions per function, function 3 starts at 0x81000000 + 3 * 80 = 0x810000F0.
        f.vram = section.vram + ctx.sections[0].size;
        // Two instructions are reserved for the return, so length 20 gives 18 additions and length
        // 2 gives none. Writing k + 2 < length avoids the unsigned wrap that length - 2 would have
        // for a length below 2; the result is never shorter than two instructions.
        for (size_t k = 0; k + 2 < length; ++k)
            f.words.push_back(stored(0x00851021)); // addu v0, a0, a1
        f.words.push_back(stored(0x03E00008));     // jr ra
        // This sits in the delay slot of the jump, so it still executes before the function
        // returns.
        f.words.push_back(stored(0x00451021));     // addu v0, v0, a1
        // code_bytes repeats the words in their stored order, since TranslationFixture hands those
        // bytes on as the mod's blob.
        for (uint32_t w : f.words) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&w);
            ctx.code_bytes.insert(ctx.code_bytes.end(), bytes, bytes + 4);
        }
        ctx.sections[0].size += static_cast<uint32_t>(4 * f.words.size());
        // Index i is the position the function takes in ctx.functions on the next line. Its words
        // have to be measured before the move empties them.
        ctx.section_function_indices[0].push_back(i);
        ctx.functions.push_back(std::move(f));
    }
    return ctx;
}

// Sets up a game function and patches its entry to reach a live-translated one. The overlay steps
// come first, since the host function is looked up in the loaded section. `symbols` has a default
// initializer, so it is complete before the constructor body translates it.
struct ReplacedCallFixture {
    ReplacedCallFixture() {
        tavrin::reset_section_registries();
        tavrin::register_overlays(fixture_game_sections, fixture_game_overlays);
        tavrin::init_overlays();
        tavrin::load_overlays(FIXTURE_ROM_MAIN, FIXTURE_VRAM_MAIN, FIXTURE_SIZE_MAIN);
        host = tavrin::get_function_by_section_rom_vram(FIXTURE_ROM_MAIN, FIXTURE_ADD_OP);
        handle = std::make_unique<LiveTavrinilerCodeHandle>(
            symbols, ModCodeHandleInputs::runtime(0), std::unordered_map<size_t, size_t>{},
            std::unordered_map<size_t, size_t>{}, std::vector<uint64_t>{}, false);
        // The order of the conditions matters: the entry is patched only once the host function
        // was found and the translation is valid. Afterwards a call to `host` ends in the same
        // code as function_at(0), leaving the detour as the difference between the two benchmarks.
        patched = host != nullptr && handle->is_valid() &&
                  patch_function_entry(reinterpret_cast<void*>(host),
                                       reinterpret_cast<void*>(handle->function_at(0)));
        tavrin::reset_context(ctx);
    }
    tavrin::GuestMemory memory;
    VXATavrin::Context symbols = adder_context(1, 2);
    std::unique_ptr<LiveTavrinilerCodeHandle> handle;
    tavrin_func_t* host = nullptr;
    bool patched = false;
    tavrin_context ctx;
};

ReplacedCallFixture& replaced_call() {
    static ReplacedCallFixture fixture;
    return fixture;
}

// Shared by both call benchmarks so that their loops are identical and only the target differs.
void run_calls(benchmark::State& state, tavrin_func_t* function) {
    ReplacedCallFixture& f = replaced_call();
    // A failed setup turns both rows into errors, which the reporter uses neither as reference nor
    // as subject.
    if (!f.patched) {
        state.SkipWithError("the replacement could not be set up");
        return;
    }
    // The volatile pointer is reloaded for each call, so the compiler cannot resolve or inline the
    // target.
    tavrin_func_t* volatile target = function;
    for (auto _ : state) {
        // r4 and r5 are the a0 and a1 of the generated code. r2 is not reset: the two-instruction
        // function adds a1 to v0, so each call raises it by 3.
        f.ctx.r4 = 2;
        f.ctx.r5 = 3;
        target(f.memory.get(), &f.ctx);
        benchmark::DoNotOptimize(f.ctx.r2);
    }
}

void BM_ReferenceDirectCall(benchmark::State& state) {
    run_calls(state, replaced_call().handle->function_at(0));
}
BENCHMARK(BM_ReferenceDirectCall);

void BM_ReplacedCall(benchmark::State& state) {
    run_calls(state, replaced_call().host);
}
BENCHMARK(BM_ReplacedCall);

// Parses one symbol file twice, into the mod's own context and into `parsed`, so both benchmarks
// translate equal input: 1,000 functions of 20 instructions, 80,000 bytes.
struct TranslationFixture {
    TranslationFixture() {
        VXATavrin::translator_init();
        const VXATavrin::Context built = adder_context(1000, 20);
        symbol_file = VXATavrin::write_mod_symbols(built);
        blob = built.code_bytes;
        ModManifest manifest;
        manifest.mod_id = "bench_mod";
        manifest.mod_root_path = "/nonexistent/bench_mod";
        mod = std::make_unique<ModHandle>(context, std::move(manifest), nullptr, std::vector<size_t>{},
                                          std::vector<ModContentTypeId>{}, std::vector<char>{});
        VXATavrin::parse_mod_symbols(symbol_file, blob, {}, *mod->code_context);
        mod->code_context->code_bytes = blob;
        // The address equals the one BM_ReferenceTranslate passes for its single section, so both
        // sides translate for the same location.
        mod->section_load_addresses = {0x81000000};
        VXATavrin::parse_mod_symbols(symbol_file, blob, {}, parsed);
    }
    // Declared before `mod`, which is constructed with it, so it is destroyed after `mod`.
    ModContext context;
    VXATavrin::Context parsed; // the reference's copy of the parsed symbols
    std::vector<uint8_t> symbol_file;
    std::vector<uint8_t> blob;
    std::unique_ptr<ModHandle> mod;
};

TranslationFixture& translation() {
    static TranslationFixture fixture;
    return fixture;
}

void BM_ReferenceTranslate(benchmark::State& state) {
    TranslationFixture& f = translation();
    static const uint32_t sections[1] = {0x81000000};
    const VXATavrin::Context& ctx = f.parsed;
    for (auto _ : state) {
        VXATavrin::LiveGeneratorParams params;
        params.local_section_addresses = sections;
        params.reference_section_addresses = sections;
        // The generator is created inside the loop, so its setup and finish() are part of the
        // reference time.
        VXATavrin::LiveGenerator generator(ctx.functions.size(), params);
        std::vector<std::vector<uint32_t>> no_statics;
        for (size_t i = 0; i < ctx.functions.size(); ++i)
            VXATavrin::translate_function_live(generator, ctx, i, nullptr, no_statics, true);
        VXATavrin::LiveGeneratedCode code = generator.finish();
        benchmark::DoNotOptimize(code.good);
    }
}
BENCHMARK(BM_ReferenceTranslate)->Unit(benchmark::kMillisecond);

void BM_CreateCodeHandle(benchmark::State& state) {
    TranslationFixture& f = translation();
    for (auto _ : state) {
        std::string detail;
        benchmark::DoNotOptimize(f.context.create_mod_code_handle(*f.mod, 0, detail));
    }
}
BENCHMARK(BM_CreateCodeHandle)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Only the first rule is a throughput rule: placing at 8 GB/s against a memcpy at 10 GB/s
    // gives 0.8, and higher is better. The others divide times, so 1.0 means equal and lower is
    // better.
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_ReferenceMemcpy", "vs_memcpy", "BM_PlaceSections", true},
        {"BM_ReferenceAddConstant", "vs_add_constant", "BM_ApplyRelocations"},
        {"BM_ReferenceDirectCall", "vs_direct_call", "BM_ReplacedCall"},
        {"BM_ReferenceTranslate", "vs_translator", "BM_CreateCodeHandle"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
