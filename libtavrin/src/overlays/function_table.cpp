#include "tavrin/function_table.hpp"

#include <bit>

namespace tavrin {

void FunctionTable::rehash(size_t capacity) {
    capacity = std::bit_ceil(capacity < min_capacity ? min_capacity : capacity);
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{nullptr, 0});
    mask_ = capacity - 1;
    shift_ = 32u - static_cast<unsigned>(std::countr_zero(capacity));
    size_ = 0;
    for (const Slot& slot : old) {
        if (slot.function != nullptr) insert_or_assign(slot.address, slot.function);
    }
}

void FunctionTable::reserve(size_t count) {
    if (count * 2 > slots_.size()) rehash(count * 2);
}

void FunctionTable::insert_or_assign(uint32_t address, tavrin_func_t* function) {
    if (function == nullptr) {
        erase(address);
        return;
    }
    if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
    size_t i = home(address);
    for (;;) {
        Slot& slot = slots_[i];
        if (slot.function == nullptr) {
            slot = Slot{function, address};
            ++size_;
            return;
        }
        if (slot.address == address) {
            slot.function = function;
            return;
        }
        i = (i + 1) & mask_;
    }
}

bool FunctionTable::erase(uint32_t address) {
    size_t i = home(address);
    for (;;) {
        if (slots_[i].function == nullptr) return false;
        if (slots_[i].address == address) break;
        i = (i + 1) & mask_;
    }
    // Backward shift: move later members of the probe run into the hole when their
    // home slot does not lie (cyclically) between the hole and their position.
    size_t hole = i;
    size_t j = i;
    for (;;) {
        j = (j + 1) & mask_;
        if (slots_[j].function == nullptr) break;
        const size_t k = home(slots_[j].address);
        const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
        if (!stays) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    slots_[hole] = Slot{nullptr, 0};
    --size_;
    return true;
}

void FunctionTable::clear() {
    for (Slot& slot : slots_) slot = Slot{nullptr, 0};
    size_ = 0;
}

} // namespace tavrin
