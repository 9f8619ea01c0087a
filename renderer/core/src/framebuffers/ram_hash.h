// XXH3-64 of framebuffer RAM images, with the widest vector unit the processor has (the
// result is the same whichever is used).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Lumo {

uint64_t ramHash(const void* data, size_t length);

// Each built in a file of its own with that vector unit enabled; only called when the
// processor has it.
uint64_t ramHashAvx2(const void* data, size_t length);
uint64_t ramHashAvx512(const void* data, size_t length);

} // namespace Lumo
