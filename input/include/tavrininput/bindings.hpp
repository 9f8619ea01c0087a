#pragma once
// The words every part of input speaks in: the 24 game inputs, one binding (a key,
// controller button or stick direction), the device kinds, the texts the controls page
// shows, the glyph text a binding is drawn with, and the built-in default bindings.
//
// The tables are built before `main` and only read afterwards. The setters exist for
// game-specific start-up code; the default-binding setters refuse once any default list
// has been read.
#include <cstdint>
#include <string>
#include <vector>

namespace tavrininput {

enum class GameInput : uint32_t {
    Y_AXIS_POS = 0,
    Y_AXIS_NEG,
    X_AXIS_NEG,
    X_AXIS_POS,
    A,
    B,
    Z,
    L,
    R,
    START,
    C_UP,
    C_DOWN,
    C_LEFT,
    C_RIGHT,
    DPAD_UP,
    DPAD_DOWN,
    DPAD_LEFT,
    DPAD_RIGHT,
    TOGGLE_MENU,
    ACCEPT_MENU,
    BACK_MENU,
    APPLY_MENU,
    TAB_LEFT_MENU,
    TAB_RIGHT_MENU,
    COUNT, // not an input: "no input"
};

constexpr size_t game_input_count = static_cast<size_t>(GameInput::COUNT);

enum class InputType : uint32_t {
    None = 0,
    Keyboard = 1,
    Reserved = 2, // nothing produces it; drawn as "UNKNOWN", never pressed
    ControllerDigital = 3,
    ControllerAnalog = 4,
    End = 5, // ends a binding list under evaluation
};

// One binding. `input_id`: a scancode (Keyboard), a game-controller button (ControllerDigital)
// or a signed axis id, SDL axis + 1 with the sign of the pressing direction (ControllerAnalog).
// Eight-byte aligned so that it can be read and written as one atomic word.
struct alignas(8) InputField {
    InputType input_type = InputType::None;
    int32_t input_id = 0;

    friend bool operator==(const InputField&, const InputField&) = default;
};

enum class InputDevice : uint32_t {
    Controller = 0,
    Keyboard = 1,
    None = 2,
};

// Inputs outside 0 to 23 raise std::out_of_range and change nothing.
const std::string& get_input_name(GameInput input);
void set_input_name(GameInput input, const std::string& name);
const std::string& get_input_description(GameInput input);
void set_input_description(GameInput input, const std::string& description);
const std::string& get_input_enum_name(GameInput input);

bool is_input_hidden(GameInput input);
void set_input_hidden(GameInput input, bool hidden);
// False for TOGGLE_MENU and ACCEPT_MENU only.
bool is_input_clearable(GameInput input);
// TOGGLE_MENU to TAB_RIGHT_MENU.
bool is_menu_input(GameInput input);

// The text a binding is drawn with in the prompt font; "" for an unbound binding,
// "UNKNOWN" for anything without a glyph.
std::string get_input_field_glyph(const InputField& field);

// The built-in binding list of an input on a device (empty for other devices or inputs).
// Every call freezes the defaults: the setters below then throw std::runtime_error
// "Cannot set default mapping after it has been used.".
const std::vector<InputField>& get_default_mapping(InputDevice device, GameInput input);
void set_default_controller_mapping(GameInput input, const std::vector<InputField>& mapping);
void set_default_keyboard_mapping(GameInput input, const std::vector<InputField>& mapping);

} // namespace tavrininput
