// Thread checks of the renderer's tests: the names of the process's threads as the kernel
// reports them, and a watchdog that ends the process when a test hangs (a hang, not a slow
// machine: the limit is a minute).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumo_test {

// Names of every thread of this process ("/proc/self/task/<id>/comm").
inline std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

inline int countThreads(const std::string& name) {
    int count = 0;
    for (const std::string& n : threadNames())
        count += n == name ? 1 : 0;
    return count;
}

// Threads name themselves once they run: waits until `count` threads carry `name` (a test's
// watchdog ends a wait that never ends).
inline bool waitForThreads(const std::string& name, int count) {
    while (countThreads(name) != count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Watchdog {
public:
    explicit Watchdog(const char* what, std::chrono::seconds limit = std::chrono::seconds(60)) {
        thread_ = std::thread([this, what, limit] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!condition_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "%s hung\n", what);
                std::_Exit(3);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        condition_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace lumo_test
