#pragma once
// Layout: block and inline flow, flexible boxes, relative and absolute placement, overflow and
// scroll bars. Results go into the elements' boxes and offsets (offsets relative to the parent's
// border box, or to the containing block's for absolutely placed elements).

#include "LayoutData.h"

namespace Rml::detail {

class LayoutEngine {
public:
    // Lays a document out in a context of the given size; only dirty parts are formatted again.
    static void LayoutDocument(ElementDocument* document, Vector2f viewport);
    // Border-box intrinsic widths (min-content, max-content) of an element.
    static void IntrinsicWidths(Element* e, float& min_content, float& max_content);
    // Border-box min-content width of the element's content: as IntrinsicWidths, but a width the
    // element itself specifies does not count (not cached).
    static float ContentMinWidth(Element* e);
    // Formats an element's box inside a containing block (cb_h < 0: indefinite). Forced sizes are
    // border-box sizes (< 0: none).
    static void FormatBox(Element* e, float cb_w, float cb_h, float forced_w = -1.f, float forced_h = -1.f);
    // Places scroll bar parts after a scroll offset changed.
    static void PlaceScrollbars(Element* e);
    // Number of elements formatted on this thread since the last reset (for tests and benchmarks).
    static uint64_t& FormattedCount();

private:
    // Intrinsic widths without the cache; `own_width`: a specified width of the element decides.
    static void MeasureWidths(Element* e, bool own_width, float& min_content, float& max_content);
};

bool IsScrollContainer(const Style::ComputedValues& cv);

} // namespace Rml::detail
