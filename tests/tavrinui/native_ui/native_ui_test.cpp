// The native-UI thread through its dialog seam: one job at a time on one thread that is
// none of the callers, jobs from the thread itself in place, nothing across a fork, and
// no thread after the last stop.
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tavrinui/native_ui.hpp"
#include "tavrinui_testing.hpp"

namespace {

namespace native_ui = tavrinui::native_ui;
using native_ui::DialogAnswer;
using native_ui::DialogKind;
using native_ui::DialogRequest;
using native_ui::DialogResult;

class NativeUiThread : public ::testing::Test {
protected:
    void SetUp() override { native_ui::start(); }
    void TearDown() override {
        native_ui::set_dialog_provider({});
        native_ui::stop();
    }
};

TEST_F(NativeUiThread, RequestsFromFourThreadsRunOneAtATimeOnItsOwnThread) {
    std::mutex mutex;
    std::set<std::thread::id> serving_threads;
    std::atomic<int> in_flight{0};
    std::atomic<int> most_in_flight{0};
    std::atomic<int> served{0};
    native_ui::set_dialog_provider([&](const DialogRequest& request) {
        const int now = ++in_flight;
        most_in_flight = std::max(most_in_flight.load(), now);
        {
            std::lock_guard lock(mutex);
            serving_threads.insert(std::this_thread::get_id());
        }
        EXPECT_TRUE(native_ui::on_native_thread());
        for (int i = 0; i < 2000; ++i)
            std::this_thread::yield(); // give the others a chance to overlap
        --in_flight;
        ++served;
        return DialogAnswer{DialogResult::Okay, {request.kind == DialogKind::OpenFile ? "one" : "many"}};
    });

    std::vector<std::thread::id> callers;
    std::vector<std::thread> threads;
    std::mutex callers_mutex;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            {
                std::lock_guard lock(callers_mutex);
                callers.push_back(std::this_thread::get_id());
            }
            for (int i = 0; i < 5; ++i) {
                const DialogAnswer answer =
                    native_ui::run_dialog({t % 2 == 0 ? DialogKind::OpenFile : DialogKind::OpenFiles});
                EXPECT_EQ(answer.result, DialogResult::Okay);
                EXPECT_EQ(answer.paths, std::vector<std::string>{t % 2 == 0 ? "one" : "many"});
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(served.load(), 20);
    EXPECT_EQ(most_in_flight.load(), 1);
    ASSERT_EQ(serving_threads.size(), 1u);
    const std::thread::id server = *serving_threads.begin();
    EXPECT_NE(server, std::this_thread::get_id());
    for (std::thread::id caller : callers)
        EXPECT_NE(server, caller);
}

TEST_F(NativeUiThread, AJobFromTheThreadItselfRunsInPlace) {
    std::thread::id outer, inner;
    native_ui::run([&] {
        outer = std::this_thread::get_id();
        native_ui::run([&] { inner = std::this_thread::get_id(); }); // would wait for itself if queued
    });
    EXPECT_EQ(outer, inner);
    EXPECT_NE(outer, std::this_thread::get_id());
}

TEST_F(NativeUiThread, InAForkedChildNothingReachesTheParentsThread) {
    std::atomic<int> provider_calls{0};
    native_ui::set_dialog_provider([&](const DialogRequest&) {
        ++provider_calls;
        return DialogAnswer{DialogResult::Okay, {"x"}};
    });
    const auto result = tavrin::testing::run_in_child([&] {
        const DialogAnswer answer = native_ui::run_dialog({DialogKind::OpenFile});
        std::thread::id ran_on;
        native_ui::run([&] { ran_on = std::this_thread::get_id(); });
        std::printf("%d %zu %d %d %d\n", static_cast<int>(answer.result), answer.paths.size(),
                    provider_calls.load(), ran_on == std::this_thread::get_id(), native_ui::thread_running());
    });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "2 0 0 1 0\n"); // error, no paths, provider untouched, job on the caller, no thread
}

TEST(NativeUiLifecycle, TheThreadIsCountedAndGoneAfterTheLastStop) {
    EXPECT_FALSE(native_ui::thread_running());
    native_ui::start();
    native_ui::start();
    EXPECT_TRUE(native_ui::thread_running());
    native_ui::stop();
    EXPECT_TRUE(native_ui::thread_running());
    std::thread::id ran_on;
    native_ui::run([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_NE(ran_on, std::this_thread::get_id());
    native_ui::stop();
    EXPECT_FALSE(native_ui::thread_running());
    EXPECT_FALSE(native_ui::gtk_available());
    native_ui::run([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    // Without a thread a dialog answers at once, even with a provider installed.
    native_ui::set_dialog_provider([](const DialogRequest&) {
        return DialogAnswer{DialogResult::Okay, {"x"}};
    });
    EXPECT_EQ(native_ui::run_dialog({}).result, DialogResult::Error);
    native_ui::set_dialog_provider({});
    native_ui::stop(); // one stop too many changes nothing
    EXPECT_FALSE(native_ui::thread_running());
    // And it starts again.
    native_ui::start();
    EXPECT_TRUE(native_ui::thread_running());
    native_ui::stop();
}

// A start in the background returns before GTK is up; what depends on GTK waits for it and
// sees what a waiting start would have returned.
TEST(NativeUiLifecycle, AStartInTheBackgroundAnswersAsAWaitingStart) {
    const bool waited = native_ui::start();
    native_ui::stop();
    EXPECT_FALSE(native_ui::thread_running());
    native_ui::start_in_background();
    EXPECT_TRUE(native_ui::thread_running());
    EXPECT_EQ(native_ui::gtk_available(), waited);
    std::thread::id ran_on;
    native_ui::run([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_NE(ran_on, std::this_thread::get_id());
    // A waiting start after it only counts, with the same answer.
    EXPECT_EQ(native_ui::start(), waited);
    native_ui::stop();
    native_ui::stop();
    EXPECT_FALSE(native_ui::thread_running());
}

// A held start leaves the toolkit down until it is released or something needs it: a stop before
// then ends the thread without starting it.
TEST(NativeUiLifecycle, AHeldStartWaitsForItsReleaseOrForWhatNeedsTheToolkit) {
    enum class Then { Stop, Release, Ask, Job, WaitingStart };
    for (const Then then : {Then::Stop, Then::Release, Then::Ask, Then::Job, Then::WaitingStart}) {
        SCOPED_TRACE(static_cast<int>(then));
        std::atomic<int> starts{0};
        native_ui::set_toolkit_start([&] {
            ++starts;
            return true;
        });
        native_ui::start_held();
        EXPECT_TRUE(native_ui::thread_running());
        int expected = 1;
        switch (then) {
        case Then::Stop:
            expected = 0;
            break;
        case Then::Release:
            native_ui::release_start();
            break;
        case Then::Ask:
            EXPECT_TRUE(native_ui::gtk_available());
            break;
        case Then::Job: {
            bool on_thread = false;
            native_ui::run([&] { on_thread = native_ui::on_native_thread(); });
            EXPECT_TRUE(on_thread);
            break;
        }
        case Then::WaitingStart:
            EXPECT_TRUE(native_ui::start());
            native_ui::stop();
            break;
        }
        native_ui::stop();
        EXPECT_FALSE(native_ui::thread_running());
        EXPECT_EQ(starts.load(), expected);
        native_ui::set_toolkit_start({});
    }
}

TEST(NativeUiLifecycle, WithoutADisplayGtkStaysDownAndDialogsFailAtOnce) {
    const auto result = tavrinui::testing::run_fatal([] {
        const bool gtk = native_ui::start();
        const DialogAnswer answer = native_ui::run_dialog({DialogKind::OpenFiles});
        bool job_on_thread = false;
        native_ui::run([&] { job_on_thread = native_ui::on_native_thread(); });
        std::printf("%d %d %d %d\n", gtk, native_ui::gtk_available(), static_cast<int>(answer.result),
                    job_on_thread);
        native_ui::stop();
    });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "0 0 2 1\n"); // the thread still runs jobs (message boxes need no GTK)
}

} // namespace
