/*
 * Maps 32-bit addresses to functions in two parallel arrays with open addressing and linear
 * probing. Insertion keeps the table at most half full and its capacity a power of two, so a probe
 * that wraps with mask_ reaches an empty slot. Growth goes through rehash, which enters the old
 * entries again one by one. Erasing closes the gap at once and leaves no deletion marker, so an
 * empty slot can end a search.
 */
#include "tavrin/function_table.hpp"

#include <bit>

namespace tavrin {

constinit const uint32_t FunctionTable::empty_keys[2] = {empty_key, empty_key};
constinit tavrin_func_t* const FunctionTable::empty_functions[2] = {nullptr, nullptr};

FunctionTable::~FunctionTable() {
    if (allocated()) {
        delete[] keys_;
        delete[] functions_;
    }
}

void FunctionTable::rehash(size_t capacity) {
    // Rounding up to a power of two lets mask_ wrap an index with a single AND: a request for 9
    // slots or more, up to 16, gives mask_ 15 and shift_ 28.
    capacity = std::bit_ceil(capacity < min_capacity ? min_capacity : capacity);
    uint32_t* old_keys = keys_;
    tavrin_func_t** old_functions = functions_;
    const size_t old_capacity = mask_ + 1;
    const bool old_allocated = allocated();

    keys_ = new uint32_t[capacity];
    functions_ = new tavrin_func_t*[capacity];
    for (size_t i = 0; i < capacity; ++i) {
        keys_[i] = empty_key;
        functions_[i] = nullptr;
    }
    mask_ = capacity - 1;
    shift_ = 32u - static_cast<unsigned>(std::countr_zero(capacity));
    // The insertions below count the entries again. The callers here ask for enough room, so none
    // of them starts a nested rehash.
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
    if (!allocated() || count * 2 > mask_ + 1) rehash(count * 2);
}

void FunctionTable::insert_or_assign(uint32_t address, tavrin_func_t* function) {
    if (function == nullptr) {
        erase(address);
        return;
    }
    if (address == empty_key) return;
    if (!allocated()) {
        rehash(min_capacity);
    } else if ((size_ + 1) * 2 > mask_ + 1) {
        // With 16 slots and 8 entries, (8 + 1) * 2 = 18 exceeds 16 and the table doubles to 32,
        // even if the address is already present.
        rehash((mask_ + 1) * 2);
    }
    size_t i = home(address);
    for (;;) {
        if (keys_[i] == empty_key) {
            keys_[i] = address;
            functions_[i] = function;
            ++size_;
            return;
        }
        if (keys_[i] == address) {
            functions_[i] = function;
            return;
        }
        i = (i + 1) & mask_;
    }
}

bool FunctionTable::erase(uint32_t address) {
    if (address == empty_key || size_ == 0) return false;
    size_t i = home(address);
    for (;;) {
        if (keys_[i] == empty_key) return false;
        if (keys_[i] == address) break;
        i = (i + 1) & mask_;
    }
    // Backward shift: move later members of the probe run into the hole when their
    // home slot does not lie (cyclically) after the hole and up to their position.
    size_t hole = i;
    size_t j = i;
    for (;;) {
        j = (j + 1) & mask_;
        if (keys_[j] == empty_key) break;
        const size_t k = home(keys_[j]);
        // In 8 slots with the hole at 6 and j at 1, an entry with home 7 stays. One with home 5
        // moves to slot 6, since a search from 5 would stop at the hole.
        const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
        if (!stays) {
            keys_[hole] = keys_[j];
            functions_[hole] = functions_[j];
            hole = j;
        }
    }
    keys_[hole] = empty_key;
    functions_[hole] = nullptr;
    --size_;
    return true;
}

void FunctionTable::clear() {
    if (!allocated()) return;
    for (size_t i = 0; i <= mask_; ++i) {
        keys_[i] = empty_key;
        functions_[i] = nullptr;
    }
    size_ = 0;
}

} // namespace tavrin
