// Shared pieces of the resource tests: a fixture with a device, one-shot command buffers on
// the device's queue, and recorders that stand in for volk's entry points.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "varnel/vulkan_buffer.h"
#include "varnel/vulkan_device.h"
#include "vulkan_test_support.h"

namespace varnel::test {

class ResourcesTest : public ValidatedVulkanTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Records commands into a fresh command buffer, submits it to the device's first queue and
    // waits for it.
    void submitAndWait(const std::function<void(VkCommandBuffer)>& record);

    // Upload -> `target` -> readback through two copies on the GPU; returns what came back.
    std::vector<uint32_t> roundTrip(VulkanBuffer& target, const std::vector<uint32_t>& words);

    VkCommandPool commandPool = VK_NULL_HANDLE;
};

// Standard error of `body`.
std::string stderrOf(const std::function<void()>& body);

} // namespace varnel::test
