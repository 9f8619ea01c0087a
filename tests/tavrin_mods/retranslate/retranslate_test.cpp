// Retranslation of hooked game functions on the fixture game: collecting the hooked
// functions, the Context built from them, hooks running around the retranslated code, the
// base patch pass, failures that give every patched entry its bytes back, and loads of a
// real hooking mod.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "fixture_game.h"
#include "tavrin/game_registry.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/mods/hook_retranslation.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/mod_events.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/overlays.hpp"
#include "tavrin/pi.hpp"

#ifndef FIXTURE_MAIN_BIN
#define FIXTURE_MAIN_BIN "" // no MIPS image without the cross tools
#endif
#ifndef FIXTURE_DIR
#define FIXTURE_DIR ""
#endif

namespace fs = std::filesystem;
using namespace tavrin::mods;
using namespace tavrin::mods::testing;

namespace {

using Entry = std::array<uint8_t, 16>;

// Copies the first 16 bytes of the function's machine code. Two copies that differ show that the
// entry was patched in between, and equal ones that it is untouched or was given back.
Entry entry_of(tavrin_func_t* function) {
    Entry bytes;
    std::memcpy(bytes.data(), reinterpret_cast<const void*>(function), bytes.size());
    return bytes;
}

// What the host hook callbacks saw.
struct Seen {
    int entries = 0;
    std::vector<uint32_t> arguments; // a0 at entry
    std::vector<uint32_t> results;   // v0 at return
    int mul_entries = 0;
    int twice_entries = 0;
};
// Global because the callbacks are plain function pointers with no place for a pointer to their
// own state. SetUp clears it, so counts never carry over from one test to the next.
Seen seen;

void on_add_entry(uint8_t*, tavrin_context* ctx) {
    ++seen.entries;
    seen.arguments.push_back(static_cast<uint32_t>(ctx->r4));
    ctx->r2 = 0xBAD; // a hook's register changes never reach the hooked code
}
void on_add_return(uint8_t*, tavrin_context* ctx) {
    seen.results.push_back(static_cast<uint32_t>(ctx->r2));
}
void on_mul_entry(uint8_t*, tavrin_context*) {
    ++seen.mul_entries;
}
void on_twice_entry(uint8_t*, tavrin_context*) {
    ++seen.twice_entries;
}

// A game image: the assembled MIPS code of the resident section at ROM 0x1000.
std::vector<uint8_t> fixture_image() {
    // A path that cannot be opened gives an empty `code`, so the image is then just the zero bytes
    // before FIXTURE_ROM_MAIN; SetUp's size check catches that. The extra parentheses around the
    // first iterator keep the next line from being parsed as a function declaration.
    std::ifstream in(FIXTURE_MAIN_BIN, std::ios::binary);
    std::vector<uint8_t> code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> image(FIXTURE_ROM_MAIN + code.size(), 0);
    std::copy(code.begin(), code.end(), image.begin() + FIXTURE_ROM_MAIN);
    return image;
}

// Stores the word big-endian, the order of the game's ROM: 0x03E00008 becomes 03 E0 00 08. There
// is no bounds check, so offset + 3 must lie inside `bytes`.
void put_word(std::vector<uint8_t>& bytes, size_t offset, uint32_t word) {
    bytes[offset] = static_cast<uint8_t>(word >> 24);
    bytes[offset + 1] = static_cast<uint8_t>(word >> 16);
    bytes[offset + 2] = static_cast<uint8_t>(word >> 8);
    bytes[offset + 3] = static_cast<uint8_t>(word);
}
constexpr uint32_t mips_syscall = 0x0000000C; // live translation of game code offers no syscall

// Runs a host function as guest code would be called: a0 and a1 carry the arguments, and the low
// 32 bits of v0 are the result. Each call starts from a freshly reset context, so nothing of an
// earlier call shows up in it.
uint32_t call(tavrin_func_t* function, uint8_t* rdram, uint32_t a0, uint32_t a1) {
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    ctx.r4 = a0;
    ctx.r5 = a1;
    ctx.r29 = 0x80300000; // a stack inside guest memory
    function(rdram, &ctx);
    return static_cast<uint32_t>(ctx.r2);
}

class Retranslate : public ::testing::Test {
protected:
    // The order matters: the registries are emptied before the fixture's tables go in, the section
    // is loaded before `host` looks functions up, and the entry bytes are copied before any hook
    // can patch them. These copies are what every later "given back" check compares with.
    void SetUp() override {
        if (std::string(FIXTURE_MAIN_BIN).empty()) GTEST_SKIP() << "the MIPS cross tools are not installed";
        ASSERT_TRUE(memory);
        seen = Seen{};
        tavrin::reset_section_registries();
        tavrin::register_overlays(fixture_game_sections, fixture_game_overlays);
        tavrin::init_overlays();
        tavrin::load_overlays(FIXTURE_ROM_MAIN, FIXTURE_VRAM_MAIN, FIXTURE_SIZE_MAIN);
        for (const auto& [rom, index] : tavrin::get_section_index_by_rom_map())
            section_map.emplace(rom, static_cast<uint16_t>(index));
        image = fixture_image();
        // An exact size match proves that the assembled code was read whole and that it agrees
        // with the section size in the fixture's tables.
        ASSERT_EQ(image.size(), FIXTURE_ROM_MAIN + FIXTURE_SIZE_MAIN);
        host_add = host(FIXTURE_ADD_OP);
        host_mul = host(FIXTURE_MUL_OP);
        host_twice = host(FIXTURE_TWICE_PLUS);
        add_before = entry_of(host_add);
        mul_before = entry_of(host_mul);
        twice_before = entry_of(host_twice);
    }
    // Runs after a skipped or failed SetUp too, so each step must cope with nothing having been
    // registered. Mods are unloaded first, which gives patched entries their bytes back while the
    // hook slots they lead to still exist. The patch registration is cleared because it was handed
    // pointers into this fixture's own arrays, which die with it.
    void TearDown() override {
        app.context().unload_mods();
        reset_hooks();
        tavrin::register_patches(nullptr, 0, nullptr, 0);
        tavrin::reset_section_registries();
    }
    static tavrin_func_t* host(uint32_t vram) {
        return tavrin::get_function_by_section_rom_vram(FIXTURE_ROM_MAIN, vram);
    }
    // Hook slots 0..n-1 with one host callback each.
    static void slots(std::initializer_list<tavrin_func_t*> callbacks) {
        // The position in the list is the slot number that the second field of a PendingHook
        // names: slots({on_add_entry, on_add_return}) puts the return callback in slot 1. The old
        // slots are dropped and the new count is set before any callback is registered.
        reset_hooks();
        set_hook_slot_count(callbacks.size());
        size_t slot = 0;
        for (tavrin_func_t* callback : callbacks) {
            register_hook_callback(slot, 0, callback);
            ++slot;
        }
    }
    // Passes the `image` member, so a test that alters `image` first decides which code is
    // translated. An empty result means success.
    std::vector<ModLoadErrorDetails> retranslate(const std::vector<PendingHook>& pending) {
        return app.context().retranslate_hooked_functions(pending, section_map,
                                                          tavrin::get_base_patched_functions(), image);
    }
    // The base patch code serves mul_op: one patch section whose function stands in the
    // game's function array, its MIPS code taken from `blob`.
    void register_mul_patch(std::vector<uint8_t> blob) {
        // Kept in members because the registration takes raw pointers, which have to stay valid
        // until TearDown clears it.
        patch_blob.assign(blob.begin(), blob.end());
        patch_functions[0] = {host_mul, 0, 0x10};
        // The section's ROM address is 0, so the function's code is read from the very start of
        // the blob: one function at offset 0, 0x10 bytes long, with no relocations.
        patch_sections[0] = {0x0, 0x80500000, 0x10, patch_functions.data(), 1, nullptr, 0, 0};
        tavrin::register_patches(patch_blob.data(), patch_blob.size(), patch_sections.data(), 1);
    }
    // The 16 bytes of mul_op, which follows the 8 bytes of add_op in the section. Their length has
    // to match the 0x10 that register_mul_patch declares.
    std::vector<uint8_t> mul_words() const {
        return {image.begin() + FIXTURE_ROM_MAIN + 0x8, image.begin() + FIXTURE_ROM_MAIN + 0x18};
    }

    tavrin::GuestMemory memory;
    TestApp app;
    // Section index by ROM address, narrowed to the 16 bits that the collecting functions take.
    std::unordered_map<uint32_t, uint16_t> section_map;
    std::vector<uint8_t> image;
    std::vector<char> patch_blob;
    std::array<FuncEntry, 1> patch_functions{};
    std::array<SectionTableEntry, 1> patch_sections{};
    tavrin_func_t* host_add = nullptr;
    tavrin_func_t* host_mul = nullptr;
    tavrin_func_t* host_twice = nullptr;
    Entry add_before{}, mul_before{}, twice_before{};
};

// The qemu reference of twice_plus(3, 4): the exit status of the same MIPS code.
int qemu_reference() {
#if defined(QEMU_MIPS) && defined(REFERENCE_ELF)
    // std::system returns a wait status, not the exit code, so it has to be unpacked; -1 also
    // stands for a program ended by a signal. An exit status keeps only 8 bits, so this comparison
    // works only for results up to 255, such as 19.
    const int status = std::system((std::string(QEMU_MIPS) + " " + REFERENCE_ELF).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
    return -1;
#endif
}

} // namespace

TEST_F(Retranslate, EntryAndReturnHooksOfOneFunctionGiveOneFunction) {
    HookRegenerationRequest request;
    // A PendingHook is the place (section ROM, function address, whether it is a return hook) and
    // then the slot. Both hooks here name add_op, so the function must be collected only once.
    const std::vector<PendingHook> pending = {{{FIXTURE_ROM_MAIN, FIXTURE_ADD_OP, false}, 0},
                                              {{FIXTURE_ROM_MAIN, FIXTURE_ADD_OP, true}, 1}};
    ASSERT_TRUE(
        collect_hooked_game_functions(pending, section_map, tavrin::get_base_patched_functions(), request)
            .empty());
    ASSERT_EQ(request.sections.size(), 1u);
    EXPECT_EQ(request.sections[0].rom_address, FIXTURE_ROM_MAIN);
    EXPECT_EQ(request.sections[0].vram, FIXTURE_VRAM_MAIN);
    EXPECT_EQ(request.sections[0].source_section_index, section_map.at(FIXTURE_ROM_MAIN));
    EXPECT_FALSE(request.sections[0].relocatable);
    ASSERT_EQ(request.functions.size(), 1u);
    EXPECT_EQ(request.functions[0].offset, 0u);
    EXPECT_EQ(request.functions[0].size, 8u);
    EXPECT_EQ(request.host_functions, std::vector<tavrin_func_t*>{host_add});
    // Keys are indices into request.functions and values are slots: function 0 has its entry hook
    // in slot 0 and its return hook in slot 1.
    EXPECT_EQ(request.entry_hooks, (std::unordered_map<size_t, size_t>{{0, 0}}));
    EXPECT_EQ(request.return_hooks, (std::unordered_map<size_t, size_t>{{0, 1}}));
    EXPECT_TRUE(request.patch_function_hooks.empty());
}

namespace {
// Only fills the function pointers of the table below; collecting reads addresses and never runs
// it.
void stand_in(uint8_t*, tavrin_context*) {}
} // namespace

TEST_F(Retranslate, FunctionsOfOneSectionKeepTheirOwnRelocations) {
    // A section with relocations: functions at 0x0, 0x10 (not hooked) and 0x20.
    static FuncEntry functions[] = {{stand_in, 0x0, 0x10}, {stand_in, 0x10, 0x10}, {stand_in, 0x20, 0x10}};
    // Each entry starts with its offset in the section, and that decides which function owns it:
    // 0x4 and 0x8 belong to the first function, 0x14 to the middle one, 0x24 and 0x28 to the last.
    // The tables are static so that they outlive the test body until TearDown resets the
    // registries.
    static RelocEntry relocs[] = {{0x4, 0x100, 0, 5},
                                  {0x8, 0x100, 0, 6},
                                  {0x14, 0x0, 0, 4},
                                  {0x24, 0x8, 0xFFFC, 4},
                                  {0x28, 0x40, 1, 6}};
    static SectionTableEntry sections[] = {{0x5000, 0x80500000, 0x30, functions, 3, relocs, 5, 0}};
    static SectionTableData table = {sections, 1, 1};
    // Replaces the fixture game that SetUp registered, so this one section is all the collection
    // can find.
    tavrin::reset_section_registries();
    tavrin::register_overlays(table, OverlaysByIndex{nullptr, 0});
    const std::unordered_map<uint32_t, uint16_t> map = {{0x5000, 0}};

    HookRegenerationRequest request;
    const std::vector<PendingHook> pending = {{{0x5000, 0x80500000, false}, 0},
                                              {{0x5000, 0x80500020, true}, 1}};
    ASSERT_TRUE(collect_hooked_game_functions(pending, map, {}, request).empty());
    ASSERT_EQ(request.sections.size(), 1u);
    EXPECT_TRUE(request.sections[0].relocatable);
    ASSERT_EQ(request.functions.size(), 2u);
    EXPECT_EQ(request.functions[0].offset, 0x0u);
    EXPECT_EQ(request.functions[1].offset, 0x20u);
    std::vector<uint32_t> offsets;
    for (const RegenerationReloc& r : request.relocs)
        offsets.push_back(r.offset);
    // The relocation at 0x14 is left out because it lies in 0x10 to 0x20, the function without a
    // hook. The others keep their table order, and the checks on `out` below rely on it.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0x4, 0x8, 0x24, 0x28}));
    EXPECT_EQ(request.entry_hooks, (std::unordered_map<size_t, size_t>{{0, 0}}));
    // The function at 0x20 is third in the section but second among those collected, so its key is
    // 1, not 2.
    EXPECT_EQ(request.return_hooks, (std::unordered_map<size_t, size_t>{{1, 1}}));

    // The Context: names, addresses, words read at the ROM address, references.
    std::vector<uint8_t> code(0x5030);
    // Section ROM 0x5000 plus function offset 0x20. The image ends at 0x5030, exactly where the
    // 0x30 bytes of the section end.
    put_word(code, 0x5020, 0x03E00008);
    const VXATavrin::Context context = build_context_from_sections(request, code);
    ASSERT_EQ(context.sections.size(), 1u);
    EXPECT_EQ(context.sections[0].name, "patch_section_0");
    EXPECT_TRUE(context.sections[0].relocatable);
    EXPECT_EQ(context.sections[0].size, 0u);
    EXPECT_TRUE(context.skip_call_offset_check);
    EXPECT_EQ(context.code_bytes.size(), code.size());
    ASSERT_EQ(context.functions.size(), 2u);
    EXPECT_EQ(context.functions[1].name, "patch_function_1");
    EXPECT_EQ(context.functions[1].vram, 0x80500020u);
    // Both addresses are the section's base plus the function's offset: 0x80500000 + 0x20 for the
    // VRAM address, 0x5000 + 0x20 for the ROM address.
    EXPECT_EQ(context.functions[1].rom, 0x5020u);
    // A size of 0x10 bytes gives four words.
    ASSERT_EQ(context.functions[1].words.size(), 4u);
    uint32_t stored = 0;
    std::memcpy(&stored, code.data() + 0x5020, 4);
    EXPECT_EQ(context.functions[1].words[0], stored); // as the bytes stand
    EXPECT_EQ(context.vram_function_indices.at(0x80500020), std::vector<size_t>{1});
    const auto& out = context.sections[0].relocs;
    ASSERT_EQ(out.size(), 4u);
    // Relocation offsets become full addresses, 0x80500000 + 0x24 here. Index 2 is the third
    // relocation kept, since the one at 0x14 is gone.
    EXPECT_EQ(out[2].address, 0x80500024u);
    EXPECT_EQ(out[2].target_section, 0xFFFC);
    EXPECT_EQ(out[2].symbol_index, 0x8u); // an event: the offset is its index
    // The last relocation targets ordinary section 1 at 0x40; unlike the event's, its offset does
    // not become the symbol index, which stays 0.
    EXPECT_EQ(out[3].symbol_index, 0u);
    EXPECT_EQ(out[3].type, 6);
    for (const VXATavrin::Reloc& r : out)
        EXPECT_TRUE(r.reference_symbol);
}

TEST_F(Retranslate, CollectionErrorsNameTheHookedPlaceAndPatchNothing) {
    struct Row {
        uint32_t rom, vram;
        const char* detail;
    };
    // Three ways to fail: no section at that ROM address, an address in a real section where no
    // function starts, and a function that exists but cannot be hooked.
    const Row rows[] = {
        {0x3000, 0x80300000, "Function to be hooked does not exist:section: 0x3000 func: 0x80300000"},
        {FIXTURE_ROM_MAIN, 0x80100004,
         "Function to be hooked does not exist:section: 0x1000 func: 0x80100004"},
        {FIXTURE_ROM_MAIN, FIXTURE_NATIVE_MAGIC, "Function is not hookable:section: 0x1000 func: 0x80100150"},
    };
    slots({on_add_entry, on_add_entry});
    for (const Row& row : rows) {
        // A valid hook on add_op goes along with each bad one. One bad hook has to stop the whole
        // pass, so add_op must keep its entry bytes as well.
        std::vector<PendingHook> pending = {{{FIXTURE_ROM_MAIN, FIXTURE_ADD_OP, false}, 0},
                                            {{row.rom, row.vram, false}, 1}};
        if (row.rom < FIXTURE_ROM_MAIN) std::swap(pending[0], pending[1]);
        const auto errors = retranslate(pending);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].mod_id, "");
        EXPECT_EQ(errors[0].error, ModLoadError::CodeLoadFailed);
        EXPECT_EQ(errors[0].error_param, row.detail);
        EXPECT_EQ(entry_of(host_add), add_before);
        EXPECT_EQ(app.context().get_hooked_game_code(), nullptr);
    }
}

TEST_F(Retranslate, HooksRunAroundTheRetranslatedFunctions) {
    slots({on_add_entry, on_add_return, on_twice_entry});
    ASSERT_TRUE(retranslate({{{FIXTURE_ROM_MAIN, FIXTURE_ADD_OP, false}, 0},
                             {{FIXTURE_ROM_MAIN, FIXTURE_ADD_OP, true}, 1},
                             {{FIXTURE_ROM_MAIN, FIXTURE_TWICE_PLUS, false}, 2}})
                    .empty());
    ASSERT_NE(app.context().get_hooked_game_code(), nullptr);
    EXPECT_NE(entry_of(host_add), add_before);
    EXPECT_NE(entry_of(host_twice), twice_before);
    // mul_op has no hook, so its entry must stay as it was even though its neighbours in the
    // section are patched.
    EXPECT_EQ(entry_of(host_mul), mul_before);

    // twice_plus reaches add_op through the lookup, which finds the patched host.
    const uint32_t result = call(host_twice, memory.get(), 3, 4);
    // The callback on add_op's entry wrote 0xBAD to v0; a result of 19 shows that this stayed out
    // of the code's own registers.
    EXPECT_EQ(result, 19u);
#if defined(QEMU_MIPS)
    EXPECT_EQ(static_cast<int>(result), qemu_reference());
#endif
    EXPECT_EQ(seen.twice_entries, 1);
    EXPECT_EQ(seen.entries, 2);
    // The one call of twice_plus makes two calls of add_op, so add_op's hooks run twice: a0 is 3
    // and then 4, and the results are 7 and then 5.
    EXPECT_EQ(seen.arguments, (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(seen.results, (std::vector<uint32_t>{7, 5}));

    // Unloading gives the entries back: their hook slots are gone.
    app.context().unload_mods();
    EXPECT_EQ(entry_of(host_add), add_before);
    EXPECT_EQ(entry_of(host_twice), twice_before);
    EXPECT_EQ(app.context().get_hooked_game_code(), nullptr);
}

namespace {

// The registers a hook callback read, then every register of its copy overwritten.
struct HookRead {
    uint32_t a0, a1, v0, s1, sp;
    bool operator==(const HookRead&) const = default;
};
// Filled by the callback in call order. SetUp does not clear it, so the test has to do so before
// its call.
std::vector<HookRead> hook_reads;

// The read has to come first, since everything after it destroys the values. The loops walk on
// from r0 and f0 and therefore rely on the 32 general and 32 float registers lying one after
// another in the context.
void read_then_overwrite_everything(uint8_t*, tavrin_context* ctx) {
    hook_reads.push_back({static_cast<uint32_t>(ctx->r4), static_cast<uint32_t>(ctx->r5),
                          static_cast<uint32_t>(ctx->r2), static_cast<uint32_t>(ctx->r17),
                          static_cast<uint32_t>(ctx->r29)});
    gpr* gprs = &ctx->r0;
    fpr* fprs = &ctx->f0;
    for (int i = 0; i < 32; ++i) {
        gprs[i] = 0xBAD00000u + static_cast<gpr>(i);
        fprs[i].u64 = 0xBADBADBADull;
    }
    ctx->hi = ctx->lo = 0xBAD;
    ctx->f_odd = nullptr;
}

} // namespace

TEST_F(Retranslate, HooksReadTheRegistersOfTheRetranslatedCodeAndTheirWritesStayInTheirCopy) {
    // Entry and return of add_op, return of twice_plus: twice_plus keeps a1 in s1 across its
    // calls of add_op, and the hooks read it, the arguments, the result and the stack pointer.
    slots({read_then_overwrite_everything, read_then_overwrite_everything, read_then_overwrite_everything});
    ASSERT_TRUE(retranslate({{{FIXTURE_ROM_MAIN, FIXTURE_ADD_OP, false}, 0},
                             {{FIXTURE_ROM_MAIN, FIXTURE_ADD_OP, true}, 1},
                             {{FIXTURE_ROM_MAIN, FIXTURE_TWICE_PLUS, true}, 2}})
                    .empty());
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    gpr* gprs = &ctx.r0;
    // Gives each register its own value, such as 0x2000 in r2 and 0x11000 in r17, so a lost or
    // swapped register can be told from its neighbours. r0 is left alone because it is hard-wired
    // to zero on MIPS.
    for (int i = 1; i < 32; ++i)
        gprs[i] = 0x1000u * static_cast<gpr>(i);
    fpr* fprs = &ctx.f0;
    for (int i = 0; i < 32; ++i)
        fprs[i].u64 = 0x0F0F000000000000ull + static_cast<uint64_t>(i);
    ctx.r4 = 3;
    ctx.r5 = 4;
    // The comparison at the end covers all 64 bits. 32-bit MIPS arithmetic sign-extends its
    // results, so a stack pointer that is moved and put back ends as 0xFFFFFFFF80300000 and has to
    // start that way to compare equal.
    ctx.r29 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(0x80300000u))); // sign-extended
    tavrin_context before = ctx;
    hook_reads.clear();
    host_twice(memory.get(), &ctx);

    const uint32_t sp = 0x80300000u;
    // The start value of r17, 0x1000 * 17. While add_op runs, s1 holds 4, the a1 of twice_plus; at
    // the return of twice_plus the caller's value must be back.
    const uint32_t s1 = 0x11000u;
    // v0 in the first read is still the start value of r2; in the second entry of add_op it is the
    // 7 left by the first call. The stack pointer is 0x20 lower inside twice_plus and restored by
    // the time its return hook runs.
    EXPECT_EQ(hook_reads, (std::vector<HookRead>{
                              {3, 4, 0x2000u, 4, sp - 0x20}, // add_op(3, 4) entry
                              {3, 4, 7, 4, sp - 0x20},       // its return
                              {4, 1, 7, 4, sp - 0x20},       // add_op(4, 1) entry
                              {4, 1, 5, 4, sp - 0x20},       // its return
                              {4, 1, 19, s1, sp},            // twice_plus's return
                          }));
    // What the code itself changes, and nothing of what the hooks wrote.
    before.r2 = 19;
    // a0 and a1 keep the arguments of the last call, add_op(4, 1), because nothing sets them
    // again. s1 and sp are not adjusted here, so the comparison also proves that they were
    // restored.
    before.r4 = 4;
    before.r5 = 1;
    before.r31 = ctx.r31; // jal's return address into twice_plus
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(gprs[i], (&before.r0)[i]) << "r" << i;
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(fprs[i].u64, (&before.f0)[i].u64) << "f" << i;
    // The callback set its copy's pointer to null; had that reached the real context, the two
    // would differ here.
    EXPECT_EQ(ctx.f_odd, before.f_odd);
}

TEST_F(Retranslate, ASecondRetranslationGivesBackWhatItNoLongerHooks) {
    slots({on_add_entry, on_mul_entry});
    ASSERT_TRUE(retranslate({{{FIXTURE_ROM_MAIN, FIXTURE_ADD_OP, false}, 0}}).empty());
    // Each call replaces the whole set of hooks instead of adding to it: with only mul_op pending,
    // add_op must run its own code again and its callback must not fire.
    ASSERT_TRUE(retranslate({{{FIXTURE_ROM_MAIN, FIXTURE_MUL_OP, false}, 1}}).empty());
    EXPECT_EQ(entry_of(host_add), add_before);
    EXPECT_EQ(call(host_add, memory.get(), 2, 3), 5u);
    EXPECT_EQ(call(host_mul, memory.get(), 6, 7), 42u);
    EXPECT_EQ(seen.entries, 0);
    EXPECT_EQ(seen.mul_entries, 1);
}

TEST_F(Retranslate, AHookOnABasePatchedFunctionRetranslatesThePatchCode) {
    // The patch code is the same as the game's mul_op, so 6 * 7 still gives 42; what differs is
    // which of the two passes builds the hooked function.
    register_mul_patch(mul_words());
    slots({on_mul_entry});
    ASSERT_TRUE(retranslate({{{FIXTURE_ROM_MAIN, FIXTURE_MUL_OP, false}, 0}}).empty());
    EXPECT_EQ(app.context().get_hooked_game_code(), nullptr); // the game pass built nothing
    ASSERT_NE(app.context().get_hooked_patch_code(), nullptr);
    EXPECT_NE(entry_of(host_mul), mul_before);
    EXPECT_EQ(call(host_mul, memory.get(), 6, 7), 42u);
    EXPECT_EQ(seen.mul_entries, 1);
}

TEST_F(Retranslate, AFailedBuildGivesEveryPatchedEntryBack) {
    slots({on_add_entry, on_mul_entry});
    const std::vector<PendingHook> both = {{{FIXTURE_ROM_MAIN, FIXTURE_ADD_OP, false}, 0},
                                           {{FIXTURE_ROM_MAIN, FIXTURE_MUL_OP, false}, 1}};
    {
        SCOPED_TRACE("the game pass fails");
        // Breaks the first word of mul_op only. add_op could still be translated, but both are
        // built in one pass, so neither may stay patched.
        put_word(image, FIXTURE_ROM_MAIN + 0x8, mips_syscall);
        const auto errors = retranslate(both);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].mod_id, "");
        EXPECT_EQ(errors[0].error_param, "Code mod loading internal error");
        EXPECT_EQ(entry_of(host_add), add_before);
        EXPECT_EQ(entry_of(host_mul), mul_before);
        // Mends the image, because the next block needs a game pass that succeeds.
        image = fixture_image();
    }
    {
        SCOPED_TRACE("the patch pass fails after the game pass patched add_op");
        std::vector<uint8_t> blob = mul_words();
        put_word(blob, 0, mips_syscall);
        // With mul_op registered as base patched, its hook moves to the patch pass and the game
        // pass is left with add_op alone. That pass succeeds and patches add_op before the broken
        // blob fails, so the first pass has to be undone too.
        register_mul_patch(blob);
        const auto errors = retranslate(both);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].error_param, "Code mod loading internal error");
        EXPECT_EQ(entry_of(host_add), add_before);
        EXPECT_EQ(entry_of(host_mul), mul_before);
        EXPECT_EQ(app.context().get_hooked_game_code(), nullptr);
        EXPECT_EQ(app.context().get_hooked_patch_code(), nullptr);
    }
    {
        SCOPED_TRACE("a function past the end of the code bytes");
        // Leaves 4 of add_op's 8 bytes, so the function starts inside the image but ends past it.
        // The image is not mended afterwards, so this block has to stay last.
        image.resize(FIXTURE_ROM_MAIN + 0x4);
        const auto errors = retranslate({both[0]});
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(entry_of(host_add), add_before);
    }
}

// ---- Loads of a real hooking mod ---------------------------------------------------------

class RetranslateLoad : public Retranslate {
protected:
    void SetUp() override {
        Retranslate::SetUp();
        // GTEST_SKIP in the base SetUp returns only from that function, so this one has to check
        // for the skip and stop by itself.
        if (IsSkipped()) return;
        register_hook_return_exports();
        tavrin::register_base_export("test_offset", test_offset);
        // Hands over a copy, so `image` stays whole for tests that set the ROM contents again.
        tavrin::set_rom_contents(std::vector<uint8_t>(image));
        game.mod_game_id = "fixture";
        // Clears the two guest words the mod's hooks write, which hook_word reads back: the hooks
        // leave 1 in word 0 and the hooked function's result in word 1.
        std::memset(memory.get() + 0x400000, 0, 8);
    }
    // Writes a mod folder named `id` from the prebuilt files of `fixture`. It has to come before
    // app.scan(), which finds the folders that `load` then works on.
    void add_code_mod(const std::string& id, const std::string& fixture) {
        const fs::path dir = fs::path(FIXTURE_DIR) / ("mods_" + fixture);
        write_mod_folder(app.mods / id, manifest(id),
                         {{"mod_syms.bin", read_bytes(dir / "mod_syms.bin")},
                          {"mod_binary.bin", read_bytes(dir / "mod_binary.bin")}});
    }
    // Reads `game` at each call, so a test can change it between two loads. The size reported
    // through `used` is not needed here.
    std::vector<ModLoadErrorDetails> load() {
        uint32_t used = 0;
        return app.context().load_mods(game, "", memory.get(), 0x81000000, used);
    }
    uint32_t hook_word(size_t i) {
        uint32_t word = 0;
        std::memcpy(&word, memory.get() + 0x400000 + 4 * i, 4);
        return word;
    }
    static void test_offset(uint8_t*, tavrin_context* ctx) {
        ctx->r2 = static_cast<gpr>(static_cast<int32_t>(ctx->r4) + 1000);
    }

    tavrin::GameEntry game;
};

TEST_F(RetranslateLoad, AHookingModRunsAroundTheGameFunction) {
    add_code_mod("hooker", "hook_add");
    app.scan();
    const auto errors = load();
    ASSERT_TRUE(errors.empty()) << errors[0].error_param;
    EXPECT_NE(app.context().get_active_game_index(), ModContext::no_game);
    ASSERT_NE(app.context().get_hooked_game_code(), nullptr);
    // 6 + 7 is unchanged by the hooks, and the return hook stores the same 13 in word 1.
    EXPECT_EQ(call(host_add, memory.get(), 6, 7), 13u);
    EXPECT_EQ(hook_word(0), 1u);
    EXPECT_EQ(hook_word(1), 13u);
}

TEST_F(RetranslateLoad, AHookOnAReplacedFunctionIsNotRetranslated) {
    add_code_mod("hooker", "hook_add");
    add_code_mod("replacer", "replace_add");
    app.scan();
    const auto errors = load();
    ASSERT_TRUE(errors.empty()) << errors[0].error_param;
    // No retranslated game code exists, although a hook on add_op is active: the function's
    // original code no longer runs, so there is nothing to wrap.
    EXPECT_EQ(app.context().get_hooked_game_code(), nullptr);
    // The replacement calls the hooks itself.
    EXPECT_EQ(call(host_add, memory.get(), 6, 7), 1042u);
    EXPECT_EQ(hook_word(0), 1u);
    EXPECT_EQ(hook_word(1), 1042u);
}

TEST_F(RetranslateLoad, HooksNeedAHookImage) {
    add_code_mod("hooker", "hook_add");
    app.scan();
    game.has_compressed_code = true; // and no routine that would uncompress it
    const auto errors = load();
    ASSERT_EQ(errors.size(), 1u);
    // Unlike a failure during retranslation, which has an empty mod_id, this error is put down to
    // the mod that asks for hooks.
    EXPECT_EQ(errors[0].mod_id, "hooker");
    EXPECT_EQ(errors[0].error_param, "Function hooks are currently unavailable in this project");
    EXPECT_EQ(entry_of(host_add), add_before);

    // A clean second load with the image succeeds.
    game.has_compressed_code = false;
    // No new scan is made: the failed load must leave the scanned mods and the function entries
    // ready for another try.
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(call(host_add, memory.get(), 1, 2), 3u);
    EXPECT_EQ(hook_word(1), 3u);
}

TEST_F(RetranslateLoad, ALoadThatFailsInRetranslationIsUndone) {
    add_code_mod("hooker", "hook_add");
    app.scan();
    // A copy is broken, so `image` can serve for the second load.
    std::vector<uint8_t> broken = image;
    put_word(broken, FIXTURE_ROM_MAIN, mips_syscall); // add_op cannot be translated again
    tavrin::set_rom_contents(std::move(broken));
    const auto errors = load();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].mod_id, "");
    EXPECT_EQ(errors[0].error, ModLoadError::CodeLoadFailed);
    EXPECT_EQ(errors[0].error_param, "Code mod loading internal error");
    EXPECT_EQ(entry_of(host_add), add_before);
    // Everything the load had set up before retranslation must be gone again: the active game, the
    // hook slots and the patched entry. The call below then runs the plain add_op, 2 + 2 = 4.
    EXPECT_EQ(app.context().get_active_game_index(), ModContext::no_game);
    EXPECT_TRUE(app.context().get_hook_slot_indices().empty());
    EXPECT_EQ(call(host_add, memory.get(), 2, 2), 4u);

    // With the image mended a second load starts clean and succeeds.
    tavrin::set_rom_contents(std::vector<uint8_t>(image));
    ASSERT_TRUE(load().empty());
    EXPECT_EQ(call(host_add, memory.get(), 2, 2), 4u);
    // The result 4 is the same with and without hooks, so only these two words show that the hooks
    // ran this time.
    EXPECT_EQ(hook_word(0), 1u);
    EXPECT_EQ(hook_word(1), 4u);
}
