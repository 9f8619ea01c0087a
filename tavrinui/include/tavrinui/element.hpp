#pragma once
// `Element`: the base of every widget. It wraps one document-library element, keeps the
// tree of child elements the UI code built (each owned through the context's resource
// store), carries named conditional styles ("hover", "focus", "disabled", ...),
// propagates the disabled state down the tree, sets text and attributes and delivers
// events. The root of every context is a `Document` (tavrinui/document.hpp).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <RmlUi/Core/Element.h>
#include <RmlUi/Core/Event.h>
#include <RmlUi/Core/ObserverPtr.h>

#include "tavrinui/events.hpp"
#include "tavrinui/style.hpp"
#include "tavrinui/ui_keys.hpp"

namespace tavrinui {

// How arrow keys move between the members of a navigation container.
enum class NavigationType : int32_t {
    Auto = 1,           // free area: the nearest member in the direction
    Vertical = 2,       // a column
    Horizontal = 3,     // a row
    VerticalGrid = 4,   // a column of rows; moving between rows keeps the column
    HorizontalGrid = 5, // a row of columns; likewise
};

// The value of an input-like element: an integer, a float, a double, or nothing.
using ElementValue = std::variant<uint32_t, float, double, std::monostate>;

// A number made into a 32-bit unsigned value: truncated toward zero, NaN and negatives
// give 0, values from 2^32 on give 4294967295.
uint32_t saturate_to_u32(double value);

class Document;

class Element : public Style, public Rml::EventListener {
    friend class Document; // navigation reads every element's tree and container fields

public:
    // Creates a library element with the tag through the open context's document and
    // appends it to the parent's (or keeps it by itself without a parent). Then writes
    // display block and box-sizing border-box.
    Element(ResourceId resource_id, Element* parent, uint32_t events_enabled, std::string_view tag,
            bool can_set_text);
    // Wraps a library element owned elsewhere (a document, a custom library element):
    // a shim, which destroys neither its children nor the library element.
    Element(ResourceId resource_id, Rml::Element* existing);
    // Wraps, as a shim with resource id 0, the first child of the select element's
    // library element (non-DOM children included) with this tag name. Throws
    // std::runtime_error when there is none.
    Element(Element* select, std::string_view tag);

    void set_property(Rml::PropertyId id, const Rml::Property& property) override;
    void clear_property(Rml::PropertyId id) override;
    ~Element() override;
    bool is_element() const override { return true; }
    virtual bool handle_key_event_before(Rml::Event& event);
    void ProcessEvent(Rml::Event& event) override;
    virtual ElementValue get_input_value() { return std::monostate{}; }
    virtual void set_input_value(const ElementValue&) {}
    virtual std::string_view get_type_name() { return "Element"; }
    virtual void set_text(std::string_view text);

    uint32_t get_input_value_u32();
    float get_input_value_float();
    double get_input_value_double();

    // --- Children ---
    // Nothing for an element with settable text; a shim also registers the child as a
    // root child of the open context.
    void add_child(Element* child);
    // Takes the first child with that resource id out of `children`, destroying it when
    // asked (else its library element stays where it is). False when there is none.
    bool remove_child(ResourceId child, bool destroy = true);
    void clear_children();
    // Moves an element that has a parent under another one.
    void set_parent(Element* new_parent);
    const std::vector<Element*>& get_children() const { return children_; }
    Element* get_parent() const { return parent_; }

    // --- Named styles ---
    // The names are kept as views: the caller's text must outlive the element.
    void add_style(Style* style, std::string_view name);
    void add_style(Style* style, std::initializer_list<std::string_view> names);
    void set_style_enabled(std::string_view name, bool enabled);
    bool is_style_enabled(std::string_view name) const;
    // Grows with every change of the enabled names or of the list of named styles: equal
    // values mean `is_style_enabled` answers as before.
    uint64_t get_style_changes() const { return style_changes_; }
    // The base style, then every named style whose names are all enabled, in the order
    // added; only properties that differ from the library element's local ones are written.
    // Nothing is written when no style, no enabled name and no local property of the library
    // element changed since the last application (it would end where it stands).
    void apply_styles();
    // How many properties style application has written to the library element so far
    // (the skip-equal rule leaves out the others).
    uint64_t get_applied_property_writes() const { return applied_property_writes_; }

    // --- Enabled state ---
    void set_enabled(bool enabled);
    bool is_enabled() const { return enabled_ && !disabled_from_parent_; }
    // The enabled flag itself (without the parent's state).
    bool own_enabled() const { return enabled_; }
    void propagate_disabled(bool disabled_from_parent);

    // --- Text and attributes ---
    // Queued, escaped (`set_text`) or as markup (`set_text_unsafe`), for the next frame.
    void set_text_unsafe(std::string_view rml);
    void set_id(const std::string& id);
    const std::string& get_id() const { return id_; }
    void set_attribute(const std::string& name, const std::string& value);
    std::string get_input_text() const;
    void set_input_text(std::string_view text);
    void set_src(std::string_view src);
    // A child "option" for a "select" element (null for other tags).
    Element* add_option(std::string_view text, std::string_view value);
    void set_select_value(std::string_view value);
    bool is_pseudo_class_set(const std::string& pseudo_class) const;
    void set_debug_name(std::string name) { debug_name_ = std::move(name); }
    const std::string& get_debug_name() const { return debug_name_; }

    // --- Focus, scrolling, updates, callbacks ---
    bool focus();
    void blur();
    void enable_focus();
    // 2: cannot take focus (not visible, not enabled or focus none); else 1 when in the
    // tab order, 0 when not.
    int is_focusable() const;
    void scroll_into_view(bool smooth);
    // An Update event for this element on the open context's next frame.
    void queue_update();
    void register_callback(const UICallback& callback);
    void register_callback(ContextId context, uint32_t callback, uint32_t userdata) {
        register_callback(UICallback{context, callback, userdata});
    }
    // Queues the event to each mod callback in order, then hands it to `process_event`.
    void handle_event(const Event& event);
    uint32_t get_events_enabled() const { return events_enabled_; }

    // --- Geometry ---
    float get_absolute_left() const;
    float get_absolute_top() const;
    float get_offset_left() const;
    float get_offset_top() const;
    float get_scroll_left() const;
    float get_scroll_top() const;
    float get_client_left() const;
    float get_client_top() const;
    float get_client_width() const;
    float get_client_height() const;
    // The density-independent pixel ratio of the element's library context (1 outside one).
    float get_dp_ratio() const;

    // --- Navigation containers ---
    void set_as_navigation_container(NavigationType type);
    void set_nav_wrapping(bool wrapping) { nav_wrapping_ = wrapping; }
    void set_as_primary_focus(bool primary) { is_primary_focus_ = primary; }
    Element* find_nav_container() const;
    bool is_nav_container() const { return is_nav_container_; }
    NavigationType get_nav_type() const { return nav_type_; }
    bool is_nav_wrapping() const { return nav_wrapping_; }
    bool is_primary_focus() const { return is_primary_focus_; }
    std::vector<Element*>& nav_children() { return nav_children_; }

    // --- Library side ---
    Rml::Element* get_base() const { return rml_element_; }
    // Points the wrapper at another library element (a context whose document was
    // loaded after the context was made).
    void set_base(Rml::Element* base);
    bool is_root_shim() const { return is_shim_; }
    // The owning context is being torn down as a whole: detach the listeners and forget
    // every link, so that the destructor touches nothing else (the resource map deletes
    // every resource anyway, and the document owns the library tree).
    void detach_for_teardown();

protected:
    // Attaches this element as the library listener for the events of its word.
    void register_event_listeners(uint32_t events_enabled);
    void remove_event_listeners();
    virtual void process_event(const Event&) {}
    bool is_disabled() const { return disabled_; }

    Rml::Element* rml_element_ = nullptr;
    Rml::ElementPtr owned_rml_element_;
    uint32_t events_enabled_ = 0;
    std::vector<Style*> styles_;
    std::vector<int> style_pending_names_;
    // The names of the enabled styles, each once (an element has a handful: a short list is
    // searched faster than a hash set is hashed).
    std::vector<std::string_view> enabled_style_names_;
    std::unordered_multimap<std::string_view, uint32_t> style_name_indices_;
    std::vector<UICallback> callbacks_;
    Element* parent_ = nullptr;
    std::vector<Element*> children_;
    std::string id_;
    std::string debug_name_;
    bool is_shim_ = false;
    bool enabled_ = true;
    bool disabled_ = false;
    bool disabled_from_parent_ = false;
    bool can_set_text_ = false;
    bool is_nav_container_ = false;
    bool nav_wrapping_ = false;
    NavigationType nav_type_ = NavigationType::Auto;
    bool is_primary_focus_ = false;
    std::vector<Element*> nav_children_;

private:
    void apply_style(const Style& style);
    // The sum of the versions of the base and the named styles plus the changes of the
    // enabled names and of the style list: it grows with every change of what applies.
    uint64_t style_signature() const;
    // Turns a library event into this element's own event and runs its handlers; `destroyed` turns
    // true when a handler destroyed this.
    void translate_event(Rml::Event& event, ContextId own, const bool& destroyed);
    // Destroys every child; `owner_dying` when called from this element's destructor.
    void destroy_children(bool owner_dying);
    // Follows the library element's life: null once the library destroyed it (a tree
    // the element was taken out of, a document closed first).
    Rml::ObserverPtr<Rml::Element> rml_alive_;
    bool listeners_attached_ = false;
    uint64_t applied_property_writes_ = 0;
    // What the last application of the styles left: the signature, the library element and
    // its local properties' version (no element: not applied yet).
    uint64_t style_changes_ = 0;
    uint64_t applied_signature_ = 0;
    uint64_t applied_local_version_ = 0;
    const Rml::Element* applied_to_ = nullptr;
};

} // namespace tavrinui
