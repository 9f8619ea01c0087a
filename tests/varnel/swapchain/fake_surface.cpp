/*
 * Replaces the window system and the driver's swap-chain functions with fakes, so that a real
 * VulkanSwapChain can run without either. The fakes are plain functions without a context
 * argument, so they reach the running test's FakeSurface through the `current` pointer, reading
 * their answers from it and recording calls in it. SetUp resets that state, swaps the entry points
 * and only then builds the interface, device and queue, which receive made-up handles. TearDown
 * goes the opposite way: the objects are destroyed while the fakes are still installed, then the
 * real entry points return and `current` is cleared.
 */
#include "fake_surface.h"

#include <functional>
#include <thread>

namespace varnel::test {

namespace {

// Set from SetUp to TearDown. The fakes dereference it without a check, so none of them may be
// called outside that span.
FakeSurface* current = nullptr;
// Starts above zero so that no made-up handle equals VK_NULL_HANDLE. It is not reset between
// tests, and each handle gets the next number: 0x1000, 0x1001 and so on.
uint64_t nextHandle = 0x1000;

template <typename Handle> Handle makeHandle() {
    return reinterpret_cast<Handle>(static_cast<uintptr_t>(nextHandle++));
}

bool fakeCreateSurface(RenderWindow, VkInstance, VkSurfaceKHR* surface) {
    if (!current->createSurfaceOk) {
        return false;
    }
    // Remembers only the newest surface. When a test builds a second swap chain, this handle
    // replaces the first one's.
    current->surface = makeHandle<VkSurfaceKHR>();
    *surface = current->surface;
    return true;
}

void fakeGetDrawableSize(RenderWindow, int* width, int* height) {
    *width = current->drawableWidth;
    *height = current->drawableHeight;
}

const char* fakeGetError() {
    return current->windowError.c_str();
}

// Reports no devices, so the VulkanDevice built in SetUp has no made-up handle to query while it
// is being constructed.
VKAPI_ATTR VkResult VKAPI_CALL fakeEnumeratePhysicalDevices(VkInstance, uint32_t* count, VkPhysicalDevice*) {
    *count = 0;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL fakeSurfaceSupport(VkPhysicalDevice, uint32_t, VkSurfaceKHR,
                                                  VkBool32* supported) {
    *supported = current->presentSupported;
    return current->supportResult;
}

VKAPI_ATTR VkResult VKAPI_CALL fakeSurfaceCapabilities(VkPhysicalDevice, VkSurfaceKHR,
                                                       VkSurfaceCapabilitiesKHR* capabilities) {
    *capabilities = current->capabilities;
    return VK_SUCCESS;
}

// Follows Vulkan's two-call pattern. A null `out` asks for the size; otherwise `*count` comes in
// as the capacity and goes out as the number written. With three entries and a capacity of 2, two
// are copied and the result is VK_INCOMPLETE.
template <typename T> VkResult answerList(const std::vector<T>& list, uint32_t* count, T* out) {
    if (out == nullptr) {
        *count = static_cast<uint32_t>(list.size());
        return VK_SUCCESS;
    }
    const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(list.size()));
    std::copy(list.begin(), list.begin() + n, out);
    *count = n;
    return n < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL fakeSurfaceFormats(VkPhysicalDevice, VkSurfaceKHR, uint32_t* count,
                                                  VkSurfaceFormatKHR* formats) {
    return answerList(current->formats, count, formats);
}

VKAPI_ATTR VkResult VKAPI_CALL fakePresentModes(VkPhysicalDevice, VkSurfaceKHR, uint32_t* count,
                                                VkPresentModeKHR* modes) {
    return answerList(current->presentModes, count, modes);
}

VKAPI_ATTR void VKAPI_CALL fakeDestroySurface(VkInstance, VkSurfaceKHR surface,
                                              const VkAllocationCallbacks*) {
    // Destroying an older surface after a newer one was created does not set the flag. This
    // happens when a test assigns a new swap chain over an old one, since the new one is built
    // first.
    if (surface == current->surface) {
        current->surfaceDestroyed = true;
    }
}

VKAPI_ATTR VkResult VKAPI_CALL fakeCreateSwapchain(VkDevice, const VkSwapchainCreateInfoKHR* info,
                                                   const VkAllocationCallbacks*, VkSwapchainKHR* swapChain) {
    // Recorded before the result is chosen, so a failed creation also shows up in `creates`, while
    // `created` holds successes only.
    current->creates.push_back(*info);
    // The record outlives this call, but the structures chained by the caller need not, so the
    // pointer is dropped.
    current->creates.back().pNext = nullptr;
    if (current->createSwapchainResult != VK_SUCCESS) {
        return current->createSwapchainResult;
    }
    *swapChain = makeHandle<VkSwapchainKHR>();
    current->created.push_back(*swapChain);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL fakeDestroySwapchain(VkDevice, VkSwapchainKHR swapChain,
                                                const VkAllocationCallbacks*) {
    current->destroyed.push_back(swapChain);
}

VKAPI_ATTR VkResult VKAPI_CALL fakeGetSwapchainImages(VkDevice, VkSwapchainKHR, uint32_t* count,
                                                      VkImage* images) {
    // Answers for the latest creation, whichever swap chain is passed in. The sum is unsigned and
    // wraps, which lets a test get fewer images than requested: 3 + 0xFFFFFFFF gives 2.
    const uint32_t made = current->creates.back().minImageCount + current->extraImages;
    if (images == nullptr) {
        *count = made;
        return VK_SUCCESS;
    }
    // Checked after the count query has returned, so an injected failure hits the call that
    // fetches the images and not the one that counts them.
    if (current->getImagesResult != VK_SUCCESS) {
        return current->getImagesResult;
    }
    for (uint32_t i = 0; i < *count && i < made; i++) {
        // Image handles depend only on the index, so tests can tell which image a texture wraps. A
        // recreated swap chain hands out the same values again.
        images[i] = reinterpret_cast<VkImage>(static_cast<uintptr_t>(0x10000 + i));
    }
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL fakeCreateImageView(VkDevice, const VkImageViewCreateInfo* info,
                                                   const VkAllocationCallbacks*, VkImageView* view) {
    current->views.push_back(*info);
    current->liveViews++;
    *view = makeHandle<VkImageView>();
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL fakeDestroyImageView(VkDevice, VkImageView view, const VkAllocationCallbacks*) {
    // Vulkan permits destroying a null view, so such a call must not disturb the balance of
    // `liveViews`.
    if (view != VK_NULL_HANDLE) {
        current->liveViews--;
    }
}

VKAPI_ATTR VkResult VKAPI_CALL fakeAcquire(VkDevice, VkSwapchainKHR swapChain, uint64_t timeout,
                                           VkSemaphore semaphore, VkFence fence, uint32_t* index) {
    // The index is written whatever the result is, so a test can see that it was passed through
    // even when the acquire fails.
    current->acquires.push_back({swapChain, timeout, semaphore, fence});
    *index = current->acquiredIndex;
    return current->acquireResult;
}

VKAPI_ATTR VkResult VKAPI_CALL fakeQueuePresent(VkQueue, const VkPresentInfoKHR* info) {
    FakeSurface::Present present = {};
    // With no semaphores the pointer may be null; the range is then empty and so is the vector.
    present.waitSemaphores.assign(info->pWaitSemaphores, info->pWaitSemaphores + info->waitSemaphoreCount);
    present.imageIndex = info->pImageIndices[0];
    // Walks the whole extension chain, so the present id is found wherever it sits. Without one,
    // the zero-initialised record keeps hasPresentId false.
    for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next != nullptr;
         next = next->pNext) {
        if (next->sType == VK_STRUCTURE_TYPE_PRESENT_ID_KHR) {
            const auto* presentId = reinterpret_cast<const VkPresentIdKHR*>(next);
            present.hasPresentId = presentId->swapchainCount == 1;
            present.presentId = presentId->pPresentIds[0];
        }
    }
    // Another thread can take the queue's mutex only when the present does not hold it.
    bool lockedElsewhere = false;
    // A thread must not call try_lock on a std::mutex it already owns, and the presenting thread
    // is expected to own this one. The probe therefore runs on its own thread and gives the mutex
    // straight back if it got it.
    std::thread probe([&] {
        lockedElsewhere = !current->queueMutex->try_lock();
        if (!lockedElsewhere) {
            current->queueMutex->unlock();
        }
    });
    // Joining first makes the probe's write to `lockedElsewhere` visible here.
    probe.join();
    present.queueLocked = lockedElsewhere;
    current->presents.push_back(present);
    return current->presentResult;
}

VKAPI_ATTR VkResult VKAPI_CALL fakeWaitForPresent(VkDevice, VkSwapchainKHR, uint64_t presentId,
                                                  uint64_t timeout) {
    current->waits.push_back({presentId, timeout});
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL fakeRefreshCycle(VkDevice, VkSwapchainKHR,
                                                VkRefreshCycleDurationGOOGLE* cycle) {
    current->refreshQueries++;
    // The duration is filled in even when the result is a failure, so code that ignored the result
    // would report a plausible rate.
    cycle->refreshDuration = current->refreshDuration;
    return current->refreshResult;
}

VKAPI_ATTR VkResult VKAPI_CALL fakeCreateSemaphore(VkDevice, const VkSemaphoreCreateInfo*,
                                                   const VkAllocationCallbacks*, VkSemaphore* semaphore) {
    *semaphore = makeHandle<VkSemaphore>();
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL fakeDestroySemaphore(VkDevice, VkSemaphore, const VkAllocationCallbacks*) {}

} // namespace

FakeSurface& fakeSurface() {
    static FakeSurface surface;
    return surface;
}

const VulkanWindowFunctions& fakeWindowFunctions() {
    // The entries are positional: create the surface, get the drawable size, get the error text.
    static const VulkanWindowFunctions functions = {fakeCreateSurface, fakeGetDrawableSize, fakeGetError};
    return functions;
}

// Every replaced entry point with its previous value.
struct FakeSurfaceTest::SavedEntryPoints {
    std::vector<std::function<void()>> restore;

    // Captures the slot by reference and its old value by copy, so each closure can undo its own
    // change later. The slot must outlive this object, which holds for the global entry points.
    template <typename PFN> void replace(PFN& slot, PFN replacement) {
        restore.push_back([&slot, saved = slot] { slot = saved; });
        slot = replacement;
    }
    ~SavedEntryPoints() {
        // Undoing in reverse order means that a slot replaced twice ends up with the value it had
        // before the first replacement.
        for (auto it = restore.rbegin(); it != restore.rend(); ++it) {
            (*it)();
        }
    }
};

// Defined here and not in the header, because destroying the unique_ptr member needs the complete
// SavedEntryPoints type.
FakeSurfaceTest::FakeSurfaceTest() = default;
FakeSurfaceTest::~FakeSurfaceTest() = default;

void FakeSurfaceTest::SetUp() {
    // The object is shared by every test in the process, so answers and records left by the
    // previous test are wiped before the defaults are filled in.
    surface = FakeSurface();
    current = &surface;
    surface.capabilities.minImageCount = 2;
    surface.capabilities.maxImageCount = 8;
    surface.capabilities.minImageExtent = {1, 1};
    surface.capabilities.maxImageExtent = {16384, 16384};
    surface.capabilities.supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    surface.formats = {{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    surface.presentModes = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};

    // The fakes go in before the interface and device are built, because the device's constructor
    // already calls into Vulkan.
    saved_ = std::make_unique<SavedEntryPoints>();
    saved_->replace(vkEnumeratePhysicalDevices, fakeEnumeratePhysicalDevices);
    saved_->replace(vkGetPhysicalDeviceSurfaceSupportKHR, fakeSurfaceSupport);
    saved_->replace(vkGetPhysicalDeviceSurfaceCapabilitiesKHR, fakeSurfaceCapabilities);
    saved_->replace(vkGetPhysicalDeviceSurfaceFormatsKHR, fakeSurfaceFormats);
    saved_->replace(vkGetPhysicalDeviceSurfacePresentModesKHR, fakePresentModes);
    saved_->replace(vkDestroySurfaceKHR, fakeDestroySurface);
    saved_->replace(vkCreateSwapchainKHR, fakeCreateSwapchain);
    saved_->replace(vkDestroySwapchainKHR, fakeDestroySwapchain);
    saved_->replace(vkGetSwapchainImagesKHR, fakeGetSwapchainImages);
    saved_->replace(vkCreateImageView, fakeCreateImageView);
    saved_->replace(vkDestroyImageView, fakeDestroyImageView);
    saved_->replace(vkAcquireNextImageKHR, fakeAcquire);
    saved_->replace(vkQueuePresentKHR, fakeQueuePresent);
    saved_->replace(vkWaitForPresentKHR, fakeWaitForPresent);
    saved_->replace(vkGetRefreshCycleDurationGOOGLE, fakeRefreshCycle);
    saved_->replace(vkCreateSemaphore, fakeCreateSemaphore);
    saved_->replace(vkDestroySemaphore, fakeDestroySemaphore);

    // An interface without a library and a device without physical devices: both print
    // their failure, then the test gives them made-up handles.
    const VulkanLibraryLoader noLibrary = {[](const char*) -> void* { return nullptr; },
                                           [](void*) -> PFN_vkGetInstanceProcAddr { return nullptr; }};
    // The two expected failure messages are captured and dropped to keep them out of the test
    // output.
    testing::internal::CaptureStderr();
    renderInterface = std::make_unique<VulkanInterface>(nullptr, noLibrary);
    device = std::make_unique<VulkanDevice>(renderInterface.get(), "");
    testing::internal::GetCapturedStderr();
    renderInterface->instance = makeHandle<VkInstance>();
    device->physicalDevice = makeHandle<VkPhysicalDevice>();
    device->vk = makeHandle<VkDevice>();
    // Both optional features start switched on, and the tests that need a device without one clear
    // its flag.
    device->capabilities.presentWait = true;
    device->capabilities.displayTiming = true;
    device->queueFamilies.resize(1);
    device->queueFamilies[0].resize(1);
    device->queueFamilies[0][0].vk = makeHandle<VkQueue>();
    queue = std::make_unique<VulkanCommandQueue>(device.get(), RenderCommandListType_DIRECT);
    // Points into the queue built just above, so the present probe may be used only while that
    // queue lives.
    surface.queueMutex = queue->queue->mutex.get();
}

void FakeSurfaceTest::TearDown() {
    // The queue refers to the device and goes first.
    queue.reset();
    // The made-up handle is cleared so that the device's destructor cannot hand it to a real
    // driver function. The instance below is treated the same way.
    device->vk = VK_NULL_HANDLE;
    device.reset();
    renderInterface->instance = VK_NULL_HANDLE;
    renderInterface.reset();
    // The destructors above may still call entry points, so the fakes stay in place until now.
    saved_.reset();
    current = nullptr;
}

RenderSwapChainDesc FakeSurfaceTest::defaultDesc() const {
    RenderSwapChainDesc desc;
    // An opaque marker value. The fake window functions ignore the window they are given.
    desc.window = reinterpret_cast<RenderWindow>(static_cast<uintptr_t>(0x5151));
    desc.format = RenderFormat_B8G8R8A8_UNORM;
    desc.textureCount = 3;
    return desc;
}

std::unique_ptr<VulkanSwapChain> FakeSurfaceTest::makeSwapChain(const RenderSwapChainDesc& desc) {
    // Captures just the constructor's output, and `constructionErrors` is overwritten on each
    // call. The caller must not have a stderr capture open already.
    testing::internal::CaptureStderr();
    auto swapChain = std::make_unique<VulkanSwapChain>(queue.get(), desc, fakeWindowFunctions());
    constructionErrors = testing::internal::GetCapturedStderr();
    return swapChain;
}

} // namespace varnel::test
