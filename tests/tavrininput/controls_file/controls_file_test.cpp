// The controls file: round trip, the legacy layout, values the reader tolerates, damaged
// files (fall back to the backup, then to the defaults) and failed writes.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

#include "child_process.hpp"
#include "tavrininput/controls_file.hpp"
#include "tavrininput/players.hpp"
#include "tavrininput/testing.hpp"
#include "test_dir.hpp"

// GCC marks an AddressSanitizer build with __SANITIZE_ADDRESS__; clang 14 only answers
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define CONTROLS_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in a nested #if because a compiler without __has_feature could not parse
// the call, even after a defined() check in the same condition.
#define CONTROLS_TEST_UNDER_ASAN 1
#endif
#endif

namespace {

using namespace tavrininput;
namespace fs = std::filesystem;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a test goes on to read it.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Profiles and players are state outside the fixture, so they are reset on both sides of a test.
// Tests also call reset() half-way, to prove that what they see next came from the file and not
// from memory.
class ControlsFile : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        tavrininput::testing::reset_profiles();
        tavrininput::testing::reset_players();
    }
    // Replaces controls.json alone. It neither resets the profiles nor touches controls.json.bak,
    // so a test that loads twice has to do both itself where it matters.
    bool load(const std::string& text) {
        write_file(file(), text);
        return load_controls_config(file());
    }
    fs::path file() const { return dir / "controls.json"; }
    TempDir dir;
};

InputField key(int id) {
    return {InputType::Keyboard, id};
}
InputField button(int id) {
    return {InputType::ControllerDigital, id};
}

// Both SP profiles hold exactly their device's defaults.
void expect_sp_defaults() {
    // Goes through all 24 inputs and both binding slots. A default list may have fewer than two
    // entries, and then the remaining slot must be empty and not hold something left from an
    // earlier load.
    for (int i = 0; i < 24; i++) {
        const auto input = static_cast<GameInput>(i);
        for (auto [profile, device] :
             {std::pair{get_sp_keyboard_profile_index(), InputDevice::Keyboard},
              std::pair{get_sp_controller_profile_index(), InputDevice::Controller}}) {
            const auto& defaults = get_default_mapping(device, input);
            EXPECT_EQ(load_input_binding(profile, input, 0), defaults.size() > 0 ? defaults[0] : InputField{})
                << i;
            EXPECT_EQ(load_input_binding(profile, input, 1), defaults.size() > 1 ? defaults[1] : InputField{})
                << i;
        }
    }
}

ControllerGUID guid(uint32_t vendor, uint32_t product, const std::string& serial) {
    ControllerGUID result;
    result.vendor = vendor;
    result.product = product;
    result.version = 7;
    result.crc16 = 9;
    result.serial = serial;
    // The hash is computed after the other fields are set, because it is derived from them. The
    // serial has no influence on it, which the lookups below rely on.
    result.hash = hash_controller_guid(result);
    return result;
}

TEST_F(ControlsFile, WrittenFileReadsBackTheSame) {
    create_sp_profiles();
    // The SP profiles are at index 0 for the keyboard and 1 for the controller, and start with
    // empty bindings until they are filled here.
    reset_profile_bindings(0, InputDevice::Keyboard);
    reset_profile_bindings(1, InputDevice::Controller);
    set_input_binding(0, GameInput::A, 1, key(45));
    const int custom = add_input_profile("my_keys", "My keys", InputDevice::Keyboard, true);
    // Negative ids must survive the round trip; for controller axes the sign gives the direction.
    set_input_binding(custom, GameInput::Z, 0, key(-5));
    const int pad = add_input_profile("pad_profile", "Pad", InputDevice::Controller, false);
    reset_profile_bindings(pad, InputDevice::Controller);
    set_input_binding(pad, GameInput::START, 1, {InputType::ControllerAnalog, -6});
    // A profile with no device checks the lossy case: it is written as "Controller" and reads back
    // as that.
    add_input_profile("odd", "Odd", InputDevice::None, true);
    set_controller_profile(guid(1, 2, "plain"), pad);
    set_controller_profile(guid(3, 4, std::string("bad\xff\xfe", 5)), custom); // not UTF-8
    ASSERT_TRUE(save_controls_config(file()));

    const std::string text = read_file(file());
    EXPECT_NE(text.back(), '\n');
    // The 26 characters cover the opening brace, the first key and three of the spaces on the next
    // line. They pin the four-space indent and the sorted keys, with "controllers" ahead of
    // "profiles" and "version".
    EXPECT_EQ(text.substr(0, 26), "{\n    \"controllers\": [\n   ");
    EXPECT_LT(text.find("\"custom\""), text.find("\"device\""));
    EXPECT_NE(text.find("\"version\": 3"), std::string::npos);
    EXPECT_NE(text.find("bad\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos); // U+FFFD for each bad byte
    EXPECT_FALSE(fs::exists(dir / "controls.json.temp"));

    // Copies are taken because the reset that follows discards the profiles themselves.
    std::vector<InputProfile> before;
    for (int i = 0; i < get_input_profile_count(); i++)
        before.push_back(get_input_profile(i));
    reset();
    ASSERT_TRUE(load_controls_config(file()));
    ASSERT_EQ(get_input_profile_count(), static_cast<int>(before.size()));
    for (size_t i = 0; i < before.size(); i++) {
        const InputProfile& now = get_input_profile(static_cast<int>(i));
        EXPECT_EQ(now.key, before[i].key);
        EXPECT_EQ(now.name, before[i].name);
        // A device other than Keyboard is written as "Controller".
        EXPECT_EQ(now.device, before[i].device == InputDevice::Keyboard ? InputDevice::Keyboard
                                                                        : InputDevice::Controller);
        EXPECT_EQ(now.custom, before[i].custom);
        EXPECT_EQ(now.mappings, before[i].mappings) << now.key;
    }
    ASSERT_EQ(get_controller_entry_count(), 2);
    EXPECT_EQ(get_controller_profile_entry(0).guid.serial, "plain");
    EXPECT_EQ(get_controller_entry_profile(0), pad);
    EXPECT_EQ(get_controller_entry_profile(1), custom);
    // The lookup passes an empty serial and still finds the entry whose serial was changed by the
    // replacement characters, since matching goes by the hash.
    EXPECT_EQ(find_controller_entry(guid(3, 4, "")), 1);
    // "odd" is custom too, but it came back as a controller profile, so the keyboard list holds
    // just the one index.
    EXPECT_EQ(get_custom_profile_indices(InputDevice::Keyboard), std::vector<int>{custom});

    // Saving again keeps the previous file as the backup and leaves no temporary file.
    const std::string first = read_file(file());
    // Changes a binding so that the second file differs from the first; otherwise the backup could
    // not be told from the new file.
    set_input_binding(0, GameInput::B, 0, key(5));
    ASSERT_TRUE(save_controls_config(file()));
    EXPECT_EQ(read_file(dir / "controls.json.bak"), first);
    EXPECT_NE(read_file(file()), first);
    EXPECT_FALSE(fs::exists(dir / "controls.json.temp"));
}

TEST_F(ControlsFile, LegacyLayoutFillsTheSinglePlayerProfiles) {
    // Without a "profiles" array, a top-level "keyboard" object is read as the old layout, and
    // unrelated keys such as "other" are ignored.
    EXPECT_TRUE(load(R"({"keyboard": {"A": [{"input_type": 1, "input_id": 44}]}, "other": 5})"));
    EXPECT_EQ(load_input_binding(0, GameInput::A, 0), key(44));
    // An input that is present replaces both slots, so a list of one leaves the second slot empty.
    // Defaults fill in just the inputs that are absent, such as B, and the absent controller
    // section.
    EXPECT_EQ(load_input_binding(0, GameInput::A, 1), InputField{});
    EXPECT_EQ(load_input_binding(0, GameInput::B, 0), key(225));
    EXPECT_EQ(load_input_binding(1, GameInput::C_UP, 1), button(8));
    EXPECT_EQ(get_input_profile_count(), 2);
}

TEST_F(ControlsFile, ValuesTheReaderTolerates) {
    // Fractions are cut off (44.9 becomes 44) and a boolean id counts as 0 or 1. The third binding
    // of A is malformed, but lies beyond the two slots and does no harm.
    const bool result = load(R"({"version": "any", "profiles": [
        {"key": "keyboard_sp", "name": "Renamed", "device": "Controller", "custom": true,
         "mappings": {"A": [{"input_type": 1, "input_id": 44.9}, {"input_type": 1.0, "input_id": true}, {"x": 1}]}},
        {"key": "mouse", "name": "Mouse", "device": "Mouse", "mappings": {"A": [{"input_type": 3, "input_id": 2}]}},
        {"key": "nodevice", "name": "No device"},
        {"key": "", "name": "Empty key", "device": "Keyboard"},
        {"key": "nomap", "name": "No mappings", "device": "Keyboard", "custom": false}
      ], "controllers": [
        {"guid": {"serial": "first", "vendor": 5, "product": 6, "version": 7, "crc16": false}, "profile": "mouse"},
        {"guid": {"serial": "second", "vendor": 5.5, "product": 6, "version": 7, "crc16": 0}, "profile": "nomap"},
        {"guid": {"serial": "x", "vendor": 1, "product": 1, "version": 1, "crc16": 1}, "profile": "missing"},
        {"guid": 5, "profile": "mouse"}, 7, {"profile": "mouse"}
      ]})");
    EXPECT_TRUE(result);
    // For an SP profile the name, device and custom flag in the file are ignored, and the bindings
    // are still taken.
    EXPECT_EQ(get_input_profile_name(0), "Keyboard (SP)");
    EXPECT_EQ(get_input_profile_device(0), InputDevice::Keyboard);
    EXPECT_FALSE(is_input_profile_custom(0));
    EXPECT_EQ(load_input_binding(0, GameInput::A, 0), key(44));
    EXPECT_EQ(load_input_binding(0, GameInput::A, 1), key(1));
    // Inputs the element lacks take the defaults of the element's device.
    EXPECT_EQ(load_input_binding(0, GameInput::B, 0), button(2));

    const int mouse = get_input_profile_by_key("mouse");
    // Index 2 is the first after the two SP profiles. An unknown device name such as "Mouse" is
    // read as a controller.
    ASSERT_EQ(mouse, 2);
    EXPECT_EQ(get_input_profile_device(mouse), InputDevice::Controller);
    EXPECT_EQ(load_input_binding(mouse, GameInput::A, 0), button(2));
    EXPECT_EQ(load_input_binding(mouse, GameInput::A, 1), InputField{});
    EXPECT_EQ(get_input_profile_by_key("nodevice"), -1);
    const int nomap = get_input_profile_by_key("nomap");
    // Index 3 comes directly after "mouse", so the elements with no device and with an empty key
    // took up no index.
    ASSERT_EQ(nomap, 3);
    EXPECT_EQ(load_input_binding(nomap, GameInput::B, 0), key(225));
    // The controller SP profile was not in the file: it takes the defaults.
    EXPECT_EQ(load_input_binding(1, GameInput::APPLY_MENU, 1), button(6));

    // The first two elements are the same controller: vendor 5.5 becomes 5, crc16 false becomes 0,
    // and serials do not count. They merge into one entry that keeps the first serial and takes
    // the later profile. The other elements name an unknown profile or lack a usable guid, and add
    // nothing.
    ASSERT_EQ(get_controller_entry_count(), 1);
    const ControllerProfileEntry entry = get_controller_profile_entry(0);
    EXPECT_EQ(entry.guid.serial, "first");
    EXPECT_EQ(entry.guid.vendor, 5u);
    EXPECT_EQ(entry.profile, nomap);
}

TEST_F(ControlsFile, SinglePlayerProfilesAreNeverLeftWithoutControls) {
    // No "profiles" array, or none of the SP profiles in it: the result says so, and the
    // SP profiles take the defaults.
    EXPECT_FALSE(load(R"({"version": 3})"));
    expect_sp_defaults();
    reset();
    EXPECT_FALSE(load(R"({"version": 3, "profiles": [{"key": "x", "name": "X", "device": "Keyboard"}]})"));
    expect_sp_defaults();
    // A false result does not mean that nothing was loaded: the other profile in the file is still
    // registered.
    EXPECT_EQ(get_input_profile_by_key("x"), 2);
}

TEST_F(ControlsFile, NoFileOrNoUsableFileGivesTheDefaults) {
    // No file has been written yet, so neither the main file nor a backup exists.
    EXPECT_FALSE(load_controls_config(file()));
    expect_sp_defaults();
    reset();
    EXPECT_FALSE(load("{ not json"));
    expect_sp_defaults();
}

TEST_F(ControlsFile, DamagedFilesFallBackToTheBackup) {
    // The backup binds A to key 7, an id that none of the damaged files contains, so finding it
    // shows where the values came from.
    const std::string good = R"({"version": 3, "controllers": [], "profiles": [
        {"key": "keyboard_sp", "name": "K", "device": "Keyboard", "mappings": {"A": [{"input_type": 1, "input_id": 7}]}},
        {"key": "controller_sp", "name": "C", "device": "Controller"}]})";
    // Each text has one defect: broken syntax, a wrong type, a missing member or a number out of
    // range. A boolean is refused as input_type, although the reader accepts one as input_id. The
    // last text shows that the old layout is checked as well.
    const char* bad_files[] = {
        "{ not json",
        R"({"version": 3, "profiles": [42], "controllers": []})",
        R"({"version": 3, "profiles": [{"key": 5, "name": "N", "device": "Keyboard"}], "controllers": []})",
        R"({"version": 3, "profiles": [{"key": "k", "name": 5, "device": "Keyboard"}], "controllers": []})",
        R"({"version": 3, "profiles": [{"key": "k", "name": "N", "device": "Keyboard", "custom": "yes"}]})",
        R"({"version": 3, "profiles": [{"key": "k", "name": "N", "device": "Keyboard",
            "mappings": {"A": [{"input_type": 1}]}}]})",
        R"({"version": 3, "profiles": [{"key": "k", "name": "N", "device": "Keyboard",
            "mappings": {"A": [{"input_type": "1", "input_id": 4}]}}]})",
        R"({"version": 3, "profiles": [{"key": "k", "name": "N", "device": "Keyboard",
            "mappings": {"A": [{"input_type": true, "input_id": 4}]}}]})",
        R"({"version": 3, "profiles": [{"key": "k", "name": "N", "device": "Keyboard",
            "mappings": {"A": [5]}}]})",
        R"({"version": 3, "profiles": [{"key": "k", "name": "N", "device": "Keyboard",
            "mappings": {"A": [{"input_type": 1, "input_id": 1e300}]}}]})",
        R"({"version": 3, "profiles": [], "controllers": [{"profile": "keyboard_sp",
            "guid": {"serial": "", "vendor": 1, "product": 2, "version": 3}}]})",
        R"({"version": 3, "profiles": [], "controllers": [{"profile": "keyboard_sp",
            "guid": {"serial": 4, "vendor": 1, "product": 2, "version": 3, "crc16": 0}}]})",
        R"({"keyboard": {"A": [{"input_type": 1, "input_id": "x"}]}})",
    };
    for (const char* bad : bad_files) {
        SCOPED_TRACE(bad);
        reset();
        // The previous round left a good backup behind, which would rescue this load. Removing a
        // file that does not exist is not an error, so the first round passes too.
        fs::remove(dir / "controls.json.bak");
        EXPECT_FALSE(load(bad));
        expect_sp_defaults();
        EXPECT_EQ(get_input_profile_count(), 2); // nothing of the bad file was applied
        EXPECT_EQ(get_controller_entry_count(), 0);

        reset();
        write_file(dir / "controls.json.bak", good);
        // The same damaged text now gives true, because the result tells whether usable settings
        // were found, not whether the main file was intact.
        EXPECT_TRUE(load(bad));
        EXPECT_EQ(load_input_binding(0, GameInput::A, 0), key(7));
        EXPECT_EQ(get_input_profile_count(), 2);
    }
}

TEST_F(ControlsFile, MissingControllersArrayKeepsTheProfiles) {
    EXPECT_FALSE(load(R"({"version": 3, "profiles": [{"key": "x", "name": "X", "device": "Keyboard"}]})"));
    EXPECT_EQ(get_input_profile_by_key("x"), 2);
}

TEST_F(ControlsFile, MappingObjectsAndConverters) {
    create_sp_profiles();
    const nlohmann::json parent =
        nlohmann::json::parse(R"({"m": {"A": [{"input_type": 1, "input_id": 3}]}})");
    // An absent name and a parent that is not an object both give false and leave the profile
    // alone, so B is still empty. After the successful call B holds the keyboard default, as the
    // object has no B.
    EXPECT_FALSE(load_mapping_object(parent, 0, InputDevice::Keyboard, "absent"));
    EXPECT_FALSE(load_mapping_object(nlohmann::json::array(), 0, InputDevice::Keyboard, "m"));
    EXPECT_EQ(load_input_binding(0, GameInput::B, 0), InputField{});
    EXPECT_TRUE(load_mapping_object(parent, 0, InputDevice::Keyboard, "m"));
    EXPECT_EQ(load_input_binding(0, GameInput::A, 0), key(3));
    EXPECT_EQ(load_input_binding(0, GameInput::B, 0), key(225));

    EXPECT_EQ(nlohmann::json(InputDevice::None), "Controller");
    EXPECT_EQ(nlohmann::json(InputDevice::Keyboard), "Keyboard");
    EXPECT_EQ(nlohmann::json(InputField{InputType::ControllerAnalog, -3}),
              nlohmann::json::parse(R"({"input_type": 4, "input_id": -3})"));
    // Device names are matched by exact case, so "keyboard" falls through to the controller like
    // an unknown name.
    EXPECT_EQ(nlohmann::json("keyboard").get<InputDevice>(), InputDevice::Controller);
    const ControllerGUID read = nlohmann::json(guid(1, 2, "s")).get<ControllerGUID>();
    // Compares with a guid that has another serial, to show that the serial is kept as text but
    // stays out of the hash.
    EXPECT_EQ(read.hash, guid(1, 2, "").hash);
    EXPECT_EQ(read.serial, "s");
}

TEST_F(ControlsFile, AFailedWriteKeepsTheFileAndItsBackup) {
    // Plain words instead of JSON make it easy to see that neither file was rewritten; both are
    // compared as text.
    write_file(file(), "current");
    write_file(dir / "controls.json.bak", "previous");
    create_sp_profiles();
    reset_profile_bindings(0, InputDevice::Keyboard);

    // The temporary file cannot be created (no file descriptor left). Under the sanitizers
    // their own run-time needs descriptors too, so this case runs in the plain build only.
    const fs::path path = file();
#if !defined(CONTROLS_TEST_UNDER_ASAN)
    // The limit is set in a child process, because lowering it here would break the tests that
    // follow. With a limit of 0 no new descriptor can be opened.
    const auto no_descriptors = tavrin::testing::run_in_child([&] {
        const rlimit limit{0, 0};
        setrlimit(RLIMIT_NOFILE, &limit);
        // A refused save is the expected outcome, so false maps to exit code 0. _exit skips the
        // exit handlers and buffered output that the child shares with the test program.
        _exit(save_controls_config(path) ? 1 : 0);
    });
    EXPECT_TRUE(no_descriptors.exited);
    EXPECT_EQ(no_descriptors.exit_code, 0) << no_descriptors.err;
    EXPECT_EQ(read_file(file()), "current");
#endif

    // The disk fills up part-way: the write must not be committed.
    const auto result = tavrin::testing::run_in_child([&] {
        // Going over the file size limit raises SIGXFSZ, which kills the process by default. When
        // it is ignored, the write fails with an error that the save can report.
        signal(SIGXFSZ, SIG_IGN);
        // With the keyboard bindings filled in above, the JSON is longer than 512 bytes, so the
        // temporary file opens normally and the failure comes during the write.
        const rlimit limit{512, 512};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(save_controls_config(path) ? 1 : 0);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(read_file(file()), "current");
    // The old backup must survive as well, so the current file may not be moved over it until the
    // new one is completely written.
    EXPECT_EQ(read_file(dir / "controls.json.bak"), "previous");
    // Searches the whole directory for ".temp" in a name, so a partial file is noticed whatever
    // the rest of its name is.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".temp"), std::string::npos) << entry.path();
    }
}

} // namespace
