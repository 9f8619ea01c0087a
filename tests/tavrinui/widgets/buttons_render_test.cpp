// Buttons and icons drawn without a GPU: the border and fill of a Primary Button blended
// over the page, and every icon of the set.
#include <cstdlib>
#include <string>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "gallery.hpp"
#include "tavrinui/buttons.hpp"

namespace {

using namespace tavrinui;
using tavrinui::gallery::Gallery;

// One pixel's colour without its alpha, which `at` drops. The channels are int, so the results of
// the int arithmetic in `blend` fit without narrowing.
struct Rgb {
    int r, g, b;
};

Rgb at(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    // Rows are packed without padding, four bytes to a pixel. For width 400 the pixel (22, 76)
    // starts at (76 * 400 + 22) * 4 = 121688. Nothing checks the range, so x must stay below width
    // and y below the image height.
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

// `over` at `alpha` blended onto `under`.
Rgb blend(const Color& over, int alpha, const Rml::Colourb& under) {
    // Adding 127 before the division rounds to the nearest value instead of down. At alpha 255 the
    // result is exactly `o`; 255 over 0 at alpha 204 gives 52147 / 255 = 204.
    auto mix = [&](int o, int u) { return (o * alpha + u * (255 - alpha) + 127) / 255; };
    return {mix(over.r, under.red), mix(over.g, under.green), mix(over.b, under.blue)};
}

// Two steps of slack per channel absorb rounding differences between the rasteriser and `blend`.
void expect_near(const Rgb& got, const Rgb& want, const char* what) {
    EXPECT_NEAR(got.r, want.r, 2) << what;
    EXPECT_NEAR(got.g, want.g, 2) << what;
    EXPECT_NEAR(got.b, want.b, 2) << what;
}

void save(const Gallery& gallery, const char* name) {
    if (const char* dir = std::getenv("LUMO_TEST_PNG_DIR")) gallery.write_png(std::string(dir) + "/" + name);
}

TEST(ButtonsRender, PrimaryButtonBorderAndFill) {
    Gallery gallery(400, 200);
    const ContextId context = gallery.context();
    // Wide borders so that whole pixels of border can be sampled.
    Button* base = context.create_element<Button>(gallery.root(), "Base", ButtonStyle::Primary, 72);
    Button* hovered = context.create_element<Button>(gallery.root(), "Hover", ButtonStyle::Primary, 72);
    // Absolute positions and fixed widths tie both buttons to known pixels, which the samples
    // below rely on.
    for (Button* b : {base, hovered}) {
        b->set_position(Position::Absolute);
        b->set_border_width(6, Unit::Px);
        b->set_width(150, Unit::Px);
        b->set_top(40, Unit::Px);
    }
    base->set_left(20, Unit::Px);
    hovered->set_left(220, Unit::Px);
    // The state is switched on directly, so no pointer event is involved in this picture.
    hovered->set_style_enabled("hover", true);
    gallery.run_frames(2);
    save(gallery, "tavrinui_buttons_render.png");
    const std::vector<uint8_t> pixels = gallery.rasterise();
    const Color primary = theme::get_theme_color(theme::Color::Primary);
    const Rml::Colourb page = Gallery::background();
    // Left border (x 20..25) at mid height, and the fill just inside it.
    expect_near(at(pixels, 400, 22, 76), blend(primary, 204, page), "base border");
    // x 30 is ten pixels from the button's left edge at 20, so four past the six pixels of border.
    expect_near(at(pixels, 400, 30, 76), blend(primary, 13, page), "base fill");
    // Alpha 255 makes `blend` return the primary colour itself, so the page must not show through
    // a hovered border.
    expect_near(at(pixels, 400, 222, 76), blend(primary, 255, page), "hover border");
    expect_near(at(pixels, 400, 230, 76), blend(primary, 77, page), "hover fill");
}

TEST(ButtonsRender, EveryIconDrawsSomething) {
    // The 11 in the gallery's width and in both loops is the length of this list; a new name means
    // changing them together.
    const char* icons[] = {"Caret",        "Cont",          "Keyboard", "PlusKeyboard", "Question", "Quit",
                           "RecordBorder", "RecordSpinner", "Reset",    "Trash",        "X"};
    Gallery gallery(48 * 11, 48);
    const ContextId context = gallery.context();
    for (int i = 0; i < 11; ++i) {
        Svg* svg = context.create_element<Svg>(gallery.root(), std::string("icons/") + icons[i] + ".svg");
        svg->set_position(Position::Absolute);
        svg->set_left(float(48 * i), Unit::Px);
        svg->set_top(0, Unit::Px);
        svg->set_width(48, Unit::Px);
        svg->set_height(48, Unit::Px);
        // White icons make the red channel enough to tell drawn pixels from the page.
        svg->set_color(Color{255, 255, 255, 255});
    }
    gallery.run_frames(2);
    save(gallery, "tavrinui_icons.png");
    const std::vector<uint8_t> pixels = gallery.rasterise();
    for (int i = 0; i < 11; ++i) {
        int bright = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 48 * i; x < 48 * (i + 1); ++x)
                bright += at(pixels, 48 * 11, x, y).r > 200;
        }
        // More than 20 of a cell's 48 * 48 = 2304 pixels must be bright. The cells do not overlap
        // (icon 1 owns x 48..95), so a neighbour cannot hide an empty icon.
        EXPECT_GT(bright, 20) << icons[i];
    }
}

} // namespace
