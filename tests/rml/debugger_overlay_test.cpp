// The debugger's overlay: drawn by the host context's Render while visible, over everything,
// as an outline of the hovered element and the overlay text; nothing while hidden.

#include <RmlUi/Debugger.h>

#include "layout_support.h"

namespace {

using rmltest::LayoutTest;

class DebuggerOverlay : public LayoutTest {
protected:
    void SetUp() override {
        LayoutTest::SetUp();
        Load("body { margin: 0; font-size: 16px; } #b { position: absolute; left: 100px; top: 100px; "
             "width: 200px; height: 80px; background-color: #202020; }",
             "<div id='b'/>");
        ASSERT_TRUE(Rml::Debugger::Initialise(context));
        context->ProcessMouseMove(150, 140, 0);
    }
    void TearDown() override {
        Rml::Debugger::Shutdown();
        LayoutTest::TearDown();
    }
    std::vector<Rml::byte> Picture() {
        Frame();
        return render.Rasterise(800, 600);
    }
    static Rml::Colourb At(const std::vector<Rml::byte>& rgba, int x, int y) {
        const size_t i = (size_t(y) * 800 + size_t(x)) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

TEST_F(DebuggerOverlay, VisibleOutlinesTheHoveredElementAndShowsItsTextHiddenDrawsNothing) {
    const std::vector<Rml::byte> plain = Picture();
    Rml::Debugger::SetVisible(true);
    ASSERT_FALSE(Rml::Debugger::GetOverlayText().empty());
    const std::vector<Rml::byte> shown = Picture();
    // The outline sits just outside the border box; inside, the element is unchanged.
    for (const auto& [x, y] :
         std::vector<std::pair<int, int>>{{99, 120}, {300, 120}, {150, 99}, {150, 180}}) {
        EXPECT_EQ(At(plain, x, y), Rml::Colourb(0, 0, 0, 255)) << x << "," << y;
        EXPECT_EQ(At(shown, x, y), Rml::Colourb(255, 0, 255, 255)) << x << "," << y;
    }
    EXPECT_EQ(At(shown, 150, 140), At(plain, 150, 140));
    // The text panel at the bottom-left corner, with white glyph pixels on it.
    int bright = 0;
    for (int y = 450; y < 600; ++y)
        for (int x = 0; x < 400; ++x)
            if (At(shown, x, y).red > 200) ++bright;
    EXPECT_GT(bright, 50);

    Rml::Debugger::SetVisible(false);
    EXPECT_EQ(Picture(), plain);
}

TEST_F(DebuggerOverlay, AnotherContextDoesNotDrawIt) {
    Rml::Context* other = Rml::CreateContext("other", {800, 600});
    ASSERT_TRUE(Rml::Debugger::SetContext(other));
    Rml::Debugger::SetVisible(true);
    Frame();
    for (const auto& draw : render.draws)
        for (const auto& vertex : draw.vertices)
            EXPECT_NE(vertex.colour, Rml::Colourb(255, 0, 255, 255));
    Rml::RemoveContext("other");
}

} // namespace
