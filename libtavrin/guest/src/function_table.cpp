/*
 * Implements a hash map from 32-bit addresses to functions, with open addressing and linear
 * probing over two parallel arrays. The arrays, mask and shift live in the index that index_
 * points to, so other readers of that index see each change. Inserting keeps the table at most
 * half full, which guarantees that every probe meets an empty slot and ends.
 */
#include "tavrin/function_table.hpp"

#include <bit>

namespace tavrin {

FunctionTable::~FunctionTable() {
    if (allocated()) {
        delete[] keys();
        delete[] functions();
    }
}

void FunctionTable::rehash(size_t new_capacity) {
    // The capacity must be a power of two for the mask to wrap a probe; a request for 48 becomes
    // 64.
    new_capacity = std::bit_ceil(new_capacity < min_capacity ? min_capacity : new_capacity);
    uint32_t* old_keys = keys();
    tavrin_func_t** old_functions = functions();
    const size_t old_capacity = capacity();
    const bool old_allocated = allocated();

    auto* new_keys = new uint32_t[new_capacity];
    auto* new_functions = new tavrin_func_t*[new_capacity];
    for (size_t i = 0; i < new_capacity; ++i) {
        new_keys[i] = empty_key;
        new_functions[i] = nullptr;
    }
    index_->keys = new_keys;
    index_->functions = new_functions;
    index_->mask = static_cast<uint32_t>(new_capacity - 1);
    // For 1024 slots the mask is 1023 and the shift 22, which leaves 10 bits of a 32-bit value.
    index_->shift = 32u - static_cast<uint32_t>(std::countr_zero(new_capacity));
    // The new arrays must be in the index before this point, since reinserting goes through
    // insert_or_assign, which probes them and counts size_ up again from zero.
    size_ = 0;
    for (size_t i = 0; i < old_capacity; ++i) {
        if (old_keys[i] != empty_key) insert_or_assign(old_keys[i], old_functions[i]);
    }
    if (old_allocated) {
        delete[] old_keys;
        delete[] old_functions;
    }
}

void FunctionTable::reserve(size_t count) {
    if (!allocated() || count * 2 > capacity()) rehash(count * 2);
}

void FunctionTable::insert_or_assign(uint32_t address, tavrin_func_t* function) {
    if (function == nullptr) {
        erase(address);
        return;
    }
    // This address marks free slots, so it cannot be stored and is ignored.
    if (address == empty_key) return;
    if (!allocated()) {
        rehash(min_capacity);
    } else if ((size_ + 1) * 2 > capacity()) {
        // With 16 slots and 8 entries, a ninth would need 18, so the table doubles to 32. This
        // must precede the reads of keys() and functions(), which rehash replaces.
        rehash(capacity() * 2);
    }
    uint32_t* k = keys();
    tavrin_func_t** f = functions();
    const size_t mask = index_->mask;
    for (size_t i = home(address);; i = (i + 1) & mask) {
        if (k[i] == empty_key) {
            k[i] = address;
            f[i] = function;
            ++size_;
            return;
        }
        if (k[i] == address) {
            f[i] = function;
            return;
        }
    }
}

bool FunctionTable::erase(uint32_t address) {
    if (address == empty_key || size_ == 0) return false;
    uint32_t* k = keys();
    tavrin_func_t** f = functions();
    const size_t mask = index_->mask;
    size_t i = home(address);
    for (;; i = (i + 1) & mask) {
        if (k[i] == empty_key) return false;
        if (k[i] == address) break;
    }
    // Backward shift: move later members of the probe run into the hole when their
    // home slot does not lie (cyclically) after the hole and up to their position.
    size_t hole = i;
    for (size_t j = (i + 1) & mask; k[j] != empty_key; j = (j + 1) & mask) {
        const size_t home_slot = home(k[j]);
        const bool stays =
            hole <= j ? (hole < home_slot && home_slot <= j) : (hole < home_slot || home_slot <= j);
        if (!stays) {
            k[hole] = k[j];
            f[hole] = f[j];
            hole = j;
        }
    }
    k[hole] = empty_key;
    f[hole] = nullptr;
    --size_;
    return true;
}

void FunctionTable::clear() {
    // The arrays and capacity are kept for reuse.
    if (!allocated()) return;
    for (size_t i = 0; i < capacity(); ++i) {
        keys()[i] = empty_key;
        functions()[i] = nullptr;
    }
    size_ = 0;
}

} // namespace tavrin
