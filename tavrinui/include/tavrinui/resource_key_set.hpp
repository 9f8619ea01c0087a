#pragma once
// A set of resource keys for work queued from one UI frame to the next: each key at most once,
// visited in the order the keys were first added. Emptying the set keeps its storage, so a set
// that fills and empties every frame allocates nothing once it has reached its largest size.
//
// The keys live in a vector (the visiting order); an open-addressing table of the same keys
// answers membership. A table slot is in use only while it carries the set's current epoch, so
// emptying the set is one increment whatever its size.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tavrinui/ui_keys.hpp"

namespace tavrinui {

class ResourceKeySet {
public:
    using const_iterator = std::vector<ResourceId>::const_iterator;

    // Adds the key; false when it was there already.
    bool insert(ResourceId id) {
        if ((keys_.size() + 1) * 2 > slots_.size()) grow();
        Slot& slot = slots_[find(id.key)];
        if (slot.epoch == epoch_) return false;
        slot = Slot{id.key, epoch_};
        keys_.push_back(id);
        return true;
    }
    size_t count(ResourceId id) const {
        if (slots_.empty()) return 0;
        return slots_[find(id.key)].epoch == epoch_ ? 1 : 0;
    }
    size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    // Removes every key and keeps the storage.
    void clear() {
        keys_.clear();
        if (++epoch_ == 0) { // after 2^32 - 1 clears: forget every old epoch at once
            for (Slot& slot : slots_)
                slot.epoch = 0;
            epoch_ = 1;
        }
    }
    void swap(ResourceKeySet& other) noexcept {
        keys_.swap(other.keys_);
        slots_.swap(other.slots_);
        std::swap(epoch_, other.epoch_);
    }

    const_iterator begin() const { return keys_.begin(); }
    const_iterator end() const { return keys_.end(); }

private:
    struct Slot {
        uint32_t key = 0;
        uint32_t epoch = 0; // in use when equal to the set's epoch
    };

    // The slot holding the key, or the free slot where it would go; the table is never full.
    size_t find(uint32_t key) const {
        const size_t mask = slots_.size() - 1;
        size_t index = (key * 0x9E3779B1u) & mask;
        while (slots_[index].epoch == epoch_ && slots_[index].key != key)
            index = (index + 1) & mask;
        return index;
    }
    // Doubles the table (at least 32 slots) and puts the keys back.
    void grow() {
        const size_t size = slots_.empty() ? 32 : slots_.size() * 2;
        slots_.assign(size, Slot{});
        epoch_ = 1;
        for (ResourceId id : keys_)
            slots_[find(id.key)] = Slot{id.key, epoch_};
    }

    std::vector<ResourceId> keys_;
    std::vector<Slot> slots_;
    uint32_t epoch_ = 1;
};

} // namespace tavrinui
