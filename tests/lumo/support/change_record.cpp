/*
 * Creates three storage textures of one size and lends them out as a change view. The constructor
 * makes them in turn on the given device, and valid() tells afterwards whether all three exist.
 */
#include "change_record.h"

namespace lumo_test {

using namespace varnel;

namespace {

std::unique_ptr<RenderTexture> storageImage(RenderDevice& device, uint32_t width, uint32_t height,
                                            RenderFormat format) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension_TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = RenderTextureFlag_STORAGE | RenderTextureFlag_UNORDERED_ACCESS_VIEW;
    return device.createTexture(desc);
}

} // namespace

TestChangeRecord::TestChangeRecord(RenderDevice& device, uint32_t width, uint32_t height, bool highColor) {
    color = storageImage(device, width, height,
                         highColor ? RenderFormat_R16G16B16A16_UNORM : RenderFormat_R8G8B8A8_UNORM);
    depth = storageImage(device, width, height, RenderFormat_R32_FLOAT);
    mask = storageImage(device, width, height, RenderFormat_R8_UINT);
}

// The view holds raw pointers while the record keeps ownership, so it must not outlive the record.
// A texture that was not created shows up here as null.
Lumo::FramebufferChangeView TestChangeRecord::view() const {
    Lumo::FramebufferChangeView v;
    v.colorImage = color.get();
    v.depthImage = depth.get();
    v.maskImage = mask.get();
    return v;
}

} // namespace lumo_test
