// The runtime's start, main loop, quit and shutdown, each run as a whole program in a
// child process (the runtime starts once per process).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "fake_input.hpp"
#include "fake_renderer.hpp"
#include "runtime_fixture.hpp"
#include "tavrin/overlays.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/runtime.hpp"
#include "vireomodern/threads.hpp"

using namespace runtime_testing;
using ::testing::HasSubstr;
using ::testing::Not;
using vireomodern::testing::RendererLog;

namespace {

// ---- the child's side ---------------------------------------------------------------

std::atomic<int> passes{0};
void (*pass_hook)(int pass) = nullptr;
std::atomic<void*> seen_gfx_data{nullptr};
std::atomic<bool> window_created{false};
std::filesystem::path app_folder;

std::mutex steps_mutex;
std::string steps; // "step(renderer shutdowns so far)," for each shutdown step

void observe_step(const char* step) {
    std::lock_guard lock(steps_mutex);
    steps += std::string(step) + "(" + std::to_string(RendererLog::get().count("shutdown")) + "),";
}

// Names of the threads still alive in this process.
std::string thread_names() {
    std::string names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names += "[" + name + "]";
        }
        closedir(dir);
    }
    return names;
}

void launch() {
    const auto result = tavrin::select_rom(write_image(app_folder), plain_game_id);
    if (result != tavrin::RomValidationError::Good)
        std::printf("select_rom failed: %d\n", static_cast<int>(result));
    tavrin::start_game(plain_game_id, "");
}

// Runs the runtime as the program's main would and prints what the parent checks.
// Exits 1 when start reports failure, as the program does.
void run_runtime(SDL_Window* window = nullptr) {
    tavrin::set_config_path(app_folder);
    register_fixture();
    tavrin::detail::set_shutdown_observer(observe_step);

    vireomodern::gfx_callbacks_t gfx;
    gfx.create_gfx = [] { return static_cast<void*>(&passes); };
    gfx.create_window = [](void*) -> SDL_Window* {
        window_created = true;
        return nullptr;
    };
    gfx.update_gfx = [](void* data) {
        seen_gfx_data = data;
        const int pass = ++passes;
        if (pass_hook) pass_hook(pass);
    };
    vireomodern::error_handling::callbacks_t errors;
    errors.message_box = [](const char* text) { std::printf("message box: %s\n", text); };

    const bool ok =
        tavrin::start(tavrin::Version{1, 2, 3, ""}, window, tavrin::rsp::callbacks_t{},
                      vireomodern::testing::fake_renderer_callbacks(), vireomodern::audio_callbacks_t{},
                      vireomodern::testing::fake_input_callbacks(), gfx, vireomodern::events::callbacks_t{},
                      errors, vireomodern::threads::callbacks_t{});
    std::printf("start=%d status=%u entries=%d\n", ok, static_cast<unsigned>(tavrin::get_game_status()),
                observations().entries.load());
    std::printf("steps=%s\n", steps.c_str());
    std::printf("renderer=%zu/%zu/%zu\n", RendererLog::get().count("create"),
                RendererLog::get().count("shutdown"), RendererLog::get().count("destroy"));
    std::printf("gfx data passed=%d window created=%d\n", seen_gfx_data.load() == &passes,
                window_created.load());
    // The detached timer thread inherits its creator's name until it names itself.
    for (int i = 0; ok && i < 5000 && thread_names().find("[Timer Thread]") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("threads=%s\n", thread_names().c_str());
    std::fflush(stdout);
    _exit(ok ? 0 : 1);
}

// ---- the parent's side --------------------------------------------------------------

// Runs the body in a child with a fresh application folder, removed afterwards
// (children that end through the fatal path cannot clean up themselves).
template <class F> tavrin::testing::ChildResult run_child(F&& body) {
    app_folder = make_temp_folder("quit");
    auto result = tavrin::testing::run_in_child(std::forward<F>(body));
    std::error_code ec;
    std::filesystem::remove_all(app_folder, ec);
    return result;
}

void expect_clean_exit(const tavrin::testing::ChildResult& child) {
    ASSERT_TRUE(child.exited) << "signal " << child.signal << "\n" << child.out << child.err;
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_THAT(child.out, HasSubstr("start=1 "));
    // Every thread the runtime owns has been joined.
    const size_t at = child.out.find("threads=");
    ASSERT_NE(at, std::string::npos) << child.out;
    const std::string alive = child.out.substr(at, child.out.find('\n', at) - at);
    for (const char* name :
         {"Game Start Thre", "Gfx Thread", "VI Thread", "SP Task Thread", "Cleanup Thread"}) {
        EXPECT_THAT(alive, Not(HasSubstr(std::string("[") + name + "]"))) << alive;
    }
}

TEST(Quit, WhileTheLauncherIsShownEndsEverythingInOrder) {
    const auto child = run_child([] {
        pass_hook = [](int pass) {
            if (pass == 3) tavrin::quit();
        };
        run_runtime();
    });
    expect_clean_exit(child);
    EXPECT_THAT(child.out, HasSubstr("status=2 entries=0"));
    // The renderer shuts down after the semaphore and before the cleanup thread's join;
    // with no game booted the guest memory is unmapped last.
    EXPECT_THAT(child.out, HasSubstr("steps=shutdown semaphore(0),Game Start Thread("));
    EXPECT_THAT(child.out, HasSubstr("event threads("));
    EXPECT_THAT(child.out, HasSubstr("cleanup thread(1),save writer(1),mod settings(1),unmap(1),\n"));
    EXPECT_THAT(child.out, HasSubstr("renderer=1/1/1"));
    EXPECT_THAT(child.out, HasSubstr("gfx data passed=1 window created=1"));
    EXPECT_THAT(child.out, Not(HasSubstr("message box")));
}

TEST(Quit, AHostWindowIsUsedWithoutCreatingOne) {
    const auto child = run_child([] {
        pass_hook = [](int pass) {
            if (pass == 2) tavrin::quit();
        };
        run_runtime(reinterpret_cast<SDL_Window*>(0x1000));
    });
    expect_clean_exit(child);
    EXPECT_THAT(child.out, HasSubstr("window created=0"));
}

TEST(Quit, RightAfterTheStartRequestDoesNotCrash) {
    const auto child = run_child([] {
        pass_hook = [](int pass) {
            if (pass == 1) {
                launch();
                tavrin::quit();
            }
        };
        run_runtime();
    });
    expect_clean_exit(child);
    // The boot may have begun before the quit landed; either way the status stays Running.
    EXPECT_THAT(child.out, HasSubstr("status=1 "));
}

// A game that runs keeps the status Running through the quit; its guest memory stays
// mapped (console threads may still be parked in it) and ends with the process.
TEST(Quit, WhileAGameRunsKeepsRunningAndJoinsTheThreads) {
    const auto child = run_child([] {
        set_entry_waits_for_quit(true);
        set_entry_hook([](uint8_t*) {
            std::ifstream comm("/proc/thread-self/comm");
            std::string name;
            std::getline(comm, name);
            std::printf("boot thread=[%s]\n", name.c_str());
        });
        pass_hook = [](int pass) {
            if (pass == 1) launch();
            if (observations().entries.load() == 1 && vireomodern::events::vi_tick_count() >= 3)
                tavrin::quit();
        };
        run_runtime();
    });
    expect_clean_exit(child);
    EXPECT_THAT(child.out, HasSubstr("status=1 entries=1"));
    EXPECT_THAT(child.out, HasSubstr("boot thread=[Game Start Thre]"));
    EXPECT_THAT(child.out, HasSubstr("cleanup thread(1),save writer(1),mod settings(1),\n"));
}

// Console threads created once the program quits (the boot code here) still get the
// game's thread-start callback instead of an exception out of their host thread.
void parked_thread(uint8_t* rdram, tavrin_context*) {
    pause_self(rdram);
}

TEST(Quit, AConsoleThreadCreatedAfterTheQuitStartsNormally) {
    const auto child = run_child([] {
        set_entry_hook([](uint8_t* rdram) {
            tavrin::quit();
            tavrin::add_loaded_function(0x80600000u, parked_thread);
            vireomodern::create_thread(rdram, 0x80500100u, 7, 0x80600000u, 0, 0x80510000u, 10);
            vireomodern::start_thread(rdram, 0x80500100u);
            while (observations().thread_start_callbacks.load() == 0)
                std::this_thread::yield();
        });
        pass_hook = [](int pass) {
            if (pass == 1) launch();
        };
        run_runtime();
    });
    expect_clean_exit(child);
    EXPECT_THAT(child.out, HasSubstr("status=1 entries=1"));
    EXPECT_THAT(child.out, HasSubstr("[Game Thread 7]")); // parked, ends with the process
    EXPECT_THAT(child.err, Not(HasSubstr("terminate")));
}

TEST(Quit, RefusedReservationShowsTheMessageAndFails) {
    const auto child = run_child([] {
        // 1 GiB above what the process maps already (a sanitizer's shadow included):
        // room for everything but the 4 GiB reservation.
        size_t pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlim_t bytes =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1ull << 30);
        rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_AS, &limit);
        run_runtime();
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exit_code, 1);
    EXPECT_THAT(child.err, HasSubstr("Failed to allocate memory!\n"));
    EXPECT_THAT(child.out, HasSubstr("message box: Failed to allocate memory!"));
    EXPECT_THAT(child.out, HasSubstr("start=0 "));
    EXPECT_THAT(child.out, HasSubstr("renderer=0/0/0")); // no thread was started
    EXPECT_THAT(child.out, HasSubstr("steps=\n"));
}

struct InvalidRenderer {
    uint32_t result;
    const char* text;
};

class QuitInvalidRenderer : public ::testing::TestWithParam<InvalidRenderer> {};

TEST_P(QuitInvalidRenderer, ShowsTheStartupTextAndExitsWithStatusOne) {
    const InvalidRenderer param = GetParam();
    const auto child = run_child([param] {
        vireomodern::testing::fake_renderer_options().valid = false;
        vireomodern::testing::fake_renderer_options().setup_result =
            static_cast<vireomodern::renderer::SetupResult>(param.result);
        run_runtime();
    });
    ASSERT_TRUE(child.exited) << "signal " << child.signal << child.err;
    EXPECT_EQ(child.exit_code, 1);
    EXPECT_THAT(child.out, HasSubstr(std::string("message box: An error has been encountered on startup: ") +
                                     param.text));
    EXPECT_THAT(child.err, HasSubstr("Exiting with exit status '1'"));
}

INSTANTIATE_TEST_SUITE_P(Results, QuitInvalidRenderer,
                         ::testing::Values(InvalidRenderer{4, "Unable to find compatible graphics device."},
                                           InvalidRenderer{0,
                                                           "The renderer could not be set up (result 0)."}),
                         [](const auto& info) { return "result_" + std::to_string(info.param.result); });

} // namespace
