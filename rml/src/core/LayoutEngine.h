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
    // Formats an element's box inside a containing block (cb_h < 0: indefinite). Forced sizes are
    // border-box sizes (< 0: none).
    static void FormatBox(Element* e, float cb_w, float cb_h, float forced_w = -1.f, float forced_h = -1.f);
    // Places scroll bar parts after a scroll offset changed.
    static void PlaceScrollbars(Element* e);
    // Number of elements formatted on this thread since the last reset (for tests and benchmarks).
    static uint64_t& FormattedCount();
};

bool IsScrollContainer(const Style::ComputedValues& cv);

} // namespace Rml::detail
