// The base style sheet: the generated text, its one-time build, the merge of the
// program's style file, and the copies the plug-in gives each document.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrinui/base_styles.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/theme.hpp"
#include "tavrinui/ui_state.hpp"
#include "test_dir.hpp"
#include "ui_state_testing.hpp"

namespace {

using namespace tavrinui;
using tavrinui::testing::UiStateTest;

TEST(tavrinui_base_styles_text, TheBodyRuleComesFromTheBodyTypographyAndThePrimaryFamily) {
    register_primary_font("InterVariable.ttf", "Inter Variable");
    // Kept as a reference, not a copy, so that the address can be compared further down.
    const std::string& text = generate_base_styles();
    const std::string body =
        "body {\n  width: 100%;\n  height: 100%;\n  color: Text;\n  font-size: 20dp;\n  "
        "letter-spacing: 0dp;\n  line-height: 20dp;\n  font-style: normal;\n  font-weight: "
        "400;\n  font-family: \"Inter Variable\";\n}\n";
    // The expected body rule is written out by hand, so a change in the order or spacing of the
    // generated declarations fails here.
    EXPECT_EQ(text, body + "\n" + base_rcss_rules);
    // The length and the two ends pin down the fixed rules without repeating their whole text.
    EXPECT_EQ(base_rcss_rules.size(), 1523u);
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test.
    EXPECT_EQ(base_rcss_rules.rfind("\n*, *:before, *:after {\n  box-sizing: border-box;\n}\n", 0), 0u);
    EXPECT_TRUE(base_rcss_rules.ends_with("scrollbarhorizontal sliderbar {\n  height: 12dp;\n}"));

    // Built once: later changes of the theme or the font do not reach it.
    const theme::TypographyStyle saved = theme::get_typography(theme::Typography::Body);
    // Each value differs from the generated rule (20dp, no spacing, weight 400, normal), so a
    // rebuild would be visible in the text.
    theme::set_typography(theme::Typography::Body, 30, 0.5f, 700, 1);
    register_primary_font("Other.ttf", "Other");
    EXPECT_EQ(&generate_base_styles(), &text);
    EXPECT_EQ(generate_base_styles(), body + "\n" + base_rcss_rules);
    // The theme is shared by the whole process and must be restored. The spacing is passed as a
    // fraction of the font size, hence the division: 0dp at 20dp gives 0.
    theme::set_typography(theme::Typography::Body, saved.font_size, saved.letter_spacing / saved.font_size,
                          saved.font_weight, saved.font_style);
}

TEST(tavrinui_base_styles_text, FloatsAreTruncatedAndAnyNonZeroStyleIsItalic) {
    // The values are size, line height, letter spacing, weight and style. Truncation goes towards
    // zero, so -3.7 becomes -3 where rounding down would give -4; style 2 shows that italic is not
    // tied to the value 1.
    const std::string text = build_base_styles({20.9f, -3.7f, 2.8f, 650, 2}, "Face");
    EXPECT_NE(
        text.find("font-size: 20dp;\n  letter-spacing: 2dp;\n  line-height: -3dp;\n  font-style: italic;\n  "
                  "font-weight: 650;\n  font-family: \"Face\";\n}\n\n"),
        std::string::npos)
        << text;
}

class BaseStyles : public UiStateTest {
protected:
    // Restarts the UI with another style file in the assets folder.
    void restart_with(const std::string* contents) {
        // The running UI is shut down before the working directory changes, and the new one starts
        // only when the folder is complete.
        deinit_hook();
        // Remembered on the first call only. By a second call the working directory is already a
        // temporary folder, not the one the fonts are copied from.
        if (build_dir.empty()) build_dir = std::filesystem::current_path();
        // Ends the TempDir of an earlier restart, if there is one, before making the next.
        dir.emplace();
        std::filesystem::create_directories(dir->path() / "assets");
        for (const char* font : {"InterVariable.ttf", "NotoEmoji-Regular.ttf"})
            std::filesystem::copy_file(build_dir / "assets" / font, dir->path() / "assets" / font);
        // A null pointer means no style file at all, which differs from an empty one. The
        // temporary stream closes at the end of the statement, so the text is on disk before the
        // UI starts.
        if (contents != nullptr) std::ofstream(dir->path() / "assets" / "tavrin.rcss") << *contents;
        std::filesystem::current_path(dir->path());
        start_ui();
    }
    Rml::ElementDocument* new_document() { return create_context().get_document(); }
    std::filesystem::path build_dir;
    std::optional<TempDir> dir;
};

TEST_F(BaseStyles, EveryNewDocumentGetsACopyOfTheBaseRules) {
    const auto& base = context_store.base_style_sheet;
    ASSERT_NE(base, nullptr);
    Rml::ElementDocument* document = new_document();
    ASSERT_NE(document->GetStyleSheetContainer(), nullptr);
    // Equal rule counts in two different containers show that the document has its own copy
    // instead of sharing the base sheet.
    EXPECT_NE(document->GetStyleSheetContainer().get(), base.get());
    EXPECT_EQ(document->GetStyleSheetContainer()->GetNumRules(), base->GetNumRules());

    // The base rules apply: the body's font size in dp.
    std::lock_guard lock(ui_state_mutex);
    // A ratio other than 1 shows that the size is in dp: 20dp * 1.5 = 30 pixels.
    ui_state->context->SetDensityIndependentPixelRatio(1.5f);
    document->Show();
    ui_state->context->Update();
    EXPECT_FLOAT_EQ(document->GetComputedValues().font_size, 30.0f);
    document->Hide();
}

TEST_F(BaseStyles, TheStyleFilesRulesFollowTheGeneratedOnes) {
    const std::string own = "body { font-size: 31dp; }\ndiv.probe { width: 7dp; }\n";
    restart_with(&own);
    Rml::ElementDocument* document = new_document();
    std::lock_guard lock(ui_state_mutex);
    ui_state->context->SetDensityIndependentPixelRatio(1.0f);
    document->Show();
    ui_state->context->Update();
    // Same selector as the generated body rule: the file's wins.
    EXPECT_FLOAT_EQ(document->GetComputedValues().font_size, 31.0f);
    document->Hide();
}

TEST_F(BaseStyles, WithoutAStyleFileTheGeneratedRulesStay) {
    restart_with(nullptr);
    // Parses the generated text by itself to get the rule count that a start without a style file
    // must match.
    const int generated = Rml::Factory::InstanceStyleSheetString(generate_base_styles())->GetNumRules();
    EXPECT_EQ(context_store.base_style_sheet->GetNumRules(), generated);
    const std::string broken = "body { font-size: 31dp; \n}}} @media { } div { width: ;";
    restart_with(&broken);
    // How many rules the parser salvages from the broken text is left open; the generated ones
    // must not be lost, and the UI must still start.
    EXPECT_GE(context_store.base_style_sheet->GetNumRules(), generated);
    EXPECT_TRUE(is_ui_started());
}

TEST_F(BaseStyles, ADocumentWithItsOwnSheetKeepsItsRulesFirst) {
    const std::string path = (std::filesystem::current_path() / "own_sheet_probe.rml").string();
    std::ofstream(path) << "<rml><head><style>body { font-size: 13dp; } div { height: 3dp; }</style></head>"
                           "<body><div id=\"d\"/></body></rml>";
    const ContextId id = create_context(std::filesystem::path(path));
    std::filesystem::remove(path);
    Rml::ElementDocument* document = id.get_document();
    ASSERT_NE(document, nullptr);
    // The document's own two rules, body and div, are kept in addition to the base rules.
    EXPECT_EQ(document->GetStyleSheetContainer()->GetNumRules(),
              2 + context_store.base_style_sheet->GetNumRules());
    std::lock_guard lock(ui_state_mutex);
    ui_state->context->SetDensityIndependentPixelRatio(1.0f);
    document->Show();
    ui_state->context->Update();
    // Equal specificity: the base body rule comes later and wins.
    EXPECT_FLOAT_EQ(document->GetComputedValues().font_size, 20.0f);
    document->Hide();
}

TEST_F(BaseStyles, ThePlugInListensToDocumentEventsOnly) {
    InitializeBaseRcssPlugin plugin;
    // Event classes are bit flags: 2 is the document bit alone, without the basic bit (1) or the
    // element bit (4).
    EXPECT_EQ(plugin.GetEventClasses(), 2);
}

} // namespace
