#pragma once
// The document library started once for a harness: a quiet system interface, the
// recording render interface and one context.
#include <RmlTesting/RecordingRenderInterface.h>
#include <RmlUi/Core.h>

namespace rml_fuzz {

class QuietSystem : public Rml::SystemInterface {
public:
    double GetElapsedTime() override { return now += 0.016; }
    bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
    double now = 0;
};

inline Rml::Context* context() {
    static Rml::Context* instance = [] {
        static QuietSystem system;
        static RmlTesting::RecordingRenderInterface render;
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(render.GetAdaptedInterface());
        Rml::Initialise();
        return Rml::CreateContext("fuzz", {640, 480});
    }();
    return instance;
}

// Loads, lays out and draws the markup for two frames, then closes it.
inline void show(const Rml::String& markup) {
    Rml::Context* c = context();
    Rml::ElementDocument* document = c->LoadDocumentFromMemory(markup, "/nonexistent/fuzz/page.rml");
    if (document) document->Show();
    c->Update();
    c->Render();
    c->Update();
    c->Render();
    if (document) document->Close();
    c->Update();
}

} // namespace rml_fuzz
