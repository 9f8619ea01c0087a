// Scroll bars: the parts of each bar, made on first use, and their placement for the current
// scroll offset.
#include "LayoutInternal.h"
#include "RmlUi/Core/Factory.h"

namespace Rml::detail {
namespace layout {

namespace {

// Indexed by axis like scrollbar[], scrollbar_shown[] and scrollbar_width[]: 0 vertical, 1
// horizontal.
const char* kBarTags[2] = {"scrollbarvertical", "scrollbarhorizontal"};

// Length of a part along its bar. The reference of -1 leaves percentages unresolved, so they give
// the fallback just as auto does.
float PartSize(Element* part, bool vertical, float fallback) {
    const auto& cv = part->GetComputedValues();
    float v = ResolveSize(vertical ? cv.height : cv.width, -1.f);
    return v < 0 ? fallback : v;
}

} // namespace

Element* EnsureScrollbar(Element* e, int axis) {
    LayoutData& d = Data(e);
    if (d.scrollbar[axis]) return d.scrollbar[axis];
    auto make = [&](const char* tag) {
        ElementPtr p = Factory::InstanceElement(nullptr, tag, tag, XMLAttributes());
        // ClassifyChild skips elements with this mark, which keeps the bar and its parts out of
        // the normal flow.
        Data(p.get()).is_scrollbar_part = true;
        return p;
    };
    ElementPtr bar = make(kBarTags[axis]);
    // PlaceScrollbars fetches the parts by child index, so this order is fixed: track 0, slider 1,
    // decrease arrow 2, increase arrow 3.
    for (const char* part : {"slidertrack", "sliderbar", "sliderarrowdec", "sliderarrowinc"}) {
        ElementPtr c = make(part);
        bar->AppendChild(std::move(c));
    }
    // The tree takes ownership of the bar; the layout data keeps only the raw pointer, which later
    // calls return.
    d.scrollbar[axis] = e->AppendChild(std::move(bar), false);
    return d.scrollbar[axis];
}

} // namespace layout

using namespace layout;

bool IsScrollContainer(const ComputedValues& cv) {
    return cv.overflow_x == Overflow::Auto || cv.overflow_x == Overflow::Scroll ||
           cv.overflow_y == Overflow::Auto || cv.overflow_y == Overflow::Scroll;
}

// Reads the box, scroll offset, shown flags and widths of e, so those must be settled first. The
// offsets include the scroll position and have to be placed anew when it changes.
void LayoutEngine::PlaceScrollbars(Element* e) {
    if (!e->layout_) return;
    LayoutData& d = *e->layout_;
    const Box& b = e->box_;
    Vector2f pad_pos = b.GetPosition(BoxArea::Padding);
    Vector2f pad = b.GetSize(BoxArea::Padding);
    for (int axis = 0; axis < 2; ++axis) {
        Element* bar = d.scrollbar[axis];
        if (!bar) continue;
        const bool vertical = axis == 0;
        // A hidden bar keeps its elements, but their boxes are emptied so that no size from an
        // earlier layout stays behind.
        if (!d.scrollbar_shown[axis]) {
            bar->box_ = Box();
            bar->offset_ = Vector2f();
            for (int i = 0; i < bar->GetNumChildren(true); ++i)
                bar->GetChild(i)->box_ = Box();
            continue;
        }
        float thick = d.scrollbar_width[axis];
        // With both bars shown, each stops short of the other: a padding box 200 high with a
        // horizontal bar 10 thick leaves the vertical one 190.
        float other = d.scrollbar_shown[1 - axis] ? d.scrollbar_width[1 - axis] : 0.f;
        float length = std::max(0.f, (vertical ? pad.y : pad.x) - other);
        bar->box_ = Box(vertical ? Vector2f(thick, length) : Vector2f(length, thick));
        // The bar sits at the far edge of the padding box; scrolling does not move it.
        bar->offset_ = vertical ? Vector2f(pad_pos.x + pad.x - thick, pad_pos.y) + e->scroll_
                                : Vector2f(pad_pos.x, pad_pos.y + pad.y - thick) + e->scroll_;
        // With no offset parent the painter takes the offset relative to e and subtracts the
        // scroll, which cancels the scroll added above.
        bar->offset_parent_ = nullptr;
        Element* track = bar->GetChild(0);
        Element* slider = bar->GetChild(1);
        Element* dec = bar->GetChild(2);
        Element* inc = bar->GetChild(3);
        float dec_len = PartSize(dec, vertical, 0.f), inc_len = PartSize(inc, vertical, 0.f);
        auto set = [&](Element* p, float start, float len) {
            p->box_ =
                Box(vertical ? Vector2f(thick, std::max(0.f, len)) : Vector2f(std::max(0.f, len), thick));
            p->offset_ = vertical ? Vector2f(0.f, start) : Vector2f(start, 0.f);
            p->offset_parent_ = nullptr;
        };
        set(dec, 0.f, dec_len);
        set(inc, length - inc_len, inc_len);
        float track_len = std::max(0.f, length - dec_len - inc_len);
        set(track, dec_len, track_len);
        float client = vertical ? e->GetClientHeight() - other : e->GetClientWidth() - other;
        float total = vertical ? e->GetScrollHeight() : e->GetScrollWidth();
        // With nothing to scroll over the ratio is 1 and the slider fills the track.
        float ratio = total > 0 ? std::clamp(client / total, 0.f, 1.f) : 1.f;
        const auto& scv = slider->GetComputedValues();
        float min_len = ResolveMin(vertical ? scv.min_height : scv.min_width, -1.f);
        // For a client size of 100, a total of 400 and a track of 80, the slider is 20 long;
        // scrolled by 150 of 300, it starts 30 into the track.
        float bar_len = std::max(std::max(min_len, 12.f), track_len * ratio);
        // Capped after the minimum is applied, so on a very short track the track length wins.
        bar_len = std::min(bar_len, track_len);
        float max_scroll = std::max(0.f, total - client);
        float pos = vertical ? e->scroll_.y : e->scroll_.x;
        float t = max_scroll > 0 ? pos / max_scroll : 0.f;
        set(slider, dec_len + (track_len - bar_len) * t, bar_len);
    }
}

} // namespace Rml::detail
