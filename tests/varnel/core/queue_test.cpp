// Command queues, fences and semaphores on the machine's driver.
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "vulkan_test_support.h"

using namespace varnel;
using namespace varnel::test;

namespace {

class VulkanQueueTest : public ValidatedVulkanTest {
protected:
    void SetUp() override {
        ValidatedVulkanTest::SetUp();
        createDevice();
    }
    VkFence fenceOf(const std::unique_ptr<RenderCommandFence>& fence) {
        return static_cast<VulkanCommandFence*>(fence.get())->vk;
    }
};

TEST_F(VulkanQueueTest, QueuesShareTheFamilyHardwareQueues) {
    const uint32_t directFamily = vulkanDevice->queueFamilyIndices[VulkanQueueTypeDirect];
    // A reference, so that the checks after the queues are destroyed see the current user sets and
    // not a copy from before.
    std::vector<VulkanQueue>& entries = vulkanDevice->queueFamilies[directFamily];
    std::vector<std::unique_ptr<RenderCommandQueue>> queues;
    // Five is one more than the limit of four hardware queues per family, so at least one entry
    // must take a second user.
    for (int i = 0; i < 5; i++) {
        queues.push_back(device->createCommandQueue(RenderCommandListType_DIRECT));
    }
    std::vector<uint32_t> used;
    for (const auto& queue : queues) {
        const auto* vulkanQueue = static_cast<VulkanCommandQueue*>(queue.get());
        EXPECT_EQ(vulkanQueue->familyIndex, directFamily);
        EXPECT_EQ(vulkanQueue->queue, &entries[vulkanQueue->queueIndex]);
        EXPECT_NE(vulkanQueue->queue->mutex, nullptr);
        used.push_back(vulkanQueue->queueIndex);
    }
    for (size_t i = 0; i < used.size(); i++) {
        // New queues go round the entries in turn: with 4 entries the indices are 0, 1, 2, 3, 0,
        // with 2 they are 0, 1, 0, 1, 0, and with a single entry all are 0.
        EXPECT_EQ(used[i], i % entries.size()) << "queue " << i;
    }

    // A queue of unknown type submits to the direct family.
    auto unknown = device->createCommandQueue(RenderCommandListType_UNKNOWN);
    EXPECT_EQ(static_cast<VulkanCommandQueue*>(unknown.get())->familyIndex, directFamily);
    // The copy queue is a temporary and is gone after this statement. Where copy and direct share
    // a family, a queue kept alive would still be listed as a user in the final check.
    EXPECT_EQ(static_cast<VulkanCommandQueue*>(device->createCommandQueue(RenderCommandListType_COPY).get())
                  ->familyIndex,
              vulkanDevice->queueFamilyIndices[VulkanQueueTypeCopy]);

    // Destroying the queues empties the entries' user sets; the mutexes stay.
    queues.clear();
    // This queue also occupies an entry of the direct family, so it has to go before the user sets
    // can be empty.
    unknown.reset();
    for (const VulkanQueue& entry : entries) {
        EXPECT_TRUE(entry.virtualQueues.empty());
        // Holds for every entry because five queues over at most four entries have used each one
        // at least once.
        EXPECT_NE(entry.mutex, nullptr);
    }
}

TEST_F(VulkanQueueTest, WaitingResetsTheFence) {
    auto queue = device->createCommandQueue(RenderCommandListType_DIRECT);
    auto fence = device->createCommandFence();
    ASSERT_NE(fenceOf(fence), VK_NULL_HANDLE);
    EXPECT_EQ(vkGetFenceStatus(vulkanDevice->vk, fenceOf(fence)), VK_NOT_READY) << "created unsignalled";

    for (int round = 0; round < 3; round++) {
        // A submission without command lists still signals its fence. Reusing the same fence in
        // each round is allowed only because the wait resets it: Vulkan requires an unsignalled
        // fence at submission.
        queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
        EXPECT_EQ(vkGetFenceStatus(vulkanDevice->vk, fenceOf(fence)), VK_NOT_READY) << "round " << round;
    }
}

// A second wait after one submission blocks. Only a new submission could release it, and
// submitting with a fence that another thread is waiting on is not allowed, so the blocked
// wait runs in a child process whose watchdog thread ends it.
TEST_F(VulkanQueueTest, SecondWaitBlocksUntilTheNextSubmission) {
    // In this style the child starts the test program anew and runs this test from its beginning,
    // instead of forking a process in which the driver may already have threads. The device, the
    // first submission and the first wait are therefore repeated in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = device->createCommandQueue(RenderCommandListType_DIRECT);
    auto fence = device->createCommandFence();
    queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());

    // Distinct exit codes separate a wait that was still blocked when the watchdog fired from one
    // that came back.
    constexpr int StillBlocked = 42;
    constexpr int Returned = 43;
    EXPECT_EXIT(
        {
            std::thread watchdog([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                // _exit ends the process at once, without destructors or exit handlers, which
                // would otherwise touch objects the blocked thread is still using.
                _exit(StillBlocked);
            });
            watchdog.detach();
            queue->waitForCommandFence(fence.get());
            _exit(Returned);
        },
        testing::ExitedWithCode(StillBlocked), "");
}

VKAPI_ATTR VkResult VKAPI_CALL refusingQueueSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
    // Returns without touching the fence, so nothing is pending that could signal it later.
    return VK_ERROR_DEVICE_LOST;
}

// A refused submission leaves nothing that will signal its fence: the frame's wait after it (the
// present thread's, a worker's) returns instead of blocking for ever, and the fence serves the
// next submission as before. The waits run in a child process whose watchdog ends it if one
// blocks.
TEST_F(VulkanQueueTest, WaitAfterARefusedSubmissionReturns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = device->createCommandQueue(RenderCommandListType_DIRECT);
    auto fence = device->createCommandFence();

    constexpr int StillBlocked = 42;
    constexpr int Returned = 43;
    EXPECT_EXIT(
        {
            std::thread watchdog([] {
                // Longer than the 300 ms above because here the watchdog firing means failure, so
                // a slow machine needs time to finish; there it is the expected end of the test.
                std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                _exit(StillBlocked);
            });
            watchdog.detach();
            {
                ScopedEntryPoint<PFN_vkQueueSubmit> entry(vkQueueSubmit, refusingQueueSubmit);
                queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
            }
            queue->waitForCommandFence(fence.get());
            queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
            queue->waitForCommandFence(fence.get());
            _exit(vkGetFenceStatus(vulkanDevice->vk, fenceOf(fence)) == VK_NOT_READY ? Returned : 1);
        },
        testing::ExitedWithCode(Returned), "");
}

// What the stand-in for vkQueueSubmit saw.
struct SubmitRecord {
    uint32_t submitCount = 0;
    uint32_t commandBufferCount = 0;
    uint32_t waitCount = 0;
    std::vector<VkPipelineStageFlags> waitStages;
    uint32_t signalCount = 0;
    VkFence fence = VK_NULL_HANDLE;
};
// Filled without a lock, so recordingQueueSubmit suits only tests that submit from one thread.
std::vector<SubmitRecord> submits;
PFN_vkQueueSubmit realQueueSubmit = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL recordingQueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* infos,
                                                    VkFence fence) {
    SubmitRecord record;
    record.submitCount = count;
    // Details are taken from the first VkSubmitInfo only; with a count of 0 there is none to read,
    // and the zero defaults stand.
    if (count > 0) {
        record.commandBufferCount = infos[0].commandBufferCount;
        record.waitCount = infos[0].waitSemaphoreCount;
        // Vulkan takes one stage mask per wait semaphore, so the wait count is also the length of
        // this array. It is copied because it belongs to the caller.
        record.waitStages.assign(infos[0].pWaitDstStageMask,
                                 infos[0].pWaitDstStageMask + infos[0].waitSemaphoreCount);
        record.signalCount = infos[0].signalSemaphoreCount;
    }
    record.fence = fence;
    submits.push_back(record);
    return realQueueSubmit(queue, count, infos, fence);
}

TEST_F(VulkanQueueTest, SubmissionsCarryTheirSemaphoresAndFence) {
    submits.clear();
    ScopedEntryPoint<PFN_vkQueueSubmit> entry(vkQueueSubmit, recordingQueueSubmit);
    realQueueSubmit = entry.original();

    auto queue = device->createCommandQueue(RenderCommandListType_DIRECT);
    auto fence = device->createCommandFence();
    auto first = device->createCommandSemaphore();
    auto second = device->createCommandSemaphore();
    RenderCommandSemaphore* signals[] = {first.get(), second.get()};

    queue->executeCommandLists(nullptr, 0);
    queue->executeCommandLists(nullptr, 0, nullptr, 0, signals, 2, nullptr);
    // Waits for the two semaphores that the previous call signals, so each signal is paired with
    // one wait and both semaphores end up unsignalled.
    queue->executeCommandLists(nullptr, 0, signals, 2, nullptr, 0, fence.get());
    // The fence belongs to the last submission on this queue and so covers the two before it. Once
    // it has signalled, the semaphores are no longer in use and may be destroyed at the end of the
    // test.
    queue->waitForCommandFence(fence.get());

    ASSERT_EQ(submits.size(), 3u);
    // Even a call with nothing to do makes one submission with one empty VkSubmitInfo.
    EXPECT_EQ(submits[0].submitCount, 1u);
    EXPECT_EQ(submits[0].commandBufferCount, 0u);
    EXPECT_EQ(submits[0].waitCount, 0u);
    EXPECT_EQ(submits[0].signalCount, 0u);
    EXPECT_EQ(submits[0].fence, VK_NULL_HANDLE);
    EXPECT_EQ(submits[1].signalCount, 2u);
    EXPECT_EQ(submits[1].waitCount, 0u);
    EXPECT_EQ(submits[2].waitCount, 2u);
    EXPECT_EQ(submits[2].waitStages,
              (std::vector<VkPipelineStageFlags>(2, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT)));
    EXPECT_EQ(submits[2].signalCount, 0u);
    EXPECT_EQ(submits[2].fence, fenceOf(fence));
}

// Two threads submitting through queues that share a hardware queue never meet inside vkQueueSubmit.
std::atomic<int> insideSubmit{0};
// The highest value insideSubmit has reached. It must be kept separately because insideSubmit is
// back at 0 when the threads are done.
std::atomic<int> mostInsideSubmit{0};

VKAPI_ATTR VkResult VKAPI_CALL exclusiveQueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* infos,
                                                    VkFence fence) {
    // The increment yields the new value: a thread alone in here gets 1, one that overlaps another
    // gets 2.
    const int inside = ++insideSubmit;
    int most = mostInsideSubmit.load();
    // Raises the maximum without a lock. When the exchange fails it loads the current maximum into
    // most, so the loop tries again only while this thread's value is still higher; a spurious
    // failure just costs another round.
    while (inside > most && !mostInsideSubmit.compare_exchange_weak(most, inside)) {
    }
    for (int i = 0; i < 50; i++) {
        std::this_thread::yield(); // widen the window in which an overlap would show
    }
    const VkResult result = realQueueSubmit(queue, count, infos, fence);
    // Counted down only after the real call has returned, so the whole driver call lies within the
    // measured span.
    --insideSubmit;
    return result;
}

TEST_F(VulkanQueueTest, SharedHardwareQueueSerialisesSubmissions) {
    auto a = device->createCommandQueue(RenderCommandListType_DIRECT);
    auto b = device->createCommandQueue(RenderCommandListType_DIRECT);
    auto* queueA = static_cast<VulkanCommandQueue*>(a.get());
    auto* queueB = static_cast<VulkanCommandQueue*>(b.get());
    // With several hardware queues, keep creating queues until one lands on A's entry.
    std::vector<std::unique_ptr<RenderCommandQueue>> extra;
    // Earlier queues stay in extra because a destroyed one would free its entry, and the
    // least-used choice would then pick that entry again. With four entries A is on 0, B on 1, and
    // the extras land on 2, 3 and then 0, which matches. The size limit ends the loop if no match
    // turns up, and the check below then fails.
    while (queueB->queue != queueA->queue && extra.size() <= VulkanMaxQueuesPerFamily) {
        extra.push_back(device->createCommandQueue(RenderCommandListType_DIRECT));
        queueB = static_cast<VulkanCommandQueue*>(extra.back().get());
    }
    ASSERT_EQ(queueA->queue, queueB->queue);

    insideSubmit = 0;
    mostInsideSubmit = 0;
    // Installed before the threads start and removed after they are joined, so the global function
    // pointer does not change while they submit.
    ScopedEntryPoint<PFN_vkQueueSubmit> entry(vkQueueSubmit, exclusiveQueueSubmit);
    realQueueSubmit = entry.original();

    auto run = [this](RenderCommandQueue* queue) {
        // Each thread has its own fence, since a fence may belong to only one pending submission
        // at a time.
        auto fence = device->createCommandFence();
        for (int i = 0; i < 200; i++) {
            queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
            queue->waitForCommandFence(fence.get());
        }
    };
    std::thread first(run, queueA);
    std::thread second(run, queueB);
    first.join();
    second.join();
    EXPECT_EQ(mostInsideSubmit.load(), 1);
}

// Failing driver calls: one line each, and the object or work is left as the line says.
VKAPI_ATTR VkResult VKAPI_CALL failingCreateFence(VkDevice, const VkFenceCreateInfo*,
                                                  const VkAllocationCallbacks*, VkFence*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL failingCreateSemaphore(VkDevice, const VkSemaphoreCreateInfo*,
                                                      const VkAllocationCallbacks*, VkSemaphore*) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL failingQueueSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
    return VK_ERROR_DEVICE_LOST;
}
VKAPI_ATTR VkResult VKAPI_CALL failingWaitForFences(VkDevice, uint32_t, const VkFence*, VkBool32, uint64_t) {
    return VK_ERROR_DEVICE_LOST;
}

TEST_F(VulkanQueueTest, FailingCallsPrintOneLineAndLeaveNullHandles) {
    {
        ScopedEntryPoint<PFN_vkCreateFence> entry(vkCreateFence, failingCreateFence);
        testing::internal::CaptureStderr();
        auto fence = device->createCommandFence();
        // The code is the negative VkResult shown as 32 unsigned bits: -2 (out of device memory)
        // prints as 0xFFFFFFFE, -1 (out of host memory) as 0xFFFFFFFF and -4 (device lost) as
        // 0xFFFFFFFC.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "vkCreateFence failed with error code 0xFFFFFFFE.\n");
        // A driver failure does not yield a null object: the caller gets a fence object whose
        // handle is null, so a null check on the pointer alone does not reveal it.
        ASSERT_NE(fence, nullptr);
        EXPECT_EQ(fenceOf(fence), VK_NULL_HANDLE);
    }
    {
        ScopedEntryPoint<PFN_vkCreateSemaphore> entry(vkCreateSemaphore, failingCreateSemaphore);
        testing::internal::CaptureStderr();
        auto semaphore = device->createCommandSemaphore();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "vkCreateSemaphore failed with error code 0xFFFFFFFF.\n");
        ASSERT_NE(semaphore, nullptr);
        EXPECT_EQ(static_cast<VulkanCommandSemaphore*>(semaphore.get())->vk, VK_NULL_HANDLE);
    }
    auto queue = device->createCommandQueue(RenderCommandListType_DIRECT);
    auto fence = device->createCommandFence();
    {
        ScopedEntryPoint<PFN_vkQueueSubmit> entry(vkQueueSubmit, failingQueueSubmit);
        testing::internal::CaptureStderr();
        queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "vkQueueSubmit failed with error code 0xFFFFFFFC.\n");
        EXPECT_EQ(vkGetFenceStatus(vulkanDevice->vk, fenceOf(fence)), VK_NOT_READY)
            << "nothing was submitted";
    }
    queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
    // Waits through the driver directly, because waitForCommandFence would also reset the fence,
    // and the next block needs it still signalled to show that a failed wait leaves it alone.
    ASSERT_EQ(vkWaitForFences(vulkanDevice->vk, 1, std::array{fenceOf(fence)}.data(), VK_TRUE, UINT64_MAX),
              VK_SUCCESS);
    {
        ScopedEntryPoint<PFN_vkWaitForFences> entry(vkWaitForFences, failingWaitForFences);
        testing::internal::CaptureStderr();
        queue->waitForCommandFence(fence.get());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "vkWaitForFences failed with error code 0xFFFFFFFC.\n");
    }
    EXPECT_EQ(vkGetFenceStatus(vulkanDevice->vk, fenceOf(fence)), VK_SUCCESS)
        << "a failed wait does not reset";
    // With the real function back, this wait returns at once on the signalled fence.
    queue->waitForCommandFence(fence.get());
}

// The harness itself: an error that the layer reports reaches the test (a semaphore with
// reserved flags set, which the driver ignores).
TEST_F(VulkanQueueTest, ValidationErrorsReachTheTest) {
    if (!validationEnabled()) {
        GTEST_SKIP() << "validation layer switched off";
    }
    VkSemaphoreCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    // Vulkan defines no flags for this structure and requires 0, so a single set bit is enough for
    // the layer to report an error.
    createInfo.flags = 1;
    VkSemaphore semaphore = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateSemaphore(vulkanDevice->vk, &createInfo, nullptr, &semaphore), VK_SUCCESS);
    vkDestroySemaphore(vulkanDevice->vk, semaphore, nullptr);
    const std::string log = takeValidationLog();
    EXPECT_NE(log.find("Validation Error"), std::string::npos) << log;
    // The first search shows that an error arrived, this one that it concerns the flags set above
    // and not some other mistake.
    EXPECT_NE(log.find("VkSemaphoreCreateInfo-flags"), std::string::npos) << log;
}

} // namespace
