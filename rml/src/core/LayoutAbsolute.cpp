// Absolute placement: boxes placed against their containing block's padding box, from their
// insets or their static position.
#include "LayoutInternal.h"

namespace Rml::detail::layout {

namespace {

void LayoutAbsolute(Element* cb, Element* abs) {
    const auto& cv = abs->GetComputedValues();
    const Box& cbb = cb->box_;
    Vector2f pad = cbb.GetSize(BoxArea::Padding);
    Vector2f pad_pos = cbb.GetPosition(BoxArea::Padding);
    // Static position in the containing block's padding-box coordinates.
    Vector2f stat = Data(abs).static_position;
    for (Element* p = abs->GetParentNode(); p && p != cb; p = p->GetParentNode())
        stat += p->offset_;
    stat -= pad_pos;
    Edges ed = ComputeEdges(cv, pad.x);
    // Insets may be negative: resolved directly, not clamped at 0 as sizes are.
    auto inset = [](const LengthPercentageAuto& v, float ref) -> float {
        return v.IsAuto() ? NAN : Finite(v.Resolve(ref));
    };
    float L = inset(cv.left, pad.x), R = inset(cv.right, pad.x), T = inset(cv.top, pad.y),
          B = inset(cv.bottom, pad.y);
    float forced_w = -1.f, forced_h = -1.f;
    const bool replaced = IsReplaced(abs);
    if (cv.width.IsAuto() && !replaced) {
        if (!std::isnan(L) && !std::isnan(R))
            forced_w = std::max(0.f, pad.x - L - R - ed.MW());
        else {
            float avail = std::max(0.f, pad.x - (std::isnan(L) ? stat.x : L) - (std::isnan(R) ? 0.f : R));
            forced_w = ShrinkToFit(abs, avail);
        }
    }
    if (cv.height.IsAuto() && !replaced && !std::isnan(T) && !std::isnan(B))
        forced_h = std::max(0.f, pad.y - T - B - ed.MH());
    LayoutEngine::FormatBox(abs, pad.x, pad.y, forced_w, forced_h);
    Vector2f size = abs->box_.GetSize(BoxArea::Border);
    float x, y;
    if (!std::isnan(L)) {
        x = L + ed.m[3];
        if (ed.auto_margin[3] && ed.auto_margin[1] && !std::isnan(R))
            x = L + std::max(0.f, (pad.x - L - R - size.x) * 0.5f);
    } else if (!std::isnan(R)) {
        x = pad.x - R - ed.m[1] - size.x;
    } else {
        x = stat.x + ed.m[3];
    }
    if (!std::isnan(T)) {
        y = T + ed.m[0];
        if (ed.auto_margin[0] && ed.auto_margin[2] && !std::isnan(B))
            y = T + std::max(0.f, (pad.y - T - B - size.y) * 0.5f);
    } else if (!std::isnan(B)) {
        y = pad.y - B - ed.m[2] - size.y;
    } else {
        y = stat.y + ed.m[0];
    }
    abs->offset_ = pad_pos + Vector2f(x, y);
    abs->offset_parent_ = cb;
}

} // namespace

void PlaceAbsolute(Element* cb, Element* abs, Vector2f static_position) {
    Data(abs).static_position = static_position;
    LayoutAbsolute(cb, abs);
}

void LayoutAbsolutes(Element* cb) {
    Vector<Element*> stack;
    for (int i = cb->GetNumChildren(true) - 1; i >= 0; --i)
        stack.push_back(cb->GetChild(i));
    Vector<Element*> found;
    while (!stack.empty()) {
        Element* e = stack.back();
        stack.pop_back();
        if (IsText(e) || e->layout_pinned_) continue;
        // Parts a control places itself (the select's value, arrow and list) are placed by it,
        // together with whatever is absolutely placed inside them.
        if (e->GetParentNode() && e->GetParentNode()->PlacesChild(e)) continue;
        const auto& cv = e->GetComputedValues();
        if (cv.display == Display::None) continue;
        if (IsOutOfFlow(cv) && !Data(e).is_scrollbar_part) found.push_back(e);
        if (IsContainingBlock(e, cv)) continue; // it places its own
        for (int i = e->GetNumChildren(true) - 1; i >= 0; --i)
            stack.push_back(e->GetChild(i));
    }
    for (Element* a : found)
        LayoutAbsolute(cb, a);
}

} // namespace Rml::detail::layout
