// The loaded-function map and the name registries.
#include <random>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "tavrin/function_table.hpp"
#include "tavrin/overlays.hpp"

namespace {

// Each N gives a separate function whose address serves as a recognisable value. The tests compare
// these addresses and never call them.
template <int N> void marker(uint8_t*, tavrin_context*) {}

tavrin_func_t* const functions[] = {marker<0>, marker<1>, marker<2>, marker<3>};

TEST(FunctionTable, MatchesAReferenceMapUnderInsertReplaceAndErase) {
    // Addresses from a small range so that probe runs collide, wrap around the table and
    // get holes punched into them by erasure.
    std::mt19937 random(1234);
    // The table and the standard map receive the same operations, so any difference between them
    // is an error in the table.
    tavrin::FunctionTable table;
    std::unordered_map<uint32_t, tavrin_func_t*> reference;
    for (int step = 0; step < 60000; ++step) {
        const uint32_t address = 0x80000000u + (random() % 3000) * 4;
        // Half the steps insert or replace, three in ten erase and two in ten look up. Many picks
        // hit absent addresses, so misses are covered as well.
        const unsigned action = random() % 10;
        if (action < 5) {
            tavrin_func_t* f = functions[random() % 4];
            table.insert_or_assign(address, f);
            reference[address] = f;
        } else if (action < 8) {
            // The return value must tell whether an entry was there, and the standard map's count
            // of removed keys gives the answer.
            EXPECT_EQ(table.erase(address), reference.erase(address) == 1);
        } else {
            auto it = reference.find(address);
            ASSERT_EQ(table.find(address), it == reference.end() ? nullptr : it->second) << step;
        }
        // This sweep finds entries the table lost. Entries it wrongly kept show up in the lookups
        // and erasures above and in the size comparison at the end.
        if (step % 5000 == 0) {
            for (const auto& [a, f] : reference)
                ASSERT_EQ(table.find(a), f) << step;
        }
    }
    EXPECT_EQ(table.size(), reference.size());
    for (const auto& [a, f] : reference)
        EXPECT_EQ(table.find(a), f);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    // The reference map was not cleared, so it still supplies an address that the table held a
    // moment ago.
    EXPECT_EQ(table.find(reference.begin()->first), nullptr);
}

TEST(FunctionTable, EdgeAddressesAndNullFunctions) {
    tavrin::FunctionTable table;
    EXPECT_EQ(table.find(0x80000000u), nullptr); // before any allocation
    // Erasing and clearing must also work while the table has no storage.
    EXPECT_FALSE(table.erase(0x80000000u));
    table.clear();
    for (uint32_t a : {0u, 0xFFFFFFFCu, 0x80000000u, 0x7FFFFFFCu})
        table.insert_or_assign(a, marker<1>);
    EXPECT_EQ(table.find(0), marker<1>);
    EXPECT_EQ(table.find(0xFFFFFFFC), marker<1>);
    EXPECT_EQ(table.find(4), nullptr);
    // The one address a function can never have (not word-aligned) misses and is not stored.
    EXPECT_EQ(table.find(0xFFFFFFFFu), nullptr);
    table.insert_or_assign(0xFFFFFFFFu, marker<2>);
    EXPECT_EQ(table.find(0xFFFFFFFFu), nullptr);
    // Only the four addresses from the loop count, as the refused one left no trace.
    EXPECT_EQ(table.size(), 4u);
    // Storing null removes the entry: a later call misses instead of jumping to null.
    table.insert_or_assign(0x80000000u, nullptr);
    EXPECT_EQ(table.find(0x80000000u), nullptr);
    EXPECT_EQ(table.size(), 3u);
    // Growing the table after a removal must carry the remaining entries over.
    table.reserve(10000);
    EXPECT_EQ(table.find(0x7FFFFFFCu), marker<1>);
}

TEST(LoadedFunctions, AddedFunctionsAreFoundAndReplaced) {
    tavrin::reset_section_registries();
    tavrin::add_loaded_function(0x81000000, marker<2>);
    EXPECT_EQ(get_function(0x81000000), marker<2>);
    // Translated code holds addresses as sign-extended 64-bit registers, and the macro must find
    // the same entry as the plain 32-bit address.
    EXPECT_EQ(LOOKUP_FUNC(0xFFFFFFFF81000000ull), marker<2>);
    tavrin::add_loaded_function(0x81000000, marker<3>);
    EXPECT_EQ(get_function(0x81000000), marker<3>);
    // An address one word further on is a miss, since lookup matches exact entry points and not
    // ranges.
    EXPECT_EQ(tavrin::find_loaded_function(0x81000004), nullptr);
    tavrin::reset_section_registries();
}

TEST(NameRegistries, ExportsKeepTheirFirstFunction) {
    tavrin::reset_section_registries();
    tavrin::register_base_export("tavrin_thing", marker<0>);
    tavrin::register_base_export("tavrin_thing", marker<1>);
    EXPECT_EQ(tavrin::get_base_export("tavrin_thing"), marker<0>);
    EXPECT_EQ(tavrin::get_base_export("tavrin_other"), nullptr);

    // A lambda without captures converts to the plain function pointer that the registry takes.
    auto with_mod = [](uint8_t*, tavrin_context* ctx, size_t mod) { ctx->r2 = mod; };
    tavrin::register_base_export_with_mod("tavrin_mod_thing", with_mod);
    ASSERT_NE(tavrin::get_base_export_with_mod("tavrin_mod_thing"), nullptr);
    // The two kinds of export are kept apart, so a name registered as one kind is not found as the
    // other.
    EXPECT_EQ(tavrin::get_base_export_with_mod("tavrin_thing"), nullptr);
    tavrin::reset_section_registries();
}

TEST(NameRegistries, EventsAreNumberedInListOrder) {
    tavrin::reset_section_registries();
    // The null pointer ends the list, as no length is passed.
    const char* names[] = {"on_init", "on_frame", "on_init", "on_save", nullptr};
    tavrin::register_base_events(names);
    EXPECT_EQ(tavrin::get_base_event_index("on_init"), 0);
    EXPECT_EQ(tavrin::get_base_event_index("on_frame"), 1);
    EXPECT_EQ(tavrin::get_base_event_index("on_save"), 3); // the repeated name used index 2
    EXPECT_EQ(tavrin::get_base_event_index("on_exit"), -1);
    // This counts distinct names, so it is no upper bound for the indices: here on_save has index
    // 3.
    EXPECT_EQ(tavrin::num_base_events(), 3u);
    tavrin::reset_section_registries();
}

// The range includes 0x8F000000 and excludes 0x90000000, with one word tested on each side of both
// bounds.
TEST(NameRegistries, ManualPatchSymbolRange) {
    struct Case {
        uint32_t vram;
        bool inside;
    };
    for (Case c :
         {Case{0x8EFFFFFC, false}, Case{0x8F000000, true}, Case{0x8FFFFFFC, true}, Case{0x90000000, false}})
        EXPECT_EQ(tavrin::is_manual_patch_symbol(c.vram), c.inside) << std::hex << c.vram;
}

} // namespace
