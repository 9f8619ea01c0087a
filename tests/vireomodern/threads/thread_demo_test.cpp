// The thread demo runs its console program to the end with the order the scheduling
// rules fix, whatever the timing of the timer.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

TEST(ThreadDemo, PrintsTheSameOrderEveryRunAndExitsZero) {
    const std::string expected =
        "I: started\nC: started\nB: started\nA: started\n"
        "C: tick 1\nB: got 12\nC: reply from B\nA: got 11\nC: reply from A\n"
        "C: tick 2\nB: got 22\nC: reply from B\nA: got 21\nC: reply from A\n"
        "C: tick 3\nB: got 32\nC: reply from B\nA: got 31\nC: reply from A\n"
        "C: timer stopped\nB: exit\nC: reply from B\nA: exit\nC: reply from A\nfinished\n";
    for (int run = 0; run < 3; run++) {
        FILE* pipe = popen(TAVRIN_THREAD_DEMO, "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        const int status = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(output, expected) << "run " << run;
    }
}

} // namespace
