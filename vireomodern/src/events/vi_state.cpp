// The VI register state: the pending state the video calls change and the current one
// the last retrace showed, swapped by the VI thread.
#include <algorithm>

#include "internal.hpp"

namespace vireomodern::events {

// Has the same word layout as a mode in guest memory, so snapshot reads either through the same
// indices: word 1 is the control value, word 2 the width, word 10 the origin offset.
const uint32_t builtin_vi_mode[20] = {
    0x02000000, 0x311E, 0x140,      0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x200,      0,
    0x280,      0x400,  0x002501FF, 0x000E0204, 2,     0x280, 0x400,      0x002501FF, 0x000E0204, 2,
};

namespace {

constexpr uint32_t flag_black = 0x20;
constexpr uint32_t flag_repeat_line = 0x40;

// Control is held apart from the mode so that the special-feature bits can change it without
// writing to the mode's words. The defaults point at the built-in mode, so a state has a readable
// mode from the start.
struct ViState {
    const uint32_t* mode = builtin_vi_mode;
    uint32_t framebuffer = 0;
    uint32_t event_queue = 0;
    uint32_t event_message = 0;
    uint32_t flags = 0;
    uint32_t control = 0;
    uint32_t retrace_count = 1;
};

// Guarded by the events mutex.
ViState vi_states[2];
// Index of the shown state; the other one is pending. Flipping this bit swaps the two roles.
int current_vi = 0;

ViState& pending_state() {
    return vi_states[current_vi ^ 1];
}
ViState& current_state() {
    return vi_states[current_vi];
}

// Builds the register values from a state without changing it. Black zeroes only h_start. Repeat
// line drops the origin offset (0x280 in the built-in mode) and zeroes y_scale, so the same line
// is read again and again.
renderer::ViRegisters snapshot(const ViState& s) {
    const uint32_t* m = s.mode;
    renderer::ViRegisters r{};
    r.status = s.control;
    r.origin = physical_address(s.framebuffer) + ((s.flags & flag_repeat_line) ? 0 : m[10]);
    r.width = m[2];
    r.v_intr = m[14];
    r.v_current = 0;
    r.burst = m[3];
    r.v_sync = m[4];
    r.h_sync = m[5];
    r.leap = m[6];
    r.h_start = (s.flags & flag_black) ? 0 : m[7];
    r.v_start = m[12];
    r.v_burst = m[13];
    r.x_scale = m[8];
    r.y_scale = (s.flags & flag_repeat_line) ? 0 : m[11];
    return r;
}

} // namespace

namespace detail {

void vi_show_placeholder(uint32_t framebuffer) {
    std::lock_guard lock(events_mutex);
    ViState& p = pending_state();
    p.mode = builtin_vi_mode;
    p.control = 0x311E;
    p.framebuffer = framebuffer;
}

// The caller keeps the countdown between retraces. Starting at 1 with a retrace count of 2, the
// first retrace posts and sets it to 2, the second lowers it to 1, and the third posts again.
renderer::ViRegisters vi_retrace(bool game_running, uint32_t& countdown) {
    std::lock_guard lock(events_mutex);
    const renderer::ViRegisters registers = snapshot(pending_state());
    current_vi ^= 1;
    // The video calls change single fields of the pending state. Without this copy they would
    // build on the state from one retrace earlier and lose the latest changes.
    pending_state() = current_state();
    if (game_running) {
        if (--countdown == 0) {
            post(Registration{current_state().event_queue, current_state().event_message}, false);
            // A retrace count of 0 would wrap the countdown and silence the VI.
            countdown = std::max<uint32_t>(1, current_state().retrace_count);
        }
        post(ai_event, false);
    }
    return registers;
}

void reset_vi_state() {
    vi_states[0] = vi_states[1] = ViState{};
    current_vi = 0;
}

} // namespace detail

using detail::events_mutex;

void vi_set_event(uint32_t queue, uint32_t message, uint32_t retrace_count) {
    std::lock_guard lock(events_mutex);
    ViState& p = pending_state();
    p.event_queue = queue;
    p.event_message = message;
    p.retrace_count = retrace_count;
}

void vi_swap_buffer(uint32_t framebuffer) {
    std::lock_guard lock(events_mutex);
    pending_state().framebuffer = framebuffer;
}

void vi_set_mode(uint8_t* rdram, uint32_t mode_address) {
    std::lock_guard lock(events_mutex);
    ViState& p = pending_state();
    // Only the pointer is kept, so the mode's words must stay in place while a state uses them;
    // each retrace reads them again. Control is copied now, which discards earlier special-feature
    // changes. Address 0x80001000 becomes offset 0x1000 in rdram.
    p.mode = reinterpret_cast<const uint32_t*>(rdram + (mode_address - 0x80000000u));
    p.control = p.mode[1];
}

// Bits come in on/off pairs and are applied in order, so if both of a pair are given, off wins.
// Features not named keep their setting.
void vi_set_special_features(uint32_t bits) {
    std::lock_guard lock(events_mutex);
    ViState& p = pending_state();
    uint32_t& c = p.control;
    if (bits & 0x1) c |= 0x8;
    if (bits & 0x2) c &= ~0x8u;
    if (bits & 0x4) c |= 0x4;
    if (bits & 0x8) c &= ~0x4u;
    if (bits & 0x10) c |= 0x10;
    if (bits & 0x20) c &= ~0x10u;
    if (bits & 0x40) {
        // With control 0x311E, bit 0x40 gives 0x1301E. Bit 0x80 then clears 0x10000 and takes the
        // 0x300 bits back from the mode, which for the built-in mode restores 0x311E.
        c &= ~0x10300u;
        c |= 0x10000;
    }
    if (bits & 0x80) {
        c &= ~0x10000u;
        c |= p.mode[1] & 0x300;
    }
}

void vi_black(bool on) {
    std::lock_guard lock(events_mutex);
    ViState& p = pending_state();
    p.flags = on ? (p.flags | flag_black) : (p.flags & ~flag_black);
}

void vi_repeat_line(bool on) {
    std::lock_guard lock(events_mutex);
    ViState& p = pending_state();
    p.flags = on ? (p.flags | flag_repeat_line) : (p.flags & ~flag_repeat_line);
}

uint32_t vi_get_current_framebuffer() {
    std::lock_guard lock(events_mutex);
    return current_state().framebuffer;
}

// Equals the current framebuffer right after a retrace, until a swap or a placeholder changes the
// pending state.
uint32_t vi_get_next_framebuffer() {
    std::lock_guard lock(events_mutex);
    return pending_state().framebuffer;
}

} // namespace vireomodern::events
