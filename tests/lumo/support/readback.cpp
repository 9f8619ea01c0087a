/*
 * Brings GPU results back to host memory for the tests. The texture readers create a read-back
 * buffer, let runAndWait record and submit the copy, and map the buffer through readBuffer once
 * the fence wait has returned; mapping earlier could read bytes the GPU has not written yet.
 * swapRedBlue and savePng then work on plain host pixels.
 */
#include "readback.h"

#include <cstdlib>
#include <cstring>

#include "varnel/vulkan_buffer.h"
#include "varnel/vulkan_device.h"

namespace lumo_test {

using namespace varnel;

// Blocks until the queue is done, so record may capture locals by reference, and the list and
// fence can be released on return. record is not called when either could not be created.
void runAndWait(RenderDevice& device, RenderCommandQueue& queue,
                const std::function<void(RenderCommandList&)>& record) {
    std::unique_ptr<RenderCommandList> list = queue.createCommandList();
    std::unique_ptr<RenderCommandFence> fence = device.createCommandFence();
    if (list == nullptr || fence == nullptr) {
        return;
    }
    list->begin();
    record(*list);
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue.executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue.waitForCommandFence(fence.get());
}

std::vector<uint8_t> readBuffer(RenderBuffer& buffer, size_t bytes) {
    const void* mapped = buffer.map(0, nullptr);
    if (mapped == nullptr) {
        return {};
    }
    // Vulkan memory that is not host-coherent must be invalidated before the CPU reads it, and
    // that requires it to be mapped, hence the place after map. Buffers of other backends fail the
    // cast and skip this.
    if (auto* vulkanBuffer = dynamic_cast<VulkanBuffer*>(&buffer)) {
        vulkanBuffer->device->allocator->invalidateAllocation(vulkanBuffer->allocation, 0, VK_WHOLE_SIZE);
    }
    std::vector<uint8_t> data(bytes);
    // Copied out before unmap, after which the pointer is no longer valid. The buffer must hold at
    // least `bytes` bytes.
    std::memcpy(data.data(), mapped, bytes);
    buffer.unmap(0, nullptr);
    return data;
}

std::vector<uint8_t> readTexture(RenderDevice& device, RenderCommandQueue& queue, RenderTexture& texture,
                                 uint32_t width, uint32_t height, uint32_t bytesPerPixel) {
    // Widening width first makes the whole product size_t, so a large texture does not overflow 32
    // bits.
    const size_t bytes = size_t(width) * height * bytesPerPixel;
    std::unique_ptr<RenderBuffer> readback = device.createBuffer(RenderBufferDesc::ReadbackBuffer(bytes));
    if (readback == nullptr) {
        return {};
    }
    runAndWait(device, queue, [&](RenderCommandList& l) {
        const RenderTextureBarrier toCopy = {&texture, RenderTextureLayout_COPY_SOURCE};
        const RenderBufferBarrier readbackBarrier = {readback.get(), 0};
        // The texture has to be in the copy-source layout before the copy is recorded.
        l.barriers(RenderBarrierStage_COPY, &readbackBarrier, 1, &toCopy, 1);
        l.copyTextureRegion(
            RenderTextureCopyLocation::fromPlacedFootprint(readback.get(), width, height, 1, width),
            RenderTextureCopyLocation::fromSubresource(&texture));
        l.barriers(RenderBarrierStage_COPY, &readbackBarrier, 1, nullptr, 0);
    });
    return readBuffer(*readback, bytes);
}

// The caller supplies the size because rows may be padded: 16 rows of 30 RGBA8 texels at a
// rowWidth of 64 take 64 * 16 * 4 = 4096 bytes, padding included.
std::vector<uint8_t> readTextureMip(RenderDevice& device, RenderCommandQueue& queue, RenderTexture& texture,
                                    uint32_t mip, uint32_t width, uint32_t height, uint32_t rowWidth,
                                    size_t bytes) {
    std::unique_ptr<RenderBuffer> readback = device.createBuffer(RenderBufferDesc::ReadbackBuffer(bytes));
    if (readback == nullptr) {
        return {};
    }
    runAndWait(device, queue, [&](RenderCommandList& l) {
        const RenderTextureBarrier toCopy = {&texture, RenderTextureLayout_COPY_SOURCE};
        const RenderBufferBarrier readbackBarrier = {readback.get(), 0};
        l.barriers(RenderBarrierStage_COPY, &readbackBarrier, 1, &toCopy, 1);
        l.copyTextureRegion(
            RenderTextureCopyLocation::fromPlacedFootprint(readback.get(), width, height, 1, rowWidth),
            RenderTextureCopyLocation::fromSubresource(&texture, mip));
        l.barriers(RenderBarrierStage_COPY, &readbackBarrier, 1, nullptr, 0);
    });
    return readBuffer(*readback, bytes);
}

std::vector<uint8_t> swapRedBlue(std::vector<uint8_t> pixels) {
    // The i + 3 bound leaves an incomplete last pixel untouched: of 10 bytes, the final two stay
    // as they are.
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        std::swap(pixels[i], pixels[i + 2]);
    }
    return pixels;
}

std::string savePng(const std::string& name, uint32_t width, uint32_t height, const uint8_t* rgba) {
    const char* dir = std::getenv("LUMO_TEST_PNG_DIR");
    // An empty variable counts as unset, so no file is written at the root.
    if (dir == nullptr || *dir == 0) {
        return "";
    }
    const std::string path = std::string(dir) + "/" + name + ".png";
    return writePngFile(path, width, height, rgba) ? path : "";
}

} // namespace lumo_test
