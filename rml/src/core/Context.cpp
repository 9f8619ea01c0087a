/*
 * Drives the documents under one root element through each frame. Changes of size or pixel ratio
 * only mark styles and layout as stale; Update then resolves styles, runs per-frame work, lays out
 * visible documents and refreshes the hover state and cursor. Render draws the result, so it
 * should follow Update. Top-layer elements are held through observers, so one that has been
 * destroyed drops out instead of leaving a dangling pointer.
 */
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
#include "RmlUi/Debugger.h"

namespace Rml {

namespace detail {

// The element and its ancestors, innermost first, the context's root excluded.
Vector<Element*> Chain(Element* e, const Element* root) {
    Vector<Element*> out;
    for (; e && e != root; e = e->GetParentNode())
        out.push_back(e);
    return out;
}

void AddModifiers(Dictionary& d, int mods) {
    d["ctrl_key"] = Variant((mods & Input::KM_CTRL) ? 1 : 0);
    d["shift_key"] = Variant((mods & Input::KM_SHIFT) ? 1 : 0);
    d["alt_key"] = Variant((mods & Input::KM_ALT) ? 1 : 0);
    d["meta_key"] = Variant((mods & Input::KM_META) ? 1 : 0);
    d["caps_lock_key"] = Variant((mods & Input::KM_CAPSLOCK) ? 1 : 0);
    d["num_lock_key"] = Variant((mods & Input::KM_NUMLOCK) ? 1 : 0);
    d["scroll_lock_key"] = Variant((mods & Input::KM_SCROLLLOCK) ? 1 : 0);
}

} // namespace detail

Context::Context(const String& name, RenderInterface* render_interface)
    : name_(name), render_interface_(render_interface), root_(std::make_unique<Element>("#root")) {
    // Focus rests on the root until something else takes it.
    focus_ = root_.get();
}

Context::~Context() {
    // Unload notices go out first, while the tree and the context's state are still intact.
    for (int i = 0; i < root_->GetNumChildren(true); ++i)
        if (auto* d = dynamic_cast<ElementDocument*>(root_->GetChild(i))) detail::NotifyDocumentUnload(d);
    hover_chain_.clear();
    active_chain_.clear();
    hover_.reset();
    pressed_.reset();
    drag_.reset();
    drag_hover_.reset();
    last_click_.reset();
    focus_ = nullptr;
    // Documents lose their back pointer before the root destroys them, so their destructors cannot
    // reach a half-destroyed context through it.
    for (int i = 0; i < root_->GetNumChildren(true); ++i)
        if (auto* d = dynamic_cast<ElementDocument*>(root_->GetChild(i))) d->context_ = nullptr;
    root_.reset();
    unloaded_documents_.clear();
}

void Context::SetDimensions(Vector2i dimensions) {
    // An unchanged size returns early, which also avoids a needless Resize event.
    if (dimensions == dimensions_) return;
    dimensions_ = dimensions;
    // Until layout sizes documents, each covers the whole context.
    for (int i = 0; i < root_->GetNumChildren(); ++i) {
        Element* d = root_->GetChild(i);
        Box box = d->GetBox();
        box.SetContent(Vector2f(static_cast<float>(dimensions.x), static_cast<float>(dimensions.y)));
        d->box_ = box;
        d->DirtyLayout();
        d->DirtyStyle(Element::kValuesTree); // vw and vh lengths
        d->DispatchEvent(EventId::Resize, Dictionary());
    }
}

void Context::SetDensityIndependentPixelRatio(float ratio) {
    if (!(ratio > 0.f) || ratio > 1e6f) return; // NaN, zero, negative and absurd ratios are ignored
    if (ratio == dp_ratio_) return;
    dp_ratio_ = ratio;
    for (int i = 0; i < root_->GetNumChildren(); ++i)
        root_->GetChild(i)->DirtyStyle(Element::kValuesTree);
}

namespace {
// Smooth scrolling eases out over a fixed time.
constexpr double kSmoothScrollTime = 0.25;
// Moves one element along its scroll animation. The cubic curve starts fast and slows down:
// halfway through, t = 0.5 gives k = 1 - 0.125 = 0.875, so most of the distance is already
// covered.
void StepSmoothScroll(Element* e) {
    auto& d = *e->layout_;
    double t = (detail::System().GetElapsedTime() - d.smooth_start) / kSmoothScrollTime;
    t = std::clamp(t, 0.0, 1.0);
    float k = static_cast<float>(1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t));
    // The end points are copied out here and written back after the scroll setters, so the
    // animation carries on even if a setter changes this state.
    Vector2f from = d.smooth_from, to = d.smooth_to;
    Vector2f now(from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k);
    e->SetScrollTop(now.y);
    e->SetScrollLeft(now.x);
    d.smooth_active = t < 1.0;
    if (d.smooth_active) {
        d.smooth_from = from;
        d.smooth_to = to;
    }
}
} // namespace

bool Context::Update() {
    ReleaseUnloadedDocuments();
    for (int i = 0; i < root_->GetNumChildren(); ++i) {
        // Hidden documents get their styles resolved too, because the visibility test below
        // depends on them.
        Element* d = root_->GetChild(i);
        if (d->style_flags_) d->UpdateStyleTree();
    }
    // Elements with per-frame work (caret, smooth scrolling, images) get their update, then
    // the shown documents are laid out.
    for (int i = 0; i < root_->GetNumChildren(); ++i) {
        Element* d = root_->GetChild(i);
        if (!d->IsVisible()) continue;
        // An explicit stack replaces recursion. Children are pushed last to first so that they are
        // visited in order, after their parent's own update.
        Vector<Element*> stack{d};
        while (!stack.empty()) {
            Element* e = stack.back();
            stack.pop_back();
            if (e->layout_ && e->layout_->smooth_active) StepSmoothScroll(e);
            e->OnUpdate();
            for (int k = e->GetNumChildren(true) - 1; k >= 0; --k)
                stack.push_back(e->GetChild(k));
        }
        // A second style pass picks up what scrolling or OnUpdate has just changed, so that layout
        // does not use stale values.
        if (d->style_flags_) d->UpdateStyleTree();
    }
    const Vector2f viewport(static_cast<float>(dimensions_.x), static_cast<float>(dimensions_.y));
    for (int i = 0; i < root_->GetNumChildren(); ++i)
        if (auto* d = dynamic_cast<ElementDocument*>(root_->GetChild(i)); d && d->IsVisible())
            detail::LayoutEngine::LayoutDocument(d, viewport);
    // Layout may have moved elements under a resting pointer, so hover is worked out again without
    // any mouse input.
    if (mouse_active_) UpdateHover(0);
    UpdateCursor();
    return true;
}

void Context::SetTopLayer(Element* element, bool on) {
    // Expired entries and the element itself are removed first. Adding an element again therefore
    // moves it to the end without a duplicate: with A, B in the list, turning A on gives B, A.
    top_layer_.erase(std::remove_if(top_layer_.begin(), top_layer_.end(),
                                    [&](const ObserverPtr<Element>& p) { return !p || p.get() == element; }),
                     top_layer_.end());
    if (on && element) top_layer_.push_back(element->GetObserverPtr());
}

bool Context::IsTopLayer(const Element* element) const {
    for (const auto& p : top_layer_)
        if (p.get() == element) return true;
    return false;
}

bool Context::Render() {
    if (!render_interface_) return true;
    // The painter is created on the first Render that has an interface and kept for later frames.
    if (!painter_) painter_ = std::make_unique<detail::Painter>(render_interface_);
    detail::ReleaseRetiredFontTextures(render_interface_);
    // The painter's list holds raw pointers, so it is rebuilt from the live observers for every
    // frame.
    painter_->top_layer_.clear();
    for (const auto& p : top_layer_)
        if (p) painter_->top_layer_.push_back(p.get());
    const bool overlay = Debugger::IsVisible() && Debugger::GetHostContext() == this;
    String overlay_text;
    if (overlay) {
        overlay_text = Debugger::GetOverlayText();
        // Prepared before any document is drawn, with the same text that is drawn at the end.
        painter_->PrepareDebugOverlay(GetHoverElement(), overlay_text);
    }
    for (int i = 0; i < root_->GetNumChildren(); ++i) {
        Element* d = root_->GetChild(i);
        if (d->IsVisible()) painter_->RenderDocument(d);
    }
    // Drawn after all the documents, in the order of the list, so a later entry covers an earlier
    // one. Elements that are hidden or no longer in a document of this context are skipped.
    for (const auto& p : top_layer_) {
        Element* e = p.get();
        if (e && e->IsVisible(true) && e->GetOwnerDocument() && e->GetOwnerDocument()->GetContext() == this)
            painter_->RenderTopLayer(e);
    }
    if (overlay) painter_->RenderDebugOverlay(GetHoverElement(), overlay_text);
    return true;
}

} // namespace Rml
