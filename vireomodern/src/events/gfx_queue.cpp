/*
 * Feeds the Gfx thread's queue and keeps unread screen updates from piling up in it. Every action
 * pushed here raises one shared push number, and the slot remembers which number the last screen
 * update got. While that update is still the newest push and has not been taken, a further tick
 * only overwrites the slot's registers; the Gfx thread collects them through take_screen_update
 * after it has dequeued the action.
 */
#include <atomic>
#include <mutex>

#include "internal.hpp"

namespace vireomodern::events {

namespace {

std::atomic<uint64_t> push_sequence{0};
std::atomic<bool> coalescing{true};

// The screen update queued last, while the Gfx thread has not taken it yet.
struct ScreenSlot {
    std::mutex mutex;
    bool pending = false;
    uint64_t sequence = 0; // push number of that action
    uint64_t index = 0;    // its number among screen updates
    uint64_t pushed = 0;   // screen updates queued
    uint64_t taken = 0;    // screen updates taken by the Gfx thread
    renderer::ViRegisters latest{};
};
ScreenSlot& slot() {
    static ScreenSlot s;
    return s;
}

// Call with the slot's mutex held. If the update got push number 5 and a task has since raised the
// count to 6, merging would show the new registers before that task runs, so a new action is
// needed.
bool coalescable(const ScreenSlot& s) {
    return coalescing.load(std::memory_order_relaxed) && s.pending &&
           s.sequence == push_sequence.load(std::memory_order_acquire);
}

} // namespace

namespace detail {

moodycamel::BlockingConcurrentQueue<GfxAction>& gfx_queue() {
    static moodycamel::BlockingConcurrentQueue<GfxAction> queue(gfx_queue_initial_capacity);
    return queue;
}

void take_screen_update(ScreenUpdateAction& action) {
    ScreenSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.taken++;
    // With two updates queued, index is 2. Taking the first makes taken 1, so it keeps its own
    // registers, and only the second receives the merged ones.
    if (s.pending && s.taken == s.index) {
        action.registers = s.latest;
        s.pending = false;
    }
}

void reset_gfx_queue() {
    GfxAction discard;
    while (gfx_queue().try_dequeue(discard)) {
    }
    ScreenSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.pending = false;
    s.pushed = s.taken = s.index = s.sequence = 0;
    push_sequence.store(0);
}

} // namespace detail

void push_gfx_action(const GfxAction& action) {
    // Counted before it is queued, so a tick that comes in between no longer merges into an update
    // ahead of this action.
    push_sequence.fetch_add(1, std::memory_order_acq_rel);
    detail::gfx_queue().enqueue(action);
}

bool push_vi_tick(const uint32_t* dummy_framebuffer, const renderer::ViRegisters& registers) {
    ScreenSlot& s = slot();
    std::lock_guard lock(s.mutex);
    if (coalescable(s)) {
        s.latest = registers;
        return false;
    }
    // The dummy workload goes in ahead of its screen update and raises the count first, so the
    // update's own number stays the newest.
    if (dummy_framebuffer != nullptr) {
        push_sequence.fetch_add(1, std::memory_order_acq_rel);
        detail::gfx_queue().enqueue(GfxAction{DummyWorkloadAction{*dummy_framebuffer}});
    }
    s.pushed++;
    s.pending = true;
    s.index = s.pushed;
    s.latest = registers;
    s.sequence = push_sequence.fetch_add(1, std::memory_order_acq_rel) + 1;
    detail::gfx_queue().enqueue(GfxAction{ScreenUpdateAction{registers}});
    return true;
}

bool push_screen_update(const renderer::ViRegisters& registers) {
    return push_vi_tick(nullptr, registers);
}

bool screen_update_pending() {
    ScreenSlot& s = slot();
    std::lock_guard lock(s.mutex);
    return coalescable(s);
}

void set_coalesce_screen_updates(bool on) {
    coalescing.store(on);
}

std::size_t gfx_queue_depth() {
    return detail::gfx_queue().size_approx();
}

} // namespace vireomodern::events
