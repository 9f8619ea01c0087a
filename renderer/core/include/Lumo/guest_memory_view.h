// The renderer's one way into guest memory (RDRAM) at addresses that display lists and video
// registers name.
//
// Addresses are physical RDRAM addresses: the byte offset from the guest block's base. Guest
// memory holds 32-bit words in host order (console byte a lives at host byte a XOR 3); the view
// hands out base + address and leaves the swizzle to the caller. The readable part of guest
// memory is the runtime's: the view reads the runtime's readable-size cell at every check and
// refuses any range whose end, summed in 64 bits, passes it.
#pragma once

#include <atomic>
#include <cstdint>

namespace Lumo {

class GuestMemoryView {
public:
    // A view that refuses every range.
    GuestMemoryView() = default;
    GuestMemoryView(uint8_t* base, const std::atomic<uint64_t>* readableSize)
        : base_(base), readableSize_(readableSize) {}

    // base + address when [address, address + length) lies inside the readable part, else
    // null. A range of length 0 is inside when its address is not beyond the end.
    uint8_t* range(uint64_t address, uint64_t length) const {
        if (!contains(address, length)) return nullptr;
        return base_ + address;
    }
    bool contains(uint64_t address, uint64_t length) const {
        if (base_ == nullptr || readableSize_ == nullptr) return false;
        const uint64_t size = readableSize_->load(std::memory_order_acquire);
        // Both are below 2^33 in any use; a sum that wraps is refused as well.
        const uint64_t end = address + length;
        return end >= address && end <= size;
    }

    uint8_t* base() const { return base_; }
    uint64_t readableSize() const {
        return readableSize_ ? readableSize_->load(std::memory_order_acquire) : 0;
    }
    // The runtime's cell itself, for a loop that checks many ranges against it (null: none).
    const std::atomic<uint64_t>* readableSizeCell() const { return readableSize_; }
    explicit operator bool() const { return base_ != nullptr; }

private:
    uint8_t* base_ = nullptr;
    const std::atomic<uint64_t>* readableSize_ = nullptr;
};

} // namespace Lumo
