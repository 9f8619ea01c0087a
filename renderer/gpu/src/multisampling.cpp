/*
 * Builds the multisampling description for a requested sample count, giving 2, 4 or 8 samples a
 * fixed set of positions when custom sample locations are supported.
 */
#include "Lumo/multisampling.h"

namespace Lumo {

namespace {

struct Position {
    int8_t x, y;
};

constexpr Position Pattern2[] = {{-4, -4}, {4, 4}};
constexpr Position Pattern4[] = {{-2, -6}, {6, -2}, {-6, 2}, {2, 6}};
constexpr Position Pattern8[] = {{1, -3}, {-1, 3}, {5, 1}, {-3, -5}, {-5, 5}, {-7, -1}, {3, 7}, {7, -7}};

// N is deduced from the table's length, so the sample count always equals the number of positions
// copied.
template <size_t N> MultisamplingDesc withPattern(const Position (&pattern)[N]) {
    MultisamplingDesc desc;
    desc.sampleCount = uint32_t(N);
    for (size_t i = 0; i < N; ++i)
        desc.sampleLocations[i] = {pattern[i].x, pattern[i].y};
    desc.sampleLocationsEnabled = true;
    return desc;
}

} // namespace

MultisamplingDesc makeMultisampling(uint32_t sampleCount, bool sampleLocationsSupported) {
    if (sampleLocationsSupported) {
        switch (sampleCount) {
        case 2:
            return withPattern(Pattern2);
        case 4:
            return withPattern(Pattern4);
        case 8:
            return withPattern(Pattern8);
        default:
            break;
        }
    }
    // Unsupported locations or another count end here, and the requested count is not carried
    // over.
    return MultisamplingDesc();
}

} // namespace Lumo
