// The application's set-up rules: API messages, thread counts, pool limit, the antialiasing
// fallback, and the user directory with a fake home in a temporary directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Lumo/application_setup.h"

namespace {

namespace fs = std::filesystem;
using UC = Lumo::UserConfiguration;

// Exercises the set-up functions one at a time, without building an application. The value rules
// run from tables of inputs and expected results, and stderr is captured where a message is part
// of the outcome. The directory tests share a fixture that makes a scratch home on disk, so a path
// found by detectUserDirectory can go on to makeUserPaths and then be looked for in the file
// system.
TEST(LumoApplicationSetup, GraphicsAPICheck) {
    struct Case {
        UC::GraphicsAPI api;
        Lumo::SetupResult result;
        const char* text;
    } cases[] = {
        {UC::GraphicsAPI::Vulkan, Lumo::SetupResult::Success, ""},
        {UC::GraphicsAPI::Automatic, Lumo::SetupResult::Success, ""},
        {UC::GraphicsAPI::D3D12, Lumo::SetupResult::InvalidGraphicsAPI,
         "D3D12 is not supported on this platform. Please select a different Graphics API.\n"},
        {UC::GraphicsAPI::Metal, Lumo::SetupResult::InvalidGraphicsAPI,
         "Metal is not supported on this platform. Please select a different Graphics API.\n"},
        {UC::GraphicsAPI(7), Lumo::SetupResult::InvalidGraphicsAPI,
         "Unknown Graphics API specified in configuration.\n"},
        {UC::GraphicsAPI(-1), Lumo::SetupResult::InvalidGraphicsAPI,
         "Unknown Graphics API specified in configuration.\n"},
    };
    // The capture is opened and closed per row, so the text belongs to one call; an empty text
    // means a supported API must print nothing.
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(Lumo::checkGraphicsAPI(c.api), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
    }
}

TEST(LumoApplicationSetup, ThreadCountsPoolLimitAndAntialiasing) {
    struct Case {
        uint32_t n;
        Lumo::ThreadCounts counts;
    } cases[] = {{0, {1, 1, 1}}, {1, {1, 1, 1}}, {2, {1, 1, 1}},  {3, {1, 1, 1}},
                 {4, {2, 2, 1}}, {8, {4, 6, 2}}, {16, {8, 14, 4}}};
    // The rows fit n/2, n-2 and n/4, none below 1: 8 gives 4, 6, 2, while 3 gives 1, 1 and a 0
    // raised to 1. Rows 0 and 1 matter because n is unsigned and n-2 would wrap.
    for (const Case& c : cases)
        EXPECT_EQ(Lumo::threadCounts(c.n), c.counts) << c.n;

    EXPECT_EQ(Lumo::texturePoolLimit(0), 0x20000000u);
    EXPECT_EQ(Lumo::texturePoolLimit(0x30000000), 0x20000000u); // 2/3 is exactly 512 MiB
    // Two thirds rounded down once, at the end: dividing by 3 first would give 715827882 * 2 =
    // 1431655764, one less.
    EXPECT_EQ(Lumo::texturePoolLimit(2147483648ull), 1431655765u);
    // The opposite trap: doubling this value before dividing would overflow 64 bits. The maximum
    // is divisible by 3, so the expected value is exact.
    EXPECT_EQ(Lumo::texturePoolLimit(UINT64_MAX), UINT64_MAX / 3 * 2);

    // lavapipe: counts 1 and 4 for both formats.
    const uint32_t lavapipe = 1 | 4;
    struct AA {
        UC::Antialiasing configured, result;
    } aa[] = {{UC::Antialiasing::None, UC::Antialiasing::None},
              {UC::Antialiasing::MSAA2X, UC::Antialiasing::None},
              {UC::Antialiasing::MSAA4X, UC::Antialiasing::MSAA4X},
              {UC::Antialiasing::MSAA8X, UC::Antialiasing::None}};
    // The mask is 5, so 2X (bit 2) and 8X (bit 8) are missing. 8X drops straight to None although
    // 4X is available.
    for (const AA& c : aa)
        EXPECT_EQ(Lumo::antialiasingFallback(c.configured, lavapipe, lavapipe), c.result);
    // Both masks must contain the count: 4 is in the first but not in the second, and the shared 1
    // leaves None.
    EXPECT_EQ(Lumo::antialiasingFallback(UC::Antialiasing::MSAA4X, 1 | 4, 1 | 2), UC::Antialiasing::None);
}

class LumoUserDirectory : public testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs apart; the removal below clears what an
        // earlier process with the same id left.
        root = fs::temp_directory_path() / ("lumo_user_dir_" + std::to_string(getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    // The error_code overloads report failures without throwing, so a failed clean-up does not
    // fail the test.
    void TearDown() override {
        std::error_code e;
        fs::permissions(root, fs::perms::owner_all, e);
        fs::remove_all(root, e);
    }
    fs::path root;
};

TEST_F(LumoUserDirectory, RulesWithAFakeHome) {
    // Without ".config": directly in the home directory.
    EXPECT_EQ(Lumo::detectUserDirectory("lumo", root.c_str()), root / ".lumo");
    // With ".config" of any file type: inside it.
    std::ofstream(root / ".config") << "a file";
    // Nothing can exist below a regular file, so the mere presence of ".config" decides the path,
    // not whether it is usable.
    EXPECT_EQ(Lumo::detectUserDirectory("lumo", root.c_str()), root / ".config" / ".lumo");
    // The file has to go first, since a directory cannot be created over it.
    fs::remove(root / ".config");
    fs::create_directory(root / ".config");
    const fs::path dir = Lumo::detectUserDirectory("lumo", root.c_str());
    EXPECT_EQ(dir, root / ".config" / ".lumo");
    // Without $HOME the password database decides (some directory, never a crash).
    EXPECT_NO_THROW(Lumo::detectUserDirectory("lumo", nullptr));

    const Lumo::UserPaths paths = Lumo::makeUserPaths(dir);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(paths.directory, dir);
    EXPECT_EQ(paths.games, dir / "games");
    EXPECT_EQ(paths.configuration, dir / "lumo.json");
    EXPECT_EQ(paths.imguiLayout, dir / "lumo-imgui.ini");
    EXPECT_EQ(paths.log, dir / "lumo.log");
    // Missing parents are created.
    EXPECT_EQ(Lumo::makeUserPaths(root / "a" / "b" / ".lumo").directory, root / "a" / "b" / ".lumo");
    // Empty: no paths.
    const Lumo::UserPaths none = Lumo::makeUserPaths({});
    EXPECT_TRUE(none.directory.empty() && none.games.empty() && none.log.empty());
}

TEST_F(LumoUserDirectory, AUserDirectoryThatCannotBeCreated) {
    fs::create_directory(root / ".config");
    // A regular file already holds the name, so creating the directory fails even for root.
    std::ofstream(root / ".config" / ".lumo") << "a file where the directory goes";
    testing::internal::CaptureStderr();
    const Lumo::UserPaths paths = Lumo::makeUserPaths(root / ".config" / ".lumo");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(paths.directory.empty());
    EXPECT_TRUE(paths.configuration.empty());
    // Exactly one line is printed, and it must name the path.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(".lumo"), std::string::npos);

    if (geteuid() != 0) { // root ignores permissions
        fs::create_directory(root / "readonly");
        // Without write permission the directory can be entered, but no entry can be made in it.
        // It stays empty, so TearDown can remove it with write access to root alone.
        fs::permissions(root / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(Lumo::makeUserPaths(root / "readonly" / ".lumo").directory.empty());
        EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    }
}

} // namespace
