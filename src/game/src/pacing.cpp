// Frame pacing: the game runs one frame per N video refreshes, counted by the game's
// own VI counter.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "pellvane/glue.hpp"
#include "tavrin/guest_memory.hpp"

namespace pellvane {
namespace {

struct PacingState {
    uint32_t previous = 0;
    // Needed because 0 is also a possible counter value, so previous alone can't mark the first
    // call.
    bool has_previous = false;
};
// Only the running console thread paces.
PacingState pacing;

} // namespace

uint32_t parse_frame_refreshes(const char* text) {
    if (!text) return 2;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < 1 || value > 6) return 2;
    return static_cast<uint32_t>(value);
}

uint32_t get_frame_refreshes() {
    // Set once, on the first call: later changes to the environment have no effect, and the line
    // is printed once.
    static const uint32_t refreshes = [] {
        const uint32_t n = parse_frame_refreshes(std::getenv("PELLVANE_FRAME_REFRESHES"));
        std::fprintf(stderr, "[Pellvane] Running at one frame per %u refreshes\n", n);
        return n;
    }();
    return refreshes;
}

void pace_frame(uint8_t* rdram, uint32_t refreshes, void (*yield)(uint8_t* rdram, void* user), void* user) {
    uint32_t counter = tavrin::read_u32(rdram, vi_counter_address);
    if (pacing.has_previous) {
        // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFF to 1 counts as
        // 2. The counter must be able to advance during yield, or this never ends.
        while (counter - pacing.previous < refreshes) {
            yield(rdram, user);
            counter = tavrin::read_u32(rdram, vi_counter_address);
        }
    }
    // Stores the counter actually reached, so a late frame isn't made up for: with 2 refreshes,
    // arriving at 105 after 100 makes the next frame wait for 107.
    pacing.previous = counter;
    pacing.has_previous = true;
}

void reset_frame_pacing() {
    pacing = {};
}

} // namespace pellvane
