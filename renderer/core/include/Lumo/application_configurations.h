// The renderer's two non-persistent configuration records: what the emulation does and which
// fixes it applies. The host and the inspector change them; the application publishes them.
#pragma once

#include <cstdint>

namespace Lumo {

struct EmulatorConfiguration {
    bool ditherPostBlendNoise = true;
    bool ditherPostBlendNoiseNegative = false;
    bool framebufferRenderToRAM = true;
    bool framebufferCopyWithGPU = true;
    bool operator==(const EmulatorConfiguration&) const = default;
};

struct EnhancementConfiguration {
    enum PresentationMode : int32_t { Console = 0, SkipBuffering = 1, PresentEarly = 2 };

    bool framebufferReinterpretationFixULS = true;
    int32_t presentationMode = SkipBuffering;
    bool removeBlackBorders = true;
    bool rectFixLRWithScissor = true;
    bool f3dexForceBranch = false;
    bool s2dexFixBilerpMismatch = true;
    bool s2dexFramebufferFastPath = true;
    bool texturesScaleLOD = false;
    bool operator==(const EnhancementConfiguration&) const = default;
};

} // namespace Lumo
