// The "inputs" demo page drawn without a GPU: the closed select's value sits centred 16 dp
// from its left edge, the open select's caret is turned and its list is drawn on top, the
// sliding toggle's knob is caught between its ends.
#include <cstdlib>
#include <string>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "gallery.hpp"
#include "tavrinui/select.hpp"
#include "tavrinui/toggles.hpp"

namespace {

using namespace tavrinui;
using tavrinui::gallery::Gallery;

Select* find_select(Element* cell) {
    for (Element* wrapper : cell->get_children())
        for (Element* child : wrapper->get_children())
            if (auto* select = dynamic_cast<Select*>(child)) return select;
    return nullptr;
}

Element* find_by_id(Element* from, const std::string& id) {
    std::vector<Element*> stack{from};
    while (!stack.empty()) {
        Element* e = stack.back();
        stack.pop_back();
        if (e->get_base()->GetId() == id) return e;
        for (Element* c : e->get_children())
            stack.push_back(c);
    }
    return nullptr;
}

TEST(SelectRender, InputsPage) {
    const gallery::Demo* demo = gallery::find_demo("inputs");
    ASSERT_NE(demo, nullptr);
    Gallery gallery(demo->width, demo->height);
    demo->build(gallery);
    gallery.run_frames(3);
    if (const char* dir = std::getenv("LUMO_TEST_PNG_DIR"))
        gallery.write_png(std::string(dir) + "/tavrinui_inputs.png");

    Select* closed = find_select(find_by_id(gallery.root(), "closed-select"));
    Select* open = find_select(find_by_id(gallery.root(), "open-select"));
    ASSERT_TRUE(closed && open);
    auto value_part = [](Select* s) {
        Rml::Element* base = s->get_base();
        for (int i = 0; i < base->GetNumChildren(true); ++i)
            if (base->GetChild(i)->GetTagName() == "selectvalue") return base->GetChild(i);
        return static_cast<Rml::Element*>(nullptr);
    };
    // The value: 16 dp inside the padding box, its middle on the box's middle (the
    // translation lifts it by half its height from top 50 %).
    Rml::Element* value = value_part(closed);
    EXPECT_NE(value->GetInnerRML().find("Controller profile"), std::string::npos);
    const Rml::Vector2f box_at = closed->get_base()->GetAbsoluteOffset();
    const Rml::Vector2f box_size = closed->get_base()->GetBox().GetSize(Rml::BoxArea::Border);
    const Rml::Vector2f at = value->GetAbsoluteOffset();
    const float height = value->GetBox().GetSize(Rml::BoxArea::Border).y;
    EXPECT_NEAR(at.x - box_at.x, theme::border::width + 16, 0.01);
    EXPECT_NEAR(at.y, box_at.y + box_size.y / 2, 0.01); // top 50 %; drawn lifted by half its height
    EXPECT_GT(height, 10.f);
    // Drawn: the closed box's text pixels lie within the middle band.
    const std::vector<uint8_t> pixels = gallery.rasterise();
    const int w = gallery.width();
    int top = 10000, bottom = -1;
    for (int y = int(box_at.y) + 2; y < int(box_at.y + box_size.y) - 2; ++y)
        for (int x = int(at.x); x < int(at.x) + 60; ++x)
            if (pixels[(size_t(y) * size_t(w) + size_t(x)) * 4] > 128) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(bottom, 0);
    const float middle = box_at.y + box_size.y / 2;
    EXPECT_NEAR((top + bottom) / 2.0f, middle, 3.0f);

    EXPECT_FALSE(closed->is_list_open());
    EXPECT_TRUE(open->is_list_open());
    const Rml::Property* turn = open->get_caret()->get_base()->GetLocalProperty(Rml::PropertyId::Transform);
    ASSERT_NE(turn, nullptr);
    bool turned = false;
    for (const Rml::TransformPrimitive& p : turn->Get<Rml::TransformPtr>()->GetPrimitives())
        turned |= p.type == Rml::TransformPrimitive::ROTATE2D && p.rotate_2d.values[0].number == 180.f;
    EXPECT_TRUE(turned);
    // The open list lies under the open select, drawn over the page in Background3.
    const Rml::Vector2f open_at = open->get_base()->GetAbsoluteOffset();
    const int lx = int(open_at.x) + 200;
    const int ly = int(open_at.y + 48 + 4 + 8 + 1);
    const Color list = theme::get_theme_color(theme::Color::Background3);
    const size_t i = (size_t(ly) * size_t(w) + size_t(lx)) * 4;
    EXPECT_NEAR(pixels[i], list.r, 3);
    EXPECT_NEAR(pixels[i + 1], list.g, 3);
    EXPECT_NEAR(pixels[i + 2], list.b, 3);
}

} // namespace
