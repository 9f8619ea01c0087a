/*
 * Owns start-up, shutdown and the registries that the rest of the library looks things up in. The
 * functions here share the single CoreState returned by State(), and its initialised flag decides
 * whether plugins are told anything. Interfaces, instancers and plugins can be registered before
 * Initialise, while contexts can be created only after it, and Shutdown empties the registries
 * again. Markup reaches the Factory, which picks an instancer for a tag, builds the element and
 * announces it to plugins. Plugins, instancers and interfaces are held as raw pointers, so their
 * owners must keep them alive while they are registered.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "CoreState.h"
#include "FontEngine.h"
#include "RmlUi/Core/ElementInstancer.h"
#include "RmlUi/Core/Elements/ElementFormControlInput.h"
#include "RmlUi/Core/Elements/ElementFormControlSelect.h"
#include "RmlUi/Core/Elements/ElementImage.h"
#include "Textures.h"

namespace Rml {
namespace detail {

CoreState& State() {
    static CoreState* state = new CoreState; // deliberately never destroyed
    return *state;
}

// An interface set by the application wins; otherwise a default one is created on first need.
// Shutdown clears only the application's pointer and leaves the default in place, so logging still
// has a target before Initialise and after Shutdown.
SystemInterface& System() {
    CoreState& s = State();
    if (s.system_interface) return *s.system_interface;
    if (!s.default_system_interface) s.default_system_interface = std::make_unique<SystemInterface>();
    return *s.default_system_interface;
}

namespace {
// Sends nothing outside the initialised period, so elements destroyed after Shutdown go
// unreported. A plugin unregistered during the loop can still be called from the copy, so it has
// to stay alive until the loop ends.
template <typename F> void ForEachPlugin(int event_class, F&& f) {
    CoreState& s = State();
    if (!s.initialised || s.plugins.empty()) return;
    // Copy: a plugin may register or unregister plugins from a notification.
    Vector<Plugin*> plugins = s.plugins;
    for (Plugin* p : plugins)
        if (p->GetEventClasses() & event_class) f(p);
}
} // namespace

void NotifyDocumentLoad(ElementDocument* d) {
    ForEachPlugin(Plugin::EVT_DOCUMENT, [&](Plugin* p) { p->OnDocumentLoad(d); });
}
void NotifyDocumentUnload(ElementDocument* d) {
    ForEachPlugin(Plugin::EVT_DOCUMENT, [&](Plugin* p) { p->OnDocumentUnload(d); });
}
void NotifyDocumentOpen(Context* c, const String& path) {
    ForEachPlugin(Plugin::EVT_DOCUMENT, [&](Plugin* p) { p->OnDocumentOpen(c, path); });
}
void NotifyElementCreate(Element* e) {
    ForEachPlugin(Plugin::EVT_ELEMENT, [&](Plugin* p) { p->OnElementCreate(e); });
}
void NotifyElementDestroy(Element* e) {
    ForEachPlugin(Plugin::EVT_ELEMENT, [&](Plugin* p) { p->OnElementDestroy(e); });
}

} // namespace detail

using detail::State;

namespace {
// These built-in instancers are returned directly by GetElementInstancer and never entered in the
// registry map, so clearing the map in Shutdown does not affect them.
ElementInstancerGeneric<Element> g_generic_instancer;
ElementInstancerGeneric<ElementDocument> g_document_instancer;
ElementInstancerGeneric<ElementText> g_text_instancer;
ElementInstancerGeneric<ElementImage> g_image_instancer;
ElementInstancerGeneric<ElementSVG> g_svg_instancer;
ElementInstancerGeneric<ElementFormControlInput> g_input_instancer;
ElementInstancerGeneric<ElementFormControlSelect> g_select_instancer;
} // namespace

bool Initialise() {
    auto& s = State();
    if (s.initialised) return true;
    detail::System(); // make sure logging works from here on
    // Set before the plugins run, so that OnInitialise can already create contexts. A plugin
    // registered from inside OnInitialise is started at once by RegisterPlugin and is absent from
    // the copy below, so it is not started twice.
    s.initialised = true;
    Vector<Plugin*> plugins = s.plugins;
    for (Plugin* p : plugins)
        if (p->GetEventClasses() & Plugin::EVT_BASIC) p->OnInitialise();
    return true;
}

void Shutdown() {
    auto& s = State();
    if (!s.initialised) return;
    // Contexts go first, newest last-in first-out, while plugins still hear about them.
    while (!s.contexts.empty()) {
        // The context leaves the list before plugins are told. GetContext no longer finds it, and
        // the loop makes progress whatever the callbacks do, while the local pointer keeps the
        // object alive for them.
        std::unique_ptr<Context> c = std::move(s.contexts.back());
        s.contexts.pop_back();
        for (Plugin* p : Vector<Plugin*>(s.plugins))
            if (p->GetEventClasses() & Plugin::EVT_BASIC) p->OnContextDestroy(c.get());
        c.reset();
    }
    for (Plugin* p : Vector<Plugin*>(s.plugins))
        if (p->GetEventClasses() & Plugin::EVT_BASIC) p->OnShutdown();
    // Stays true until here so that element and document notifications sent while contexts are
    // torn down, or from OnShutdown, still reach the plugins.
    s.initialised = false;
    // Textures and fonts are released after the contexts are destroyed and while both interface
    // pointers are still set.
    detail::ForgetSourceTextures();
    detail::ShutdownFonts();
    // Registrations do not survive a shutdown. Plugins, instancers and interfaces must be
    // registered again before the next Initialise if they are still wanted.
    s.plugins.clear();
    s.element_instancers.clear();
    s.event_listener_instancer = nullptr;
    s.system_interface = nullptr;
    s.render_interface = nullptr;
}

bool IsInitialised() {
    return State().initialised;
}

void SetSystemInterface(SystemInterface* system_interface) {
    // The pointer is borrowed, not owned. Passing null returns to the default interface of
    // System().
    State().system_interface = system_interface;
}
SystemInterface* GetSystemInterface() {
    return &detail::System();
}
void SetRenderInterface(RenderInterface* render_interface) {
    State().render_interface = render_interface;
}
RenderInterface* GetRenderInterface() {
    return State().render_interface;
}

// Returns null before Initialise or when the name is taken, since names are the lookup key. The
// library owns the result, and the pointer stays valid until RemoveContext or Shutdown.
Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface) {
    auto& s = State();
    if (!s.initialised) {
        Log::Message(Log::LT_ERROR, "Cannot create context '%s' before the library is initialised.",
                     name.c_str());
        return nullptr;
    }
    if (GetContext(name)) {
        Log::Message(Log::LT_WARNING, "A context named '%s' already exists.", name.c_str());
        return nullptr;
    }
    auto context = std::make_unique<Context>(name, render_interface ? render_interface : s.render_interface);
    context->SetDimensions(dimensions);
    Context* raw = context.get();
    // Stored before plugins are notified, so OnContextCreate can find the context by name. The raw
    // pointer survives growth of the list because only the owning pointers move.
    s.contexts.push_back(std::move(context));
    for (Plugin* p : Vector<Plugin*>(s.plugins))
        if (p->GetEventClasses() & Plugin::EVT_BASIC) p->OnContextCreate(raw);
    return raw;
}

bool RemoveContext(const String& name) {
    auto& s = State();
    for (size_t i = 0; i < s.contexts.size(); ++i) {
        if (s.contexts[i]->GetName() != name) continue;
        // Unlinked first, as in Shutdown. The context is destroyed when this local goes out of
        // scope, after the last OnContextDestroy call.
        std::unique_ptr<Context> c = std::move(s.contexts[i]);
        s.contexts.erase(s.contexts.begin() + static_cast<std::ptrdiff_t>(i));
        for (Plugin* p : Vector<Plugin*>(s.plugins))
            if (p->GetEventClasses() & Plugin::EVT_BASIC) p->OnContextDestroy(c.get());
        return true;
    }
    return false;
}

Context* GetContext(const String& name) {
    for (auto& c : State().contexts)
        if (c->GetName() == name) return c.get();
    return nullptr;
}

Context* GetContext(int index) {
    auto& s = State();
    // Out-of-range indices give null. An index is not a lasting handle: after removing context 0
    // of three, the former context 1 answers to 0.
    if (index < 0 || index >= static_cast<int>(s.contexts.size())) return nullptr;
    return s.contexts[static_cast<size_t>(index)].get();
}

int GetNumContexts() {
    return static_cast<int>(State().contexts.size());
}

void RegisterPlugin(Plugin* plugin) {
    auto& s = State();
    // Null and repeated registrations are ignored, so a plugin is notified once per event.
    if (!plugin || std::find(s.plugins.begin(), s.plugins.end(), plugin) != s.plugins.end()) return;
    s.plugins.push_back(plugin);
    // A plugin that arrives late gets its OnInitialise now, but hears nothing about contexts that
    // already exist.
    if (s.initialised && (plugin->GetEventClasses() & Plugin::EVT_BASIC)) plugin->OnInitialise();
}

void UnregisterPlugin(Plugin* plugin) {
    auto& s = State();
    auto it = std::find(s.plugins.begin(), s.plugins.end(), plugin);
    if (it == s.plugins.end()) return;
    s.plugins.erase(it);
    if (s.initialised && (plugin->GetEventClasses() & Plugin::EVT_BASIC)) plugin->OnShutdown();
}

// ---------------------------------------------------------------- Factory

void Factory::RegisterElementInstancer(const String& name, ElementInstancer* instancer) {
    // Replaces any earlier entry for the name. A null instancer makes the lookup fall back as if
    // nothing were registered.
    State().element_instancers[name] = instancer;
}

// Never returns null. The order is an instancer registered for the tag, then the built-in one,
// then "*", then the generic one, so "*" cannot take over "img" but a registration under "img"
// can.
ElementInstancer* Factory::GetElementInstancer(const String& tag) {
    auto& map = State().element_instancers;
    auto it = map.find(tag);
    if (it != map.end() && it->second) return it->second;
    if (tag == "body") return &g_document_instancer;
    if (tag == "#text") return &g_text_instancer;
    if (tag == "img") return &g_image_instancer;
    if (tag == "svg") return &g_svg_instancer;
    if (tag == "input") return &g_input_instancer;
    if (tag == "select") return &g_select_instancer;
    auto star = map.find("*");
    if (star != map.end() && star->second) return star->second;
    return &g_generic_instancer;
}

ElementPtr Factory::InstanceElement(Element* parent, const String& instancer, const String& tag,
                                    const XMLAttributes& attributes) {
    // The instancer name alone picks the factory, while the tag is what the new element is told it
    // is. The two may differ.
    ElementInstancer* inst = GetElementInstancer(instancer);
    ElementPtr element = inst->InstanceElement(parent, tag, attributes);
    if (!element) {
        Log::Message(Log::LT_WARNING, "Instancer for '%s' made no element; using a plain one.",
                     instancer.c_str());
        element = g_generic_instancer.InstanceElement(parent, tag, attributes);
    }
    // Attributes are applied before the notification, so plugins see the id, classes and inline
    // listeners in place. The element is not yet attached to the parent here.
    if (!attributes.empty()) element->SetAttributes(attributes);
    detail::NotifyElementCreate(element.get());
    return element;
}

void Factory::RegisterEventListenerInstancer(EventListenerInstancer* instancer) {
    State().event_listener_instancer = instancer;
}

EventListener* Factory::InstanceEventListener(const String& value, Element* element) {
    EventListenerInstancer* inst = State().event_listener_instancer;
    // Without a registered instancer, inline "on..." attributes produce no listener.
    return inst ? inst->InstanceEventListener(value, element) : nullptr;
}

ElementInstancer::~ElementInstancer() = default;

// ---------------------------------------------------------------- Plugin defaults

Plugin::~Plugin() = default;
int Plugin::GetEventClasses() {
    return EVT_ALL;
}
void Plugin::OnInitialise() {}
void Plugin::OnShutdown() {}
void Plugin::OnContextCreate(Context*) {}
void Plugin::OnContextDestroy(Context*) {}
void Plugin::OnDocumentOpen(Context*, const String&) {}
void Plugin::OnDocumentLoad(ElementDocument*) {}
void Plugin::OnDocumentUnload(ElementDocument*) {}
void Plugin::OnElementCreate(Element*) {}
void Plugin::OnElementDestroy(Element*) {}

RenderInterface::~RenderInterface() = default;

// ---------------------------------------------------------------- Log

void Log::Message(Type type, const char* format, ...) {
    // Longer messages are cut to 1023 characters plus the terminator; vsnprintf never writes past
    // the buffer.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A negative result is a formatting error, which leaves nothing dependable to log.
    if (n < 0) return;
    detail::System().LogMessage(type, String(buffer));
}

// ---------------------------------------------------------------- Observer blocks

void DeallocateObserverBlock(ObserverBlock* block) {
    delete block;
}

} // namespace Rml
