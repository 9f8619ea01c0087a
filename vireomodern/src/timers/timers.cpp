#include "vireomodern/timers.hpp"

#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "tavrin/console_call.hpp"
#include "tavrin/guest_memory.hpp"
#include "vireomodern/external_messages.hpp"
#include "vireomodern/threads.hpp"

namespace vireomodern {

// ---- time base ---------------------------------------------------------------------

host_clock::time_point get_start_time() {
    static const host_clock::time_point start = host_clock::now();
    return start;
}

namespace {
// Reads the start time during static initialisation, before main.
[[maybe_unused]] const host_clock::time_point start_time_at_load = get_start_time();
} // namespace

uint64_t time_since_start() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(host_clock::now() - get_start_time()).count());
}

uint64_t get_count() {
    return ns_to_ticks(time_since_start());
}

host_clock::time_point ticks_to_time_point(uint64_t ticks) {
    return get_start_time() + std::chrono::nanoseconds(ticks_to_us(ticks) * 1000);
}

uint32_t get_rate_factor() {
    return 1;
}

void sleep_milliseconds(uint32_t ms) {
    if (ms == 0) return;
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

void sleep_until(host_clock::time_point deadline) {
    // std::this_thread::sleep_until resumes after signals and sleeps on the same clock.
    while (host_clock::now() < deadline)
        std::this_thread::sleep_until(deadline);
}

// ---- timer set ---------------------------------------------------------------------

void TimerSet::add(const ArmedTimer& timer) {
    remove(timer.address);
    order_.emplace(timer.value, timer.address);
    timers_[timer.address] = timer;
}

bool TimerSet::remove(uint32_t address) {
    auto it = timers_.find(address);
    if (it == timers_.end()) return false;
    order_.erase({it->second.value, address});
    timers_.erase(it);
    return true;
}

const ArmedTimer& TimerSet::first() const {
    return timers_.at(order_.begin()->second);
}

ArmedTimer TimerSet::take_first() {
    const ArmedTimer timer = first();
    remove(timer.address);
    return timer;
}

// ---- timer thread ------------------------------------------------------------------

namespace {

struct AddTimerAction {
    ArmedTimer timer;
};
struct RemoveTimerAction {
    uint32_t address;
};
using TimerAction = std::variant<AddTimerAction, RemoveTimerAction>;

// The timer thread's channel: many producers (console threads), one consumer. Its
// timed wait runs on the monotonic clock, so deadlines hold when the wall clock steps.
class TimerChannel {
public:
    void post(const TimerAction& action) {
        {
            std::lock_guard lock(mutex_);
            actions_.push_back(action);
        }
        ready_.notify_one();
    }
    std::optional<TimerAction> try_take() {
        std::lock_guard lock(mutex_);
        return take_locked();
    }
    TimerAction wait_take() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !actions_.empty(); });
        return *take_locked();
    }
    std::optional<TimerAction> wait_take_until(host_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        ready_.wait_until(lock, deadline, [this] { return !actions_.empty(); });
        return take_locked();
    }

private:
    std::optional<TimerAction> take_locked() {
        if (actions_.empty()) return std::nullopt;
        TimerAction action = actions_.front();
        actions_.pop_front();
        return action;
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<TimerAction> actions_;
};

// Never destroyed: the detached timer thread may still wait on it while the process
// runs its static destructors.
TimerChannel& timer_channel() {
    static TimerChannel* channel = new TimerChannel;
    return *channel;
}

std::atomic<bool> timer_thread_started{false};
// The console's settable time: osGetTime returns the count minus this.
std::atomic<uint64_t> time_offset{0};

void apply_action(TimerSet& timers, const TimerAction& action) {
    if (const auto* add = std::get_if<AddTimerAction>(&action)) {
        timers.add(add->timer);
    } else {
        timers.remove(std::get<RemoveTimerAction>(action).address);
    }
}

// Works only on its own copies of the armed timers: it never reads or writes guest
// memory, so it may outlive the guest memory block.
void timer_thread_body() {
    prctl(PR_SET_NAME, "Timer Thread", 0, 0, 0);
    // Deadlines to the microsecond: no timer slack on this thread's waits.
    prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
    TimerChannel& channel = timer_channel();
    TimerSet timers;
    for (;;) {
        while (auto action = channel.try_take())
            apply_action(timers, *action);
        while (timers.empty())
            apply_action(timers, channel.wait_take());

        ArmedTimer timer = timers.take_first();
        const host_clock::time_point deadline = ticks_to_time_point(timer.value);
        if (host_clock::now() < deadline) {
            if (auto action = channel.wait_take_until(deadline)) {
                timers.add(timer);
                apply_action(timers, *action);
                continue;
            }
        }
        // After a quit nothing more is delivered.
        if (threads::quit_requested()) return;
        enqueue_external_message(timer.queue, timer.message, false, true);
        if (timer.interval != 0) {
            // From the time it was handled: a late expiry delays the following ones.
            timer.value = get_count() + timer.interval;
            timers.add(timer);
        }
    }
}

} // namespace

int32_t set_timer(uint8_t* rdram, uint32_t timer, uint64_t countdown, uint64_t interval, uint32_t queue,
                  uint32_t message) {
    ArmedTimer armed;
    armed.address = timer;
    armed.value = get_count() + (countdown != 0 ? countdown : interval);
    armed.interval = interval;
    armed.queue = queue;
    armed.message = message;
    std::memcpy(tavrin::guest_pointer(rdram, timer + os_timer::interval), &armed.interval, 8);
    std::memcpy(tavrin::guest_pointer(rdram, timer + os_timer::value), &armed.value, 8);
    tavrin::write_u32(rdram, timer + os_timer::mq, queue);
    tavrin::write_u32(rdram, timer + os_timer::msg, message);
    arm_timer(armed);
    return 0;
}

void arm_timer(const ArmedTimer& timer) {
    timer_channel().post(AddTimerAction{timer});
}

int32_t stop_timer(uint32_t timer) {
    timer_channel().post(RemoveTimerAction{timer});
    return 0;
}

void start_timer_thread(uint8_t*) {
    if (timer_thread_started.exchange(true)) return;
    std::thread(timer_thread_body).detach();
}

} // namespace vireomodern

// ---- console-OS replacements ---------------------------------------------------------

using namespace vireomodern;

using namespace tavrin::call;

extern "C" {

void osGetCount_tavrin(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = count_register(get_count());
}

void osGetTime_tavrin(uint8_t*, tavrin_context* ctx) {
    const uint64_t t = get_count() - time_offset.load(std::memory_order_relaxed);
    set_result64(ctx, t);
}

void osSetTime_tavrin(uint8_t*, tavrin_context* ctx) {
    time_offset.store(get_count() - first_u64(ctx), std::memory_order_relaxed);
}

void osSetTimer_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    // osSetTimer(timer, countdown (a2:a3), interval (stack), queue, message).
    const uint64_t countdown = second_u64(ctx);
    const uint64_t interval = pair(arg4(rdram, ctx), arg5(rdram, ctx));
    set_result(ctx, static_cast<uint32_t>(
                        set_timer(rdram, a0(ctx), countdown, interval, arg6(rdram, ctx), arg7(rdram, ctx))));
}

void osStopTimer_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result(ctx, static_cast<uint32_t>(stop_timer(a0(ctx))));
}

} // extern "C"
