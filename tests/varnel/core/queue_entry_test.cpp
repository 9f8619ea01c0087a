// How command queues share the hardware queues of a family (no device needed).
#include <gtest/gtest.h>

#include "varnel/vulkan_command_queue.h"

using namespace varnel;

namespace {

VulkanCommandQueue* fakeUser(uintptr_t n) {
    return reinterpret_cast<VulkanCommandQueue*>(n * 16);
}

TEST(VulkanQueueSharing, FiveQueuesOverFourEntriesWrapAround) {
    std::vector<VulkanQueue> entries(4);
    std::vector<uint32_t> chosen;
    for (uintptr_t i = 1; i <= 5; i++) {
        chosen.push_back(acquireVulkanQueue(entries, fakeUser(i)));
    }
    EXPECT_EQ(chosen, (std::vector<uint32_t>{0, 1, 2, 3, 0}));
    EXPECT_EQ(entries[0].virtualQueues.size(), 2u);
    for (const VulkanQueue& entry : entries) {
        EXPECT_NE(entry.mutex, nullptr) << "every used entry has its mutex";
    }
}

TEST(VulkanQueueSharing, MutexIsCreatedOnFirstUseAndKeptAfterRelease) {
    std::vector<VulkanQueue> entries(2);
    const uint32_t index = acquireVulkanQueue(entries, fakeUser(1));
    ASSERT_EQ(index, 0u);
    std::mutex* mutex = entries[0].mutex.get();
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(entries[1].mutex, nullptr);

    releaseVulkanQueue(entries, index, fakeUser(1));
    EXPECT_TRUE(entries[0].virtualQueues.empty());
    EXPECT_EQ(entries[0].mutex.get(), mutex);
    // The next user takes the same (first, now least used) entry and its existing mutex.
    EXPECT_EQ(acquireVulkanQueue(entries, fakeUser(2)), 0u);
    EXPECT_EQ(entries[0].mutex.get(), mutex);
}

TEST(VulkanQueueSharing, ReleasedEntryIsTheLeastUsed) {
    std::vector<VulkanQueue> entries(3);
    for (uintptr_t i = 1; i <= 6; i++) {
        acquireVulkanQueue(entries, fakeUser(i)); // two users on each entry
    }
    releaseVulkanQueue(entries, 2, fakeUser(3)); // user 3 went to entry 2
    EXPECT_EQ(acquireVulkanQueue(entries, fakeUser(7)), 2u);
    EXPECT_EQ(acquireVulkanQueue(entries, fakeUser(8)), 0u);
}

} // namespace
