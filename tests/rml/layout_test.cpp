// Layout: block flow, flexible boxes, absolute placement, overflow and scrolling, transforms in
// hit testing, incremental relayout and hostile input.

#include "layout_support.h"

namespace {

using rmltest::LayoutTest;
using rmltest::Rect;

TEST_F(LayoutTest, BlockBoxesStackWithEdgesPercentagesAndBoxSizing) {
    Load("body { width: 400px; padding: 10px; margin: 0; } "
         "#a { height: 50px; margin: 5px; border: 2px; padding: 3px; } "
         "#b { width: 50%; height: 20px; padding: 2px; border: 1px; } "
         "#c { width: 50%; height: 20px; padding: 2px; border: 1px; box-sizing: border-box; } "
         "#d { width: 100px; margin: 0 auto; height: 10px; } "
         "#e { min-height: 30px; max-width: 60px; }",
         "<div id='a'/><div id='b'/><div id='c'/><div id='d'/><div id='e'/>");
    // The body's content box starts at (10, 10) and is 400 wide.
    EXPECT_EQ(Border("a"), (Rect{15, 15, 390, 60}));
    EXPECT_EQ(Border("b"), (Rect{10, 80, 206, 26}));
    EXPECT_EQ(Border("c"), (Rect{10, 106, 200, 20}));
    EXPECT_EQ(Border("d"), (Rect{160, 126, 100, 10}));
    EXPECT_EQ(Border("e"), (Rect{10, 136, 60, 30}));
    Rml::Element* a = Get("a");
    EXPECT_EQ(a->GetClientWidth(), 390 - 4);
    EXPECT_EQ(a->GetBox().GetSize().x, 380);
}

TEST_F(LayoutTest, DocumentsSitInTheContext) {
    Load("body { width: 200px; margin: 0 auto; }", "<div id='a' style='height: 10px'/>");
    EXPECT_EQ(Border("a"), (Rect{300, 0, 200, 10}));
    EXPECT_EQ(document->GetOffsetHeight(), 600); // at least as tall as the context
    Load("body { position: absolute; right: 10px; bottom: 20px; width: 100px; height: 50px; margin: 0; }",
         "<div id='b' style='height: 10px'/>");
    EXPECT_EQ(Border("b"), (Rect{690, 530, 100, 10}));
    context->SetDimensions({400, 300});
    context->Update();
    EXPECT_EQ(Border("b"), (Rect{290, 230, 100, 10}));
}

TEST_F(LayoutTest, WhiteSpaceBetweenBlocksTakesNoRoom) {
    Load("body { margin: 0; } .b { height: 10px; }",
         "\n  <div id='p'>\n    <div class='b' id='one'/>\n    <div class='b' id='two'/>\n  </div>\n"
         "  <div id='q'>  <span id='s'>text</span>\n  <div class='b' id='three'/> </div>");
    EXPECT_EQ(Border("one").y, 0);
    EXPECT_EQ(Border("two").y, 10);
    EXPECT_EQ(Border("p").h, 20);
    // A run with text keeps its line; the white space after the last block does not add one.
    EXPECT_EQ(Border("three").y, 20 + 20);
    EXPECT_EQ(Border("q").h, 30);
}

TEST_F(LayoutTest, FlexRowResolvesGrowShrinkAndBasis) {
    struct Case {
        const char* name;
        const char* rcss;
        Rect a, b, c;
    };
    const Case cases[] = {
        {"grow",
         "#f { width: 300px; } #a { flex: 1 1 100px; } #b { flex: 2 1 50px; } #c { width: 60px; flex: 0 0 "
         "auto; }",
         {0, 0, 130, 20},
         {130, 0, 110, 20},
         {240, 0, 60, 20}},
        // Shrinking is weighted by shrink factor times basis: 150 and 450 of 600 share the 100 px.
        {"shrink",
         "#f { width: 200px; } #a { flex: 0 1 150px; } #b { flex: 0 3 150px; } #c { flex: 0 0 0px; }",
         {0, 0, 125, 20},
         {125, 0, 75, 20},
         {200, 0, 0, 20}},
        // A max-width freezes an item; the rest goes to the others.
        {"clamped",
         "#f { width: 300px; } #a { flex: 1; max-width: 50px; } #b { flex: 1; } #c { flex: 1; }",
         {0, 0, 50, 20},
         {50, 0, 125, 20},
         {175, 0, 125, 20}},
        {"gap and justify",
         "#f { width: 300px; column-gap: 10px; justify-content: space-between; } "
         "#a, #b, #c { width: 50px; }",
         {0, 0, 50, 20},
         {125, 0, 50, 20},
         {250, 0, 50, 20}},
        {"reverse",
         "#f { width: 300px; flex-direction: row-reverse; } #a, #b, #c { width: 50px; }",
         {250, 0, 50, 20},
         {200, 0, 50, 20},
         {150, 0, 50, 20}},
        {"auto margins",
         "#f { width: 300px; } #a, #b, #c { width: 50px; } #b { margin-left: auto; }",
         {0, 0, 50, 20},
         {200, 0, 50, 20},
         {250, 0, 50, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(std::string("body { margin: 0; } #f { display: flex; height: 20px; } ") + c.rcss,
             "<div id='f'><div id='a'/><div id='b'/><div id='c'/></div>");
        EXPECT_EQ(Border("a"), c.a);
        EXPECT_EQ(Border("b"), c.b);
        EXPECT_EQ(Border("c"), c.c);
        context->UnloadDocument(document);
        context->Update();
    }
}

TEST_F(LayoutTest, FlexItemsDoNotShrinkBelowTheirContent) {
    // #a holds a 20 px box, #b six 30 px rows. Column cases: a 200 x 100 column; row cases: a
    // 100 x 20 row.
    struct Case {
        const char* name;
        const char* rcss;
        Rect a, b;
        float b_scroll_range = -1.f; // how far #b scrolls (< 0: not checked)
    };
    const char* column = "#f { flex-direction: column; width: 200px; height: 100px; } ";
    const char* row = "#f { width: 100px; height: 20px; } ";
    const Case cases[] = {
        // The list clips and scrolls, so it may shrink; the header keeps its content height.
        {"a column whose content overflows keeps its header's height",
         "COL #b { overflow: auto; }",
         {0, 0, 200, 20},
         {0, 20, 200, 80},
         100},
        // Both shrink by their share of the 100 px overflow (weighted by 20 and 180).
        {"min-height: 0 lets the header shrink",
         "COL #a { min-height: 0; } #b { overflow: auto; }",
         {0, 0, 200, 10},
         {0, 10, 200, 90},
         90},
        {"overflow hidden lets the header shrink",
         "COL #a { overflow: hidden; } #b { overflow: auto; }",
         {0, 0, 200, 10},
         {0, 10, 200, 90},
         90},
        {"a specified height below the content caps the minimum",
         "COL #a { height: 10px; } #b { overflow: auto; }",
         {0, 0, 200, 10},
         {0, 10, 200, 90},
         90},
        {"a specified height above the content does not raise the minimum",
         "COL #a { height: 60px; } #b { height: 90px; flex-shrink: 0; }",
         {0, 0, 200, 20},
         {0, 20, 200, 90}},
        // Equal shares of 50 would cut the 60 px content: the header keeps 60, the list gets the rest.
        {"a zero basis in a column does not go below the content",
         "COL #a, #b { flex: 1 1 0; } #a1 { height: 60px; } #b { overflow: auto; }",
         {0, 0, 200, 60},
         {0, 60, 200, 40},
         140},
        {"a zero basis in a row does not go below the content",
         "ROW #a, #b { flex: 1 1 0; } #a1 { width: 60px; }",
         {0, 0, 60, 20},
         {60, 0, 40, 20}},
        {"a specified width below the content caps the minimum",
         "ROW #a { width: 30px; } #a1 { width: 60px; } #b { width: 90px; }",
         {0, 0, 30, 20},
         {30, 0, 70, 20}},
        {"a specified width above the content does not raise the minimum",
         "ROW #a { width: 60px; } #b { width: 90px; flex-shrink: 0; }",
         {0, 0, 20, 20},
         {20, 0, 90, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string rcss = c.rcss;
        const bool is_column = rcss.compare(0, 3, "COL") == 0;
        rcss = std::string(is_column ? column : row) + rcss.substr(3);
        std::string rows;
        for (int i = 0; i < 6; ++i)
            rows += "<div class='row'/>";
        Load("body { margin: 0; } #f { display: flex; } #a1 { width: 20px; height: 20px; } .row { height: "
             "30px; } " +
                 rcss,
             "<div id='f'><div id='a'><div id='a1'/></div><div id='b'>" + rows + "</div></div>");
        EXPECT_EQ(Border("a"), c.a);
        EXPECT_EQ(Border("b"), c.b);
        if (c.b_scroll_range >= 0) {
            Get("b")->SetScrollTop(10000);
            EXPECT_EQ(Get("b")->GetScrollTop(), c.b_scroll_range);
        }
        context->UnloadDocument(document);
        context->Update();
    }
}

TEST_F(LayoutTest, FlexRowItemKeepsItsLongestWord) {
    // The word is wider than the row: with the automatic minimum the item keeps the word's width
    // and its neighbour gives up all of its own; with min-width: 0 both shrink.
    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "min-width: auto" : "min-width: 0");
        Load(std::string("body { margin: 0; } #f { display: flex; width: 100px; height: 20px; } "
                         "#b { flex: 0 1 100px; } #ref { display: inline-block; } ") +
                 (automatic ? "" : "#a { min-width: 0; }"),
             "<div id='f'><div id='a'>Incomprehensibilities</div><div id='b'/></div><span "
             "id='ref'>Incomprehensibilities</span>");
        const float word = Border("ref").w;
        ASSERT_GT(word, 100);
        if (automatic) {
            EXPECT_EQ(Border("a"), (Rect{0, 0, word, 20}));
            EXPECT_EQ(Border("b"), (Rect{word, 0, 0, 20}));
        } else {
            EXPECT_LT(Border("a").w, word);
            EXPECT_GT(Border("b").w, 0);
            EXPECT_NEAR(Border("a").w + Border("b").w, 100, 0.01);
        }
        context->UnloadDocument(document);
        context->Update();
    }
}

TEST_F(LayoutTest, FlexColumnAlignsAndStretches) {
    Load("body { margin: 0; } #f { display: flex; flex-direction: column; width: 200px; height: 300px; "
         "justify-content: center; align-items: center; row-gap: 10px; } "
         "#a { width: 50px; height: 40px; } #b { height: 60px; align-self: stretch; } "
         "#c { width: 20px; height: 20px; margin: 0 0 0 auto; }",
         "<div id='f'><div id='a'/><div id='b'/><div id='c'/></div>");
    // 40 + 60 + 20 + 2 gaps = 140; 160 free, 80 before.
    EXPECT_EQ(Border("a"), (Rect{75, 80, 50, 40}));
    EXPECT_EQ(Border("b"), (Rect{0, 130, 200, 60}));
    EXPECT_EQ(Border("c"), (Rect{180, 200, 20, 20}));
}

TEST_F(LayoutTest, FlexWrapBreaksLinesAndAlignsContent) {
    Load("body { margin: 0; } #f { display: flex; flex-wrap: wrap; width: 250px; height: 100px; gap: 10px; "
         "align-content: flex-start; } #f div { width: 100px; height: 30px; } #c { flex-grow: 1; }",
         "<div id='f'><div id='a'/><div id='b'/><div id='c'/></div>");
    EXPECT_EQ(Border("a"), (Rect{0, 0, 100, 30}));
    EXPECT_EQ(Border("b"), (Rect{110, 0, 100, 30}));
    EXPECT_EQ(Border("c"), (Rect{0, 40, 250, 30})); // alone on its line, grown to fill it
}

TEST_F(LayoutTest, FlexWrapReverseMirrorsLinesWithinTheContainer) {
    Load("body { margin: 0; } #f { display: flex; flex-wrap: wrap-reverse; width: 100px; height: 100px; "
         "align-content: flex-start; } #f div { width: 60px; height: 20px; }",
         "<div id='f'><div id='a'/><div id='b'/></div>");
    // The first line sits at the cross start, which is the container's bottom edge.
    EXPECT_EQ(Border("a"), (Rect{0, 80, 60, 20}));
    EXPECT_EQ(Border("b"), (Rect{0, 60, 60, 20}));
}

TEST_F(LayoutTest, FlexItemWithUnresolvablePercentHeightIsNotStretched) {
    Load("body { margin: 0; } #f { display: flex; width: 200px; } #a { width: 50px; height: 50%; } "
         "#b { width: 50px; height: 40px; }",
         "<div id='f'><div id='a'/><div id='b'/></div>");
    // 50% of an auto height behaves as auto for the item's own size and does not stretch it.
    EXPECT_EQ(Border("a"), (Rect{0, 0, 50, 0}));
    EXPECT_EQ(Border("f").h, 40);
}

TEST_F(LayoutTest, StructuralSelectorsDoNotSeeScrollBarParts) {
    Load("body { margin: 0; } #list { overflow-y: scroll; height: 50px; width: 100px; } "
         "#list div { height: 10px; } #list div:last-child { height: 7px; } #only div:only-child { height: "
         "9px; }",
         "<div id='list'><div id='x1'/><div id='x2'/></div><div id='only' style='overflow: auto; height: "
         "30px;'>"
         "<div id='y'/></div>");
    EXPECT_EQ(Border("x1").h, 10);
    EXPECT_EQ(Border("x2").h, 7);
    EXPECT_EQ(Border("y").h, 9);
}

TEST_F(LayoutTest, BorderShorthandWithoutWidthIsMedium) {
    Load("body { margin: 0; } #a { border: solid #000; width: 10px; } #b { border: #000; width: 10px; } "
         "#c { border: 1px none #000; width: 10px; }",
         "<div id='a'/><div id='b'/><div id='c'/>");
    EXPECT_EQ(Border("a").w, 16); // medium: 3 px on each side
    EXPECT_EQ(Border("b").w, 10); // no style: no border
    EXPECT_EQ(Border("c").w, 10);
}

TEST_F(LayoutTest, AutoHeightFlexColumnFlexesWithinItsLimits) {
    Load("body { margin: 0; } .col { display: flex; flex-direction: column; width: 100px; } "
         "#g { min-height: 200px; } #grow { flex-grow: 1; } "
         "#e { min-height: 200px; justify-content: flex-end; } #end { height: 20px; } "
         "#m { max-height: 100px; } #m div { height: 80px; }",
         "<div class='col' id='g'><div id='grow'/></div><div class='col' id='e'><div id='end'/></div>"
         "<div class='col' id='m'><div id='m1'/><div id='m2'/></div>");
    EXPECT_EQ(Border("grow"), (Rect{0, 0, 100, 200})); // grows into the minimum height
    EXPECT_EQ(Border("end"), (Rect{0, 380, 100, 20})); // pushed to the end of the minimum height
    EXPECT_EQ(Border("m1"), (Rect{0, 400, 100, 50}));  // shrunk into the maximum height
    EXPECT_EQ(Border("m2"), (Rect{0, 450, 100, 50}));
}

TEST_F(LayoutTest, ScrollableOverflowCountsDescendants) {
    Load("body { margin: 0; } #s { overflow-y: auto; width: 100px; height: 50px; } #c { height: 20px; } "
         "#g { height: 200px; } #clip { overflow: hidden; height: 30px; } #deep { height: 500px; } "
         "scrollbarvertical { width: 8px; }",
         "<div id='s'><div id='c'><div id='g'/></div><div id='clip'><div id='deep'/></div></div>");
    Rml::Element* s = Get("s");
    // The tall grandchild reaches beyond its short parent: the box scrolls to it. What a clipping
    // box hides does not count.
    EXPECT_EQ(s->GetScrollHeight(), 200);
    EXPECT_EQ(Border("c").w, 92); // a vertical scroll bar took its room
}

TEST_F(LayoutTest, FlexItemCentredByAutoMarginsBothWays) {
    Load("body { margin: 0; } #f { display: flex; width: 400px; height: 200px; } "
         "#a { width: 100px; height: 50px; margin: auto; }",
         "<div id='f'><div id='a'/></div>");
    EXPECT_EQ(Border("a"), (Rect{150, 75, 100, 50}));
}

TEST_F(LayoutTest, AbsoluteInsetsInPercentAndOverhang) {
    Load(
        "body { margin: 0; } #p { position: relative; width: 400px; height: 200px; margin-left: 50px; "
        "border: 5px; } "
        "#a { position: absolute; left: 25%; top: 10%; right: 25%; bottom: 10%; } "
        "#b { position: absolute; left: -20px; bottom: -10px; width: 30px; height: 30px; } "
        "#c { position: absolute; right: 0; top: 0; width: 50%; height: 50%; } "
        "#d { position: absolute; top: 100px; } #d span { display: inline-block; width: 70px; height: 5px; }",
        "<div id='p'><div id='a'/><div id='b'/><div id='c'/><div id='d'><span/></div></div>");
    // Insets are relative to the padding box, which starts inside the 5 px border at (55, 5).
    EXPECT_EQ(Border("a"), (Rect{155, 25, 200, 160}));
    EXPECT_EQ(Border("b"), (Rect{35, 185, 30, 30})); // sticks out of its parent
    EXPECT_EQ(Border("c"), (Rect{255, 5, 200, 100}));
    // No horizontal insets: the static position and a shrink-to-fit width.
    EXPECT_EQ(Border("d").x, 55);
    EXPECT_EQ(Border("d").w, 70);
    // The box that sticks out is still hit where it overhangs.
    EXPECT_EQ(context->GetElementAtPoint({40, 210}), Get("b"));
}

TEST_F(LayoutTest, RelativeOffsetsAndInlineBlocksInLines) {
    Load("body { margin: 0; width: 300px; } #r { position: relative; left: 10px; top: -5px; height: 10px; } "
         "span { display: inline-block; width: 120px; height: 30px; }",
         "<div id='r'/><div id='line'><span id='s1'/><span id='s2'/><span id='s3'/></div>");
    EXPECT_EQ(Border("r"), (Rect{10, -5, 300, 10}));
    // Two boxes fit the 300 px line, the third wraps; boxes sit on the baseline.
    Rect s1 = Border("s1"), s2 = Border("s2"), s3 = Border("s3");
    EXPECT_EQ(s1.x, 0);
    EXPECT_EQ(s2.x, 120);
    EXPECT_EQ(s3.x, 0);
    EXPECT_EQ(s1.y, s2.y);
    EXPECT_GT(s3.y, s1.y + 29);
}

// A line box reaches from the highest top to the lowest bottom of the boxes on it, each placed by
// its vertical alignment; atomic inline boxes take part with their margin boxes, the strut always
// does. The heights are a browser's, worked out with the test font (Inter): ascent 2728 and
// descent 680 of 2816 units, x-height 1536 units. Rounded to the nearest pixel at 16 px the
// ascent is 16 and the descent 4, so the body's 20 px line height leaves no half-leading: the
// strut reaches 16 above the baseline and 4 below it, and so does every 16 px text (a span's box
// is that 20 px content area). An inline block's baseline is its first line's (browsers take the
// last line's; every case here gives the same line height either way).
TEST_F(LayoutTest, LinesHoldTheirAtomicInlineBoxes) {
    struct Expected {
        const char* id;
        float y, h; // border box, relative to the container "p"
    };
    const struct {
        const char* what;
        const char* rcss;
        const char* body;
        float height; // of the container "p"
        std::vector<Expected> boxes;
    } cases[] = {
        // The box is 1 + 6 + 20 + 6 + 1 = 34 tall with its baseline 1 + 6 + 16 = 23 below its top:
        // 23 above the line's baseline and 11 below it, so the line is 34 tall; the text on it
        // sits on that baseline (its top at 23 - 16 = 7) and the next line starts at 34.
        {"a padded single-line inline block",
         "#ib { display: inline-block; padding: 6px; border: 1px solid; }",
         "<div id='p'><span id='t'>text</span> <span id='ib'>Button</span> more<br/><span "
         "id='n'>next</span></div><div id='after'/>",
         54,
         {{"ib", 0, 34}, {"t", 7, 20}, {"n", 34, 20}, {"after", 54, 0}}},
        // Margins count: 3 + 16 = 19 above the baseline, 4 + 5 = 9 below it.
        {"an inline block with vertical margins",
         "#ib { display: inline-block; margin: 3px 0 5px; }",
         "<div id='p'><span id='t'>text</span> <span id='ib'>Button</span></div><div id='after'/>",
         28,
         {{"ib", 3, 20}, {"t", 3, 20}, {"after", 28, 0}}},
        // Three 20 px lines: 16 above the baseline (its first line's), 60 - 16 = 44 below; the
        // block after the line starts under the inline block's last line. (A browser puts the
        // baseline on the last line, 56 down, and the text "a" at 40; the line is 60 tall too.)
        {"a three-line inline block followed by a block",
         "#ib { display: inline-block; }",
         "<div id='p'><span id='t'>a</span> <span id='ib'>one<br/>two<br/>three</span> b</div><div "
         "id='after'/>",
         60,
         {{"ib", 0, 60}, {"t", 0, 20}, {"after", 60, 0}}},
        // The flex container's baseline is its first item's: 4 + 16 = 20 below its top, 48 - 20 =
        // 28 above its bottom.
        {"an inline-flex",
         "#f { display: inline-flex; padding: 4px; } #f span { height: 40px; }",
         "<div id='p'><span id='t'>x</span> <span id='f'><span>a</span><span>b</span></span></div>",
         48,
         {{"f", 0, 48}, {"t", 4, 20}}},
        // An image sits on its bottom margin edge: 40 + 5 = 45 above the baseline, the strut's 4
        // below it; the text's top is at 45 - 16 = 29.
        {"an image taller than the line",
         "#im { margin-bottom: 5px; }",
         "<div id='p'><span id='t'>x</span> <img id='im' src='?/pic' width='30' height='40'/></div>"
         "<div id='after'/>",
         49,
         {{"im", 0, 40}, {"t", 29, 20}, {"after", 49, 0}}},
        // The box's middle goes to its parent's baseline plus half the parent's x-height: at
        // 22 px the span's x-height is 12 and its text (ascent 21, descent 5, line height 26)
        // reaches 21 above the baseline; the 10 px box's middle lies 6 above it, its top at
        // 21 - 6 - 5 = 10. Below the baseline the span's 5 is the most.
        {"vertical-align: middle in a span with a larger font",
         "#big { font-size: 22px; line-height: 26px; } "
         "#m { display: inline-block; vertical-align: middle; width: 10px; height: 10px; }",
         "<div id='p'>x <span id='big'>y <span id='m'/></span></div>",
         26,
         {{"m", 10, 10}, {"big", 0, 26}}},
        // A middle-aligned box taller than the line makes the line as tall as itself.
        {"vertical-align: middle, taller than the line",
         "#m { display: inline-block; vertical-align: middle; width: 10px; height: 40px; }",
         "<div id='p'>x <span id='m'/><br/><span id='n'>next</span></div>",
         60,
         {{"m", 0, 40}, {"n", 40, 20}}},
    };
    render.AddImage("?/pic", {3, 4}, std::vector<Rml::byte>(3 * 4 * 4, 200));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Load("body { margin: 0; width: 400px; } " + std::string(c.rcss), c.body);
        const Rect p = Border("p");
        EXPECT_EQ(p.h, c.height);
        for (const Expected& e : c.boxes) {
            SCOPED_TRACE(e.id);
            const Rect r = Border(e.id);
            EXPECT_NEAR(r.y - p.y, e.y, 0.01f);
            EXPECT_NEAR(r.h, e.h, 0.01f);
        }
        context->UnloadAllDocuments();
        context->Update();
    }
}

// The line follows a later change of its inline block's height; hit testing and the glyphs
// drawn follow the moved line.
TEST_F(LayoutTest, ALineFollowsItsInlineBlockAndPaintsThere) {
    Load("body { margin: 0; width: 400px; } #ib { display: inline-block; padding: 6px; border: 1px "
         "solid; } #n { color: #00ff00; }",
         "<div id='p'><span id='t'>text</span> <span id='ib'>Button</span><br/><span "
         "id='n'>next</span></div>");
    EXPECT_EQ(Border("n").y, 34);
    // 10 px padding: 1 + 10 + 16 = 27 above the baseline, 42 - 27 = 15 below it.
    Get("ib")->SetProperty("padding", "10px");
    context->Update();
    EXPECT_EQ(Border("ib"), (Rect{Border("ib").x, 0, Border("ib").w, 42}));
    EXPECT_EQ(Border("n").y, 42);
    EXPECT_EQ(Border("p").h, 62);
    // The second line's bottom row belongs to its text, the first line's to the inline block.
    Rml::Element* hit = context->GetElementAtPoint({1, 61});
    EXPECT_TRUE(hit == Get("n") || (hit && hit->GetParentNode() == Get("n")));
    EXPECT_EQ(context->GetElementAtPoint({Border("ib").x + 1, 41}), Get("ib"));
    // The glyphs of "next" are drawn within the second line.
    Frame();
    float top = 1e9f, bottom = -1e9f;
    for (const auto& d : render.draws)
        for (const auto& v : d.vertices)
            if (d.texture != 0 && v.colour == Rml::Colourb(0, 255, 0, 255)) {
                top = std::min(top, v.position.y + d.translation.y);
                bottom = std::max(bottom, v.position.y + d.translation.y);
            }
    EXPECT_GE(top, 42);
    EXPECT_LE(bottom, 62);
    EXPECT_GT(bottom, top);
}

TEST_F(LayoutTest, ScrollContainersClampOffsetsAndScrollIntoViewNests) {
    Load("body { margin: 0; } scrollbarvertical { width: 12px; } scrollbarvertical sliderbar { min-height: "
         "20px; } "
         "#outer { width: 300px; height: 200px; overflow: auto; } "
         "#spacer { height: 400px; } "
         "#inner { height: 100px; overflow-y: scroll; } "
         ".row { height: 30px; }",
         "<div id='outer'><div id='spacer'/><div id='inner'>"
         "<div class='row'/><div class='row'/><div class='row'/><div class='row'/><div class='row' "
         "id='target'/>"
         "</div></div>");
    Rml::Element* outer = Get("outer");
    Rml::Element* inner = Get("inner");
    // The outer box needs a scroll bar: its client width loses the bar's 12 px.
    EXPECT_EQ(outer->GetScrollHeight(), 500);
    EXPECT_EQ(outer->GetClientHeight(), 200);
    EXPECT_EQ(Border("inner").w, 288);
    EXPECT_EQ(inner->GetScrollHeight(), 150);
    outer->SetScrollTop(10000);
    EXPECT_EQ(outer->GetScrollTop(), 300);
    outer->SetScrollTop(0);
    Get("target")->ScrollIntoView(Rml::ScrollIntoViewOptions(
        Rml::ScrollAlignment::Nearest, Rml::ScrollAlignment::Nearest, Rml::ScrollBehavior::Instant));
    EXPECT_EQ(inner->GetScrollTop(), 50);
    // The inner box's bottom (500 in content) comes to the outer's bottom edge.
    EXPECT_EQ(outer->GetScrollTop(), 300);
    Rect t = Border("target");
    EXPECT_EQ(t.y, 170);
    // The scroll bar parts: the slider covers client / content of the track and follows the offset.
    Rml::Element* bar = nullptr;
    for (int i = outer->GetNumChildren(); i < outer->GetNumChildren(true); ++i)
        if (outer->GetChild(i)->GetTagName() == "scrollbarvertical") bar = outer->GetChild(i);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(outer->GetNumChildren(), 2); // the bars are not DOM children
    Rml::Element* slider = bar->GetChild(1);
    EXPECT_EQ(slider->GetTagName(), "sliderbar");
    EXPECT_FLOAT_EQ(slider->GetOffsetHeight(), 200.f * 200.f / 500.f);
    EXPECT_FLOAT_EQ(slider->GetOffsetTop(), 200.f - 80.f);
    EXPECT_EQ(bar->GetAbsoluteOffset().x, 288);
}

TEST_F(LayoutTest, AScrollOffsetSurvivesTheMeasuringPassOfAFlexItem) {
    // A flex column measures its items without a height limit before it places them: inside the
    // body the list's max-height then resolves to nothing and the list fits its content. The
    // offset set before the update must come through that pass; only the final size clamps it.
    Load("body { margin: 0; } #page { display: flex; flex-direction: column; height: 200px; } "
         "#body { flex: 1 1 auto; min-height: 0; } #left { height: 100%; } "
         "#list { max-height: 100%; overflow-y: scroll; } .row { height: 50px; }",
         "<div id='page'><div id='body'><div id='left'><div id='list'><div class='row'/><div class='row'/>"
         "<div class='row'/><div class='row'/><div class='row'/><div class='row'/><div class='row' "
         "id='last'/></div></div></div></div>");
    Rml::Element* list = Get("list");
    ASSERT_EQ(list->GetClientHeight(), 200);
    ASSERT_EQ(list->GetScrollHeight(), 350);
    list->SetScrollTop(100);
    Get("last")->SetProperty("height", "60px"); // any change that lays the row out again
    context->Update();
    EXPECT_EQ(list->GetScrollTop(), 100);
    Get("last")->ScrollIntoView(Rml::ScrollIntoViewOptions(
        Rml::ScrollAlignment::Nearest, Rml::ScrollAlignment::Nearest, Rml::ScrollBehavior::Instant));
    EXPECT_EQ(list->GetScrollTop(), 160);
    Get("last")->SetProperty("height", "50px");
    context->Update();
    EXPECT_EQ(list->GetScrollTop(), 150); // the content shrank: clamped to the new range
    Get("last")->SetProperty("height", "60px");
    context->Update();
    EXPECT_EQ(list->GetScrollTop(), 150); // and it stays there when the content grows again
}

TEST_F(LayoutTest, SmoothScrollIntoViewArrivesOverTime) {
    Load("body { margin: 0; } #list { height: 100px; overflow: auto; } .row { height: 50px; }",
         "<div id='list'><div class='row'/><div class='row'/><div class='row'/><div class='row'/>"
         "<div class='row' id='last'/></div>");
    Rml::Element* list = Get("list");
    Get("last")->ScrollIntoView(Rml::ScrollIntoViewOptions(
        Rml::ScrollAlignment::Start, Rml::ScrollAlignment::Nearest, Rml::ScrollBehavior::Smooth));
    EXPECT_EQ(list->GetScrollTop(), 0); // nothing moves before the next update
    float last = 0;
    for (int i = 0; i < 100 && list->GetScrollTop() < 150; ++i) {
        system.now += 0.016;
        context->Update();
        EXPECT_GE(list->GetScrollTop(), last);
        last = list->GetScrollTop();
    }
    EXPECT_EQ(list->GetScrollTop(), 150); // clamped: the last row cannot reach the top
    // An instant request cancels a running smooth one.
    Get("last")->ScrollIntoView(Rml::ScrollIntoViewOptions(
        Rml::ScrollAlignment::Start, Rml::ScrollAlignment::Nearest, Rml::ScrollBehavior::Smooth));
    list->GetFirstChild()->ScrollIntoView(true);
    EXPECT_EQ(list->GetScrollTop(), 0);
    system.now += 0.5;
    context->Update();
    EXPECT_EQ(list->GetScrollTop(), 0);
}

TEST_F(LayoutTest, ScrollBarSliderDragsTrackPagesAndArrowsStep) {
    Load("body { margin: 0; } scrollbarvertical { width: 10px; } sliderarrowdec, sliderarrowinc { height: "
         "10px; } "
         "#list { width: 100px; height: 100px; overflow-y: auto; } .row { height: 100px; }",
         "<div id='list'><div class='row'/><div class='row'/><div class='row'/><div class='row'/></div>");
    Rml::Element* list = Get("list");
    // Track 80 px between the arrows, slider 80 * 100 / 400 = 20 px: 60 px of travel for 300 px.
    auto press = [&](int x, int y) {
        context->ProcessMouseMove(x, y, 0);
        context->ProcessMouseButtonDown(0, 0);
    };
    press(95, 15);
    context->ProcessMouseMove(95, 45, 0);
    EXPECT_FLOAT_EQ(list->GetScrollTop(), 150);
    context->ProcessMouseMove(95, 500, 0);
    EXPECT_FLOAT_EQ(list->GetScrollTop(), 300);
    context->ProcessMouseButtonUp(0, 0);
    context->ProcessMouseMove(95, 10, 0);
    EXPECT_FLOAT_EQ(list->GetScrollTop(), 300); // released: no more dragging
    press(95, 95);                              // the lower arrow: at the end already
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_FLOAT_EQ(list->GetScrollTop(), 300);
    press(95, 5); // the upper arrow steps 20 px
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_FLOAT_EQ(list->GetScrollTop(), 280);
    press(95, 20); // the track above the slider pages up by the client height
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_FLOAT_EQ(list->GetScrollTop(), 180);
}

TEST_F(LayoutTest, WheelAndScrollOffsetsMoveHitTesting) {
    Load("body { margin: 0; } #list { width: 100px; height: 100px; overflow: auto; } .row { height: 50px; }",
         "<div id='list'><div class='row' id='r0'/><div class='row' id='r1'/><div class='row' id='r2'/>"
         "<div class='row' id='r3'/></div>");
    EXPECT_EQ(context->GetElementAtPoint({10, 10}), Get("r0"));
    Get("list")->SetScrollTop(60);
    EXPECT_EQ(context->GetElementAtPoint({10, 10}), Get("r1"));
    // Rows scrolled out above the list are clipped: nothing of them is hit outside the box.
    EXPECT_NE(context->GetElementAtPoint({10, 105}), Get("r2"));
}

TEST_F(LayoutTest, TransformsMoveHitTestingAndPointerEventsNoneIsSkipped) {
    Load("body { margin: 0; } #p { position: relative; width: 400px; height: 400px; } "
         "#t { position: absolute; left: 50%; top: 100px; width: 100px; height: 40px; transform: "
         "translate(-50%, -50%); } "
         "#s { position: absolute; left: 0; top: 200px; width: 100px; height: 100px; transform: scale(2); "
         "transform-origin: 0 0; } "
         "#over { position: absolute; left: 0; top: 0; width: 400px; height: 400px; pointer-events: none; }",
         "<div id='p'><div id='t'/><div id='s'/><div id='over'/></div>");
    // The layout box is unmoved; hit testing sees the translated one (150..250, 80..120).
    EXPECT_EQ(Border("t"), (Rect{200, 100, 100, 40}));
    EXPECT_EQ(context->GetElementAtPoint({160, 85}), Get("t"));
    EXPECT_EQ(context->GetElementAtPoint({260, 85}), Get("p"));
    EXPECT_TRUE(Get("t")->IsPointWithinElement({160, 85}));
    EXPECT_FALSE(Get("t")->IsPointWithinElement({260, 85}));
    // Scaled about its top-left corner: 200 x 200 on screen.
    EXPECT_EQ(context->GetElementAtPoint({190, 390}), Get("s"));
    Get("over")->SetProperty("pointer-events", "auto");
    context->Update();
    EXPECT_EQ(context->GetElementAtPoint({160, 85}), Get("over"));
}

TEST_F(LayoutTest, StackingFollowsZIndexAndPositioning) {
    Load("body { margin: 0; } div { width: 100px; height: 100px; } "
         "#low { position: absolute; left: 0; top: 0; z-index: 2; } "
         "#high { position: absolute; left: 0; top: 0; z-index: 1; } #flow { }",
         "<div id='low'/><div id='high'/><div id='flow'/>");
    // Positioned boxes paint above the flow, higher z-index above lower, whatever the tree order.
    EXPECT_EQ(context->GetElementAtPoint({50, 50}), Get("low"));
}

TEST_F(LayoutTest, OnlyDirtySubtreesAreFormattedAgain) {
    std::string rows;
    for (int i = 0; i < 50; ++i)
        rows += "<div class='row'>Row " + std::to_string(i) + "</div>";
    Load("body { margin: 0; } .row { height: 20px; } .row:hover { background-color: red; } #w { height: "
         "10px; }",
         "<div id='w'/>" + rows);
    Rml::ResetLayoutStatistics();
    context->Update();
    EXPECT_EQ(Rml::GetLayoutStatistics().elements_formatted, 0u);
    context->ProcessMouseMove(10, 50, 0); // hover changes a colour only
    context->Update();
    EXPECT_EQ(Rml::GetLayoutStatistics().elements_formatted, 0u);
    Get("w")->SetProperty("height", "30px");
    context->Update();
    // The document and the changed box; the rows keep their cached layout and only move.
    EXPECT_LE(Rml::GetLayoutStatistics().elements_formatted, 3u);
    EXPECT_EQ(document->GetChild(1)->GetAbsoluteOffset().y, 30);
}

TEST_F(LayoutTest, HostileInputTerminates) {
    // Percentages in cycles, negative and zero space, zero-sized fonts, deep nesting, many boxes.
    std::string deep;
    for (int i = 0; i < 2000; ++i)
        deep += "<div>";
    for (int i = 0; i < 2000; ++i)
        deep += "</div>";
    std::string many;
    for (int i = 0; i < 3000; ++i)
        many += "<span>word </span>";
    Load("body { width: 50%; height: 50%; } #a { width: 200%; height: 150%; padding: 20%; } "
         "#b { width: -10px; height: 0; margin: -500px; font-size: 0; } "
         "#c { display: flex; width: 0; } #c div { flex: 1 1 -5px; min-width: 10px; } "
         "#d { width: 1e9px; height: 1e9px; }",
         "<div id='a'><div id='b'>text at size zero</div></div><div id='c'><div/><div/></div><div id='d'/>" +
             deep + many);
    context->Update();
    EXPECT_GE(Border("b").w, 0);
    EXPECT_EQ(Border("c").w, 0);
    context->SetDimensions({0, 0});
    context->Update();
    context->SetDimensions({-5, -5});
    context->Update();
    Frame();
}

} // namespace
