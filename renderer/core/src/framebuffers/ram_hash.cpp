/*
 * Hashes memory with XXH3-64 through an implementation picked to suit the processor.
 */
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "ram_hash.h"

namespace Lumo {

namespace {

using HashFunction = uint64_t (*)(const void*, size_t);

uint64_t ramHashBaseline(const void* data, size_t length) {
    return XXH3_64bits(data, length);
}

HashFunction chooseHash() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return ramHashAvx512;
    if (__builtin_cpu_supports("avx2")) return ramHashAvx2;
    return ramHashBaseline;
}

} // namespace

uint64_t ramHash(const void* data, size_t length) {
    // A static local is initialised once, even with concurrent first calls, so the processor is
    // examined only then.
    static const HashFunction hash = chooseHash();
    return hash(data, length);
}

} // namespace Lumo
