// Events triggered by mod code and the event slot table.
#include <algorithm>
#include <cstdio>

#include "tavrin/diagnostics.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/mod_events.hpp"

namespace tavrin::mods {

namespace {

// Indexed by global event index; each inner vector holds the callbacks of one event in the order
// they run.
std::vector<std::vector<CallbackEntry>> event_slots;

} // namespace

void set_event_count(size_t count) {
    event_slots.resize(count);
}

size_t get_event_count() {
    return event_slots.size();
}

// The table must already have been sized by set_event_count: at() throws for an index beyond it.
void register_event_callback(size_t event_index, size_t mod_index, tavrin_func_t* function) {
    event_slots.at(event_index).push_back({mod_index, function});
}

// The sort is stable, so several callbacks of one mod on the same event keep their registration
// order.
void sort_event_callbacks(const ModContext& context) {
    for (std::vector<CallbackEntry>& slot : event_slots) {
        std::stable_sort(slot.begin(), slot.end(), [&](const CallbackEntry& a, const CallbackEntry& b) {
            return context.get_mod_order_position(a.mod_index) < context.get_mod_order_position(b.mod_index);
        });
    }
}

void reset_events() {
    event_slots.clear();
}

} // namespace tavrin::mods

extern "C" void tavrin_trigger_event(uint8_t* rdram, tavrin_context* ctx, uint32_t event_index) {
    using tavrin::mods::event_slots;
    if (event_index >= event_slots.size()) {
        std::printf("Event %u triggered, but only %zu events have been registered!\n", event_index,
                    event_slots.size());
        std::fflush(stdout);
        tavrin::diagnostics::message("Encountered an error with loaded mods: event index out of bounds");
        tavrin::diagnostics::quick_exit(__FILE__, __LINE__, "tavrin_trigger_event", 1);
    }
    // The registers are put back after each callback, so every callback starts from the values at
    // the trigger and the triggering code gets its registers back unchanged. What callbacks write
    // to rdram stays.
    const tavrin_context saved = *ctx;
    for (const tavrin::mods::CallbackEntry& entry : event_slots[event_index]) {
        entry.function(rdram, ctx);
        *ctx = saved;
    }
}
