// Focus: focus changes, tab order and directional navigation.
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

// Keeps track of the element that holds keyboard focus and picks the next one for Tab and the
// arrow keys. focus_ is the current leaf, and the elements above it, from root_ down, each point
// through their own focus_ to the child that leads there. OnFocusChange rewrites that path, then
// the pseudo-classes, then sends the blur and focus events. OnElementDetach repairs the same state
// without events, while OnDocumentHidden moves focus to another document. FindNextTabElement and
// Navigate choose a target with the help of CanFocus.
bool InSubtree(const Element* e, const Element* subtree) {
    return e && (e == subtree || subtree->IsAncestorOf(e));
}

// 2: skip the element and its subtree; 0: a tab stop; 1: not a stop, its children may hold some.
int CanFocus(const Element* e) {
    const auto& cv = e->GetComputedValues();
    // Tested before tab_index, so an invisible element hides its children from the search even if
    // they are tab stops.
    if (!e->IsVisible() || cv.focus == Style::Focus::None) return 2;
    return cv.tab_index == Style::TabIndex::Auto ? 0 : 1;
}

// Depth-first search with an explicit stack. An element is tested before its children in both
// directions; forward only decides whether the first or the last child is visited first.
Element* SearchSubtree(Element* start, bool forward) {
    Vector<Element*> stack{start};
    while (!stack.empty()) {
        Element* e = stack.back();
        stack.pop_back();
        int cf = CanFocus(e);
        if (cf == 2) continue;
        if (cf == 0) return e;
        int n = e->GetNumChildren();
        // The stack pops what was pushed last, so children go on in the opposite of the visiting
        // order: with three children, forward pushes 2, 1, 0 and visits 0 first.
        if (forward)
            for (int i = n - 1; i >= 0; --i)
                stack.push_back(e->GetChild(i));
        else
            for (int i = 0; i < n; ++i)
                stack.push_back(e->GetChild(i));
    }
    return nullptr;
}

struct Rect {
    float left, top, right, bottom;
};
// Uses absolute offsets, so rectangles of elements with different parents can be compared
// directly.
Rect BorderRect(const Element* e) {
    Vector2f p = e->GetAbsoluteOffset(BoxArea::Border);
    Vector2f s = e->GetBox().GetSize(BoxArea::Border);
    return {p.x, p.y, p.x + s.x, p.y + s.y};
}

} // namespace

// ------------------------------------------------------------------ focus

void Context::OnFocusChange(Element* new_focus, bool focus_visible) {
    // Null means that nothing in particular has focus, which is stored as focus on the root.
    if (!new_focus) new_focus = root_.get();
    // Refocusing the same element sends no events. It can add focus-visible but does not take it
    // away.
    if (new_focus == focus_) {
        if (focus_visible && new_focus != root_.get()) new_focus->SetPseudoClass("focus-visible", true);
        return;
    }
    Vector<Element*> old_chain = Chain(focus_, root_.get());
    Vector<Element*> new_chain = Chain(new_focus, root_.get());
    size_t o = old_chain.size(), n = new_chain.size();
    // Strips the shared ancestors from the outer end, leaving o elements that lose focus and n
    // that gain it. From [a, panel, doc] to [b, panel, doc] both counts go from 3 to 1; from [a,
    // panel, doc] to [panel, doc] they end as o = 1 and n = 0, so a gets a blur and nobody a focus
    // event.
    while (o > 0 && n > 0 && old_chain[o - 1] == new_chain[n - 1]) {
        --o;
        --n;
    }
    // Each element on the new chain remembers which child leads to the focus.
    for (size_t i = 0; i + 1 < new_chain.size(); ++i)
        new_chain[i + 1]->focus_ = new_chain[i];
    if (!new_chain.empty()) root_->focus_ = new_chain.back();
    // Ends the remembered path at the new leaf. When the new focus is the root, its chain is empty
    // and this is what clears root_->focus_.
    new_focus->focus_ = nullptr;
    // Set before the events go out, so handlers that ask for the focus see the new one.
    focus_ = new_focus;

    // focus-visible belongs to the leaf alone, so it is cleared on the shared ancestors too,
    // whereas focus is cleared on just the first o entries.
    for (size_t i = 0; i < old_chain.size(); ++i) {
        old_chain[i]->SetPseudoClass("focus-visible", false);
        if (i < o) old_chain[i]->SetPseudoClass("focus", false);
    }
    for (size_t i = 0; i < n; ++i)
        new_chain[i]->SetPseudoClass("focus", true);
    // Has to follow the loop above, which would clear the flag again when focus moves up to an
    // ancestor of the old leaf.
    if (focus_visible && new_focus != root_.get()) new_focus->SetPseudoClass("focus-visible", true);

    // Blur goes to the elements leaving the chain, innermost first; focus to those joining it,
    // outermost first. Handlers may change the tree in between, so the new chain is re-read.
    ObserverPtr<Element> joining = new_focus->GetObserverPtr();
    Dictionary none;
    if (o > 0) detail::EventDispatcher::DispatchToChain(old_chain[0], o, false, EventId::Blur, none);
    // joining turns null if a blur handler destroyed the new element, and the focus events are
    // then dropped.
    if (n > 0 && joining)
        detail::EventDispatcher::DispatchToChain(joining.get(), n, true, EventId::Focus, none);
}

// Leaves focus alone unless it lies in the hidden document. Otherwise the other visible documents
// are tried from the root's last child to its first.
void Context::OnDocumentHidden(ElementDocument* document) {
    if (!InSubtree(focus_, document)) return;
    for (int i = root_->GetNumChildren() - 1; i >= 0; --i) {
        auto* d = dynamic_cast<ElementDocument*>(root_->GetChild(i));
        if (!d || d == document || !d->IsVisible()) continue;
        Element* leaf = d->GetFocusLeafNode();
        // The leaf remembered by that document is tried first, so focus returns to where it was;
        // if it refuses, the document itself is asked before moving on to the next one.
        if (leaf != d && leaf->Focus()) return;
        if (d->Focus()) return;
    }
    OnFocusChange(root_.get(), false);
}

// Must run while the element is still attached, because it reads the parent link and tests
// ancestry through it.
void Context::OnElementDetach(Element* element) {
    Element* parent = element->GetParentNode();
    if (InSubtree(focus_, element)) {
        // Stops at the removed element: its ancestors keep the focus class, since the parent
        // becomes the new leaf.
        for (Element* e = focus_; e; e = e->GetParentNode()) {
            e->SetPseudoClass("focus", false);
            e->SetPseudoClass("focus-visible", false);
            if (e == element) break;
        }
        // Quietly hand focus to the parent: no events go to elements that are leaving the tree.
        focus_ = parent ? parent : root_.get();
        // Cuts the remembered path, which otherwise would still lead into the removed subtree.
        focus_->focus_ = nullptr;
        // The removed element was a direct child of the root, so the last visible remaining child
        // takes over.
        if (focus_ == root_.get()) {
            for (int i = root_->GetNumChildren() - 1; i >= 0; --i) {
                Element* d = root_->GetChild(i);
                // The element is still in the child list at this point and has to be passed over
                // explicitly.
                if (d == element || !d->IsVisible()) continue;
                focus_ = d;
                root_->focus_ = d;
                d->focus_ = nullptr;
                d->SetPseudoClass("focus", true);
                break;
            }
        }
    }
    // A chain runs from an element up through its ancestors, so the part inside the removed
    // subtree is exactly the entries up to the removed element itself.
    auto prune = [&](Vector<Element*>& chain, const char* pseudo) {
        // With the chain [label, button, panel, doc] and button being removed, label and button
        // lose the class and [panel, doc] remains.
        auto it = std::find(chain.begin(), chain.end(), element);
        if (it == chain.end()) return;
        for (auto p = chain.begin(); p != it + 1; ++p)
            (*p)->SetPseudoClass(pseudo, false);
        chain.erase(chain.begin(), it + 1);
    };
    prune(hover_chain_, "hover");
    prune(active_chain_, "active");
    if (InSubtree(hover_.get(), element))
        hover_ = parent && parent != root_.get() ? parent->GetObserverPtr() : ObserverPtr<Element>();
    // A detached element can outlive its removal, so these observers are reset by hand; a later
    // release then cannot click or drop on it.
    for (ObserverPtr<Element>* p : {&pressed_, &drag_, &drag_hover_, &last_click_})
        if (InSubtree(p->get(), element)) p->reset();
}

// Searches outward from current: its own children when going forward, then the siblings on the
// proper side at each level up to the document, and finally a wrap around.
Element* Context::FindNextTabElement(Element* current, bool forward) {
    if (!current) return nullptr;
    ElementDocument* document = current->GetOwnerDocument();
    if (!document) return nullptr;
    if (forward) {
        // Descendants come after their ancestor in tab order, so going backward skips this step.
        for (int i = 0; i < current->GetNumChildren(); ++i)
            if (Element* r = SearchSubtree(current->GetChild(i), true)) return r;
    }
    Element* child = current;
    Element* parent = current->GetParentNode();
    while (child != document && parent) {
        // Stays -1 when child is not among the regular children, as GetNumChildren() does not
        // count the scroll bars. Forward then starts at the first child and backward finds nothing
        // at this level.
        int index = -1;
        for (int i = parent->GetNumChildren() - 1; i >= 0; --i)
            if (parent->GetChild(i) == child) {
                index = i;
                break;
            }
        if (forward) {
            for (int i = index + 1; i < parent->GetNumChildren(); ++i)
                if (Element* r = SearchSubtree(parent->GetChild(i), true)) return r;
        } else {
            for (int i = index - 1; i >= 0; --i)
                if (Element* r = SearchSubtree(parent->GetChild(i), false)) return r;
        }
        child = parent;
        parent = parent->GetParentNode();
    }
    // The document takes its own place in the cycle, between the last stop and the first.
    if (current != document && CanFocus(document) == 0) return document;
    // Wraps to the other end. With stops A, B and C, going forward from C gives A; if current is
    // the sole stop, it is returned itself.
    int n = document->GetNumChildren();
    if (forward) {
        for (int i = 0; i < n; ++i)
            if (Element* r = SearchSubtree(document->GetChild(i), true)) return r;
    } else {
        for (int i = n - 1; i >= 0; --i)
            if (Element* r = SearchSubtree(document->GetChild(i), false)) return r;
    }
    return nullptr;
}

// Returns true only if focus was actually moved, which ProcessKeyDown turns into a consumed key.
bool Context::Navigate(Input::KeyIdentifier key) {
    Element* current = focus_;
    if (!current || current == root_.get()) return false;
    const auto& cv = current->GetComputedValues();
    const Style::Nav* nav = nullptr;
    bool vertical = false;
    switch (key) {
    case Input::KI_UP:
        nav = &cv.nav_up;
        vertical = true;
        break;
    case Input::KI_DOWN:
        nav = &cv.nav_down;
        vertical = true;
        break;
    case Input::KI_LEFT:
        nav = &cv.nav_left;
        break;
    case Input::KI_RIGHT:
        nav = &cv.nav_right;
        break;
    default:
        return false;
    }
    using T = Style::Nav::Type;
    ElementDocument* document = current->GetOwnerDocument();
    if (!document) return false;
    if (nav->type == T::None) return false;
    if (nav->type == T::Id) {
        Element* target = document->GetId() == nav->id ? document : document->GetElementById(nav->id);
        return target && target != current && target->Focus(true);
    }
    // A horizontal setting ignores up and down, and a vertical one ignores left and right.
    if ((nav->type == T::Horizontal && vertical) || (nav->type == T::Vertical && !vertical)) return false;

    // Spatial search among the document's tab stops: the nearest one wholly beyond the current
    // element in the key's direction, preferring those that line up with it.
    const Rect cur = BorderRect(current);
    Element* best = nullptr;
    float best_score = 0.f;
    Vector<Element*> stack{document};
    while (!stack.empty()) {
        Element* e = stack.back();
        stack.pop_back();
        int cf = CanFocus(e);
        if (cf == 2) continue;
        // Unlike SearchSubtree, this also descends into tab stops, so stops nested in one another
        // all compete.
        for (int i = e->GetNumChildren() - 1; i >= 0; --i)
            stack.push_back(e->GetChild(i));
        if (cf != 0 || e == current) continue;
        const Rect r = BorderRect(e);
        float primary, secondary;
        // Tolerates one unit of overlap from touching or rounded edges. With cur.bottom at 100, a
        // top of 99.5 is accepted and one of 98 is rejected.
        constexpr float kSlack = 1.f;
        switch (key) {
        case Input::KI_DOWN:
            if (r.top < cur.bottom - kSlack) continue;
            primary = r.top - cur.bottom;
            break;
        case Input::KI_UP:
            if (r.bottom > cur.top + kSlack) continue;
            primary = cur.top - r.bottom;
            break;
        case Input::KI_RIGHT:
            if (r.left < cur.right - kSlack) continue;
            primary = r.left - cur.right;
            break;
        // Left is the one key that remains, as the first switch returned for the others.
        default:
            if (r.right > cur.left + kSlack) continue;
            primary = cur.left - r.right;
            break;
        }
        if (vertical)
            secondary = std::max(0.f, std::max(r.left, cur.left) - std::min(r.right, cur.right));
        else
            secondary = std::max(0.f, std::max(r.top, cur.top) - std::min(r.bottom, cur.bottom));
        // secondary is the sideways gap, zero when the spans overlap, and counts double. Going
        // down, an aligned element 40 away scores 40 and beats one 10 away with a gap of 20, which
        // scores 10 + 40 = 50. The clamp keeps an overlap within kSlack from earning a bonus.
        float score = std::max(0.f, primary) + 2.f * secondary;
        // The strict comparison leaves ties to the element that comes first in the tree.
        if (!best || score < best_score) {
            best = e;
            best_score = score;
        }
    }
    return best && best->Focus(true);
}

} // namespace Rml
