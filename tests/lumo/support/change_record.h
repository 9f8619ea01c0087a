// A change record for tests of the native target: a colour change image, a depth change image and a
// change mask of one size, in the formats the RAM-change passes write (colour as the target colour
// format, depth as 32-bit float, the mask as 8-bit unsigned integer, as the change pool makes them).
#pragma once

#include <cstdint>
#include <memory>

#include "Lumo/framebuffer.h"
#include "varnel/render_interface.h"

namespace lumo_test {

struct TestChangeRecord {
    std::unique_ptr<varnel::RenderTexture> color;
    std::unique_ptr<varnel::RenderTexture> depth;
    std::unique_ptr<varnel::RenderTexture> mask;

    TestChangeRecord(varnel::RenderDevice& device, uint32_t width, uint32_t height, bool highColor = false);
    bool valid() const { return color != nullptr && depth != nullptr && mask != nullptr; }
    // Both images and the mask; no sets (the native target binds the images itself).
    Lumo::FramebufferChangeView view() const;
};

} // namespace lumo_test
