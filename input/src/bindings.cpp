/*
 * Keeps what is known about each game input apart from the user's own bindings: display name,
 * description, fixed identifier, visibility, and default bindings for keyboard and controller. It
 * also turns a binding into the text or glyph shown for it. The name tables are indexed by the
 * numeric value of `GameInput`, so their order has to follow the enum. Defaults may be replaced
 * until `get_default_mapping` is first called; from then on both default maps are frozen and the
 * setters throw.
 */
#include <array>
#include <atomic>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "tavrininput/bindings.hpp"

namespace tavrininput {
namespace {

// Callers index with `at`, so a value past the tables throws `std::out_of_range` instead of
// reading beyond them.
size_t index_of(GameInput input) {
    return static_cast<size_t>(input);
}

// Same order as `input_enum_names`: the first four entries are Y positive, Y negative, X negative
// and X positive. A new input needs an entry at the same position in all three tables.
std::array<std::string, game_input_count> input_names = {
    "Up",
    "Down",
    "Left",
    "Right",
    "A",
    "B",
    "Z",
    "L",
    "R",
    "Start",
    "C Up",
    "C Down",
    "C Left",
    "C Right",
    "D-Pad Up",
    "D-Pad Down",
    "D-Pad Left",
    "D-Pad Right",
    "Toggle Menu",
    "Accept (Menu)",
    "Back (Menu)",
    "Apply (Menu)",
    "Tab Left (Menu)",
    "Tab Right (Menu)",
};

// Adjacent literals join into one entry and only commas separate entries. A dropped comma would
// still compile, but would shift every later description by one slot.
std::array<std::string, game_input_count> input_descriptions = {
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "Open or close this configuration menu from in game.",
    "In the tavrin interface, performs the action for the currently highlighted item. Like pressing a "
    "button, "
    "or toggling a switch.",
    "In the tavrin interface, returns to the header or backs out to a previous menu.",
    "In the tavrin interface, if changes are made to a configuration that requires applying your settings, "
    "this "
    "will apply the current changes.",
    "In the tavrin interface, switches the active tab to the one on the left of the current tab.",
    "In the tavrin interface, switches the active tab to the one on the right of the current tab.",
};

// Const, unlike the display names, so renaming an input with `set_input_name` leaves its
// identifier as it was.
const std::array<std::string, game_input_count> input_enum_names = {
    "Y_AXIS_POS",
    "Y_AXIS_NEG",
    "X_AXIS_NEG",
    "X_AXIS_POS",
    "A",
    "B",
    "Z",
    "L",
    "R",
    "START",
    "C_UP",
    "C_DOWN",
    "C_LEFT",
    "C_RIGHT",
    "DPAD_UP",
    "DPAD_DOWN",
    "DPAD_LEFT",
    "DPAD_RIGHT",
    "TOGGLE_MENU",
    "ACCEPT_MENU",
    "BACK_MENU",
    "APPLY_MENU",
    "TAB_LEFT_MENU",
    "TAB_RIGHT_MENU",
};

// Holds only the hidden inputs; one that is absent is visible.
std::unordered_set<GameInput> hidden_inputs;

// Encodes up to three bytes, enough for code points through 0xFFFF, which covers every glyph used
// here. 0x242E becomes E2 90 AE.
std::string utf8(char32_t code_point) {
    std::string text;
    if (code_point < 0x80) {
        text += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        text += static_cast<char>(0xC0 | (code_point >> 6));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (code_point >> 12));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return text;
}

// Keyed by SDL scancode, where A is 4, 1 is 30 and F1 is 58. Keys without an entry show as
// "UNKNOWN".
std::unordered_map<int32_t, std::string> build_key_glyphs() {
    std::unordered_map<int32_t, std::string> glyphs;
    for (int32_t i = 0; i < 26; i++)
        glyphs[4 + i] = utf8(0xFF21 + i); // A to Z
    for (int32_t i = 0; i < 9; i++)
        glyphs[30 + i] = utf8(0xFF11 + i); // 1 to 9
    // Scancodes place 0 after 9, but the full-width digits place it before 1, so it can't be part
    // of the loop.
    glyphs[39] = utf8(0xFF10);             // 0
    for (int32_t i = 0; i < 12; i++)
        glyphs[58 + i] = utf8(0x2460 + i); // F1 to F12
    // F13 to F24 are spelled out as plain text: scancode 105 gives "F14".
    for (int32_t i = 0; i < 12; i++)
        glyphs[104 + i] = "F" + std::to_string(13 + i);
    // The code points here don't follow scancode order, so each key is paired by hand.
    const std::pair<int32_t, char32_t> keys[] = {
        {40, 0x242E}, {41, 0x242F}, {42, 0x242D}, {43, 0x242B}, {44, 0x243A}, {57, 0x242C}, {70, 0x2430},
        {71, 0x2431}, {72, 0x2432}, {73, 0x2434}, {74, 0x2435}, {75, 0x2436}, {76, 0x2437}, {77, 0x2438},
        {78, 0x2439}, {79, 0x23F5}, {80, 0x23F4}, {81, 0x23F7}, {82, 0x23F6}, {83, 0x2433},
    };
    for (const auto& [scancode, glyph] : keys)
        glyphs[scancode] = utf8(glyph);
    // Both Shift keys share one glyph; the letter in front tells left from right.
    glyphs[225] = "L" + utf8(0x2429);
    glyphs[229] = "R" + utf8(0x2429);
    return glyphs;
}

// Built once during start-up and never changed afterwards.
const std::unordered_map<int32_t, std::string> key_glyphs = build_key_glyphs();

// Indexed by SDL button id. The bound of 20 in `get_input_field_glyph` has to match this size.
constexpr char32_t button_glyphs[21] = {
    0x21A7, 0x21A6, 0x21A4, 0x21A5, 0x21FA, 0x21F9, 0x21FB, 0x21BA, 0x21BB, 0x2198, 0x2199,
    0x219F, 0x21A1, 0x219E, 0x21A0, 0x21E5, 0x2276, 0x2277, 0x2278, 0x2279, 0x21E7,
};

// Positive and negative direction, by axis id magnitude 1 to 6.
constexpr char32_t axis_glyphs[6][2] = {
    {0x21C0, 0x21BC}, {0x21C2, 0x21BE}, {0x21C1, 0x21BD},
    {0x21C3, 0x21BF}, {0x2196, 0x21DC}, {0x2197, 0x21DD},
};

using DefaultMap = std::unordered_map<GameInput, std::vector<InputField>>;

InputField key(int32_t scancode) {
    return {InputType::Keyboard, scancode};
}
InputField button(int32_t id) {
    return {InputType::ControllerDigital, id};
}
// The id is the SDL axis index plus one, negative for the axis's negative direction, so 0 is not a
// usable id.
InputField axis(int32_t id) {
    return {InputType::ControllerAnalog, id};
}

// The numbers are SDL scancodes: 26, 22, 4 and 7 are W, S, A and D. A game input and a menu input
// may share a key, as START and ACCEPT_MENU do with Return (40).
DefaultMap keyboard_defaults = {
    {GameInput::Y_AXIS_POS, {key(26)}},
    {GameInput::Y_AXIS_NEG, {key(22)}},
    {GameInput::X_AXIS_NEG, {key(4)}},
    {GameInput::X_AXIS_POS, {key(7)}},
    {GameInput::A, {key(44)}},
    {GameInput::B, {key(225)}},
    {GameInput::Z, {key(20)}},
    {GameInput::L, {key(8)}},
    {GameInput::R, {key(21)}},
    {GameInput::START, {key(40)}},
    {GameInput::C_UP, {key(82)}},
    {GameInput::C_DOWN, {key(81)}},
    {GameInput::C_LEFT, {key(80)}},
    {GameInput::C_RIGHT, {key(79)}},
    {GameInput::DPAD_UP, {key(12)}},
    {GameInput::DPAD_DOWN, {key(14)}},
    {GameInput::DPAD_LEFT, {key(13)}},
    {GameInput::DPAD_RIGHT, {key(15)}},
    {GameInput::TOGGLE_MENU, {key(41)}},
    {GameInput::ACCEPT_MENU, {key(40)}},
    {GameInput::BACK_MENU, {key(106)}},
    {GameInput::APPLY_MENU, {key(9)}},
    {GameInput::TAB_LEFT_MENU, {key(107)}},
    {GameInput::TAB_RIGHT_MENU, {key(108)}},
};

// SDL's vertical axes grow downwards, so up is the negative half: -2 for the left stick, -4 for
// the right. Each C direction has two bindings, half of the right stick and a button, and either
// one triggers it.
DefaultMap controller_defaults = {
    {GameInput::Y_AXIS_POS, {axis(-2)}},
    {GameInput::Y_AXIS_NEG, {axis(2)}},
    {GameInput::X_AXIS_NEG, {axis(-1)}},
    {GameInput::X_AXIS_POS, {axis(1)}},
    {GameInput::A, {button(0)}},
    {GameInput::B, {button(2)}},
    {GameInput::Z, {axis(5)}},
    {GameInput::L, {button(9)}},
    {GameInput::R, {axis(6)}},
    {GameInput::START, {button(6)}},
    {GameInput::C_UP, {axis(-4), button(8)}},
    {GameInput::C_DOWN, {axis(4), button(10)}},
    {GameInput::C_LEFT, {axis(-3), button(3)}},
    {GameInput::C_RIGHT, {axis(3), button(1)}},
    {GameInput::DPAD_UP, {button(11)}},
    {GameInput::DPAD_DOWN, {button(12)}},
    {GameInput::DPAD_LEFT, {button(13)}},
    {GameInput::DPAD_RIGHT, {button(14)}},
    {GameInput::TOGGLE_MENU, {button(4)}},
    {GameInput::ACCEPT_MENU, {button(0)}},
    {GameInput::BACK_MENU, {button(2)}},
    {GameInput::APPLY_MENU, {button(3), button(6)}},
    {GameInput::TAB_LEFT_MENU, {button(9)}},
    {GameInput::TAB_RIGHT_MENU, {button(10)}},
};

// Returned by reference when there is no default, so it has to outlive the call.
const std::vector<InputField> empty_mapping;

// Set by readers on any thread; always to true.
std::atomic<bool> defaults_used{false};

// `get_default_mapping` gives out references into these maps, and assigning to an entry later
// would change a vector its reader may still be using. One flag covers both maps: reading a
// keyboard default also blocks changes to the controller's.
void set_default_mapping(DefaultMap& map, GameInput input, const std::vector<InputField>& mapping) {
    if (defaults_used.load(std::memory_order_acquire)) {
        throw std::runtime_error("Cannot set default mapping after it has been used.");
    }
    map[input] = mapping;
}

} // namespace

// The reference points into the table, so a later `set_input_name` for the same input changes the
// text seen through it.
const std::string& get_input_name(GameInput input) {
    return input_names.at(index_of(input));
}

void set_input_name(GameInput input, const std::string& name) {
    input_names.at(index_of(input)) = name;
}

const std::string& get_input_description(GameInput input) {
    return input_descriptions.at(index_of(input));
}

void set_input_description(GameInput input, const std::string& description) {
    input_descriptions.at(index_of(input)) = description;
}

const std::string& get_input_enum_name(GameInput input) {
    return input_enum_names.at(index_of(input));
}

bool is_input_hidden(GameInput input) {
    return hidden_inputs.contains(input);
}

// Repeating a call has no further effect: inserting twice keeps one entry, and erasing an absent
// input does nothing.
void set_input_hidden(GameInput input, bool hidden) {
    if (hidden) {
        hidden_inputs.insert(input);
    } else {
        hidden_inputs.erase(input);
    }
}

bool is_input_clearable(GameInput input) {
    return input != GameInput::TOGGLE_MENU && input != GameInput::ACCEPT_MENU;
}

// Relies on the menu inputs being contiguous in the enum, from TOGGLE_MENU to TAB_RIGHT_MENU. One
// added outside that range would count as a game input.
bool is_menu_input(GameInput input) {
    const auto value = static_cast<uint32_t>(input);
    return value >= static_cast<uint32_t>(GameInput::TOGGLE_MENU) &&
           value <= static_cast<uint32_t>(GameInput::TAB_RIGHT_MENU);
}

std::string get_input_field_glyph(const InputField& field) {
    switch (field.input_type) {
    case InputType::None:
        return "";
    case InputType::Keyboard: {
        // `find` tells an unknown scancode apart without adding an entry to the const map.
        const auto found = key_glyphs.find(field.input_id);
        return found == key_glyphs.end() ? "UNKNOWN" : found->second;
    }
    case InputType::ControllerDigital:
        if (field.input_id >= 0 && field.input_id <= 20) return utf8(button_glyphs[field.input_id]);
        return "UNKNOWN";
    case InputType::ControllerAnalog:
        // The magnitude picks the row and the sign the column: 3 reads row 2, column 0, and -3
        // reads row 2, column 1. An id of 0 matches neither test and gives "UNKNOWN".
        if (field.input_id >= 1 && field.input_id <= 6) return utf8(axis_glyphs[field.input_id - 1][0]);
        if (field.input_id <= -1 && field.input_id >= -6) return utf8(axis_glyphs[-field.input_id - 1][1]);
        return "UNKNOWN";
    default:
        return "UNKNOWN";
    }
}

const std::vector<InputField>& get_default_mapping(InputDevice device, GameInput input) {
    // Freezes the defaults before either map is looked at, even for a device that has none.
    // Testing first means later calls only read the flag instead of writing it each time.
    if (!defaults_used.load(std::memory_order_relaxed)) defaults_used.store(true, std::memory_order_release);
    const DefaultMap* map = nullptr;
    if (device == InputDevice::Keyboard) {
        map = &keyboard_defaults;
    } else if (device == InputDevice::Controller) {
        map = &controller_defaults;
    } else {
        return empty_mapping;
    }
    // `find` rather than `[]`, which would insert a missing input and so modify a map that other
    // threads may be reading.
    const auto found = map->find(input);
    return found == map->end() ? empty_mapping : found->second;
}

// Replaces the whole list for this input instead of adding to it, and throws once any default has
// been read.
void set_default_controller_mapping(GameInput input, const std::vector<InputField>& mapping) {
    set_default_mapping(controller_defaults, input, mapping);
}

void set_default_keyboard_mapping(GameInput input, const std::vector<InputField>& mapping) {
    set_default_mapping(keyboard_defaults, input, mapping);
}

} // namespace tavrininput
