// The game inputs' names, predicates, binding glyphs and default bindings.
#include <gtest/gtest.h>

#include <stdexcept>

#include "child_process.hpp"
#include "tavrininput/bindings.hpp"

namespace {

using namespace tavrininput;

// Casts without a range check, so the tests can also pass numbers such as -1 or 25 that stand for
// no input.
GameInput in(int value) {
    return static_cast<GameInput>(value);
}

TEST(InputVocabulary, NamesAndDescriptionsOfEveryInput) {
    // The position in this array is the numeric value of the input, so reordering the enum breaks
    // the test even when every name is still present.
    const char* names[24] = {"Up",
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
                             "Tab Right (Menu)"};
    // Same order as the display names. Up and Down come first, so the Y axis precedes the X axis,
    // and Left before Right puts X_AXIS_NEG ahead of X_AXIS_POS.
    const char* json_names[24] = {"Y_AXIS_POS",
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
                                  "TAB_RIGHT_MENU"};
    for (int i = 0; i < 24; i++) {
        EXPECT_EQ(get_input_name(in(i)), names[i]) << i;
        EXPECT_EQ(get_input_enum_name(in(i)), json_names[i]) << i;
        // Inputs 0 to 17 have no description; the menu inputs, from 18 on, must have one.
        EXPECT_EQ(get_input_description(in(i)).empty(), i < 18) << i;
    }
    EXPECT_EQ(get_input_description(GameInput::TOGGLE_MENU),
              "Open or close this configuration menu from in game.");
}

TEST(InputVocabulary, InputsOutsideTheTableRaiseAndChangeNothing) {
    // 24 is the first value past the table's 0 to 23, and -1 covers the other side. Setters must
    // refuse these values just as getters do.
    for (int bad : {24, 25, -1}) {
        EXPECT_THROW(get_input_name(in(bad)), std::out_of_range);
        EXPECT_THROW(get_input_description(in(bad)), std::out_of_range);
        EXPECT_THROW(get_input_enum_name(in(bad)), std::out_of_range);
        EXPECT_THROW(set_input_name(in(bad), "x"), std::out_of_range);
        EXPECT_THROW(set_input_description(in(bad), "x"), std::out_of_range);
    }
    // The last entry is the direct neighbour of the refused index 24, so a write that slipped past
    // the end check would most likely show here.
    EXPECT_EQ(get_input_name(GameInput::TAB_RIGHT_MENU), "Tab Right (Menu)");
}

TEST(InputVocabulary, Predicates) {
    // Runs past both ends of the table on purpose: unlike the name lookups, the predicates answer
    // for unknown values instead of throwing.
    for (int i = -2; i < 30; i++) {
        // Only Toggle Menu (18) and Accept (Menu) (19) must keep a binding. A value outside the
        // table, such as 24, counts as clearable.
        EXPECT_EQ(is_input_clearable(in(i)), i != 18 && i != 19) << i;
        EXPECT_EQ(is_menu_input(in(i)), i >= 18 && i <= 23) << i;
        EXPECT_FALSE(is_input_hidden(in(i)));
    }
    set_input_hidden(GameInput::Z, true);
    EXPECT_TRUE(is_input_hidden(GameInput::Z));
    // The hidden flag outlives this test, so it is put back for others running in the same
    // process.
    set_input_hidden(GameInput::Z, false);
    EXPECT_FALSE(is_input_hidden(GameInput::Z));
}

TEST(InputVocabulary, Glyphs) {
    // One binding and the glyph it must show. Many rows sit on an edge: button 20 has a glyph and
    // 21 has none, and the sign of an analog id selects the direction, so 6 and -6 differ while 0
    // and 7 are unknown. An unbound field gives an empty string, but an unusable type, even 99,
    // gives UNKNOWN.
    struct Case {
        InputField field;
        const char* glyph;
    } cases[] = {
        {{InputType::None, 0}, ""},
        {{InputType::Keyboard, 225}, "L\u2429"},
        {{InputType::Keyboard, 229}, "R\u2429"},
        {{InputType::Keyboard, 104}, "F13"},
        {{InputType::Keyboard, 115}, "F24"},
        {{InputType::Keyboard, 224}, "UNKNOWN"},
        {{InputType::Keyboard, 4}, "\uFF21"},
        {{InputType::Keyboard, 29}, "\uFF3A"},
        {{InputType::Keyboard, 30}, "\uFF11"},
        {{InputType::Keyboard, 38}, "\uFF19"},
        {{InputType::Keyboard, 39}, "\uFF10"},
        {{InputType::Keyboard, 58}, "\u2460"},
        {{InputType::Keyboard, 69}, "\u246B"},
        {{InputType::Keyboard, 44}, "\u243A"},
        {{InputType::Keyboard, 82}, "\u23F6"},
        {{InputType::Keyboard, 83}, "\u2433"},
        {{InputType::ControllerDigital, 0}, "\u21A7"},
        {{InputType::ControllerDigital, 20}, "\u21E7"},
        {{InputType::ControllerDigital, 21}, "UNKNOWN"},
        {{InputType::ControllerDigital, -1}, "UNKNOWN"},
        {{InputType::ControllerAnalog, 0}, "UNKNOWN"},
        {{InputType::ControllerAnalog, 7}, "UNKNOWN"},
        {{InputType::ControllerAnalog, -7}, "UNKNOWN"},
        {{InputType::ControllerAnalog, -2}, "\u21BE"},
        {{InputType::ControllerAnalog, 1}, "\u21C0"},
        {{InputType::ControllerAnalog, 6}, "\u2197"},
        {{InputType::ControllerAnalog, -6}, "\u21DD"},
        {{InputType::Reserved, 4}, "UNKNOWN"},
        {{InputType::End, 4}, "UNKNOWN"},
        {{static_cast<InputType>(99), 4}, "UNKNOWN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_input_field_glyph(c.field), c.glyph)
            << static_cast<int>(c.field.input_type) << " " << c.field.input_id;
    }
    // Every scancode with a glyph: 82 keys.
    int keys = 0;
    // Covers SDL's whole scancode range. Each comparison adds 0 or 1, so the total notices a glyph
    // gained or lost for a key that the cases above do not name.
    for (int scancode = 0; scancode < 512; scancode++) {
        keys += get_input_field_glyph({InputType::Keyboard, scancode}) != "UNKNOWN";
    }
    EXPECT_EQ(keys, 82);
}

TEST(InputVocabulary, DefaultBindings) {
    auto key = [](int id) { return InputField{InputType::Keyboard, id}; };
    auto button = [](int id) { return InputField{InputType::ControllerDigital, id}; };
    auto axis = [](int id) { return InputField{InputType::ControllerAnalog, id}; };
    for (int i = 0; i < 24; i++)
        EXPECT_EQ(get_default_mapping(InputDevice::Keyboard, in(i)).size(), 1u) << i;
    using List = std::vector<InputField>;
    // 225 is left Shift, the same id whose glyph is checked in the Glyphs test.
    EXPECT_EQ(get_default_mapping(InputDevice::Keyboard, GameInput::B), List{key(225)});
    // Ids 106 to 108 are F15 to F17, counting on from F13 at 104.
    EXPECT_EQ(get_default_mapping(InputDevice::Keyboard, GameInput::BACK_MENU), List{key(106)});
    EXPECT_EQ(get_default_mapping(InputDevice::Keyboard, GameInput::TAB_LEFT_MENU), List{key(107)});
    EXPECT_EQ(get_default_mapping(InputDevice::Keyboard, GameInput::TAB_RIGHT_MENU), List{key(108)});
    // The vectors are compared in order, so the analog direction has to come before the button.
    EXPECT_EQ(get_default_mapping(InputDevice::Controller, GameInput::C_UP), (List{axis(-4), button(8)}));
    EXPECT_EQ(get_default_mapping(InputDevice::Controller, GameInput::APPLY_MENU),
              (List{button(3), button(6)}));
    EXPECT_EQ(get_default_mapping(InputDevice::Controller, GameInput::Y_AXIS_POS), List{axis(-2)});
    EXPECT_EQ(get_default_mapping(InputDevice::Controller, GameInput::TOGGLE_MENU), List{button(4)});
    // An absent device and the COUNT value yield an empty list here, where the name functions
    // throw for the same number 24.
    EXPECT_TRUE(get_default_mapping(InputDevice::None, GameInput::A).empty());
    EXPECT_TRUE(get_default_mapping(InputDevice::Keyboard, GameInput::COUNT).empty());
}

TEST(InputVocabulary, DefaultsCanBeReplacedUntilTheFirstRead) {
    // A fresh process: the defaults freeze at the first read, for good.
    const auto result = tavrin::testing::run_in_child([] {
        // Each check in the child leaves with its own exit code, from 10 to 16, which tells the
        // parent which one failed. _exit ends the child at once, without running the exit handlers
        // it inherited from the test program.
        const std::vector<InputField> mapping{{InputType::Keyboard, 5}};
        set_default_keyboard_mapping(GameInput::A, mapping);
        set_default_controller_mapping(GameInput::A, {{InputType::ControllerDigital, 7}});
        // This is the first read. It names no device and returns nothing, yet it freezes the
        // defaults of both keyboard and controller, as the two refused calls below show.
        if (get_default_mapping(InputDevice::None, GameInput::A).size() != 0) _exit(10);
        try {
            set_default_keyboard_mapping(GameInput::A, {{InputType::Keyboard, 6}});
            _exit(11);
        } catch (const std::runtime_error& error) {
            if (std::string(error.what()) != "Cannot set default mapping after it has been used.") _exit(12);
        }
        try {
            // An empty list is used because it would leave B without a binding if it were stored;
            // the later size check for B would then find 0 instead of 1.
            set_default_controller_mapping(GameInput::B, {});
            _exit(13);
        } catch (const std::runtime_error&) {
        }
        // The mapping set before the read must survive: scancode 5 stays, and the refused 6 has
        // not replaced it.
        if (get_default_mapping(InputDevice::Keyboard, GameInput::A) != mapping) _exit(14);
        if (get_default_mapping(InputDevice::Controller, GameInput::A).at(0).input_id != 7) _exit(15);
        if (get_default_mapping(InputDevice::Controller, GameInput::B).size() != 1) _exit(16);
        _exit(0);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

} // namespace
