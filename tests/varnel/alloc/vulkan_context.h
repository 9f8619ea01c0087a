/*
 * Brings up Vulkan step by step in one constructor: loader, layers, instance, message callback,
 * physical device, queue family, logical device, function table and command pool. A checked step
 * that fails writes its reason to failure and returns, leaving the later handles null, so callers
 * test ok() before using the object. GPU jobs then go through run(), which records, submits and
 * waits in one call. Validation errors land in static storage shared by all contexts of the
 * process, and the destructor takes everything down in reverse order.
 */
#pragma once

// A Vulkan instance and device for the allocator's device tests and benchmark: validation
// layers when they are installed and wanted (every error message is counted), buffer device
// addresses when supported, one queue with a command pool for small GPU jobs.

#include <volk.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace varnel::alloc::testing {

// Owns the handles below, which are public so that tests can use them directly. Whatever is
// created from the device must be destroyed before this object, because the destructor destroys
// the device.
class VulkanContext {
public:
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    // Device-level functions, loaded for this device. The constructor loads global pointers for
    // instance-level functions alone, so device calls go through this table, which stays empty
    // until device creation has succeeded.
    VolkDeviceTable fn{};
    // True when the device reports the feature; the same value switches it on at device creation.
    bool bufferDeviceAddress = false;
    bool validation = false;
    std::string failure; // why no device could be made

    // A function-local static in an inline member gives one counter for the whole program, even
    // when several source files include this header.
    static std::atomic<int>& validationErrors() {
        static std::atomic<int> errors{0};
        return errors;
    }
    // Holds the text of the counted errors in order of arrival; warnings are printed but not kept.
    // Nothing in this class empties it.
    static std::vector<std::string>& validationMessages() {
        static std::vector<std::string> messages;
        return messages;
    }

    explicit VulkanContext(bool wantValidation = true) {
        // volk's function pointers are null until this succeeds, so it has to come before the
        // first Vulkan call.
        if (volkInitialize() != VK_SUCCESS) {
            failure = "no Vulkan loader";
            return;
        }
        uint32_t layerCount = 0;
        // Vulkan's two-call pattern: the first call asks for the count, the second fills a vector
        // of that size. Devices and queue families are listed the same way below.
        vkEnumerateInstanceLayerProperties(&layerCount, nullptr);
        std::vector<VkLayerProperties> layers(layerCount);
        vkEnumerateInstanceLayerProperties(&layerCount, layers.data());
        for (const auto& layer : layers) {
            if (wantValidation && std::strcmp(layer.layerName, "VK_LAYER_KHRONOS_validation") == 0) {
                validation = true;
            }
        }
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = "varnel";
        app.apiVersion = VK_API_VERSION_1_2;
        const char* layerName = "VK_LAYER_KHRONOS_validation";
        const char* extensionName = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
        VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        info.pApplicationInfo = &app;
        // The debug utils extension goes with the layer, since the messenger created further down
        // needs it. Without the layer the instance asks for neither, and a missing layer is not an
        // error.
        if (validation) {
            info.enabledLayerCount = 1;
            info.ppEnabledLayerNames = &layerName;
            info.enabledExtensionCount = 1;
            info.ppEnabledExtensionNames = &extensionName;
        }
        if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
            failure = "vkCreateInstance failed";
            return;
        }
        // Loads the instance-level pointers, among them the messenger and physical device
        // functions called next.
        volkLoadInstanceOnly(instance);
        if (validation) {
            VkDebugUtilsMessengerCreateInfoEXT messengerInfo{};
            messengerInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
            messengerInfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT |
                                            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
            messengerInfo.messageType =
                VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
            messengerInfo.pfnUserCallback = &onMessage;
            vkCreateDebugUtilsMessengerEXT(instance, &messengerInfo, nullptr, &messenger);
        }
        uint32_t count = 0;
        vkEnumeratePhysicalDevices(instance, &count, nullptr);
        std::vector<VkPhysicalDevice> devices(count);
        vkEnumeratePhysicalDevices(instance, &count, devices.data());
        for (VkPhysicalDevice candidate : devices) {
            VkPhysicalDeviceProperties properties{};
            vkGetPhysicalDeviceProperties(candidate, &properties);
            // Takes the first device in enumeration order that supports 1.2, with no preference
            // for a discrete GPU. The minimum is needed because the feature query below chains
            // VkPhysicalDeviceVulkan12Features.
            if (properties.apiVersion >= VK_API_VERSION_1_2) {
                physicalDevice = candidate;
                break;
            }
        }
        if (physicalDevice == VK_NULL_HANDLE) {
            failure = "no Vulkan 1.2 device";
            return;
        }
        uint32_t familyCount = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
        for (uint32_t i = 0; i < familyCount; ++i) {
            // A graphics queue also supports the transfer commands that copy jobs need. If no
            // family has the graphics bit, the index keeps its initial 0.
            if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
                queueFamily = i;
                break;
            }
        }
        VkPhysicalDeviceVulkan12Features features12{};
        features12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.pNext = &features12;
        vkGetPhysicalDeviceFeatures2(physicalDevice, &features);
        bufferDeviceAddress = features12.bufferDeviceAddress;
        // A second, zeroed structure goes to device creation, so buffer device address is the one
        // feature that can be switched on; passing the queried structure would enable all the 1.2
        // features the device reports.
        VkPhysicalDeviceVulkan12Features enable12{};
        enable12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        enable12.bufferDeviceAddress = bufferDeviceAddress;

        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queueInfo{};
        queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queueInfo.queueFamilyIndex = queueFamily;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        VkDeviceCreateInfo deviceInfo{};
        deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        deviceInfo.pNext = &enable12;
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        if (vkCreateDevice(physicalDevice, &deviceInfo, nullptr, &device) != VK_SUCCESS) {
            failure = "vkCreateDevice failed";
            return;
        }
        volkLoadDeviceTable(&fn, device);
        fn.vkGetDeviceQueue(device, queueFamily, 0, &queue);
        VkCommandPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        poolInfo.queueFamilyIndex = queueFamily;
        fn.vkCreateCommandPool(device, &poolInfo, nullptr, &commandPool);
    }

    // The null checks let a context that stopped half-way be destroyed as well. The messenger
    // outlives the device, so errors raised while the device is destroyed, such as objects still
    // alive, are reported and counted.
    ~VulkanContext() {
        if (device != VK_NULL_HANDLE) {
            fn.vkDestroyCommandPool(device, commandPool, nullptr);
            fn.vkDestroyDevice(device, nullptr);
        }
        if (messenger != VK_NULL_HANDLE) {
            vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
        }
        if (instance != VK_NULL_HANDLE) {
            vkDestroyInstance(instance, nullptr);
        }
    }

    // The device is the last handle whose creation is checked, so a non-null one means the
    // constructor got past each step that can set failure.
    bool ok() const { return device != VK_NULL_HANDLE; }

    // Records commands into a one-time command buffer, submits it and waits for it.
    void run(const std::function<void(VkCommandBuffer)>& record) {
        // Requires ok(). The call blocks until the GPU has finished, so the callback may capture
        // locals by reference and results may be read on return.
        VkCommandBufferAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        allocateInfo.commandPool = commandPool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        VkCommandBuffer cmd = VK_NULL_HANDLE;
        fn.vkAllocateCommandBuffers(device, &allocateInfo, &cmd);
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        fn.vkBeginCommandBuffer(cmd, &begin);
        // The callback just adds commands: it must leave the buffer open and close any render pass
        // it begins, because a barrier and the end of recording follow.
        record(cmd);
        // Waiting for the queue does not by itself make GPU writes visible to the CPU. This
        // barrier does so for transfer writes, so a test can read what a copy produced; writes by
        // other stages need a barrier of their own in the callback.
        VkMemoryBarrier barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                                &barrier, 0, nullptr, 0, nullptr);
        fn.vkEndCommandBuffer(cmd);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        fn.vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
        // No fence is passed to the submit, so this wait is what guarantees that the command
        // buffer is no longer pending when it is freed.
        fn.vkQueueWaitIdle(queue);
        fn.vkFreeCommandBuffers(device, commandPool, 1, &cmd);
    }

private:
    // Receives the errors and warnings selected by the severity mask in the constructor. Both
    // kinds are printed, but errors alone are counted and stored, so a warning cannot fail a test
    // that looks at the count.
    static VKAPI_ATTR VkBool32 VKAPI_CALL onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT,
                                                    const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
        if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
            ++validationErrors();
            validationMessages().push_back(data->pMessage ? data->pMessage : "");
        }
        std::fprintf(stderr, "validation: %s\n", data->pMessage ? data->pMessage : "");
        // VK_FALSE lets the Vulkan call that caused the message carry on.
        return VK_FALSE;
    }
};

} // namespace varnel::alloc::testing
