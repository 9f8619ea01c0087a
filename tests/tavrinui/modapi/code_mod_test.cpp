// A code mod compiled from C (fixtures/mips/ui_mod.c), translated by the live generator,
// whose imports are bound through the base export table to the UI exports: the tree it
// builds, the values it reads back, and its misuse ending through the fatal path.
#include <gtest/gtest.h>

#include "live_loader.hpp"
#include "mod_api_testing.hpp"
#include "tavrin/heap.hpp"
#include "tavrin/overlays.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/radio.hpp"
#include "tavrinui/slider.hpp"
#include "tavrinui/widgets.hpp"

namespace tavrinui::testing {
namespace {

using vxa_live_loader::LoadedMod;
using vxa_live_loader::LoaderOptions;

// Each name serves twice, as the key looked up in the base export table and as the key the loader
// binds for the mod, so the spelling must match on both sides.
constexpr const char* imports[] = {
    "tavrinui_create_context",      "tavrinui_open_context",          "tavrinui_close_context",
    "tavrinui_context_root",        "tavrinui_create_label",          "tavrinui_create_slider",
    "tavrinui_create_labelradio",   "tavrinui_create_textinput",      "tavrinui_set_text",
    "tavrinui_set_width",           "tavrinui_set_background_color",  "tavrinui_set_input_value_u32",
    "tavrinui_get_input_value_u32", "tavrinui_get_input_value_float", "tavrinui_set_input_value_float",
    "tavrinui_set_input_text",      "tavrinui_get_input_text",        "tavrinui_create_texture_rgba32",
    "tavrinui_create_imageview",    "tavrinui_destroy_texture",
};

// GoogleTest builds a new fixture for each test, so each one loads its own copy of the mod and
// starts with no recorded textures. A test that needs the screen has to call build_screen itself.
class CodeMod : public HeadlessUiTest {
protected:
    // The order matters: the exports are registered before the loop looks them up, and the mod is
    // loaded before its memory is used for the heap. A failed ASSERT returns from here early and
    // GoogleTest skips the test body, but TearDown still runs.
    void SetUp() override {
        HeadlessUiTest::SetUp();
        register_ui_exports();
        LoaderOptions options;
        for (const char* name : imports)
            options.imports[name] = tavrin::get_base_export(name);
        std::string error;
        ASSERT_TRUE(mod.load(UI_MOD_DIR, options, error)) << error;
        // The guest heap above the loader's stack, for the text copies.
        ASSERT_TRUE(tavrin::init_heap(mod.rdram(), 0x80800000u));
        // Only the first forward is given; it records what it receives in textures. It captures
        // this, so it must not outlive the fixture.
        ui_api_testing::set_image_forwards(
            {[this](const std::string& source, const std::vector<char>& bytes, int width, int height) {
                 textures.push_back({source, bytes, width, height});
             },
             {},
             {}});
    }
    // Drops the forward that points at this fixture before the base class tears down the rest.
    void TearDown() override {
        ui_api_testing::set_image_forwards({});
        HeadlessUiTest::TearDown();
    }
    // An id the mod keeps (0 label, 1 slider, 2 radio, 3 input, 4 view, 5 texture).
    int32_t kept(uint32_t which) { return static_cast<int32_t>(mod.call("ui_id", {which}).value_or(~0ull)); }

    // Owns copies of the source and bytes, so a test can inspect them after the forward has
    // returned. The field order matches the braced list in SetUp.
    struct Texture {
        std::string source;
        std::vector<char> bytes;
        int width;
        int height;
    };
    LoadedMod mod;
    std::vector<Texture> textures;
};

TEST_F(CodeMod, BuildsItsScreenThroughTheExports) {
    const std::optional<uint64_t> context = mod.call("build_screen", {});
    ASSERT_TRUE(context.has_value());
    const ContextId id{static_cast<uint32_t>(*context)};
    EXPECT_EQ(try_close_current_context(), ContextId::null()); // the mod closed it
    // Opened for the checks below and closed again before read_values, so the mod does not run
    // inside a context the test left open.
    id.open();
    Document* root = id.get_root_element();
    // Five children match kept ids 0 to 4; the texture, id 5, is not one of them.
    ASSERT_EQ(root->get_children().size(), 5u);

    auto* label = dynamic_cast<Label*>(ResourceId{uint32_t(kept(0))}.get_element());
    ASSERT_NE(label, nullptr);
    // Flushes queued updates before the label's text and properties are read.
    id.apply_queued_updates();
    EXPECT_EQ(label->get_base()->GetInnerRML(), "Made by a mod");
    EXPECT_EQ(label->get_properties().at(Rml::PropertyId::Width), Rml::Property(50.0f, Rml::Unit::PERCENT));
    EXPECT_EQ(label->get_properties().at(Rml::PropertyId::BackgroundColor),
              Rml::Property(Rml::Colourb(32, 64, 128, 255), Rml::Unit::COLOUR));

    auto* slider = dynamic_cast<Slider*>(ResourceId{uint32_t(kept(1))}.get_element());
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->get_min_value(), 1.0);
    EXPECT_EQ(slider->get_max_value(), 9.0);
    EXPECT_EQ(slider->get_step_value(), 0.5);
    const double initial = slider->get_value();
    // Two neighbouring steps are accepted: 1 + 6 * 0.5 = 4.0 and 1 + 7 * 0.5 = 4.5. The value
    // found is reused in the read_values check below.
    EXPECT_TRUE(initial == 4.0 || initial == 4.5) << initial;

    auto* radio = dynamic_cast<Radio*>(ResourceId{uint32_t(kept(2))}.get_element());
    ASSERT_NE(radio, nullptr);
    ASSERT_EQ(radio->get_options().size(), 3u);
    // The index counts from zero, so 2 is the last of the three options.
    EXPECT_EQ(radio->get_index(), 2u);

    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0].source, mod_texture_source(static_cast<uint32_t>(kept(5))));
    EXPECT_EQ(textures[0].width, 2);
    EXPECT_EQ(textures[0].height, 2);
    // Four RGBA pixels of four bytes each: red, green, blue, white. The char casts are needed
    // because 255 would be a narrowing error in this list where char is signed.
    const std::vector<char> pixels = {char(255), 0,         0,         char(255), 0,         char(255),
                                      0,         char(255), 0,         0,         char(255), char(255),
                                      char(255), char(255), char(255), char(255)};
    EXPECT_EQ(textures[0].bytes, pixels);
    Element* view = ResourceId{uint32_t(kept(4))}.get_element();
    EXPECT_EQ(view->get_base()->GetAttribute<Rml::String>("src", ""), textures[0].source);
    id.close();

    // Values back through v0 and f0: (slider + 2) * 100 * 10 + the radio's index.
    const std::optional<uint64_t> values = mod.call("read_values", {});
    ASSERT_TRUE(values.has_value());
    // With 4.0 this expects 600 * 10 + 2 = 6002, with 4.5 it expects 6502.
    EXPECT_EQ(static_cast<int32_t>(*values), static_cast<int32_t>((initial + 2.0) * 100.0) * 10 + 2);
    const std::optional<uint64_t> text = mod.call("read_text", {});
    ASSERT_TRUE(text.has_value());
    std::string copy;
    // The result is cut to its low 32 bits to form a guest address, then read byte by byte up to
    // the terminating zero.
    for (uint32_t at = static_cast<uint32_t>(*text); tavrin::read_u8(mod.rdram(), at) != 0; ++at)
        copy.push_back(static_cast<char>(tavrin::read_u8(mod.rdram(), at)));
    EXPECT_EQ(copy, "mod text");
}

TEST_F(CodeMod, AWildPointerFromModCodeEndsThroughTheFatalPath) {
    ASSERT_TRUE(mod.call("build_screen", {}).has_value());
    expect_export_fatal(run_fatal([&] { mod.call("wild_text", {}); }),
                        "Fatal error in mod - attempted to access memory outside of guest memory",
                        "tavrinui_set_text");
    // Uses the same loaded mod after the first fatal error, without building the screen again. The
    // function expected here is release_texture, not the export's own name.
    expect_export_fatal(run_fatal([&] { mod.call("destroy_texture_twice", {}); }),
                        "Fatal error in mod - attempted to destroy texture that doesn't exist!",
                        "release_texture", "tavrinui/src/api/ui_api_images");
}

} // namespace
} // namespace tavrinui::testing
