// Drawing: box geometry, per-side colours, scissoring of clipped overflow, transforms, opacity,
// images and vector images through the render interface.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "layout_support.h"

namespace {

using rmltest::LayoutTest;

// The untextured draws of a frame, merged.
struct Plain {
    size_t vertices = 0, indices = 0;
    std::vector<Rml::Colourb> colours;
};
Plain PlainGeometry(const RmlTesting::RecordingRenderInterface& r) {
    Plain p;
    for (const auto& d : r.draws)
        if (d.texture == 0) {
            p.vertices += d.vertices.size();
            p.indices += d.indices.size();
            for (const auto& v : d.vertices)
                p.colours.push_back(v.colour);
        }
    return p;
}

bool Has(const std::vector<Rml::Colourb>& cs, Rml::Colourb c) {
    return std::find(cs.begin(), cs.end(), c) != cs.end();
}

TEST_F(LayoutTest, BoxGeometryCountsForBordersAndRadii) {
    struct Case {
        const char* rcss;
        size_t vertices, indices;
    };
    // Square corners: a background quad and one quad per border side. Rounded corners of radius r
    // get 2m arc segments (m = ceil(r / 4), 1 to 8): the background becomes a fan over the inner
    // contour (4 (2m + 1) points and a centre), each side a strip from corner middle to corner
    // middle (2 (2 (m + 1)) vertices, 2m + 1 quads), and each corner a one-pixel fading fringe
    // (2 (2m + 1) vertices, 2m quads).
    const Case cases[] = {
        {"background-color: red;", 4, 6},
        {"border: 2px blue;", 16, 24},
        {"background-color: red; border: 2px blue;", 20, 30},
        {"background-color: red; border-radius: 10px;", 29 + 56, 84 + 144},
        {"background-color: red; border: 2px blue; border-radius: 10px;", 29 + 64 + 56, 84 + 168 + 144},
        {"background-color: red; border-radius: 4px 0 0 0;", 4 * 1 + 2 + 1 + 6, 3 * (4 + 2) + 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rcss);
        Load(std::string("body { margin: 0; } #b { width: 100px; height: 50px; ") + c.rcss + " }",
             "<div id='b'/>");
        Frame();
        Plain p = PlainGeometry(render);
        EXPECT_EQ(p.vertices, c.vertices);
        EXPECT_EQ(p.indices, c.indices);
        context->UnloadDocument(document);
        context->Update();
    }
}

TEST_F(LayoutTest, BordersCarryPerSideColoursAndOpacity) {
    Load("body { margin: 0; } #b { width: 40px; height: 40px; border-width: 1px; "
         "border-color: #ff0000 #00ff00 #0000ff #ffff00; background-color: #808080; opacity: 0.5; } "
         "#h { visibility: hidden; width: 10px; height: 10px; background-color: white; } "
         "#n { display: none; width: 10px; height: 10px; background-color: white; }",
         "<div id='b'/><div id='h'/><div id='n'/>");
    Frame();
    Plain p = PlainGeometry(render);
    // Straight alpha: the colour stays, alpha halves.
    EXPECT_TRUE(Has(p.colours, Rml::Colourb(255, 0, 0, 128)));
    EXPECT_TRUE(Has(p.colours, Rml::Colourb(0, 255, 0, 128)));
    EXPECT_TRUE(Has(p.colours, Rml::Colourb(0, 0, 255, 128)));
    EXPECT_TRUE(Has(p.colours, Rml::Colourb(255, 255, 0, 128)));
    EXPECT_TRUE(Has(p.colours, Rml::Colourb(128, 128, 128, 128)));
    EXPECT_FALSE(
        Has(p.colours, Rml::Colourb(255, 255, 255, 255))); // hidden and undisplayed boxes draw nothing
    // The rasterised picture: the grey shows through at half strength over black.
    auto px = render.Rasterise(100, 100);
    EXPECT_NEAR(px[(20 * 100 + 20) * 4], 64, 2);
}

TEST_F(LayoutTest, InlineElementOverSeveralLinesIsPaintedPerLine) {
    Load("body { margin: 0; } #p { width: 100px; } #x { display: inline-block; width: 60px; height: 10px; } "
         "#s { background-color: #ff0000; }",
         "<div id='p'><span id='x'></span> <span id='s'>b b b b b b b b b b b b b b</span></div>");
    ASSERT_GT(Get("s")->GetBox().GetSize().y, 30.f); // over two lines at least
    Frame();
    auto px = render.Rasterise(100, 100);
    auto red = [&](int x, int y) { return px[static_cast<size_t>((y * 100 + x) * 4)] > 200; };
    // Under the box before the span on the first line: not the span's background.
    EXPECT_FALSE(red(30, 12));
    // The span's own pieces: after the box on the first line, from the start of the second.
    EXPECT_TRUE(red(68, 12));
    EXPECT_TRUE(red(3, 30));
}

TEST_F(LayoutTest, ClippedOverflowSetsNestedScissorRegions) {
    Load("body { margin: 0; } #outer { position: absolute; left: 10px; top: 20px; width: 200px; height: "
         "100px; "
         "overflow: hidden; border: 5px; } "
         "#inner { margin-left: 50px; width: 300px; height: 300px; overflow: auto; } "
         ".c { width: 400px; height: 20px; background-color: red; } #after { height: 10px; background-color: "
         "blue; }",
         "<div id='outer'><div id='inner'><div class='c' id='c1'/></div></div><div id='after'/>");
    Frame();
    bool saw_inner = false, saw_after = false;
    for (const auto& d : render.draws) {
        for (const auto& v : d.vertices) {
            if (v.colour == Rml::Colourb(255, 0, 0, 255)) {
                // Inside both: the outer padding box (15, 25, 200 x 100) cut by the inner one (65.., 25..).
                EXPECT_TRUE(d.scissor_enabled);
                EXPECT_EQ(d.scissor[0], 65);
                EXPECT_EQ(d.scissor[1], 25);
                EXPECT_EQ(d.scissor[2], 150);
                EXPECT_EQ(d.scissor[3], 100);
                saw_inner = true;
            }
            if (v.colour == Rml::Colourb(0, 0, 255, 255)) {
                EXPECT_FALSE(d.scissor_enabled);
                saw_after = true;
            }
        }
    }
    EXPECT_TRUE(saw_inner);
    EXPECT_TRUE(saw_after);
}

TEST_F(LayoutTest, TransformsReachTheRenderInterface) {
    Load("body { margin: 0; } #t { position: absolute; left: 100px; top: 50px; width: 40px; height: 20px; "
         "background-color: red; transform: translateX(-50%) rotate(90deg); } #plain { height: 5px; "
         "background-color: blue; }",
         "<div id='plain'/><div id='t'/>");
    Frame();
    bool saw = false;
    for (const auto& d : render.draws) {
        if (d.vertices.empty()) continue;
        if (d.vertices[0].colour == Rml::Colourb(255, 0, 0, 255)) {
            // Rotation about the centre (120, 60) after a 20 px shift left: the centre maps to (100, 60).
            const float* m = d.transform.values;
            float cx = 120, cy = 60;
            EXPECT_NEAR(m[0] * cx + m[4] * cy + m[12], 100, 0.01);
            EXPECT_NEAR(m[1] * cx + m[5] * cy + m[13], 60, 0.01);
            EXPECT_NEAR(m[1], 1, 1e-5); // 90 degrees
            saw = true;
        } else {
            EXPECT_EQ(d.transform, Rml::Matrix4f::Identity());
        }
    }
    EXPECT_TRUE(saw);
}

TEST_F(LayoutTest, CompatibilityInterfaceConventions) {
    RmlTesting::RecordingRenderInterface r;
    Rml::RenderInterface* adapted = r.GetAdaptedInterface();
    Rml::TextureHandle h = 99;
    Rml::byte pixel[4] = {1, 2, 3, 4};
    EXPECT_TRUE(adapted->GenerateTexture(h, pixel, {0, 5}));
    EXPECT_EQ(h, 0u);
    EXPECT_TRUE(adapted->GenerateTexture(h, pixel, {1, 1}));
    EXPECT_GE(h, 2u);
    Rml::Vector2i dims;
    EXPECT_TRUE(adapted->LoadTexture(h, dims, "nobody-gave-this"));
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(dims, Rml::Vector2i(1, 1));
    // The base class's compiled-geometry calls do nothing and report "not compiled".
    EXPECT_EQ(r.CompileGeometry(nullptr, 0, nullptr, 0, 0), 0u);
}

TEST_F(LayoutTest, ImagesLoadByTheirSourceOnceAndReloadAfterRelease) {
    render.AddImage("?/mods/thumb", {4, 2}, std::vector<Rml::byte>(4 * 2 * 4, 200));
    Load("body { margin: 0; } img { display: inline-block; } #tinted { image-color: #ff000080; }",
         "<img id='a' src='?/mods/thumb'/><img id='b' src='?/mods/thumb' width='40'/>"
         "<img id='c' src='pictures/x.png'/><img id='e' src=''/><img id='tinted' src='?/mods/thumb'/>");
    // In-memory sources pass unchanged, others are joined with the document's URL; the empty
    // source loads nothing. One load per source.
    EXPECT_EQ(render.loads, (std::vector<std::string>{"?/mods/thumb", "pictures/x.png"}));
    EXPECT_EQ(rmltest::Rect({Get("a")->GetOffsetWidth(), Get("a")->GetOffsetHeight(), 0, 0}),
              (rmltest::Rect{4, 2, 0, 0}));
    EXPECT_EQ(Get("b")->GetOffsetWidth(), 40);
    EXPECT_EQ(Get("b")->GetOffsetHeight(), 20); // the image's own ratio
    EXPECT_EQ(Get("c")->GetOffsetWidth(), 1);   // the host's 1 x 1 invisible placeholder
    EXPECT_EQ(Get("e")->GetOffsetWidth(), 0);
    Frame();
    int textured = 0;
    bool tinted = false;
    for (const auto& d : render.draws)
        if (d.texture >= 1 && render.textures.count(d.texture) &&
            !render.textures.at(d.texture).source.empty()) {
            textured += static_cast<int>(d.indices.size()) / 6;
            for (const auto& v : d.vertices)
                tinted |= v.colour == Rml::Colourb(255, 0, 0, 128);
        }
    EXPECT_EQ(textured, 3);
    EXPECT_TRUE(tinted);
    // Released: the host is told, and the next frame loads the source again.
    Rml::ReleaseTexture("?/mods/thumb");
    EXPECT_EQ(render.releases.size(), 1u);
    Frame();
    EXPECT_EQ(std::count(render.loads.begin(), render.loads.end(), "?/mods/thumb"), 2);
}

TEST_F(LayoutTest, VectorImagesRasteriseAtTheirSizeWithCurrentColour) {
    const std::string dir = ::testing::TempDir();
    {
        std::ofstream(dir + "/icon.svg")
            << "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='5' viewBox='0 0 10 5'>"
               "<rect width='10' height='5' fill='currentColor'/></svg>";
        std::ofstream(dir + "/broken.svg") << "<svg <<< this is not xml";
    }
    system.logs.clear();
    std::string rml =
        "<rml><head><style>body { margin: 0; display: block; } svg { display: block; } "
        "#i { width: 40px; color: #00ff00; } #e { width: 10px; height: 10px; }</style></head><body>"
        "<svg id='i' src='icon.svg'/><svg id='b' src='broken.svg'/><svg id='m' src='missing.svg'/>"
        "<svg id='e' src=''/></body></rml>";
    document = context->LoadDocumentFromMemory(rml, dir + "/page.rml");
    ASSERT_NE(document, nullptr);
    document->Show();
    Frame();
    EXPECT_EQ(Get("i")->GetOffsetWidth(), 40);
    EXPECT_EQ(Get("i")->GetOffsetHeight(), 20); // intrinsic ratio from the file
    EXPECT_EQ(system.logs.size(), 2u);          // the broken and the missing file, once each
    // One texture of the element's size, in the element's colour (currentColor).
    const RmlTesting::RecordingRenderInterface::Texture* raster = nullptr;
    for (const auto& [h, t] : render.textures)
        if (t.dimensions == Rml::Vector2i(40, 20)) raster = &t;
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(raster->pixels[(10 * 40 + 20) * 4 + 0], 0);
    EXPECT_EQ(raster->pixels[(10 * 40 + 20) * 4 + 1], 255);
    EXPECT_EQ(raster->pixels[(10 * 40 + 20) * 4 + 3], 255);
    const int generated = render.generated;
    Frame();
    EXPECT_EQ(render.generated, generated); // unchanged: no new raster
    Get("i")->SetProperty("color", "red");
    Frame();
    EXPECT_EQ(render.generated, generated + 1);
    EXPECT_EQ(system.logs.size(), 2u);
}

// Image and vector-image sources that cannot be read (a folder, a missing file, a file that
// is no image) give one warning naming the document and the source and draw nothing; no
// exception leaves the library, also when the host's image loader throws while reading.
TEST_F(LayoutTest, UnreadableImageSourcesWarnAndDrawNothing) {
    std::string dir = ::testing::TempDir() + "rml-sources-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::filesystem::create_directory(dir + "/folder.svg");
    std::ofstream(dir + "/text.svg") << "plain text, no image";
    // A host loader as simple as they come: reads the file through a standard stream, which
    // throws when the source is a folder.
    render.on_load = [](const std::string& source) {
        std::ifstream in(source, std::ios::binary);
        if (in) std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    struct Case {
        const char* markup;
        const char* source; // as named in the warning; "." is the document's own folder
    };
    const Case cases[] = {
        {"<svg id='a' src='folder.svg'/>", "folder.svg"},   {"<svg id='b' src='.'/>", "."},
        {"<svg id='c' src='missing.svg'/>", "missing.svg"}, {"<svg id='d' src='text.svg'/>", "text.svg"},
        {"<img id='e' src='folder.svg'/>", "folder.svg"},   {"<img id='f' src='.'/>", "."},
    };
    const std::string page = dir + "/page.rml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markup);
        system.logs.clear();
        const std::string rml =
            "<rml><head><style>body { display: block; } svg, img { display: block; width: 8px; "
            "height: 8px; }</style></head><body>" +
            std::string(c.markup) + "</body></rml>";
        const size_t draws_before = render.draws.size();
        try {
            document = context->LoadDocumentFromMemory(rml, page);
            ASSERT_NE(document, nullptr);
            document->Show();
            Frame();
            Frame();
        } catch (const std::exception& e) {
            FAIL() << "an exception left the library: " << e.what();
        }
        ASSERT_EQ(system.logs.size(), 1u) << (system.logs.empty() ? "" : system.logs[0]);
        const std::string named =
            std::string(c.source) == "." ? "'" + dir + "'" : "/" + std::string(c.source) + "'";
        EXPECT_NE(system.logs[0].find(named), std::string::npos) << system.logs[0];
        EXPECT_NE(system.logs[0].find("of document '" + page + "'"), std::string::npos) << system.logs[0];
        for (size_t i = draws_before; i < render.draws.size(); ++i)
            EXPECT_EQ(render.draws[i].texture, 0u);
        document->Close();
        Frame();
    }
    render.on_load = nullptr;
    std::filesystem::remove_all(dir);
}

// Documents, style sheets and fonts named by a folder are refused with a message.
TEST_F(LayoutTest, FoldersNamedAsDocumentsStyleSheetsAndFontsAreRefused) {
    const std::string dir = ::testing::TempDir();
    system.logs.clear();
    try {
        EXPECT_EQ(context->LoadDocument(dir), nullptr);
        EXPECT_EQ(Rml::Factory::InstanceStyleSheetFile(dir), nullptr);
        EXPECT_FALSE(Rml::LoadFontFace(dir));
    } catch (const std::exception& e) {
        FAIL() << "an exception left the library: " << e.what();
    }
    ASSERT_EQ(system.logs.size(), 3u);
    for (const std::string& line : system.logs)
        EXPECT_NE(line.find("Is a directory"), std::string::npos) << line;
}

} // namespace
