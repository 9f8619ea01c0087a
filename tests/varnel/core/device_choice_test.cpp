/*
 * Checks the decisions taken while a Vulkan device is set up: which physical device to use, which
 * extensions are absent, which queue family serves each purpose, how many queues to ask for, and
 * whether HDR is preferred. The functions work on plain names, flags and Vulkan structs built here
 * by hand, so no driver or device is involved. Larger sets of cases sit in tables whose text is
 * printed when a check fails, and the tests share no state.
 */
#include <gtest/gtest.h>

#include "varnel/vulkan_device_choice.h"

using namespace varnel;

namespace {

constexpr VkPhysicalDeviceType OTHER = VK_PHYSICAL_DEVICE_TYPE_OTHER;
constexpr VkPhysicalDeviceType INTEGRATED = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr VkPhysicalDeviceType DISCRETE = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr VkPhysicalDeviceType VIRTUAL = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
constexpr VkPhysicalDeviceType CPU = VK_PHYSICAL_DEVICE_TYPE_CPU;

// The score ranks devices when no name decides: discrete, integrated, virtual, CPU. OTHER scores
// 0, and a score of 0 never wins, as the next test shows.
TEST(VulkanDeviceChoice, TypeScores) {
    EXPECT_EQ(vulkanDeviceTypeScore(OTHER), 0u);
    EXPECT_EQ(vulkanDeviceTypeScore(INTEGRATED), 3u);
    EXPECT_EQ(vulkanDeviceTypeScore(DISCRETE), 4u);
    EXPECT_EQ(vulkanDeviceTypeScore(VIRTUAL), 2u);
    EXPECT_EQ(vulkanDeviceTypeScore(CPU), 1u);
}

TEST(VulkanDeviceChoice, ScoresNamesAndTies) {
    // Outside the core device types, which run from 0 to 4. Unlike OTHER, such a device is passed
    // over even when its name is the preferred one.
    const auto unknownType = static_cast<VkPhysicalDeviceType>(7);
    const struct {
        const char* what;
        std::vector<VulkanDeviceCandidate> devices;
        std::string preferred;
        // An index into devices, or -1 when none qualifies. With the unknown name "missing", CPU
        // scores 1 and virtual 2, so index 1 is expected.
        int expected;
    } cases[] = {
        {"no devices", {}, "", -1},
        {"discrete enumerated second wins", {{"igpu", INTEGRATED}, {"dgpu", DISCRETE}}, "", 1},
        {"two discrete: the first", {{"a", DISCRETE}, {"b", DISCRETE}}, "", 0},
        {"two discrete: the second by name", {{"a", DISCRETE}, {"b", DISCRETE}}, "b", 1},
        {"unknown name falls back to the score", {{"cpu", CPU}, {"vgpu", VIRTUAL}}, "missing", 1},
        {"ties keep the earlier device", {{"x", CPU}, {"y", CPU}}, "", 0},
        {"OTHER is never chosen by score", {{"odd", OTHER}}, "", -1},
        {"OTHER is chosen by name", {{"odd", OTHER}, {"cpu", CPU}}, "odd", 0},
        {"a name match ends the search", {{"cpu", CPU}, {"dgpu", DISCRETE}}, "cpu", 0},
        {"a name match may score lower", {{"dgpu", DISCRETE}, {"cpu", CPU}}, "cpu", 1},
        {"names match byte for byte", {{"GPU", DISCRETE}, {"gpu", INTEGRATED}}, "gpu", 1},
        {"a prefix is not a match", {{"gpu 2", CPU}, {"gpu", INTEGRATED}}, "gpu 2", 0},
        {"a prefix of the name is not a match", {{"gpu", CPU}, {"dgpu", DISCRETE}}, "gp", 1},
        {"unknown types are skipped even by name", {{"odd", unknownType}, {"cpu", CPU}}, "odd", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseVulkanDevice(c.devices, c.preferred), c.expected) << c.what;
    }
}

TEST(VulkanDeviceChoice, ExtensionSets) {
    const VulkanExtensionCheck check = checkVulkanExtensions(
        {"VK_KHR_swapchain", "VK_KHR_surface", "VK_KHR_swapchain"},
        {"VK_EXT_robustness2", "VK_EXT_a", "VK_EXT_b"}, {"VK_EXT_b", "VK_KHR_surface", "VK_EXT_robustness2"});
    // Required twice, but reported once.
    EXPECT_EQ(check.missing, (std::vector<std::string>{"VK_KHR_swapchain"}));
    // The order is that of the request, not of the available list, which has VK_EXT_b first.
    EXPECT_EQ(check.enabledOptional, (std::vector<std::string>{"VK_EXT_robustness2", "VK_EXT_b"}));

    const VulkanExtensionCheck complete = checkVulkanExtensions({"VK_KHR_surface"}, {}, {"VK_KHR_surface"});
    EXPECT_TRUE(complete.missing.empty());
    EXPECT_TRUE(complete.enabledOptional.empty());
}

VkQueueFamilyProperties family(VkQueueFlags flags, uint32_t count) {
    VkQueueFamilyProperties properties = {};
    properties.queueFlags = flags;
    properties.queueCount = count;
    return properties;
}

// An eligible family with fewer capability bits wins, even one already in use: G | C | T has 3 and
// beats G | C | T | S with 4, despite 1 queue against 16. Among equals an unused family or a
// larger queue count decides. With two identical G | C | T families DIRECT takes 0, COMPUTE the
// unused 1, and COPY, finding both used, goes back to 0.
TEST(VulkanDeviceChoice, QueueFamilies) {
    constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT,
                           S = VK_QUEUE_SPARSE_BINDING_BIT;
    const struct {
        const char* what;
        std::vector<VkQueueFamilyProperties> families;
        VulkanQueueFamilyChoice expected; // DIRECT, COMPUTE, COPY
    } cases[] = {
        {"a single family serves all three", {family(G | C | T, 1)}, {0, 0, 0}},
        {"compute-only family takes COMPUTE", {family(G | C | T, 1), family(C | T, 2)}, {0, 1, 1}},
        {"dedicated transfer family takes COPY",
         {family(G | C | T | S, 1), family(C | T | S, 4), family(T | S, 2)},
         {0, 1, 2}},
        {"the direct family is found after others",
         {family(T, 2), family(C | T, 2), family(G | C | T, 16)},
         {2, 1, 0}},
        {"fewer capability bits win over more queues",
         {family(G | C | T | S, 16), family(G | C | T, 1)},
         {1, 1, 1}},
        {"equal families: more queues win", {family(C | T, 1), family(C | T, 2)}, {0, 1, 1}},
        {"equal families: an unused one wins", {family(G | C | T, 1), family(G | C | T, 1)}, {0, 1, 0}},
        {"no eligible family: family 0", {family(T, 1)}, {0, 0, 0}},
        {"no families at all", {}, {0, 0, 0}},
        {"transfer bit is required", {family(G | C, 4), family(G | C | T, 1)}, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseVulkanQueueFamilies(c.families), c.expected) << c.what;
    }
}

// The result is the smaller of the family's queue count and 4.
TEST(VulkanDeviceChoice, QueueRequestsAreCappedAtFour) {
    EXPECT_EQ(vulkanQueueRequestCount(family(VK_QUEUE_TRANSFER_BIT, 1)), 1u);
    EXPECT_EQ(vulkanQueueRequestCount(family(VK_QUEUE_TRANSFER_BIT, 4)), 4u);
    EXPECT_EQ(vulkanQueueRequestCount(family(VK_QUEUE_TRANSFER_BIT, 16)), 4u);
}

TEST(VulkanDeviceChoice, DeviceLocalMemoryAndHDRPreference) {
    constexpr uint64_t MiB = 1024ull * 1024ull;
    const struct {
        const char* what;
        std::vector<std::pair<uint64_t, VkMemoryHeapFlags>> heaps;
        uint64_t largest;
        bool preferHDR;
    } cases[] = {
        {"exactly 512 MiB", {{512 * MiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}}, 512 * MiB, false},
        {"one byte more", {{512 * MiB + 1, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}}, 512 * MiB + 1, true},
        {"host heaps do not count",
         {{8192 * MiB, 0}, {256 * MiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}},
         256 * MiB,
         false},
        {"the largest device-local heap",
         {{256 * MiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}, {4096 * MiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}},
         4096 * MiB,
         true},
        {"no device-local heap", {{2048 * MiB, 0}}, 0, false},
    };
    for (const auto& c : cases) {
        VkPhysicalDeviceMemoryProperties memory = {};
        // Only the first memoryHeapCount entries count as heaps. The array in the struct has a
        // fixed size, so a case can list at most VK_MAX_MEMORY_HEAPS of them.
        memory.memoryHeapCount = static_cast<uint32_t>(c.heaps.size());
        for (size_t i = 0; i < c.heaps.size(); i++) {
            memory.memoryHeaps[i] = {c.heaps[i].first, c.heaps[i].second};
        }
        EXPECT_EQ(largestDeviceLocalHeap(memory), c.largest) << c.what;
        // HDR is preferred strictly above 512 MiB. Without a device-local heap the largest size is
        // 0, which gives false.
        EXPECT_EQ(vulkanPrefersHDR(largestDeviceLocalHeap(memory)), c.preferHDR) << c.what;
    }
}

} // namespace
