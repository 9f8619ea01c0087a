// Save memory: the save file rules, the writer's gathering of bursts, switching files,
// and what survives a full disk or a kill in the middle of a write.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <sys/resource.h>
#include <thread>

#include "support.hpp"
#include "tavrin/files.hpp"
#include "tavrin/game_registry.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/saves.hpp"

namespace fs = std::filesystem;

namespace {

class Saves : public ::testing::Test {
protected:
    void SetUp() override {
        tavrin::set_config_path(dir.path());
        fs::create_directories(saves_dir());
    }
    void TearDown() override { tavrin::join_save_writer(); }
    void start(tavrin::SaveType type, const std::string& id = "save.game") {
        tavrin::set_save_type(static_cast<uint32_t>(type));
        tavrin::init_saves(guest.rdram(), id);
    }
    fs::path saves_dir() const { return dir.path() / "saves"; }
    std::vector<uint8_t> buffer() {
        std::vector<uint8_t> b(tavrin::save_buffer_size());
        tavrin::save_read_bytes(b.data(), 0, static_cast<uint32_t>(b.size()));
        return b;
    }
    TempDir dir;
    GuestBlock guest;
};

TEST(SaveSizes, ByType) {
    const uint32_t sizes[] = {0, 512, 2048, 32768, 131072, 131072, 0, 0};
    for (uint32_t t = 0; t < 8; ++t)
        EXPECT_EQ(tavrin::get_save_size(t), sizes[t]) << t;
}

TEST_F(Saves, PathAndFreshBuffer) {
    start(tavrin::SaveType::FlashRam);
    EXPECT_EQ(tavrin::get_save_file_path(), saves_dir() / "save.game.bin");
    const auto b = buffer();
    ASSERT_EQ(b.size(), 131072u);
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; }));
}

// Which copy the loader uses: the main file when it has exactly the save size, else
// the backup when that has, else the main file's bytes in a zero-filled buffer.
TEST_F(Saves, LoadPicksTheCopyWithTheRightSize) {
    const size_t size = 512;
    auto filled = [](size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); };
    struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> main, backup;
        std::vector<uint8_t> expected;
    };
    std::vector<uint8_t> hundred_then_zero = filled(100, 7);
    hundred_then_zero.resize(size, 0);
    std::vector<uint8_t> longer_cut = filled(size, 8);
    const std::vector<Case> cases = {
        {"main exact", filled(size, 1), filled(size, 2), filled(size, 1)},
        {"main short, backup exact", filled(100, 1), filled(size, 2), filled(size, 2)},
        {"main truncated to nothing, backup exact", filled(0, 0), filled(size, 3), filled(size, 3)},
        {"main missing, backup exact", std::nullopt, filled(size, 4), filled(size, 4)},
        {"main short, no backup", filled(100, 7), std::nullopt, hundred_then_zero},
        {"main long, backup short", filled(size + 50, 8), filled(10, 9), longer_cut},
        {"neither", std::nullopt, std::nullopt, filled(size, 0)},
    };
    const fs::path path = saves_dir() / "save.game.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case's buffer must not shine through.
        tavrin::save_fill(0, 512, 0xEE);
        tavrin::write_save_file();
        fs::remove(path);
        fs::remove(tavrin::backup_path_of(path));
        if (c.main) write_bytes(path, *c.main);
        if (c.backup) write_bytes(tavrin::backup_path_of(path), *c.backup);
        start(tavrin::SaveType::Eeprom4k);
        EXPECT_EQ(buffer(), c.expected);
        tavrin::join_save_writer();
    }
}

TEST_F(Saves, ThreePageWritesInABurstAreOneFileWrite) {
    start(tavrin::SaveType::FlashRam);
    const fs::path path = tavrin::get_save_file_path();
    for (int round = 0; round < 2; ++round) {
        const uint64_t before = tavrin::save_file_write_count();
        for (int page = 0; page < 3; ++page) {
            std::vector<uint8_t> data(128, static_cast<uint8_t>(0x10 * round + page + 1));
            tavrin::save_write_bytes(data.data(), page * 128, 128);
        }
        // Wait for the writer to finish the burst (bounded; the round trip is ~10 ms).
        for (int i = 0; i < 500 && tavrin::save_file_write_count() == before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(tavrin::save_file_write_count(), before + 1);
        const auto file = read_bytes(path);
        ASSERT_EQ(file.size(), 131072u);
        EXPECT_EQ(file[2 * 128], 0x10 * round + 3);
        // A first save makes no backup; the next keeps the first as ".bak".
        EXPECT_EQ(fs::exists(tavrin::backup_path_of(path)), round == 1);
        EXPECT_FALSE(fs::exists(tavrin::temp_path_of(path)));
    }
    EXPECT_EQ(read_bytes(tavrin::backup_path_of(path))[2 * 128], 3);
}

TEST_F(Saves, ChangeRightBeforeShutdownIsWritten) {
    start(tavrin::SaveType::Sram);
    for (int i = 0; i < 20; ++i) {
        tavrin::save_fill(0, 4, static_cast<uint8_t>(i + 1));
        if (i % 5 == 4) std::this_thread::sleep_for(std::chrono::milliseconds(11));
    }
    tavrin::join_save_writer();
    EXPECT_EQ(read_bytes(tavrin::get_save_file_path()).at(3), 20);
}

TEST_F(Saves, SwitchingFilesFlushesTheOldOneFirst) {
    start(tavrin::SaveType::Eeprom16k);
    tavrin::save_fill(0, 2048, 0x5A);
    const fs::path old_path = tavrin::get_save_file_path();
    tavrin::change_save_file("modfolder");
    EXPECT_EQ(tavrin::get_save_file_path(), saves_dir() / "modfolder" / "save.game.bin");
    EXPECT_EQ(read_bytes(old_path), std::vector<uint8_t>(2048, 0x5A));
    // The new file is missing: the buffer starts over at zero, not with the old save.
    EXPECT_EQ(buffer(), std::vector<uint8_t>(2048, 0));

    // A shorter file in the next folder does not inherit the tail of the current save.
    tavrin::save_fill(0, 2048, 0x33);
    fs::create_directories(saves_dir() / "other");
    write_bytes(saves_dir() / "other" / "named.bin", std::vector<uint8_t>(10, 0x44));
    tavrin::change_save_file("other", "named");
    std::vector<uint8_t> expected(2048, 0);
    std::fill_n(expected.begin(), 10, 0x44);
    EXPECT_EQ(buffer(), expected);
    EXPECT_EQ(read_bytes(saves_dir() / "modfolder" / "save.game.bin"), std::vector<uint8_t>(2048, 0x33));
}

TEST_F(Saves, BufferAccessStaysInsideTheBuffer) {
    start(tavrin::SaveType::Eeprom4k);
    std::vector<uint8_t> data(64, 0xAB);
    tavrin::save_write_bytes(data.data(), 500, 64);
    tavrin::save_fill(510, 1000, 0xCD);
    tavrin::save_fill(0xFFFFFFF0u, 0x20, 0xCD);
    std::vector<uint8_t> out(64, 0x77);
    tavrin::save_read_bytes(out.data(), 500, 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(out[i], i < 10 ? 0xAB : (i < 12 ? 0xCD : 0)) << i;

    guest.set_word(0x80100000, 0x01020304);
    tavrin::save_write_from_guest(guest.rdram(), 0x80100000, 0, 4);
    tavrin::save_read_to_guest(guest.rdram(), 0x80100011, 0, 4);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(guest.byte(0x80100011 + i), i + 1);
}

TEST_F(Saves, FailedWriteKeepsThePreviousFileAndReports) {
    start(tavrin::SaveType::FlashRam);
    const fs::path path = tavrin::get_save_file_path();
    tavrin::save_fill(0, 131072, 0x11);
    tavrin::join_save_writer();
    ASSERT_EQ(read_bytes(path), std::vector<uint8_t>(131072, 0x11));
    tavrin::save_fill(0, 131072, 0x22);

    // A full disk: writes beyond 4 KiB fail.
    testing::internal::CaptureStderr();
    const int status = run_in_child([] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        return tavrin::write_save_file() ? 1 : 0;
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << "the write must be reported as failed";
    EXPECT_NE(
        err.find("Failed to write to the save file. Check your file permissions and whether the save folder "
                 "has been moved to Dropbox or similar, as this can cause issues.\n"),
        std::string::npos);
    EXPECT_EQ(read_bytes(path), std::vector<uint8_t>(131072, 0x11));
    EXPECT_FALSE(fs::exists(tavrin::temp_path_of(path)));
    // A later write in good conditions succeeds.
    EXPECT_TRUE(tavrin::write_save_file());
    EXPECT_EQ(read_bytes(path), std::vector<uint8_t>(131072, 0x22));
}

// A save file that exists but cannot be read (here a folder of that name) is a read
// error: the backup is used, one line names the file, and no write replaces it.
TEST_F(Saves, UnreadableSaveFileIsReportedAndKept) {
    const fs::path path = saves_dir() / "save.game.bin";
    fs::create_directory(path);
    write_bytes(path / "inside", std::vector<uint8_t>(3, 1));
    write_bytes(tavrin::backup_path_of(path), std::vector<uint8_t>(512, 5));
    testing::internal::CaptureStderr();
    start(tavrin::SaveType::Eeprom4k);
    EXPECT_EQ(buffer(), std::vector<uint8_t>(512, 5));
    tavrin::save_fill(0, 16, 6);
    EXPECT_FALSE(tavrin::write_save_file());
    tavrin::join_save_writer();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Could not read the save file " + path.string() + ": Is a directory\n"), 0u) << err;
    EXPECT_NE(err.find("Could not write the save file " + path.string() + ": Is a directory\n"),
              std::string::npos);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(read_bytes(path / "inside"), std::vector<uint8_t>(3, 1));
    EXPECT_EQ(read_bytes(tavrin::backup_path_of(path)), std::vector<uint8_t>(512, 5));
    for (const auto& entry : fs::directory_iterator(saves_dir())) {
        EXPECT_EQ(entry.path().filename().string().find(".temp"), std::string::npos) << entry.path();
    }
}

// A child keeps writing whole generations of the save (every byte the generation
// number) and is killed at random moments. Whatever moment the kill hits, the next
// start must load one complete generation.
TEST_F(Saves, KillDuringWritesNeverLosesTheSave) {
    constexpr int kills = 40;
    tavrin::set_save_type(static_cast<uint32_t>(tavrin::SaveType::FlashRam));
    std::mt19937 rng(12345);
    int survived = 0;
    int advanced = 0; // kills after which a newer generation was on disk
    int last_generation = 0;
    for (int k = 0; k < kills; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            tavrin::init_saves(nullptr, "killed.game");
            for (int g = last_generation + 1;; ++g) {
                tavrin::save_fill(0, 131072, static_cast<uint8_t>(g));
                tavrin::write_save_file();
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + rng() % 24000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        tavrin::init_saves(guest.rdram(), "killed.game");
        tavrin::join_save_writer();
        const auto b = buffer();
        const bool whole =
            b.size() == 131072 && std::all_of(b.begin(), b.end(), [&](uint8_t v) { return v == b[0]; });
        // Before the first complete write the save may still be empty (all zero).
        if (whole) {
            ++survived;
            if (b[0] != last_generation) ++advanced;
            last_generation = b[0];
        }
        EXPECT_TRUE(whole) << "kill " << k;
    }
    std::printf("save intact after %d of %d kills (%d of them after newer generations were written)\n",
                survived, kills, advanced);
    RecordProperty("kills_survived", survived);
}

} // namespace
