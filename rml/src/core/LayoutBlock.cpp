// Block formatting: block-level children stacked, runs of inline children between them.
#include "LayoutInternal.h"

namespace Rml::detail::layout {

float LayoutFlow(Element* e, float content_w, float content_h, Vector2f origin, float* first_baseline) {
    float y = 0.f;
    bool baseline_set = false;
    const int n = e->GetNumChildren(true);
    // Inline runs are formatted together. Children with geometry set from code are formatted
    // first; without block-level children the whole content is one inline formatting context.
    bool has_block = false;
    for (int i = 0; i < n; ++i) {
        Element* c = e->GetChild(i);
        const ChildKind kind = ClassifyChild(e, c);
        if (kind == ChildKind::Pinned)
            FormatPinned(c, content_w, content_h);
        else if (kind == ChildKind::Block)
            has_block = true;
    }
    // A run of inline children [begin, end) forms its own lines between block children.
    auto run_inline = [&](int begin, int end) {
        float baseline = -1.f;
        float h = LayoutInline(e, content_w, y, origin, false, &baseline, begin, end);
        if (!baseline_set && h > 0.f && first_baseline) {
            *first_baseline = baseline;
            baseline_set = true;
        }
        y += h;
    };
    if (!has_block) {
        run_inline(0, -1);
        return y;
    }
    int run_begin = -1;
    for (int i = 0; i <= n; ++i) {
        Element* c = i < n ? e->GetChild(i) : nullptr;
        if (c) {
            const ChildKind kind = ClassifyChild(e, c);
            if (kind == ChildKind::Skipped || kind == ChildKind::Pinned) continue;
            if (kind == ChildKind::OutOfFlow) {
                if (run_begin < 0) Data(c).static_position = origin + Vector2f(0.f, y);
                continue;
            }
            if (kind == ChildKind::Inline) {
                if (run_begin < 0) run_begin = i;
                continue;
            }
        }
        if (run_begin >= 0) {
            run_inline(run_begin, i);
            run_begin = -1;
        }
        if (!c) break;
        // A block-level child.
        const auto& cv = c->GetComputedValues();
        LayoutEngine::FormatBox(c, content_w, content_h);
        const Box& b = c->box_;
        float x = b.GetEdge(BoxArea::Margin, BoxEdge::Left);
        Edges ed = ComputeEdges(cv, content_w);
        if (ed.auto_margin[1] || ed.auto_margin[3]) {
            float free = content_w - b.GetSize(BoxArea::Border).x;
            if (ed.auto_margin[1] && ed.auto_margin[3])
                x = std::max(0.f, free * 0.5f);
            else if (ed.auto_margin[3])
                x = free - ed.m[1];
        }
        c->offset_ = origin + Vector2f(x, y + b.GetEdge(BoxArea::Margin, BoxEdge::Top));
        c->offset_parent_ = nullptr;
        if (!baseline_set && first_baseline && Data(c).baseline >= 0) {
            *first_baseline = c->offset_.y - origin.y + Data(c).baseline;
            baseline_set = true;
        }
        PlaceRelative(c, cv, content_w, content_h);
        y += b.GetSize(BoxArea::Margin).y;
    }
    return y;
}

} // namespace Rml::detail::layout
