// The signature match with AVX2 enabled (compiled with -mavx2, see CMakeLists.txt).
#include "prefix_digests.h"

namespace Lumo {

int32_t matchPrefixesAvx2(const uint8_t* segment, const GBISegment* rows, size_t count) {
    return matchPrefixes(segment, rows, count);
}

} // namespace Lumo
