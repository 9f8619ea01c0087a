#pragma once
// Shared by the layout engine's files, one per formatting context: inline (LayoutInline.cpp),
// block (LayoutBlock.cpp), flexible boxes (LayoutFlex.cpp), absolute placement
// (LayoutAbsolute.cpp) and scroll bars (LayoutScroll.cpp); boxes, intrinsic widths and documents
// are formatted in LayoutEngine.cpp. The small helpers are inline: they run for every box.

#include <algorithm>
#include <cmath>

#include "LayoutEngine.h"
#include "RmlUi/Core/Context.h"
#include "RmlUi/Core/Core.h"
#include "RmlUi/Core/ElementDocument.h"
#include "RmlUi/Core/ElementText.h"

namespace Rml::detail {

LayoutData& Data(Element* e);

namespace layout {

using namespace Style;

// Deeper trees than this are not formatted below the limit (their elements get empty boxes).
constexpr int kMaxDepth = 400;

inline bool IsText(const Element* e) {
    return e->GetTagName() == "#text";
}

inline bool IsBlockLevel(Display d) {
    return d == Display::Block || d == Display::FlowRoot || d == Display::Flex || d == Display::Table ||
           d == Display::TableRow || d == Display::TableRowGroup || d == Display::TableColumn ||
           d == Display::TableColumnGroup || d == Display::TableCell;
}

inline bool IsFlex(Display d) {
    return d == Display::Flex || d == Display::InlineFlex;
}

inline bool IsOutOfFlow(const ComputedValues& cv) {
    return cv.position == Position::Absolute || cv.position == Position::Fixed;
}

inline bool IsReplaced(Element* e) {
    Vector2f dims;
    float ratio = 0.f;
    return e->GetIntrinsicDimensions(dims, ratio);
}

// Elements placed in a line as one box.
inline bool IsAtomicInline(Element* e, const ComputedValues& cv) {
    if (IsText(e)) return false;
    if (cv.display == Display::Inline) return IsReplaced(e);
    return !IsBlockLevel(cv.display);
}

inline float Finite(float v, float fallback = 0.f) {
    return std::isfinite(v) ? v : fallback;
}

struct Edges {
    float m[4] = {}; // top right bottom left
    float b[4] = {};
    float p[4] = {};
    bool auto_margin[4] = {};
    float W() const { return b[1] + b[3] + p[1] + p[3]; }
    float H() const { return b[0] + b[2] + p[0] + p[2]; }
    float MW() const { return m[1] + m[3]; }
    float MH() const { return m[0] + m[2]; }
};

inline Edges ComputeEdges(const ComputedValues& cv, float cb_w) {
    Edges e;
    float ref = cb_w >= 0 ? cb_w : 0.f;
    const LengthPercentageAuto* ms[4] = {&cv.margin_top, &cv.margin_right, &cv.margin_bottom,
                                         &cv.margin_left};
    const LengthPercentage* ps[4] = {&cv.padding_top, &cv.padding_right, &cv.padding_bottom,
                                     &cv.padding_left};
    float bs[4] = {cv.border_top_width, cv.border_right_width, cv.border_bottom_width, cv.border_left_width};
    for (int i = 0; i < 4; ++i) {
        e.auto_margin[i] = ms[i]->IsAuto();
        e.m[i] = Finite(ms[i]->Resolve(ref, 0.f));
        e.p[i] = std::max(0.f, Finite(ps[i]->Resolve(ref)));
        e.b[i] = std::max(0.f, Finite(bs[i]));
    }
    return e;
}

inline void ApplyEdges(Box& box, const Edges& e) {
    for (int i = 0; i < 4; ++i) {
        box.SetEdge(BoxArea::Margin, static_cast<BoxEdge>(i), e.m[i]);
        box.SetEdge(BoxArea::Border, static_cast<BoxEdge>(i), e.b[i]);
        box.SetEdge(BoxArea::Padding, static_cast<BoxEdge>(i), e.p[i]);
    }
}

// A length or percentage against a reference; < 0 when it cannot be resolved (auto, or a
// percentage of an indefinite reference).
inline float ResolveSize(const LengthPercentageAuto& v, float reference) {
    if (v.IsAuto()) return -1.f;
    if (v.type == LengthPercentageAuto::Type::Percentage && reference < 0) return -1.f;
    return std::max(0.f, Finite(v.Resolve(reference)));
}

// A minimum size; auto is 0 here (flex items work out their automatic minimum themselves).
inline float ResolveMin(const LengthPercentageAuto& v, float reference) {
    if (v.IsAuto()) return 0.f;
    if (v.type == LengthPercentageAuto::Type::Percentage && reference < 0) return 0.f;
    return std::max(0.f, Finite(v.Resolve(reference)));
}

inline float ResolveMax(const LengthPercentage& v, float reference) {
    if (v.type == LengthPercentage::Type::Percentage && reference < 0) return kNoMaximum;
    float r = v.Resolve(reference);
    return std::isnan(r) ? kNoMaximum : std::max(0.f, r);
}

// Content-box value from a value given in the element's box-sizing.
inline float ToContent(float v, const ComputedValues& cv, float edges) {
    return cv.box_sizing == BoxSizing::BorderBox ? std::max(0.f, v - edges) : v;
}

inline float ClampContentWidth(float w, const ComputedValues& cv, float cb_w, const Edges& ed) {
    float mx = ResolveMax(cv.max_width, cb_w);
    if (mx < kNoMaximum) w = std::min(w, ToContent(mx, cv, ed.W()));
    return std::max(w, ToContent(ResolveMin(cv.min_width, cb_w), cv, ed.W()));
}

inline float ClampContentHeight(float h, const ComputedValues& cv, float cb_h, const Edges& ed) {
    float mx = ResolveMax(cv.max_height, cb_h);
    if (mx < kNoMaximum) h = std::min(h, ToContent(mx, cv, ed.H()));
    return std::max(h, ToContent(ResolveMin(cv.min_height, cb_h), cv, ed.H()));
}

inline float ScrollbarWidth(Element* bar, bool vertical) {
    if (!bar) return 0.f;
    const auto& cv = bar->GetComputedValues();
    float v = vertical ? ResolveSize(cv.width, -1.f) : ResolveSize(cv.height, -1.f);
    return v < 0 ? 0.f : v;
}

inline void PlaceRelative(Element* child, const ComputedValues& cv, float cb_w, float cb_h) {
    if (cv.position != Position::Relative) return;
    float dx = !cv.left.IsAuto() ? cv.left.Resolve(cb_w) : !cv.right.IsAuto() ? -cv.right.Resolve(cb_w) : 0.f;
    float dy = 0.f;
    if (!cv.top.IsAuto() && (cv.top.type != LengthPercentageAuto::Type::Percentage || cb_h >= 0))
        dy = cv.top.Resolve(cb_h);
    else if (!cv.bottom.IsAuto() && (cv.bottom.type != LengthPercentageAuto::Type::Percentage || cb_h >= 0))
        dy = -cv.bottom.Resolve(cb_h);
    child->offset_ += Vector2f(Finite(dx), Finite(dy));
}

inline bool IsContainingBlock(Element* e, const ComputedValues& cv) {
    return cv.position != Position::Static || e->GetParentNode() == nullptr ||
           dynamic_cast<ElementDocument*>(e) != nullptr || cv.transform != nullptr;
}

// How a formatting context treats a child: the one child loop every context starts from.
enum class ChildKind : uint8_t {
    Skipped,   // scroll bar parts, children the parent places itself, display: none
    Pinned,    // geometry set from code: formatted at its own size
    OutOfFlow, // absolutely placed: only its static position is noted
    Inline,    // text and inline-level boxes
    Block,     // block-level boxes
};

inline ChildKind ClassifyChild(Element* parent, Element* c) {
    if (Data(c).is_scrollbar_part || parent->PlacesChild(c)) return ChildKind::Skipped;
    const auto& cv = c->GetComputedValues();
    if (cv.display == Display::None) return ChildKind::Skipped;
    if (c->layout_pinned_) return ChildKind::Pinned;
    if (IsOutOfFlow(cv)) return ChildKind::OutOfFlow;
    return IsText(c) || !IsBlockLevel(cv.display) ? ChildKind::Inline : ChildKind::Block;
}

// A child whose geometry is set from code keeps its border-box size.
inline void FormatPinned(Element* c, float content_w, float content_h) {
    LayoutEngine::FormatBox(c, content_w, content_h, c->box_.GetSize(BoxArea::Border).x,
                            c->box_.GetSize(BoxArea::Border).y);
}

// ---- inline formatting (LayoutInline.cpp)

struct InlineItem {
    enum Kind : uint8_t { Word, Space, Break, Atomic, Start, End, Absolute } kind;
    Element* element; // text element, atomic box, inline element (start/end), or absolute box
    float width = 0.f;
    String text; // words and spaces
};

// Splits a text element into words, spaces and breaks according to white-space.
void CollectText(Element* t, Vector<InlineItem>& items);
// Border-box width an atomic inline box gets: its own width or shrink-to-fit.
float ShrinkToFit(Element* e, float avail);
// Lays out inline content in lines starting at y (content coordinates of the container).
// Positions are stored relative to each element's parent. Returns the height used.
// `self`: the container is itself a text element taking part as a block. [begin, end): the
// range of children (end < 0: to the last).
float LayoutInline(Element* container, float content_w, float start_y, const Vector2f content_origin,
                   bool self, float* first_baseline, int begin = 0, int end = -1);

// ---- block, flex, absolute, scroll bars

// Lays the children of a block container out; returns the content height.
float LayoutFlow(Element* e, float content_w, float content_h, Vector2f origin, float* first_baseline);
// Lays the items of a flex container out; returns the content height.
float LayoutFlex(Element* e, float content_w, float content_h, Vector2f origin, float* first_baseline);
// Finds the absolutely placed descendants whose containing block is cb and places them.
void LayoutAbsolutes(Element* cb);
// Places one absolutely placed box against cb's padding box; its static position is given
// relative to its parent's border box (for parts a control places itself).
void PlaceAbsolute(Element* cb, Element* abs, Vector2f static_position);
// The scroll bar of an axis (0: vertical), made on first use.
Element* EnsureScrollbar(Element* e, int axis);

} // namespace layout
} // namespace Rml::detail
