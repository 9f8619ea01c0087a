// Rectangles in the display processor's 10.2 fixed point (quarter pixels): scissors, draw
// areas, modified areas. All comparisons are signed.
#pragma once

#include <cstdint>

namespace Lumo {

struct FixedRect {
    int32_t ulx = INT32_MAX;
    int32_t uly = INT32_MAX;
    int32_t lrx = INT32_MIN;
    int32_t lry = INT32_MIN;

    // The default value is the reset rectangle: null, empty and neutral for merge.
    constexpr FixedRect() = default;
    constexpr FixedRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry)
        : ulx(ulx), uly(uly), lrx(lrx), lry(lry) {}

    void reset() { *this = FixedRect(); }
    bool isEmpty() const { return !(ulx < lrx && uly < lry); }
    // A zero-area rectangle is empty but not null.
    bool isNull() const { return ulx > lrx || uly > lry; }
    void merge(const FixedRect& other) {
        ulx = other.ulx < ulx ? other.ulx : ulx;
        uly = other.uly < uly ? other.uly : uly;
        lrx = lrx < other.lrx ? other.lrx : lrx;
        lry = lry < other.lry ? other.lry : lry;
    }
    // The reset rectangle when either side is null; otherwise the overlap, which is null when
    // the two are disjoint.
    FixedRect intersection(const FixedRect& other) const;
    bool containsPoint(int32_t x, int32_t y) const;
    bool containsRect(const FixedRect& other) const;

    // Whole pixels: (v + 3 * ceil) >> 2, arithmetic shift; ceil 0 rounds down, 1 up.
    int32_t left(bool ceil) const { return (ulx + 3 * int32_t(ceil)) >> 2; }
    int32_t top(bool ceil) const { return (uly + 3 * int32_t(ceil)) >> 2; }
    int32_t right(bool ceil) const { return (lrx + 3 * int32_t(ceil)) >> 2; }
    int32_t bottom(bool ceil) const { return (lry + 3 * int32_t(ceil)) >> 2; }
    int32_t width(bool ceilLeft, bool ceilRight) const { return right(ceilRight) - left(ceilLeft); }
    int32_t height(bool ceilTop, bool ceilBottom) const { return bottom(ceilBottom) - top(ceilTop); }

    // Scales outward to whole pixels at (sx, sy), back in quarter pixels.
    FixedRect scaled(float sx, float sy) const;

    bool operator==(const FixedRect&) const = default;
};

} // namespace Lumo
