// Flexible boxes: items in lines along the main axis, flexed, then aligned on both axes.
#include "LayoutInternal.h"

namespace Rml::detail::layout {

namespace {

// Carries one child through the stages of LayoutFlex: edges and base size are filled in while
// children are collected, `target` when the line is flexed, `cross` once the element has been
// formatted at that size. Main sizes are content-box values while `cross` is a border-box value,
// so the Outer helpers add `main_edges` for the main axis but only margins for the cross axis.
struct FlexItem {
    Element* e;
    Edges ed;
    float base = 0.f;   // flex base size (content box, main axis)
    float hypo = 0.f;   // hypothetical main size (content box)
    float target = 0.f; // resolved main size (content box)
    float min_main = 0.f, max_main = kNoMaximum;
    // Automatic minimum (min-width / min-height auto, overflow visible): the content's
    // min-content size, at most `min_cap` (the specified main size and the maximum). Column items
    // whose base size did not come from their content are measured only when it matters.
    bool min_pending = false;
    float min_cap = kNoMaximum;
    float cross = 0.f; // border-box cross size
    // Once set, `target` is final for this line and later flexing passes only subtract it from the
    // free space.
    bool frozen = false;
    float main_margin_start = 0.f, main_margin_end = 0.f;
    bool auto_main_start = false, auto_main_end = false, auto_cross_start = false, auto_cross_end = false;
    float cross_margin_start = 0.f, cross_margin_end = 0.f;
    float main_edges = 0.f, cross_edges = 0.f; // padding + border
    float OuterHypo() const { return hypo + main_edges + main_margin_start + main_margin_end; }
    float OuterTarget() const { return target + main_edges + main_margin_start + main_margin_end; }
    float OuterCross() const { return cross + cross_margin_start + cross_margin_end; }
};

// A run of items as a half-open index range into `items`. `cross` is known only after the items
// are formatted, and `pos`, the line's cross offset, only after align-content has run.
struct FlexLine {
    size_t begin, end;
    float cross = 0.f;
    float pos = 0.f;
};

} // namespace

// Collects items, breaks them into lines, flexes main sizes, formats each item to learn its cross
// size, then sizes and positions lines and finally places items. The order matters: a row item's
// height depends on its final width, and line heights depend on every item's height. `origin` is
// added to each offset, while the sums before that start at 0. The result is the content height
// used: the extent of the lines for a row, the longest line for a column. `first_baseline` may be
// null and is left untouched when no item has a baseline.
float LayoutFlex(Element* e, float content_w, float content_h, Vector2f origin, float* first_baseline) {
    const auto& cv = e->GetComputedValues();
    const bool row =
        cv.flex_direction == FlexDirection::Row || cv.flex_direction == FlexDirection::RowReverse;
    const bool reverse =
        cv.flex_direction == FlexDirection::RowReverse || cv.flex_direction == FlexDirection::ColumnReverse;
    const float avail_main = row ? content_w : content_h; // < 0: indefinite
    const float avail_cross = row ? content_h : content_w;
    // A percentage gap needs a definite size, so an indefinite one (negative) counts as 0 here,
    // and the outer maximum keeps a negative gap from pulling items over each other.
    const float main_gap =
        std::max(0.f, Finite((row ? cv.column_gap : cv.row_gap).Resolve(std::max(0.f, avail_main))));
    const float cross_gap =
        std::max(0.f, Finite((row ? cv.row_gap : cv.column_gap).Resolve(std::max(0.f, avail_cross))));

    // The cast relies on the enum order: AlignSelf must hold Auto first and then the AlignItems
    // values in the same order. Inserting a value into only one of the two enums would silently
    // shift every alignment.
    auto align_of = [&](const ComputedValues& ccv) {
        return ccv.align_self == AlignSelf::Auto
                   ? static_cast<AlignSelf>(static_cast<int>(cv.align_items) + 1)
                   : ccv.align_self;
    };
    // Border-box width a column item gets (< 0: its own width decides).
    auto column_item_width = [&](const FlexItem& it, const ComputedValues& ccv) {
        // Reads the item's edges and auto margin flags, so those must be filled in before the
        // first call. Only a stretched item without auto cross margins fills the container's
        // width; others shrink to fit their content.
        if (ResolveSize(ccv.width, content_w) >= 0) return -1.f;
        if (align_of(ccv) != AlignSelf::Stretch || it.auto_cross_start || it.auto_cross_end)
            return ShrinkToFit(it.e, content_w);
        return std::max(0.f, content_w - it.ed.MW());
    };
    // A column item's content height at its width, without a height limit.
    auto measure_column_min = [&](FlexItem& it) {
        const auto& ccv = it.e->GetComputedValues();
        // Formats the real element, so its box is provisional afterwards. The cross size stage
        // formats every item again at its final size, which replaces this result.
        LayoutEngine::FormatBox(it.e, content_w, -1.f, column_item_width(it, ccv), -1.f);
        it.min_main = std::min(it.min_cap, Data(it.e).content_height);
        it.min_pending = false;
    };

    Vector<FlexItem> items;
    const int n = e->GetNumChildren(true);
    for (int i = 0; i < n; ++i) {
        Element* c = e->GetChild(i);
        const ChildKind kind = ClassifyChild(e, c);
        if (kind == ChildKind::Skipped) continue;
        if (kind == ChildKind::Pinned) {
            // Handled entirely here and not added to `items`, so it takes no space, gap or share
            // of the free space.
            FormatPinned(c, content_w, content_h);
            continue;
        }
        if (kind == ChildKind::OutOfFlow) {
            // An out-of-flow child only has its static position recorded, at the start corner of
            // the content area, and does not become an item.
            Data(c).static_position = origin;
            continue;
        }
        const auto& ccv = c->GetComputedValues();
        if (IsText(c)) {
            // Text directly in a flex container is an item of its own; whitespace-only text is dropped.
            const String& t = static_cast<ElementText*>(c)->GetText();
            if (t.find_first_not_of(" \t\r\n") == String::npos) {
                // The dropped text may have been laid out by an earlier pass, so its box and
                // fragments are emptied. As it is not an item, it adds no gap either.
                c->box_ = Box();
                c->offset_ = origin;
                Data(c).fragments.clear();
                continue;
            }
        }
        FlexItem it;
        it.e = c;
        it.ed = ComputeEdges(ccv, content_w);
        // Main axis: start = left/top.
        int ms = row ? 3 : 0, me = row ? 1 : 2, cs = row ? 0 : 3, ce = row ? 2 : 1;
        // The index order is top, right, bottom, left (0 to 3). A row therefore takes 3 and 1 for
        // the main axis and 0 and 2 for the cross axis, and a column the other way round.
        it.main_margin_start = it.ed.m[ms];
        it.main_margin_end = it.ed.m[me];
        it.auto_main_start = it.ed.auto_margin[ms];
        it.auto_main_end = it.ed.auto_margin[me];
        it.cross_margin_start = it.ed.m[cs];
        it.cross_margin_end = it.ed.m[ce];
        it.auto_cross_start = it.ed.auto_margin[cs];
        it.auto_cross_end = it.ed.auto_margin[ce];
        it.main_edges = row ? it.ed.W() : it.ed.H();
        it.cross_edges = row ? it.ed.H() : it.ed.W();
        // Flex base size.
        float basis = -1.f;
        bool measured_column = false; // formatted at its width without a height limit
        // A basis that cannot be resolved, such as a percentage of an indefinite size, stays
        // negative and falls through to the width or height below, just like an auto basis.
        if (!ccv.flex_basis.IsAuto()) basis = ResolveSize(ccv.flex_basis, avail_main);
        if (basis >= 0) {
            basis = ToContent(basis, ccv, it.main_edges);
        } else {
            float specified = ResolveSize(row ? ccv.width : ccv.height, avail_main);
            if (specified >= 0) {
                basis = ToContent(specified, ccv, it.main_edges);
            } else if (row) {
                float mn, mx;
                LayoutEngine::IntrinsicWidths(c, mn, mx);
                // The intrinsic width is a border-box size, so padding and border come off: a
                // max-content width of 120 with edges of 20 gives a base of 100.
                basis = std::max(0.f, mx - it.main_edges);
            } else {
                // Column: the height the item takes at its cross size.
                LayoutEngine::FormatBox(c, content_w, -1.f, column_item_width(it, ccv), -1.f);
                basis = std::max(0.f, c->box_.GetSize(BoxArea::Border).y - it.main_edges);
                measured_column = true;
            }
        }
        it.base = basis;
        const float ref_main = avail_main;
        const LengthPercentageAuto& min_size = row ? ccv.min_width : ccv.min_height;
        const float mx = ResolveMax(row ? ccv.max_width : ccv.max_height, ref_main);
        // The sentinel is passed on unchanged. Taking edges off it would turn "no maximum" into an
        // ordinary number.
        it.max_main = mx < kNoMaximum ? ToContent(mx, ccv, it.main_edges) : kNoMaximum;
        // Boxes that clip (overflow hidden, auto or scroll) may shrink below their content.
        const bool auto_min =
            min_size.IsAuto() && ccv.overflow_x == Overflow::Visible && ccv.overflow_y == Overflow::Visible;
        if (!auto_min) {
            it.min_main = ToContent(ResolveMin(min_size, ref_main), ccv, it.main_edges);
        } else {
            it.min_cap = it.max_main;
            const float specified = ResolveSize(row ? ccv.width : ccv.height, avail_main);
            if (specified >= 0) it.min_cap = std::min(it.min_cap, ToContent(specified, ccv, it.main_edges));
            if (row) {
                // ContentMinWidth is used because IntrinsicWidths would let the item's own width
                // decide. An item with a width of 200 whose content needs at least 80 gets
                // min(200, 80) = 80 and can shrink to 80; otherwise it would be stuck at 200.
                it.min_main =
                    std::min(it.min_cap, std::max(0.f, LayoutEngine::ContentMinWidth(c) - it.main_edges));
            } else if (measured_column) {
                it.min_main = std::min(it.min_cap, Data(c).content_height);
            } else if (basis < it.min_cap) {
                // This is the case of a small flex basis in a column: with a basis of 0 and
                // content 80 high, the minimum becomes 80 and the item enters line breaking at 80
                // instead of 0.
                measure_column_min(it); // the minimum may lift the hypothetical size
            } else {
                it.min_pending = true; // at most the base size: needed only when the line shrinks
            }
        }
        // The upper bound is raised to the minimum because std::clamp requires ordered bounds, and
        // so that the minimum wins: with a minimum of 120 and a maximum of 100 the item gets 120.
        it.hypo = std::clamp(basis, it.min_main, std::max(it.min_main, it.max_main));
        items.push_back(it);
    }

    // Lines.
    Vector<FlexLine> lines;
    {
        size_t begin = 0;
        float used = 0.f;
        for (size_t i = 0; i < items.size(); ++i) {
            float outer = items[i].OuterHypo();
            // The `i > begin` test gives an item wider than the container a line of its own
            // instead of an empty line before it. With 200 available, a gap of 10 and items of 90,
            // 90 and 50, the first two use 190 and the third would need 250, so it starts a new
            // line. The 0.01 absorbs rounding, and an indefinite main size never wraps.
            if (cv.flex_wrap != FlexWrap::Nowrap && avail_main >= 0 && i > begin &&
                used + main_gap + outer > avail_main + 0.01f) {
                lines.push_back({begin, i});
                begin = i;
                used = 0.f;
            }
            used += (i > begin ? main_gap : 0.f) + outer;
        }
        // Runs even without items, so there is at least one line, and `lines.size() - 1` further
        // down cannot wrap around.
        lines.push_back({begin, items.size()});
    }

    // Resolve flexible lengths per line.
    float used_main_max = 0.f;
    for (auto& line : lines) {
        const size_t count = line.end - line.begin;
        float gaps = count > 1 ? main_gap * static_cast<float>(count - 1) : 0.f;
        float sum_hypo = gaps;
        for (size_t i = line.begin; i < line.end; ++i)
            sum_hypo += items[i].OuterHypo();
        // Without a definite size the line is its own container, so nothing grows.
        float container_main = avail_main >= 0 ? avail_main : sum_hypo;
        bool grow = sum_hypo < container_main;
        for (size_t i = line.begin; i < line.end; ++i) {
            FlexItem& it = items[i];
            const auto& ccv = it.e->GetComputedValues();
            float factor = grow ? ccv.flex_grow : ccv.flex_shrink;
            // A pending minimum is at most the hypothetical size, so it could not have affected
            // line breaking. It matters only for an item that can really shrink, and must be known
            // before the clamping below.
            if (it.min_pending && !grow && factor > 0.f) measure_column_min(it);
            it.target = it.hypo;
            // An item that cannot flex, or whose limits already pushed it against the direction of
            // flexing, keeps its hypothetical size.
            it.frozen = factor == 0.f || (grow && it.base > it.hypo) || (!grow && it.base < it.hypo);
        }
        // Each pass shares out the free space, clamps the results and freezes items, then repeats
        // with what is left. Example: two items with base 0 and grow 1 in 300, the second limited
        // to 100. Both get 150, the second is cut to 100 and frozen, and the next pass gives the
        // first 200. Items still unfrozen when the guard runs out keep the target of the last
        // pass.
        for (int guard = 0; guard < 64; ++guard) {
            bool any = false;
            float free = container_main - gaps;
            float sum_factor = 0.f, sum_scaled = 0.f;
            for (size_t i = line.begin; i < line.end; ++i) {
                FlexItem& it = items[i];
                const auto& ccv = it.e->GetComputedValues();
                if (it.frozen) {
                    free -= it.OuterTarget();
                } else {
                    // Unfrozen items count with their base size, not their hypothetical or last
                    // target size, because each pass distributes space starting from the base
                    // again.
                    free -= it.base + it.main_edges + it.main_margin_start + it.main_margin_end;
                    any = true;
                    sum_factor += grow ? ccv.flex_grow : ccv.flex_shrink;
                    // Shrinking is weighted by base size, so larger items give up more. Bases of
                    // 100 and 200 with shrink 1 in a container of 200 lose 33.3 and 66.7 of the
                    // 100 excess.
                    sum_scaled += ccv.flex_shrink * it.base;
                }
            }
            if (!any) break;
            // Grow factors that add up to less than 1 fill only that part of the space: a single
            // item with base 100 and grow 0.5 in 200 ends at 150, not 200.
            if (sum_factor < 1.f && grow) {
                float initial = container_main - sum_hypo;
                if (std::fabs(initial * sum_factor) < std::fabs(free)) free = initial * sum_factor;
            }
            float total_violation = 0.f;
            for (size_t i = line.begin; i < line.end; ++i) {
                FlexItem& it = items[i];
                if (it.frozen) continue;
                const auto& ccv = it.e->GetComputedValues();
                float t = it.base;
                if (grow && sum_factor > 0.f)
                    t = it.base + free * ccv.flex_grow / sum_factor;
                else if (!grow && sum_scaled > 0.f)
                    t = it.base + free * (ccv.flex_shrink * it.base) / sum_scaled;
                float clamped = std::clamp(t, it.min_main, std::max(it.min_main, it.max_main));
                clamped = std::max(0.f, clamped);
                total_violation += clamped - t;
                it.target = clamped;
            }
            // Freeze: all when no violation, else the violating ones of the sign of the total.
            for (size_t i = line.begin; i < line.end; ++i) {
                FlexItem& it = items[i];
                if (it.frozen) continue;
                const auto& ccv = it.e->GetComputedValues();
                // The unclamped size is computed again because only the clamped one was stored.
                // `free` and the sums must stay as they were in the loop above, or the two would
                // not be comparable.
                float t = it.base;
                if (grow && sum_factor > 0.f)
                    t = it.base + free * ccv.flex_grow / sum_factor;
                else if (!grow && sum_scaled > 0.f)
                    t = it.base + free * (ccv.flex_shrink * it.base) / sum_scaled;
                if (std::fabs(total_violation) < 0.001f)
                    it.frozen = true;
                else if (total_violation > 0 && it.target > t)
                    it.frozen = true;
                else if (total_violation < 0 && it.target < t)
                    it.frozen = true;
            }
        }
        float used = gaps;
        for (size_t i = line.begin; i < line.end; ++i)
            used += items[i].OuterTarget();
        used_main_max = std::max(used_main_max, used);
    }

    // Cross sizes: format each item at its main size.
    for (auto& it : items) {
        const auto& ccv = it.e->GetComputedValues();
        float main_border = it.target + it.main_edges;
        if (row) {
            // The flexed width is forced and the height left open, so the resulting box height is
            // the item's natural cross size.
            LayoutEngine::FormatBox(it.e, content_w, content_h, main_border, -1.f);
            it.cross = it.e->box_.GetSize(BoxArea::Border).y;
        } else {
            LayoutEngine::FormatBox(it.e, content_w, content_h, column_item_width(it, ccv), main_border);
            it.cross = it.e->box_.GetSize(BoxArea::Border).x;
        }
    }
    // Baseline alignment (rows): items share the line's largest distance from the cross start to
    // their first baseline (the bottom edge for boxes without text).
    auto aligns_baseline = [&](const FlexItem& it) {
        const auto& ccv = it.e->GetComputedValues();
        AlignSelf as = align_of(ccv);
        return row && as == AlignSelf::Baseline && !it.auto_cross_start && !it.auto_cross_end;
    };
    auto item_baseline = [&](const FlexItem& it) {
        // A negative baseline means the item has none; its border-box bottom then stands in.
        float b = Data(it.e).baseline;
        return it.cross_margin_start + (b >= 0 ? b : it.cross);
    };
    Vector<float> line_baseline(lines.size(), 0.f);
    for (size_t l = 0; l < lines.size(); ++l) {
        auto& line = lines[l];
        line.cross = 0.f;
        float above = 0.f, below = 0.f;
        for (size_t i = line.begin; i < line.end; ++i) {
            line.cross = std::max(line.cross, items[i].OuterCross());
            if (aligns_baseline(items[i])) {
                float a = item_baseline(items[i]);
                above = std::max(above, a);
                below = std::max(below, items[i].OuterCross() - a);
            }
        }
        line_baseline[l] = above;
        // Baseline items can need more room than the tallest one. Heights 30 and 40 with baselines
        // at 20 and 10 give 20 above and 30 below, so the line is 50 high.
        line.cross = std::max(line.cross, above + below);
    }
    // A single line takes the whole definite cross size, which is what lets items be centred or
    // stretched in the container: an item 40 high centred in 100 lands at 30.
    if (lines.size() == 1 && avail_cross >= 0 && (row ? content_h >= 0 : true)) lines[0].cross = avail_cross;

    // align-content distributes the free cross space between lines.
    float total_cross = 0.f;
    for (auto& l : lines)
        total_cross += l.cross;
    total_cross += cross_gap * static_cast<float>(lines.size() - 1);
    float cross_free = avail_cross >= 0 && lines.size() > 1 ? avail_cross - total_cross : 0.f;
    float cpos = 0.f, cspace = 0.f;
    if (lines.size() > 1 && avail_cross >= 0) {
        // Two lines of 50 in a cross size of 200 without a gap leave 100 free. SpaceBetween puts
        // them at 0 and 150, SpaceAround at 25 and 125, SpaceEvenly at about 33 and 117, and
        // Stretch makes each 100 high.
        switch (cv.align_content) {
        case AlignContent::FlexEnd:
            cpos = cross_free;
            break;
        case AlignContent::Center:
            cpos = cross_free * 0.5f;
            break;
        case AlignContent::SpaceBetween:
            cspace =
                lines.size() > 1 && cross_free > 0 ? cross_free / static_cast<float>(lines.size() - 1) : 0.f;
            break;
        case AlignContent::SpaceAround:
            cspace = cross_free / static_cast<float>(lines.size());
            cpos = cspace * 0.5f;
            break;
        case AlignContent::SpaceEvenly:
            cspace = cross_free / static_cast<float>(lines.size() + 1);
            cpos = cspace;
            break;
        case AlignContent::Stretch:
            if (cross_free > 0)
                for (auto& l : lines)
                    l.cross += cross_free / static_cast<float>(lines.size());
            break;
        default:
            break;
        }
    }
    for (auto& l : lines) {
        l.pos = cpos;
        cpos += l.cross + cross_gap + cspace;
    }
    if (cv.flex_wrap == FlexWrap::WrapReverse) {
        // The lines are mirrored within the container's cross size (the lines' own extent when
        // that is not definite).
        const bool definite_cross = avail_cross >= 0 && (row ? content_h >= 0 : true);
        // The loop above also added a gap and spacing after the last line, so both come off to get
        // the real extent.
        float total = definite_cross ? avail_cross : cpos - cross_gap - cspace;
        for (auto& l : lines)
            l.pos = total - l.pos - l.cross;
    }

    // Place the items.
    bool baseline_set = false;
    for (size_t l = 0; l < lines.size(); ++l) {
        auto& line = lines[l];
        const size_t count = line.end - line.begin;
        float container_main = avail_main >= 0 ? avail_main : used_main_max;
        float used = count > 1 ? main_gap * static_cast<float>(count - 1) : 0.f;
        int auto_margins = 0;
        for (size_t i = line.begin; i < line.end; ++i) {
            used += items[i].OuterTarget();
            auto_margins += items[i].auto_main_start + items[i].auto_main_end;
        }
        float free = container_main - used;
        float pos = 0.f, space = 0.f, per_auto = 0.f;
        // Auto margins take positive free space before justify-content sees it: 90 free with three
        // auto margins gives 30 to each. When nothing is free they add nothing and justify-content
        // applies.
        if (auto_margins > 0 && free > 0) {
            per_auto = free / static_cast<float>(auto_margins);
        } else {
            // Three items of 60 in 300 without a gap leave 120 free. SpaceBetween starts them at
            // 0, 120 and 240, SpaceAround at 20, 120 and 220, SpaceEvenly at 30, 120 and 210. With
            // negative free space, FlexEnd overflows at the start and Center on both sides.
            switch (cv.justify_content) {
            case JustifyContent::FlexEnd:
                pos = free;
                break;
            case JustifyContent::Center:
                pos = free * 0.5f;
                break;
            case JustifyContent::SpaceBetween:
                space = count > 1 && free > 0 ? free / static_cast<float>(count - 1) : 0.f;
                break;
            case JustifyContent::SpaceAround:
                if (free > 0) {
                    space = free / static_cast<float>(count);
                    pos = space * 0.5f;
                } else {
                    pos = free * 0.5f;
                }
                break;
            case JustifyContent::SpaceEvenly:
                if (free > 0) {
                    space = free / static_cast<float>(count + 1);
                    pos = space;
                } else {
                    pos = free * 0.5f;
                }
                break;
            default:
                break;
            }
        }
        for (size_t k = 0; k < count; ++k) {
            FlexItem& it = items[line.begin + k];
            const auto& ccv = it.e->GetComputedValues();
            float start = pos + it.main_margin_start + (it.auto_main_start ? per_auto : 0.f);
            float main_size = it.target + it.main_edges;
            // The gap and spacing added after the last item do no harm, since `pos` starts again
            // for each line.
            pos = start + main_size + it.main_margin_end + (it.auto_main_end ? per_auto : 0.f) + main_gap +
                  space;
            // Reversed directions mirror the finished position: an item of 100 at 0 in 300 goes to
            // 200. Item order and spacing are worked out the same way for both directions.
            float main_coord = reverse ? container_main - start - main_size : start;
            // Cross axis.
            AlignSelf as = align_of(ccv);
            float cross_size = it.cross;
            // Only an auto cross size stretches; a percentage of an indefinite size behaves as auto
            // for the item's own size but does not stretch.
            bool cross_auto = (row ? ccv.height : ccv.width).IsAuto();
            if (as == AlignSelf::Stretch && cross_auto && !it.auto_cross_start && !it.auto_cross_end) {
                float stretched = std::max(0.f, line.cross - it.cross_margin_start - it.cross_margin_end);
                // Respect the cross-axis limits.
                float cross_edges = it.cross_edges;
                // The limits apply to content-box sizes, so the edges come off before clamping and
                // go back on afterwards.
                float inner = stretched - cross_edges;
                if (row)
                    inner = ClampContentHeight(inner, ccv, content_h, it.ed);
                else
                    inner = ClampContentWidth(inner, ccv, content_w, it.ed);
                stretched = std::max(0.f, inner) + cross_edges;
                // Formatting again is skipped when the size already fits. When it is needed, the
                // main size must be forced once more, or the flexed size would be lost.
                if (std::fabs(stretched - cross_size) > 0.001f) {
                    if (row)
                        LayoutEngine::FormatBox(it.e, content_w, content_h, main_size, stretched);
                    else
                        LayoutEngine::FormatBox(it.e, content_w, content_h, stretched, main_size);
                    cross_size = stretched;
                }
            }
            // Uses the size after stretching, so a fully stretched item has nothing left to
            // distribute.
            float cfree = line.cross - cross_size - it.cross_margin_start - it.cross_margin_end;
            float cross_coord = it.cross_margin_start;
            if (it.auto_cross_start || it.auto_cross_end) {
                // With too little room, auto margins do not pull the item back past the start of
                // the line; it overflows at the end.
                if (cfree > 0) {
                    if (it.auto_cross_start && it.auto_cross_end)
                        cross_coord += cfree * 0.5f;
                    else if (it.auto_cross_start)
                        cross_coord += cfree;
                }
            } else if (aligns_baseline(it)) {
                // Reduces to the line's baseline minus the item's own, both measured downwards:
                // with 20 for the line and 10 for the item, its border box starts at 10. Baseline
                // items are never stretched, so the values measured for the line still hold.
                cross_coord = line_baseline[l] - (item_baseline(it) - it.cross_margin_start);
            } else if (as == AlignSelf::FlexEnd) {
                cross_coord += cfree;
            } else if (as == AlignSelf::Center) {
                cross_coord += cfree * 0.5f;
            }
            cross_coord += line.pos;
            Vector2f off = row ? Vector2f(main_coord, cross_coord) : Vector2f(cross_coord, main_coord);
            it.e->offset_ = origin + off;
            it.e->offset_parent_ = nullptr;
            // Must follow the assignment of `offset_`, which would otherwise overwrite any shift
            // made here.
            PlaceRelative(it.e, ccv, content_w, content_h);
            // Takes the first item in child order that has a baseline. The value excludes `origin`
            // and relative shifts, so it is measured from the start of the flex content.
            if (!baseline_set && first_baseline && Data(it.e).baseline >= 0) {
                *first_baseline = off.y + Data(it.e).baseline;
                baseline_set = true;
            }
        }
    }
    if (row) {
        // The maximum is needed because wrap-reverse puts the first line at the far end, so the
        // last entry in `lines` need not be the lowest.
        float total = 0.f;
        for (auto& l : lines)
            total = std::max(total, l.pos + l.cross);
        return total;
    }
    return used_main_max;
}

} // namespace Rml::detail::layout
