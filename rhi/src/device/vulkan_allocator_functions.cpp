// The allocator's device functions: forwarders to volk's current entry points.
#include "varnel/vulkan_device.h"

namespace varnel {

namespace {

// Reads volk's global pointer at call time, so a later reload by volk takes effect; it must be
// loaded before the call.
template <auto* Slot, typename R, typename... Args> R VKAPI_CALL forwardCall(Args... args) {
    return (*Slot)(args...);
}

// The unnamed parameter only lets the compiler deduce the signature; the null pointer passed is
// never called.
template <auto* Slot, typename R, typename... Args> auto forwarderFor(R(VKAPI_PTR*)(Args...)) {
    return &forwardCall<Slot, R, Args...>;
}

#define VARNEL_FORWARD(name) table.name = forwarderFor<&name>(static_cast<PFN_##name>(nullptr))

VolkDeviceTable makeAllocatorFunctions() {
    // Entries not forwarded below stay null.
    VolkDeviceTable table = {};
    VARNEL_FORWARD(vkAllocateMemory);
    VARNEL_FORWARD(vkFreeMemory);
    VARNEL_FORWARD(vkMapMemory);
    VARNEL_FORWARD(vkUnmapMemory);
    VARNEL_FORWARD(vkFlushMappedMemoryRanges);
    VARNEL_FORWARD(vkInvalidateMappedMemoryRanges);
    VARNEL_FORWARD(vkBindBufferMemory);
    VARNEL_FORWARD(vkBindImageMemory);
    VARNEL_FORWARD(vkGetBufferMemoryRequirements);
    VARNEL_FORWARD(vkGetImageMemoryRequirements);
    VARNEL_FORWARD(vkGetBufferMemoryRequirements2);
    VARNEL_FORWARD(vkGetImageMemoryRequirements2);
    VARNEL_FORWARD(vkCreateBuffer);
    VARNEL_FORWARD(vkDestroyBuffer);
    VARNEL_FORWARD(vkCreateImage);
    VARNEL_FORWARD(vkDestroyImage);
    return table;
}

#undef VARNEL_FORWARD

} // namespace

const VolkDeviceTable& vulkanAllocatorFunctions() {
    // Built once, on first use; the table can stay constant because its forwarders look up the
    // current pointers themselves.
    static const VolkDeviceTable table = makeAllocatorFunctions();
    return table;
}

} // namespace varnel
