/*
 * Exercises loading and saving of settings as JSON on disk, in a plain form with one file per id
 * and in a mod form kept under mod_config. A typical test writes a file by hand, builds a Config
 * with the same options, loads it, and then checks the values or the bytes that a save leaves
 * behind. The config path is process-wide state, so it has to point at a temporary directory
 * before a Config loads or saves. Cases that need a resource limit or another user run in a forked
 * child, and the parent inspects the directory afterwards.
 */
#include "tavrin/config.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/version.hpp"
#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace tavrin::config;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override { tavrin::set_config_path(dir.path()); }

    // Returns a new, unloaded Config on each call, so a test can save through one instance and
    // read back through another without values carrying over in memory. The defaults to expect are
    // msaa 0, rate 60, scale 2.0, name "player" and vsync true.
    static Config make_graphics(bool confirm = false) {
        Config config("Graphics", "graphics", confirm);
        config.add_enum_option("msaa", "Anti-aliasing", "",
                               {{0, "None", "None"}, {1, "MSAA2X", "2x"}, {2, "MSAA4X", "4x"}}, 0);
        config.add_number_option("rr_manual_value", "Refresh rate", "", 20, 360, 1, 0, false, 60);
        config.add_number_option("scale", "Scale", "", -1e15, 1e15, 0.1, 1, false, 2.0);
        config.add_string_option("name", "Name", "", "player");
        config.add_bool_option("vsync", "VSync", "", true);
        return config;
    }

    fs::path file() const { return dir / "graphics.json"; }

    TempDir dir;
};

} // namespace

// With no file present, load succeeds and writes one, but the option callback stays silent. The
// text is compared byte for byte: members are sorted by name, as nlohmann::json does by default,
// the indent is four spaces, and no newline follows the last brace. The rate has precision 0 and
// prints as 60, while scale has precision 1 and prints as 2.0.
TEST_F(ConfigFiles, FirstLoadWritesTheDefaults) {
    Config config = make_graphics();
    int loaded_callbacks = 0;
    config.add_option_change_callback(
        "vsync", [&](ConfigValue, ConfigValue, OptionChangeKind) { loaded_callbacks++; });
    ASSERT_TRUE(config.load());
    EXPECT_EQ(loaded_callbacks, 0);
    EXPECT_EQ(read_file(file()), "{\n"
                                 "    \"msaa\": \"None\",\n"
                                 "    \"name\": \"player\",\n"
                                 "    \"rr_manual_value\": 60,\n"
                                 "    \"scale\": 2.0,\n"
                                 "    \"vsync\": true\n"
                                 "}");
    // No earlier file existed, so there is nothing to keep as a backup.
    EXPECT_FALSE(fs::exists(dir / "graphics.json.bak"));
    EXPECT_FALSE(fs::exists(dir / "graphics.json.temp"));
}

// The stored file lacks "scale", yet its callback runs too, with the default. On a load the new
// and old arguments are equal, so a callback tells this case apart by the Loaded kind, not by
// comparing values.
TEST_F(ConfigFiles, LoadRunsEveryCallbackOnceAndReadsMembers) {
    write_file(file(),
               R"({"msaa": "msaa4x", "rr_manual_value": 144, "name": "ace", "vsync": false, "extra": 1})");
    Config config = make_graphics();
    std::vector<std::string> seen;
    for (const char* id : {"msaa", "rr_manual_value", "scale", "name", "vsync"}) {
        config.add_option_change_callback(id, [&seen, id](ConfigValue n, ConfigValue o, OptionChangeKind k) {
            EXPECT_EQ(k, OptionChangeKind::Loaded);
            EXPECT_EQ(n, o);
            seen.push_back(id);
        });
    }
    bool load_callback_ran = false;
    config.set_load_callback([&] { load_callback_ran = true; });
    ASSERT_TRUE(config.load());
    EXPECT_EQ(seen, (std::vector<std::string>{"msaa", "rr_manual_value", "scale", "name", "vsync"}));
    EXPECT_TRUE(load_callback_ran);
    // Equality covers the held type as well as the value: an enum option holds a uint32_t and a
    // number option a double, even though the file stores 144 as an integer. The stored "msaa4x"
    // matched MSAA4X despite its case.
    EXPECT_EQ(config.get_option_value("msaa"), ConfigValue(uint32_t(2)));
    EXPECT_EQ(config.get_option_value("rr_manual_value"), ConfigValue(144.0));
    EXPECT_EQ(config.get_option_value("scale"), ConfigValue(2.0));
    EXPECT_EQ(config.get_option_value("name"), ConfigValue(std::string("ace")));
    EXPECT_EQ(config.get_option_value("vsync"), ConfigValue(false));

    // Saving writes from the known options, so the unknown member "extra" disappears and the enum
    // name comes back in its declared spelling.
    ASSERT_TRUE(config.save());
    json written = json::parse(read_file(file()));
    EXPECT_FALSE(written.contains("extra"));
    EXPECT_EQ(written["msaa"], "MSAA4X");
}

// One bad member must not spoil the others: scale keeps 7.5 while its neighbours fall back. The 2
// for msaa is not taken as the choice with value 2, because enums are stored by name, and the
// string "144" is not parsed as a number.
TEST_F(ConfigFiles, MembersOfTheWrongTypeTakeTheirDefaultAlone) {
    write_file(file(), R"({"msaa": 2, "rr_manual_value": "144", "scale": 7.5, "name": 3, "vsync": "yes"})");
    Config config = make_graphics();
    ASSERT_TRUE(config.load());
    EXPECT_EQ(config.get_option_value("msaa"), ConfigValue(uint32_t(0)));
    EXPECT_EQ(config.get_option_value("rr_manual_value"), ConfigValue(60.0));
    EXPECT_EQ(config.get_option_value("scale"), ConfigValue(7.5));
    EXPECT_EQ(config.get_option_value("name"), ConfigValue(std::string("player")));
    EXPECT_EQ(config.get_option_value("vsync"), ConfigValue(true));
}

TEST_F(ConfigFiles, StoredNumbersAreKeptInsideTheirRange) {
    // A hand-edited refresh rate of 0 must not reach code that divides by it.
    write_file(file(), R"({"rr_manual_value": 0})");
    Config low = make_graphics();
    ASSERT_TRUE(low.load());
    EXPECT_EQ(low.get_option_value("rr_manual_value"), ConfigValue(20.0));

    // The upper bound works the same way: 1e300 becomes 360, as 0 became 20 above.
    write_file(file(), R"({"rr_manual_value": 1e300})");
    Config high = make_graphics();
    ASSERT_TRUE(high.load());
    EXPECT_EQ(high.get_option_value("rr_manual_value"), ConfigValue(360.0));
}

TEST_F(ConfigFiles, NumbersAreWrittenByPrecision) {
    struct Case {
        int32_t precision;
        double value;
        const char* text;
    };
    // Precision 0 writes an integer, cut toward zero: 25.9 gives 25, -25.9 gives -25, and -0.5
    // gives 0 without a sign. Values beyond the 32-bit signed range, infinity included, stop at
    // its ends. Precision 1 writes a floating-point number, so 2.0 keeps its ".0".
    const Case cases[] = {
        {0, 25.9, "25"}, {0, -0.5, "0"},          {0, -25.9, "-25"},         {1, 25.9, "25.9"},
        {1, 2.0, "2.0"}, {0, 1e12, "2147483647"}, {0, -1e12, "-2147483648"}, {0, 1.0 / 0.0, "2147483647"},
    };
    for (const Case& c : cases) {
        Config config("Sound", "sound", false);
        // The range is this wide so that no finite value in the table falls outside it, and the
        // limits seen in the output come from the conversion to text.
        config.add_number_option("v", "V", "", -1e300, 1e300, 1, c.precision, false, 0);
        config.set_option_value("v", c.value);
        EXPECT_EQ(config.to_json()["v"].dump(), c.text) << c.value << " at precision " << c.precision;
    }
}

// The value 9 matches no choice and so has no name to store. The member is omitted, and the next
// load treats it as absent and gives the default 0.
TEST_F(ConfigFiles, EnumValuesWithoutAChoiceAreLeftOut) {
    Config config = make_graphics();
    config.set_option_value("msaa", uint32_t(9));
    EXPECT_FALSE(config.to_json().contains("msaa"));
    ASSERT_TRUE(config.save());
    Config again = make_graphics();
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.get_option_value("msaa"), ConfigValue(uint32_t(0)));
}

TEST_F(ConfigFiles, UnparseableFileFallsBackToTheBackup) {
    write_file(file(), "{ \"msaa\": ");
    write_file(dir / "graphics.json.bak", R"({"msaa": "MSAA2X"})");
    Config config = make_graphics();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(config.load());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(config.get_option_value("msaa"), ConfigValue(uint32_t(1)));
    // The whole captured text is compared, so the rejected file is reported exactly once and
    // nothing is printed about using the backup.
    EXPECT_EQ(err, "The settings file " + file().string() + " is not valid JSON; it is not used\n");
}

TEST_F(ConfigFiles, NonObjectDocumentsGiveDefaults) {
    for (const char* text : {"[1, 2]", "\"text\"", "42", "true", "null"}) {
        write_file(file(), text);
        Config config = make_graphics();
        // Moves vsync away from its default first, so reading true afterwards shows that load
        // reset the option and did not just leave it alone.
        config.set_option_value("vsync", false);
        ASSERT_TRUE(config.load()) << text;
        EXPECT_EQ(config.get_option_value("vsync"), ConfigValue(true)) << text;
        EXPECT_EQ(config.get_option_value("msaa"), ConfigValue(uint32_t(0))) << text;
    }
}

// With confirmation on, a changed value counts as pending until a save, which both commits it and
// writes it out.
TEST_F(ConfigFiles, ConfirmationSaveCommitsPendingValues) {
    Config config = make_graphics(/*confirm=*/true);
    ASSERT_TRUE(config.load());
    config.set_option_value("vsync", false);
    EXPECT_TRUE(config.has_pending_changes());
    ASSERT_TRUE(config.save());
    EXPECT_FALSE(config.has_pending_changes());
    EXPECT_EQ(config.get_option_value("vsync"), ConfigValue(false));
    EXPECT_EQ(json::parse(read_file(file()))["vsync"], false);
    // The backup is the file as it stood before this save, which the first load had written with
    // vsync true.
    EXPECT_EQ(json::parse(read_file(dir / "graphics.json.bak"))["vsync"], true);
}

TEST_F(ConfigFiles, AFailedWriteKeepsBothCopiesAndStillRunsTheSaveCallback) {
    Config config = make_graphics();
    ASSERT_TRUE(config.load());
    config.set_option_value("name", std::string("second"));
    ASSERT_TRUE(config.save());
    const std::string main_before = read_file(file());
    const std::string backup_before = read_file(dir / "graphics.json.bak");

    // The file size limit applies to a whole process, so it is set in a child to leave the test
    // runner unaffected.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit raises SIGXFSZ, which would kill the child by default. With the
        // signal ignored, the write fails with an error that save can report.
        signal(SIGXFSZ, SIG_IGN);
        // Sixteen bytes is less than any document holding these options, so the write cannot
        // complete.
        rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool callback_ran = false;
        config.set_save_callback([&] { callback_ran = true; });
        config.set_option_value("name", std::string(5000, 'z'));
        bool saved = config.save();
        // _exit skips destructors and exit handlers, so the child does not run the fixture's
        // teardown on the directory it shares with the parent. Code 1 takes precedence over 2: the
        // callback matters only once save has reported failure.
        _exit(saved ? 1 : (callback_ran ? 0 : 2));
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: failure reported as success, 2: save callback skipped";
    EXPECT_EQ(read_file(file()), main_before);
    EXPECT_EQ(read_file(dir / "graphics.json.bak"), backup_before);
}

// A default-constructed Config takes the mod form: the id names the file under mod_config, and the
// options sit in "storage" beside the id and both version strings.
TEST_F(ConfigFiles, ModConfigurationForm) {
    tavrin::set_project_version({0, 1, 0, "-beta.1"});
    fs::create_directories(dir / "mod_config");
    Config config;
    EXPECT_EQ(config.get_name(), "Mod Config");
    config.set_id("example.mod");
    config.set_mod_version("1.0.2");
    config.add_bool_option("fast", "Fast", "", false);
    config.set_option_value("fast", true);
    ASSERT_TRUE(config.save_json(config.to_json()));

    const std::string text = read_file(dir / "mod_config" / "example.mod.json");
    EXPECT_EQ(text, "{\n"
                    "    \"mod_id\": \"example.mod\",\n"
                    "    \"mod_version\": \"1.0.2\",\n"
                    "    \"storage\": {\n"
                    "        \"fast\": true\n"
                    "    },\n"
                    "    \"tavrin_version\": \"0.1.0-beta.1\"\n"
                    "}");

    // A validator that refuses leaves everything as it was.
    Config other;
    other.set_id("example.mod");
    other.add_bool_option("fast", "Fast", "", false);
    // The validator sees the whole document, not just "storage", so it can check mod_id. Refusal
    // makes load return false, and "fast" stays false although the file holds true. The same
    // object can then load with a validator that accepts.
    EXPECT_FALSE(other.load([](json& document) { return document["mod_id"] == "someone.else"; }));
    EXPECT_EQ(other.get_option_value("fast"), ConfigValue(false));
    EXPECT_TRUE(other.load([](json& document) { return document["mod_id"] == "example.mod"; }));
    EXPECT_EQ(other.get_option_value("fast"), ConfigValue(true));

    // No file: defaults, and a mod configuration writes nothing.
    Config fresh;
    fresh.set_id("absent.mod");
    fresh.add_bool_option("fast", "Fast", "", true);
    // A missing file still counts as a successful load here, but unlike the plain form it creates
    // nothing.
    EXPECT_TRUE(fresh.load());
    EXPECT_FALSE(fs::exists(dir / "mod_config" / "absent.mod.json"));
}

// Covers storage that is an array, a number or absent, and a document that is itself an array.
// Each load succeeds, and "fast", set to false beforehand, returns to its default true.
TEST_F(ConfigFiles, ModStorageThatIsNotAnObjectGivesDefaults) {
    fs::create_directories(dir / "mod_config");
    for (const char* text : {R"({"mod_id": "m", "storage": [true]})", R"({"mod_id": "m", "storage": 5})",
                             R"({"mod_id": "m"})", R"([1])"}) {
        write_file(dir / "mod_config" / "m.json", text);
        Config config;
        config.set_id("m");
        config.add_bool_option("fast", "Fast", "", true);
        config.set_option_value("fast", false);
        ASSERT_TRUE(config.load()) << text;
        EXPECT_EQ(config.get_option_value("fast"), ConfigValue(true)) << text;
    }
}

TEST_F(ConfigFiles, SerializersReplaceTheBuiltInConversion) {
    Config config = make_graphics();
    config.set_option_serializer("rr_manual_value", [](const ConfigValue& v) {
        // The nested braces build an object, {"hz": 75.0}, in place of the plain number.
        return json{{"hz", std::get<double>(v)}};
    });
    config.set_option_deserializer("rr_manual_value", [](const json& stored) -> ConfigValue {
        // The is_object check comes first because value() throws on JSON that is not an object.
        return stored.is_object() ? stored.value("hz", 1.0) : 1.0;
    });
    config.set_option_value("rr_manual_value", 75.0);
    ASSERT_TRUE(config.save());
    EXPECT_EQ(json::parse(read_file(file()))["rr_manual_value"]["hz"], 75.0);
    Config again = make_graphics();
    // Hooks belong to one instance, so the second Config needs its own deserializer to understand
    // the stored object. The result 75 cannot be mistaken for the default 60.
    again.set_option_deserializer("rr_manual_value", [](const json& stored) -> ConfigValue {
        return stored.is_object() ? stored.value("hz", 1.0) : 1.0;
    });
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.get_option_value("rr_manual_value"), ConfigValue(75.0));
}

// A settings file that exists but cannot be read (a folder of that name, no read
// permission) is a read error, not a missing file: the values come from a good backup
// or the defaults, one line names the file, and no save replaces or moves it. Each case
// runs in a child, which drops to an unprivileged user for the permission cases (root
// reads any file).
TEST_F(ConfigFiles, UnreadableFilesAreReportedAndNeverReplaced) {
    enum class Bad { MainIsFolder, BackupIsFolder, MainNotReadable };
    struct Case {
        const char* name;
        Bad bad;
        bool good_backup;
        double expected_rate; // 144 from the backup, 60 by default
    };
    const Case cases[] = {
        {"folder named like the file, good backup", Bad::MainIsFolder, true, 144},
        {"folder named like the file, no backup", Bad::MainIsFolder, false, 60},
        {"folder named like the backup, no file", Bad::BackupIsFolder, false, 60},
        {"file without read permission, good backup", Bad::MainNotReadable, true, 144},
        {"file without read permission, no backup", Bad::MainNotReadable, false, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir case_dir;
        // Replaces the path set in SetUp, so each case starts in an empty directory with no files
        // from the one before.
        tavrin::set_config_path(case_dir.path());
        const fs::path main = case_dir / "graphics.json";
        const fs::path backup = case_dir / "graphics.json.bak";
        if (c.good_backup) write_file(backup, R"({"rr_manual_value": 144})");
        const fs::path bad_path = c.bad == Bad::BackupIsFolder ? backup : main;
        if (c.bad == Bad::MainNotReadable) {
            write_file(main, R"({"rr_manual_value": 200})");
            fs::permissions(main, fs::perms::none);
            // The directory is opened to everyone so that the unprivileged child could rename or
            // replace files in it. The file surviving is then due to what save does, not to
            // directory permissions.
            fs::permissions(case_dir.path(), fs::perms::all);
            if (c.good_backup) fs::permissions(backup, fs::perms::all);
        } else {
            fs::create_directory(bad_path);
            // A file inside the folder lets the parent confirm later that the original folder
            // survived with its contents.
            write_file(bad_path / "inside", "kept");
        }

        // An assertion failing in the child would not be recorded in the parent, so the child
        // sends its failures as text through this pipe, and an empty text means success.
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report[0]);
            std::string failures;
            // The group is dropped before the user, since a process that has given up root may no
            // longer change its group. When the test does not run as root, the file's empty mode
            // is enough to block reading.
            if (c.bad == Bad::MainNotReadable && geteuid() == 0 &&
                (setgid(65534) != 0 || setuid(65534) != 0)) {
                failures += "could not drop to an unprivileged user; ";
            }
            Config config = make_graphics();
            ::testing::internal::CaptureStderr();
            bool loaded = false;
            try {
                loaded = config.load();
            } catch (const std::exception& e) {
                failures += std::string("load threw: ") + e.what() + "; ";
            }
            config.set_option_value("name", std::string("changed"));
            config.save();
            const std::string err = ::testing::internal::GetCapturedStderr();
            if (!loaded) failures += "load failed; ";
            // A rate of 200 here would mean the unreadable file had been read after all.
            if (config.get_option_value("rr_manual_value") != ConfigValue(c.expected_rate)) {
                failures += "wrong value; ";
            }
            // The message must open the output and name the bad path. What follows the colon is
            // left unchecked, as is anything printed later.
            if (err.find("Could not read the settings file " + bad_path.string() + ": ") != 0) {
                failures += "stderr: " + err;
            }
            (void)!write(report[1], failures.data(), failures.size());
            _exit(0);
        }
        // The parent must close its own write end, or the read loop below would never see end of
        // file. Reading comes before waitpid so that a child blocked on a full pipe cannot stall
        // both processes.
        close(report[1]);
        std::string failures;
        char buffer[512];
        ssize_t n;
        while ((n = read(report[0], buffer, sizeof buffer)) > 0)
            failures.append(buffer, size_t(n));
        close(report[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(failures, "");

        // The unreadable file is still there, unchanged.
        if (c.bad == Bad::MainNotReadable) {
            // Gives the owner read access again, because the parent may not be root and has to
            // compare the contents.
            fs::permissions(main, fs::perms::owner_read);
            EXPECT_EQ(read_file(main), R"({"rr_manual_value": 200})");
            // A second name made by hard link would leave the contents intact but raise the count
            // to 2.
            EXPECT_EQ(fs::hard_link_count(main), 1u) << "the file was moved to the backup";
        } else {
            EXPECT_TRUE(fs::is_directory(bad_path));
            EXPECT_EQ(read_file(bad_path / "inside"), "kept");
        }
        if (c.bad == Bad::BackupIsFolder) {
            // Nothing stands where the file goes: the save wrote it.
            EXPECT_EQ(json::parse(read_file(main))["name"], "changed");
        }
        if (c.good_backup) {
            EXPECT_EQ(read_file(backup), R"({"rr_manual_value": 144})");
        }
        // A save that is refused or fails must not leave its temporary file behind either.
        for (const auto& entry : fs::directory_iterator(case_dir.path())) {
            EXPECT_EQ(entry.path().filename().string().find(".temp"), std::string::npos) << entry.path();
        }
    }
}
