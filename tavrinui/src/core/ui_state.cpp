// The UI state's lock and the document context of new contexts (see ui_state.hpp).
#include "tavrinui/ui_state.hpp"

#include <RmlUi/Core.h>

namespace tavrinui {

std::recursive_mutex ui_state_mutex;

namespace {
Rml::Context* ui_document_context = nullptr;
}

void set_ui_document_context(Rml::Context* context) {
    std::lock_guard lock(ui_state_mutex);
    ui_document_context = context;
}

Rml::Context* get_ui_document_context() {
    std::lock_guard lock(ui_state_mutex);
    return ui_document_context;
}

Rml::ElementDocument* create_document() {
    std::lock_guard lock(ui_state_mutex);
    return ui_document_context == nullptr ? nullptr : ui_document_context->CreateDocument("body");
}

Rml::ElementDocument* load_document(const std::string& path) {
    std::lock_guard lock(ui_state_mutex);
    return ui_document_context == nullptr ? nullptr : ui_document_context->LoadDocument(path);
}

} // namespace tavrinui
