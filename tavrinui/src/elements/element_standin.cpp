// STAND-IN element classes (see tavrinui/element.hpp): the part of the element
// behaviour that the context store, the deferred updates and the callback queue rely on.
#include <algorithm>

#include <RmlUi/Core.h>

#include "tavrinui/context.hpp"
#include "tavrinui/element.hpp"
#include "tavrinui/ui_callbacks.hpp"

namespace tavrinui {

namespace {

// Each input character is looked at once, so the ampersands written here are not escaped again: a
// lone ampersand grows from 1 to 5 characters. The reserve is therefore only a lower bound.
// Newlines become line breaks, which RML would otherwise treat as plain white space.
std::string escape_rml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\n':
            out += "<br/>";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

} // namespace

// If the parent has no RmlUi element, the new element gets no base_ and is not entered in the
// parent's child list, although parent_ is still set.
Element::Element(ResourceId resource_id, Element* parent, uint32_t events_enabled, std::string_view tag,
                 bool can_set_text)
    : Style(resource_id), parent_(parent), events_enabled_(events_enabled), can_set_text_(can_set_text) {
    if (parent != nullptr && parent->base_ != nullptr) {
        Rml::ElementDocument* document = parent->base_->GetOwnerDocument();
        if (document != nullptr) {
            // AppendChild() takes ownership of the new RmlUi element and returns a plain pointer,
            // so base_ does not own it.
            base_ = parent->base_->AppendChild(document->CreateElement(std::string(tag)));
        }
        parent->add_child(this);
    }
}

Element::Element(ResourceId resource_id, Rml::Element* base)
    : Style(resource_id), base_(base), shim_root_(true) {}

// Children go first, then the link from the parent, then the RmlUi element. A shim root skips the
// first and last steps, so it leaves its children and the element it wraps alone.
Element::~Element() {
    if (!shim_root_ && !children_.empty()) {
        std::vector<Element*> children = std::move(children_);
        children_.clear();
        const ContextId context = get_current_context(); // error 5 when none is open
        for (Element* child : children) {
            // With parent_ cleared, the child's destructor does not search the sibling list, which
            // is already empty.
            child->parent_ = nullptr;
            context.destroy_element(child);
        }
    }
    if (parent_ != nullptr) {
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        if (parent_->shim_root_ && !opened_context_id.is_null())
            opened_context_id.unregister_root_child(this);
    }
    if (!shim_root_ && owns_base_ && base_ != nullptr) {
        // RemoveChild() hands back the owning pointer; dropping it here frees the RmlUi element.
        if (Rml::Element* rml_parent = base_->GetParentNode()) rml_parent->RemoveChild(base_);
    }
}

// Afterwards the destructor finds no children, no parent and no base to remove, so it touches
// neither other elements nor RmlUi.
void Element::detach_for_teardown() {
    parent_ = nullptr;
    children_.clear();
    owns_base_ = false;
}

void Element::set_id(const std::string& id) {
    id_ = id;
    if (base_ != nullptr) base_->SetAttribute("id", id);
}

void Element::add_child(Element* child) {
    children_.push_back(child);
    if (shim_root_) get_current_context().register_root_child(child);
}

void Element::clear_children() {
    std::vector<Element*> children = std::move(children_);
    children_.clear();
    // Returning here lets an element without children be cleared when no context is open.
    if (children.empty()) return;
    const ContextId context = get_current_context();
    for (Element* child : children) {
        child->parent_ = nullptr;
        context.destroy_element(child);
    }
}

void Element::handle_event(const Event& event) {
    for (const UICallback& callback : callbacks_)
        queue_ui_callback(resource_id_, event, callback);
    process_event(event);
}

void Element::register_callback(ContextId context, uint32_t callback, uint32_t userdata) {
    callbacks_.push_back(UICallback{context, callback, userdata});
}

void Element::set_text(std::string_view text) {
    if (!can_set_text_) return;
    get_current_context().queue_set_text(this, escape_rml(text));
}

// Skips escape_rml(), so the caller must pass valid RML. Text for an element with can_set_text_
// false is dropped silently.
void Element::set_text_unsafe(std::string_view text) {
    if (!can_set_text_) return;
    get_current_context().queue_set_text(this, std::string(text));
}

// Does nothing when no context is open, unlike set_text(), which asks for the current one.
void Element::queue_update() {
    if (!opened_context_id.is_null()) opened_context_id.queue_element_update(resource_id_);
}

Document::Document(ResourceId resource_id, Rml::ElementDocument* document) : Element(resource_id, document) {
    // The root of a context is not a shim: children added to it are not root children.
    shim_root_ = false;
    // The RmlUi document stays in place when this object is destroyed.
    owns_base_ = false;
}

void Document::on_element_destroyed(Element* element) {
    if (last_focused_ == element) last_focused_ = nullptr;
    if (last_hovered_ == element) last_hovered_ = nullptr;
}

void Document::process_event(const Event& event) {
    if (event.type == EventType::Update) update_count_++;
}

} // namespace tavrinui
