#pragma once
// The node of a document tree: tag, attributes, children, listeners, pseudo-classes, local
// properties, computed values and the box handed in by layout.

#include <map>

#include "Box.h"
#include "ComputedValues.h"
#include "Event.h"
#include "ID.h"
#include "ObserverPtr.h"
#include "Property.h"
#include "Variant.h"

namespace Rml {

class ElementInstancer;
namespace detail {
class EventDispatcher;
struct ElementStyleData;
struct LayoutData;
class LayoutEngine;
class Painter;
class ScrollController;
} // namespace detail

enum class ScrollAlignment { Start, Center, End, Nearest };
enum class ScrollBehavior { Auto, Smooth, Instant };
struct ScrollIntoViewOptions {
    ScrollIntoViewOptions(ScrollAlignment v = ScrollAlignment::Start,
                          ScrollAlignment h = ScrollAlignment::Nearest,
                          ScrollBehavior b = ScrollBehavior::Instant)
        : vertical(v), horizontal(h), behavior(b) {}
    ScrollAlignment vertical;
    ScrollAlignment horizontal;
    ScrollBehavior behavior;
};

class Element : public EnableObserverPtr<Element> {
public:
    explicit Element(const String& tag);
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // --- identity
    const String& GetTagName() const { return tag_; }
    const String& GetId() const { return id_; }
    void SetId(const String& id);
    // Human-readable "tag#id.class" for logs and the debugger.
    String GetAddress(bool include_pseudo_classes = false, bool include_parents = false) const;

    // --- classes and pseudo-classes
    void SetClass(const String& class_name, bool activate);
    bool IsClassSet(const String& class_name) const;
    const StringList& GetClassList() const { return classes_; }
    void SetClassNames(const String& class_names);
    String GetClassNames() const;
    void SetPseudoClass(const String& pseudo_class, bool activate);
    bool IsPseudoClassSet(const String& pseudo_class) const;
    const StringList& GetActivePseudoClasses() const { return pseudo_classes_; }

    // --- attributes
    template <typename T> void SetAttribute(const String& name, const T& value) {
        SetAttributeVariant(name, Variant(value));
    }
    void SetAttribute(const String& name, const char* value) {
        SetAttributeVariant(name, Variant(String(value)));
    }
    void SetAttributeVariant(const String& name, const Variant& value);
    Variant* GetAttribute(const String& name);
    const Variant* GetAttribute(const String& name) const;
    template <typename T> T GetAttribute(const String& name, const T& default_value) const {
        const Variant* v = GetAttribute(name);
        return v ? v->Get<T>(default_value) : default_value;
    }
    bool HasAttribute(const String& name) const { return attributes_.count(name) != 0; }
    void RemoveAttribute(const String& name);
    // Sets several at once; OnAttributeChange sees them together.
    void SetAttributes(const ElementAttributes& attributes);
    const ElementAttributes& GetAttributes() const { return attributes_; }
    int GetNumAttributes() const { return static_cast<int>(attributes_.size()); }

    // --- local properties and computed values
    // Local properties win over style sheet rules (except !important ones). Sets a property from
    // text ("nav-down", "#target"; shorthands expand); false when the name or value is not understood.
    bool SetProperty(const String& name, const String& value);
    // Setting a property equal (value and unit) to the local one already held changes nothing.
    void SetProperty(PropertyId id, const Property& property);
    void RemoveProperty(const String& name);
    void RemoveProperty(PropertyId id);
    // The property set on this element itself, or null.
    const Property* GetLocalProperty(PropertyId id) const;
    const Property* GetLocalProperty(const String& name) const;
    const std::map<PropertyId, Property>& GetLocalProperties() const { return local_properties_; }
    // Counts the changes of the local properties: equal before and after some work when the work
    // set and removed none (or only wrote values already held).
    uint64_t GetLocalPropertiesVersion() const { return local_properties_version_; }
    // The property that decides the computed value: local, else the winning rule, else the
    // parent's for inherited properties, else the default. Null for an unknown id.
    const Property* GetProperty(PropertyId id) const;
    const Property* GetProperty(const String& name) const;
    template <typename T> T GetProperty(const String& name) const {
        const Property* p = GetProperty(name);
        return p ? p->Get<T>() : T();
    }
    // Brings the style of the element's tree up to date first (only what changed is redone).
    const Style::ComputedValues& GetComputedValues() const;

    // --- tree
    Element* GetParentNode() const { return parent_; }
    ElementDocument* GetOwnerDocument() const { return owner_document_; }
    Context* GetContext() const;
    // Children; non-DOM children (parts a control makes for itself) follow the DOM ones.
    int GetNumChildren(bool include_non_dom_elements = false) const;
    Element* GetChild(int index) const;
    Element* GetFirstChild() const;
    Element* GetLastChild() const;
    Element* GetNextSibling() const;
    Element* GetPreviousSibling() const;
    bool HasChildNodes() const { return !children_.empty(); }
    // Takes ownership; returns the element now in the tree.
    Element* AppendChild(ElementPtr element, bool dom_element = true);
    // Inserts before adjacent_element (a child of this element), or appends when it is not one.
    Element* InsertBefore(ElementPtr element, Element* adjacent_element);
    // Hands ownership of a child back to the caller; empty when it is not a child of this element.
    ElementPtr RemoveChild(Element* element);
    Element* GetElementById(const String& id);
    void GetElementsByTagName(Vector<Element*>& elements, const String& tag);
    bool IsAncestorOf(const Element* element) const;

    // --- markup
    void SetInnerRML(const String& rml);
    String GetInnerRML() const;

    // --- events
    void AddEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
    void AddEventListener(EventId id, EventListener* listener, bool in_capture_phase = false);
    void RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
    void RemoveEventListener(EventId id, EventListener* listener, bool in_capture_phase = false);
    // Returns true when the event was not stopped.
    bool DispatchEvent(const String& type, const Dictionary& parameters);
    bool DispatchEvent(const String& type, const Dictionary& parameters, bool interruptible,
                       bool bubbles = true);
    bool DispatchEvent(EventId id, const Dictionary& parameters);
    // Sends a click to this element.
    void Click();

    // --- focus and visibility
    // Makes this element the context's focus; false when it cannot take focus.
    bool Focus(bool focus_visible = false);
    void Blur();
    // The innermost element of this element's focus chain (itself when no child has focus).
    Element* GetFocusLeafNode();
    // display is not none and visibility is visible (for ancestors too when asked).
    bool IsVisible(bool include_ancestors = false) const;

    // --- geometry, as of the last layout
    const Box& GetBox() const { return box_; }
    // Geometry set from code pins the element: layout keeps the box and offset given here (and
    // gives the element no room in the flow) but still lays its children out inside it.
    void SetBox(const Box& box) {
        box_ = box;
        layout_pinned_ = true;
    }
    // Position of the border box relative to the offset parent's border box. The offset parent
    // must be an ancestor (null or anything else means the parent); removal from the tree resets it.
    void SetOffset(Vector2f offset, Element* offset_parent);
    Vector2f GetRelativeOffset(BoxArea area = BoxArea::Border) const;
    Vector2f GetAbsoluteOffset(BoxArea area = BoxArea::Border) const;
    Element* GetOffsetParent() const { return offset_parent_; }
    float GetAbsoluteLeft() const { return GetAbsoluteOffset().x; }
    float GetAbsoluteTop() const { return GetAbsoluteOffset().y; }
    float GetOffsetLeft() const { return offset_.x; }
    float GetOffsetTop() const { return offset_.y; }
    float GetOffsetWidth() const { return box_.GetSize(BoxArea::Border).x; }
    float GetOffsetHeight() const { return box_.GetSize(BoxArea::Border).y; }
    float GetClientLeft() const { return box_.GetPosition(BoxArea::Padding).x; }
    float GetClientTop() const { return box_.GetPosition(BoxArea::Padding).y; }
    float GetClientWidth() const { return box_.GetSize(BoxArea::Padding).x; }
    float GetClientHeight() const { return box_.GetSize(BoxArea::Padding).y; }
    float GetScrollLeft() const { return scroll_.x; }
    float GetScrollTop() const { return scroll_.y; }
    // Clamped to [0, scroll size - client size]; dispatches "scroll" when the offset changes.
    void SetScrollLeft(float value);
    void SetScrollTop(float value);
    float GetScrollWidth() const;
    float GetScrollHeight() const;
    // The size of the content that can be scrolled, set by layout.
    void SetScrollableOverflow(Vector2f size) {
        scrollable_overflow_ = size;
        scrollable_overflow_pinned_ = true;
    }
    // Scrolls every scrollable ancestor so that the element's border box is in view. Smooth
    // behaviour eases there over the next updates; a direct scroll request cancels it.
    void ScrollIntoView(const ScrollIntoViewOptions& options);
    void ScrollIntoView(bool align_with_top = true);
    // True when the point (in context coordinates) lies in the border box, transforms included.
    bool IsPointWithinElement(Vector2f point) const;

    // --- layout and drawing
    // The size an element has by itself (images, vector images, form controls); ratio is
    // width / height or 0. False: no intrinsic size.
    virtual bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio);
    // Asks for the element's subtree to be laid out again at the next update.
    void DirtyLayout();
    // The transform from this element's untransformed context coordinates (the space of
    // GetAbsoluteOffset) to the context: every transform up the tree applied.
    Matrix2D GetAccumulatedTransform() const;
    // True for a non-DOM child this element places itself (the layout leaves it alone).
    virtual bool PlacesChild(const Element* /*child*/) const { return false; }

protected:
    // Called after attributes changed (removed ones map to an empty Variant). Derived classes
    // call the base first.
    virtual void OnAttributeChange(const ElementAttributes& changed_attributes);
    virtual void OnChildAdd(Element* /*child*/) {}
    virtual void OnChildRemove(Element* /*child*/) {}
    // Default behaviour run after an event's listeners, when the event was not stopped.
    virtual void ProcessDefaultAction(Event& event);
    // Once per Context::Update for every element of a shown document, before layout.
    virtual void OnUpdate() {}
    // After layout gave the element its box.
    virtual void OnLayout() {}
    // Adds the element's own content (after background and border, before children).
    virtual void OnRender(detail::Painter& /*painter*/) {}

private:
    friend class Context;
    friend class ElementDocument;
    friend class detail::EventDispatcher;
    friend class detail::LayoutEngine;
    friend class detail::Painter;
    friend class detail::ScrollController;

    struct ListenerEntry {
        EventId id;
        bool in_capture_phase;
        EventListener* listener;
    };

    // Style state. Flags: what must be redone at the next style update.
    enum StyleFlag : uint8_t {
        kRematchSelf = 1,
        kRematchTree = 2,
        kValuesSelf = 4,
        kValuesTree = 8,
        kChildDirty = 16,
    };
    void DirtyStyle(uint8_t flags);
    // A class (".x"), pseudo-class (":x"), attribute ("[x") or id ("#x") of this element changed.
    void OnStyleFeatureChange(const String& key);
    void OnAttributesChangedForStyle(const ElementAttributes& changed, const StringList& old_classes,
                                     const String& old_id);
    Element* StyleRoot() const;
    // Runs on a style root: rematches and recomputes what is flagged below it.
    void UpdateStyleTree();
    const detail::ElementStyleData* StyleData() const { return style_data_.get(); }
    void SetOwnerDocumentRecursive(ElementDocument* document);
    // Style bookkeeping after a child joined (child) or left (null) this element.
    void OnChildTreeChange(Element* child);
    void DetachListeners();

    String tag_;
    String id_;
    StringList classes_;
    StringList pseudo_classes_;
    ElementAttributes attributes_;
    std::map<PropertyId, Property> local_properties_;
    uint64_t local_properties_version_ = 0;
    Style::ComputedValues computed_;
    std::unique_ptr<detail::ElementStyleData> style_data_;
    uint8_t style_flags_ = kRematchSelf | kValuesSelf;
    bool is_document_ = false;

    Element* parent_ = nullptr;
    ElementDocument* owner_document_ = nullptr;
    Vector<ElementPtr> children_;
    int num_non_dom_children_ = 0;
    Element* focus_ = nullptr; // child on the focus chain

    Vector<ListenerEntry> listeners_;
    // Which event ids have a listener here, per phase kind: bit n for id n below 63, bit 63 for
    // every higher id. The dispatcher passes over an element without a listener of the event
    // without walking its listeners.
    uint64_t capture_listener_bits_ = 0;
    uint64_t bubble_listener_bits_ = 0;
    // Counts additions and removals of listeners: a listener seen while the count stays is still
    // attached.
    uint64_t listeners_version_ = 0;
    // The dispatcher's last search here that found exactly one listener, for an event id in a
    // phase: it stands while the listeners are as they were (same count of changes).
    struct SingleListener {
        EventListener* listener = nullptr;
        uint64_t version = 0;
        EventId id{};
        EventPhase phase{};
    };
    SingleListener single_listener_;
    static uint64_t ListenerBit(EventId id) {
        const auto n = static_cast<uint32_t>(id);
        return uint64_t(1) << (n < 63 ? n : 63);
    }
    void RecountListenerBits();
    UnorderedMap<String, EventListener*> inline_listeners_; // by attribute name

public:
    // Layout state, written by the library's layout and read by its drawing and hit testing.
    // Hosts use the geometry queries above instead.
    Box box_;
    Vector2f offset_;
    Element* offset_parent_ = nullptr;
    Vector2f scroll_;
    Vector2f scrollable_overflow_;
    std::unique_ptr<detail::LayoutData> layout_;
    bool layout_dirty_ = true;       // this element must be formatted again
    bool layout_child_dirty_ = true; // something below it must be
    bool layout_pinned_ = false;     // box and offset set from code
    bool scrollable_overflow_pinned_ = false;
};

} // namespace Rml
