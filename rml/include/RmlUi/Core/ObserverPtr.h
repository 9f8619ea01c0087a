/*
 * Lets code hold a pointer to an object it does not own and notice when that object is destroyed.
 * The object and its observers share one heap block with the object's address and the observer
 * count. The object's destructor nulls the address, and whichever side leaves last frees the
 * block.
 */
#pragma once
// A non-owning pointer that reads null once its object is gone.

#include <cstdint>
#include <utility>

namespace Rml {

struct ObserverBlock {
    uint32_t num_observers = 0;
    void* pointer = nullptr;
};

void DeallocateObserverBlock(ObserverBlock* block);

template <typename T> class ObserverPtr {
public:
    ObserverPtr() = default;
    explicit ObserverPtr(ObserverBlock* block) : block_(block) {
        if (block_) ++block_->num_observers;
    }
    ObserverPtr(const ObserverPtr& o) : ObserverPtr(o.block_) {}
    ObserverPtr(ObserverPtr&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
    // Taking the argument by value serves copy and move alike; the old block is released by the
    // parameter's destructor.
    ObserverPtr& operator=(ObserverPtr o) noexcept {
        std::swap(block_, o.block_);
        return *this;
    }
    ~ObserverPtr() { reset(); }

    T* get() const { return block_ ? static_cast<T*>(block_->pointer) : nullptr; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    void reset() {
        // With two observers of a destroyed object the count goes 2, 1, 0 and the second reset
        // frees the block; while the object lives, a count of 0 keeps it for reuse.
        if (block_ && --block_->num_observers == 0 && block_->pointer == nullptr)
            DeallocateObserverBlock(block_);
        block_ = nullptr;
    }

private:
    ObserverBlock* block_ = nullptr;
};

// Base for objects that hand out ObserverPtrs; the block is made on first request.
template <typename T> class EnableObserverPtr {
public:
    ObserverPtr<T> GetObserverPtr() const {
        if (!block_) {
            block_ = new ObserverBlock;
            block_->pointer = static_cast<T*>(const_cast<EnableObserverPtr*>(this));
        }
        return ObserverPtr<T>(block_);
    }

protected:
    EnableObserverPtr() = default;
    // A copy starts without a block, because existing observers must keep following the source
    // object.
    EnableObserverPtr(const EnableObserverPtr&) {}
    EnableObserverPtr& operator=(const EnableObserverPtr&) { return *this; }
    ~EnableObserverPtr() {
        if (block_) {
            block_->pointer = nullptr;
            if (block_->num_observers == 0) DeallocateObserverBlock(block_);
        }
    }

private:
    mutable ObserverBlock* block_ = nullptr;
};

} // namespace Rml
