// The settings demos drawn without a GPU: the options page shows the hovered option's
// description beside the list and an enabled Apply footer; the unapplied-changes prompt
// is drawn over the modal. PNGs go to $LUMO_TEST_PNG_DIR when it is set.
#include <cstdlib>
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "gallery.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/config_options.hpp"
#include "tavrinui/modals.hpp"
#include "tavrinui/prompts.hpp"

namespace {

using namespace tavrinui;
using tavrinui::gallery::Gallery;

struct Box {
    int x0, y0, x1, y1;
};

Box box_of(Element* element) {
    const Rml::Vector2f at = element->get_base()->GetAbsoluteOffset(Rml::BoxArea::Border);
    const Rml::Vector2f size = element->get_base()->GetBox().GetSize(Rml::BoxArea::Border);
    return {int(at.x), int(at.y), int(at.x + size.x), int(at.y + size.y)};
}

// Pixels of the box that differ from its top-left pixel.
int marked_pixels(const std::vector<uint8_t>& rgba, int width, const Box& box) {
    const auto at = [&](int x, int y) { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; };
    const uint8_t* ground = at(box.x0 + 1, box.y0 + 1);
    int count = 0;
    for (int y = box.y0 + 1; y < box.y1 - 1; ++y)
        for (int x = box.x0 + 1; x < box.x1 - 1; ++x)
            if (std::abs(int(at(x, y)[0]) - int(ground[0])) + std::abs(int(at(x, y)[1]) - int(ground[1])) +
                    std::abs(int(at(x, y)[2]) - int(ground[2])) >
                60)
                ++count;
    return count;
}

struct Drawn {
    std::vector<uint8_t> rgba;
    Box description{}, apply{}, prompt{};
    bool apply_enabled = false;
    std::string description_rml;
};

Drawn draw(const char* name, const char* png) {
    const gallery::Demo* demo = gallery::find_demo(name);
    EXPECT_NE(demo, nullptr);
    Drawn drawn;
    Gallery gallery(demo->width, demo->height);
    demo->build(gallery);
    gallery.run_frames(3);
    if (const char* dir = std::getenv("LUMO_TEST_PNG_DIR")) gallery.write_png(std::string(dir) + "/" + png);
    drawn.rgba = gallery.rasterise();
    const ContextId page_context = try_close_current_context();
    TabbedModal* modal = config::get_config_modal();
    modal->get_context().open();
    auto* page = dynamic_cast<ConfigPageOptionsMenu*>(modal->get_body()->get_children().at(0));
    drawn.description = box_of(page->get_description_element());
    drawn.description_rml = page->get_description_element()->get_base()->GetInnerRML();
    drawn.apply = box_of(page->get_apply_button());
    drawn.apply_enabled = page->get_apply_button()->is_enabled();
    modal->get_context().close();
    if (std::string(name) == "prompt") {
        prompt_testing::context().open();
        drawn.prompt = box_of(prompt_testing::cancel_button());
        prompt_testing::context().close();
    }
    page_context.open();
    return drawn;
}

TEST(ConfigPagesRender, OptionsPageAndUnappliedChangesPrompt) {
    const Drawn options = draw("options", "tavrinui_config_options.png");
    EXPECT_EQ(options.description_rml.rfind("Sets the rendering quality.", 0), 0u);
    EXPECT_GT(marked_pixels(options.rgba, 1600, options.description), 200); // its text is drawn
    EXPECT_TRUE(options.apply_enabled);
    EXPECT_GT(marked_pixels(options.rgba, 1600, options.apply), 100);

    const Drawn prompt = draw("prompt", "tavrinui_config_prompt.png");
    ASSERT_GT(prompt.prompt.x1, prompt.prompt.x0);
    // The Discard button is drawn where the options page showed no button.
    EXPECT_GT(marked_pixels(prompt.rgba, 1600, prompt.prompt), 100);
    size_t differing = 0;
    for (size_t i = 0; i < prompt.rgba.size(); i += 4)
        differing += prompt.rgba[i] != options.rgba[i];
    EXPECT_GT(differing, prompt.rgba.size() / 8); // the overlay dims the whole modal
}

} // namespace
