// Records the command-buffer calls the back end makes, by standing in for volk's vkCmd* entry
// points, and passes each on to the driver, so that what is recorded also runs, under the
// validation layer, on the machine's device. Ray tracing and acceleration-structure builds are
// recorded only: the machine's device has neither.
#pragma once

#include <volk.h>

#include <string>
#include <vector>

namespace varnel::test {

struct RecordedCall {
    std::string name;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    // Scalar arguments in call order (handles, counts, flags, offsets).
    std::vector<uint64_t> args;
    std::vector<VkBufferMemoryBarrier> bufferBarriers;
    std::vector<VkImageMemoryBarrier> imageBarriers;
    std::vector<VkBuffer> buffers;
    std::vector<VkDeviceSize> offsets;
    std::vector<VkViewport> viewports;
    std::vector<VkRect2D> scissors;
    std::vector<VkClearAttachment> clearAttachments;
    std::vector<VkClearRect> clearRects;
    std::vector<VkBufferCopy> bufferCopies;
    std::vector<VkBufferImageCopy> bufferImageCopies;
    std::vector<VkImageCopy> imageCopies;
    std::vector<VkImageResolve> imageResolves;
    std::vector<float> floats;
    std::vector<uint8_t> bytes;
    VkRenderPassBeginInfo renderPassBegin = {};
    VkCommandBufferBeginInfo commandBufferBegin = {};
    VkAccelerationStructureBuildGeometryInfoKHR buildInfo = {};
    std::vector<VkAccelerationStructureGeometryKHR> geometries;
    std::vector<VkAccelerationStructureBuildRangeInfoKHR> buildRanges;
    VkStridedDeviceAddressRegionKHR regions[4] = {};
};

// Installs the recording entry points for its lifetime. One recorder at a time.
class CommandRecorder {
public:
    CommandRecorder();
    ~CommandRecorder();
    CommandRecorder(const CommandRecorder&) = delete;
    CommandRecorder& operator=(const CommandRecorder&) = delete;

    const std::vector<RecordedCall>& calls() const;
    void clear();
    // Names of the recorded calls in order, without the "vkCmd" prefix.
    std::vector<std::string> names() const;
    // The calls with that name (without "vkCmd"), in order.
    std::vector<RecordedCall> named(const std::string& name) const;
    // Number of calls with that name.
    size_t count(const std::string& name) const;
    // Result vkBeginCommandBuffer / vkEndCommandBuffer answer instead of calling the driver
    // (VK_SUCCESS: call the driver).
    static void failBeginWith(VkResult result);
    static void failEndWith(VkResult result);
};

} // namespace varnel::test
