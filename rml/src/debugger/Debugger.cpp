/*
 * Keeps one debugger state for the whole process and describes, as text, the element under the
 * mouse in the chosen context. Initialise has to succeed first, since SetContext and SetVisible
 * have no effect before it. It also registers the watcher, which drops the context pointer when
 * that context is destroyed.
 */
#include "RmlUi/Debugger.h"

#include "RmlUi/Core.h"

namespace Rml::Debugger {

namespace {
struct State {
    Context* context = nullptr;
    bool initialised = false;
    bool visible = false;
};
State& GetState() {
    static State state;
    return state;
}

// Forgets the context when the library removes it.
class Watcher : public Plugin {
public:
    int GetEventClasses() override { return EVT_BASIC; }
    void OnContextDestroy(Context* context) override {
        // The other flags stay set, so SetContext can attach a new context without another
        // Initialise.
        if (GetState().context == context) GetState().context = nullptr;
    }
    void OnShutdown() override { GetState() = State(); }
};
Watcher g_watcher;
} // namespace

bool Initialise(Context* host_context) {
    State& s = GetState();
    if (!host_context) return false;
    s.context = host_context;
    s.initialised = true;
    s.visible = false;
    RegisterPlugin(&g_watcher);
    return true;
}

void Shutdown() {
    UnregisterPlugin(&g_watcher);
    GetState() = State();
}

bool SetContext(Context* context) {
    State& s = GetState();
    if (!s.initialised) return false;
    // Null is accepted and detaches the debugger; GetOverlayText then returns an empty string.
    s.context = context;
    return true;
}

void SetVisible(bool visible) {
    State& s = GetState();
    if (s.initialised) s.visible = visible;
}

bool IsVisible() {
    return GetState().visible;
}

Context* GetHostContext() {
    return GetState().context;
}

String GetOverlayText() {
    State& s = GetState();
    if (!s.visible || !s.context) return {};
    Element* e = s.context->GetHoverElement();
    if (!e) return {};
    String out = e->GetAddress(true, false) + "\n";
    Vector2f pos = e->GetAbsoluteOffset();
    Vector2f size = e->GetBox().GetSize(BoxArea::Border);
    out += "box: " + FormatNumber(pos.x) + ", " + FormatNumber(pos.y) + "  " + FormatNumber(size.x) + " x " +
           FormatNumber(size.y) + "\n";
    for (auto& [id, prop] : e->GetLocalProperties()) {
        const String& name = StyleSheetSpecification::GetPropertyName(id);
        // A property without a registered name is shown by its number, such as "#12".
        out += (name.empty() ? "#" + std::to_string(static_cast<int>(id)) : name) + ": " + prop.ToString() +
               "\n";
    }
    for (auto& [k, v] : e->GetAttributes())
        out += "[" + k + "=" + v.Get<String>() + "]\n";
    return out;
}

} // namespace Rml::Debugger
