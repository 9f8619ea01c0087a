/*
 * Intersects, tests and scales rectangles in fixed point with two fraction bits, where points on
 * the right and bottom edges count as inside. Scaling works on whole units and only widens the
 * result to whole units, never cutting into the covered area.
 */
#include "Lumo/fixed_rect.h"

#include <algorithm>
#include <cmath>

namespace Lumo {

// For rectangles that do not meet, the upper-left edge can end up beyond the lower-right one, and
// the result is returned that way.
FixedRect FixedRect::intersection(const FixedRect& other) const {
    if (isNull() || other.isNull()) return FixedRect();
    return FixedRect(std::max(ulx, other.ulx), std::max(uly, other.uly), std::min(lrx, other.lrx),
                     std::min(lry, other.lry));
}

bool FixedRect::containsPoint(int32_t x, int32_t y) const {
    if (isNull()) return false;
    return ulx <= x && x <= lrx && uly <= y && y <= lry;
}

bool FixedRect::containsRect(const FixedRect& other) const {
    return other.ulx >= ulx && other.uly >= uly && other.lrx <= lrx && other.lry <= lry;
}

namespace {

// float to int32 the way a truncating conversion would, but without undefined behaviour for
// values outside the range (a reset rectangle scaled up, a NaN scale).
int32_t truncateToInt32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

int32_t times4(int32_t v) {
    const int64_t r = int64_t(v) * 4;
    return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

} // namespace

// Upper-left edges round down and lower-right edges round up, before and after scaling. With a
// factor of 1.5, ulx 5 becomes 1, then 1, then 4, while lrx 9 becomes 3, then 5, then 20.
FixedRect FixedRect::scaled(float sx, float sy) const {
    const int32_t l = truncateToInt32(std::floor(float(ulx >> 2) * sx));
    const int32_t t = truncateToInt32(std::floor(float(uly >> 2) * sy));
    // The sum is formed in 64 bits because adding 3 to an edge near INT32_MAX would overflow.
    const int32_t r = truncateToInt32(std::ceil(float(int32_t((int64_t(lrx) + 3) >> 2)) * sx));
    const int32_t b = truncateToInt32(std::ceil(float(int32_t((int64_t(lry) + 3) >> 2)) * sy));
    return FixedRect(times4(l), times4(t), times4(r), times4(b));
}

} // namespace Lumo
