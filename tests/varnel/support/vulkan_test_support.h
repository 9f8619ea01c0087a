// Support for tests that create real Vulkan devices.
//
// Before anything loads Vulkan, the Khronos validation layer is switched on through the
// loader's environment (VK_INSTANCE_LAYERS) with a settings file (VK_LAYER_SETTINGS_PATH)
// that sends its error reports to a log file of this process. Fixtures derived from
// ValidatedVulkanTest fail when a test added a validation error to that log. Set
// VARNEL_TEST_VALIDATION=0 to run without the layer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "varnel/vulkan_device.h"

namespace varnel::test {

// Whether the validation layer was switched on for this process.
bool validationEnabled();
// Current length of the validation log and the text added since `offset`.
size_t validationLogSize();
std::string validationLogSince(size_t offset);

// Replaces one of volk's entry points for the lifetime of the object.
template <typename PFN> class ScopedEntryPoint {
public:
    ScopedEntryPoint(PFN& slot, PFN replacement) : slot_(slot), saved_(slot) { slot_ = replacement; }
    ~ScopedEntryPoint() { slot_ = saved_; }
    ScopedEntryPoint(const ScopedEntryPoint&) = delete;
    ScopedEntryPoint& operator=(const ScopedEntryPoint&) = delete;
    PFN original() const { return saved_; }

private:
    PFN& slot_;
    PFN saved_;
};

class ValidatedVulkanTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Declares that the validation errors logged so far were expected by the test.
    std::string takeValidationLog();

    // Creates the interface and a device on the machine's driver; fails the test when either is missing.
    void createDevice(const std::string& preferredName = "");

    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    VulkanDevice* vulkanDevice = nullptr;

private:
    size_t logOffset_ = 0;
};

} // namespace varnel::test
