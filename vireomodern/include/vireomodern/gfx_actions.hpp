#pragma once
// The Gfx thread's action queue: one lock-free multi-producer queue of actions, with a
// lightweight semaphore, consumed only by the Gfx thread.
#include <cstddef>
#include <cstdint>
#include <variant>

#include "vireomodern/os_task.hpp"
#include "vireomodern/renderer_context.hpp"

namespace vireomodern::events {

struct SpTaskAction {
    OSTask task; // a copy of the guest record
};
struct ScreenUpdateAction {
    renderer::ViRegisters registers;
};
struct UpdateConfigAction {};
struct DummyWorkloadAction {
    uint32_t framebuffer; // console address
};
static_assert(sizeof(SpTaskAction) == 64);
static_assert(sizeof(ScreenUpdateAction) == 56);
static_assert(sizeof(DummyWorkloadAction) == 4);

// Alternatives in this order.
using GfxAction = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction, DummyWorkloadAction>;

inline constexpr std::size_t gfx_queue_initial_capacity = 192;

void push_gfx_action(const GfxAction& action);

// The VI thread's screen update. While the screen update it queued last is still the
// newest queued action and the Gfx thread has not taken it, the new registers replace
// its payload instead of queueing another one (a slow renderer then sees the newest
// registers instead of a backlog). Returns false when it coalesced.
bool push_screen_update(const renderer::ViRegisters& registers);
// The same with the tick's placeholder workload queued just before the screen update;
// a coalesced tick queues neither (the pair stays together). Returns false when it
// coalesced.
bool push_vi_tick(const uint32_t* dummy_framebuffer, const renderer::ViRegisters& registers);
// True while a queued screen update could still take newer registers.
bool screen_update_pending();

// Coalescing is on by default; off queues every screen update as it comes.
void set_coalesce_screen_updates(bool on);

// Actions queued and not yet taken (approximate while producers run).
std::size_t gfx_queue_depth();

} // namespace vireomodern::events
