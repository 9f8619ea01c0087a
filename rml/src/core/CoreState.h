#pragma once
// Process-wide state of the library. Built on first use and never destroyed, so instancers and
// documents that live in static storage may be created before Initialise and destroyed after
// Shutdown (or after main returns) without touching a destroyed registry.

#include <memory>

#include "RmlUi/Core.h"

namespace Rml::detail {

struct CoreState {
    bool initialised = false;
    SystemInterface* system_interface = nullptr;
    std::unique_ptr<SystemInterface> default_system_interface;
    RenderInterface* render_interface = nullptr;
    Vector<std::unique_ptr<Context>> contexts;
    Vector<Plugin*> plugins;
    UnorderedMap<String, ElementInstancer*> element_instancers;
    EventListenerInstancer* event_listener_instancer = nullptr;
};

CoreState& State();
SystemInterface& System();

// Plugin notifications, sent only between Initialise and Shutdown.
void NotifyDocumentLoad(ElementDocument* document);
void NotifyDocumentUnload(ElementDocument* document);
void NotifyDocumentOpen(Context* context, const String& path);
void NotifyElementCreate(Element* element);
void NotifyElementDestroy(Element* element);

// Markup.
void ParseInnerRML(Element* parent, const String& rml);
String SerialiseInnerRML(const Element* parent);
String EscapeRML(const String& text);

} // namespace Rml::detail
