// Creates the Vulkan interface and device without a window and prints what the renderer
// would see: the device names, the chosen device's description and its capability flags.
//   varnel_probe [preferred device name]
#include <cinttypes>
#include <cstdio>

#include "varnel/render_interface.h"
#include "varnel/vulkan_device.h"

namespace {

// The default branch also takes values outside the enumeration, so the %s in main is given a valid
// string whatever the driver reports.
const char* deviceTypeName(varnel::RenderDeviceType type) {
    switch (type) {
    case varnel::RenderDeviceType_INTEGRATED:
        return "integrated";
    case varnel::RenderDeviceType_DISCRETE:
        return "discrete";
    case varnel::RenderDeviceType_VIRTUAL:
        return "virtual";
    case varnel::RenderDeviceType_CPU:
        return "cpu";
    default:
        return "unknown";
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string preferred = argc > 1 ? argv[1] : "";
    // Declared before the device, so on return the device is destroyed first and the interface
    // that created it last.
    std::unique_ptr<varnel::RenderInterface> renderInterface = varnel::createVulkanInterface(nullptr);
    if (!renderInterface) {
        fprintf(stderr, "No Vulkan interface.\n");
        return 1;
    }
    printf("devices:\n");
    // The names are printed before a device is created, so the list still appears when creation
    // fails below and the exit status is 1.
    for (const std::string& name : renderInterface->getDeviceNames()) {
        printf("  %s\n", name.c_str());
    }
    std::unique_ptr<varnel::RenderDevice> device = renderInterface->createDevice(preferred);
    if (!device) {
        fprintf(stderr, "No Vulkan device.\n");
        return 1;
    }

    const varnel::RenderDeviceDescription& description = device->getDescription();
    printf("name: %s\n", description.name.c_str());
    printf("type: %s\n", deviceTypeName(description.type));
    // At least four hex digits, padded with zeros: 0x1AB prints as 0x01AB.
    printf("vendorId: 0x%04X\n", description.vendorId);
    // PRIX64 and PRIu64 expand to the length modifier the platform needs for a 64-bit value; a
    // plain %X or %u would read the wrong size.
    printf("driverVersion: 0x%" PRIX64 "\n", description.driverVersion);
    printf("dedicatedVideoMemory: %" PRIu64 "\n", description.dedicatedVideoMemory);

    const varnel::RenderDeviceCapabilities& caps = device->getCapabilities();
    printf("capabilities:\n");
    printf("  geometryShader %d\n", caps.geometryShader);
    printf("  raytracing %d\n", caps.raytracing);
    printf("  raytracingStateUpdate %d\n", caps.raytracingStateUpdate);
    printf("  sampleLocations %d\n", caps.sampleLocations);
    printf("  regionResolve %d\n", caps.regionResolve);
    printf("  descriptorIndexing %d\n", caps.descriptorIndexing);
    printf("  scalarBlockLayout %d\n", caps.scalarBlockLayout);
    printf("  bufferDeviceAddress %d\n", caps.bufferDeviceAddress);
    printf("  samplerMirrorClampToEdge %d\n", caps.samplerMirrorClampToEdge);
    printf("  presentWait %d\n", caps.presentWait);
    printf("  displayTiming %d\n", caps.displayTiming);
    printf("  maxTextureSize %" PRIu64 "\n", caps.maxTextureSize);
    printf("  preferHDR %d\n", caps.preferHDR);

    // Asked for one colour and one depth format only; another format may support other counts.
    printf("sampleCounts: color 0x%X, depth 0x%X\n",
           device->getSampleCountsSupported(varnel::RenderFormat_R8G8B8A8_UNORM),
           device->getSampleCountsSupported(varnel::RenderFormat_D32_FLOAT));

    // The queue members belong to the Vulkan class, not to the general device interface. The cast
    // is unchecked and holds only because the device comes from createVulkanInterface; with
    // another backend it would be undefined behaviour.
    const auto* vulkanDevice = static_cast<const varnel::VulkanDevice*>(device.get());
    printf("queueFamilies: direct %u, compute %u, copy %u\n", vulkanDevice->queueFamilyIndices[0],
           vulkanDevice->queueFamilyIndices[1], vulkanDevice->queueFamilyIndices[2]);
    // The position in the vector is the family number. Empty families are skipped, so the printed
    // numbers can have gaps: with queues in 0 and 2 only, the lines read family 0 and family 2.
    for (size_t family = 0; family < vulkanDevice->queueFamilies.size(); family++) {
        if (!vulkanDevice->queueFamilies[family].empty()) {
            printf("  family %zu: %zu hardware queue(s)\n", family,
                   vulkanDevice->queueFamilies[family].size());
        }
    }
    return 0;
}
