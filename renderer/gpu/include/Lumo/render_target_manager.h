// The render targets of the workload and present threads, by framebuffer address. This version
// keeps the settings every target is made with; no target is made yet.
#pragma once

#include <cstdint>

#include "Lumo/multisampling.h"

namespace Lumo {

class RenderTargetManager {
public:
    void setMultisampling(const MultisamplingDesc& multisampling) { this->multisampling = multisampling; }
    void setUsesHDR(bool usesHDR) { this->usesHDR = usesHDR; }
    void destroyAll() { ++destroyCount; }

    MultisamplingDesc multisampling{};
    bool usesHDR = false;
    uint32_t destroyCount = 0;
};

} // namespace Lumo
