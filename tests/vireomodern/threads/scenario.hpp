#pragma once
// Console-thread scenarios for the scheduler and message-queue tests. Console threads
// park for good once a scenario is over, and the scheduler's state is process-wide, so
// every scenario runs in a child process of its own: the test thread of the child plays
// the boot code, the console functions are host functions registered at console
// addresses, and the child prints the scenario's log for the test to compare.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <semaphore>
#include <string>

#include "child_process.hpp"
#include "tavrin/function_lookup.hpp"
#include "tavrin/guest_memory.hpp"
#include "vireomodern/mesgqueue.hpp"
#include "vireomodern/threads.hpp"

// Under ThreadSanitizer: a scenario's child ends with _exit while the host threads of
// console threads that returned or were destroyed are still unjoined (joining them is
// the runtime's cleanup thread's work, which scenarios do not run), so thread-leak reports
// say nothing about the code under test. Data races and the rest are still reported.
extern "C" __attribute__((weak)) const char* __tsan_default_options() {
    return "report_thread_leaks=0";
}

namespace scenario {

inline uint8_t* rdram = nullptr;
// Written only by the running console thread; printed after the scenario ended.
inline std::string log;
inline std::binary_semaphore* done = nullptr;

inline void note(const std::string& text) {
    if (!log.empty()) log += ' ';
    log += text;
}

// Ends the scenario from the running console thread; the thread never runs again.
[[noreturn]] inline void finish() {
    done->release();
    for (;;)
        pause();
}

// Guest addresses of the scenario's records.
constexpr uint32_t thread(int i) {
    return 0x80100000u + static_cast<uint32_t>(i) * 0x200u;
}
constexpr uint32_t stack(int i) {
    return 0x80400000u + static_cast<uint32_t>(i + 1) * 0x4000u;
}
constexpr uint32_t queue(int i) {
    return 0x80300000u + static_cast<uint32_t>(i) * 0x100u;
}
constexpr uint32_t ring(int i) {
    return queue(i) + 0x20u;
}
constexpr uint32_t word(int i) {
    return 0x80380000u + static_cast<uint32_t>(i) * 4u;
}
constexpr uint32_t function(int i) {
    return 0x80010000u + static_cast<uint32_t>(i) * 0x100u;
}

inline void make_queue(int i, int32_t capacity) {
    vireomodern::create_mesg_queue(rdram, queue(i), ring(i), capacity);
}

// Registers a console function; `f` must not capture.
inline uint32_t define(int i, tavrin_func_t* f) {
    tavrin::add_loaded_function(function(i), f);
    return function(i);
}

// Creates console thread i (id i) running function `entry` with argument i.
inline void create(int i, uint32_t entry, int32_t priority, int32_t id) {
    vireomodern::create_thread(rdram, thread(i), id, entry, static_cast<uint32_t>(i), stack(i), priority);
}
inline void create(int i, uint32_t entry, int32_t priority) {
    create(i, entry, priority, i);
}

// The index of a thread record (for logs).
inline int index_of(uint32_t t) {
    return static_cast<int>((t - thread(0)) / 0x200u);
}
inline std::string name_of(uint32_t t) {
    return t == 0 ? "-" : "T" + std::to_string(index_of(t));
}

// The threads of a queue word, head first.
inline std::string list(uint32_t queue_word) {
    std::string text = "[";
    for (uint32_t t = vireomodern::thread_queue_peek(rdram, queue_word); t != 0;
         t = tavrin::read_u32(rdram, t + vireomodern::os_thread::next)) {
        if (text.size() > 1) text += ',';
        text += name_of(t);
    }
    return text + "]";
}

// Runs `boot` as the boot code in a child process, waits for `finish`, and returns
// what the child printed (the log on standard output) and how it ended. A scenario
// that hangs is ended by an alarm.
inline tavrin::testing::ChildResult run(const std::function<void()>& boot) {
    return tavrin::testing::run_in_child([&] {
        alarm(30);
        tavrin::GuestMemory memory;
        rdram = memory.get();
        std::binary_semaphore finished{0};
        done = &finished;
        vireomodern::set_is_game_thread();
        boot();
        finished.acquire();
        std::fputs(log.c_str(), stdout);
        std::fflush(stdout);
        _exit(0);
    });
}

// The word at `vram` of the scenario's memory.
inline uint32_t rd(uint32_t vram) {
    return tavrin::read_u32(rdram, vram);
}

// The body of a thread that waits for one message on queue 0 into its own word (its
// argument is its index) and notes "T<index>:<message>".
inline void receive_one_and_note(uint8_t* memory, tavrin_context* ctx) {
    const int self = static_cast<int>(ctx->r4);
    vireomodern::receive_message(memory, queue(0), word(self), true);
    note("T" + std::to_string(self) + ":" + std::to_string(rd(word(self))));
}

// The log of a scenario that ended as it should: exited with 0 and printed nothing to
// standard error (sanitizer reports of the child, which ends with _exit, show up there).
inline std::string expect_log(const tavrin::testing::ChildResult& r) {
    EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

} // namespace scenario
