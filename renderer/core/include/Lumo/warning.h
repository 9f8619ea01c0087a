// A renderer warning, kept per workload and shown by the inspector (developer mode only;
// never printed).
#pragma once

#include <cstdint>
#include <string>

namespace Lumo {

struct Warning {
    enum Kind : int32_t { LoadOperation = 0, TextureTile = 1, DrawCall = 2 };

    int32_t kind = LoadOperation;
    std::string message;
    // Workload-wide index (load operation or texture tile) for kinds 0 and 1.
    uint64_t index = 0;
    // Kind 2: framebuffer pair, projection and draw-call index.
    uint32_t pairIndex = 0;
    uint32_t projectionIndex = 0;
    uint32_t drawCallIndex = 0;

    // Sets the message to the printf-formatted text (measured first, then filled) and returns
    // the warning.
    static Warning& format(Warning& warning, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

} // namespace Lumo
