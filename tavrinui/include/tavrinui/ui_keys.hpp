#pragma once
// Keys of UI contexts and of the resources (styles and elements) inside a context.
// Menus keep them as members and mods keep them as plain integers in guest memory;
// every key is tested against its slot map before use, so a stale or forged key ends
// in the context error path instead of reaching a destroyed object.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Rml {
class ElementDocument;
}

namespace tavrinui {

class Style;
class Element;
class Document;

// -1: no context, no resource.
inline constexpr uint32_t null_key = 0xFFFFFFFFu;
// -2 in a resource key received from a mod: the root element of the addressed context.
inline constexpr uint32_t root_element_key = 0xFFFFFFFEu;
// Bit 30 marks the key of an element.
inline constexpr uint32_t element_key_flag = 0x40000000u;

struct ResourceId {
    uint32_t key = null_key;

    static constexpr ResourceId null() { return ResourceId{null_key}; }
    constexpr bool is_null() const { return key == null_key; }
    constexpr bool is_element_key() const { return (key & 0xC0000000u) == element_key_flag; }
    friend constexpr bool operator==(ResourceId a, ResourceId b) { return a.key == b.key; }

    // Resolve the key in the calling thread's open context (errors 12, 13). The root
    // resource key gives the root shim; a reserved slot not yet filled gives null.
    Style* get_style() const;
    Element* get_element() const;
};

struct QueuedText {
    std::string text;
    ResourceId element;
};

struct ContextId {
    uint32_t key = null_key;

    static constexpr ContextId null() { return ContextId{null_key}; }
    constexpr bool is_null() const { return key == null_key; }
    friend constexpr bool operator==(ContextId a, ContextId b) { return a.key == b.key; }

    // --- Lifecycle (context store) ---
    void open() const;
    void close() const;
    // True when this call opened the context; false when it already was this thread's.
    bool open_if_not_already() const;
    void destroy() const;
    // Empties the context; it must be this thread's open context.
    void clear() const;

    // --- Lookups without opening the context ---
    Rml::ElementDocument* get_document() const;
    Document* get_root_element() const;
    Element* get_last_focused_element() const;
    Element* get_autofocus_element() const;
    void set_autofocus_element(Element* element) const;
    bool captures_input() const;
    bool captures_mouse() const;
    void set_captures_input(bool captures) const;
    void set_captures_mouse(bool captures) const;

    // --- Resources (this thread's open context) ---
    ResourceId create_resource_id(bool is_element) const;
    Style* add_resource(ResourceId resource, std::unique_ptr<Style> style) const;
    template <class T, class... Args> T* create_element(Args&&... args) const;
    Style* create_style() const;
    void register_root_child(Element* element) const;
    // Drops a root child again (the element is being destroyed).
    void unregister_root_child(Element* element) const;
    void queue_element_update(ResourceId element) const;
    void queue_set_text(Element* element, std::string text) const;
    void destroy_resource(ResourceId resource) const;
    void destroy_resource(Style& style) const;
    void destroy_element(Element* element) const;
    Element* get_focused_element() const;
    // The draw hook, once per frame per shown context, with the context open.
    void apply_queued_updates() const;
};

} // namespace tavrinui

template <> struct std::hash<tavrinui::ResourceId> {
    size_t operator()(tavrinui::ResourceId id) const noexcept { return std::hash<uint32_t>{}(id.key); }
};
template <> struct std::hash<tavrinui::ContextId> {
    size_t operator()(tavrinui::ContextId id) const noexcept { return std::hash<uint32_t>{}(id.key); }
};
