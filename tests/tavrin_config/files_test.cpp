/*
 * Saves, reads and commits real files in a temporary folder to check that a save either takes full
 * effect or leaves the old state. A save opens a stream on a temporary file, writes and closes it,
 * then commits, which puts the new content at the main path and the previous content beside it as
 * .bak. The commit is the last step, after the stream is closed and checked. Failures are made
 * with real means: a file size limit, SIGKILL, two forked writers and a folder in the file's
 * place. Content that describes itself lets a reader tell a whole version from a cut or mixed one.
 */
#include "tavrin/files.hpp"
#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// The writer sequence every crash-safe writer follows.
bool write_with_backup(const fs::path& path, const std::string& content) {
    std::ofstream out = tavrin::open_output_file_with_backup(path, std::ios::binary);
    if (!out.is_open()) return false;
    out << content;
    // Closing flushes what the stream still buffers, so an error in the last bytes shows up only
    // now. Testing before the close could commit a short file.
    out.close();
    if (out.fail()) return false;
    return tavrin::finalize_output_file_with_backup(path);
}

// Version n of a test file: a header line with n and the body size, then a body of the
// digit n % 10; sizes vary so that a mix of two versions is seen.
std::string version_text(int n) {
    // Sizes run from 4096 to 58096 bytes. Version 8 has 8 % 7 = 1, so it is "8 13096", a newline
    // and 13096 digits '8'.
    size_t size = 4096 + size_t(n % 7) * 9000;
    return std::to_string(n) + " " + std::to_string(size) + "\n" + std::string(size, char('0' + n % 10));
}

// Rebuilds the version named in the header and compares every byte, so a wrong size, a foreign
// digit or a missing tail all fail. An empty file has no newline and fails at once.
bool is_complete_version(const std::string& content) {
    size_t newline = content.find('\n');
    // Twelve characters hold a six-digit n, a space and a five-digit size; a longer first line is
    // no header.
    if (newline == std::string::npos || newline > 12) return false;
    // atoi stops at the space, so "8 13096" gives 8; the full comparison below checks the size.
    int n = std::atoi(content.substr(0, newline).c_str());
    return content == version_text(n);
}

} // namespace

TEST(CrashSafeFiles, FirstSaveMakesNoBackupSecondSaveKeepsThePrevious) {
    TempDir dir;
    fs::path path = dir / "graphics.json";

    ASSERT_TRUE(write_with_backup(path, "first"));
    EXPECT_EQ(read_file(path), "first");
    // The first save has no earlier content to keep, so a .bak here would hold something made up.
    EXPECT_FALSE(fs::exists(dir / "graphics.json.bak"));
    EXPECT_FALSE(fs::exists(dir / "graphics.json.temp"));

    ASSERT_TRUE(write_with_backup(path, "second"));
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(read_file(dir / "graphics.json.bak"), "first");
    EXPECT_FALSE(fs::exists(dir / "graphics.json.temp"));

    // The backup is a copy of its own, not a name for the current file.
    ASSERT_TRUE(write_with_backup(path, "third"));
    EXPECT_EQ(read_file(dir / "graphics.json.bak"), "second");
    EXPECT_EQ(read_file(path), "third");
    // A count of 1 shows that .bak is not a second hard link to the file just committed, so a
    // write through one name cannot change the other.
    EXPECT_EQ(fs::hard_link_count(path), 1u);
}

// Goes through the three states in turn: neither file, only the backup, then both.
TEST(CrashSafeFiles, ReadersFallBackToTheBackupOnlyWhenTheMainFileIsMissing) {
    TempDir dir;
    fs::path path = dir / "controls.json";

    std::ifstream none = tavrin::open_input_file_with_backup(path);
    EXPECT_FALSE(none.is_open());
    // The stream must be in a failed state as well as closed, so a caller that only tests the
    // stream notices the missing file.
    EXPECT_TRUE(none.fail());

    write_file(dir / "controls.json.bak", "backup");
    std::ifstream from_backup = tavrin::open_input_file_with_backup(path);
    ASSERT_TRUE(from_backup.is_open());
    std::string word;
    from_backup >> word;
    EXPECT_EQ(word, "backup");

    write_file(path, "main");
    std::ifstream from_main = tavrin::open_input_file_with_backup(path);
    from_main >> word;
    EXPECT_EQ(word, "main");

    // This opener goes straight to .bak, even though the main file exists by now.
    std::ifstream backup = tavrin::open_input_backup_file(path);
    backup >> word;
    EXPECT_EQ(word, "backup");
}

TEST(CrashSafeFiles, CommitWithoutATemporaryFileFailsAndChangesNothing) {
    TempDir dir;
    fs::path path = dir / "mods.json";
    write_file(path, "current");
    write_file(dir / "mods.json.bak", "older");

    // With no temporary file to commit, the call must fail before it moves anything. Copying
    // "current" over .bak first would lose "older".
    EXPECT_FALSE(tavrin::finalize_output_file_with_backup(path));
    EXPECT_EQ(read_file(path), "current");
    EXPECT_EQ(read_file(dir / "mods.json.bak"), "older");
}

TEST(CrashSafeFiles, AWriteErrorLeavesTheFileAndItsBackupUntouched) {
    TempDir dir;
    fs::path path = dir / "save.bin";
    ASSERT_TRUE(write_with_backup(path, "first"));
    ASSERT_TRUE(write_with_backup(path, "second"));

    // A full disk, simulated by a file size limit in a child process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process at the size limit. Ignored, it makes the write fail
        // with an error, which the stream reports as a full disk would be.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 64 bytes, far below the 100000 written. They are set in the
        // child, so the parent's own files are not limited.
        rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool ok = write_with_backup(path, std::string(100000, 'x'));
        // _exit runs no exit handlers and flushes no inherited stdio buffers, so the child does
        // not repeat the test program's own output or cleanup.
        _exit(ok ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the short write was reported as success";
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(read_file(dir / "save.bin.bak"), "first");
}

// A writer killed at any moment leaves the main file holding one complete version.
TEST(CrashSafeFiles, KilledWritersNeverLeaveAHalfWrittenFile) {
    TempDir dir;
    fs::path path = dir / "save.bin";

    auto version = version_text;
    // A complete version 0 exists before the first kill, so a reader has something whole to find
    // even if a child dies before its first commit.
    ASSERT_TRUE(write_with_backup(path, version(0)));

    // The fixed seed repeats the same series of delays in each run, though scheduling still moves
    // the exact point of each kill.
    std::mt19937 rng(1234);
    int kills = 0;
    for (int round = 0; round < 25; round++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no end, so the child cannot fall through into the rest of the test;
            // SIGKILL is its way out.
            for (int n = 1;; n++)
                write_with_backup(path, version(n));
        }
        // Waits 200 to 3199 microseconds, so kills land in different steps of a save.
        usleep(200 + rng() % 3000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        kills += WIFSIGNALED(status);

        std::ifstream in = tavrin::open_input_file_with_backup(path, std::ios::binary);
        ASSERT_TRUE(in.is_open()) << "round " << round;
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(is_complete_version(content)) << "round " << round;
        // A kill before the first commit of round 0 leaves no backup yet, so its absence is
        // accepted; a backup that exists must be whole.
        if (fs::exists(dir / "save.bin.bak")) {
            EXPECT_TRUE(is_complete_version(read_file(dir / "save.bin.bak"))) << "round " << round;
        }
    }
    // Without a single child ended by a signal, the rounds above would have proved nothing.
    EXPECT_GT(kills, 0);
}

// Two processes saving one file at once (two instances of the program sharing a folder):
// each writes its own temporary file, so the main file is always one complete version,
// and nothing but the file and its backup is left afterwards.
TEST(CrashSafeFiles, TwoWritersOfOneFolderNeverMixTheirContent) {
    TempDir dir;
    fs::path path = dir / "graphics.json";
    ASSERT_TRUE(write_with_backup(path, version_text(0)));

    constexpr int saves_per_writer = 300;
    pid_t writers[2];
    for (int w = 0; w < 2; w++) {
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            int failures = 0;
            // Writer 0 saves the odd versions 1 to 599 and writer 1 the even ones 2 to 600, so no
            // version comes from both. Failures are counted rather than ending the loop, which
            // keeps both writers competing.
            for (int i = 0; i < saves_per_writer; i++)
                failures += !write_with_backup(path, version_text(1 + w + 2 * i));
            _exit(failures == 0 ? 0 : 3);
        }
    }
    int reads = 0;
    bool running = true;
    while (running) {
        std::string content = read_file(path);
        // The main path is read without the fallback to .bak, so it has to exist and be whole at
        // each read while the writers replace it.
        ASSERT_TRUE(is_complete_version(content)) << "after " << reads << " reads: " << content.substr(0, 20);
        reads++;
        // waitpid with WNOHANG returns 0 for a child still running, its pid when it has just ended
        // and -1 once it was collected. The loop therefore ends when neither call returns 0.
        running = false;
        for (pid_t w : writers)
            running |= waitpid(w, nullptr, WNOHANG) == 0;
    }
    for (pid_t w : writers) {
        int status = 0;
        if (waitpid(w, &status, 0) == w) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
        }
    }
    EXPECT_TRUE(is_complete_version(read_file(path)));
    EXPECT_TRUE(is_complete_version(read_file(dir / "graphics.json.bak")));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename());
    // Directory iteration has no set order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"graphics.json", "graphics.json.bak"}));
}

// A writer that gives up after a failed write, and a commit that is refused, leave no
// temporary file behind; a main file that exists but cannot be read is never replaced.
TEST(CrashSafeFiles, FailedSavesLeaveNoTemporaryFileAndKeepAFolderOfTheSameName) {
    TempDir dir;
    fs::path path = dir / "sound.json";
    // Lists the top level of the folder, sorted, so a leftover temporary file shows up whatever
    // its name is.
    auto names = [&] {
        std::vector<std::string> list;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            list.push_back(entry.path().filename());
        std::sort(list.begin(), list.end());
        return list;
    };

    std::ofstream out = tavrin::open_output_file_with_backup(path);
    ASSERT_TRUE(out.is_open());
    out << "abandoned";
    out.close();
    tavrin::discard_output_file_with_backup(path);
    // Discarding removes the temporary file and creates neither a main file nor a backup.
    EXPECT_TRUE(names().empty());

    // A folder with a file in it stands where the save should go, so replacing it would destroy
    // content.
    fs::create_directory(path);
    write_file(dir / "sound.json" / "inside", "x");
    out = tavrin::open_output_file_with_backup(path);
    out << "new";
    out.close();
    std::error_code error;
    EXPECT_FALSE(tavrin::finalize_output_file_with_backup(path, error));
    EXPECT_EQ(error, std::errc::is_a_directory);
    // The refused commit removes its temporary file itself; no discard call is made here.
    EXPECT_EQ(names(), (std::vector<std::string>{"sound.json"}));
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(read_file(dir / "sound.json" / "inside"), "x");
}

TEST(CrashSafeFiles, ReadWholeFileTellsMissingFromUnreadable) {
    TempDir dir;
    std::string text;
    std::error_code error;
    EXPECT_EQ(tavrin::read_whole_file(dir / "none", text, error), tavrin::FileReadResult::Missing);
    // A folder exists but cannot be read as a file, so it must be an Error and not Missing, which
    // a caller could take as leave to start afresh.
    EXPECT_EQ(tavrin::read_whole_file(dir.path(), text, error), tavrin::FileReadResult::Error);
    EXPECT_EQ(error, std::errc::is_a_directory);
    write_file(dir / "file", "0123456789");
    EXPECT_EQ(tavrin::read_whole_file(dir / "file", text, error), tavrin::FileReadResult::Ok);
    EXPECT_EQ(text, "0123456789");
    std::vector<uint8_t> prefix;
    // The last argument caps the bytes read: 4 of the 10 are returned, and the cut still counts as
    // Ok. The target may be a byte vector as well as a string.
    EXPECT_EQ(tavrin::read_whole_file(dir / "file", prefix, error, 4), tavrin::FileReadResult::Ok);
    EXPECT_EQ(std::string(prefix.begin(), prefix.end()), "0123");
}
