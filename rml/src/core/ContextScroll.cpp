// Scroll bars and the mouse wheel.
#include "RmlUi/Core/Context.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ContextInternal.h"
#include "CoreState.h"
#include "EventDispatcher.h"
#include "LayoutData.h"
#include "LayoutEngine.h"
#include "Painter.h"

namespace Rml {

using detail::AddModifiers;
using detail::Chain;

namespace {

// Scrolls elements in answer to scroll bar presses and the mouse wheel. ScrollbarPress, called on
// a left press, either scrolls at once or stores the slider's starting state, which
// ProcessMouseMove uses until the release. The wheel is first offered to the hovered element as an
// event; unless a handler stops it, ScrollByWheel looks upward for a container to scroll.
constexpr float kWheelStepPx = 60.f; // three 20-pixel lines per wheel step, scaled by the dp ratio

} // namespace

// Scroll bar parts: the slider follows the pointer, the track pages, the arrows step.
bool Context::ScrollbarPress(Element* part) {
    Element* bar = part ? part->GetParentNode() : nullptr;
    Element* target = bar ? bar->GetParentNode() : nullptr;
    // Checks the layout flag and not just the tag, so ordinary elements nested the same way are
    // not taken for scroll bar parts.
    if (!target || !bar->layout_ || !bar->layout_->is_scrollbar_part) return false;
    const int axis = bar->GetTagName() == "scrollbarvertical" ? 0 : 1;
    const String& tag = part->GetTagName();
    auto scroll = [&](float delta) {
        if (axis == 0)
            target->SetScrollTop(target->GetScrollTop() + delta);
        else
            target->SetScrollLeft(target->GetScrollLeft() + delta);
    };
    const float client = axis == 0 ? target->GetClientHeight() : target->GetClientWidth();
    // Nothing scrolls yet. The pointer and scroll positions are saved as the base for later moves.
    if (tag == "sliderbar") {
        slider_drag_ = target->GetObserverPtr();
        slider_axis_ = axis;
        slider_start_mouse_ = static_cast<float>(axis == 0 ? mouse_position_.y : mouse_position_.x);
        slider_start_scroll_ = axis == 0 ? target->GetScrollTop() : target->GetScrollLeft();
    } else if (tag == "slidertrack") {
        Element* slider = bar->GetChild(1);
        float at = static_cast<float>(axis == 0 ? mouse_position_.y : mouse_position_.x);
        float slider_pos = axis == 0 ? slider->GetAbsoluteTop() : slider->GetAbsoluteLeft();
        // Pages by one client size toward the pointer: with the slider at 120 and a client size of
        // 300, a press at 80 scrolls by -300.
        scroll(at < slider_pos ? -client : client);
    } else if (tag == "sliderarrowdec" || tag == "sliderarrowinc") {
        // At a dp ratio of 1.5 an arrow press moves 30 pixels.
        float step = 20.f * dp_ratio_;
        scroll(tag == "sliderarrowdec" ? -step : step);
    } else {
        return false;
    }
    return true;
}

bool Context::ProcessMouseWheel(float wheel_delta, int mods) {
    return ProcessMouseWheel(Vector2f(0.f, wheel_delta), mods);
}

bool Context::ProcessMouseWheel(Vector2f delta, int mods) {
    Element* h = hover_.get();
    if (!h) return true;
    Dictionary params = MouseParameters(mods);
    params["wheel_delta_x"] = Variant(delta.x);
    params["wheel_delta_y"] = Variant(delta.y);
    // hover_ is read again, since the handlers may have changed the tree.
    if (h->DispatchEvent(EventId::Mousescroll, params)) ScrollByWheel(hover_.get(), delta);
    // Over an element the wheel counts as used, even if nothing could scroll.
    return false;
}

void Context::ScrollByWheel(Element* start, Vector2f delta) {
    // Hidden overflow clips but does not react to the wheel.
    auto scrolls = [](Style::Overflow o) {
        return o == Style::Overflow::Auto || o == Style::Overflow::Scroll;
    };
    const float step = kWheelStepPx * dp_ratio_;
    for (Element* e = start; e && e != root_.get(); e = e->GetParentNode()) {
        const auto& cv = e->GetComputedValues();
        // The half pixel absorbs rounding: content of 300.3 in a client height of 300 is not
        // scrollable.
        bool can_y =
            delta.y != 0.f && scrolls(cv.overflow_y) && e->GetScrollHeight() > e->GetClientHeight() + 0.5f;
        bool can_x =
            delta.x != 0.f && scrolls(cv.overflow_x) && e->GetScrollWidth() > e->GetClientWidth() + 0.5f;
        if (!can_x && !can_y) continue;
        if (can_y) e->SetScrollTop(e->GetScrollTop() + delta.y * step);
        if (can_x) e->SetScrollLeft(e->GetScrollLeft() + delta.x * step);
        // The first container with overflow on a requested axis takes the whole delta, even when
        // it is already at its end, so the wheel does not carry on to an outer one.
        return;
    }
}

} // namespace Rml
