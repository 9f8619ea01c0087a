// Overlay tracking: the runtime's function map follows the game's overlay copies,
// including overlays loaded somewhere other than their expected address.
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "pellvane/glue.hpp"
#include "tavrin/overlays.hpp"

namespace {

// Checks that the function map and the overlay records stay in step as overlays are loaded,
// replaced and moved. The empty functions serve only as distinct addresses: the section table
// places them at offsets inside four sections, and a lookup by guest address must return the one
// belonging to the overlay in place. The fixture registers that table before each test and clears
// it afterwards, because the registries and the tracking outlive a test. Tests act through the
// load hooks, then compare the records, the lookup and the list of loaded sections.
void intro_func(uint8_t*, tavrin_context*) {}
void game_func_a(uint8_t*, tavrin_context*) {}
void game_func_b(uint8_t*, tavrin_context*) {}
void flythru_func(uint8_t*, tavrin_context*) {}
void toplevel_func(uint8_t*, tavrin_context*) {}

FuncEntry toplevel_functions[] = {{toplevel_func, 0x40, 0x20}};
FuncEntry flythru_functions[] = {{flythru_func, 0x10, 0x20}};
FuncEntry intro_functions[] = {{intro_func, 0x10, 0x20}};
FuncEntry game_functions[] = {{game_func_a, 0x10, 0x20}, {game_func_b, 0x3000, 0x20}};

// Three sections share address 0x801B0930, so only one of them can be in its usual place at a
// time. Function offsets count from the load address: 0x3000 in the game section gives 0x801B3930.
SectionTableEntry sections[] = {
    {0x1000000, 0x8006A8A0, 0x2E9F0, toplevel_functions, 1, nullptr, 0, 0},
    {0x118A760, 0x801B0930, 0x1560, flythru_functions, 1, nullptr, 0, 1},
    {0x118BCC0, 0x801B0930, 0x16D0, intro_functions, 1, nullptr, 0, 2},
    {0x118D390, 0x801B0930, 0x7BE90, game_functions, 2, nullptr, 0, 3},
};
int32_t overlay_numbers[] = {-1};

class OverlayTracking : public ::testing::Test {
protected:
    void SetUp() override {
        tavrin::reset_section_registries();
        tavrin::register_overlays({sections, 4, 4}, {overlay_numbers, 1});
        tavrin::init_overlays();
        pellvane::reset_overlay_tracking();
    }
    void TearDown() override {
        pellvane::reset_overlay_tracking();
        tavrin::reset_section_registries();
    }

    // The reference points into a static copy that the next call overwrites, so read a field at
    // once instead of keeping two records to compare. An unknown name throws.
    static const pellvane::OverlayRecord& record(const char* name) {
        static std::array<pellvane::OverlayRecord, pellvane::overlay_count> copy;
        copy = pellvane::overlay_records();
        for (const auto& r : copy) {
            if (std::string(r.name) == name) return r;
        }
        throw std::runtime_error(name);
    }
    static void load_by_number(uint32_t number, uint32_t address) {
        tavrin_context ctx{};
        ctx.r4 = number;
        // Sign-extended, as a 64-bit MIPS register holds a 32-bit address: 0x801B0930 becomes
        // 0xFFFFFFFF801B0930.
        ctx.r5 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(address)));
        pellvane_on_overlay_load(nullptr, &ctx);
    }
};

TEST_F(OverlayTracking, TableHoldsTheTenOverlays) {
    const auto records = pellvane::overlay_records();
    EXPECT_STREQ(records[7].name, "game");
    EXPECT_EQ(records[7].overlay_id, 13u);
    EXPECT_EQ(records[7].rom_address, 0x118D390u);
    EXPECT_EQ(records[7].vram, 0x801B0930u);
    EXPECT_EQ(records[7].size, 0x7BE90u);
    EXPECT_TRUE(records[7].is_scene);
    int scenes = 0;
    for (const auto& r : records) {
        scenes += r.is_scene;
        EXPECT_FALSE(r.loaded);
    }
    EXPECT_EQ(scenes, 4);
}

TEST_F(OverlayTracking, LoadingOverAnOverlayUnloadsItFirst) {
    load_by_number(11, 0x801B0930); // intro
    EXPECT_TRUE(record("intro").loaded);
    EXPECT_EQ(tavrin::find_loaded_function(0x801B0940), &intro_func);
    EXPECT_FALSE(pellvane::is_scene_overlay_loaded());

    load_by_number(13, 0x801B0930); // game
    EXPECT_FALSE(record("intro").loaded);
    EXPECT_TRUE(record("game").loaded);
    EXPECT_EQ(tavrin::find_loaded_function(0x801B0940), &game_func_a);
    EXPECT_EQ(tavrin::find_loaded_function(0x801B3930), &game_func_b);
    EXPECT_TRUE(pellvane::is_scene_overlay_loaded());

    // The same overlay again replaces itself.
    load_by_number(13, 0x801B0930);
    EXPECT_TRUE(record("game").loaded);
    EXPECT_EQ(tavrin::loaded_sections().size(), 1u);
}

TEST_F(OverlayTracking, UnknownAndZeroNumbersAreIgnored) {
    load_by_number(0, 0x801B0930);
    load_by_number(99, 0x801B0930);
    for (const auto& r : pellvane::overlay_records())
        EXPECT_FALSE(r.loaded);
    EXPECT_TRUE(tavrin::loaded_sections().empty());
}

TEST_F(OverlayTracking, ToplevelIsNotedAtItsOwnAddress) {
    pellvane_note_toplevel_loaded(nullptr, nullptr);
    EXPECT_TRUE(record("toplevel").loaded);
    EXPECT_EQ(record("toplevel").loaded_address, 0x8006A8A0u);
    EXPECT_EQ(tavrin::find_loaded_function(0x8006A8E0), &toplevel_func);
}

TEST_F(OverlayTracking, OverlayAtAnUnexpectedAddressIsUnloadedWhereItIs) {
    // The intro lands 0x6D0 bytes late; the game is then loaded at the usual address,
    // overlapping it. The unload must use where the intro really is: its expected range
    // would cut the loaded section in half, which ends the program.
    const auto result = tavrin::testing::run_in_child([] {
        // This copy covers 0x801B1000 to 0x801B26D0. The expected range ends at 0x801B2000, 0x6D0
        // bytes short of the copy's end.
        load_by_number(11, 0x801B1000);
        if (tavrin::find_loaded_function(0x801B1010) != &intro_func) _exit(3);
        load_by_number(13, 0x801B0930);
        if (record("intro").loaded || !record("game").loaded) _exit(4);
        // The address now lies 0x6E0 bytes into the game, where no game function starts, so null
        // shows that the intro's entry is gone.
        if (tavrin::find_loaded_function(0x801B1010) != nullptr) _exit(5);
        if (tavrin::find_loaded_function(0x801B0940) != &game_func_a) _exit(6);
        if (tavrin::loaded_sections().size() != 1) _exit(7);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // An exact match, so the game going to its expected address must print nothing.
    EXPECT_EQ(result.err, "[Pellvane] intro loaded at 0x801B1000 instead of 0x801B0930\n");
}

TEST_F(OverlayTracking, MovedOverlayIsTrackedAtItsNewAddress) {
    // The moved copy covers 0x801C0000 to 0x801C1560, well clear of the intro, which ends at
    // 0x801B2000.
    load_by_number(9, 0x801C0000); // flythru, far from where it belongs
    EXPECT_EQ(record("flythru").loaded_address, 0x801C0000u);
    EXPECT_TRUE(pellvane::is_scene_overlay_loaded());
    // The intro at the expected place does not overlap the moved flythru.
    load_by_number(11, 0x801B0930);
    EXPECT_TRUE(record("flythru").loaded);
    EXPECT_TRUE(record("intro").loaded);
    EXPECT_EQ(tavrin::find_loaded_function(0x801C0010), &flythru_func);
}

} // namespace
