// The styles and elements of a context, and the work that waits for the draw hook:
// Update events for elements and text changes. Everything here acts on the calling
// thread's open context, whose mutex that thread holds.
#include <string>

#include <RmlUi/Core.h>

#include "tavrinui/context.hpp"

namespace tavrinui {

namespace {

// This thread's open context when it is `id`; else error `none` (nothing open) or
// `other` (another context open).
ContextData* require_open(ContextId id, int none, int other) {
    if (opened_context_id.is_null()) context_error(none);
    if (!(opened_context_id == id)) context_error(other);
    return opened_context_data;
}

Element* as_element(std::unique_ptr<Style>* slot) {
    if (slot == nullptr || !*slot || !(*slot)->is_element()) return nullptr;
    return static_cast<Element*>(slot->get());
}

} // namespace

ResourceId ContextId::create_resource_id(bool is_element) const {
    ContextData* data = require_open(*this, 6, 7);
    const uint32_t key = data->resources.insert();
    return ResourceId{is_element ? ((key & 0x3FFFFFFFu) | element_key_flag) : key};
}

Style* ContextId::add_resource(ResourceId resource, std::unique_ptr<Style> style) const {
    ContextData* data = require_open(*this, 6, 7);
    const bool is_element = style->is_element();
    std::unique_ptr<Style>* slot = data->resources.find(resource.key);
    // A key that is not live here was not reserved in this context.
    if (slot == nullptr) context_error(7);
    *slot = std::move(style);
    Style* stored = slot->get();
    if (is_element) {
        auto* element = static_cast<Element*>(stored);
        element->set_id(std::string(element->get_type_name()) + "-" + std::to_string(resource.key));
        data->pending_updates.insert(resource);
    }
    return stored;
}

Style* ContextId::create_style() const {
    ContextData* data = require_open(*this, 6, 7);
    const ResourceId resource{data->resources.insert()};
    return add_resource(resource, std::make_unique<Style>(resource));
}

void ContextId::register_root_child(Element* element) const {
    require_open(*this, 6, 7)->root_children.push_back(element);
}

void ContextId::unregister_root_child(Element* element) const {
    if (!(opened_context_id == *this)) return;
    auto& children = opened_context_data->root_children;
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (*it == element) {
            children.erase(it);
            return;
        }
    }
}

void ContextId::queue_element_update(ResourceId element) const {
    ContextData* data = require_open(*this, 8, 9);
    if (data->resources.find(element.key) == nullptr && !(element == data->root.get_resource_id()))
        context_error(9);
    data->pending_updates.insert(element);
}

void ContextId::queue_set_text(Element* element, std::string text) const {
    ContextData* data = require_open(*this, 10, 11);
    data->queued_texts.push_back(QueuedText{std::move(text), element->get_resource_id()});
}

void ContextId::destroy_resource(ResourceId resource) const {
    ContextData* data = require_open(*this, 14, 15);
    std::unique_ptr<Style>* slot = data->resources.find(resource.key);
    if (slot == nullptr) context_error(16);
    // The slot is free before the object goes, so that an element's destructor may
    // destroy its children without meeting its own key again.
    std::unique_ptr<Style> owned = std::move(*slot);
    data->resources.erase(resource.key);
    owned.reset();
}

void ContextId::destroy_resource(Style& style) const {
    destroy_resource(style.get_resource_id());
}

void ContextId::destroy_element(Element* element) const {
    get_root_element()->on_element_destroyed(element);
    {
        // A destroyed element must not stay the element focused when the context shows.
        std::lock_guard lock(context_store.mutex);
        if (ContextData* data = context_store.contexts.find(key);
            data && data->autofocus_element == element) {
            data->autofocus_element = nullptr;
        }
    }
    destroy_resource(element->get_resource_id());
}

Element* ContextId::get_focused_element() const {
    ContextData* data = require_open(*this, 6, 7);
    Rml::ElementDocument* document = get_document();
    if (document == nullptr) return nullptr;
    Rml::Context* rml_context = document->GetContext();
    if (rml_context == nullptr) return nullptr;
    Rml::Element* focused = rml_context->GetFocusElement();
    // Elements without an id (the documents, the library's root) are none of ours.
    if (focused == nullptr || focused->GetId().empty()) return nullptr;
    for (uint32_t key : data->resources.live_keys()) {
        Element* element = as_element(data->resources.find(key));
        if (element != nullptr && element->get_id() == focused->GetId()) return element;
    }
    return nullptr;
}

void ContextId::apply_queued_updates() const {
    if (!(opened_context_id == *this) || opened_context_id.is_null()) context_error(20);
    ContextData* data = opened_context_data;

    // The pending set moves out into last frame's storage: updates queued while these are
    // delivered wait for the next frame.
    ResourceKeySet pending = std::move(data->delivered_updates);
    pending.clear();
    pending.swap(data->pending_updates);
    const Event update = Event::update_event();
    const ResourceId root_key = data->root.get_resource_id();
    for (ResourceId resource : pending) {
        if (resource == root_key) {
            data->root.handle_event(update);
        } else if (resource.is_element_key()) {
            // Besides the key's flag, only a live element gets the event: a reserved slot
            // or a forged key naming a style is dropped.
            if (Element* element = as_element(data->resources.find(resource.key)))
                element->handle_event(update);
        }
    }

    pending.clear();
    data->delivered_updates = std::move(pending);

    std::vector<QueuedText> texts;
    texts.swap(data->queued_texts);
    for (QueuedText& entry : texts) {
        Element* element = as_element(data->resources.find(entry.element.key));
        if (element != nullptr && element->get_base() != nullptr)
            element->get_base()->SetInnerRML(entry.text);
    }
}

Style* ResourceId::get_style() const {
    if (opened_context_id.is_null()) context_error(12);
    std::unique_ptr<Style>* slot = opened_context_data->resources.find(key);
    if (slot == nullptr) context_error(13);
    return slot->get();
}

Element* ResourceId::get_element() const {
    return static_cast<Element*>(get_style());
}

} // namespace tavrinui
