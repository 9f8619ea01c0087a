// The "modal" demos drawn without a GPU: the frame centred with 64 dp around it, the
// active tab's bar, the prompt bar's groups in order, controller glyphs for the controller.
#include <cstdlib>
#include <string>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "gallery.hpp"
#include "tavrininput/testing.hpp"
#include "tavrinui/modals.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

using namespace tavrinui;
using tavrinui::gallery::Gallery;

// What a demo showed, as plain copies: the Gallery and its elements are local to `draw` and gone
// when the test compares the results.
struct Drawn {
    std::vector<std::string> groups; // "Back: <glyph>"
    Rml::Vector2f frame_at, frame_size;
    bool bar_under_active_tab = false;
};

Drawn draw(const char* demo_name, const char* png) {
    // Both draws start from the same profiles and players, so bindings left by an earlier test
    // cannot change the glyphs.
    tavrininput::testing::reset_profiles();
    tavrininput::testing::reset_players();
    const gallery::Demo* demo = gallery::find_demo(demo_name);
    EXPECT_NE(demo, nullptr);
    Drawn drawn;
    Gallery gallery(demo->width, demo->height);
    demo->build(gallery);
    gallery.run_frames(3);
    if (const char* dir = std::getenv("LUMO_TEST_PNG_DIR")) gallery.write_png(std::string(dir) + "/" + png);
    // The modal is the other document of the library context.
    Rml::ElementDocument* modal_document = nullptr;
    for (int i = 0; i < gallery.rml_context()->GetNumDocuments(); ++i)
        if (gallery.rml_context()->GetDocument(i) != gallery.document())
            modal_document = gallery.rml_context()->GetDocument(i);
    EXPECT_NE(modal_document, nullptr);
    // EXPECT_NE records the failure but carries on, so the null case has to leave here before the
    // document is used.
    if (modal_document == nullptr) return drawn;
    const ContextId context = get_context_from_document(modal_document);
    // The context that was open is closed and remembered, then reopened at the end, so the Gallery
    // finds it as it was.
    const ContextId page = try_close_current_context();
    context.open();
    Modal* modal = nullptr;
    // The cast result is assigned on every turn, so `modal` ends up null when no child is a Modal.
    for (Element* child : context.get_root_element()->get_children())
        if ((modal = dynamic_cast<Modal*>(child)) != nullptr) break;
    EXPECT_NE(modal, nullptr);
    if (modal != nullptr) {
        for (Element* group : modal->get_prompt_bar()->get_children()) {
            std::string text;
            for (Element* label : group->get_children())
                text += (text.empty() ? "" : " ") + label->get_base()->GetInnerRML();
            drawn.groups.push_back(text);
        }
        drawn.frame_at = modal->get_frame()->get_base()->GetAbsoluteOffset();
        drawn.frame_size = modal->get_frame()->get_base()->GetBox().GetSize(Rml::BoxArea::Border);
        auto* tabbed = dynamic_cast<TabbedModal*>(modal);
        Tab* active = tabbed->get_tab_set()->get_tabs()[size_t(tabbed->get_tab_set()->get_active_tab())];
        // A missing background and a fully transparent one both count as no bar.
        const Rml::Property* bar =
            active->get_indicator()->get_base()->GetLocalProperty(Rml::PropertyId::BackgroundColor);
        drawn.bar_under_active_tab = bar != nullptr && bar->Get<Rml::Colourb>().alpha > 0;
        // The demos are expected to open on their second tab, so the bar is tested away from the
        // default position.
        EXPECT_EQ(tabbed->get_active_tab(), 1);
    }
    context.close();
    page.open();
    // The controller demo can leave this global switch on, which would give a later draw
    // controller glyphs.
    set_controller_input_active(false);
    return drawn;
}

TEST(ModalRender, KeyboardAndControllerPromptBars) {
    const Drawn keys = draw("modal", "tavrinui_modal.png");
    EXPECT_FLOAT_EQ(keys.frame_at.x, 64.f);
    EXPECT_FLOAT_EQ(keys.frame_at.y, 64.f);
    // The frame fills the demo except for 64 on both sides: 1600 - 128 = 1472 wide and 900 - 128 =
    // 772 high.
    EXPECT_FLOAT_EQ(keys.frame_size.x, 1600.f - 128);
    EXPECT_FLOAT_EQ(keys.frame_size.y, 900.f - 128);
    EXPECT_TRUE(keys.bar_under_active_tab);
    ASSERT_EQ(keys.groups.size(), 4u);
    const char* labels[] = {"Back:", "Close:", "Previous Tab:", "Next Tab:"};
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // text begins with the label.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(keys.groups[i].rfind(labels[i], 0), 0u) << keys.groups[i];
    const Drawn pads = draw("modal-controller", "tavrinui_modal_controller.png");
    ASSERT_EQ(pads.groups.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pads.groups[i].rfind(labels[i], 0), 0u) << pads.groups[i];
        // The labels matched above, so a difference can only come from what follows them.
        EXPECT_NE(pads.groups[i], keys.groups[i]); // other glyphs
    }
    tavrininput::testing::reset_profiles();
    tavrininput::testing::reset_players();
}

} // namespace
