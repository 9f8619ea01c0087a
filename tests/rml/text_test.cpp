// Text and fonts: measurement against FreeType and HarfBuzz, wrapping, white-space, spacing,
// transforms, weights of a variable face, family names, fallback faces and bad font files.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include <hb-ft.h>
#include <hb.h>

#include <cmath>
#include <functional>

#include "layout_support.h"

namespace {

using rmltest::AssetPath;
using rmltest::LayoutTest;
using rmltest::Rect;

// The advance of a string as HarfBuzz shapes it with the Inter face at a pixel size and weight.
float ReferenceWidth(const std::string& text, int size, int weight = 400) {
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    EXPECT_EQ(FT_New_Face(lib, AssetPath("InterVariable.ttf").c_str(), 0, &face), 0);
    FT_MM_Var* mm = nullptr;
    FT_Get_MM_Var(face, &mm);
    std::vector<FT_Fixed> coords(mm->num_axis);
    for (FT_UInt a = 0; a < mm->num_axis; ++a)
        coords[a] = mm->axis[a].tag == FT_MAKE_TAG('w', 'g', 'h', 't') ? static_cast<FT_Fixed>(weight) << 16
                                                                       : mm->axis[a].def;
    FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data());
    FT_Done_MM_Var(lib, mm);
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
    hb_font_t* font = hb_ft_font_create_referenced(face);
    hb_ft_font_set_load_flags(font, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING);
    hb_ft_font_changed(font);
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, text.c_str(), -1, 0, -1);
    hb_buffer_guess_segment_properties(buf);
    hb_shape(font, buf, nullptr, 0);
    unsigned n = 0;
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    float w = 0;
    for (unsigned i = 0; i < n; ++i)
        w += static_cast<float>(pos[i].x_advance) / 64.f;
    hb_buffer_destroy(buf);
    hb_font_destroy(font);
    FT_Done_FreeType(lib);
    return w;
}

Rml::Element* TextOf(Rml::Element* e) {
    return e->GetFirstChild();
}

// Ascent and descent of the Inter face at a pixel size: the font's values scaled to the size and
// rounded to the nearest pixel, as browsers take them.
std::pair<float, float> ReferenceMetrics(int size) {
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    EXPECT_EQ(FT_New_Face(lib, AssetPath("InterVariable.ttf").c_str(), 0, &face), 0);
    const float scale = static_cast<float>(size) / static_cast<float>(face->units_per_EM);
    std::pair<float, float> m(std::round(static_cast<float>(face->ascender) * scale),
                              std::round(-static_cast<float>(face->descender) * scale));
    FT_Done_FreeType(lib);
    return m;
}

TEST_F(LayoutTest, TextIsMeasuredWithTheFontsMetrics) {
    Load("#t { font-size: 20px; } #b { font-size: 20px; font-weight: bold; } #s { font-size: 20px; "
         "letter-spacing: 2px; }"
         " #u { font-size: 20px; text-transform: uppercase; }",
         "<div id='t'>Hello there</div><div id='b'>Hello there</div><div id='s'>Hello</div><div "
         "id='u'>Hello</div>");
    const float plain = ReferenceWidth("Hello there", 20);
    EXPECT_NEAR(TextOf(Get("t"))->GetOffsetWidth(), plain, 0.05f);
    // The variable face gives the bold weight itself: wider than the regular one.
    const float bold = ReferenceWidth("Hello there", 20, 700);
    EXPECT_GT(bold, plain + 1.f);
    EXPECT_NEAR(TextOf(Get("b"))->GetOffsetWidth(), bold, 0.05f);
    // Letter spacing follows every glyph.
    EXPECT_NEAR(TextOf(Get("s"))->GetOffsetWidth(), ReferenceWidth("Hello", 20) + 5 * 2.f, 0.05f);
    EXPECT_NEAR(TextOf(Get("u"))->GetOffsetWidth(), ReferenceWidth("HELLO", 20), 0.05f);
    // One line: the line height.
    EXPECT_EQ(TextOf(Get("t"))->GetOffsetHeight(), 20.f);
}

TEST_F(LayoutTest, TextWrapsAtSpacesAndHonoursWhiteSpace) {
    const float one = ReferenceWidth("alpha beta", 16);
    const float all = ReferenceWidth("alpha beta gamma", 16);
    const float width = (one + all) / 2; // room for two words, not three
    const std::string w = std::to_string(width);
    Load("div { width: " + w +
             "px; } #n { white-space: nowrap; } #pre { white-space: pre; } "
             "#c { text-align: center; width: 300px; } #r { text-align: right; width: 300px; }",
         "<div id='wrap'>alpha beta gamma</div><div id='n'>alpha beta gamma</div>"
         "<div id='pre'>alpha\nbeta   gamma</div><div id='sp'>  alpha   \n  beta  </div>"
         "<div id='c'>alpha</div><div id='r'>alpha</div>");
    EXPECT_EQ(Get("wrap")->GetOffsetHeight(), 40.f);
    EXPECT_NEAR(TextOf(Get("wrap"))->GetOffsetWidth(), one, 0.05f);
    // nowrap keeps one line and sticks out of the box.
    EXPECT_EQ(Get("n")->GetOffsetHeight(), 20.f);
    EXPECT_NEAR(TextOf(Get("n"))->GetOffsetWidth(), all, 0.05f);
    // pre keeps the line break and the run of spaces.
    EXPECT_EQ(Get("pre")->GetOffsetHeight(), 40.f);
    EXPECT_NEAR(TextOf(Get("pre"))->GetOffsetWidth(), ReferenceWidth("beta   gamma", 16), 0.05f);
    // Normal white-space collapses runs and drops spaces at line edges.
    EXPECT_EQ(Get("sp")->GetOffsetHeight(), 20.f);
    EXPECT_NEAR(TextOf(Get("sp"))->GetOffsetWidth(), one, 0.05f);
    const float alpha = ReferenceWidth("alpha", 16);
    EXPECT_NEAR(TextOf(Get("c"))->GetRelativeOffset().x, (300 - alpha) / 2, 0.05f);
    EXPECT_NEAR(TextOf(Get("r"))->GetRelativeOffset().x, 300 - alpha, 0.05f);
}

TEST_F(LayoutTest, InlineSpansShareLinesAndGetBoxes) {
    Load("#p { width: 600px; } span { padding: 0 4px; } #n { white-space: nowrap; }",
         "<div id='p'>alpha <span id='s'>beta</span> gamma</div>");
    Rml::Element* span = Get("s");
    const float alpha_sp = ReferenceWidth("alpha ", 16);
    EXPECT_NEAR(span->GetRelativeOffset().x, alpha_sp, 0.05f);
    EXPECT_NEAR(span->GetOffsetWidth(), ReferenceWidth("beta", 16) + 8, 0.05f);
    // The span's text sits inside its padding.
    EXPECT_NEAR(TextOf(span)->GetAbsoluteOffset().x, alpha_sp + 4, 0.05f);
    EXPECT_EQ(Get("p")->GetOffsetHeight(), 20.f);
}

TEST_F(LayoutTest, FamiliesStylesAndFallbackFaces) {
    // "Inter Variable" is the name the program registers; the file's own family is "Inter".
    Load("#a { font-family: Inter; } #b { font-family: 'Inter Variable'; } #c { font-family: "
         "nothing-like-it; } "
         "#d { font-family: nothing, Inter; }",
         "<div id='a'>Wide text</div><div id='b'>Wide text</div><div id='c'>Wide text</div><div id='d'>Wide "
         "text</div>");
    const float w = TextOf(Get("a"))->GetOffsetWidth();
    EXPECT_GT(w, 10);
    EXPECT_EQ(TextOf(Get("b"))->GetOffsetWidth(), w);
    EXPECT_EQ(TextOf(Get("c"))->GetOffsetWidth(), w); // unknown families get the first regular face
    EXPECT_EQ(TextOf(Get("d"))->GetOffsetWidth(), w);
    // A character Inter lacks is drawn from the fallback face: it takes room and draws a glyph.
    Load("", "<div id='snow'>\xE2\x98\x83</div>");
    EXPECT_GT(TextOf(Get("snow"))->GetOffsetWidth(), 5);
    Frame();
    int textured = 0;
    for (const auto& d : render.draws)
        if (d.texture > 1) textured += static_cast<int>(d.indices.size()) / 6;
    EXPECT_GE(textured, 1);
}

TEST_F(LayoutTest, GlyphAtlasIsWhiteWithCoverageInAlpha) {
    Load("", "<div>Atlas</div>");
    Frame();
    ASSERT_FALSE(render.textures.empty());
    const auto& tex = render.textures.begin()->second;
    EXPECT_EQ(tex.source, "");
    bool covered = false;
    for (size_t i = 0; i < tex.pixels.size(); i += 4) {
        ASSERT_EQ(tex.pixels[i], 255);
        ASSERT_EQ(tex.pixels[i + 1], 255);
        ASSERT_EQ(tex.pixels[i + 2], 255);
        covered |= tex.pixels[i + 3] > 200;
    }
    EXPECT_TRUE(covered);
    // Drawing the same text again makes no new texture.
    const int generated = render.generated;
    Frame();
    EXPECT_EQ(render.generated, generated);
}

TEST_F(LayoutTest, PromptFontHasEveryGlyphTheInputLookupReturns) {
    const std::string path = AssetPath("promptfont/promptfont.ttf");
    std::vector<unsigned> cps;
    for (unsigned c = 0xFF21; c <= 0xFF3A; ++c)
        cps.push_back(c); // A to Z
    for (unsigned c = 0xFF10; c <= 0xFF19; ++c)
        cps.push_back(c); // digits
    for (unsigned c = 0x2460; c <= 0x246B; ++c)
        cps.push_back(c); // F1 to F12
    for (unsigned c :
         {0x242E, 0x242F, 0x242D, 0x242B, 0x243A, 0x242C, 0x2430, 0x2431, 0x2432, 0x2434, 0x2435, 0x2436,
          0x2437, 0x2438, 0x2439, 0x23F5, 0x23F4, 0x23F7, 0x23F6, 0x2433, 0x2429, // named keys
          0x21A7, 0x21A6, 0x21A4, 0x21A5, 0x21FA, 0x21F9, 0x21FB, 0x21BA, 0x21BB, 0x2198, 0x2199, 0x219F,
          0x21A1, 0x219E, 0x21A0, 0x21E5, 0x2276, 0x2277, 0x2278, 0x2279, 0x21E7, // buttons
          0x21C0, 0x21BC, 0x21C2, 0x21BE, 0x21C1, 0x21BD, 0x21C3, 0x21BF, 0x2196, 0x21DC, 0x2197, 0x21DD})
        cps.push_back(c);
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(lib, path.c_str(), 0, &face), 0);
    EXPECT_STREQ(face->family_name, "promptfont");
    FT_Set_Pixel_Sizes(face, 0, 32);
    for (unsigned c : cps) {
        FT_UInt g = FT_Get_Char_Index(face, c);
        ASSERT_NE(g, 0u) << std::hex << c;
        ASSERT_EQ(FT_Load_Glyph(face, g, FT_LOAD_RENDER), 0) << std::hex << c;
        EXPECT_GT(face->glyph->bitmap.width, 10u) << std::hex << c;
    }
    FT_Done_FreeType(lib);
    // Drawn as text in the family "promptfont"; key names it lacks come from the primary face.
    ASSERT_TRUE(Rml::LoadFontFace(path));
    Load("#p { font-family: promptfont; font-size: 32px; } #i { font-size: 32px; }",
         "<div id='p'>F13</div><div id='i'>F13</div><div id='g' style='font-family: "
         "promptfont'>\xE2\x86\xA7</div>");
    EXPECT_EQ(TextOf(Get("p"))->GetOffsetWidth(), TextOf(Get("i"))->GetOffsetWidth());
    EXPECT_GT(TextOf(Get("g"))->GetOffsetWidth(), 10);
}

TEST_F(LayoutTest, ChangedTextIsLaidOutAndDrawnAnew) {
    Load("#t { width: 300px; }",
         "<div id='t'>Some words here</div><div id='f' style='display: flex'>abc</div>");
    auto* text = static_cast<Rml::ElementText*>(TextOf(Get("t")));
    auto* flex_text = static_cast<Rml::ElementText*>(TextOf(Get("f")));
    Frame();
    auto glyph_quads = [&] {
        int n = 0;
        for (const auto& d : render.draws)
            if (d.texture > 1) n += static_cast<int>(d.indices.size()) / 6;
        return n;
    };
    EXPECT_EQ(glyph_quads(), 13 + 3);
    text->SetText("   ");
    flex_text->SetText("xy");
    Frame();
    EXPECT_EQ(glyph_quads(), 2);
    EXPECT_EQ(text->GetOffsetWidth(), 0);
    EXPECT_NEAR(flex_text->GetOffsetWidth(), ReferenceWidth("xy", 16), 0.05f);
}

TEST_F(LayoutTest, FlexRowAlignsFirstBaselines) {
    Load("body { margin: 0; } #f { display: flex; align-items: baseline; width: 400px; } "
         "#a { font-size: 16px; line-height: 20px; } #b { font-size: 32px; line-height: 40px; padding-top: "
         "6px; } "
         "#c { width: 10px; height: 30px; }",
         "<div id='f'><div id='a'>small</div><div id='b'>Large</div><div id='c'/></div>");
    auto baseline = [&](const char* id, int size, float line) {
        auto [ascent, descent] = ReferenceMetrics(size);
        Rml::Element* t = TextOf(Get(id));
        return t->GetAbsoluteOffset().y + (line - (ascent + descent)) * 0.5f + ascent;
    };
    const float b = baseline("b", 32, 40);
    EXPECT_NEAR(baseline("a", 16, 20), b, 0.01f);
    // A box without text aligns its bottom edge with the baseline.
    EXPECT_NEAR(Get("c")->GetAbsoluteOffset().y + 30, b, 0.01f);
    EXPECT_EQ(Get("b")->GetAbsoluteOffset().y, 0); // it reaches highest above the baseline
}

TEST_F(LayoutTest, WordBreakSplitsOverlongWords) {
    Load(".w { width: 60px; } #b { word-break: break-all; } #k { word-break: break-word; }",
         "<div class='w' id='n'>abcdefghijklmnopqrstuvwxyz</div><div class='w' "
         "id='b'>abcdefghijklmnopqrstuvwxyz</div>"
         "<div class='w' id='k'>ab abcdefghijklmnopqrstuvwxyz</div>");
    // Normal: one line sticking out.
    EXPECT_EQ(Get("n")->GetOffsetHeight(), 20);
    EXPECT_NEAR(TextOf(Get("n"))->GetOffsetWidth(), ReferenceWidth("abcdefghijklmnopqrstuvwxyz", 16), 0.05f);
    // Split between characters: several lines, none wider than the box.
    EXPECT_GE(Get("b")->GetOffsetHeight(), 60);
    EXPECT_LE(TextOf(Get("b"))->GetOffsetWidth(), 60.01f);
    EXPECT_GE(Get("k")->GetOffsetHeight(), 60);
    EXPECT_LE(TextOf(Get("k"))->GetOffsetWidth(), 60.01f);
    Frame();
}

TEST_F(LayoutTest, BadFontsAndSizesFailQuietly) {
    system.logs.clear();
    EXPECT_FALSE(Rml::LoadFontFace("/nonexistent/font.ttf"));
    EXPECT_EQ(system.logs.size(), 1u);
    const Rml::byte junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(Rml::LoadFontFace(junk, sizeof junk, "Junk", Rml::Style::FontStyle::Normal));
    EXPECT_EQ(system.logs.size(), 2u);
    Load("#z { font-size: 0; } #h { font-size: 5000px; }", "<div id='z'>zero</div><div id='h'>x</div>");
    EXPECT_EQ(TextOf(Get("z"))->GetOffsetWidth(), 0);
    Frame();
}

// Inline layout, case by case: a few words of fixture each, with the box of one element (relative
// to the container "p") and the number of 20 px lines the container holds.
TEST_F(LayoutTest, InlineLayoutCases) {
    const float space = ReferenceWidth(" ", 16);
    const struct {
        const char* what;
        const char* rcss;
        const char* body;
        const char* id;
        std::function<float()> x; // expected left edge of the border box
        float y;
        int lines;
    } cases[] = {
        {"an element's start moves with its first word to the next line",
         "#p { width: 60px; } #s { margin-left: 5px; border-left: 2px solid; padding-left: 10px; }",
         "<div id='p'>alpha <span id='s'>beta</span></div>", "s", [] { return 5.f; }, 20, 2},
        {"a run without a break opportunity stays whole across an element's start", "#p { width: 60px; }",
         "<div id='p'>aaaaaaaaaaaa<span id='s'>bbbb</span></div>", "s",
         [] { return ReferenceWidth("aaaaaaaaaaaa", 16); }, 0, 1},
        {"white space collapses across element boundaries", "",
         "<div id='p'><span id='a'>one </span> <span id='s'>two</span></div>", "s",
         [] { return ReferenceWidth("one", 16) + ReferenceWidth(" ", 16); }, 0, 1},
        {"a trailing break adds no line", "", "<div id='p'>text<br /></div>", "p", [] { return 0.f; }, 0, 1},
        {"two trailing breaks add one line", "", "<div id='p'>text<br /><br /></div>", "p",
         [] { return 0.f; }, 0, 2},
        {"a trailing newline under pre adds no line", "#p { white-space: pre; }", "<div id='p'>abc\n</div>",
         "p", [] { return 0.f; }, 0, 1},
        {"a tab under pre advances to the next tab stop", "#p { white-space: pre; }",
         "<div id='p'>a\t<span id='s'>b</span></div>", "s", [space] { return 8 * space; }, 0, 1},
        {"an inline-block sits on its text baseline", "#s { display: inline-block; }",
         "<div id='p'>text <span id='s'>Button</span> more</div>", "s",
         [] { return ReferenceWidth("text ", 16); }, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Load("body { margin: 0; } " + std::string(c.rcss), c.body);
        const Rect p = Border("p");
        const Rect e = Border(c.id);
        EXPECT_NEAR(e.x - p.x, c.x(), 0.05f);
        EXPECT_NEAR(e.y - p.y, c.y, 0.05f);
        EXPECT_EQ(p.h, 20.f * static_cast<float>(c.lines));
        context->UnloadAllDocuments();
        context->Update();
    }
}

// Ascent and descent are rounded to the nearest pixel: an inline box is as tall as a browser's.
TEST_F(LayoutTest, InlineBoxesUseMetricsRoundedToNearest) {
    for (int size : {13, 14, 18, 20, 28}) {
        SCOPED_TRACE(size);
        Load("body { margin: 0; } #s { font-size: " + std::to_string(size) + "px; }",
             "<div id='p'><span id='s'>Height</span></div>");
        auto [ascent, descent] = ReferenceMetrics(size);
        EXPECT_NEAR(Get("s")->GetBox().GetSize().y, ascent + descent, 0.01f);
        context->UnloadAllDocuments();
        context->Update();
    }
}

} // namespace
