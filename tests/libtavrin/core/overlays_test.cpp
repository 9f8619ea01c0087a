// The section registry: sorting, overlay loading and unloading, lookups by section,
// ROM address and name, patch code; run on the fixture module and on a table shaped
// like this game's.
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "fixture_game.h"
#include "tavrin/guest_memory.hpp"
#include "tavrin/overlays.hpp"

namespace {

// Every test starts from a freshly registered fixture module. The registry is reached through free
// functions and holds process-wide state, so it is reset both before and after a test. SetUp
// registers and initialises it but loads nothing, so each test chooses its own sections with
// load_overlays. After that, call() runs the mapped code on the shared rdram and ctx, and loaded()
// and load_address() show what the registry recorded.
class FixtureModuleTest : public ::testing::Test {
protected:
    // The order matters: the reset drops the previous test's tables, registration supplies new
    // ones, and init_overlays sorts them and sets the load addresses.
    void SetUp() override {
        ASSERT_TRUE(memory);
        tavrin::reset_section_registries();
        tavrin::register_overlays(fixture_game_sections, fixture_game_overlays);
        tavrin::init_overlays();
        fixture_game_setup_data(rdram);
        tavrin::reset_context(ctx);
        // Functions that save registers, such as FIXTURE_TWICE_PLUS and FIXTURE_CALL_OVERLAY,
        // store them below r29, so it must point into guest memory before the first call.
        ctx.r29 = tavrin::guest_vram_register(0x10000);
    }
    void TearDown() override { tavrin::reset_section_registries(); }

    // Arguments go in r4 to r6 and the result comes back in r2. The context is kept between calls.
    // get_function ends the process when no function starts at vram, so absence has to be tested
    // with loaded() instead.
    gpr call(uint32_t vram, gpr a0 = 0, gpr a1 = 0, gpr a2 = 0) {
        ctx.r4 = a0;
        ctx.r5 = a1;
        ctx.r6 = a2;
        get_function(vram)(rdram, &ctx);
        return ctx.r2;
    }
    static bool loaded(uint32_t vram) { return tavrin::find_loaded_function(vram) != nullptr; }
    // In the fixture table the last field of an entry equals its position in ROM order, so 0 is
    // the main section, 1 is ovl_a and 2 is ovl_b.
    static uint32_t load_address(size_t number) { return tavrin::game_section_addresses()[number]; }

    tavrin::GuestMemory memory;
    // Initialised from memory, so it has to stay declared after it.
    uint8_t* rdram = memory.get();
    tavrin_context ctx;
};

// The fixture lists its sections as ovl_b, main, ovl_a. The sort works in place on that static
// table, so later tests in the same process begin with it already in order.
TEST_F(FixtureModuleTest, InitSortsTheTableByRomAndResetsLoadAddresses) {
    EXPECT_EQ(tavrin::get_section_vram(0), FIXTURE_VRAM_MAIN);
    EXPECT_EQ(fixture_game_sections.sections[0].rom_address, FIXTURE_ROM_MAIN);
    EXPECT_EQ(fixture_game_sections.sections[1].rom_address, FIXTURE_ROM_OVL_A);
    EXPECT_EQ(fixture_game_sections.sections[2].rom_address, FIXTURE_ROM_OVL_B);
    const auto& by_rom = tavrin::get_section_index_by_rom_map();
    EXPECT_EQ(by_rom.at(FIXTURE_ROM_OVL_B), 2u);
    // Before any load, the address of a section is the one it was linked for; both overlays
    // therefore report the same value.
    EXPECT_EQ(load_address(0), FIXTURE_VRAM_MAIN);
    EXPECT_EQ(load_address(2), FIXTURE_VRAM_OVERLAY);
    EXPECT_EQ(tavrin::game_section_addresses(), tavrin_game_section_addresses);
    EXPECT_TRUE(tavrin::loaded_sections().empty());
}

TEST_F(FixtureModuleTest, TranslatedFunctionsRunThroughTheLoadedMap) {
    tavrin::load_overlays(FIXTURE_ROM_MAIN, FIXTURE_VRAM_MAIN, FIXTURE_SIZE_MAIN);
    EXPECT_EQ(call(FIXTURE_ADD_OP, 40, 2), 42u);
    // The 32-bit product is sign-extended into the 64-bit register, so the expected value is -42
    // widened to gpr, not 0x00000000FFFFFFD6.
    EXPECT_EQ(call(FIXTURE_MUL_OP, static_cast<gpr>(-6), 7), static_cast<gpr>(-42));
    EXPECT_EQ(call(FIXTURE_TWICE_PLUS, 3, 4), 19u); // (3 + 4) * 2 + (4 + 1)
    EXPECT_EQ(ctx.r29, tavrin::guest_vram_register(0x10000)) << "the stack pointer comes back";
    // Indirect tail calls through a table of console function pointers.
    EXPECT_EQ(call(FIXTURE_APPLY, 0, 5, 6), 11u);
    EXPECT_EQ(call(FIXTURE_APPLY, 1, 5, 6), 30u);
    EXPECT_EQ(call(FIXTURE_NATIVE_MAGIC), 0x5EEDu);

    // The text starts at an odd address, so the word read needs the lwl/lwr pair. The first four
    // bytes form 0xDEADBEEF in big-endian order, and its set top bit fills the upper half of the
    // register.
    const uint8_t text[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0xFF};
    tavrin::copy_to_guest(rdram, 0x80001001, text);
    EXPECT_EQ(call(FIXTURE_LOAD_UNALIGNED, tavrin::guest_vram_register(0x1001)), 0xFFFFFFFFDEADBEEFull);
    EXPECT_EQ(call(FIXTURE_SUM_BYTES, tavrin::guest_vram_register(0x1001), 7),
              0xDEu + 0xAD + 0xBE + 0xEF + 1 + 2 + 0xFF);
    // The byte loop tests its end only after advancing the pointer, so a zero length must leave
    // through the early branch, which returns 0.
    EXPECT_EQ(call(FIXTURE_SUM_BYTES, tavrin::guest_vram_register(0x1001), 0), 0u);
    EXPECT_FALSE(loaded(FIXTURE_OVL_ENTRY));
}

// Both overlays are linked at FIXTURE_VRAM_OVERLAY, so what an address there means depends on the
// last load.
TEST_F(FixtureModuleTest, OverlaysShareTheirAddressRange) {
    tavrin::load_overlays(FIXTURE_ROM_MAIN, FIXTURE_VRAM_MAIN, FIXTURE_SIZE_MAIN);
    tavrin::load_overlays(FIXTURE_ROM_OVL_A, FIXTURE_VRAM_OVERLAY, FIXTURE_SIZE_OVL_A);
    // FIXTURE_CALL_OVERLAY looks up 0x80200000 at run time and adds 1 to the result: 0xA1 + 1 with
    // ovl_a loaded, 0xB1 + 1 with ovl_b.
    EXPECT_EQ(call(FIXTURE_CALL_OVERLAY), 0xA2u);
    EXPECT_EQ(call(FIXTURE_OVL_A_SECOND, 1), 0xA3u);
    EXPECT_EQ(load_address(1), FIXTURE_VRAM_OVERLAY);

    // The range may be much larger than the section. It covers ovl_a completely, while the main
    // section lies below it and stays loaded.
    tavrin::unload_overlays(FIXTURE_VRAM_OVERLAY, 0x100000);
    EXPECT_FALSE(loaded(FIXTURE_OVL_ENTRY));
    EXPECT_EQ(tavrin::loaded_sections().size(), 1u);
    tavrin::load_overlays(FIXTURE_ROM_OVL_B, FIXTURE_VRAM_OVERLAY, FIXTURE_SIZE_OVL_B);
    EXPECT_EQ(call(FIXTURE_CALL_OVERLAY), 0xB2u);
    EXPECT_EQ(call(FIXTURE_OVL_B_SECOND, 0xB5), 3u);
    // ovl_b has no function starting at offset 0x10, so this address stays unmapped after the
    // swap.
    EXPECT_FALSE(loaded(FIXTURE_OVL_A_SECOND));

    // Loading A over B replaces the entries at equal addresses; unloading B afterwards
    // removes the functions at B's addresses, whoever put them there.
    tavrin::load_overlay(1, FIXTURE_VRAM_OVERLAY);
    EXPECT_EQ(call(FIXTURE_CALL_OVERLAY), 0xA2u);
    EXPECT_EQ(call(FIXTURE_OVL_B_SECOND, 0xB5), 3u);
    tavrin::unload_overlays(FIXTURE_VRAM_OVERLAY, FIXTURE_SIZE_OVL_B);
    EXPECT_FALSE(loaded(FIXTURE_OVL_ENTRY));
    EXPECT_FALSE(loaded(FIXTURE_OVL_B_SECOND));
    // The size is tested first so that element 0 is not read from an empty list.
    EXPECT_TRUE(tavrin::loaded_sections().size() == 1u && tavrin::loaded_sections()[0].section_index == 0);
}

// Unload ranges are half-open, so merely touching a section at either end does not count as
// overlap.
TEST_F(FixtureModuleTest, UnloadRangesOutsideASectionChangeNothing) {
    tavrin::load_overlays(FIXTURE_ROM_OVL_A, FIXTURE_VRAM_OVERLAY, FIXTURE_SIZE_OVL_A);
    struct Range {
        uint32_t ram, size;
    };
    // Ends exactly at the section's start; starts exactly at its end; far away; empty.
    for (Range r :
         {Range{FIXTURE_VRAM_OVERLAY - 0x40, 0x40}, Range{FIXTURE_VRAM_OVERLAY + FIXTURE_SIZE_OVL_A, 0x40},
          Range{0x80000000, 0x1000}, Range{FIXTURE_VRAM_OVERLAY + 4, 0}}) {
        // A range starting partway into a loaded section normally ends the process. The last case
        // starts at offset 4 but has size 0, so it must count as touching nothing.
        tavrin::unload_overlays(r.ram, r.size);
        EXPECT_EQ(tavrin::loaded_sections().size(), 1u) << std::hex << r.ram << "+" << r.size;
        EXPECT_TRUE(loaded(FIXTURE_OVL_A_SECOND));
    }
}

// Loading away from the linked address must update both the function map and the address table.
// The relocation check uses offset 0x9000 because its low half is negative as a signed 16-bit
// value: the high half has to be 0x8031, and 0x80310000 - 0x7000 gives 0x80309000.
TEST_F(FixtureModuleTest, MovedOverlaysUpdateTheLoadAddressTable) {
    tavrin::load_overlays(FIXTURE_ROM_OVL_A, 0x80300000, FIXTURE_SIZE_OVL_A);
    EXPECT_EQ(load_address(1), 0x80300000u);
    EXPECT_TRUE(loaded(0x80300010));
    EXPECT_EQ(call(0x80300010, 1), 0xA3u);
    // Reference relocations of patch and mod code read the current load address.
    EXPECT_EQ(
        static_cast<gpr>(ADD32(S32(REF_RELOC_HI16(1, 0x9000) << 16), (int16_t)REF_RELOC_LO16(1, 0x9000))),
        tavrin::guest_vram_register(0x309000));
    // The range is given at the moved address; afterwards the table falls back to the linked one.
    tavrin::unload_overlays(0x80300000, FIXTURE_SIZE_OVL_A);
    EXPECT_EQ(load_address(1), FIXTURE_VRAM_OVERLAY);

    // By overlay number: a reload at another address moves the functions.
    tavrin::load_overlay_by_index(1, 0x80400000);
    EXPECT_EQ(load_address(2), 0x80400000u);
    // There is no unload in between: the reload itself has to remove the functions at the old
    // address.
    tavrin::load_overlay_by_index(1, 0x80500000);
    EXPECT_FALSE(loaded(0x80400020));
    EXPECT_TRUE(loaded(0x80500020));
    tavrin::unload_overlay_by_index(1);
    EXPECT_FALSE(loaded(0x80500020));
    EXPECT_EQ(load_address(2), FIXTURE_VRAM_OVERLAY);
    tavrin::load_overlay_by_index(7, 0x80400000); // no such overlay number
    EXPECT_TRUE(tavrin::loaded_sections().empty());
}

TEST_F(FixtureModuleTest, AGameStartForgetsEverythingOfTheLastAttempt) {
    tavrin::load_overlays(FIXTURE_ROM_MAIN, FIXTURE_VRAM_MAIN, FIXTURE_SIZE_MAIN);
    tavrin::load_overlays(FIXTURE_ROM_OVL_B, 0x80300000, FIXTURE_SIZE_OVL_B);
    // A second initialisation without a reset keeps the registered tables but drops the loaded
    // sections, their functions and the moved address.
    tavrin::init_overlays();
    EXPECT_TRUE(tavrin::loaded_sections().empty());
    EXPECT_FALSE(loaded(FIXTURE_ADD_OP));
    EXPECT_EQ(load_address(2), FIXTURE_VRAM_OVERLAY);
    // Nothing stale is unloaded later either (a stale record would make this fatal).
    tavrin::unload_overlays(0x80300010, 0x10);
}

TEST_F(FixtureModuleTest, LookupsBySectionOffsetAndRom) {
    FuncEntry entry{};
    // Offset 0x150 holds the native replacement, which is marked by a ROM length of 0.
    ASSERT_TRUE(tavrin::get_func_entry_by_section_index_function_offset(0, 0x150, entry));
    EXPECT_EQ(entry.function, fixture_native_magic);
    EXPECT_EQ(entry.rom_length, 0u);
    // Only the exact start of a function matches. Offset 0x154 lies between the entries at 0x150
    // and 0x158, the next lookup is at the section's end, and index 3 is one past the last
    // section.
    EXPECT_FALSE(tavrin::get_func_entry_by_section_index_function_offset(0, 0x154, entry));
    EXPECT_FALSE(tavrin::get_func_entry_by_section_index_function_offset(0, FIXTURE_SIZE_MAIN, entry));
    EXPECT_FALSE(tavrin::get_func_entry_by_section_index_function_offset(3, 0, entry));

    EXPECT_EQ(tavrin::get_function_by_section_index_offset(2, 0x20),
              tavrin::get_function_by_section_rom_vram(FIXTURE_ROM_OVL_B, FIXTURE_OVL_B_SECOND));
    // Two overlays share this address, so the ROM address is what tells their functions apart. No
    // section needs to be loaded for these lookups.
    EXPECT_NE(tavrin::get_function_by_section_rom_vram(FIXTURE_ROM_OVL_A, FIXTURE_OVL_ENTRY),
              tavrin::get_function_by_section_rom_vram(FIXTURE_ROM_OVL_B, FIXTURE_OVL_ENTRY));
    EXPECT_EQ(tavrin::get_function_by_section_rom_vram(0x3000, FIXTURE_OVL_ENTRY), nullptr);
    EXPECT_EQ(tavrin::get_function_by_section_rom_vram(FIXTURE_ROM_OVL_A, FIXTURE_OVL_ENTRY + 4), nullptr);

    // Section 0xFFFE names the manual patch symbols.
    const ManualPatchSymbol symbols[] = {{0x8F000100, fixture_native_magic}, {0, nullptr}};
    tavrin::register_manual_patch_symbols(symbols);
    // For this section index the offset is the full symbol address. The neighbouring index 0xFFFD
    // has no such meaning and finds nothing.
    EXPECT_EQ(tavrin::get_function_by_section_index_offset(0xFFFE, 0x8F000100), fixture_native_magic);
    EXPECT_EQ(tavrin::get_function_by_section_index_offset(0xFFFE, 0x8F000104), nullptr);
    EXPECT_EQ(tavrin::get_function_by_section_index_offset(0xFFFD, 0x8F000100), nullptr);
    EXPECT_TRUE(tavrin::get_section_relocs(9).empty());
}

// This function and the next one write different markers to r2, though the tests identify them by
// pointer.
void patch_function_a(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = 0xAAA;
}
void patch_function_b(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = 0xBBB;
}

// The patch section holds two functions of 0x10 bytes each, at 0x80801000 and 0x80801010.
TEST_F(FixtureModuleTest, BasePatchCode) {
    FuncEntry patch_functions[] = {{patch_function_a, 0x0, 0x10}, {patch_function_b, 0x10, 0x10}};
    SectionTableEntry patch_section[] = {{0x9000, 0x80801000, 0x20, patch_functions, 2, nullptr, 0, 0}};
    const char data[] = "PATCHDATA";
    // The length 9 leaves out the terminating zero of the string.
    tavrin::register_patches(data, 9, patch_section, 1);
    // The null name ends the list. No function starts at 0x80801100, so "nowhere" is reported on
    // stderr and is not registered, while the entry before it still is.
    const FunctionExport exports[] = {{"patch_b", 0x80801010}, {"nowhere", 0x80801100}, {nullptr, 0}};
    testing::internal::CaptureStderr();
    tavrin::register_patch_exports(exports);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(tavrin::get_base_export("patch_b"), patch_function_b);
    EXPECT_EQ(tavrin::get_base_export("nowhere"), nullptr);

    // A game function that patch code replaced.
    FuncEntry saved = fixture_game_sections.sections[0].functions[0];
    fixture_game_sections.sections[0].functions[0].function = patch_function_a;
    auto patched = tavrin::get_base_patched_functions();
    fixture_game_sections.sections[0].functions[0] = saved;
    ASSERT_EQ(patched.size(), 1u);
    // The value is the pair of section index and function index of the replaced entry.
    EXPECT_EQ(patched.at(patch_function_a), (std::pair<size_t, size_t>{0, 0}));

    // Patch functions enter the map at game start unless something else is there.
    tavrin::add_loaded_function(0x80801010, fixture_native_magic);
    // SetUp initialised the registry before the patches were registered, so it takes another
    // initialisation to map them.
    tavrin::init_overlays();
    EXPECT_EQ(get_function(0x80801000), patch_function_a);

    EXPECT_EQ(tavrin::get_patch_section_vram(0), 0x80801000u);
    // There is one patch section, so index 1 is out of range and gives 0xFFFFFFFF; a function
    // index out of range gives nullptr.
    EXPECT_EQ(tavrin::get_patch_section_rom(1), 0xFFFFFFFFu);
    EXPECT_EQ(tavrin::get_patch_section_function(0, 1), patch_function_b);
    EXPECT_EQ(tavrin::get_patch_section_function(0, 2), nullptr);
    EXPECT_EQ(tavrin::get_patch_section_index_by_rom_map().at(0x9000), 0u);
    FuncEntry entry{};
    EXPECT_TRUE(tavrin::get_patch_func_entry_by_offset(0, 0x10, entry));
    EXPECT_FALSE(tavrin::get_patch_func_entry_by_offset(0, 0x14, entry));

    tavrin::load_patch_data(rdram, 0x80801000);
    EXPECT_EQ(tavrin::read_u32(rdram, 0x80801000), 0x50415443u); // "PATC"
    // Offset 8 is the last of the nine registered bytes.
    EXPECT_EQ(tavrin::read_u8(rdram, 0x80801008), 'A');
}

// A table shaped like this game's: 12 sections, 6795 functions, 81 replacements.
struct GameShapedTable {
    struct Row {
        uint32_t rom, vram, size, functions, replacements;
    };
    // Rows are in ROM order. Rows 5 and 6 share one guest address and rows 7 to 11 share another,
    // as overlays do. The first two are adjacent in ROM: 0x1000 + 0x60 = 0x1060.
    static constexpr Row rows[12] = {
        {0x1000, 0x80061600, 0x60, 1, 0},          {0x1060, 0x80061660, 0x6D00, 46, 30},
        {0x1000000, 0x8006A8A0, 0x2E9F0, 485, 40}, {0x102E9F0, 0x800F9B30, 0xD0F0, 310, 0},
        {0x103BAE0, 0x8010A880, 0x413C0, 883, 2},  {0x107CEA0, 0x8014C3C0, 0xACED0, 1817, 9},
        {0x1129D70, 0x8014C3C0, 0x609F0, 1432, 0}, {0x118A760, 0x801B0930, 0x1560, 23, 0},
        {0x118BCC0, 0x801B0930, 0x16D0, 20, 0},    {0x118D390, 0x801B0930, 0x7BE90, 1501, 0},
        {0x1209220, 0x801B0930, 0x74C0, 167, 0},   {0x12106E0, 0x801B0930, 0xA710, 110, 0},
    };
    static void translated(uint8_t*, tavrin_context*) {}
    static void replacement(uint8_t*, tavrin_context*) {}

    GameShapedTable() {
        for (size_t i = 0; i < 12; ++i) {
            const Row& r = rows[11 - i]; // registered in reverse ROM order
            auto& fs = functions[i];
            // Functions are spread evenly at word-aligned offsets. Row 1 has 0x6D00 / 46 = 606,
            // rounded down to 604, so its last function starts at 45 * 604 = 27180, inside the
            // 27904 bytes.
            const uint32_t step = (r.size / r.functions) & ~3u;
            for (uint32_t f = 0; f < r.functions; ++f)
                fs.push_back({f < r.replacements ? replacement : translated, f * step,
                              f < r.replacements ? 0u : step});
            // The data pointer is taken only after the vector is filled, since growth could move
            // it. The last field runs from 30 down to 19, so here it differs from the sorted
            // position.
            sections[i] = {r.rom, r.vram, r.size, fs.data(), fs.size(), nullptr, 0, 30 - i};
        }
    }
    std::vector<FuncEntry> functions[12];
    SectionTableEntry sections[12];
    // Points into this object's own array, so a copied table would still refer to the original.
    SectionTableData data{sections, 12, 31};
    int32_t overlay_table[1] = {-1};
    OverlaysByIndex overlays{overlay_table, 1};
};

TEST(GameShapedTable, BootSegmentLoadMapsTheFirstTwoSectionsOnly) {
    GameShapedTable table;
    // The totals are checked first, so a mistyped row fails here. No translated function gets a
    // step of 0, so a zero length identifies replacements exactly.
    size_t functions = 0, replacements = 0;
    for (const auto& fs : table.functions) {
        functions += fs.size();
        for (const FuncEntry& e : fs)
            replacements += e.rom_length == 0;
    }
    ASSERT_EQ(functions, 6795u);
    ASSERT_EQ(replacements, 81u);

    tavrin::reset_section_registries();
    tavrin::register_overlays(table.data, table.overlays);
    tavrin::init_overlays();
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(table.sections[i].rom_address, GameShapedTable::rows[i].rom);

    // The ROM range ends at 0x101000, before section 2 at 0x1000000. The guest range does reach
    // section 2's address 0x8006A8A0, so sections must be chosen by ROM address.
    tavrin::load_overlays(0x1000, 0x80061600, 0x100000);
    ASSERT_EQ(tavrin::loaded_sections().size(), 2u);
    EXPECT_EQ(tavrin::loaded_sections()[0].section_index, 0u);
    EXPECT_EQ(tavrin::loaded_sections()[1].section_index, 1u);
    EXPECT_EQ(get_function(0x80061600), GameShapedTable::translated);
    size_t mapped_replacements = 0;
    for (const FuncEntry& e : table.functions[10]) { // position 1 (registered in reverse order)
        tavrin_func_t* f = get_function(0x80061660 + e.offset);
        EXPECT_EQ(f, e.function);
        mapped_replacements += f == GameShapedTable::replacement;
    }
    EXPECT_EQ(mapped_replacements, 30u);
    for (const FuncEntry& e : table.functions[9]) { // position 2 (registered in reverse order)
        EXPECT_EQ(tavrin::find_loaded_function(0x8006A8A0 + e.offset), nullptr);
    }
    // Lookup by ROM address works although this section was not loaded. Its first 40 functions are
    // replacements, so the one at offset 0 is too.
    EXPECT_EQ(tavrin::get_function_by_section_rom_vram(0x1000000, 0x8006A8A0), GameShapedTable::replacement);
    // Clears the registry before the local table is destroyed.
    tavrin::reset_section_registries();
}

} // namespace
