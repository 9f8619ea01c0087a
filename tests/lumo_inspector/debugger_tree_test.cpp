// The debugger's pair tree and draw-call details: the pair, operation and projection lines, the
// viewport rectangle, the detail lines (changed attributes, rectangles, vertex and triangle
// contents, blender cycles, fill colours), the key of "Create draw call mod", and the tree driven
// headless (hover colouring and the one-frame focus).
#include <gtest/gtest.h>

#include <imgui.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Lumo/debugger_tree.h"
#include "Lumo/draw_call.h"
#include "Lumo/file_dialog.h"
#include "Lumo/framebuffer.h"
#include "Lumo/framebuffer_records.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/preset_draw_call.h"
#include "Lumo/raster_shader.h"
#include "Lumo/shader_description.h"
#include "Lumo/workload.h"
#include "frame_match_builder.h"
#include "headless_imgui.h"
#include "tavrinui/native_ui.hpp"

namespace {

using Lumo::DebuggerLine;
using Lumo::FramebufferOperation;
using Lumo::Projection;
namespace Layout = Lumo::LayoutRecorder;

// Flattens each line into one string, so whole listings can be compared as vectors. A line with a
// sameLine part is joined to it by one space. Indents are dropped, so tests that care about them
// read the DebuggerLine itself.
std::vector<std::string> texts(const std::vector<DebuggerLine>& lines) {
    std::vector<std::string> out;
    for (const DebuggerLine& l : lines)
        out.push_back(l.sameLine.empty() ? l.text : l.text + " " + l.sameLine);
    return out;
}

// Matches the whole joined line, not a part of it: "Width: 32" is not found in a listing that
// holds "Width: 320".
bool contains(const std::vector<DebuggerLine>& lines, const std::string& text) {
    for (const std::string& t : texts(lines))
        if (t == text) return true;
    return false;
}

// Reasons 1 to 5 have a text of their own. 0, 6 and 0xFFFFFFFF lie just outside or far beyond that
// range and must fall back to the same default text.
TEST(lumo_debugger_tree, FlushReasons) {
    const struct {
        uint32_t reason;
        const char* text;
    } cases[] = {
        {0, "No valid reason provided."},
        {1, "The next framebuffer pair samples from this color image."},
        {2, "The next framebuffer pair samples from this depth image."},
        {3, "The color image was changed."},
        {4, "The depth image was changed."},
        {5, "All display lists were processed."},
        {6, "No valid reason provided."},
        {0xFFFFFFFF, "No valid reason provided."},
    };
    for (const auto& c : cases) {
        Lumo::FramebufferPair pair;
        pair.flushReason = c.reason;
        // The reason number is streamed into the failure message, because all the cases share this
        // one expectation.
        EXPECT_TRUE(contains(Lumo::pairDetailLines(pair), std::string("Flush Reason: ") + c.text))
            << c.reason;
    }
}

// Compares the complete listing, so an added, missing or reordered line fails here. The areas are
// printed as raw fixed-point values: 1280 stays 1280 and is not divided down to 320 pixels, unlike
// in rectangleLines.
TEST(lumo_debugger_tree, PairLines) {
    Lumo::FramebufferPair pair;
    pair.displayListAddress = 0x80012340;
    pair.displayListCounter = 77;
    pair.colorAddress = 0x100000;
    pair.colorFmt = 0;
    pair.colorSiz = 2;
    pair.colorWidth = 320;
    pair.depthAddress = 0x180000;
    // Only depthRead is set, so the expected "Read: 1" and "Write: 0" would show the two flags
    // being swapped.
    pair.depthRead = true;
    pair.drawColorRect = Lumo::FixedRect(0, 4, 1280, 960);
    pair.drawDepthRect = Lumo::FixedRect(-4, 0, 8, 12);
    const std::vector<DebuggerLine> lines = Lumo::pairDetailLines(pair);
    EXPECT_EQ(texts(lines),
              (std::vector<std::string>{
                  "Display List Address: 0x80012340", "Display List Counter: 77",
                  "Flush Reason: No valid reason provided.", "", "Color:", "Address: 1048576 / 0x100000",
                  "Color format: G_IM_FMT_RGBA", "Pixel size: G_IM_SIZ_16b", "Width: 320",
                  "Depth:", "Address: 1572864 / 0x180000", "Read: 1", "Write: 0",
                  "Draw Color Area: 0 4 1280 960", "Draw Depth Area: -4 0 8 12"}));
    EXPECT_EQ(lines[5].indent, 1);
    EXPECT_EQ(lines[4].indent, 0);

    // Format and size values without a name must print their number and not index past a name
    // table.
    pair.colorFmt = 7;
    pair.colorSiz = 9;
    EXPECT_TRUE(contains(Lumo::pairDetailLines(pair), "Color format: Unknown (7)"));
    EXPECT_TRUE(contains(Lumo::pairDetailLines(pair), "Pixel size: Unknown (9)"));
}

TEST(lumo_debugger_tree, OperationKinds) {
    Lumo::FramebufferTile tile;
    tile.address = 0x200000;
    tile.siz = 2;
    tile.fmt = 0;
    tile.left = 1;
    tile.top = 2;
    tile.right = 30;
    tile.bottom = 40;
    // The operation address 0x100040 and the tile address 0x200000 differ, so the listing shows
    // that each label takes the right one. The edges 1, 2, 30 and 40 are all different for the
    // same reason.
    const FramebufferOperation copy = FramebufferOperation::makeCreateTileCopy(0x100040, 12, tile);
    EXPECT_EQ(
        texts(Lumo::framebufferOperationLines(copy)),
        (std::vector<std::string>{"CreateTileCopy", "Address (Operation): 0x00100040", "Tile ID: 12",
                                  "Address (Tile): 0x00200000", "Left: 1", "Top: 2", "Right: 30",
                                  "Bottom: 40", "Pixel Size: G_IM_SIZ_16b", "Pixel Format: G_IM_FMT_RGBA"}));
    const FramebufferOperation write = FramebufferOperation::makeWriteChanges(0x100000, 5);
    EXPECT_EQ(texts(Lumo::framebufferOperationLines(write)),
              (std::vector<std::string>{"WriteChanges", "Address: 0x00100000", "Tile ID: 5"}));
    // Source and destination get different ids, sizes and formats, so a mix-up shows. Size 1 with
    // format 4 must read as 8b and I, size 2 with format 0 as 16b and RGBA. The hash fills all 64
    // bits, which would reveal a cut to 32. The last argument, 0, has no line in the listing.
    const FramebufferOperation reinterpret = FramebufferOperation::makeReinterpretTile(
        3, 1, 4, 9, 2, 0, 1, 0, 2, 3, 0xFF, 0x7F, 0xABCDEF0123456789ull, 0);
    EXPECT_EQ(texts(Lumo::framebufferOperationLines(reinterpret)),
              (std::vector<std::string>{"ReinterpretTile", "Source Tile ID: 3",
                                        "Source Pixel Size: G_IM_SIZ_8b", "Source Pixel Format: G_IM_FMT_I",
                                        "Destination Tile ID: 9", "Destination Pixel Size: G_IM_SIZ_16b",
                                        "Destination Pixel Format: G_IM_FMT_RGBA", "UL Scale S: 1",
                                        "UL Scale T: 0", "Texel Shift: 2 3", "Texel Mask: 0xFF 0x7F",
                                        "TLUT Hash: 0xabcdef0123456789"}));
    FramebufferOperation unknown;
    // A kind that no make function sets must give the single line "Unknown", with no fields read
    // from it.
    unknown.kind = 9;
    EXPECT_EQ(texts(Lumo::framebufferOperationLines(unknown)), (std::vector<std::string>{"Unknown"}));
}

// Each corner is translate plus or minus scale times clip ratio, in quarter pixels. In the last
// case x runs from 160 - 100 * 2 = -40 to 160 + 200 = 360, giving -160 and 1440 after the factor
// 4; y runs from -80 to 320, giving -320 and 1280. The rectangle may therefore leave the screen
// and is not clamped to it.
TEST(lumo_debugger_tree, ViewportRect) {
    const struct {
        float scale[3];
        float translate[3];
        int16_t ratios[4];
        Lumo::FixedRect rect;
    } cases[] = {
        {{160, -120, 1}, {160, 120, 0}, {1, 1, -1, -1}, Lumo::FixedRect(0, 0, 1280, 960)},
        // Negative ratios and a positive y scale still order the corners.
        {{160, 120, 1}, {160, 120, 0}, {-1, -1, 1, 1}, Lumo::FixedRect(0, 0, 1280, 960)},
        // Halves round away from zero: 0.125 * 4 = 0.5 -> 1, -0.125 * 4 -> -1.
        {{0.125f, 0.125f, 1}, {0, 0, 0}, {1, 1, -1, -1}, Lumo::FixedRect(-1, -1, 1, 1)},
        {{100, 100, 1}, {160, 120, 0}, {2, 2, -2, -2}, Lumo::FixedRect(-160, -320, 1440, 1280)},
    };
    for (const auto& c : cases) {
        Lumo::RSPViewport v;
        for (int i = 0; i < 3; ++i) {
            v.scale[i] = c.scale[i];
            v.translate[i] = c.translate[i];
        }
        // The edges are compared one by one, so a failure names the edge that is wrong.
        const Lumo::FixedRect r = Lumo::viewportRect(v, c.ratios);
        EXPECT_EQ(r.ulx, c.rect.ulx);
        EXPECT_EQ(r.uly, c.rect.uly);
        EXPECT_EQ(r.lrx, c.rect.lrx);
        EXPECT_EQ(r.lry, c.rect.lry);
    }
}

// A workload with one pair: a Perspective projection (transforms 0, group with id 0x42) and a
// Rectangle projection.
struct TreeScene {
    // The builder is made from the workload, and members are initialised in the order they are
    // declared, so w has to stay above b.
    Lumo::Workload w;
    lumo_test::FrameMatchBuilder b{w};

    TreeScene() {
        // The index of the new group is handed to both the camera and the world below, which is
        // how id 0x42 reaches the "Matrix group:" lines of the projection.
        const uint32_t g = b.group(lumo_test::FrameMatchBuilder::choices(0x42));
        b.pair(0x100000, 320, 0x180000);
        Lumo::float4x4 identity;
        for (int i = 0; i < 4; ++i)
            identity[i][i] = 1;
        b.camera(Projection::Perspective, lumo_test::placed(0, 0, -10), identity, g);
        b.world(lumo_test::placed(0, 0, 0), g, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 32, 0, 0, 32});
        b.draw(0, 0);
        b.draw(0, 0);
        // Adds the second projection of the pair, index 1, so the draw call added next lands in it
        // and not in the Perspective one.
        w.fbPairs[0].addProjection(0, Projection::Rectangle);
        Lumo::DrawCall rect;
        rect.status.rectangle = Lumo::FixedRect(0, 0, 40, 40);
        // A negative step, so that RectangleLines can check how a signed value is printed both raw
        // and scaled.
        rect.status.dsdx = -1024;
        rect.status.dtdy = 512;
        w.fbPairs[0].addDrawCall(rect);
        // The rectangle goes straight into the pair and not through the builder, so the workload's
        // total has to be raised by hand to match.
        w.drawCallCount += 1;
        w.fbPairs[0].startOperations.push_back(FramebufferOperation::makeWriteChanges(0x100000, 1));
        // Only x and y are filled in. The z scale of 1 and z translate of 0 that ProjectionLines
        // expects are the values the entry already has. The y scale is negative, so the top and
        // bottom corners have to be put in order by viewportRect.
        w.drawData.rspViewports.resize(1);
        w.drawData.rspViewports[0].scale[0] = 160;
        w.drawData.rspViewports[0].scale[1] = -120;
        w.drawData.rspViewports[0].translate[0] = 160;
        w.drawData.rspViewports[0].translate[1] = 120;
        w.drawData.viewportClipRatios = {1, 1, -1, -1};
        // The per-vertex arrays the builder leaves empty, one zero entry per vertex.
        Lumo::DrawData& d = w.drawData;
        // posFloats holds three floats per vertex. The vertex listing reads the other arrays by
        // the same vertex index, so they must be just as long: two entries per vertex for texture
        // coordinates, four for normal or colour bytes, one for the rest.
        const size_t vertices = d.posFloats.size() / 3;
        d.tcFloats.resize(vertices * 2, 0.0f);
        d.normColBytes.resize(vertices * 4, uint8_t(0));
        d.viewProjIndices.resize(vertices, uint16_t(0));
        d.worldIndices.resize(vertices, uint16_t(0));
        d.fogIndices.resize(vertices, uint16_t(0));
        d.lightIndices.resize(vertices, uint16_t(0));
        d.lightCounts.resize(vertices, uint8_t(0));
        d.lookAtIndices.resize(vertices, uint16_t(0));
        d.posTransformed.resize(vertices);
        d.posScreen.resize(vertices);
    }
    // Reads the highlight of call k in projection j. The tree writes it into the workload while it
    // is drawn, so the window tests can see hovering without looking at pixels.
    uint32_t color(uint32_t j, uint32_t k) {
        return w.fbPairs[0].projections[j].drawCalls[k].status.highlightColor;
    }
};

TEST(lumo_debugger_tree, ProjectionLines) {
    TreeScene s;
    const std::vector<std::string> perspective =
        texts(Lumo::projectionLines(s.w, s.w.fbPairs[0].projections[0]));
    ASSERT_GE(perspective.size(), 20u);
    EXPECT_EQ(perspective[0].rfind("Scissor: ", 0), 0u);
    // The viewport block is cut out with the blank lines around it, which also fixes its place
    // after the scissor lines.
    const std::vector<std::string> viewport(perspective.begin() + 2, perspective.begin() + 8);
    EXPECT_EQ(viewport, (std::vector<std::string>{"", "Viewport Scale: 160.000000 -120.000000 1.000000",
                                                  "Viewport Translate: 160.000000 120.000000 0.000000",
                                                  "Viewport Clip Ratios: 1 1 -1 -1",
                                                  "Viewport Rect: 0 0 1280 960", ""}));
    EXPECT_EQ(perspective[8], "Matrix group:");
    // All group settings share one line. The id is padded to eight hex digits, so 0x42 appears as
    // 0x00000042.
    EXPECT_EQ(perspective[9],
              "0x00000042 (POS 2 ROT 2 SCA 2 SKEW 2 PERSP 2 VERT 0 TC 0 TILE 2 LOOKAT 2 ORDER 1 "
              "ASPECT 0 EDIT 0)");
    EXPECT_EQ(perspective[10], "View (estimate):");
    // The heading at 10 is followed by four matrix rows at 11 to 14, then a blank line. The next
    // block repeats this: heading at 16, rows from 17, and the merged matrix heading at 22.
    EXPECT_EQ(perspective[15], "");
    EXPECT_EQ(perspective[16], "Projection (estimate):");
    EXPECT_EQ(perspective[17], "1.000000 0.000000 0.000000 0.000000");
    EXPECT_EQ(perspective[22], "Merged projection (RSP):");
    EXPECT_EQ(perspective.back(), "");

    // A Rectangle projection: the scissor only.
    EXPECT_EQ(Lumo::projectionLines(s.w, s.w.fbPairs[0].projections[1]).size(), 2u);
    // A transforms index past the arrays: no viewport or matrix lines, no read past the end.
    Projection lost = s.w.fbPairs[0].projections[0];
    // Changed on a copy, so the scene itself keeps its valid index. 99 is past the single viewport
    // entry.
    lost.transformsIndex = 99;
    EXPECT_EQ(Lumo::projectionLines(s.w, lost).size(), 3u);
}

// An empty mask gives no lines at all, not even the heading. Bits above the listed attributes, as
// in 0xF0000000, give the heading alone, while a gap among the listed bits gives "Unknown".
TEST(lumo_drawcall_details, ChangedAttributes) {
    EXPECT_TRUE(Lumo::changedAttributeLines(0).empty());
    EXPECT_EQ(texts(Lumo::changedAttributeLines(0xF0000000u)),
              (std::vector<std::string>{"Draw Attributes Changed"}));
    const std::vector<DebuggerLine> lines =
        Lumo::changedAttributeLines((1u << 1) | (1u << 7) | (1u << 3) | (1u << 26));
    // The bits are combined with OR, so the order of the lines is fixed by the function and not by
    // the order of the terms above.
    EXPECT_EQ(texts(lines),
              (std::vector<std::string>{"Draw Attributes Changed", "UID", "Unknown", "Combine", "Extended"}));
    EXPECT_EQ(lines[1].indent, 1);
}

TEST(lumo_drawcall_details, RectangleLines) {
    TreeScene s;
    const Lumo::DrawCall& rect = s.w.fbPairs[0].projections[1].drawCalls[0];
    // Edges are quarter pixels, so 40 becomes 10.00. Steps are divided by 1024: -1024 gives -1.0
    // and 512 gives 0.5. The raw step is printed as unsigned, so -1024 shows as 4294967296 - 1024
    // = 4294966272.
    EXPECT_EQ(texts(Lumo::rectangleLines(rect)),
              (std::vector<std::string>{"", "Rect: 0 0 40 40 (0.00 0.00 10.00 10.00)",
                                        "Dsdx: 4294966272 (-1.000000)", "Dtdy: 512 (0.500000)"}));
}

TEST(lumo_drawcall_details, VertexAndTriangleContentsStopAtTheArrays) {
    TreeScene s;
    // A copy, because the triangle count is raised below and the scene's own call should keep its
    // value.
    Lumo::DrawCall call = s.w.fbPairs[0].projections[0].drawCalls[0];
    s.w.drawData.faceIndices[call.transformedFaceStart + 1] = 1;
    s.w.drawData.tcFloats[2] = 32;
    s.w.drawData.posScreen[1] = Lumo::float4{10, 20, 0.5f, 1};
    const std::vector<std::string> lines = texts(Lumo::vertexContentLines(call, s.w));
    ASSERT_EQ(lines.size(), 3u);
    // The number after # is the position in the face index array, counted from its beginning, so
    // it starts at transformedFaceStart and not at 0.
    EXPECT_EQ(lines[1].rfind("#" + std::to_string(call.transformedFaceStart + 1) + ": INDEX ", 0), 0u)
        << lines[1];
    EXPECT_NE(lines[1].find(" POS 1.00 0.00 0.00 TC 32.00 0.00 NORM/COL "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" POS_SCR 10.00 20.00 0.5000"), std::string::npos) << lines[1];
    call.status.triangleCount = 1000; // reaches far past the face indices
    // 1000 triangles would ask for 3000 indices. The listing has to end with the array, leaving
    // only the entries from the call's start onwards.
    EXPECT_EQ(Lumo::vertexContentLines(call, s.w).size(),
              s.w.drawData.faceIndices.size() - call.transformedFaceStart);

    Lumo::DrawCall tri;
    // Screen triangles have no index array: the start counts vertices directly. Vertex 1 takes
    // position floats 4 to 7, texture floats 2 and 3 and colour floats 4 to 7, which gives the
    // line expected below.
    tri.screenFaceStart = 1;
    tri.status.triangleCount = 2;
    s.w.drawData.triPosFloats = {0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    s.w.drawData.triTcFloats = {0, 0, 0.5f, 0.25f, 0, 0, 0, 0};
    s.w.drawData.triColFloats = {0, 0, 0, 0, 1, 0.5f, 0.25f, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::string> triangles = texts(Lumo::triangleContentLines(tri, s.w));
    ASSERT_EQ(triangles.size(), 3u); // vertices 1 to 3 of the 4 held (6 asked)
    // The row count is worked out separately from the lines, so both must stop at the same vertex.
    EXPECT_EQ(Lumo::triangleContentRows(tri, s.w), 3u);
    EXPECT_EQ(triangles[0], "#1: POS 1.000 2.000 3.000 4.000 TC 0.500 0.250 COL 1.000 0.500 0.250 1.000");
}

// The cycle type sits in bits 20 and 21 of the high word, force blend in bit 14 of the low word.
// One-cycle and two-cycle modes use 1 and 2 blender cycles; without force blend the last of them
// is not computed, giving 0 and 1. The copy and fill cases use none, and force blend does not
// change that for fill.
TEST(lumo_drawcall_details, BlenderCycles) {
    const uint32_t oneCycle = 0u << 20, twoCycle = 1u << 20, copy = 2u << 20, fill = 3u << 20;
    const uint32_t force = 1u << 14;
    const struct {
        uint32_t low, high;
        int used, computed;
    } cases[] = {
        {0, oneCycle, 1, 0},     {force, oneCycle, 1, 1}, {0, twoCycle, 2, 1},
        {force, twoCycle, 2, 2}, {0, copy, 0, 0},         {force, fill, 0, 0},
    };
    for (const auto& c : cases) {
        const Lumo::BlenderCycles cycles = Lumo::blenderCycles(c.low, c.high);
        EXPECT_EQ(cycles.used, c.used) << c.low << " " << c.high;
        EXPECT_EQ(cycles.computed, c.computed) << c.low << " " << c.high;
    }

    // The division follows cycle computed - 1 and both cycles are always listed.
    const auto divisionCycle = [](uint32_t low, uint32_t high) {
        int cycle = -1, current = -1, cycleHeadings = 0;
        for (const DebuggerLine& line : Lumo::otherModeLowLines(low, high)) {
            if (line.text.rfind("Cycle #", 0) == 0) {
                current = line.text[7] - '0';
                ++cycleHeadings;
            }
            // The division is kept in sameLine, so this reads the DebuggerLine itself and not the
            // joined text.
            if (line.text.rfind("Color = (", 0) == 0 && !line.sameLine.empty()) {
                EXPECT_EQ(line.sameLine.rfind(" / (", 0), 0u);
                cycle = current;
            }
        }
        EXPECT_EQ(cycleHeadings, 2);
        return cycle;
    };
    // Two-cycle mode without force blend computes one cycle, so the division is in cycle 0. With
    // force blend it computes two and the division moves to cycle 1. One-cycle mode without it
    // computes none, so no division is shown.
    EXPECT_EQ(divisionCycle(0, twoCycle), 0);
    EXPECT_EQ(divisionCycle(force, twoCycle), 1);
    EXPECT_EQ(divisionCycle(0, oneCycle), -1);
    const std::vector<std::string> lines = texts(Lumo::otherModeLowLines(force | (1u << 4), twoCycle));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Z compare: 1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Force blender: 1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Blender cycles used: 2"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Blender cycles computed: 2"), lines.end());
}

TEST(lumo_drawcall_details, FillColorAndReplacementShift) {
    // 16-bit images use the low half only: 0xF801 is opaque red.
    const Lumo::float4 red16 = Lumo::fillColorFloats(0x0000F801u, 2);
    EXPECT_FLOAT_EQ(red16.x, 1.0f);
    EXPECT_FLOAT_EQ(red16.y, 0.0f);
    EXPECT_FLOAT_EQ(red16.w, 1.0f);
    // The high half is all ones here. Green must stay 0, which shows that those bits do not leak
    // into a 16-bit colour.
    EXPECT_FLOAT_EQ(Lumo::fillColorFloats(0xFFFFF801u, 2).y, 0.0f);
    // A 32-bit image takes one byte per channel from the top: 00 red, FF green, 00 blue, FF alpha.
    const Lumo::float4 c32 = Lumo::fillColorFloats(0x00FF00FFu, 3);
    EXPECT_FLOAT_EQ(c32.x, 0.0f);
    EXPECT_FLOAT_EQ(c32.y, 1.0f);
    EXPECT_FLOAT_EQ(c32.w, 1.0f);

    // The filter is in bits 12 and 13. It is set to bilinear here, yet the copy cycle wins and the
    // shift is 0.
    EXPECT_EQ(Lumo::replacementShift(2u << 20 | 2u << 12), 0u); // copy cycle
    EXPECT_EQ(Lumo::replacementShift(0u << 12), 0u);            // point filter
    EXPECT_EQ(Lumo::replacementShift(2u << 12), 2u);            // bilinear
    // Filter value 3 gives the same shift as bilinear, and two-cycle mode does not suppress it.
    EXPECT_EQ(Lumo::replacementShift(1u << 20 | 3u << 12), 2u);
}

// The key of "Create draw call mod" is the one presets match: a tile-copy tile gives no slot, so
// the preset made from a draw applies to that draw.
TEST(lumo_drawcall_details, CreateDrawCallModKeysLikeThePresets) {
    Lumo::Workload w;
    lumo_test::FrameMatchBuilder b{w};
    const uint32_t g = b.group(lumo_test::FrameMatchBuilder::choices(1));
    b.pair();
    b.camera(Projection::Perspective, lumo_test::placed(0, 0, 0), lumo_test::placed(0, 0, 0), g);
    b.world(lumo_test::placed(0, 0, 0), g, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    // The tile-copy tile comes first on purpose. As it gives no slot, the hash 0xAAAA of the
    // second tile must move up to slot 0 and leave no gap.
    const uint32_t copyTile = b.tile(Lumo::RDPTile{}, 77);
    b.tile(Lumo::RDPTile{}, 0xAAAA);
    w.drawData.textureTiles[copyTile].framebuffer = 1; // its hash is the tile-copy id 77
    // Held by reference, so the other mode values set next are in the workload's own call when the
    // key is built.
    Lumo::DrawCall& call = b.draw(0, 0, 0x1234, 0x20, 0, 2);
    call.status.otherModeLow = 0x55;
    call.status.otherModeHigh = 0x66;
    Lumo::DrawCallKey key;
    // A leftover from an earlier key. Creating the mod must replace the whole key, so slot 7 is
    // expected to be 0 afterwards.
    key.tmemHashes[7] = 5;
    bool created = false;
    Lumo::createDrawCallMod(call, w, key, created);
    EXPECT_TRUE(created);
    EXPECT_TRUE(key == Lumo::DrawCallKey::fromDrawCall(call, w));
    EXPECT_EQ(key.tmemHashes[0], 0xAAAAu);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(key.tmemHashes[i], 0u) << i;
    EXPECT_EQ(key.otherModeL, 0x55u);
    EXPECT_EQ(key.otherModeH, 0x66u);
    EXPECT_EQ(key.geometryMode, 0x20u);
}

TEST(lumo_drawcall_details, LoadOperationTypes) {
    Lumo::LoadOperation load;
    load.texture = Lumo::RDPImage{0x123400, 0, 2, 64};
    load.tile.cms = 1;
    // The tile's own upper left S (6) differs from the operation's (2). Both appear under the same
    // label, as 1.50 and 0.50, so the values tell the two apart.
    load.tile.uls = 6;
    load.tileIndex = 7;
    load.uls = 2;
    load.lrs = 252;
    load.lrtOrDxt = 124;
    // Returns the lines from the given heading to the end. If the heading is absent, the result is
    // one line that says so, which makes the failed comparison readable and avoids building a
    // range from the end iterator.
    const auto after = [](const std::vector<std::string>& lines, const std::string& first) {
        const auto it = std::find(lines.begin(), lines.end(), first);
        return it == lines.end() ? std::vector<std::string>{"missing " + first}
                                 : std::vector<std::string>(it, lines.end());
    };
    // lrtOrDxt has two meanings: types 0 and 2 show it as a coordinate, 124 / 4 = 31.00, while a
    // block load shows the raw 124 as DXT. Types outside 0 to 2 give an empty type and no fields.
    const struct {
        int32_t type;
        std::vector<std::string> operation;
    } cases[] = {
        {0,
         {"Type: Tile", "Tile #7", "Upper left S 2 (0.50)", "Upper left T 0 (0.00)",
          "Lower right S 252 (63.00)", "Lower right T 124 (31.00)"}},
        {1,
         {"Type: Block", "Tile #7", "Upper left S 2 (0.50)", "Upper left T 0 (0.00)",
          "Lower right S 252 (63.00)", "DXT 124"}},
        {2,
         {"Type: TLUT", "Tile #7", "Upper left S 2 (0.50)", "Upper left T 0 (0.00)",
          "Lower right S 252 (63.00)", "Lower right T 124 (31.00)"}},
        {3, {"Type:"}},
        {-1, {"Type:"}},
    };
    for (const auto& c : cases) {
        load.type = c.type;
        const std::vector<std::string> lines = texts(Lumo::loadOperationLines(load));
        EXPECT_EQ(lines[0], "Texture");
        EXPECT_EQ(lines[1], "Address: 0x00123400");
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Addressing S G_TX_MIRROR"), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Upper left S 6 (1.50)"), lines.end());
        // The whole tail is compared, so nothing may follow the operation's fields.
        EXPECT_EQ(after(lines, "Operation"), [&] {
            std::vector<std::string> v{"Operation"};
            v.insert(v.end(), c.operation.begin(), c.operation.end());
            return v;
        }()) << c.type;
    }
}

TEST(lumo_drawcall_details, TextureTileTexcoords) {
    Lumo::TextureTileRecord tile{};
    tile.sampleWidth = 32;
    tile.sampleHeight = 16;
    tile.minS = -4;
    tile.maxS = 60;
    // Minimum and maximum T are equal, which still counts as a valid range: the texcoord lines are
    // hidden only when a maximum is below its minimum.
    tile.minT = 0;
    tile.maxT = 0;
    std::vector<std::string> lines = texts(Lumo::textureTileLines(tile));
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{"Sample Width 32", "Sample Height 16", "Min Texcoord: -4 0",
                                        "Max Texcoord: 60 0"}));
    tile.maxS = -5; // below the minimum: no texcoord lines
    lines = texts(Lumo::textureTileLines(tile));
    EXPECT_EQ(lines.back(), "Sample Height 16");
}

TEST(lumo_drawcall_details, DumpFiles) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lumo_drawcall_details_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The dump must be binary. The first two bytes are a newline and a zero, so the size of
    // exactly 2 checked below shows that the newline was not widened and that writing did not stop
    // at the zero.
    const char bytes[4] = {'\n', 0, '\r', 'x'};
    EXPECT_FALSE(Lumo::writeDumpFile({}, bytes, 4)) << "a cancelled dialog writes nothing";
    // A missing parent directory is not created; the write just reports false.
    EXPECT_FALSE(Lumo::writeDumpFile(dir / "missing" / "a.bin", bytes, 4)) << "skipped without a message";
    ASSERT_TRUE(Lumo::writeDumpFile(dir / "a.bin", bytes, 4));
    ASSERT_TRUE(Lumo::writeDumpFile(dir / "a.bin", bytes, 2)); // truncated
    EXPECT_EQ(std::filesystem::file_size(dir / "a.bin"), 2u);
    std::filesystem::remove_all(dir);
}

// Drives the real tree in a headless ImGui context. Tests find widgets by their recorded names,
// move the mouse onto them and draw further frames. The debugger object lives in the fixture, so
// what is open or focused carries over from frame to frame.
class lumo_debugger_tree_window : public testing::Test {
protected:
    // Recording is a global switch, so the destructor turns it off again for the tests that run
    // afterwards.
    lumo_debugger_tree_window() : imgui(ImVec2(900, 1400)) { Layout::setEnabled(true); }
    ~lumo_debugger_tree_window() override { Layout::setEnabled(false); }

    void frame(Lumo::Workload& w) {
        imgui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            // The window ends at 880 by 1380 inside a 900 by 1400 display. This leaves a strip
            // where the tests can park the mouse, at 890, 1390, without hovering anything.
            ImGui::SetNextWindowSize(ImVec2(880, 1380));
            ImGui::Begin("Host");
            Lumo::inspectPairTree(debugger, w, nullptr, nullptr, key, created);
            ImGui::End();
            // Closes the recording for this frame, so that entry() can read it through
            // lastFrame().
            Layout::endFrame();
        });
    }
    // Returns the first entry with this name from the last frame drawn, or null if the widget was
    // not shown. The pointer leads into the entries member, which the next call replaces, so use
    // it or copy from it before calling entry() again.
    const Layout::Entry* entry(const std::string& name) {
        entries = Layout::lastFrame();
        for (const Layout::Entry& e : entries)
            if (e.name == name) return &e;
        return nullptr;
    }
    // Only places the mouse; the tree reacts in the frames drawn afterwards. A missing widget ends
    // this helper, not the test that called it.
    void hover(const std::string& name) {
        const Layout::Entry* e = entry(name);
        ASSERT_NE(e, nullptr) << name;
        imgui.setMouse(ImVec2(e->x + e->w / 2, e->y + e->h / 2), false);
    }
    // Resets the highlights, so that colours found later come from the frames drawn after this
    // call.
    void clearColors(TreeScene& s) {
        for (uint32_t j = 0; j < 2; ++j)
            for (uint32_t k = 0; k < s.w.fbPairs[0].projections[j].drawCallCount; ++k)
                s.w.fbPairs[0].projections[j].drawCalls[k].status.highlightColor = 0;
    }

    inspector_test::HeadlessImGui imgui;
    Lumo::DebuggerInspector debugger;
    Lumo::DrawCallKey key;
    bool created = false;
    std::vector<Layout::Entry> entries;
};

TEST_F(lumo_debugger_tree_window, HoverColoursEveryCallBelowAndFocusOpensThePath) {
    TreeScene s;
    const uint32_t hoverColor = Lumo::highlightColors().hover;
    imgui.setMouse(ImVec2(890, 1390), false);
    frame(s.w);
    EXPECT_EQ(entry("Perspective #0"), nullptr) << "closed pair";
    hover("Framebuffers #0");
    // The mouse has moved since the last frame, so two frames are drawn to let the hover settle
    // before the colours are read.
    frame(s.w);
    frame(s.w);
    // The pair is still closed here, so colouring has to walk the workload's calls and cannot
    // depend on their headers being drawn.
    EXPECT_EQ(s.color(0, 0), hoverColor);
    EXPECT_EQ(s.color(0, 1), hoverColor);
    EXPECT_EQ(s.color(1, 0), hoverColor);

    // Focus call 1 of the Perspective projection: the path opens and the call's header shows.
    clearColors(s);
    imgui.setMouse(ImVec2(890, 1390), false);
    // The flag is up for one frame only. The second frame runs without it and must still show the
    // path, because the tree keeps the opened nodes open by itself.
    debugger.focusPending = true;
    debugger.focusPair = 0;
    debugger.focusProjection = 0;
    debugger.focusCall = 1;
    frame(s.w);
    debugger.focusPending = false;
    frame(s.w);
    ASSERT_NE(entry("Perspective #0"), nullptr);
    ASSERT_NE(entry("Call #1"), nullptr);
    ASSERT_NE(entry("Create draw call mod"), nullptr) << "the focused call is open";
    // The number is the projection's index within the pair, across both types, so the rectangle is
    // #1 and not #0.
    EXPECT_NE(entry("Rectangle #1"), nullptr);
    EXPECT_EQ(s.color(0, 0), 0u);

    // Hovering the open projection header colours its calls and not the rectangle's.
    hover("Perspective #0");
    frame(s.w);
    frame(s.w);
    EXPECT_EQ(s.color(0, 0), hoverColor);
    EXPECT_EQ(s.color(0, 1), hoverColor);
    EXPECT_EQ(s.color(1, 0), 0u);

    // The button writes the key of the draw.
    clearColors(s);
    const Layout::Entry* button = entry("Create draw call mod");
    ASSERT_NE(button, nullptr);
    // The centre is copied out first, because the same point is needed over the next three frames.
    const ImVec2 at(button->x + button->w / 2, button->y + button->h / 2);
    // ImGui reports a button click when the mouse is released over the item it was pressed on, so
    // move, press and release each need a frame of their own.
    imgui.setMouse(at, false);
    frame(s.w);
    imgui.setMouse(at, true);
    frame(s.w);
    imgui.setMouse(at, false);
    frame(s.w);
    EXPECT_TRUE(created);
    // Compared with call 1, the focused one, so a key taken from another call with different state
    // would not pass.
    EXPECT_TRUE(key == Lumo::DrawCallKey::fromDrawCall(s.w.fbPairs[0].projections[0].drawCalls[1], s.w));

    // A new focus on another pair closes this one.
    debugger.focusPending = true;
    // The workload has no pair 5. The focus therefore opens nothing, but pair 0 must still close.
    debugger.focusPair = 5;
    frame(s.w);
    debugger.focusPending = false;
    frame(s.w);
    EXPECT_EQ(entry("Perspective #0"), nullptr);
}

namespace native = tavrinui::native_ui;

// The shader dumps through the dialog seam: the chosen file receives the pixel or vertex source
// of the draw's description; a cancelled dialog writes nothing.
TEST_F(lumo_debugger_tree_window, ShaderDumpsThroughTheDialogSeam) {
    Lumo::FileDialog::init();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lumo_debugger_tree_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<native::DialogRequest> requests;
    native::DialogAnswer answer{native::DialogResult::Okay, {(dir / "pixel.hlsl").string()}};
    // The provider stands in for the system dialog. It captures by reference, so each request is
    // logged in requests and a later change to answer decides the result of the next dialog.
    native::set_dialog_provider([&](const native::DialogRequest& request) {
        requests.push_back(request);
        return answer;
    });

    TreeScene s;
    Lumo::DrawCall& call = s.w.fbPairs[0].projections[0].drawCalls[1];
    // Set before the first frame. The same five values build the expected description below, so
    // the dumped source must come from this call's parameters.
    call.renderParams = Lumo::RenderParams{0x11, 0x22, 0x0C080000u, 0x00000CF0u, 0};
    debugger.focusPending = true;
    debugger.focusPair = 0;
    debugger.focusProjection = 0;
    debugger.focusCall = 1;
    imgui.setMouse(ImVec2(890, 1390), false);
    frame(s.w);
    debugger.focusPending = false;
    frame(s.w);
    // Same move, press and release frames as for the button above. The centre is copied before the
    // first frame is drawn.
    const auto click = [&](const char* name) {
        const Layout::Entry* e = entry(name);
        ASSERT_NE(e, nullptr) << name;
        const ImVec2 at(e->x + e->w / 2, e->y + e->h / 2);
        imgui.setMouse(at, false);
        frame(s.w);
        imgui.setMouse(at, true);
        frame(s.w);
        imgui.setMouse(at, false);
        frame(s.w);
    };
    // The expected text comes from the shader generator itself, so this test checks which source
    // is written and not what the source says.
    const Lumo::RasterShaderSource source =
        Lumo::RasterShader::makeSource(Lumo::ShaderDescription{0x11, 0x22, 0x0C080000u, 0x00000CF0u, 0});
    click("Dump Pixel Shader");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, native::DialogKind::SaveFile);
    ASSERT_EQ(requests[0].filters.size(), 1u);
    EXPECT_EQ(requests[0].filters[0].name, "HLSL");
    EXPECT_EQ(requests[0].filters[0].extensions, "hlsl");
    // Read in binary, so the comparison covers the exact bytes of the file.
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(dir / "pixel.hlsl"), source.pixelShader);
    answer = native::DialogAnswer{native::DialogResult::Okay, {(dir / "vertex.hlsl").string()}};
    click("Dump Vertex Shader");
    EXPECT_EQ(read(dir / "vertex.hlsl"), source.vertexShader);
    answer = native::DialogAnswer{native::DialogResult::Cancel, {}};
    click("Dump Pixel Shader");
    // The cancelled dump still asked, which makes three requests, but the directory holds only the
    // two files from before.
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2) << "cancel wrote nothing";

    // The provider refers to the local requests and answer, so it is removed while both still
    // exist.
    native::set_dialog_provider({});
    Lumo::FileDialog::quit();
    std::filesystem::remove_all(dir);
}

} // namespace
