// STAND-IN root document (see tavrinui/element.hpp): remembers the focused and hovered
// elements and counts its Update events.
#include "tavrinui/element.hpp"

namespace tavrinui {

Document::Document(ResourceId resource_id, Rml::Element* document) : Element(resource_id, document) {
    // The root of a context owns its children like any element.
    is_shim_ = false;
}

void Document::on_element_destroyed(Element* element) {
    if (last_focused_ == element) last_focused_ = nullptr;
    if (last_hovered_ == element) last_hovered_ = nullptr;
}

void Document::process_event(const Event& event) {
    if (event.type == EventType::Update) update_count_++;
}

} // namespace tavrinui
