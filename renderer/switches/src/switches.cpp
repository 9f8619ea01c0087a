/*
 * Holds the two switches as separate atomics, so threads can set and read them without a mutex.
 */
#include "Lumo/switches.hpp"

#include <atomic>
#include <cstdint>

namespace Lumo {
namespace {
std::atomic<uint8_t> always_write_framebuffer_ram_changes{0};
std::atomic<uint8_t> rect_auto_alignment{0};
} // namespace

void setAlwaysWriteFramebufferRAMChanges(bool on) {
    always_write_framebuffer_ram_changes.store(on ? 1 : 0);
}

bool isAlwaysWriteFramebufferRAMChangesEnabled() {
    return always_write_framebuffer_ram_changes.load() != 0;
}

// The cast keeps the low byte and with it bit 0: 257 is stored as 1.
void setRectAutoAlignment(int value) {
    rect_auto_alignment.exchange(static_cast<uint8_t>(value));
}

bool isRectAutoAlignmentEnabled() {
    return (rect_auto_alignment.load() & 1) != 0;
}

} // namespace Lumo
