// The handheld check: the board vendor's first line, then the SteamDeck variable.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tavrinui/tavrinui.hpp"
#include "tavrinui_testing.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the check in a child with that vendor file content (null: no file) and SteamDeck
// value (null: unset); returns "1" or "0", then the answer after the inputs changed.
std::string handheld(const char* vendor, const char* steam_deck) {
    const fs::path file = fs::path(::testing::TempDir()) / ("board_vendor_" + std::to_string(getpid()));
    fs::remove(file);
    if (vendor != nullptr) std::ofstream(file, std::ios::binary) << vendor;
    const auto result = tavrin::testing::run_in_child([&] {
        tavrinui::platform::set_board_vendor_path(file);
        steam_deck ? setenv("SteamDeck", steam_deck, 1) : unsetenv("SteamDeck");
        const bool first = tavrinui::is_steam_deck();
        // Computed once: later changes are not seen.
        setenv("SteamDeck", first ? "0" : "1", 1);
        std::ofstream(file, std::ios::binary) << (first ? "Other\n" : "Valve\n");
        std::printf("%d%d", first, tavrinui::is_steam_deck());
    });
    fs::remove(file);
    return result.out;
}

TEST(Handheld, VendorThenEnvironment) {
    struct Case {
        const char* vendor;
        const char* steam_deck;
        const char* expected;
    };
    const Case cases[] = {
        {"Valve\n", nullptr, "11"},
        {"Valve", nullptr, "11"},            // no line break at the end
        {"Valve\nsecond line\n", "0", "11"}, // only the first line counts; the vendor wins
        {"Valve Corp\n", nullptr, "00"},     // begins with "Valve" but goes on
        {"valve\n", nullptr, "00"},
        {" Valve\n", nullptr, "00"},
        {"Valve Corp\n", "1", "11"},
        {"Other\n", "1", "11"},
        {"Other\n", "true", "00"},
        {"Other\n", "1 ", "00"},
        {"Other\n", "", "00"},
        {nullptr, "1", "11"}, // an unreadable file: the environment decides
        {nullptr, nullptr, "00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(handheld(c.vendor, c.steam_deck), c.expected)
            << (c.vendor ? c.vendor : "(no file)") << " / " << (c.steam_deck ? c.steam_deck : "(unset)");
    }
}

} // namespace
