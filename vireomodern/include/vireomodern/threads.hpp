#pragma once
// Console threads and the scheduler.
//
// Every console thread runs on a host thread of its own, and exactly one of them runs
// console code at a time: the others sleep on their own semaphore until the scheduler
// hands the processor over. Scheduling works on the console's own records in guest
// memory (OSThread and the thread-queue words of message queues), so the game sees the
// structures it would see on the console. Switches happen only inside console-OS calls;
// there is no time slicing. Equal priorities never preempt; among equal priorities the
// thread made ready last runs first.
//
// Only the running console thread reads and writes the ready queue, the OSThread
// records and the queue words. Other host threads reach console threads through
// external messages (vireomodern/external_messages.hpp); the one exception is the first
// start of threads by the boot code, which runs on a host thread without a console
// thread of its own.
#include <cstdint>
#include <exception>
#include <string>

#include "tavrin/translated.h"

namespace vireomodern {

struct VireoThreadContext;

// The console's thread record as it lies in guest memory, viewed from the host. Words
// are in host order; halfwords swap places inside their word (a halfword at console
// offset +0x12 is at host offset +0x10). The runtime uses only the named fields; the
// rest belongs to the game.
struct OSThread {
    uint32_t next;    // +0x00: next thread in the queue this one is in (0 at the end)
    int32_t priority; // +0x04
    uint32_t queue;   // +0x08: console address of the queue word, 0 none, -1 ready queue
    uint32_t game_0c; // +0x0C
    uint16_t flags;   // +0x12: 1 once the thread was put on the ready queue (or first started)
    uint16_t game_10; // +0x10
    int32_t id;       // +0x14
    uint32_t game_18; // +0x18
    uint32_t game_1c; // +0x1C
    VireoThreadContext* host_context; // +0x20: null once the thread finished or was destroyed
    uint32_t start_sp;                // +0x28: the stack pointer the thread starts with
};

// Console offsets of the OSThread fields the runtime uses.
namespace os_thread {
inline constexpr uint32_t next = 0x00;
inline constexpr uint32_t priority = 0x04;
inline constexpr uint32_t queue = 0x08;
inline constexpr uint32_t flags = 0x12;
inline constexpr uint32_t id = 0x14;
inline constexpr uint32_t host_context = 0x20;
inline constexpr uint32_t start_sp = 0x28;
} // namespace os_thread

// The queue argument that names the ready queue (its head is a host variable).
inline constexpr uint32_t ready_queue = 0xFFFFFFFFu;
// Spin count of the per-thread semaphores before they sleep in the kernel.
inline constexpr int thread_semaphore_spins = 10000;

// Thrown on a console thread's host thread when its thread was destroyed (by itself, or
// by another thread while it waited). It unwinds the translated code and is caught by
// the thread's body (and by the game start).
class thread_terminated : public std::exception {
public:
    const char* what() const noexcept override { return "console thread terminated"; }
};

namespace threads {
// The host's naming of console threads, handed to the runtime at start-up.
struct callbacks_t {
    using get_game_thread_name_t = std::string(const OSThread* thread);
    get_game_thread_name_t* get_game_thread_name = nullptr;
};
void set_callbacks(const callbacks_t& callbacks);

// What the scheduler needs from the rest of the runtime; the runtime's start fills it
// before any console thread exists. A null slot falls back as described.
struct runtime_hooks_t {
    // Quit flag, read by the cleanup thread and the timer thread. Null: never.
    bool (*quit_requested)() = nullptr;
    // Called with a console thread's fresh context before its entry function (the
    // current game's thread-start callback). Null: nothing.
    void (*thread_start)(uint8_t* rdram, tavrin_context* ctx) = nullptr;
};
void set_runtime_hooks(const runtime_hooks_t& hooks);
bool quit_requested();
} // namespace threads

// ---- Runtime operations (console thread unless noted) -----------------------------

// Writes the record (next 0, queue 0, flags 0, start_sp = stack_pointer - 16), starts
// the host thread and waits until it runs. The thread is not ready: it waits for its
// first start. Any thread that runs console code, including the boot code.
void create_thread(uint8_t* rdram, uint32_t thread, int32_t id, uint32_t entry, uint32_t argument,
                   uint32_t stack_pointer, int32_t priority);
// From a console thread: make ready, then switch if it has a higher priority. From the
// boot code (no console thread on this host thread): let it run at once.
void start_thread(uint8_t* rdram, uint32_t thread);
// Stopping oneself (0 or one's own record) runs the next ready thread and waits until
// started again; stopping another thread has no effect.
void stop_thread(uint8_t* rdram, uint32_t thread);
// Destroying oneself unwinds through thread_terminated; another thread leaves its queue
// and its host thread unwinds.
void destroy_thread(uint8_t* rdram, uint32_t thread);
void set_thread_priority(uint8_t* rdram, uint32_t thread, int32_t priority);

void ready_thread(uint8_t* rdram, uint32_t thread);
void check_preemption(uint8_t* rdram);
void run_next_thread(uint8_t* rdram);
void run_next_thread_and_wait(uint8_t* rdram);
void resume_thread_and_wait(uint8_t* rdram, uint32_t thread);

// Thread queues: a queue word in guest memory, or `ready_queue`.
void thread_queue_insert(uint8_t* rdram, uint32_t queue, uint32_t thread);
uint32_t thread_queue_pop(uint8_t* rdram, uint32_t queue);
bool thread_queue_remove(uint8_t* rdram, uint32_t queue, uint32_t thread);
bool thread_queue_empty(uint8_t* rdram, uint32_t queue);
uint32_t thread_queue_peek(uint8_t* rdram, uint32_t queue);

// The console thread this host thread runs (0 on host threads that run none).
uint32_t current_thread();
// The host name of a console thread: the host's callback, else "Game Thread <id>".
std::string get_game_thread_name(const OSThread* thread);
// Whether this host thread runs console code (console threads and the boot code).
bool is_game_thread();
void set_is_game_thread();

// The cleanup thread joins and frees the host side of finished console threads. It
// runs until the quit flag is set; `join_cleanup_thread` waits for that.
void start_cleanup_thread();
void join_cleanup_thread();

} // namespace vireomodern

// Console-OS replacements.
extern "C" {
void osCreateThread_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osStartThread_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osStopThread_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osDestroyThread_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osSetThreadPri_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osGetThreadPri_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osGetThreadId_tavrin(uint8_t* rdram, tavrin_context* ctx);
}
