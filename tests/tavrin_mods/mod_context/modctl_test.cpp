// The modctl tool on an application folder: a change made by one run is on disk when it
// exits, and the next run shows it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.hpp"
#include "tavrin/mods/test_mods.hpp"

namespace fs = std::filesystem;
using namespace tavrin::mods::testing;
using nlohmann::json;

namespace {

// The child process is replaced by the tool, so each call is a complete run with its own exit code
// and output. MODCTL_PATH goes in front because argv[0] is both the path to execute and the name
// the tool sees.
tavrin::testing::ChildResult modctl(std::vector<std::string> args) {
    args.insert(args.begin(), MODCTL_PATH);
    return tavrin::testing::run_in_child([&] {
        // execv takes a null-terminated array of mutable pointers. They point into the strings of
        // args, so args must not change once this is filled.
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output
        // inherited from the test process, and 127 cannot be mistaken for the 0 and 2 the tests
        // expect.
        _exit(127);
    });
}

class Modctl : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "tavrin-modctl-XXXXXX").string();
        root = mkdtemp(pattern.data());
        app = root / "app";
        // a requires b and both are off by default, so b can come on only through a.
        json a = manifest("a");
        a["dependencies"] = {"b"};
        a["enabled_by_default"] = false;
        write_mod_folder(app / "mods" / "a", a);
        json b = manifest("b");
        b["enabled_by_default"] = false;
        write_mod_folder(app / "mods" / "b", b);
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    fs::path app;
};

TEST_F(Modctl, EnableReachesTheFileAndTheNextRunShowsIt) {
    const auto enabled = modctl({"--app", app.string(), "--game", "fixture", "enable", "a"});
    ASSERT_TRUE(enabled.exited);
    EXPECT_EQ(enabled.exit_code, 0) << enabled.err;
    // Only the mod that was asked for is stored; b is on as a dependency and stays out of the
    // list.
    EXPECT_EQ(json::parse(read_text(app / "mods.json"))["enabled_mods"], json{"a"});

    const auto listed = modctl({"--app", app.string(), "--game", "fixture", "list"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_NE(listed.out.find(" a enabled=yes auto=no deprecated=no\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(" b enabled=no auto=yes deprecated=no\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Opening mod a\n"), std::string::npos);
}

TEST_F(Modctl, MoveAndUnknownGames) {
    // Index 9 is past the end of the two mods, so a goes last.
    ASSERT_EQ(modctl({"--app", app.string(), "--game", "fixture", "move", "a", "9"}).exit_code, 0);
    EXPECT_EQ(json::parse(read_text(app / "mods.json"))["mod_order"].back(), "a");
    // Without the game registered every mod fails to open.
    const auto scanned = modctl({"--app", app.string(), "scan"});
    EXPECT_NE(scanned.out.find("Mod is for a different game"), std::string::npos) << scanned.out;
    // A move without an index and a command without --app both end with exit code 2.
    EXPECT_EQ(modctl({"--app", app.string(), "move", "a"}).exit_code, 2);
    EXPECT_EQ(modctl({"enable", "a"}).exit_code, 2);
}

} // namespace
