#pragma once
// Flat open-addressing map from console address to host function: the table behind
// every indirect call of translated code. Linear probing over 16-byte slots with
// Fibonacci hashing of (address >> 2) (function addresses are word-aligned and dense),
// load factor at most 1/2, backward-shift deletion (no tombstones).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavrin/translated.h"

namespace tavrin {

class FunctionTable {
public:
    FunctionTable() { rehash(min_capacity); }

    // The function at the address, or null.
    tavrin_func_t* find(uint32_t address) const noexcept {
        size_t i = home(address);
        for (;;) {
            const Slot& slot = slots_[i];
            if (slot.function == nullptr) return nullptr;
            if (slot.address == address) return slot.function;
            i = (i + 1) & mask_;
        }
    }

    // Sets the function at the address (inserting or replacing). A null function
    // removes the entry, so that a lookup misses instead of calling null.
    void insert_or_assign(uint32_t address, tavrin_func_t* function);
    // Removes the address; false when it was absent.
    bool erase(uint32_t address);
    void clear();
    void reserve(size_t count);
    size_t size() const noexcept { return size_; }
    bool contains(uint32_t address) const noexcept { return find(address) != nullptr; }

private:
    struct Slot {
        tavrin_func_t* function; // null: empty
        uint32_t address;
    };
    static constexpr size_t min_capacity = 16;

    size_t home(uint32_t address) const noexcept {
        return static_cast<size_t>(((address >> 2) * 0x9E3779B1u) >> shift_) & mask_;
    }
    void rehash(size_t capacity);

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    unsigned shift_ = 32;
    size_t size_ = 0;
};

} // namespace tavrin
