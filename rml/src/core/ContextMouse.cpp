// The mouse: hit testing, hover, buttons, clicks and drags.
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

// Turns pointer reports into hover, press, click and drag events. Moves and leaves run
// UpdateHover, which hit-tests with GetElementAtPoint and replaces hover_ and hover_chain_; the
// button methods then work on that stored result instead of testing again. A press records
// pressed_, the active chain, a drag candidate and perhaps a slider drag; later moves act on them
// and the release clears them. Targets are held through observer pointers and read again after a
// dispatch, because handlers may destroy elements.
constexpr double kDoubleClickTime = 0.5;

} // namespace

// ------------------------------------------------------------------ mouse

Dictionary Context::MouseParameters(int mods) const {
    // The position is the one from the last move, as button and wheel reports bring no
    // coordinates.
    Dictionary d;
    d["mouse_x"] = Variant(mouse_position_.x);
    d["mouse_y"] = Variant(mouse_position_.y);
    AddModifiers(d, mods);
    return d;
}

namespace {

// One element being visited by GetElementAtPoint. It stays on the stack until its children are
// done and is then tested itself.
struct HitFrame {
    Element* element;
    Vector2f position;  // untransformed context coordinates of the border box
    Matrix2D transform; // accumulated, this element's own included
    Vector2f local;     // the point in untransformed coordinates
    bool children;      // the point is inside the clip the element sets for its children
    size_t next;        // children still to visit, counting down
};

// The point in an element's untransformed space; false when the transform cannot be inverted.
bool Untransform(const Matrix2D& m, Vector2f point, Vector2f& out) {
    float det = m.a * m.d - m.b * m.c;
    // Zero means the transform collapses the plane; the self-comparison catches NaN.
    if (det == 0.f || det != det) return false;
    // Takes off the translation, then applies the inverse of the 2x2 part. With a = d = 2, b = c =
    // 0, e = 10 and f = 0, the point (30, 8) becomes (20, 8) and then (10, 4).
    Vector2f p(point.x - m.e, point.y - m.f);
    out = Vector2f((m.d * p.x - m.c * p.y) / det, (-m.b * p.x + m.a * p.y) / det);
    return true;
}

bool IsScrollbar(const Element* e) {
    const String& t = e->GetTagName();
    return t == "scrollbarvertical" || t == "scrollbarhorizontal";
}

} // namespace

// Walks the documents in reverse painting order without recursion: children before their
// parent, later-painted siblings first.
Element* Context::GetElementAtPoint(Vector2f point, const Element* ignore) const {
    Vector<HitFrame> stack;
    // orders[i] belongs to stack[i]. Keeping the lists outside the frames lets siblings on one
    // level reuse the same vector.
    Vector<Vector<Element*>> orders; // children in painting order, per stack level
    // Adds a frame, or returns false to leave out the element together with its subtree.
    auto push = [&](Element* e, Vector2f pos, const Matrix2D& parent) -> bool {
        const auto& cv = e->GetComputedValues();
        if (cv.display == Style::Display::None) return false;
        Matrix2D m = parent;
        if (cv.transform) {
            Matrix2D local = cv.GetTransformMatrix(e->GetBox().GetSize(BoxArea::Border));
            // The matrix is relative to the element's border box, so the box is moved to the
            // origin and back around it.
            m = m * Matrix2D::Translate(pos.x, pos.y) * local * Matrix2D::Translate(-pos.x, -pos.y);
        }
        Vector2f q;
        if (!Untransform(m, point, q)) return false;
        bool children = true;
        // Clipping on one axis is enough for the point to be checked against the padding box on
        // both.
        if (cv.overflow_x != Style::Overflow::Visible || cv.overflow_y != Style::Overflow::Visible) {
            Vector2f pp = pos + e->GetBox().GetPosition(BoxArea::Padding);
            Vector2f ps = e->GetBox().GetSize(BoxArea::Padding);
            children = q.x >= pp.x && q.y >= pp.y && q.x < pp.x + ps.x && q.y < pp.y + ps.y;
        }
        size_t level = stack.size();
        if (orders.size() <= level) orders.resize(level + 1);
        detail::PaintOrder(e, orders[level]);
        // Counting down from the size visits the child painted last, and so on top, first.
        stack.push_back({e, pos, m, q, children, orders[level].size()});
        return true;
    };
    // Top layer elements come before all documents, each group from its last entry to its first,
    // so the first hit is the frontmost.
    Vector<Element*> starts;
    for (auto it = top_layer_.rbegin(); it != top_layer_.rend(); ++it)
        if (Element* e = it->get(); e && e->IsVisible(true)) starts.push_back(e);
    for (int d = root_->GetNumChildren() - 1; d >= 0; --d)
        if (root_->GetChild(d)->IsVisible()) starts.push_back(root_->GetChild(d));
    for (Element* start : starts) {
        stack.clear();
        // Covers the ancestors alone, since push adds the start element's own transform.
        Matrix2D above = start->GetParentNode() && start->GetParentNode() != root_.get()
                             ? start->GetParentNode()->GetAccumulatedTransform()
                             : Matrix2D();
        push(start, start->GetAbsoluteOffset(BoxArea::Border), above);
        while (!stack.empty()) {
            HitFrame& f = stack.back();
            if (f.next > 0) {
                Element* c = orders[stack.size() - 1][--f.next];
                // Outside the clip the children cannot be hit, except scroll bars, which the clip
                // does not apply to.
                if (!f.children && !IsScrollbar(c)) continue;
                // Already walked as a start of its own, or left out there for being invisible.
                if (!top_layer_.empty() && IsTopLayer(c)) continue;
                Element* e = f.element;
                // Offsets are relative to the offset parent. If that is the element of this frame,
                // its position and scroll offset give the place; otherwise the absolute offset is
                // looked up.
                Vector2f cpos = !c->GetOffsetParent() || c->GetOffsetParent() == e
                                    ? f.position + Vector2f(c->GetOffsetLeft(), c->GetOffsetTop()) -
                                          Vector2f(e->GetScrollLeft(), e->GetScrollTop())
                                    : c->GetAbsoluteOffset(BoxArea::Border);
                // Copied because push can reallocate the stack, which leaves f and its matrix
                // dangling.
                Matrix2D m = f.transform;
                push(c, cpos, m);
                continue;
            }
            Element* e = f.element;
            Vector2f pos = f.position, q = f.local;
            stack.pop_back();
            const auto& cv = e->GetComputedValues();
            // These conditions rule out this element but not its descendants, which were tested
            // before it.
            if (e == ignore || cv.pointer_events == Style::PointerEvents::None || !e->IsVisible()) continue;
            Vector2f size = e->GetBox().GetSize(BoxArea::Border);
            // Half-open ranges: a box at 10 with a width of 20 covers 10 up to but not including
            // 30, so adjoining boxes never both match.
            if (q.x >= pos.x && q.y >= pos.y && q.x < pos.x + size.x && q.y < pos.y + size.y) return e;
        }
    }
    return nullptr;
}

bool Context::IsMouseInteracting() const {
    Element* h = hover_.get();
    return h && h != root_.get();
}

void Context::UpdateCursor() {
    // cursor is inherited: the hovered element's computed value is the one to show.
    String name = hover_chain_.empty() ? String() : hover_chain_.front()->GetComputedValues().cursor;
    // cursor_sent_ makes the first call go through even if the name equals the initial
    // cursor_name_.
    if (cursor_sent_ && name == cursor_name_) return;
    cursor_name_ = name;
    cursor_sent_ = true;
    detail::System().SetMouseCursor(name);
}

// Hit-tests the stored position again, so it can also serve when the pointer itself did not move;
// pointer_moved tells handlers which case it is.
void Context::UpdateHover(int mods, bool pointer_moved) {
    Element* new_hover = mouse_active_ ? GetElementAtPoint(Vector2f(static_cast<float>(mouse_position_.x),
                                                                    static_cast<float>(mouse_position_.y)))
                                       : nullptr;
    Vector<Element*> new_chain = Chain(new_hover, root_.get());
    size_t o = hover_chain_.size(), n = new_chain.size();
    // Drops the shared ancestors as in OnFocusChange: o elements are left and n entered.
    while (o > 0 && n > 0 && hover_chain_[o - 1] == new_chain[n - 1]) {
        --o;
        --n;
    }
    Element* old_hover = hover_.get();
    for (size_t i = 0; i < o; ++i)
        hover_chain_[i]->SetPseudoClass("hover", false);
    for (size_t i = 0; i < n; ++i)
        new_chain[i]->SetPseudoClass("hover", true);
    // Taken before the chain is replaced, and as an observer so that it can be checked before the
    // dispatch.
    ObserverPtr<Element> leaving = o > 0 ? hover_chain_[0]->GetObserverPtr() : ObserverPtr<Element>();
    hover_chain_ = std::move(new_chain);
    hover_ = new_hover ? new_hover->GetObserverPtr() : ObserverPtr<Element>();

    // Mouseout to the elements the pointer left, innermost first; mouseover to those it entered,
    // outermost first.
    Dictionary params = MouseParameters(mods);
    params["pointer_moved"] = Variant(pointer_moved);
    if (leaving) detail::EventDispatcher::DispatchToChain(leaving.get(), o, false, EventId::Mouseout, params);
    if (n > 0 && hover_)
        detail::EventDispatcher::DispatchToChain(hover_.get(), n, true, EventId::Mouseover, params);

    // Dragout and dragover are sent in drag-drop mode alone, and just when the hovered element
    // changes. The old target hears first.
    if (drag_started_ && drag_verbose_ && old_hover != new_hover) {
        Dictionary dp = params;
        dp["drag_element"] = Variant(static_cast<void*>(drag_.get()));
        if (Element* h = drag_hover_.get()) h->DispatchEvent(EventId::Dragout, dp);
        drag_hover_ = hover_;
        if (Element* h = drag_hover_.get()) h->DispatchEvent(EventId::Dragover, dp);
    }
    UpdateCursor();
}

bool Context::ProcessMouseMove(int x, int y, int mods) {
    // The first report after the pointer appears (start, or back from outside) only places it.
    const bool moved = mouse_active_ && (x != mouse_position_.x || y != mouse_position_.y);
    // Stored before any dispatch, since MouseParameters and the hit test read it.
    mouse_position_ = {x, y};
    if (Element* target = slider_drag_.get(); target && (button_state_ & 1)) {
        // Slider travel maps to the scroll range.
        Element* bar = nullptr;
        // Scroll bars sit behind the regular children and are counted only by
        // GetNumChildren(true).
        for (int i = target->GetNumChildren(); i < target->GetNumChildren(true); ++i)
            if (target->GetChild(i)->GetTagName() ==
                (slider_axis_ == 0 ? "scrollbarvertical" : "scrollbarhorizontal"))
                bar = target->GetChild(i);
        // Child 0 is measured as the track and child 1 as the slider.
        if (bar && bar->GetNumChildren(true) >= 2) {
            const bool v = slider_axis_ == 0;
            float track = v ? bar->GetChild(0)->GetOffsetHeight() : bar->GetChild(0)->GetOffsetWidth();
            float slider = v ? bar->GetChild(1)->GetOffsetHeight() : bar->GetChild(1)->GetOffsetWidth();
            float range = v ? target->GetScrollHeight() - target->GetClientHeight()
                            : target->GetScrollWidth() - target->GetClientWidth();
            // A track of 200 with a slider of 50 leaves 150 of travel. For a scroll range of 600,
            // moving the pointer by 10 scrolls by 10 * 600 / 150 = 40.
            float travel = track - slider;
            // Guards the division, and skips content that has nothing to scroll.
            if (travel > 0.f && range > 0.f) {
                float moved = static_cast<float>(v ? y : x) - slider_start_mouse_;
                // Computed from the values saved at the press, so rounding does not add up over
                // many moves.
                float value = slider_start_scroll_ + moved * range / travel;
                if (v)
                    target->SetScrollTop(value);
                else
                    target->SetScrollLeft(value);
            }
        }
    }
    mouse_active_ = true;
    UpdateHover(mods, moved);
    Dictionary params = MouseParameters(mods);
    if (Element* h = hover_.get()) h->DispatchEvent(EventId::Mousemove, params);
    // The first move report after the press starts the drag; there is no minimum distance.
    if ((button_state_ & 1) && drag_) {
        params["button"] = Variant(0);
        if (!drag_started_) {
            drag_started_ = true;
            drag_hover_ = hover_;
            if (Element* d = drag_.get()) d->DispatchEvent(EventId::Dragstart, params);
        }
        // Read again, as a dragstart handler may have destroyed the element.
        if (Element* d = drag_.get()) d->DispatchEvent(EventId::Drag, params);
    }
    return !IsMouseInteracting();
}

bool Context::ProcessMouseButtonDown(int button, int mods) {
    // The button number is used as a shift count in button_state_, so it has to fit the bits of an
    // int.
    if (button < 0 || button > 31) return true;
    button_state_ |= 1 << button;
    Dictionary params = MouseParameters(mods);
    params["button"] = Variant(button);
    if (button == 0) {
        pressed_ = hover_;
        for (Element* e : active_chain_)
            e->SetPseudoClass("active", false);
        active_chain_ = hover_chain_;
        for (Element* e : active_chain_)
            e->SetPseudoClass("active", true);
        ScrollbarPress(hover_.get());
        // The pressed element, or its nearest ancestor that can, takes focus.
        for (Element* e = hover_.get(); e && e != root_.get(); e = e->GetParentNode())
            if (e->Focus()) break;
        // Picks the nearest element with a drag setting as a candidate. Nothing is sent until the
        // pointer moves, so a plain click produces no drag events.
        drag_.reset();
        drag_started_ = false;
        for (Element* e = hover_.get(); e && e != root_.get(); e = e->GetParentNode()) {
            Style::Drag d = e->GetComputedValues().drag;
            if (d == Style::Drag::None) continue;
            drag_ = e->GetObserverPtr();
            drag_verbose_ = d == Style::Drag::DragDrop;
            break;
        }
    }
    bool propagating = true;
    // hover_ is read again because the focus change above may have run handlers.
    if (Element* h = hover_.get()) propagating = h->DispatchEvent(EventId::Mousedown, params);
    return propagating && !IsMouseInteracting();
}

bool Context::ProcessMouseButtonUp(int button, int mods) {
    if (button < 0 || button > 31) return true;
    button_state_ &= ~(1 << button);
    Dictionary params = MouseParameters(mods);
    params["button"] = Variant(button);
    bool propagating = true;
    if (Element* h = hover_.get()) propagating = h->DispatchEvent(EventId::Mouseup, params);
    if (button == 0) {
        slider_drag_.reset();
        for (Element* e : active_chain_)
            e->SetPseudoClass("active", false);
        active_chain_.clear();
        // The dragged element gets dragend before the element under the pointer gets dragdrop.
        if (drag_started_) {
            Dictionary dp = params;
            dp["drag_element"] = Variant(static_cast<void*>(drag_.get()));
            if (Element* d = drag_.get()) d->DispatchEvent(EventId::Dragend, dp);
            if (drag_verbose_)
                if (Element* h = hover_.get()) h->DispatchEvent(EventId::Dragdrop, dp);
        }
        // A click goes to the innermost element that holds both the press and the release.
        Element* pressed = pressed_.get();
        Element* released = hover_.get();
        Element* target = nullptr;
        // Climbs from the pressed element to the first one that is, or contains, the released one.
        // Pressing a button's label and releasing on its icon clicks the button; if they share
        // nothing below the root, there is no click.
        if (pressed && released) {
            for (Element* e = pressed; e && e != root_.get() && !target; e = e->GetParentNode())
                if (e == released || e->IsAncestorOf(released)) target = e;
        }
        // Cleared before the click goes out, so its handlers find the press and drag finished.
        pressed_.reset();
        drag_.reset();
        drag_hover_.reset();
        drag_started_ = false;
        if (target) {
            ObserverPtr<Element> t = target->GetObserverPtr();
            // Read before the dispatch, so a slow click handler does not stretch the measured
            // interval.
            double now = detail::System().GetElapsedTime();
            bool dbl = last_click_.get() == target && now - last_click_time_ < kDoubleClickTime;
            target->DispatchEvent(EventId::Click, params);
            if (dbl) {
                if (Element* e = t.get()) e->DispatchEvent(EventId::Dblclick, params);
                // Forgets the pair, so a third quick click starts over: at 0.0, 0.3 and 0.6
                // seconds one dblclick is sent, with the second click.
                last_click_.reset();
            } else {
                last_click_ = t;
                last_click_time_ = now;
            }
        }
    }
    return propagating && !IsMouseInteracting();
}

bool Context::ProcessMouseLeave() {
    // Makes UpdateHover use no element at all, so the whole chain gets mouseout, and the next move
    // merely places the pointer. Held buttons and a running drag are kept.
    mouse_active_ = false;
    UpdateHover(0);
    return true;
}

} // namespace Rml
