#pragma once
// Flat open-addressing map from console address to host function: the table behind
// every indirect call of translated code. Keys and functions live in two parallel
// arrays, so a probe reads 4-byte keys only; linear probing, Fibonacci hashing of
// (address >> 2) (function addresses are word-aligned and dense), load factor at most
// 1/2, backward-shift deletion (no tombstones).
//
// The empty table needs no allocation and is constant-initialised, so a table with
// static storage duration is usable before any dynamic initialisation.
#include <cstddef>
#include <cstdint>

#include "tavrin/translated.h"

namespace tavrin {

class FunctionTable {
public:
    constexpr FunctionTable() = default;
    ~FunctionTable();
    FunctionTable(const FunctionTable&) = delete;
    FunctionTable& operator=(const FunctionTable&) = delete;

    // The function at the address, or null.
    tavrin_func_t* find(uint32_t address) const noexcept {
        size_t i = home(address);
        for (;;) {
            const uint32_t key = keys_[i];
            // An empty slot holds a null function, so an address equal to the empty
            // key (never stored: it is not word-aligned) misses as it should.
            if (key == address || key == empty_key) return functions_[i];
            i = (i + 1) & mask_;
        }
    }

    // Sets the function at the address (inserting or replacing). A null function
    // removes the entry, so that a lookup misses instead of calling null. Functions
    // live at word-aligned addresses; 0xFFFFFFFF cannot be stored.
    void insert_or_assign(uint32_t address, tavrin_func_t* function);
    // Removes the address; false when it was absent.
    bool erase(uint32_t address);
    void clear();
    void reserve(size_t count);
    size_t size() const noexcept { return size_; }
    bool contains(uint32_t address) const noexcept { return find(address) != nullptr; }

private:
    static constexpr uint32_t empty_key = 0xFFFFFFFFu;
    static constexpr size_t min_capacity = 16;
    // The table before its first insertion: two empty slots, never written.
    static constinit const uint32_t empty_keys[2];
    static constinit tavrin_func_t* const empty_functions[2];

    size_t home(uint32_t address) const noexcept { return ((address >> 2) * 0x9E3779B1u) >> shift_; }
    bool allocated() const noexcept { return keys_ != empty_keys; }
    void rehash(size_t capacity);

    uint32_t* keys_ = const_cast<uint32_t*>(empty_keys);
    tavrin_func_t** functions_ = const_cast<tavrin_func_t**>(empty_functions);
    size_t mask_ = 1;
    unsigned shift_ = 31;
    size_t size_ = 0;
};

} // namespace tavrin
