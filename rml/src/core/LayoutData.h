#pragma once
// What layout keeps per element: cached results, text fragments and scroll bar parts.

#include "FontEngine.h"
#include "RmlUi/Core/Element.h"

namespace Rml::detail {

struct GlyphInstance {
    FontFaceHandle* face;
    uint32_t glyph;
    Vector2f position; // pen position (baseline) relative to the text element's border box
};

// One line's piece of a text element.
struct TextFragment {
    Vector<GlyphInstance> glyphs;
    Vector2f position; // top-left of the fragment's line-height box, relative to the border box
    float width = 0.f;
    float height = 0.f;
    float baseline = 0.f; // from the fragment's top
    String text;          // the characters drawn (after transforms and white-space handling)
};

// One line's part of an inline element that spans several lines: its border box relative to the
// element's border box. Left edges belong to the first piece, right edges to the last.
struct InlinePiece {
    Vector2f position;
    Vector2f size;
    bool first = false, last = false;
};

struct LayoutData {
    // The constraints of the last formatting and its result (the border box).
    bool valid = false;
    float cache_cb_w = -1.f, cache_cb_h = -1.f, cache_forced_w = -1.f, cache_forced_h = -1.f;
    uint32_t cache_font_generation = 0;
    // Intrinsic widths (border box), cached until the element is dirtied.
    bool intrinsic_valid = false;
    float min_content = 0.f, max_content = 0.f;
    // Height of the content as the last formatting found it (content box, before the element's
    // own height, min-height and max-height apply): what an auto height would be.
    float content_height = 0.f;
    // Distance from the top of the border box to the first line's baseline (-1: none).
    float baseline = -1.f;
    // For absolutely placed elements: where the element would have been in flow, relative to the
    // parent's border box.
    Vector2f static_position;
    Vector<TextFragment> fragments;
    // Inline elements over several lines: one piece per line (empty on one line).
    Vector<InlinePiece> inline_pieces;
    // Scroll bar parts created for overflow auto / scroll: vertical and horizontal bars.
    Element* scrollbar[2] = {nullptr, nullptr};
    bool scrollbar_shown[2] = {false, false};
    float scrollbar_width[2] = {0.f, 0.f}; // reserved space: right edge, bottom edge
    bool is_scrollbar_part = false;
    // The scroll offsets as they were when the element was first formatted in the current layout
    // round (`scroll_round`): every formatting of the round clamps these, not the previous
    // pass's result, so a measuring pass without a height limit cannot reset the scroll position.
    uint64_t scroll_round = 0;
    Vector2f round_scroll;
    // A smooth scroll in progress: from and to offsets, start time.
    bool smooth_active = false;
    Vector2f smooth_from, smooth_to;
    double smooth_start = 0.0;
};

LayoutData& Data(Element* e);

} // namespace Rml::detail
