// Profiles, their bindings, the players' profile choice and controller identity.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <xxhash.h>

#include "tavrininput/players.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrininput/testing.hpp"
#include "virtual_controllers.hpp"

namespace {

using namespace tavrininput;

// Checks the profile list, the two bindings each input has, player profile choices and the
// matching of controllers to profiles. Profiles are found by key and addressed by an index given
// in creation order, so tests that create the single-player pair first can rely on 0 for keyboard
// and 1 for controller. SetUp leaves the list empty, since one test needs to see it that way.
// Players are reset too, because resetting a multiplayer keyboard profile depends on how many
// players are committed.
class InputProfiles : public ::testing::Test {
protected:
    void SetUp() override {
        tavrininput::testing::reset_profiles();
        tavrininput::testing::reset_players();
    }
    void TearDown() override {
        tavrininput::testing::reset_profiles();
        tavrininput::testing::reset_players();
    }
};

// A default-constructed field marks an empty binding slot, and the tests compare against it.
constexpr InputField unbound{};
InputField key(int id) {
    return {InputType::Keyboard, id};
}

TEST_F(InputProfiles, SinglePlayerProfilesOnAnEmptyList) {
    EXPECT_EQ(get_sp_keyboard_profile_index(), -1);
    EXPECT_EQ(get_sp_controller_profile_index(), -1);
    // Besides adding the two profiles, this selects them for player 0, one per device.
    create_sp_profiles();
    EXPECT_EQ(get_sp_keyboard_profile_index(), 0);
    EXPECT_EQ(get_sp_controller_profile_index(), 1);
    EXPECT_EQ(get_input_profile(0).key, "keyboard_sp");
    EXPECT_EQ(get_input_profile_name(0), "Keyboard (SP)");
    EXPECT_EQ(get_input_profile_device(0), InputDevice::Keyboard);
    EXPECT_EQ(get_input_profile_name(1), "Controller (SP)");
    EXPECT_EQ(get_input_profile_device(1), InputDevice::Controller);
    EXPECT_EQ(get_input_profile_for_player(0, InputDevice::Keyboard), 0);
    EXPECT_EQ(get_input_profile_for_player(0, InputDevice::Controller), 1);
    EXPECT_EQ(get_input_profile_for_player(0, InputDevice::None), -1);
    EXPECT_EQ(load_input_binding(0, GameInput::A, 0), unbound); // nothing fills them yet
}

TEST_F(InputProfiles, AKnownKeyReturnsTheProfileUnchanged) {
    create_sp_profiles();
    // The key alone decides identity: when it exists, the name, device and custom flag passed here
    // are ignored and the old index comes back.
    EXPECT_EQ(add_input_profile("keyboard_sp", "Other", InputDevice::Controller, true), 0);
    EXPECT_EQ(get_input_profile_name(0), "Keyboard (SP)");
    EXPECT_EQ(get_input_profile_device(0), InputDevice::Keyboard);
    EXPECT_FALSE(is_input_profile_custom(0));
    EXPECT_TRUE(get_custom_profile_indices(InputDevice::Controller).empty());
    EXPECT_EQ(get_input_profile_count(), 2);

    EXPECT_EQ(add_input_profile("pad", "Pad", InputDevice::Controller, true), 2);
    EXPECT_EQ(add_input_profile("keys", "Keys", InputDevice::Keyboard, true), 3);
    // A custom profile with no device keeps its custom flag, but the list for None stays empty, as
    // checked below.
    EXPECT_EQ(add_input_profile("nothing", "Nothing", InputDevice::None, true), 4);
    EXPECT_EQ(add_input_profile("plain", "Plain", InputDevice::Keyboard, false), 5);
    EXPECT_EQ(add_input_profile("pad2", "Pad 2", InputDevice::Controller, true), 6);
    // Lists come back in creation order. Index 5 is missing from the keyboard list because it was
    // added as not custom.
    EXPECT_EQ(get_custom_profile_indices(InputDevice::Controller), (std::vector<int>{2, 6}));
    EXPECT_EQ(get_custom_profile_indices(InputDevice::Keyboard), (std::vector<int>{3}));
    EXPECT_TRUE(get_custom_profile_indices(InputDevice::None).empty());
    EXPECT_TRUE(is_input_profile_custom(4));
    EXPECT_EQ(get_input_profile_by_key("nothing"), 4);
    EXPECT_EQ(get_input_profile_by_key("absent"), -1);
}

TEST_F(InputProfiles, BindingIndicesAndInputs) {
    create_sp_profiles();
    set_input_binding(0, GameInput::A, 0, key(44));
    set_input_binding(0, GameInput::A, 1, key(45));
    // Only slots 0 and 1 exist. A write to another index is dropped, with no exception.
    for (int index : {2, 3, -1}) {
        set_input_binding(0, GameInput::A, index, key(99));
        // Comparing addresses shows that bad indices resolve to one shared empty field, whatever
        // the profile and input. It must stay unbound, or a stray write would show up in later bad
        // reads.
        EXPECT_EQ(&get_input_binding(0, GameInput::A, index), &get_input_binding(1, GameInput::B, 2))
            << index;
        EXPECT_EQ(get_input_binding(0, GameInput::A, index), unbound) << index;
    }
    EXPECT_EQ(load_input_binding(0, GameInput::A, 0), key(44));
    EXPECT_EQ(get_input_binding(0, GameInput::A, 1), key(45));
    // Mappings are indexed by input first and slot second; A is row 4.
    EXPECT_EQ(get_input_profile(0).mappings[4][1], key(45));

    // An invalid input throws, unlike an invalid slot. COUNT and -1 cover both ends of the range.
    EXPECT_THROW(get_input_binding(0, GameInput::COUNT, 0), std::out_of_range);
    EXPECT_THROW(set_input_binding(0, GameInput::COUNT, 0, key(1)), std::out_of_range);
    EXPECT_THROW(clear_input_bindings(0, static_cast<GameInput>(-1)), std::out_of_range);
    EXPECT_THROW(reset_input_bindings(0, InputDevice::Keyboard, GameInput::COUNT), std::out_of_range);

    clear_input_bindings(0, GameInput::A);
    EXPECT_EQ(load_input_binding(0, GameInput::A, 0), unbound);
    EXPECT_EQ(load_input_binding(0, GameInput::A, 1), unbound);
}

TEST_F(InputProfiles, ResetsFromTheDefaults) {
    create_sp_profiles();
    // A has a single controller default, so this planted key shows that a reset also empties the
    // slot for which there is no default.
    set_input_binding(1, GameInput::A, 1, key(3));
    // C_UP has two defaults, which fill both slots: the analog one first, then the digital one.
    reset_input_bindings(1, InputDevice::Controller, GameInput::C_UP);
    reset_input_bindings(1, InputDevice::Controller, GameInput::A);
    EXPECT_EQ(load_input_binding(1, GameInput::C_UP, 0), (InputField{InputType::ControllerAnalog, -4}));
    EXPECT_EQ(load_input_binding(1, GameInput::C_UP, 1), (InputField{InputType::ControllerDigital, 8}));
    EXPECT_EQ(load_input_binding(1, GameInput::A, 0), (InputField{InputType::ControllerDigital, 0}));
    EXPECT_EQ(load_input_binding(1, GameInput::A, 1), unbound);

    reset_profile_bindings(0, InputDevice::Keyboard);
    EXPECT_EQ(load_input_binding(0, GameInput::B, 0), key(225));
    // Clearing the buttons spares the axes: Y_AXIS_POS keeps its default key while A and the menu
    // input lose theirs.
    clear_button_bindings(0);
    EXPECT_EQ(load_input_binding(0, GameInput::Y_AXIS_POS, 0), key(26));
    EXPECT_EQ(load_input_binding(0, GameInput::A, 0), unbound);
    EXPECT_EQ(load_input_binding(0, GameInput::TAB_RIGHT_MENU, 0), unbound);
}

TEST_F(InputProfiles, MultiplayerKeyboardProfiles) {
    // The key uses the number exactly as given, even a negative one, while the display name adds
    // 1.
    EXPECT_EQ(get_mp_keyboard_profile_key(0), "keyboard_mp_player_0");
    EXPECT_EQ(get_mp_keyboard_profile_key(-3), "keyboard_mp_player_-3");
    EXPECT_EQ(get_mp_keyboard_profile_name(0), "Keyboard (Player 1)");
    create_sp_profiles();
    // The first request creates the profile with no bindings, and the repeat further down returns
    // the same index.
    const int first = get_mp_keyboard_profile_index(1);
    EXPECT_EQ(get_input_profile(first).key, "keyboard_mp_player_1");
    EXPECT_EQ(get_input_profile_name(first), "Keyboard (Player 2)");
    for (int i = 0; i < 24; i++)
        EXPECT_EQ(load_input_binding(first, static_cast<GameInput>(i), 0), unbound);
    EXPECT_EQ(get_mp_keyboard_profile_index(1), first);

    // Fewer than two committed players: player 1's keyboard profile takes the defaults.
    reset_profile_bindings(first, InputDevice::Keyboard);
    EXPECT_EQ(load_input_binding(first, GameInput::A, 0), key(44));
    // Two committed players: it is cleared, all 48 bindings.
    start_player_assignment();
    // Both players share the keyboard here; a direct call adds a player each time, whereas
    // repeated key presses would not.
    assign_keyboard_player();
    assign_keyboard_player();
    commit_player_assignment();
    ASSERT_EQ(get_assigned_player_count(), 2u);
    // The slots already hold the defaults from the earlier reset. This adds a second binding on an
    // axis, so the loop also proves that axes and slot 1 are emptied.
    set_input_binding(first, GameInput::Y_AXIS_POS, 1, key(5));
    reset_profile_bindings(first, InputDevice::Keyboard);
    for (int i = 0; i < 24; i++) {
        EXPECT_EQ(load_input_binding(first, static_cast<GameInput>(i), 0), unbound) << i;
        EXPECT_EQ(load_input_binding(first, static_cast<GameInput>(i), 1), unbound) << i;
    }
}

// Builds an identity from SDL's GUID text without needing a device. The serial is passed
// separately because that text does not carry one.
ControllerGUID guid_from_string(const char* text, const std::string& serial = "") {
    Uint16 vendor, product, version, crc16;
    SDL_GetJoystickGUIDInfo(SDL_JoystickGetGUIDFromString(text), &vendor, &product, &version, &crc16);
    ControllerGUID guid;
    guid.serial = serial;
    guid.vendor = vendor;
    guid.product = product;
    guid.version = version;
    guid.crc16 = crc16;
    // Computed last, since the hash is taken from the fields filled in above.
    guid.hash = hash_controller_guid(guid);
    return guid;
}

TEST_F(InputProfiles, IdentityTextAndHash) {
    // A USB pad: bus 3, vendor 0x045e, product 0x0b05, version 0x0505, no CRC.
    const ControllerGUID guid = guid_from_string("030000005e040000050b000005050000");
    // The key prints the numbers in decimal: 0x045e is 1118, 0x0b05 is 2821 and 0x0505 is 1285. An
    // empty serial leaves two underscores in a row.
    EXPECT_EQ(get_controller_profile_key(guid), "SERIAL__VID_1118_PID_2821_VERSION_1285_CRC16_0");
    // The hash input is 16 bytes: vendor, product and version each widened to four bytes, low byte
    // first, then four zero bytes because the CRC is 0.
    const uint8_t bytes[16] = {0x5e, 0x04, 0, 0, 0x05, 0x0b, 0, 0, 0x05, 0x05, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(guid.hash, XXH3_64bits(bytes, sizeof bytes));

    // The serial goes into the profile key but not into the hash, so two pads of one model hash
    // alike even when their keys differ.
    const ControllerGUID with_serial = guid_from_string("030000005e040000050b000005050000", "AB12");
    EXPECT_EQ(with_serial.hash, guid.hash);
    EXPECT_EQ(get_controller_profile_key(with_serial), "SERIAL_AB12_VID_1118_PID_2821_VERSION_1285_CRC16_0");
    // The CRC sits in the second pair of bytes, low byte first, so 34 1f reads as 0x1f34. It does
    // take part in the hash.
    const ControllerGUID with_crc = guid_from_string("0300341f5e040000050b000005050000");
    EXPECT_EQ(with_crc.crc16, 0x1f34u);
    EXPECT_NE(with_crc.hash, guid.hash);
}

TEST_F(InputProfiles, ControllersOfOneModelShareOneEntryAndProfile) {
    // Declared before the controllers so that it is destroyed after them.
    tavrininput::testing::SdlSession sdl;
    tavrininput::testing::VirtualController first;
    tavrininput::testing::VirtualController second;
    create_sp_profiles();

    const ControllerGUID guid = get_controller_guid(first.controller());
    EXPECT_EQ(guid.serial, "");
    EXPECT_EQ(guid.vendor, 1118u);
    EXPECT_EQ(guid.product, 2821u);
    // Version and CRC are compared with what SDL reports for the device rather than with fixed
    // numbers.
    Uint16 vendor, product, version, crc16;
    SDL_GetJoystickGUIDInfo(SDL_JoystickGetGUID(first.joystick()), &vendor, &product, &version, &crc16);
    EXPECT_EQ(guid.version, version);
    EXPECT_EQ(guid.crc16, crc16);
    EXPECT_NE(guid.hash, 0u);
    // A controller without an entry and a null pointer both give -1, and a null pointer yields an
    // identity whose hash is 0.
    EXPECT_EQ(get_controller_profile_index(first.controller()), -1);
    EXPECT_EQ(get_controller_profile_index(nullptr), -1);
    EXPECT_EQ(get_controller_guid(nullptr).hash, 0u);

    // Takes index 2, after the single-player pair. The new profile is not custom and already holds
    // the controller defaults.
    const int profile = get_or_create_controller_profile(guid);
    EXPECT_EQ(profile, 2);
    EXPECT_EQ(get_input_profile(profile).key, get_controller_profile_key(guid));
    EXPECT_EQ(get_input_profile_name(profile), "Controller");
    EXPECT_FALSE(is_input_profile_custom(profile));
    EXPECT_EQ(load_input_binding(profile, GameInput::C_UP, 1), (InputField{InputType::ControllerDigital, 8}));
    // The return value is the index of the controller entry, not of the profile: 0 for the first
    // entry.
    EXPECT_EQ(set_controller_profile(guid, profile), 0);

    // The second pad has the same hash, so it finds entry 0 and its profile without adding
    // anything.
    const ControllerGUID other = get_controller_guid(second.controller());
    EXPECT_EQ(other.hash, guid.hash);
    EXPECT_EQ(find_controller_entry(other), 0);
    EXPECT_EQ(get_controller_profile_index(second.controller()), profile);
    EXPECT_EQ(get_input_profile_count(), 3);

    // An existing entry keeps its identity; only its profile changes.
    ControllerGUID renamed = guid;
    // The copied hash still matches entry 0, so the call updates that entry; the new serial is not
    // stored.
    renamed.serial = "new";
    EXPECT_EQ(set_controller_profile(renamed, 1), 0);
    EXPECT_EQ(get_controller_profile_entry(0).guid.serial, "");
    EXPECT_EQ(get_controller_entry_profile(0), 1);
    EXPECT_EQ(get_controller_entry_count(), 1);
}

TEST_F(InputProfiles, BindingReadsNeverSeeATornOrMovedProfile) {
    create_sp_profiles();
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    // The reader keeps scanning while the main thread grows the list. The list is never shortened
    // here, so the indices below a count stay valid even if that count is already out of date.
    std::thread reader([&] {
        while (!done.load()) {
            const int count = get_input_profile_count();
            for (int p = 0; p < count; p++) {
                const InputField field = load_input_binding(p, GameInput::A, 0);
                // Writers only ever store {Keyboard, n} with n == profile index, or unbound.
                if (field != unbound && (field.input_type != InputType::Keyboard || field.input_id != p))
                    bad++;
            }
        }
    });
    // Starts at 2 because the single-player pair takes 0 and 1, which makes each new index equal
    // p. Nearly 600 profiles give the storage many chances to grow under the reader.
    for (int p = 2; p < 600; p++) {
        const int index = add_input_profile("p" + std::to_string(p), "P", InputDevice::Keyboard, p % 2);
        // The reader may see the profile between its creation and this write, which is why it
        // accepts an unbound slot as well.
        set_input_binding(index, GameInput::A, 0, key(index));
        // Flips an existing binding between two valid values, so a read that mixed them would fail
        // the reader's check.
        set_input_binding(0, GameInput::A, 0, p % 2 ? key(0) : unbound);
    }
    // Must come before the join, because the reader loops until it sees this flag.
    done.store(true);
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(get_input_profile_count(), 600);
    // Only odd p were added as custom: 3, 5 and so on up to 599, which makes (599 - 3) / 2 + 1 =
    // 299.
    EXPECT_EQ(get_custom_profile_indices(InputDevice::Keyboard).size(), 299u);
}

} // namespace
