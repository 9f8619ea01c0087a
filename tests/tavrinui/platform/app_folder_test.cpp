// The application folder rules, the program folder and asset paths.
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "tavrinui/tavrinui.hpp"
#include "tavrinui_testing.hpp"

namespace {

namespace fs = std::filesystem;

// Exercises the choice of the application folder, the list of program folders and the search for
// assets in them. The environment variables, the working directory and the program id belong to
// the whole process, so the lookups that depend on them run in a child, which reports back through
// its output or its exit code. app_folder_in does this for one Environment and returns text that
// the AppFolder tests compare. In Environment a null pointer means unset, which is a different
// input from an empty string.
struct Environment {
    const char* app_folder_path; // null: unset
    const char* home;            // null: unset
    const char* passwd_home;     // null: no passwd home
    bool portable_file = false;
    bool portable_directory = false;
};

// Runs get_app_folder_path in a child with that environment in a fresh working directory
// and returns what it printed ("<path>" or "throw: <text>").
std::string app_folder_in(const Environment& env, bool set_id = true) {
    // The process id keeps test processes running side by side apart. Cases within one process
    // share the name, so the folder is emptied first; a portable.txt left by an earlier case would
    // otherwise decide the next one.
    const fs::path folder = fs::path(::testing::TempDir()) / ("app_folder_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto result = tavrin::testing::run_in_child([&] {
        // _exit ends the child at once without running the exit handlers it shares with the test
        // program; the code 2 then fails the exit_code check below.
        if (chdir(folder.c_str()) != 0) _exit(2);
        if (set_id) tavrinui::programconfig::set_program_id("PellvaneTavriniled");
        if (env.portable_file) std::ofstream("portable.txt") << "";
        if (env.portable_directory) fs::create_directory("portable.txt");
        // An empty string still sets the variable, so the table can tell "" from unset: "" yields
        // an empty path even though HOME is set.
        env.app_folder_path ? setenv("APP_FOLDER_PATH", env.app_folder_path, 1) : unsetenv("APP_FOLDER_PATH");
        env.home ? setenv("HOME", env.home, 1) : unsetenv("HOME");
        const char* passwd_home = env.passwd_home;
        // Replaces the account lookup so that the result does not depend on the machine's user;
        // nullopt stands for an account without a home.
        tavrinui::platform::set_passwd_home_lookup([passwd_home]() -> std::optional<std::string> {
            if (passwd_home == nullptr) return std::nullopt;
            return std::string(passwd_home);
        });
        try {
            const fs::path path = tavrinui::get_app_folder_path();
            // The angle brackets make an empty path visible as "<>", distinct from a child that
            // printed nothing.
            std::printf("<%s>", path.c_str());
        } catch (const std::runtime_error& error) {
            std::printf("throw: %s", error.what());
        }
    });
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string out = result.out;
    // The folder may go before its canonical path is taken below, because weakly_canonical
    // resolves the part that exists and appends the rest.
    fs::remove_all(folder);
    // The working directory's absolute path stands as "$CWD".
    const std::string cwd = fs::weakly_canonical(folder).string();
    std::string text = out;
    // The child may report the folder with symbolic links resolved or as it was built, so both
    // spellings are replaced.
    if (auto at = text.find(cwd); at != std::string::npos) text.replace(at, cwd.size(), "$CWD");
    if (auto at = text.find(folder.string()); at != std::string::npos)
        text.replace(at, folder.string().size(), "$CWD");
    return text;
}

TEST(AppFolder, RulesInOrder) {
    struct Case {
        const char* what;
        Environment env;
        std::string expected;
    };
    // Together the rows fix the precedence: portable.txt, then APP_FOLDER_PATH, then HOME, then
    // the passwd home. The portable rows set all the others too and still expect the working
    // directory.
    const Case cases[] = {
        {"home", {nullptr, "/home/someone", "/home/pw"}, "</home/someone/.config/PellvaneTavriniled>"},
        {"passwd home when HOME is unset",
         {nullptr, nullptr, "/home/pw"},
         "</home/pw/.config/PellvaneTavriniled>"},
        {"neither home", {nullptr, nullptr, nullptr}, "<>"},
        {"APP_FOLDER_PATH", {"/data/pellvane", "/home/someone", "/home/pw"}, "</data/pellvane>"},
        {"APP_FOLDER_PATH unchecked", {"relative/../odd", nullptr, nullptr}, "<relative/../odd>"},
        {"empty APP_FOLDER_PATH is used as it is", {"", "/home/someone", "/home/pw"}, "<>"},
        {"portable.txt file", {"/data/pellvane", "/home/someone", "/home/pw", true}, "<$CWD>"},
        {"portable.txt directory", {"/data/pellvane", "/home/someone", "/home/pw", false, true}, "<$CWD>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app_folder_in(c.env), c.expected) << c.what;
}

// The id is only a component of "<home>/.config/<id>". An explicit path never uses it, and with no
// home the empty result comes back before the missing id can throw.
TEST(AppFolder, NeedsTheProgramIdOnlyForTheHomeRule) {
    EXPECT_EQ(app_folder_in({nullptr, "/home/someone", nullptr}, false),
              "throw: Program ID has not been set. Run tavrinui::programconfig::set_program_id(...) first.");
    EXPECT_EQ(app_folder_in({"/data/x", nullptr, nullptr}, false), "</data/x>");
    EXPECT_EQ(app_folder_in({nullptr, nullptr, nullptr}, false), "<>");
}

TEST(AppFolder, IsNeverCreated) {
    const fs::path target = fs::path(::testing::TempDir()) / "app_folder_never_made";
    fs::remove_all(target);
    // The returned text is dropped since only the file system matters here; target outlives the
    // call, so the pointer in the Environment stays valid.
    app_folder_in({target.c_str(), nullptr, nullptr});
    EXPECT_FALSE(fs::exists(target));
}

// Installs no replacement lookup, and unsets both variables so that the passwd rule is reached. It
// relies on a working directory without portable.txt, which would win.
TEST(AppFolder, TheRealPasswdLookupFindsThisUser) {
    const auto result = tavrin::testing::run_in_child([] {
        tavrinui::programconfig::set_program_id("Id");
        unsetenv("APP_FOLDER_PATH");
        unsetenv("HOME");
        std::printf("%s", tavrinui::get_app_folder_path().c_str());
    });
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(result.out, std::string(entry->pw_dir) + "/.config/Id");
}

TEST(ProgramPaths, WorkingDirectoryThenBesideTheExecutableThenItsShareFolder) {
    EXPECT_EQ(tavrinui::program_folders("/opt/game/bin/pellvane"),
              (std::vector<fs::path>{"", "/opt/game/bin", "/opt/game/share/pellvane"}));
    // Without an executable path only the working directory, written as an empty path, remains.
    EXPECT_EQ(tavrinui::program_folders(""), std::vector<fs::path>{""});
    EXPECT_EQ(tavrinui::running_executable(), fs::canonical("/proc/self/exe"));

    // A tree with the working directory, an executable's folder and its share folder; each case
    // creates "assets" in some of them and names the folder that wins.
    const fs::path root = fs::path(::testing::TempDir()) / ("program_paths_" + std::to_string(getpid()));
    // The share folder is named after the executable: bin/prog leads to share/prog beside bin. No
    // file called prog is created, so the folders follow from the path alone.
    const fs::path work = root / "work", bin = root / "bin", share = root / "share" / "prog";
    const struct {
        const char* name;
        std::vector<fs::path> holding;
        std::optional<fs::path> expected;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"working directory first", {work, bin, share}, fs::path("")},
        {"beside the executable", {bin, share}, bin},
        {"share folder last", {share}, share},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = tavrin::testing::run_in_child([&] {
            // Each case rebuilds the tree, so "assets" folders from the case before cannot decide
            // this one.
            fs::remove_all(root);
            for (const fs::path& folder : {work, bin, share})
                fs::create_directories(folder);
            for (const fs::path& folder : c.holding)
                fs::create_directory(folder / "assets");
            if (chdir(work.c_str()) != 0) _exit(2);
            const auto found =
                tavrinui::find_program_folder("assets", tavrinui::program_folders(bin / "prog"));
            // Nothing found is nullopt, while a hit in the working directory is an empty path, so
            // the two cannot be confused. Codes 2, 3 and 4 tell which step failed.
            if (found != c.expected) _exit(3);
            // The running program's own lookup: assets in the working directory stay a relative path.
            if (c.expected == fs::path("") &&
                tavrinui::get_asset_path("tavrin.rcss") != fs::path("assets/tavrin.rcss"))
                _exit(4);
        });
        EXPECT_EQ(result.exit_code, 0) << result.err;
    }
    fs::remove_all(root);
}

} // namespace
