// Synthetic microcode for identification: segments of made-up bytes in a guest memory block and
// signature rows whose hashes are those segments' prefixes, shaped like the built-in rows.
#pragma once

#include <cstdint>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "Lumo/gbi.h"

namespace lumo_test {

// Deterministic bytes: a different `seed` gives a different segment.
inline void fillSegment(uint8_t* rdram, uint32_t address, uint32_t size, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 1u;
    for (uint32_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        rdram[address + i] = uint8_t(x >> 24);
    }
}

inline uint64_t prefixHash(const uint8_t* rdram, uint32_t address, uint32_t size) {
    return XXH3_64bits(rdram + address, size);
}

inline std::vector<const Lumo::GBIDescriptor*> descriptors(std::initializer_list<uint32_t> rows) {
    std::vector<const Lumo::GBIDescriptor*> list;
    for (uint32_t row : rows)
        list.push_back(&Lumo::gbiDescriptors[row]);
    return list;
}

inline Lumo::GBISegment row(const uint8_t* rdram, uint32_t address, uint32_t size,
                            std::initializer_list<uint32_t> candidates) {
    return Lumo::GBISegment{size, prefixHash(rdram, address, size), descriptors(candidates)};
}

// Writes a text segment at `text` and a data segment at `data` and makes `database` one row for
// each (0x1390 and 0x420 bytes, the sizes of a known build) naming the descriptor `descriptor`.
inline void installMicrocode(Lumo::GBIDatabase& database, uint8_t* rdram, uint32_t text, uint32_t data,
                             uint32_t descriptor, uint32_t seed = 1) {
    fillSegment(rdram, text, 0x1390, seed);
    fillSegment(rdram, data, 0x800, seed + 1000);
    database =
        Lumo::GBIDatabase({row(rdram, text, 0x1390, {descriptor})}, {row(rdram, data, 0x420, {descriptor})});
}

} // namespace lumo_test
