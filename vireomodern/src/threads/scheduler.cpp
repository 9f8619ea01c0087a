#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <concurrentqueue/blockingconcurrentqueue.h> // brings the lightweight semaphore with its macros

#include "tavrin/diagnostics.hpp"
#include "tavrin/guest_memory.hpp"
#include "vireomodern/threads.hpp"

namespace vireomodern {

static_assert(offsetof(OSThread, next) == os_thread::next);
static_assert(offsetof(OSThread, priority) == os_thread::priority);
static_assert(offsetof(OSThread, queue) == os_thread::queue);
static_assert(offsetof(OSThread, flags) == (os_thread::flags ^ 2));
static_assert(offsetof(OSThread, id) == os_thread::id);
static_assert(offsetof(OSThread, host_context) == os_thread::host_context);
static_assert(offsetof(OSThread, start_sp) == os_thread::start_sp);

// The host side of one console thread. Created by create_thread, freed by the cleanup
// thread after its host thread ended.
struct VireoThreadContext {
    std::thread host;
    moodycamel::LightweightSemaphore run_signal{0, thread_semaphore_spins};
    moodycamel::LightweightSemaphore start_signal{0, thread_semaphore_spins};
};

namespace {

constexpr const char* source_file = "vireomodern/src/threads/scheduler.cpp";

// Head of the ready queue. Only the running console thread touches it; the semaphore
// hand-over orders every access.
uint32_t ready_queue_head = 0;

thread_local uint32_t tls_current_thread = 0;
thread_local VireoThreadContext* tls_context = nullptr;
thread_local bool tls_is_game_thread = false;

threads::callbacks_t thread_callbacks;
threads::runtime_hooks_t runtime_hooks;

// Host threads that ended, waiting to be joined and freed: one entry per thread exit, so
// a plain queue under a mutex is cheap, and its ordering is plain to see (a lock-free
// queue's per-producer slots get reused by later host threads).
class CleanupQueue {
public:
    void enqueue(VireoThreadContext* context) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(context);
        }
        ready_.notify_one();
    }
    bool wait_dequeue_timed(VireoThreadContext*& context, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !entries_.empty(); })) return false;
        context = entries_.front();
        entries_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<VireoThreadContext*> entries_;
};

CleanupQueue& cleanup_queue() {
    static CleanupQueue queue;
    return queue;
}
std::thread cleanup_thread;

gpr sign_extend(uint32_t value) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

uint32_t next_of(const uint8_t* rdram, uint32_t thread) {
    return tavrin::read_u32(rdram, thread + os_thread::next);
}
void set_next(uint8_t* rdram, uint32_t thread, uint32_t next) {
    tavrin::write_u32(rdram, thread + os_thread::next, next);
}
int32_t priority_of(const uint8_t* rdram, uint32_t thread) {
    return static_cast<int32_t>(tavrin::read_u32(rdram, thread + os_thread::priority));
}
uint32_t queue_of(const uint8_t* rdram, uint32_t thread) {
    return tavrin::read_u32(rdram, thread + os_thread::queue);
}
void set_queue(uint8_t* rdram, uint32_t thread, uint32_t queue) {
    tavrin::write_u32(rdram, thread + os_thread::queue, queue);
}
void set_flags(uint8_t* rdram, uint32_t thread, uint16_t flags) {
    tavrin::write_u16(rdram, thread + os_thread::flags, flags);
}
uint16_t flags_of(const uint8_t* rdram, uint32_t thread) {
    return tavrin::read_u16(rdram, thread + os_thread::flags);
}

// The host-context slot is read by a destroyed thread's host thread while the running
// console thread may already reuse the record, so it is accessed atomically.
VireoThreadContext* load_host_context(uint8_t* rdram, uint32_t thread) {
    uint8_t* slot = tavrin::guest_pointer(rdram, thread + os_thread::host_context);
    if ((reinterpret_cast<uintptr_t>(slot) & 7) == 0) {
        return __atomic_load_n(reinterpret_cast<VireoThreadContext**>(slot), __ATOMIC_ACQUIRE);
    }
    VireoThreadContext* value;
    std::memcpy(&value, slot, sizeof value);
    return value;
}
void store_host_context(uint8_t* rdram, uint32_t thread, VireoThreadContext* context) {
    uint8_t* slot = tavrin::guest_pointer(rdram, thread + os_thread::host_context);
    if ((reinterpret_cast<uintptr_t>(slot) & 7) == 0) {
        __atomic_store_n(reinterpret_cast<VireoThreadContext**>(slot), context, __ATOMIC_RELEASE);
    } else {
        std::memcpy(slot, &context, sizeof context);
    }
}

// The word that holds a queue's head: the host variable for the ready queue, else the
// queue word in guest memory.
uint32_t& queue_head(uint8_t* rdram, uint32_t queue) {
    if (queue == ready_queue) return ready_queue_head;
    return *reinterpret_cast<tavrin_mem_u32*>(tavrin::guest_pointer(rdram, queue));
}

// After waking on its own semaphore: a thread whose record no longer points at its
// context was destroyed while it waited.
void wait_for_own_turn(uint8_t* rdram) {
    VireoThreadContext* context = tls_context;
    context->run_signal.wait();
    if (load_host_context(rdram, tls_current_thread) != context) throw thread_terminated{};
}

void signal_thread(uint8_t* rdram, uint32_t thread) {
    if (VireoThreadContext* context = load_host_context(rdram, thread)) context->run_signal.signal();
}

void name_host_thread(const std::string& name) {
    prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

void thread_body(uint8_t* rdram, uint32_t thread, uint32_t entry, uint32_t argument,
                 VireoThreadContext* context) {
    tls_current_thread = thread;
    tls_context = context;
    tls_is_game_thread = true;
    name_host_thread(
        get_game_thread_name(reinterpret_cast<const OSThread*>(tavrin::guest_pointer(rdram, thread))));
    context->start_signal.signal();

    context->run_signal.wait();
    if (load_host_context(rdram, thread) == context) {
        try {
            tavrin_context ctx;
            tavrin::reset_context(ctx);
            ctx.r29 = sign_extend(tavrin::read_u32(rdram, thread + os_thread::start_sp));
            ctx.r4 = sign_extend(argument);
            if (runtime_hooks.thread_start) runtime_hooks.thread_start(rdram, &ctx);
            get_function(entry)(rdram, &ctx);
        } catch (const thread_terminated&) {
        }
        // Returned, or destroyed itself: hand the processor on. A thread destroyed by
        // another one no longer owns the record and leaves without touching it.
        if (load_host_context(rdram, thread) == context) {
            store_host_context(rdram, thread, nullptr);
            run_next_thread(rdram);
        }
    }
    cleanup_queue().enqueue(context);
}

void cleanup_thread_body() {
    name_host_thread("Cleanup Thread");
    auto& queue = cleanup_queue();
    while (!threads::quit_requested()) {
        VireoThreadContext* context = nullptr;
        if (!queue.wait_dequeue_timed(context, std::chrono::milliseconds(10))) continue;
        if (context->host.joinable()) context->host.join();
        delete context;
    }
}

} // namespace

namespace threads {
void set_callbacks(const callbacks_t& callbacks) {
    thread_callbacks = callbacks;
}
void set_runtime_hooks(const runtime_hooks_t& hooks) {
    runtime_hooks = hooks;
}
bool quit_requested() {
    return runtime_hooks.quit_requested && runtime_hooks.quit_requested();
}
} // namespace threads

// ---- thread queues ---------------------------------------------------------------

void thread_queue_insert(uint8_t* rdram, uint32_t queue, uint32_t thread) {
    const int32_t priority = priority_of(rdram, thread);
    uint32_t* link = &queue_head(rdram, queue);
    // In front of the first thread of lower or equal priority.
    while (*link != 0 && priority_of(rdram, *link) > priority) {
        link = reinterpret_cast<tavrin_mem_u32*>(tavrin::guest_pointer(rdram, *link + os_thread::next));
    }
    set_next(rdram, thread, *link);
    *link = thread;
    set_queue(rdram, thread, queue);
}

uint32_t thread_queue_pop(uint8_t* rdram, uint32_t queue) {
    uint32_t& head = queue_head(rdram, queue);
    const uint32_t thread = head;
    head = next_of(rdram, thread);
    set_queue(rdram, thread, 0);
    return thread;
}

bool thread_queue_remove(uint8_t* rdram, uint32_t queue, uint32_t thread) {
    if (queue == 0) return false;
    uint32_t* link = &queue_head(rdram, queue);
    while (*link != 0) {
        if (*link == thread) {
            *link = next_of(rdram, thread);
            return true;
        }
        link = reinterpret_cast<tavrin_mem_u32*>(tavrin::guest_pointer(rdram, *link + os_thread::next));
    }
    return false;
}

bool thread_queue_empty(uint8_t* rdram, uint32_t queue) {
    return queue_head(rdram, queue) == 0;
}
uint32_t thread_queue_peek(uint8_t* rdram, uint32_t queue) {
    return queue_head(rdram, queue);
}

// ---- switching -------------------------------------------------------------------

void ready_thread(uint8_t* rdram, uint32_t thread) {
    thread_queue_insert(rdram, ready_queue, thread);
    set_flags(rdram, thread, 1);
}

void run_next_thread(uint8_t* rdram) {
    if (thread_queue_empty(rdram, ready_queue)) {
        tavrin::diagnostics::fatal("No threads left to run!", source_file, __LINE__, "run_next_thread");
    }
    signal_thread(rdram, thread_queue_pop(rdram, ready_queue));
}

void run_next_thread_and_wait(uint8_t* rdram) {
    run_next_thread(rdram);
    wait_for_own_turn(rdram);
}

void resume_thread_and_wait(uint8_t* rdram, uint32_t thread) {
    signal_thread(rdram, thread);
    wait_for_own_turn(rdram);
}

void check_preemption(uint8_t* rdram) {
    const uint32_t self = tls_current_thread;
    // The boot code has no thread of its own to put aside.
    if (self == 0 || thread_queue_empty(rdram, ready_queue)) return;
    const uint32_t head = thread_queue_peek(rdram, ready_queue);
    if (priority_of(rdram, head) <= priority_of(rdram, self)) return;
    thread_queue_pop(rdram, ready_queue);
    ready_thread(rdram, self);
    resume_thread_and_wait(rdram, head);
}

// ---- thread operations -----------------------------------------------------------

void create_thread(uint8_t* rdram, uint32_t thread, int32_t id, uint32_t entry, uint32_t argument,
                   uint32_t stack_pointer, int32_t priority) {
    set_next(rdram, thread, 0);
    set_queue(rdram, thread, 0);
    tavrin::write_u32(rdram, thread + os_thread::priority, static_cast<uint32_t>(priority));
    tavrin::write_u32(rdram, thread + os_thread::id, static_cast<uint32_t>(id));
    set_flags(rdram, thread, 0);
    tavrin::write_u32(rdram, thread + os_thread::start_sp, stack_pointer - 16);

    auto* context = new VireoThreadContext;
    store_host_context(rdram, thread, context);
    context->host = std::thread(thread_body, rdram, thread, entry, argument, context);
    context->start_signal.wait();
}

void start_thread(uint8_t* rdram, uint32_t thread) {
    if (tls_current_thread != 0) {
        ready_thread(rdram, thread);
        check_preemption(rdram);
        return;
    }
    // The boot code's first starts: the thread runs at once, beside the boot code.
    set_flags(rdram, thread, 1);
    signal_thread(rdram, thread);
}

void stop_thread(uint8_t* rdram, uint32_t thread) {
    if (tls_current_thread == 0) return; // the boot code has no thread to stop
    if (thread == 0 || thread == tls_current_thread) run_next_thread_and_wait(rdram);
}

void destroy_thread(uint8_t* rdram, uint32_t thread) {
    if (thread == 0 || thread == tls_current_thread) throw thread_terminated{};
    if (flags_of(rdram, thread) != 0) thread_queue_remove(rdram, queue_of(rdram, thread), thread);
    if (VireoThreadContext* context = load_host_context(rdram, thread)) {
        store_host_context(rdram, thread, nullptr);
        context->run_signal.signal();
    }
}

void set_thread_priority(uint8_t* rdram, uint32_t thread, int32_t priority) {
    const uint32_t target = thread == 0 ? tls_current_thread : thread;
    if (target == 0) return; // the boot code has no record
    if (priority_of(rdram, target) == priority) return;
    tavrin::write_u32(rdram, target + os_thread::priority, static_cast<uint32_t>(priority));
    if (target != tls_current_thread && flags_of(rdram, target) != 0) {
        const uint32_t queue = queue_of(rdram, target);
        if (queue != 0 && thread_queue_remove(rdram, queue, target))
            thread_queue_insert(rdram, queue, target);
    }
    check_preemption(rdram);
}

// ---- thread-local state and names ------------------------------------------------

uint32_t current_thread() {
    return tls_current_thread;
}
bool is_game_thread() {
    return tls_is_game_thread;
}
void set_is_game_thread() {
    tls_is_game_thread = true;
}

std::string get_game_thread_name(const OSThread* thread) {
    if (thread_callbacks.get_game_thread_name) return thread_callbacks.get_game_thread_name(thread);
    return "Game Thread " + std::to_string(thread->id);
}

void start_cleanup_thread() {
    cleanup_thread = std::thread(cleanup_thread_body);
}

void join_cleanup_thread() {
    if (cleanup_thread.joinable()) cleanup_thread.join();
}

} // namespace vireomodern

// ---- console-OS replacements -----------------------------------------------------
