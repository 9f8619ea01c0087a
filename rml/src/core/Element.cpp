/*
 * Implements the element tree node: its attributes, inline style, children, listeners, focus and
 * scroll position. Changes made through the attribute map are pushed into cached fields such as
 * the id, class list and inline listeners, and then mark style or layout dirty for later
 * recomputation instead of recomputing at once. Children are owned by their parent, while parent,
 * owner document, focus and offset-parent links are plain pointers that insertion and removal must
 * keep right. Geometry queries read the boxes, offsets and computed values left by the last layout
 * and style pass, so they are only as fresh as that pass.
 */
#include "RmlUi/Core/Element.h"

#include <algorithm>

#include "CoreState.h"
#include "ElementStyleData.h"
#include "EventDispatcher.h"
#include "LayoutData.h"
#include "LayoutEngine.h"
#include "RmlUi/Core/Context.h"
#include "RmlUi/Core/ElementDocument.h"
#include "RmlUi/Core/StyleSheetSpecification.h"

namespace Rml {

namespace {
// Splits on whitespace and drops duplicates, keeping first-seen order: " a  b a" gives "a", "b".
// SetClass relies on the list having no duplicates, as it erases a single entry.
StringList SplitClassNames(const String& names) {
    StringList out;
    size_t i = 0;
    while (i < names.size()) {
        while (i < names.size() &&
               (names[i] == ' ' || names[i] == '\t' || names[i] == '\n' || names[i] == '\r'))
            ++i;
        size_t start = i;
        while (i < names.size() &&
               !(names[i] == ' ' || names[i] == '\t' || names[i] == '\n' || names[i] == '\r'))
            ++i;
        // Trailing whitespace leaves an empty range here, which must not become an empty class
        // name.
        if (i > start) {
            String n = names.substr(start, i - start);
            if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
        }
    }
    return out;
}

String Trim(const String& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    // Text made only of whitespace has no first character to keep, so the result is empty.
    if (a == String::npos) return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}
} // namespace

Element::Element(const String& tag) : tag_(tag) {}

Element::~Element() {
    // Runs while the children and listeners are still in place. Any derived part is already
    // destroyed by now, so a plugin sees a plain Element, and virtual calls resolve to this class.
    detail::NotifyElementDestroy(this);
    DetachListeners();
    // Tear the subtree down without recursion so that very deep trees cannot exhaust the stack.
    Vector<ElementPtr> pending;
    pending.reserve(children_.size());
    for (auto& c : children_)
        pending.push_back(std::move(c));
    children_.clear();
    while (!pending.empty()) {
        // Each node hands its children to the list before it is destroyed, so its own destructor
        // finds none and the nesting stays one level deep. Its parent and focus links are cleared
        // as well, because they may point at nodes already gone.
        ElementPtr e = std::move(pending.back());
        pending.pop_back();
        for (auto& c : e->children_)
            pending.push_back(std::move(c));
        e->children_.clear();
        e->num_non_dom_children_ = 0;
        e->focus_ = nullptr;
        e->parent_ = nullptr;
        e.reset();
    }
}

void Element::DetachListeners() {
    // The list is moved out before the callbacks, so an OnDetach that adds or removes listeners on
    // this element cannot disturb the loop.
    Vector<ListenerEntry> listeners = std::move(listeners_);
    listeners_.clear();
    ++listeners_version_;
    RecountListenerBits();
    for (auto& l : listeners)
        l.listener->OnDetach(this);
    inline_listeners_.clear();
}

// ------------------------------------------------------------------ identity, classes, pseudo-classes

void Element::SetId(const String& id) {
    SetAttribute("id", id);
}

// Builds a selector-like description for messages, such as "p#intro.note:hover < body", with the
// ancestors after the first "<".
String Element::GetAddress(bool include_pseudo_classes, bool include_parents) const {
    String out = tag_;
    if (!id_.empty()) out += "#" + id_;
    for (auto& c : classes_)
        out += "." + c;
    if (include_pseudo_classes)
        for (auto& p : pseudo_classes_)
            out += ":" + p;
    if (include_parents && parent_) out += " < " + parent_->GetAddress(include_pseudo_classes, true);
    return out;
}

void Element::SetClass(const String& class_name, bool activate) {
    auto it = std::find(classes_.begin(), classes_.end(), class_name);
    // Nothing happens if the class is already in the requested state, which avoids a duplicate
    // entry and a needless restyle. Past this point the iterator is valid whenever a class is
    // being removed.
    if (activate == (it != classes_.end())) return;
    if (activate)
        classes_.push_back(class_name);
    else
        classes_.erase(it);
    // Written straight to the map, because going through SetAttribute would parse the list again.
    // It keeps the attribute in step with classes_.
    attributes_["class"] = Variant(GetClassNames());
    OnStyleFeatureChange("." + class_name);
}

bool Element::IsClassSet(const String& class_name) const {
    return std::find(classes_.begin(), classes_.end(), class_name) != classes_.end();
}

void Element::SetClassNames(const String& class_names) {
    // Goes through the attribute, so the map, classes_ and the style bookkeeping change together.
    SetAttribute("class", class_names);
}

String Element::GetClassNames() const {
    String out;
    for (auto& c : classes_) {
        if (!out.empty()) out += ' ';
        out += c;
    }
    return out;
}

void Element::SetPseudoClass(const String& pseudo_class, bool activate) {
    auto it = std::find(pseudo_classes_.begin(), pseudo_classes_.end(), pseudo_class);
    if (activate == (it != pseudo_classes_.end())) return;
    if (activate)
        pseudo_classes_.push_back(pseudo_class);
    else
        pseudo_classes_.erase(it);
    OnStyleFeatureChange(":" + pseudo_class);
}

bool Element::IsPseudoClassSet(const String& pseudo_class) const {
    return std::find(pseudo_classes_.begin(), pseudo_classes_.end(), pseudo_class) != pseudo_classes_.end();
}

// ------------------------------------------------------------------ attributes

void Element::SetAttributeVariant(const String& name, const Variant& value) {
    // The map is updated before OnAttributeChange, which checks for the attribute's presence to
    // tell setting from removal.
    attributes_[name] = value;
    ElementAttributes changed;
    changed.emplace(name, value);
    // The old classes and id are copied now because OnAttributeChange overwrites them, and the
    // style update needs both the old and the new values. Classes are copied only when they can
    // change.
    StringList old_classes = name == "class" ? classes_ : StringList();
    String old_id = id_;
    OnAttributeChange(changed);
    OnAttributesChangedForStyle(changed, old_classes, old_id);
}

Variant* Element::GetAttribute(const String& name) {
    auto it = attributes_.find(name);
    // The pointer leads into the attribute map, so it is dead once the attribute is removed.
    return it == attributes_.end() ? nullptr : &it->second;
}

const Variant* Element::GetAttribute(const String& name) const {
    auto it = attributes_.find(name);
    return it == attributes_.end() ? nullptr : &it->second;
}

void Element::RemoveAttribute(const String& name) {
    auto it = attributes_.find(name);
    if (it == attributes_.end()) return;
    // Erased first, so that OnAttributeChange sees it missing; the empty Variant passed along is
    // only a placeholder.
    attributes_.erase(it);
    ElementAttributes changed;
    changed.emplace(name, Variant());
    StringList old_classes = name == "class" ? classes_ : StringList();
    String old_id = id_;
    OnAttributeChange(changed);
    OnAttributesChangedForStyle(changed, old_classes, old_id);
}

void Element::SetAttributes(const ElementAttributes& attributes) {
    if (attributes.empty()) return;
    // The whole batch is stored before the single notification, so handlers see the final set of
    // attributes and not a half-applied one.
    for (auto& [k, v] : attributes)
        attributes_[k] = v;
    StringList old_classes = classes_;
    String old_id = id_;
    OnAttributeChange(attributes);
    OnAttributesChangedForStyle(attributes, old_classes, old_id);
}

void Element::OnAttributeChange(const ElementAttributes& changed) {
    for (auto& [name, value] : changed) {
        bool removed = !HasAttribute(name);
        if (name == "id") {
            id_ = removed ? String() : value.Get<String>();
        } else if (name == "class") {
            classes_ = removed ? StringList() : SplitClassNames(value.Get<String>());
        } else if (name == "style") {
            if (removed) continue;
            // Inline declarations: "name: value; name: value".
            String text = value.Get<String>();
            size_t start = 0;
            // For "color: red; width: 10px" the first pass takes "color: red" and the second "
            // width: 10px", both trimmed after the split at the colon. A piece without a colon is
            // skipped silently, while one the parser rejects is logged.
            while (start < text.size()) {
                size_t end = text.find(';', start);
                if (end == String::npos) end = text.size();
                String decl = text.substr(start, end - start);
                size_t colon = decl.find(':');
                if (colon != String::npos) {
                    String pname = Trim(decl.substr(0, colon));
                    String pvalue = Trim(decl.substr(colon + 1));
                    if (!pname.empty() && !SetProperty(pname, pvalue))
                        Log::Message(Log::LT_WARNING, "Ignored inline declaration '%s' on %s.",
                                     Trim(decl).c_str(), GetAddress().c_str());
                }
                // Steps over the semicolon. When none was found, end is the text length, so start
                // passes it and the loop stops.
                start = end + 1;
            }
        } else if (name.size() > 2 && name[0] == 'o' && name[1] == 'n') {
            // "onclick" becomes the event "click". The listener map is keyed by the full attribute
            // name.
            String event = name.substr(2);
            auto old = inline_listeners_.find(name);
            // The previous inline listener is detached before a new one is made, so changing the
            // attribute replaces the handler instead of stacking a second one.
            if (old != inline_listeners_.end()) {
                RemoveEventListener(event, old->second);
                inline_listeners_.erase(old);
            }
            if (removed) continue;
            if (EventListener* listener = Factory::InstanceEventListener(value.Get<String>(), this)) {
                inline_listeners_[name] = listener;
                AddEventListener(event, listener);
            }
        }
    }
}

// ------------------------------------------------------------------ properties

bool Element::SetProperty(const String& name, const String& value) {
    PropertyDictionary parsed;
    // One declaration may expand to several properties if the name is a shorthand. A failed parse
    // returns before any of them is stored.
    if (!StyleSheetSpecification::ParsePropertyDeclaration(parsed, name, value)) return false;
    for (auto& [id, prop] : parsed.GetProperties())
        SetProperty(id, prop);
    return true;
}

void Element::SetProperty(PropertyId id, const Property& property) {
    if (id == PropertyId::Invalid) return;
    auto it = local_properties_.find(id);
    if (it != local_properties_.end()) {
        // Setting an equal value is free: no version bump and no restyle.
        if (it->second == property) return;
        it->second = property;
    } else {
        local_properties_.emplace(id, property);
    }
    // The version counter changes with the stored properties, and the dirty flag requests new
    // values for this element.
    ++local_properties_version_;
    DirtyStyle(kValuesSelf);
}

void Element::RemoveProperty(const String& name) {
    for (PropertyId id : StyleSheetSpecification::GetPropertyIds(name))
        RemoveProperty(id);
}

void Element::RemoveProperty(PropertyId id) {
    // erase returns the number of removed entries, so removing an absent property causes no
    // restyle.
    if (local_properties_.erase(id)) {
        ++local_properties_version_;
        DirtyStyle(kValuesSelf);
    }
}

const Property* Element::GetLocalProperty(PropertyId id) const {
    auto it = local_properties_.find(id);
    return it == local_properties_.end() ? nullptr : &it->second;
}

const Property* Element::GetLocalProperty(const String& name) const {
    Vector<PropertyId> ids = StyleSheetSpecification::GetPropertyIds(name);
    // A shorthand has no single value to return, so it gives null even if it expands to just one
    // property.
    return ids.size() == 1 && !StyleSheetSpecification::IsShorthand(name) ? GetLocalProperty(ids[0])
                                                                          : nullptr;
}

// ------------------------------------------------------------------ tree

Context* Element::GetContext() const {
    // The context is reached through the owner document, so a detached element has none. Focus and
    // RemoveChild depend on that null.
    return owner_document_ ? owner_document_->GetContext() : nullptr;
}

int Element::GetNumChildren(bool include_non_dom_elements) const {
    // Non-DOM children sit at the end of children_, so subtracting their count leaves the length
    // of the DOM part. With five children of which two are non-DOM, the DOM indices are 0 to 2.
    return static_cast<int>(children_.size()) - (include_non_dom_elements ? 0 : num_non_dom_children_);
}

Element* Element::GetChild(int index) const {
    if (index < 0 || index >= static_cast<int>(children_.size())) return nullptr;
    return children_[static_cast<size_t>(index)].get();
}

Element* Element::GetFirstChild() const {
    return GetNumChildren() > 0 ? children_.front().get() : nullptr;
}
Element* Element::GetLastChild() const {
    int n = GetNumChildren();
    return n > 0 ? children_[static_cast<size_t>(n - 1)].get() : nullptr;
}

namespace {
int IndexOfChild(const Vector<ElementPtr>& children, const Element* child) {
    // Searched from the back: removals and sibling walks near the end are the common case.
    for (size_t i = children.size(); i-- > 0;)
        if (children[i].get() == child) return static_cast<int>(i);
    return -1;
}
} // namespace

Element* Element::GetNextSibling() const {
    if (!parent_) return nullptr;
    int i = IndexOfChild(parent_->children_, this);
    return i < 0 ? nullptr : parent_->GetChild(i + 1);
}

Element* Element::GetPreviousSibling() const {
    if (!parent_) return nullptr;
    int i = IndexOfChild(parent_->children_, this);
    return i > 0 ? parent_->GetChild(i - 1) : nullptr;
}

void Element::SetOwnerDocumentRecursive(ElementDocument* document) {
    // Uses an explicit stack so that depth is limited by memory and not by the call stack.
    Vector<Element*> stack{this};
    while (!stack.empty()) {
        Element* e = stack.back();
        stack.pop_back();
        if (auto* d = dynamic_cast<ElementDocument*>(e)) {
            // A document owns its own subtree wherever it sits.
            if (d->owner_document_ == d) continue;
            e->owner_document_ = d;
            document = d;
        } else {
            e->owner_document_ = document;
        }
        for (auto& c : e->children_)
            stack.push_back(c.get());
    }
}

Element* Element::AppendChild(ElementPtr element, bool dom_element) {
    if (!element) return nullptr;
    Element* raw = element.get();
    if (dom_element) {
        // Inserted in front of the non-DOM tail, which keeps that tail contiguous. GetNumChildren,
        // GetLastChild and RemoveChild rely on this order.
        children_.insert(children_.end() - num_non_dom_children_, std::move(element));
    } else {
        children_.push_back(std::move(element));
        ++num_non_dom_children_;
    }
    // Links are set before the notifications, since OnChildTreeChange compares parent_ and walks
    // up from the child.
    raw->parent_ = this;
    if (raw->owner_document_ != owner_document_) raw->SetOwnerDocumentRecursive(owner_document_);
    OnChildTreeChange(raw);
    OnChildAdd(raw);
    return raw;
}

void Element::OnChildTreeChange(Element* child) {
    DirtyLayout();
    if (child) child->DirtyLayout();
    // A new position can change which rules match, so the added subtree is matched again. On
    // removal the caller passes null and has dirtied the child itself.
    if (child && child->parent_ == this) child->DirtyStyle(kRematchTree);
    if (owner_document_) {
        const auto& container = owner_document_->GetStyleSheetContainer();
        // If the sheet is flagged structural, a change among the children may alter matches
        // elsewhere under this element, so its whole subtree is matched again.
        if (container && container->GetCompiledStyleSheet()->structural) DirtyStyle(kRematchTree);
    }
}

Element* Element::InsertBefore(ElementPtr element, Element* adjacent) {
    if (!element) return nullptr;
    int index = adjacent ? IndexOfChild(children_, adjacent) : -1;
    // A null or unknown neighbour, or one in the non-DOM tail, turns this into an append, which
    // keeps DOM children ahead of the tail.
    if (index < 0 || index >= GetNumChildren()) return AppendChild(std::move(element));
    Element* raw = element.get();
    children_.insert(children_.begin() + index, std::move(element));
    raw->parent_ = this;
    if (raw->owner_document_ != owner_document_) raw->SetOwnerDocumentRecursive(owner_document_);
    OnChildTreeChange(raw);
    OnChildAdd(raw);
    return raw;
}

// Ownership passes to the caller, so ignoring the result destroys the subtree. Returns null if the
// element is not a direct child.
ElementPtr Element::RemoveChild(Element* element) {
    if (!element || element->parent_ != this) return nullptr;
    int index = IndexOfChild(children_, element);
    if (index < 0) return nullptr;
    // The context is told while the element is still linked. If the child has no context of its
    // own, this element's context is told instead.
    if (Context* context = element->GetContext())
        context->OnElementDetach(element);
    else if (Context* own = GetContext())
        own->OnElementDetach(element);
    // The context may have run no handler, but look the child up again all the same.
    index = IndexOfChild(children_, element);
    if (index < 0) return nullptr;
    OnChildRemove(element);
    // Worked out while the list and the count still agree. With five children of which two are
    // non-DOM, indices 3 and 4 are in the tail because 5 - 2 = 3.
    const bool non_dom = index >= static_cast<int>(children_.size()) - num_non_dom_children_;
    ElementPtr out = std::move(children_[static_cast<size_t>(index)]);
    children_.erase(children_.begin() + index);
    if (non_dom) --num_non_dom_children_;
    // The focus chain must not keep a pointer to a child that may soon be destroyed.
    if (focus_ == element) focus_ = nullptr;
    element->parent_ = nullptr;
    element->DirtyStyle(kRematchTree);
    OnChildTreeChange(nullptr);
    // A document remains its own owner after removal; other elements lose theirs, and with it
    // their context.
    if (!dynamic_cast<ElementDocument*>(element)) element->SetOwnerDocumentRecursive(nullptr);
    // Offset parents may lie outside the subtree and go away; layout sets them again on return.
    Vector<Element*> stack{element};
    while (!stack.empty()) {
        Element* e = stack.back();
        stack.pop_back();
        e->offset_parent_ = nullptr;
        for (auto& c : e->children_)
            stack.push_back(c.get());
    }
    return out;
}

bool Element::IsAncestorOf(const Element* element) const {
    // Starts at the parent, so an element is not its own ancestor, and null has none.
    for (const Element* e = element ? element->parent_ : nullptr; e; e = e->parent_)
        if (e == this) return true;
    return false;
}

Element* Element::GetElementById(const String& id) {
    if (id.empty()) return nullptr;
    Vector<Element*> stack;
    // Children are pushed in reverse so that the first child is popped first. The search therefore
    // runs in document order and returns the earliest match; this element itself is not
    // considered.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        Element* e = stack.back();
        stack.pop_back();
        if (e->id_ == id) return e;
        for (auto it = e->children_.rbegin(); it != e->children_.rend(); ++it)
            stack.push_back(it->get());
    }
    return nullptr;
}

// Matches are appended in document order without clearing the vector, and non-DOM descendants are
// searched too.
void Element::GetElementsByTagName(Vector<Element*>& elements, const String& tag) {
    Vector<Element*> stack;
    for (auto it = children_.rbegin(); it != children_.rend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        Element* e = stack.back();
        stack.pop_back();
        if (e->tag_ == tag) elements.push_back(e);
        for (auto it = e->children_.rbegin(); it != e->children_.rend(); ++it)
            stack.push_back(it->get());
    }
}

// ------------------------------------------------------------------ markup

void Element::SetInnerRML(const String& rml) {
    // Removes from the back, so the remaining children need not shift among themselves. Non-DOM
    // children stay in place.
    while (GetNumChildren() > 0) {
        ElementPtr removed = RemoveChild(GetChild(GetNumChildren() - 1));
        // A failed removal would leave the count unchanged and the loop endless.
        if (!removed) break;
    }
    detail::ParseInnerRML(this, rml);
}

String Element::GetInnerRML() const {
    return detail::SerialiseInnerRML(this);
}

// ------------------------------------------------------------------ events

void Element::AddEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
    AddEventListener(EventSpecificationInterface::GetIdOrInsert(event), listener, in_capture_phase);
}

void Element::AddEventListener(EventId id, EventListener* listener, bool in_capture_phase) {
    if (!listener || id == EventId::Invalid) return;
    // The same listener may be attached to one event twice only if the phases differ. Repeats
    // return before OnAttach, so attach and detach calls stay paired.
    for (auto& l : listeners_)
        if (l.id == id && l.listener == listener && l.in_capture_phase == in_capture_phase) return;
    listeners_.push_back({id, in_capture_phase, listener});
    // The version tells holders of the list that it changed. The phase bits summarise which events
    // have a listener, and must include the new entry.
    ++listeners_version_;
    (in_capture_phase ? capture_listener_bits_ : bubble_listener_bits_) |= ListenerBit(id);
    // Called last, when the entry is already in place, so the listener may query or change this
    // element.
    listener->OnAttach(this);
}

// Bits are rebuilt from scratch after a removal, because another entry may still need the same bit
// and it cannot simply be cleared.
void Element::RecountListenerBits() {
    capture_listener_bits_ = 0;
    bubble_listener_bits_ = 0;
    for (const ListenerEntry& l : listeners_)
        (l.in_capture_phase ? capture_listener_bits_ : bubble_listener_bits_) |= ListenerBit(l.id);
}

void Element::RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
    RemoveEventListener(EventSpecificationInterface::GetIdOrInsert(event), listener, in_capture_phase);
}

void Element::RemoveEventListener(EventId id, EventListener* listener, bool in_capture_phase) {
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        if (it->id == id && it->listener == listener && it->in_capture_phase == in_capture_phase) {
            listeners_.erase(it);
            ++listeners_version_;
            RecountListenerBits();
            // The listener may delete itself in OnDetach, so the entry is gone before the call.
            // The erase also invalidated the iterator, hence the return straight after.
            listener->OnDetach(this);
            return;
        }
    }
}

bool Element::DispatchEvent(const String& type, const Dictionary& parameters) {
    const auto& traits = EventSpecificationInterface::GetOrInsert(type);
    return detail::EventDispatcher::Dispatch(this, traits.id, traits.type, parameters, traits.interruptible,
                                             traits.bubbles, traits.default_action_phase);
}

bool Element::DispatchEvent(const String& type, const Dictionary& parameters, bool interruptible,
                            bool bubbles) {
    // The caller overrides whether the event bubbles and can be interrupted; its id and default
    // action phase still come from the registered traits.
    const auto& traits = EventSpecificationInterface::GetOrInsert(type);
    return detail::EventDispatcher::Dispatch(this, traits.id, traits.type, parameters, interruptible, bubbles,
                                             traits.default_action_phase);
}

bool Element::DispatchEvent(EventId id, const Dictionary& parameters) {
    const auto& traits = EventSpecificationInterface::Get(id);
    return detail::EventDispatcher::Dispatch(this, traits.id, traits.type, parameters, traits.interruptible,
                                             traits.bubbles, traits.default_action_phase);
}

void Element::Click() {
    DispatchEvent(EventId::Click, Dictionary());
}

// The base element has no default action; derived elements override this.
void Element::ProcessDefaultAction(Event&) {}

// ------------------------------------------------------------------ focus and visibility

bool Element::Focus(bool focus_visible) {
    Context* context = GetContext();
    if (!context) return false;
    // The result tells whether focus was taken. Blur uses a false here to go on to the next
    // ancestor, so refusals must leave the context untouched.
    if (GetComputedValues().focus == Style::Focus::None) return false;
    // Ancestors count too: an element inside a hidden parent cannot be focused.
    if (!IsVisible(true)) return false;
    context->OnFocusChange(this, focus_visible);
    return true;
}

void Element::Blur() {
    if (!parent_) return;
    Context* context = GetContext();
    if (context && context->GetFocusElement() == this) {
        // Focus moves up to the nearest ancestor that can hold it.
        Element* e = parent_;
        // The Focus call in the condition does the work: the walk ends at the first ancestor that
        // accepts, or at the context's root.
        while (e && e != context->GetRootElement() && !e->Focus())
            e = e->parent_;
        // No ancestor took the focus, so it is handed to the root directly, bypassing the checks
        // in Focus.
        if (!e || e == context->GetRootElement()) context->OnFocusChange(context->GetRootElement(), false);
    } else if (parent_->focus_ == this) {
        // Not the focused element, but still remembered by its parent. Dropping the link ends the
        // chain that GetFocusLeafNode follows.
        parent_->focus_ = nullptr;
    }
}

Element* Element::GetFocusLeafNode() {
    // Follows the remembered focus child of each level down to the deepest one, which is this
    // element itself if none is set.
    Element* e = this;
    while (e->focus_)
        e = e->focus_;
    return e;
}

bool Element::IsVisible(bool include_ancestors) const {
    for (const Element* e = this; e; e = e->parent_) {
        const auto& cv = e->GetComputedValues();
        if (cv.display == Style::Display::None || cv.visibility != Style::Visibility::Visible) return false;
        // Only this element's own values were asked for, so stop after the first round.
        if (!include_ancestors) break;
    }
    return true;
}

// ------------------------------------------------------------------ geometry

void Element::SetOffset(Vector2f offset, Element* offset_parent) {
    offset_ = offset;
    // Marks that the position was set explicitly.
    layout_pinned_ = true;
    // Only an ancestor can be the offset parent; anything else means the parent.
    offset_parent_ = offset_parent && offset_parent->IsAncestorOf(this) ? offset_parent : nullptr;
}

Vector2f Element::GetRelativeOffset(BoxArea area) const {
    return offset_ + box_.GetPosition(area);
}

// Starts from the box area's own position and climbs by offset parent, adding each offset and
// subtracting the scroll of the elements passed. With offset (10, 20) in a parent at (100, 50)
// scrolled down by 30, the sum is (110, 40).
Vector2f Element::GetAbsoluteOffset(BoxArea area) const {
    Vector2f pos = box_.GetPosition(area);
    const Element* e = this;
    while (e) {
        pos += e->offset_;
        // A null offset parent stands for the tree parent, as SetOffset stores it.
        const Element* op = e->offset_parent_ ? e->offset_parent_ : e->parent_;
        // Scrolled ancestors between the element and its offset parent (the parent included) shift it.
        for (const Element* s = e->parent_; s; s = s->parent_) {
            pos -= s->scroll_;
            if (s == op) break;
        }
        // Continues from the offset parent, whose own scroll was already counted above. Each
        // ancestor's scroll is thus subtracted once.
        e = op;
    }
    return pos;
}

float Element::GetScrollWidth() const {
    // Never less than the client width, so content that fits gives a scroll range of zero.
    return std::max(scrollable_overflow_.x, GetClientWidth());
}
float Element::GetScrollHeight() const {
    return std::max(scrollable_overflow_.y, GetClientHeight());
}

void Element::SetScrollLeft(float value) {
    if (layout_) layout_->smooth_active = false; // a direct request ends a smooth scroll
    float max = std::max(0.f, GetScrollWidth() - GetClientWidth());
    // NaN fails the self-comparison and becomes 0, since clamp could not deal with it. With 500 of
    // content in a client width of 200 the limit is 300, so a request for 450 ends at 300.
    float v = std::clamp(value == value ? value : 0.f, 0.f, max);
    // Checked after clamping, so pushing against the limit sends no further scroll events. A
    // running smooth scroll has been cancelled by then, even if the position stays the same.
    if (v == scroll_.x) return;
    scroll_.x = v;
    if (layout_) layout_->scroll_round = 0; // the next formatting starts from this offset
    detail::LayoutEngine::PlaceScrollbars(this);
    DispatchEvent(EventId::Scroll, Dictionary());
}

void Element::SetScrollTop(float value) {
    if (layout_) layout_->smooth_active = false;
    float max = std::max(0.f, GetScrollHeight() - GetClientHeight());
    float v = std::clamp(value == value ? value : 0.f, 0.f, max);
    if (v == scroll_.y) return;
    scroll_.y = v;
    if (layout_) layout_->scroll_round = 0; // the next formatting starts from this offset
    // Scrollbars are placed before the event goes out, so handlers find them matching the new
    // offset.
    detail::LayoutEngine::PlaceScrollbars(this);
    DispatchEvent(EventId::Scroll, Dictionary());
}

void Element::ScrollIntoView(bool align_with_top) {
    ScrollIntoView(ScrollIntoViewOptions(align_with_top ? ScrollAlignment::Start : ScrollAlignment::End));
}

void Element::ScrollIntoView(const ScrollIntoViewOptions& options) {
    auto target = [](ScrollAlignment align, float start, float end, float view_start, float view_size) {
        // New scroll offset so that [start, end) (in scrolled content coordinates) is in view.
        switch (align) {
        case ScrollAlignment::Start:
            return start;
        case ScrollAlignment::End:
            return end - view_size;
        case ScrollAlignment::Center:
            // For an element from 300 to 400 in a view of 200 this gives 250, so the view covers
            // 250 to 450 and both centres lie at 350.
            return (start + end - view_size) * 0.5f;
        case ScrollAlignment::Nearest:
            // Nearest scrolls as little as possible, and not at all if the range is already in
            // view.
            if (start < view_start) return start;
            // With the view at 100 to 300 and an element from 350 to 400, the offset becomes 200.
            // The min covers elements larger than the view: for 150 to 450 it picks 150, showing
            // the start and not the end.
            if (end > view_start + view_size) return std::min(start, end - view_size);
            return view_start;
        }
        return view_start;
    };
    // Targets are worked out innermost first with the inner offsets already at their targets, so
    // that nested containers agree; then each container scrolls (at once or smoothly).
    struct Move {
        Element* element;
        Vector2f from, to;
    };
    Vector<Move> moves;
    for (Element* a = parent_; a; a = a->parent_) {
        // The half-unit margin stops rounding differences from making a container count as
        // scrollable.
        bool can_x = a->GetScrollWidth() > a->GetClientWidth() + 0.5f;
        bool can_y = a->GetScrollHeight() > a->GetClientHeight() + 0.5f;
        if (!can_x && !can_y) continue;
        Vector2f view = a->GetAbsoluteOffset(BoxArea::Padding);
        // The absolute offset already has the container's scroll subtracted. Adding it back gives
        // a position in content coordinates, the same scale as scroll_.
        Vector2f pos = GetAbsoluteOffset(BoxArea::Border) - view + a->scroll_;
        Vector2f size = box_.GetSize(BoxArea::Border);
        Vector2f to = a->scroll_;
        if (can_y) {
            float max = std::max(0.f, a->GetScrollHeight() - a->GetClientHeight());
            to.y = std::clamp(
                target(options.vertical, pos.y, pos.y + size.y, a->scroll_.y, a->GetClientHeight()), 0.f,
                max);
        }
        if (can_x) {
            float max = std::max(0.f, a->GetScrollWidth() - a->GetClientWidth());
            to.x = std::clamp(
                target(options.horizontal, pos.x, pos.x + size.x, a->scroll_.x, a->GetClientWidth()), 0.f,
                max);
        }
        moves.push_back({a, a->scroll_, to});
        // Set for the moment only, so that the next outer container measures the element where the
        // inner scroll will have put it.
        a->scroll_ = to;
    }
    // The starting offsets are put back before anything scrolls. Otherwise SetScrollTop and
    // SetScrollLeft would see the target already reached and return without an event.
    for (auto& m : moves)
        m.element->scroll_ = m.from;
    for (auto& m : moves) {
        if (options.behavior == ScrollBehavior::Smooth) {
            if (m.from == m.to) continue;
            auto& d = detail::Data(m.element);
            // Only the start, target and start time are recorded here, and scroll_ keeps its old
            // value. A later direct SetScrollTop or SetScrollLeft clears this flag.
            d.smooth_active = true;
            d.smooth_from = m.from;
            d.smooth_to = m.to;
            d.smooth_start = detail::System().GetElapsedTime();
        } else {
            m.element->SetScrollTop(m.to.y);
            m.element->SetScrollLeft(m.to.x);
        }
    }
}

bool Element::IsPointWithinElement(Vector2f point) const {
    Matrix2D m = GetAccumulatedTransform();
    float det = m.a * m.d - m.b * m.c;
    // A determinant of zero, for example from a scale of 0, cannot be inverted and leaves nothing
    // to hit. The second test catches NaN.
    if (det == 0.f || det != det) return false;
    // Back into the untransformed space the box lives in.
    Vector2f p(point.x - m.e, point.y - m.f);
    // Applies the inverse of the 2x2 part after the translation has been removed. With a = d = 2,
    // b = c = 0 and e = 10, f = 0, the point (30, 8) becomes (20, 8) and then (10, 4).
    Vector2f q((m.d * p.x - m.c * p.y) / det, (-m.b * p.x + m.a * p.y) / det);
    Vector2f pos = GetAbsoluteOffset(BoxArea::Border);
    Vector2f size = box_.GetSize(BoxArea::Border);
    // The right and bottom edges are excluded, so two boxes that touch do not both claim a point
    // on the shared edge.
    return q.x >= pos.x && q.y >= pos.y && q.x < pos.x + size.x && q.y < pos.y + size.y;
}

bool Element::GetIntrinsicDimensions(Vector2f& /*dimensions*/, float& /*ratio*/) {
    // False means there is no natural size, and the output parameters are left as they were.
    return false;
}

void Element::DirtyLayout() {
    layout_dirty_ = true;
    if (layout_) layout_->intrinsic_valid = false;
    for (Element* p = parent_; p; p = p->parent_) {
        // An ancestor already flagged means that the ones above it are flagged too, so the walk
        // can stop. Layout must therefore never leave a flag set beneath an ancestor whose own
        // flag it has cleared.
        if (p->layout_child_dirty_) break;
        p->layout_child_dirty_ = true;
    }
}

Matrix2D Element::GetAccumulatedTransform() const {
    // Product of every transformed ancestor's matrix, each about its own box in context space.
    Vector<const Element*> chain;
    // Collected from this element upwards. Elements without a transform add nothing and are
    // skipped.
    for (const Element* e = this; e; e = e->parent_) {
        const auto& cv = e->GetComputedValues();
        if (cv.transform) chain.push_back(e);
    }
    Matrix2D acc;
    // Walked in reverse so that the outermost matrix stands leftmost and is applied to a point
    // last.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Element* e = *it;
        Vector2f pos = e->GetAbsoluteOffset(BoxArea::Border);
        Matrix2D local = e->GetComputedValues().GetTransformMatrix(e->box_.GetSize(BoxArea::Border));
        // Moves the box corner to the origin, transforms, and moves it back. For a box at (100,
        // 50) with a local matrix that doubles about its corner, the point (110, 50) goes to (10,
        // 0), (20, 0) and then (120, 50).
        acc = acc * Matrix2D::Translate(pos.x, pos.y) * local * Matrix2D::Translate(-pos.x, -pos.y);
    }
    return acc;
}

} // namespace Rml
