// Loading mods with hooks and running retranslated game functions, against references
// measured in the same run:
// - BM_LoadMods: load_mods (and the unload after it) of 10 code mods of 2,000 instructions
//   each, with 100 hooks on the fixture game's functions; reference
//   BM_ReferenceLiveTranslations: the live translation of the same 10 mods alone (counter
//   vs_translations: the whole load's time over the translations').
// - BM_SquareRetranslated: the fixture cartridge's square called 10 M times through its
//   host entry, retranslated with an entry and a return hook, whose slots hold no callback
//   (callbacks:0) or one callback that does nothing (callbacks:1); reference
//   BM_ReferenceSquareAheadOfTime: the ahead-of-time function called as often (counter
//   vs_ahead_of_time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "VXATavrin/live_generator.hpp"
#include "VXATavrin/mod_symbols.hpp"
#include "fixture_game.h"
#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrin/game_registry.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/mod_events.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/overlays.hpp"
#include "tavrin/pi.hpp"

#ifdef HAVE_CARTRIDGE
#include "translated_module.hpp"

extern "C" {
extern const vxa_image_section fx_image_sections[];
extern const size_t fx_image_section_count;
extern SectionTableData fx_section_table;
// Besides being called, its address is the key by which SquareFixture finds the function's section
// and offset in the section table.
void fx_square(uint8_t* rdram, tavrin_context* ctx);
// The cartridge's last call; never reached here.
void cart_signal_done_tavrin(uint8_t*, tavrin_context*) {}
}
#endif

namespace {

using namespace tavrin::mods;

// Together 10 * 20 * 100 = 20,000 instructions and 10 * 10 = 100 hooks. Hook h uses function h of
// its mod, so hooks_per_mod must not exceed functions_per_mod, and a function needs at least the
// two instructions of its return.
constexpr size_t mod_count = 10;
constexpr size_t functions_per_mod = 20;
constexpr size_t instructions_per_function = 100;
constexpr size_t hooks_per_mod = 10;

// Swaps the word so that on a little-endian host its bytes lie in memory in big-endian order:
// 0x03E00008 is stored as 03 E0 00 08.
uint32_t stored(uint32_t instruction) {
    return __builtin_bswap32(instruction);
}

// Writes the highest byte first through shifts, so the result does not depend on the host's byte
// order: 0x00851021 becomes 00 85 10 21.
void append_word(std::vector<uint8_t>& bytes, uint32_t instruction) {
    bytes.push_back(static_cast<uint8_t>(instruction >> 24));
    bytes.push_back(static_cast<uint8_t>(instruction >> 16));
    bytes.push_back(static_cast<uint8_t>(instruction >> 8));
    bytes.push_back(static_cast<uint8_t>(instruction));
}

// One mod: functions of additions ending in a return, the first `hooks_per_mod` of them
// hooked onto the entries and returns of the fixture game's add_op and mul_op.
VXATavrin::Context hooking_mod() {
    VXATavrin::Context ctx;
    VXATavrin::Section section;
    // The same address is passed to load_mods in BM_LoadMods and used as the section address in
    // the reference.
    section.vram = 0x81000000;
    section.relocatable = true;
    ctx.sections.push_back(section);
    // One index list for the one section; it has to exist before the loop appends to it.
    ctx.section_function_indices.resize(1);
    for (size_t i = 0; i < functions_per_mod; ++i) {
        VXATavrin::Function f;
        // The section's size so far is the offset of the next function. At 400 bytes each,
        // function 0 starts at 0x81000000 and function 1 at 0x81000190. The size may only grow
        // after both fields are set.
        f.vram = section.vram + ctx.sections[0].size;
        f.rom = ctx.sections[0].size;
        // Stops two short, so 98 additions and the two words after the loop make 100.
        for (size_t k = 0; k + 2 < instructions_per_function; ++k)
            f.words.push_back(stored(0x00851021)); // addu v0, a0, a1
        f.words.push_back(stored(0x03E00008));     // jr ra
        // This sits in the delay slot of the jump, so it still runs before the return takes
        // effect.
        f.words.push_back(stored(0x00451021));     // addu v0, v0, a1
        for (uint32_t w : f.words) {
            // The words are already swapped, so copying their bytes in memory order gives
            // big-endian code.
            const auto* bytes = reinterpret_cast<const uint8_t*>(&w);
            ctx.code_bytes.insert(ctx.code_bytes.end(), bytes, bytes + 4);
        }
        ctx.sections[0].size += static_cast<uint32_t>(4 * f.words.size());
        // i is also the position the function takes in ctx.functions, because each pass appends
        // exactly one.
        ctx.section_function_indices[0].push_back(i);
        ctx.functions.push_back(std::move(f));
    }
    for (size_t h = 0; h < hooks_per_mod; ++h) {
        VXATavrin::HookDefinition& hook = ctx.add_hook_definition();
        hook.function_index = static_cast<uint32_t>(h);
        hook.original_section_vrom = FIXTURE_ROM_MAIN;
        // The lowest bit of h picks the function and the next bit the flag, which gives four
        // combinations: h = 0 and 1 have flag 0, h = 2 and 3 have flag 1, and h = 4 starts over.
        // Several hooks therefore share one target, within a mod and across the ten mods.
        hook.original_vram = h % 2 == 0 ? FIXTURE_ADD_OP : FIXTURE_MUL_OP;
        hook.flags = (h / 2) % 2;
    }
    return ctx;
}

struct LoadFixture {
    LoadFixture() {
        VXATavrin::translator_init();
        // The order counts: the registries are emptied before the fixture's sections go in, the
        // main section is loaded after that, and the mod folders are written before the scan that
        // has to find them.
        tavrin::reset_section_registries();
        tavrin::register_overlays(fixture_game_sections, fixture_game_overlays);
        tavrin::init_overlays();
        tavrin::load_overlays(FIXTURE_ROM_MAIN, FIXTURE_VRAM_MAIN, FIXTURE_SIZE_MAIN);
        // The game image: add_op and mul_op in MIPS at the resident section's ROM address.
        std::vector<uint8_t> image(FIXTURE_ROM_MAIN, 0);
        // Six words right after the padding, so they start exactly at FIXTURE_ROM_MAIN. The first
        // pair is a return with the addition in its delay slot, so the sum is made before the
        // caller goes on.
        for (uint32_t word : {0x03E00008u, 0x00851021u, 0x00850018u, 0x00001012u, 0x03E00008u, 0x00000000u})
            append_word(image, word);
        // Extends the image with zeros to the end of the main section, so the section's whole
        // range lies inside it.
        image.resize(FIXTURE_ROM_MAIN + FIXTURE_SIZE_MAIN, 0);
        tavrin::set_rom_contents(std::move(image));
        game.mod_game_id = "fixture";

        // One context serves all ten mods, which differ only in their id. Its symbols and code are
        // also kept for the reference, which therefore translates what the mods contain.
        const VXATavrin::Context mod = hooking_mod();
        symbol_file = VXATavrin::write_mod_symbols(mod);
        blob = mod.code_bytes;
        for (size_t m = 0; m < mod_count; ++m) {
            const std::string id = "hooker" + std::to_string(m);
            testing::write_mod_folder(app.mods / id, testing::manifest(id), testing::code_mod_files(mod));
        }
        app.scan();
    }
    // The body of a destructor runs before the members are destroyed, so the mods are unloaded
    // while the guest memory and the app still exist.
    ~LoadFixture() { app.context().unload_mods(); }

    tavrin::GuestMemory memory;
    testing::TestApp app;
    tavrin::GameEntry game;
    std::vector<uint8_t> symbol_file;
    std::vector<uint8_t> blob;
};

LoadFixture& load_fixture() {
    static LoadFixture fixture;
    return fixture;
}

void BM_ReferenceLiveTranslations(benchmark::State& state) {
    LoadFixture& f = load_fixture();
    // Static, so the array outlives every generator that is given it. One entry is enough because
    // the mod has one section.
    static const uint32_t sections[1] = {0x81000000};
    for (auto _ : state) {
        for (size_t m = 0; m < mod_count; ++m) {
            VXATavrin::Context ctx;
            // Fills a new context for each mod. This parse is inside the timed loop and so belongs
            // to the reference's time.
            VXATavrin::parse_mod_symbols(f.symbol_file, f.blob, {}, ctx);
            VXATavrin::LiveGeneratorParams params;
            params.local_section_addresses = sections;
            params.reference_section_addresses = sections;
            // One generator per mod, sized for all its functions. They are translated into it one
            // after another, and finish comes once, after the last.
            VXATavrin::LiveGenerator generator(ctx.functions.size(), params);
            std::vector<std::vector<uint32_t>> no_statics;
            for (size_t i = 0; i < ctx.functions.size(); ++i)
                VXATavrin::translate_function_live(generator, ctx, i, nullptr, no_statics, true);
            VXATavrin::LiveGeneratedCode code = generator.finish();
            benchmark::DoNotOptimize(code.good);
        }
    }
}
BENCHMARK(BM_ReferenceLiveTranslations)->Unit(benchmark::kMillisecond);

void BM_LoadMods(benchmark::State& state) {
    LoadFixture& f = load_fixture();
    // Each load prints "Loading mod ..." per mod: not into the report.
    std::fflush(stdout);
    // Keeps a second descriptor for the real stdout so that it can be put back. The flush before
    // it sends text already buffered to the report rather than to the null device.
    const int saved_stdout = dup(STDOUT_FILENO);
    const int null_device = open("/dev/null", O_WRONLY);
    dup2(null_device, STDOUT_FILENO);
    for (auto _ : state) {
        uint32_t used = 0;
        const auto errors = f.app.context().load_mods(f.game, "", f.memory.get(), 0x81000000, used);
        // An empty error list alone is not enough: with no hooked game code, the time would lack
        // the retranslation that the hooks are there to cause.
        if (!errors.empty() || f.app.context().get_hooked_game_code() == nullptr) {
            state.SkipWithError("the mods did not load");
            // Leaves the loop instead of returning, so stdout is still restored below.
            break;
        }
        // Unloading belongs to the measured time and lets the next pass load the same mods again.
        f.app.context().unload_mods();
    }
    // Flushed before the descriptor is switched back; otherwise text still in the buffer would
    // reach the report.
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    close(null_device);
}
BENCHMARK(BM_LoadMods)->Unit(benchmark::kMillisecond);

#ifdef HAVE_CARTRIDGE
constexpr int square_calls = 10'000'000;

void empty_hook(uint8_t*, tavrin_context*) {}

struct SquareFixture {
    SquareFixture() {
        // The registries are shared with LoadFixture, whose sections are dropped here. BM_LoadMods
        // needs those sections; it is registered earlier and so normally has finished by now.
        tavrin::reset_section_registries();
        tavrin::register_overlays(fx_section_table, OverlaysByIndex{nullptr, 0});
        tavrin::init_overlays();
        tavrin::load_overlays(0x1000, 0x80100000, 0x100000);
        image.assign(0x1000, 0);
        for (size_t i = 0; i < fx_image_section_count; ++i) {
            const auto& s = fx_image_sections[i];
            // Turns a guest address into a place in the image: 0x80100400 goes to 0x1400. A
            // section below 0x80100000 would wrap around in the unsigned subtraction.
            const size_t at = 0x1000 + (s.vram - 0x80100000u);
            // Only ever grows, so the sections may come in any order without a later one cutting
            // off an earlier one.
            if (image.size() < at + s.size) image.resize(at + s.size, 0);
            // An empty section may have no bytes to point at, and memcpy must not be given a null
            // pointer even for a length of zero.
            if (s.size != 0) std::memcpy(image.data() + at, s.bytes, s.size);
        }
        for (size_t s = 0; s < fx_section_table.section_count; ++s) {
            const SectionTableEntry& section = fx_section_table.sections[s];
            for (uint64_t k = 0; k < section.function_count; ++k) {
                // Matched by host address. rom receives the start of the section but vram the
                // address of the function itself; both stay 0 if nothing matches.
                if (section.functions[k].function == fx_square) {
                    rom = section.rom_address;
                    vram = section.vram + section.functions[k].offset;
                }
            }
        }
        tavrin::reset_context(ctx);
    }
    // Retranslates square (once) with an entry and a return hook; each hook slot gets
    // `callbacks` callbacks that do nothing.
    bool retranslate(size_t callbacks) {
        // The callbacks are registered anew on each call, while the translated code is kept. Going
        // from callbacks:0 to callbacks:1 therefore changes only what the slots hold.
        reset_hooks();
        set_hook_slot_count(2);
        for (size_t slot = 0; slot < 2; ++slot) {
            for (size_t k = 0; k < callbacks; ++k)
                register_hook_callback(slot, 0, empty_hook);
        }
        if (context) return true;
        context = std::make_unique<ModContext>();
        std::unordered_map<uint32_t, uint16_t> section_map;
        for (const auto& [section_rom, index] : tavrin::get_section_index_by_rom_map())
            section_map.emplace(section_rom, static_cast<uint16_t>(index));
        // Each key is section ROM address, function address and whether the hook is on the return;
        // the value is its slot. Slots 0 and 1 are the two filled above.
        const auto errors =
            context->retranslate_hooked_functions({{{rom, vram, false}, 0}, {{rom, vram, true}, 1}},
                                                  section_map, tavrin::get_base_patched_functions(), image);
        return errors.empty() && context->get_hooked_game_code() != nullptr;
    }

    tavrin::GuestMemory memory;
    std::vector<uint8_t> image;
    uint32_t rom = 0;
    uint32_t vram = 0;
    tavrin_context ctx;
    // Declared last and so destroyed first, while the guest memory and the image are still there.
    std::unique_ptr<ModContext> context;
};

SquareFixture& square_fixture() {
    static SquareFixture fixture;
    return fixture;
}

void run_squares(benchmark::State& state, SquareFixture& f) {
    // Both benchmarks call this same address, so what differs is the code reached through the
    // entry. Being volatile, the pointer is reloaded for each call, which rules out inlining.
    tavrin_func_t* volatile square = fx_square;
    for (auto _ : state) {
        for (int i = 0; i < square_calls; ++i) {
            // r4 carries the argument and r2 the result. Reading r2 after each call keeps the
            // compiler from dropping it.
            f.ctx.r4 = static_cast<uint32_t>(i);
            square(f.memory.get(), &f.ctx);
            benchmark::DoNotOptimize(f.ctx.r2);
        }
    }
    state.SetItemsProcessed(state.iterations() * square_calls);
}

void BM_ReferenceSquareAheadOfTime(benchmark::State& state) {
    SquareFixture& f = square_fixture();
    // Once the entry leads to the retranslated code, this would measure that instead of the
    // reference. Benchmarks run in the order they are registered, which is why this one is
    // registered first.
    if (f.context) {
        state.SkipWithError("square is already retranslated");
        return;
    }
    run_squares(state, f);
}
BENCHMARK(BM_ReferenceSquareAheadOfTime)->Unit(benchmark::kMillisecond);

void BM_SquareRetranslated(benchmark::State& state) {
    SquareFixture& f = square_fixture();
    if (!f.retranslate(static_cast<size_t>(state.range(0)))) {
        state.SkipWithError("square could not be retranslated");
        return;
    }
    run_squares(state, f);
}
// 0: the hook slots hold no callback; 1: one callback each, which does nothing.
BENCHMARK(BM_SquareRetranslated)->ArgName("callbacks")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the options it knows from argv, so anything left is a mistake and ends
    // the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Each rule names the reference, the counter and the benchmark compared with it. For example,
    // a load of 30 ms against translations of 20 ms gives vs_translations = 1.5.
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_ReferenceLiveTranslations", "vs_translations", "BM_LoadMods"},
        {"BM_ReferenceSquareAheadOfTime", "vs_ahead_of_time", "BM_SquareRetranslated"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
