// The snapshot tool's "modapi" page, drawn without a GPU: the checkerboard texture a mod
// made from guest pixels reaches the picture through its source name, square by square.
#include <algorithm>
#include <cstdlib>
#include <string>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "gallery.hpp"
#include "tavrinui/ui_api.hpp"

namespace {

using tavrinui::gallery::Gallery;

TEST(ModApiRender, TheModsTextureIsDrawnInItsImageView) {
    const tavrinui::gallery::Demo* demo = tavrinui::gallery::find_demo("modapi");
    ASSERT_NE(demo, nullptr);
    Gallery gallery(demo->width, demo->height);
    demo->build(gallery);
    gallery.run_frames(3);
    if (const char* dir = std::getenv("LUMO_TEST_PNG_DIR"))
        gallery.write_png(std::string(dir) + "/tavrinui_modapi_demo.png");

    Rml::Vector<Rml::Element*> images;
    gallery.document()->GetElementsByTagName(images, "img");
    ASSERT_EQ(images.size(), 1u);
    const Rml::String source = images[0]->GetAttribute<Rml::String>("src", "");
    EXPECT_EQ(source.rfind("?/mod_api/", 0), 0u) << source;
    const std::vector<std::string>& loads = gallery.render().loads;
    EXPECT_NE(std::find(loads.begin(), loads.end(), source), loads.end());
    const Rml::Vector2f origin = images[0]->GetAbsoluteOffset(Rml::BoxArea::Content);
    const Rml::Vector2f size = images[0]->GetBox().GetSize(Rml::BoxArea::Content);
    ASSERT_GT(size.x, 64.0f);
    const std::vector<uint8_t> pixels = gallery.rasterise();
    // Squares of 8 texels: sample the middle of the first two squares of the first two rows.
    const float square = size.x / 8.0f;
    auto pixel = [&](int column, int row) {
        const int x = static_cast<int>(origin.x + square * (column + 0.5f));
        const int y = static_cast<int>(origin.y + square * (row + 0.5f));
        const size_t i = (size_t(y) * size_t(gallery.width()) + size_t(x)) * 4;
        return std::vector<int>{pixels[i], pixels[i + 1], pixels[i + 2]};
    };
    const std::vector<int> light = {0xF0, 0xF0, 0xF0};
    const std::vector<int> blue = {0x2A, 0x7A, 0xD8};
    EXPECT_EQ(pixel(0, 0), light);
    EXPECT_EQ(pixel(1, 0), blue);
    EXPECT_EQ(pixel(0, 1), blue);
    EXPECT_EQ(pixel(1, 1), light);
    EXPECT_EQ(pixel(7, 7), light);
}

} // namespace
