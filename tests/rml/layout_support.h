#pragma once
// Helpers for layout, text, render and control tests: documents from markup and a style sheet,
// the fonts of the assets folder and a recording render interface.

#include <RmlTesting/RecordingRenderInterface.h>

#include "support.h"

namespace rmltest {

struct Rect {
    float x, y, w, h;
    // Layout works in floats: percentages may land a hair off whole pixels.
    bool operator==(const Rect& o) const {
        auto near = [](float a, float b) { return a - b < 0.01f && b - a < 0.01f; };
        return near(x, o.x) && near(y, o.y) && near(w, o.w) && near(h, o.h);
    }
};

inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}

inline std::string AssetPath(const std::string& name) {
    return std::string(RML_TEST_ASSETS) + "/" + name;
}

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(render.GetAdaptedInterface());
        ASSERT_TRUE(Rml::Initialise());
        ASSERT_TRUE(Rml::LoadFontFace(AssetPath("NotoEmoji-Regular.ttf"), true));
        ASSERT_TRUE(Rml::LoadFontFace(AssetPath("InterVariable.ttf")));
        context = Rml::CreateContext("main", {800, 600});
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override { Rml::Shutdown(); }

    // Loads and shows a document; the style sheet gets a neutral base (divs are blocks).
    Rml::ElementDocument* Load(const std::string& rcss, const std::string& body, bool update = true) {
        std::string rml =
            "<rml><head><style>body { display: block; font-family: Inter Variable; font-size: 16px; "
            "line-height: 20px; } div { display: block; } " +
            rcss + "</style></head><body>" + body + "</body></rml>";
        document = context->LoadDocumentFromMemory(rml, "test.rml");
        EXPECT_NE(document, nullptr);
        if (!document) return nullptr;
        document->Show();
        if (update) context->Update();
        return document;
    }
    Rml::Element* Get(const std::string& id) {
        Rml::Element* e = document->GetElementById(id);
        EXPECT_NE(e, nullptr) << id;
        return e;
    }
    // Border box in context coordinates.
    Rect Border(const std::string& id) {
        Rml::Element* e = Get(id);
        if (!e) return {};
        Rml::Vector2f p = e->GetAbsoluteOffset(Rml::BoxArea::Border);
        Rml::Vector2f s = e->GetBox().GetSize(Rml::BoxArea::Border);
        return {p.x, p.y, s.x, s.y};
    }
    void Frame() {
        context->Update();
        render.Clear();
        context->Render();
    }

    RecordingSystem system;
    RmlTesting::RecordingRenderInterface render;
    Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;
};

} // namespace rmltest
