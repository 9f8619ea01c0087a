// Theme colours as they reach the picture: a style-sheet rule naming a theme colour, the
// text of <tavrin-color>, and the theme demo page of the snapshot tool.
#include <cstdlib>
#include <string>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "gallery.hpp"

namespace {

using namespace tavrinui;
using tavrinui::gallery::Gallery;

struct Pixel {
    uint8_t r, g, b, a;
};

// The buffer holds rows from the top, four bytes a pixel. In a picture 320 wide, the pixel (30,
// 30) starts at (30 * 320 + 30) * 4 = 38520. There is no bounds check, so x and y must lie inside
// the picture.
Pixel at(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// Writes a picture only when the environment variable names a folder; an ordinary run leaves no
// files behind.
void save(const Gallery& gallery, const char* name) {
    if (const char* dir = std::getenv("LUMO_TEST_PNG_DIR")) gallery.write_png(std::string(dir) + "/" + name);
}

TEST(ColorRender, ThemeKeywordsInStyleSheetsAndColourMarkupReachThePixels) {
    Gallery gallery(
        320, 240,
        "body { margin: 0; } .box { position: absolute; left: 10px; top: 10px; width: 40px; "
        "height: 40px; background-color: Text; } .big { position: absolute; left: 60px; top: 0px; "
        "font-size: 160px; line-height: 200px; }");
    const ContextId context = gallery.context();
    Element* box = context.create_element<Element>(gallery.root(), 0u, "div", false);
    box->set_attribute("class", "box");
    box->set_display(Display::Block);
    Element* big = context.create_element<Element>(gallery.root(), 0u, "div", true);
    big->set_attribute("class", "big");
    // The markup has to be parsed here, since the test depends on the tag becoming an element that
    // colours the W.
    big->set_text_unsafe("<tavrin-color warning>W</tavrin-color>");
    gallery.run_frames(2);
    save(gallery, "tavrinui_color_render.png");

    const std::vector<uint8_t> pixels = gallery.rasterise();
    // The box covers 10 to 50 in both directions, so (30, 30) is well inside it. The point (5,
    // 200) further down lies left of the box and of the letter.
    const Pixel inside = at(pixels, gallery.width(), 30, 30);
    EXPECT_EQ(inside.r, 242);
    EXPECT_EQ(inside.g, 242);
    EXPECT_EQ(inside.b, 242);
    const Pixel outside = at(pixels, gallery.width(), 5, 200);
    const Rml::Colourb background = Gallery::background();
    EXPECT_EQ(outside.r, background.red);

    // Fully covered glyph pixels carry the warning colour exactly.
    int warning = 0;
    int other_coloured = 0;
    for (int y = 0; y < gallery.height(); ++y) {
        // Starts at 60, where the letter's element begins. The box ends at 50, and its light fill
        // (242) would otherwise be counted as white text.
        for (int x = 60; x < gallery.width(); ++x) {
            const Pixel p = at(pixels, gallery.width(), x, y);
            // Only exact matches count, so the blended pixels along the letter's edges are left
            // out.
            if (p.r == 255 && p.g == 254 && p.b == 0)
                ++warning;
            else if (p.r > 200 && p.b > 200)
                ++other_coloured; // text drawn white would show here
        }
    }
    EXPECT_GT(warning, 500);
    EXPECT_EQ(other_coloured, 0);
}

TEST(ColorRender, TheThemeDemoDrawsEveryPart) {
    const gallery::Demo* demo = gallery::find_demo("theme");
    ASSERT_NE(demo, nullptr);
    Gallery gallery(demo->width, demo->height);
    demo->build(gallery);
    gallery.run_frames(3);
    save(gallery, "tavrinui_theme_demo.png");
    const std::vector<uint8_t> pixels = gallery.rasterise();
    // Count a few distinctive theme colours drawn as swatch fills.
    auto count = [&](const Color& c) {
        // Counts exact matches of red, green and blue and ignores alpha. The loop condition keeps
        // all four bytes of a pixel inside the buffer.
        int n = 0;
        for (size_t i = 0; i + 3 < pixels.size(); i += 4)
            n += pixels[i] == c.r && pixels[i + 1] == c.g && pixels[i + 2] == c.b;
        return n;
    };
    // More than 1000 pixels is about a 32 by 32 square, so a few stray pixels of the same colour
    // cannot pass for a swatch.
    for (theme::Color c :
         {theme::Color::Player8, theme::Color::Primary, theme::Color::Success, theme::Color::Danger})
        EXPECT_GT(count(theme::get_theme_color(c)), 1000) << theme::get_theme_color_name(c);
    EXPECT_EQ(gallery::find_demo("nothing"), nullptr);
}

} // namespace
