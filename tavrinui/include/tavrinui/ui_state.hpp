#pragma once
// The UI state's lock and the document context that contexts create their documents in.
//
// STAND-IN until the UI state lands: the documents of new contexts are made in a
// document-library context installed here (the UI state will install its context
// "main"); tests install a headless one.
#include <mutex>
#include <string>

#include "tavrinui/ui_keys.hpp"

namespace Rml {
class Context;
class ElementDocument;
} // namespace Rml

namespace tavrinui {

// Guards the UI state, the shown-context list and the document context while the draw
// hook uses it. Recursive: the draw hook calls functions that take it again.
extern std::recursive_mutex ui_state_mutex;

// Installs (or, with null, removes) the document context of the UI.
void set_ui_document_context(Rml::Context* context);
Rml::Context* get_ui_document_context();

// Under `ui_state_mutex`: a new empty "body" document in the UI's document context;
// null when no context is installed.
Rml::ElementDocument* create_document();
// Under `ui_state_mutex`: an RML file loaded into the UI's document context; null on
// failure or when no context is installed.
Rml::ElementDocument* load_document(const std::string& path);

// STAND-IN until the UI state with its shown-context list and the UI's input mode land
// (src/core/ui_state_stand_in.cpp, weak definitions: the real ones replace them without
// any other change). Showing puts the context's document on top and shows it; showing a
// shown context or hiding one that is not shown reports it through the message box.
void show_context(ContextId id);
void hide_context(ContextId id);
bool is_context_shown(ContextId id);
// Whether the last navigation input that reached the UI came from a controller.
bool is_controller_input_active();
void set_controller_input_active(bool active);
// The scancodes of F15, F16 and F17 (106 to 108): the pseudo-keys that carry controller
// menu input, left out of prompts.
bool is_prompt_hidden_scancode(int scancode);

} // namespace tavrinui
