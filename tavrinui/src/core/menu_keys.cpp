// Lookups over the menu-action key table.
#include "tavrinui/menu_keys.hpp"

#include <cstddef>

namespace tavrinui {

namespace {

// Row index + 1 by key identifier (0: no row).
struct KeyIndex {
    uint8_t row[256] = {};
    // The stored number is one higher than the index so that 0 can mean no row: the first row is
    // stored as 1. If two rows share a key, the later one wins.
    constexpr KeyIndex() {
        for (std::size_t i = 0; i < menu_action_keys.size(); ++i)
            row[menu_action_keys[i].rml_key] = static_cast<uint8_t>(i + 1);
    }
};
constexpr KeyIndex key_index;

} // namespace

const MenuActionKey* find_menu_action_key(uint8_t rml_key) {
    const uint8_t row = key_index.row[rml_key];
    return row == 0 ? nullptr : &menu_action_keys[row - 1];
}

MenuAction menu_action_from_key(uint8_t rml_key) {
    const MenuActionKey* row = find_menu_action_key(rml_key);
    return row == nullptr ? MenuAction::None : row->action;
}

// Searches by action, so if several keys give the same action, the first row's input is returned.
uint32_t menu_action_to_game_input(MenuAction action) {
    for (const MenuActionKey& row : menu_action_keys) {
        if (row.action == action) return row.input;
    }
    return menu_input::none;
}

} // namespace tavrinui
