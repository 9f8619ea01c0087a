/*
 * Opens the Vulkan library, creates the instance and hands out devices. The constructor has a
 * fixed order: find the loader's entry point, let volk load the global functions, check
 * extensions, create the instance, then load the instance functions and list the device names. If
 * a step fails, it prints the reason and returns without an instance. The factory functions check
 * for that and return null, so callers get either a working object or nothing.
 */
#include "varnel/vulkan_device.h"

#include <dlfcn.h>

// After the Vulkan headers, so that SDL uses their handle types.
#include <SDL_vulkan.h>

#include <algorithm>
#include <cstdio>

namespace varnel {

namespace {

// RTLD_NOW resolves the library's symbols at once, so an unusable library fails here instead of at
// a later call. RTLD_LOCAL keeps its symbols out of the global lookup.
void* openLibrary(const char* fileName) {
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

// Yields null if the library lacks the symbol, which the constructor treats like a library that
// could not be opened.
PFN_vkGetInstanceProcAddr libraryGetInstanceProcAddr(void* library) {
    return reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
}

} // namespace

// The loader is passed around as a pair of functions, so a caller of createVulkanInterface can
// supply its own way of finding Vulkan.
const VulkanLibraryLoader& defaultVulkanLibraryLoader() {
    static const VulkanLibraryLoader loader = {openLibrary, libraryGetInstanceProcAddr};
    return loader;
}

// The base set, needed with or without a window. The constructor adds what SDL asks for when there
// is one.
const std::vector<std::string>& vulkanRequiredInstanceExtensions() {
    static const std::vector<std::string> names = {VK_KHR_SURFACE_EXTENSION_NAME};
    return names;
}

// A null window is allowed and skips the SDL query.
VulkanInterface::VulkanInterface(RenderWindow window, const VulkanLibraryLoader& loader) {
    // The library, then the global entry points through volk.
    void* library = nullptr;
    // The names are tried in order and the first library that opens is used.
    for (const char* name : VulkanLibraryNames) {
        library = loader.open(name);
        if (library != nullptr) {
            break;
        }
    }
    // A missing library and a library without the entry point end in the same error path.
    PFN_vkGetInstanceProcAddr getInstanceProcAddr =
        library != nullptr ? loader.getInstanceProcAddr(library) : nullptr;
    if (getInstanceProcAddr == nullptr) {
        fprintf(stderr, "volkInitialize failed with error code 0x%X.\n",
                static_cast<unsigned>(VK_ERROR_INITIALIZATION_FAILED));
        return;
    }
    // Must come before the first vk call, since volk's function pointers are unset until then.
    volkInitializeCustom(getInstanceProcAddr);

    appInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    appInfo.pApplicationName = "varnel";
    appInfo.applicationVersion = VK_MAKE_API_VERSION(0, 1, 0, 0);
    appInfo.pEngineName = "varnel";
    appInfo.engineVersion = VK_MAKE_API_VERSION(0, 1, 0, 0);
    // The device code calls vkGetPhysicalDeviceFeatures2 and vkGetPhysicalDeviceProperties2
    // without an instance extension, which works because they are core since Vulkan 1.1.
    appInfo.apiVersion = VK_API_VERSION_1_2;

    uint32_t offeredCount = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &offeredCount, nullptr);
    std::vector<VkExtensionProperties> offeredProperties(offeredCount);
    vkEnumerateInstanceExtensionProperties(nullptr, &offeredCount, offeredProperties.data());
    offeredProperties.resize(offeredCount);
    std::vector<std::string> offered;
    offered.reserve(offeredCount);
    for (const VkExtensionProperties& properties : offeredProperties) {
        offered.emplace_back(properties.extensionName);
    }

    // A copy, because the SDL names are appended and the shared static list must stay unchanged.
    std::vector<std::string> required = vulkanRequiredInstanceExtensions();
    if (window != nullptr) {
        unsigned int sdlCount = 0;
        // Called once for the count and once for the names. If either call fails, the list stays
        // at the base set.
        if (SDL_Vulkan_GetInstanceExtensions(window, &sdlCount, nullptr)) {
            std::vector<const char*> sdlNames(sdlCount);
            if (SDL_Vulkan_GetInstanceExtensions(window, &sdlCount, sdlNames.data())) {
                for (unsigned int i = 0; i < sdlCount; i++) {
                    required.emplace_back(sdlNames[i]);
                }
            }
        }
    }

    static const std::vector<std::string> optionalInstanceExtensions;
    const VulkanExtensionCheck check = checkVulkanExtensions(required, optionalInstanceExtensions, offered);
    if (!check.missing.empty()) {
        for (const std::string& name : check.missing) {
            fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
        }
        fprintf(stderr, "Unable to create instance. Required extensions are missing.\n");
        return;
    }

    std::vector<const char*> enabledNames;
    std::vector<std::string> enabledStrings;
    // SDL usually names VK_KHR_surface as well, which the base set already holds. Repeats are
    // dropped while the order of first appearance is kept.
    for (const std::string& name : required) {
        if (std::find(enabledStrings.begin(), enabledStrings.end(), name) == enabledStrings.end()) {
            enabledStrings.push_back(name);
        }
    }
    enabledStrings.insert(enabledStrings.end(), check.enabledOptional.begin(), check.enabledOptional.end());
    // Pointers are taken only after enabledStrings has stopped growing: a reallocation would move
    // the strings and leave earlier c_str() pointers dangling.
    for (const std::string& name : enabledStrings) {
        enabledNames.push_back(name.c_str());
    }

    VkInstanceCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    createInfo.pApplicationInfo = &appInfo;
    createInfo.enabledLayerCount = 0;
    createInfo.enabledExtensionCount = static_cast<uint32_t>(enabledNames.size());
    createInfo.ppEnabledExtensionNames = enabledNames.data();
    const VkResult result = vkCreateInstance(&createInfo, nullptr, &instance);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateInstance failed with error code 0x%X.\n", static_cast<unsigned>(result));
        // Keeps the destructor from destroying an instance that does not exist.
        instance = VK_NULL_HANDLE;
        return;
    }

    // Instance-level entry points; device-level calls go through the loader's dispatch so
    // that several devices may live in one process.
    volkLoadInstance(instance);
    capabilities.shaderFormat = RenderShaderFormat_SPIRV;

    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> physicalDevices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, physicalDevices.data());
    physicalDevices.resize(deviceCount);
    for (VkPhysicalDevice physicalDevice : physicalDevices) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(physicalDevice, &properties);
        // Uses the same filter as chooseVulkanDevice, so a device that selection would skip for
        // its type is not listed. Names are not made unique: two identical cards appear twice.
        if (isKnownVulkanDeviceType(properties.deviceType)) {
            deviceNames.emplace_back(properties.deviceName);
        }
    }
}

// Vulkan requires the devices created from an instance to be destroyed before it, so they must be
// released before this object.
VulkanInterface::~VulkanInterface() {
    if (instance != VK_NULL_HANDLE) {
        vkDestroyInstance(instance, nullptr);
    }
}

// An empty name leaves the choice to the score. The device keeps a plain pointer to this
// interface, which therefore has to outlive it.
std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string& preferredDeviceName) {
    auto device = std::make_unique<VulkanDevice>(this, preferredDeviceName);
    if (!device->isValid()) {
        return nullptr;
    }
    return device;
}

const std::vector<std::string>& VulkanInterface::getDeviceNames() const {
    return deviceNames;
}

const RenderInterfaceCapabilities& VulkanInterface::getCapabilities() const {
    return capabilities;
}

// Returns null if the constructor stopped early; the half-built interface is destroyed on the way
// out.
std::unique_ptr<RenderInterface> createVulkanInterface(RenderWindow window,
                                                       const VulkanLibraryLoader& loader) {
    auto renderInterface = std::make_unique<VulkanInterface>(window, loader);
    if (!renderInterface->isValid()) {
        return nullptr;
    }
    return renderInterface;
}

std::unique_ptr<RenderInterface> createVulkanInterface(RenderWindow window) {
    return createVulkanInterface(window, defaultVulkanLibraryLoader());
}

} // namespace varnel
