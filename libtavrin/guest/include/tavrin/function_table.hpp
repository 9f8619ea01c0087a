#pragma once
// Flat open-addressing map from console address to host function: the table behind
// every indirect call of translated code. Keys and functions live in two parallel
// arrays, so a probe reads 4-byte keys only; linear probing, Fibonacci hashing of
// (address >> 2) (function addresses are word-aligned and dense), load factor at most
// 1/2, backward-shift deletion (no tombstones).
//
// The table's state is a tavrin_function_index (tavrin/translated.h), which translated
// code probes inline; the runtime's loaded-function map keeps it in the C-visible
// tavrin_loaded_function_index. The empty table needs no allocation and is
// constant-initialised, so a table with static storage duration is usable before any
// dynamic initialisation.
#include <cstddef>
#include <cstdint>

#include "tavrin/translated.h"

namespace tavrin {

class FunctionTable {
public:
    // A table whose state lives inside it.
    constexpr FunctionTable() : index_(&own_) {}
    // A table whose state lives in `index`, which must be in the empty state
    // (empty_index()) and outlive the table.
    constexpr explicit FunctionTable(tavrin_function_index& index) : index_(&index) {}
    ~FunctionTable();
    FunctionTable(const FunctionTable&) = delete;
    FunctionTable& operator=(const FunctionTable&) = delete;

    // The index of a table without entries.
    static constexpr tavrin_function_index empty_index() { return {empty_keys, empty_functions, 1, 31}; }

    // The function at the address, or null.
    tavrin_func_t* find(uint32_t address) const noexcept {
        const tavrin_function_index& t = *index_;
        uint32_t i = ((address >> 2) * 0x9E3779B1u) >> t.shift;
        for (;;) {
            const uint32_t key = t.keys[i];
            if (key == empty_key) return nullptr;
            if (key == address) return t.functions[i];
            i = (i + 1) & t.mask;
        }
    }

    // Sets the function at the address (inserting or replacing). A null function
    // removes the entry, so that a lookup misses instead of calling null. Functions
    // live at word-aligned addresses; 0xFFFFFFFF (the empty key) cannot be stored.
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
    static constexpr uint32_t empty_keys[2] = {empty_key, empty_key};
    static constexpr tavrin_func_t* empty_functions[2] = {nullptr, nullptr};

    size_t capacity() const noexcept { return size_t{index_->mask} + 1; }
    size_t home(uint32_t address) const noexcept { return ((address >> 2) * 0x9E3779B1u) >> index_->shift; }
    bool allocated() const noexcept { return index_->keys != empty_keys; }
    uint32_t* keys() const noexcept { return const_cast<uint32_t*>(index_->keys); }
    tavrin_func_t** functions() const noexcept { return const_cast<tavrin_func_t**>(index_->functions); }
    void rehash(size_t capacity);

    tavrin_function_index own_ = empty_index();
    tavrin_function_index* index_;
    size_t size_ = 0;
};

} // namespace tavrin
