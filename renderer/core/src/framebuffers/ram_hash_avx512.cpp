// Compiled with -mavx512f (see CMakeLists.txt).
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "ram_hash.h"

namespace Lumo {

uint64_t ramHashAvx512(const void* data, size_t length) {
    return XXH3_64bits(data, length);
}

} // namespace Lumo
