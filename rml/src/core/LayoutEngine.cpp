/*
 * Sizes element boxes and everything inside them in two ways: measuring finds min-content and
 * max-content widths, formatting fixes the box, lays out the content and updates the scroll range.
 * LayoutDocument starts a round and formats the root; FormatBox hands the content to inline, flow
 * or flex layout, and flow layout calls FormatBox again for block children. Formatting decides
 * sizes, while the element's own offset is left to the caller. Results stay in the element's
 * LayoutData beside their constraints, so repeating a call on an unchanged element returns at
 * once. The depth, round and formatting counters are kept per thread.
 */
#include "LayoutEngine.h"

#include "LayoutInternal.h"

namespace Rml::detail {

using namespace layout;

// Creates the record on first use, so e must not be null but needs no earlier setup. The record
// lives on the heap behind layout_, so a reference to it survives nested layout calls as long as
// layout_ is not replaced.
LayoutData& Data(Element* e) {
    if (!e->layout_) e->layout_ = std::make_unique<LayoutData>();
    return *e->layout_;
}

namespace {
// Nesting of measuring and formatting calls on this thread. Each increment needs its decrement
// before the function returns, or later calls would hit kMaxDepth too early; LayoutDocument sets
// it back to 0.
thread_local int g_depth = 0;
// Counts the formattings that did real work; calls answered from the cache or stopped by the depth
// limit do not add to it.
thread_local uint64_t g_formatted = 0;
// One round per document layout; 0 means none yet.
thread_local uint64_t g_round = 0;

// The far edges (right, bottom) of the margin boxes of e's children, relative to e's border box.
// `deep`: descendants in flow count too, except those inside a box that clips (a scroll container
// scrolls to everything its content reaches).
Vector2f OverflowExtent(Element* e, bool deep) {
    // One element still to visit, with its parent's position already summed up, so no walk back up
    // the tree is needed.
    struct Pending {
        Element* element;
        Vector2f parent_pos; // the parent's border box, relative to e's border box
        bool child;          // a direct child of e
    };
    Vector<Pending> stack;
    for (int i = e->GetNumChildren(true) - 1; i >= 0; --i)
        stack.push_back({e->GetChild(i), Vector2f(), true});
    // Starting at 0 means content placed wholly to the left of or above the border box adds
    // nothing.
    Vector2f far(0.f, 0.f);
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        Element* c = p.element;
        if (Data(c).is_scrollbar_part) continue;
        const auto& ccv = c->GetComputedValues();
        if (ccv.display == Display::None) continue;
        if (!p.child && c->offset_parent_ != nullptr) continue; // placed against another box
        const Vector2f border_pos = p.parent_pos + c->offset_;
        const Vector2f size = c->box_.GetSize(BoxArea::Border);
        // Offsets add up along the path: a child at x 10 holding a grandchild at x 30, 100 wide
        // with a right margin of 5, reaches 10 + 30 + 100 + 5 = 145.
        far.x = std::max(far.x, border_pos.x + size.x + c->box_.GetEdge(BoxArea::Margin, BoxEdge::Right));
        far.y = std::max(far.y, border_pos.y + size.y + c->box_.GetEdge(BoxArea::Margin, BoxEdge::Bottom));
        // A box that clips on either axis counts with its own margin box, but its content is not
        // followed.
        if (!deep || IsText(c) || ccv.overflow_x != Overflow::Visible || ccv.overflow_y != Overflow::Visible)
            continue;
        for (int i = c->GetNumChildren(true) - 1; i >= 0; --i)
            stack.push_back({c->GetChild(i), border_pos, false});
    }
    return far;
}
} // namespace

uint64_t& LayoutEngine::FormattedCount() {
    return g_formatted;
}

// Returns border-box widths, without margins. The cached pair is used only while both dirty flags
// are clear and the font generation matches the one FormatBox last stored.
void LayoutEngine::IntrinsicWidths(Element* e, float& min_content, float& max_content) {
    LayoutData& d = Data(e);
    if (d.intrinsic_valid && !e->layout_dirty_ && !e->layout_child_dirty_ &&
        d.cache_font_generation == GetFontGeneration()) {
        min_content = d.min_content;
        max_content = d.max_content;
        return;
    }
    min_content = max_content = 0.f;
    // Beyond the depth limit both widths are 0. They are not stored, so a later call from a
    // shallower level measures properly.
    if (g_depth > kMaxDepth) return;
    ++g_depth;
    MeasureWidths(e, true, min_content, max_content);
    d.min_content = min_content;
    d.max_content = max_content;
    d.intrinsic_valid = true;
    --g_depth;
}

// The min-content width with a fixed width of the element itself left out, as a border-box width.
// Its min-width and max-width still apply.
float LayoutEngine::ContentMinWidth(Element* e) {
    const auto& cv = e->GetComputedValues();
    float min_content = 0.f, max_content = 0.f;
    if (cv.width.type != LengthPercentageAuto::Type::Length) {
        IntrinsicWidths(e, min_content, max_content); // the same measurement, cached
        return min_content;
    }
    // This result must stay out of the cache, because the cached pair includes the element's own
    // width.
    if (g_depth > kMaxDepth) return 0.f;
    ++g_depth;
    MeasureWidths(e, false, min_content, max_content);
    --g_depth;
    return min_content;
}

// Works in content-box widths and adds padding and border at the end. With own_width false, a
// fixed width is ignored and the content is measured instead.
void LayoutEngine::MeasureWidths(Element* e, bool own_width, float& min_content, float& max_content) {
    const auto& cv = e->GetComputedValues();
    // No containing width is known while measuring, so -1 is passed as the reference.
    Edges ed = ComputeEdges(cv, -1.f);
    float mn = 0.f, mx = 0.f;
    Vector2f dims;
    float ratio = 0.f;
    // A percentage width has nothing to resolve against here, so it is treated like auto.
    float specified =
        !own_width || cv.width.IsAuto() || cv.width.type == LengthPercentageAuto::Type::Percentage
            ? -1.f
            : cv.width.value;
    if (specified >= 0) {
        mn = mx = ToContent(specified, cv, ed.W());
    } else if (!IsText(e) && e->GetIntrinsicDimensions(dims, ratio)) {
        float h = ResolveSize(cv.height, -1.f);
        // A known height and ratio give the width: a content height of 50 at ratio 2 measures 100.
        // Otherwise the intrinsic width is used.
        mn = mx = (h >= 0 && ratio > 0) ? ToContent(h, cv, ed.H()) * ratio : dims.x;
    } else if (IsText(e)) {
        Vector<InlineItem> items;
        CollectText(e, items);
        float line = 0.f;
        for (auto& it : items) {
            if (it.kind == InlineItem::Break) {
                mx = std::max(mx, line);
                line = 0.f;
                continue;
            }
            // Every item lengthens the line, but only words set the minimum, since lines can break
            // between them. Words of 30 and 40 with a space of 5 give a maximum of 75 and a
            // minimum of 40.
            line += it.width;
            if (it.kind == InlineItem::Word) mn = std::max(mn, it.width);
        }
        mx = std::max(mx, line);
        // Text that may not wrap cannot get narrower than its longest line.
        if (cv.white_space == WhiteSpace::Nowrap || cv.white_space == WhiteSpace::Pre) mn = mx;
    } else if (IsFlex(cv.display)) {
        const bool row =
            cv.flex_direction == FlexDirection::Row || cv.flex_direction == FlexDirection::RowReverse;
        float gap =
            row ? std::max(0.f,
                           cv.column_gap.type == LengthPercentage::Type::Length ? cv.column_gap.value : 0.f)
                : 0.f;
        // Counts only the items that take part, so skipped children do not bring a gap with them.
        int count = 0;
        for (int i = 0; i < e->GetNumChildren(true); ++i) {
            Element* c = e->GetChild(i);
            const ChildKind kind = ClassifyChild(e, c);
            if (kind != ChildKind::Inline && kind != ChildKind::Block) continue;
            const auto& ccv = c->GetComputedValues();
            float cmn, cmx;
            IntrinsicWidths(c, cmn, cmx);
            Edges ced = ComputeEdges(ccv, -1.f);
            cmn += ced.MW();
            cmx += ced.MW();
            if (row) {
                mx += cmx + (count ? gap : 0.f);
                // Items that cannot wrap must all fit side by side, while wrapping ones need only
                // room for the widest. Minimums of 20, 30 and 40 with a gap of 10 give 110 without
                // wrapping and 40 with it.
                mn = cv.flex_wrap == FlexWrap::Nowrap ? mn + cmn + (count ? gap : 0.f) : std::max(mn, cmn);
            } else {
                mx = std::max(mx, cmx);
                mn = std::max(mn, cmn);
            }
            ++count;
        }
    } else {
        // Block container: block children stack, inline children share lines.
        float line_max = 0.f;
        // Children are pushed in reverse so that they are popped in document order. The order
        // matters, because line_max adds up neighbouring inline content until something ends the
        // line.
        Vector<Element*> stack;
        for (int i = e->GetNumChildren(true) - 1; i >= 0; --i)
            stack.push_back(e->GetChild(i));
        while (!stack.empty()) {
            Element* c = stack.back();
            stack.pop_back();
            if (Data(c).is_scrollbar_part || c->layout_pinned_) continue;
            if (c->GetParentNode() && c->GetParentNode()->PlacesChild(c)) continue;
            const auto& ccv = c->GetComputedValues();
            if (ccv.display == Display::None || IsOutOfFlow(ccv)) continue;
            if (IsText(c)) {
                Vector<InlineItem> items;
                CollectText(c, items);
                for (auto& it : items) {
                    if (it.kind == InlineItem::Break) {
                        mx = std::max(mx, line_max);
                        line_max = 0.f;
                        continue;
                    }
                    line_max += it.width;
                    if (it.kind == InlineItem::Word) mn = std::max(mn, it.width);
                }
                // The unwrapped line so far, including inline content in front of this text,
                // becomes a lower bound for the minimum.
                if (ccv.white_space == WhiteSpace::Nowrap || ccv.white_space == WhiteSpace::Pre)
                    mn = std::max(mn, line_max);
                continue;
            }
            float cmn, cmx;
            if (ccv.display == Display::Inline && !IsReplaced(c) && c->GetTagName() != "br") {
                Edges ced = ComputeEdges(ccv, -1.f);
                // An inline element is opened rather than measured as a box: its margins, borders
                // and padding join the line once, and its children go on the same stack to
                // continue that line.
                line_max += ced.MW() + ced.W();
                for (int i = c->GetNumChildren(true) - 1; i >= 0; --i)
                    stack.push_back(c->GetChild(i));
                continue;
            }
            if (c->GetTagName() == "br") {
                mx = std::max(mx, line_max);
                line_max = 0.f;
                continue;
            }
            IntrinsicWidths(c, cmn, cmx);
            Edges ced = ComputeEdges(ccv, -1.f);
            // A block-level child ends the current line and stands on its own. Other boxes, such
            // as inline blocks and replaced elements, are added to the line whole and cannot be
            // broken, so their minimum counts in full.
            if (IsBlockLevel(ccv.display)) {
                mx = std::max(mx, line_max);
                line_max = 0.f;
                mx = std::max(mx, cmx + ced.MW());
                mn = std::max(mn, cmn + ced.MW());
            } else {
                line_max += cmx + ced.MW();
                mn = std::max(mn, cmn + ced.MW());
            }
        }
        mx = std::max(mx, line_max);
    }
    // Limits of the element itself (lengths only; percentages do not constrain intrinsic sizes).
    if (cv.max_width.type == LengthPercentage::Type::Length && cv.max_width.value < kNoMaximum) {
        float lim = ToContent(cv.max_width.value, cv, ed.W());
        mx = std::min(mx, lim);
        mn = std::min(mn, lim);
    }
    if (cv.min_width.type == LengthPercentageAuto::Type::Length) {
        float lim = ToContent(cv.min_width.value, cv, ed.W());
        mx = std::max(mx, lim);
        mn = std::max(mn, lim);
    }
    // The content of a scroll container can scroll, so it does not hold the box open; only padding
    // and border remain in the minimum.
    if (IsScrollContainer(cv)) mn = 0.f;
    mn = std::min(mn, mx);
    min_content = mn + ed.W();
    max_content = mx + ed.W();
}

// cb_w and cb_h are the containing block's size, with a negative height meaning unknown. forced_w
// and forced_h are border-box sizes imposed by the caller, negative for none. Sets the box,
// baseline, content height, scrollable overflow and scroll offsets; the caller must set the
// element's offset.
void LayoutEngine::FormatBox(Element* e, float cb_w, float cb_h, float forced_w, float forced_h) {
    LayoutData& d = Data(e);
    const uint32_t gen = GetFontGeneration();
    // All four constraints must match exactly, because the same element may be measured and then
    // placed with different ones in one round.
    if (d.valid && !e->layout_dirty_ && !e->layout_child_dirty_ && d.cache_cb_w == cb_w &&
        d.cache_cb_h == cb_h && d.cache_forced_w == forced_w && d.cache_forced_h == forced_h &&
        d.cache_font_generation == gen)
        return;
    if (g_depth > kMaxDepth) {
        // Too deep: the box becomes empty, while a pinned box is kept. The dirty flags and the
        // cache stay untouched, so this result is not mistaken for a finished formatting.
        if (!e->layout_pinned_) e->box_ = Box();
        return;
    }
    ++g_depth;
    ++g_formatted;
    // The first formatting in a round records the scroll offsets; later ones must not, as scroll_
    // may already have been clamped by an earlier pass. Round 0 means no document layout has
    // begun, so the offsets are then taken each time.
    if (d.scroll_round != g_round || g_round == 0) {
        d.scroll_round = g_round;
        d.round_scroll = e->scroll_;
    }
    const auto& cv = e->GetComputedValues();
    cb_w = Finite(cb_w, 0.f);
    Edges ed = ComputeEdges(cv, cb_w);
    if (e->layout_pinned_) {
        // Geometry from code: keep it, lay the content out inside.
        for (int i = 0; i < 4; ++i) {
            // Edges are indexed top, right, bottom, left, so [3] is the left edge and [0] the top
            // one.
            ed.m[i] = e->box_.GetEdge(BoxArea::Margin, static_cast<BoxEdge>(i));
            ed.b[i] = e->box_.GetEdge(BoxArea::Border, static_cast<BoxEdge>(i));
            ed.p[i] = e->box_.GetEdge(BoxArea::Padding, static_cast<BoxEdge>(i));
        }
    }
    const bool text = IsText(e);
    Vector2f dims;
    float ratio = 0.f;
    const bool replaced = !text && e->GetIntrinsicDimensions(dims, ratio);

    // Height given in advance (content box), or -1 for auto.
    float spec_h = -1.f;
    if (forced_h >= 0)
        spec_h = std::max(0.f, forced_h - ed.H());
    else if (float h = ResolveSize(cv.height, cb_h); h >= 0)
        spec_h = ToContent(h, cv, ed.H());
    // A height forced by the caller passes through the min-height and max-height limits too,
    // unlike a forced width.
    if (spec_h >= 0 && !e->layout_pinned_) spec_h = ClampContentHeight(spec_h, cv, cb_h, ed);
    if (e->layout_pinned_) spec_h = e->box_.GetSize().y;

    float content_w;
    if (e->layout_pinned_) {
        content_w = e->box_.GetSize().x;
    } else {
        if (forced_w >= 0) {
            content_w = std::max(0.f, forced_w - ed.W());
        } else if (float w = ResolveSize(cv.width, cb_w); w >= 0) {
            content_w = ToContent(w, cv, ed.W());
        } else if (replaced) {
            content_w = (spec_h >= 0 && ratio > 0) ? spec_h * ratio : dims.x;
        } else if (text) {
            float mn, mx;
            IntrinsicWidths(e, mn, mx);
            // Text is as wide as its longest line, but no wider than the containing block leaves
            // it.
            content_w = std::min(mx, std::max(0.f, cb_w - ed.MW()));
        } else {
            content_w = std::max(0.f, cb_w - ed.MW() - ed.W());
        }
        if (forced_w < 0) content_w = ClampContentWidth(content_w, cv, cb_w, ed);
    }
    if (replaced && spec_h < 0 && forced_h < 0) {
        // With no height given, it follows from the width after clamping: 200 wide at ratio 2
        // gives 100.
        float h = ratio > 0 ? content_w / ratio : dims.y;
        spec_h = ClampContentHeight(h, cv, cb_h, ed);
    }

    // Scroll bars take room from the content box (kept in the padding edges).
    const bool scroll_y = cv.overflow_y == Overflow::Auto || cv.overflow_y == Overflow::Scroll;
    const bool scroll_x = cv.overflow_x == Overflow::Auto || cv.overflow_x == Overflow::Scroll;
    float bar_w[2] = {0.f, 0.f};
    if ((scroll_y || scroll_x) && !text) {
        for (int axis = 0; axis < 2; ++axis) {
            bool wanted = axis == 0 ? scroll_y : scroll_x;
            if (!wanted) continue;
            // Index 0 is the vertical bar and 1 the horizontal one, here and in the arrays of
            // LayoutData. Thickness is found before the passes because it decides how much room
            // the content loses.
            Element* bar = EnsureScrollbar(e, axis);
            bar_w[axis] = ScrollbarWidth(bar, axis == 0);
        }
    }
    d.scrollbar_shown[0] = d.scrollbar_shown[1] = false;
    // Overflow scroll shows its bar from the first pass on; auto waits until a pass finds
    // overflow.
    bool show[2] = {scroll_y && cv.overflow_y == Overflow::Scroll,
                    scroll_x && cv.overflow_x == Overflow::Scroll};

    float content_h = 0.f;
    float first_baseline = -1.f;
    // Bars are only ever switched on, so three passes are enough: one to start and one for each
    // bar. With both axes auto, a 200 by 100 box and bars of 12, content 195 wide and 150 high
    // first needs the vertical bar. That leaves 188 of width, so the second pass adds the
    // horizontal bar and the third lays out in 188 by 88.
    for (int pass = 0; pass < 3; ++pass) {
        float inner_w = std::max(0.f, content_w - (show[0] ? bar_w[0] : 0.f));
        float inner_h = spec_h >= 0 ? std::max(0.f, spec_h - (show[1] ? bar_w[1] : 0.f)) : -1.f;
        Vector2f origin(ed.b[3] + ed.p[3], ed.b[0] + ed.p[0]);
        // Must be reset for each pass, since flow layout leaves it alone when it finds no
        // baseline.
        first_baseline = -1.f;
        if (text) {
            content_h = LayoutInline(e, inner_w, 0.f, origin, true, &first_baseline);
        } else if (IsFlex(cv.display)) {
            content_h = LayoutFlex(e, inner_w, inner_h, origin, &first_baseline);
            const bool column = cv.flex_direction == FlexDirection::Column ||
                                cv.flex_direction == FlexDirection::ColumnReverse;
            if (column && inner_h < 0) {
                // An auto-height column flexes its items within its min-height and max-height.
                const float limited = ClampContentHeight(content_h, cv, cb_h, ed);
                // Content of 80 with a min-height of 200 is laid out again at 200, so items can
                // grow into the space. Under a max-height, the larger value is kept so that
                // overflowing content is still noticed.
                if (std::fabs(limited - content_h) > 0.01f)
                    content_h = std::max(limited, LayoutFlex(e, inner_w, limited, origin, &first_baseline));
            }
        } else if (!replaced) {
            content_h = LayoutFlow(e, inner_w, inner_h, origin, &first_baseline);
        }
        if (!scroll_y && !scroll_x) break;
        // Overflow check against the space available.
        float avail_h = spec_h >= 0 ? spec_h - (show[1] ? bar_w[1] : 0.f) : -1.f;
        float extent_x = 0.f;
        for (int i = 0; i < e->GetNumChildren(true); ++i) {
            Element* c = e->GetChild(i);
            if (Data(c).is_scrollbar_part) continue;
            extent_x = std::max(extent_x, c->offset_.x - origin.x + c->box_.GetSize(BoxArea::Border).x);
        }
        // Descendants that reach beyond their parents count too.
        const float reach_y = std::max(content_h, OverflowExtent(e, true).y - origin.y);
        // Overflow of up to half a unit is tolerated, so small rounding differences do not bring
        // up a bar.
        bool need_y = scroll_y && !show[0] && avail_h >= 0 && reach_y > avail_h + 0.5f;
        bool need_x = scroll_x && !show[1] && extent_x > inner_w + 0.5f;
        if (!need_y && !need_x) break;
        if (need_y) show[0] = true;
        if (need_x) show[1] = true;
    }
    if (text) content_w = std::max(0.f, content_w);
    if (replaced)
        d.content_height =
            ratio > 0 && (forced_w >= 0 || ResolveSize(cv.width, cb_w) >= 0) ? content_w / ratio : dims.y;
    else
        d.content_height = content_h;
    // An auto height grows by the horizontal bar, so the bar does not cover content: 80 of content
    // and a bar of 12 give 92, and the box below gets 80 again.
    float final_h =
        spec_h >= 0 ? spec_h : ClampContentHeight(content_h + (show[1] ? bar_w[1] : 0.f), cv, cb_h, ed);
    if (dynamic_cast<ElementDocument*>(e) && spec_h < 0 && cb_h >= 0)
        final_h = std::max(final_h, cb_h - ed.MH() - ed.H()); // a document covers the context at least

    Box box(Vector2f(std::max(0.f, content_w - (show[0] ? bar_w[0] : 0.f)),
                     std::max(0.f, final_h - (show[1] ? bar_w[1] : 0.f))));
    // The bar's room moves from the content to the far padding, leaving the outer size as it was:
    // 200 wide with a right padding of 5 and a bar of 12 becomes 188 and 17. The change is made on
    // a copy because ed.p is needed without the bars for the scrollable overflow.
    Edges boxed = ed;
    if (show[0]) boxed.p[1] += bar_w[0];
    if (show[1]) boxed.p[2] += bar_w[1];
    ApplyEdges(box, boxed);
    e->box_ = box; // pinned boxes keep their outer size; padding may now hold a scroll bar
    d.scrollbar_shown[0] = show[0];
    d.scrollbar_shown[1] = show[1];
    d.scrollbar_width[0] = bar_w[0];
    d.scrollbar_width[1] = bar_w[1];
    // Layout reports the first baseline in content coordinates; kept from the border box top.
    d.baseline = first_baseline >= 0 ? first_baseline + ed.b[0] + ed.p[0] : -1.f;

    // Scrollable overflow: the children's border boxes (and text) in padding-box coordinates,
    // plus the padding at the far edges.
    Vector2f pad_pos = box.GetPosition(BoxArea::Padding);
    Vector2f extent = box.GetSize(BoxArea::Padding);
    float right = 0.f, bottom = 0.f;
    const Vector2f far = OverflowExtent(e, IsScrollContainer(cv));
    right = std::max(right, far.x - pad_pos.x);
    bottom = std::max(bottom, far.y - pad_pos.y);
    right += ed.p[1];
    bottom += ed.p[2];
    // The overflow is at least the padding box without its bars, even when the content is smaller.
    // A value pinned from code is left alone.
    if (!e->scrollable_overflow_pinned_)
        e->scrollable_overflow_ = Vector2f(std::max(extent.x - (show[0] ? bar_w[0] : 0.f), right),
                                           std::max(extent.y - (show[1] ? bar_w[1] : 0.f), bottom));

    // Needs the finished box_, because insets are resolved against its padding box.
    if (IsContainingBlock(e, cv)) LayoutAbsolutes(e);
    // Keep the scroll offsets within the new range. Flex items are formatted more than once in a
    // round (measured without a height limit, then placed): each pass starts again from the
    // offsets the round began with, and the last pass decides.
    float max_x = std::max(0.f, e->scrollable_overflow_.x - e->GetClientWidth() + (show[0] ? bar_w[0] : 0.f));
    float max_y =
        std::max(0.f, e->scrollable_overflow_.y - e->GetClientHeight() + (show[1] ? bar_w[1] : 0.f));
    // If the round began at offset 300, a measuring pass with no scroll range sets scroll_ to 0,
    // and a last pass with a range of 400 still restores 300. The limits are kept at 0 or more
    // because std::clamp requires an ordered range.
    e->scroll_.x = std::clamp(d.round_scroll.x, 0.f, max_x);
    e->scroll_.y = std::clamp(d.round_scroll.y, 0.f, max_y);
    if (d.scrollbar[0] || d.scrollbar[1]) PlaceScrollbars(e);

    d.valid = true;
    d.cache_cb_w = cb_w;
    d.cache_cb_h = cb_h;
    d.cache_forced_w = forced_w;
    d.cache_forced_h = forced_h;
    d.cache_font_generation = gen;
    // The flags are cleared only now that the content is laid out and the cache filled.
    e->layout_dirty_ = false;
    e->layout_child_dirty_ = false;
    --g_depth;
    // Runs last, when the box, the cache and the depth counter are all in their final state.
    e->OnLayout();
}

// Formats the document against the viewport, then places it, as there is no parent layout to set
// its offset. An unchanged document returns before a new round begins.
void LayoutEngine::LayoutDocument(ElementDocument* document, Vector2f viewport) {
    Element* e = document;
    if (!e->layout_dirty_ && !e->layout_child_dirty_ && Data(e).valid && Data(e).cache_cb_w == viewport.x &&
        Data(e).cache_cb_h == viewport.y && Data(e).cache_font_generation == GetFontGeneration())
        return;
    g_depth = 0;
    // A new round makes every element record its current scroll offsets again when it is next
    // formatted.
    ++g_round;
    const auto& cv = e->GetComputedValues();
    FormatBox(e, viewport.x, viewport.y);
    if (!e->layout_pinned_) {
        Vector2f off(e->box_.GetEdge(BoxArea::Margin, BoxEdge::Left),
                     e->box_.GetEdge(BoxArea::Margin, BoxEdge::Top));
        // Auto margins on both sides centre a document that is narrower than the context.
        if (cv.margin_left.IsAuto() && cv.margin_right.IsAuto())
            off.x = std::max(0.f, (viewport.x - e->box_.GetSize(BoxArea::Border).x) * 0.5f);
        // Documents are placed like absolutely positioned boxes in the context.
        auto inset = [](const LengthPercentageAuto& v, float ref) {
            return v.IsAuto() ? 0.f : Finite(v.Resolve(ref));
        };
        if (cv.position != Position::Static) {
            // Left wins over right, and top over bottom. Left is added to the margin offset, while
            // right replaces it: a 600 wide document in a viewport of 1000, with right 20 and a
            // right margin of 10, lands at 1000 - 20 - 600 - 10 = 370.
            if (!cv.left.IsAuto())
                off.x += inset(cv.left, viewport.x);
            else if (!cv.right.IsAuto())
                off.x = viewport.x - inset(cv.right, viewport.x) - e->box_.GetSize(BoxArea::Border).x -
                        e->box_.GetEdge(BoxArea::Margin, BoxEdge::Right);
            if (!cv.top.IsAuto())
                off.y += inset(cv.top, viewport.y);
            else if (!cv.bottom.IsAuto())
                off.y = viewport.y - inset(cv.bottom, viewport.y) - e->box_.GetSize(BoxArea::Border).y -
                        e->box_.GetEdge(BoxArea::Margin, BoxEdge::Bottom);
        }
        e->offset_ = off;
    }
}

} // namespace Rml::detail

namespace Rml {
// Reports the count for the calling thread only.
LayoutStatistics GetLayoutStatistics() {
    return {detail::LayoutEngine::FormattedCount()};
}
// FormattedCount returns a reference, so the assignment resets the calling thread's counter
// itself.
void ResetLayoutStatistics() {
    detail::LayoutEngine::FormattedCount() = 0;
}
} // namespace Rml
