// The resident-memory watchdog: its limit from the environment and the abort.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "child_process.hpp"
#include "pellvane/glue.hpp"

namespace {

TEST(Watchdog, LimitFromTheEnvironment) {
    EXPECT_EQ(pellvane::parse_memory_limit(nullptr), 3072);
    EXPECT_EQ(pellvane::parse_memory_limit("7"), 7);
    EXPECT_EQ(pellvane::parse_memory_limit("100"), 100);
    EXPECT_EQ(pellvane::parse_memory_limit("0"), 0);
    EXPECT_EQ(pellvane::parse_memory_limit("-5"), -5);
    // Not a number: treated as unset, with one warning line.
    const auto result = tavrin::testing::run_in_child([] {
        if (pellvane::parse_memory_limit("abc") != 3072) _exit(3);
        if (pellvane::parse_memory_limit("12MB") != 3072) _exit(4);
    });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "[Pellvane] Ignoring PELLVANE_MEMORY_LIMIT_MB=\"abc\": not a decimal number\n"
                          "[Pellvane] Ignoring PELLVANE_MEMORY_LIMIT_MB=\"12MB\": not a decimal number\n");
}

TEST(Watchdog, LimitsBelowOneStartNothing) {
    EXPECT_FALSE(pellvane::start_memory_watchdog(0));
    EXPECT_FALSE(pellvane::start_memory_watchdog(-5));
}

TEST(Watchdog, ReadsResidentMemory) {
    EXPECT_GT(pellvane::resident_memory_mb(), 0);
}

TEST(Watchdog, AbortsOnceResidentMemoryPassesTheLimit) {
    const auto result = tavrin::testing::run_in_child([] {
        setenv("PELLVANE_MEMORY_LIMIT_MB", "7", 1);
        std::vector<char> big(64u << 20);
        std::memset(big.data(), 1, big.size());
        if (!pellvane::start_memory_watchdog()) _exit(3);
        for (int i = 0; i < 100; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        _exit(4); // the watchdog should have ended the process by now
    });
    EXPECT_FALSE(result.exited) << "exit " << result.exit_code;
    EXPECT_EQ(result.signal, SIGABRT);
    EXPECT_NE(result.err.find("[Pellvane] Memory use reached "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" MB (limit 7 MB), aborting\n"), std::string::npos) << result.err;
}

} // namespace
