#pragma once
// The menu actions and the one table that ties each to a document-library key, a game
// input and an SDL keycode. Controller buttons bound to a row's game input reach the
// document library as that row's SDL key, so Back, TabLeft and TabRight arrive as F15,
// F16 and F17, keys no keyboard normally sends.
#include <array>
#include <cstdint>

namespace tavrinui {

enum class MenuAction : uint32_t {
    None = 0,
    Accept = 1,
    Apply = 2,
    Back = 3,
    Toggle = 4,
    TabLeft = 5,
    TabRight = 6,
};

// Game inputs of the menu rows (the input module's numbering); 24 is one past the last
// game input and means "no input".
namespace menu_input {
inline constexpr uint32_t toggle_menu = 18;
inline constexpr uint32_t accept_menu = 19;
inline constexpr uint32_t back_menu = 20;
inline constexpr uint32_t apply_menu = 21;
inline constexpr uint32_t tab_left_menu = 22;
inline constexpr uint32_t tab_right_menu = 23;
inline constexpr uint32_t none = 24;
} // namespace menu_input

struct MenuActionKey {
    MenuAction action;
    uint32_t input;  // game input whose bindings trigger the action
    int32_t sdl_key; // SDL keycode of the key
    uint8_t rml_key; // document-library key identifier
};

// The six rows in the order every walk over the table visits them (TabRight, Toggle,
// TabLeft, Apply, Back, Accept); where two rows match one button, the earlier wins.
inline constexpr std::array<MenuActionKey, 6> menu_action_keys{{
    {MenuAction::TabRight, menu_input::tab_right_menu, 0x4000006C, 123},
    {MenuAction::Toggle, menu_input::toggle_menu, 27, 81},
    {MenuAction::TabLeft, menu_input::tab_left_menu, 0x4000006B, 122},
    {MenuAction::Apply, menu_input::apply_menu, 102, 17},
    {MenuAction::Back, menu_input::back_menu, 0x4000006A, 121},
    {MenuAction::Accept, menu_input::accept_menu, 13, 72},
}};

// The row of a document-library key identifier, or null.
const MenuActionKey* find_menu_action_key(uint8_t rml_key);
// The action of the key's row; None when the key has no row.
MenuAction menu_action_from_key(uint8_t rml_key);
// The input of the first row (walk order) with the action; 24 when none has it.
uint32_t menu_action_to_game_input(MenuAction action);

} // namespace tavrinui
