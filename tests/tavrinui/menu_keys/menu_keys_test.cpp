// The menu-action key table and its two lookups.
#include <vector>

#include <gtest/gtest.h>

#include "tavrinui/menu_keys.hpp"

namespace {

using tavrinui::MenuAction;

// Each row is checked in both directions, from raw key to action and entry, and from action to
// game input, so the lookups have to agree with one table.
TEST(MenuKeys, EveryRowMapsKeyToActionInputAndSdlKey) {
    struct Row {
        int rml_key;
        MenuAction action;
        uint32_t input;
        int32_t sdl_key;
    };
    const Row rows[] = {
        {72, MenuAction::Accept, 19, 13},           {17, MenuAction::Apply, 21, 102},
        {121, MenuAction::Back, 20, 0x4000006A},    {81, MenuAction::Toggle, 18, 27},
        {122, MenuAction::TabLeft, 22, 0x4000006B}, {123, MenuAction::TabRight, 23, 0x4000006C},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rml_key);
        EXPECT_EQ(static_cast<uint32_t>(row.action),
                  static_cast<uint32_t>(tavrinui::menu_action_from_key(static_cast<uint8_t>(row.rml_key))));
        const tavrinui::MenuActionKey* key =
            tavrinui::find_menu_action_key(static_cast<uint8_t>(row.rml_key));
        // A missing entry stops the test here, because the checks below dereference the pointer.
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->action, row.action);
        EXPECT_EQ(key->input, row.input);
        EXPECT_EQ(key->sdl_key, row.sdl_key);
        EXPECT_EQ(key->rml_key, row.rml_key);
        EXPECT_EQ(tavrinui::menu_action_to_game_input(row.action), row.input);
    }
}

TEST(MenuKeys, KeysAndActionsWithoutARow) {
    int keys_with_rows = 0;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int key = 0; key < 256; ++key) {
        if (tavrinui::menu_action_from_key(static_cast<uint8_t>(key)) != MenuAction::None) ++keys_with_rows;
    }
    EXPECT_EQ(keys_with_rows, 6);
    EXPECT_EQ(tavrinui::menu_action_from_key(90), MenuAction::None); // Left
    EXPECT_EQ(tavrinui::find_menu_action_key(90), nullptr);
    // An action value without a row gets the same input as None, 24, which lies just past the 18
    // to 23 that the rows use.
    EXPECT_EQ(tavrinui::menu_action_to_game_input(static_cast<MenuAction>(7)), 24u);
    EXPECT_EQ(tavrinui::menu_action_to_game_input(MenuAction::None), 24u);
}

// The walk order differs from the order of the rows in the first test; comparing whole vectors
// fails on a moved, missing or extra row.
TEST(MenuKeys, WalksVisitTheRowsInTheirFixedOrder) {
    std::vector<MenuAction> order;
    for (const auto& row : tavrinui::menu_action_keys)
        order.push_back(row.action);
    EXPECT_EQ(order, (std::vector<MenuAction>{MenuAction::TabRight, MenuAction::Toggle, MenuAction::TabLeft,
                                              MenuAction::Apply, MenuAction::Back, MenuAction::Accept}));
}

} // namespace
