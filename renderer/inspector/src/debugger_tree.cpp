/*
 * Formats and draws the tree of framebuffer pairs, projections and draw calls in the debugger
 * panel. inspectPairTree walks the workload, forces nodes open for a pending focus, colours
 * hovered calls and hands each open call to drawCallDetails. Most of the text comes from functions
 * that return lists of DebuggerLine without touching the UI, which drawDebuggerLines or a list
 * clipper then prints. Indices into the draw data are checked against the array sizes, since
 * counts and arrays may disagree. The hover colours rely on framePass having set the base colours
 * earlier in the frame.
 */
#include "Lumo/debugger_tree.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <imgui.h>

#include "Lumo/color_conversion.h"
#include "Lumo/draw_attribute.h"
#include "Lumo/draw_call.h"
#include "Lumo/draw_call_views.h"
#include "Lumo/draw_completion.h"
#include "Lumo/file_dialog.h"
#include "Lumo/framebuffer.h"
#include "Lumo/framebuffer_manager.h"
#include "Lumo/framebuffer_records.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/preset_draw_call.h"
#include "Lumo/raster_shader.h"
#include "Lumo/shader_description.h"
#include "Lumo/state_names.h"
#include "Lumo/texture.h"
#include "Lumo/texture_cache.h"
#include "Lumo/texture_replacement_editor.h"
#include "Lumo/workload.h"

namespace Lumo {

namespace {

// A null name means the lookup does not know the value, so the number is shown instead: 7 gives
// "Unknown (7)". The test has to come first, because building a std::string from null is
// undefined.
std::string nameOr(const char* name, uint32_t value) {
    return name != nullptr ? std::string(name) : debuggerFormat("Unknown (%d)", int(value));
}

// text goes on its own row at the given level and sameLine, if not empty, is printed to its right.
// Both are taken by value and moved, so temporaries from debuggerFormat are not copied.
void add(std::vector<DebuggerLine>& lines, int indent, std::string text, std::string sameLine = {}) {
    lines.push_back(DebuggerLine{indent, std::move(text), std::move(sameLine)});
}

// Adds four lines, one for each m[r], with its x, y, z and w from left to right.
void addMatrix(std::vector<DebuggerLine>& lines, int indent, const float4x4& m) {
    for (int r = 0; r < 4; ++r)
        add(lines, indent, debuggerFormat("%f %f %f %f", m[r].x, m[r].y, m[r].z, m[r].w));
}

// Long lists: only the rows in view are formatted.
template <typename Format> void clippedLines(uint32_t rows, const Format& formatRows) {
    ImGuiListClipper clipper;
    // The clipper assumes rows of equal height, so formatRows must return one line for each row it
    // is asked for. Only text is drawn; indent and sameLine are ignored.
    clipper.Begin(int(rows));
    // Step can return several ranges in one frame. DisplayEnd is exclusive, so a range of 40 to 65
    // asks for 25 rows starting at row 40.
    while (clipper.Step()) {
        for (const DebuggerLine& line :
             formatRows(uint32_t(clipper.DisplayStart), uint32_t(clipper.DisplayEnd - clipper.DisplayStart)))
            ImGui::TextUnformatted(line.text.c_str());
    }
}

// lround takes halves away from zero whatever the rounding mode is: 2.5 gives 3 and -2.5 gives -3.
int32_t nearestAwayFromZero(float v) {
    return int32_t(std::lround(v));
}

} // namespace

std::vector<DebuggerLine> pairDetailLines(const FramebufferPair& pair) {
    std::vector<DebuggerLine> lines;
    add(lines, 0, debuggerFormat("Display List Address: 0x%08X", pair.displayListAddress));
    add(lines, 0, debuggerFormat("Display List Counter: %lu", (unsigned long)pair.displayListCounter));
    add(lines, 0, "Flush Reason:", FramebufferPair::flushReasonText(pair.flushReason));
    add(lines, 0, "");
    add(lines, 0, "Color:");
    add(lines, 1, debuggerFormat("Address: %u / 0x%X", pair.colorAddress, pair.colorAddress));
    add(lines, 1, "Color format:", nameOr(imageFormatName(pair.colorFmt), pair.colorFmt));
    add(lines, 1, "Pixel size:", nameOr(pixelSizeName(pair.colorSiz), pair.colorSiz));
    add(lines, 1, debuggerFormat("Width: %u", unsigned(pair.colorWidth)));
    add(lines, 0, "Depth:");
    add(lines, 1, debuggerFormat("Address: %u / 0x%X", pair.depthAddress, pair.depthAddress));
    add(lines, 1, debuggerFormat("Read: %d", int(pair.depthRead)));
    add(lines, 1, debuggerFormat("Write: %d", int(pair.depthWrite)));
    // Both areas are printed as raw fixed point numbers in quarter pixels, the unit rectangleLines
    // divides by 4.
    const FixedRect& c = pair.drawColorRect;
    const FixedRect& d = pair.drawDepthRect;
    add(lines, 0, debuggerFormat("Draw Color Area: %d %d %d %d", c.ulx, c.uly, c.lrx, c.lry));
    add(lines, 0, debuggerFormat("Draw Depth Area: %d %d %d %d", d.ulx, d.uly, d.lrx, d.lry));
    return lines;
}

// The first line is the name of the operation. inspectPairTree takes it off the front and places
// it beside the tree node, so every case, the default included, must add at least one line.
std::vector<DebuggerLine> framebufferOperationLines(const FramebufferOperation& operation) {
    std::vector<DebuggerLine> lines;
    // kind tells which member of the operation holds its data, so each case reads only its own.
    switch (operation.kind) {
    case FramebufferOperation::WriteChanges: {
        const auto& w = operation.writeChanges;
        add(lines, 0, "WriteChanges");
        add(lines, 0, debuggerFormat("Address: 0x%08X", w.address));
        add(lines, 0, debuggerFormat("Tile ID: %lu", (unsigned long)w.changePoolId));
        break;
    }
    case FramebufferOperation::CreateTileCopy: {
        const auto& c = operation.createTileCopy;
        add(lines, 0, "CreateTileCopy");
        add(lines, 0, debuggerFormat("Address (Operation): 0x%08X", c.address));
        add(lines, 0, debuggerFormat("Tile ID: %lu", (unsigned long)c.tileCopyId));
        add(lines, 0, debuggerFormat("Address (Tile): 0x%08X", c.tile.address));
        add(lines, 0, debuggerFormat("Left: %u", c.tile.left));
        add(lines, 0, debuggerFormat("Top: %u", c.tile.top));
        add(lines, 0, debuggerFormat("Right: %u", c.tile.right));
        add(lines, 0, debuggerFormat("Bottom: %u", c.tile.bottom));
        add(lines, 0, "Pixel Size:", nameOr(pixelSizeName(c.tile.siz), c.tile.siz));
        add(lines, 0, "Pixel Format:", nameOr(imageFormatName(c.tile.fmt), c.tile.fmt));
        break;
    }
    case FramebufferOperation::ReinterpretTile: {
        const auto& r = operation.reinterpretTile;
        add(lines, 0, "ReinterpretTile");
        add(lines, 0, debuggerFormat("Source Tile ID: %lu", (unsigned long)r.sourceId));
        add(lines, 0, "Source Pixel Size:", nameOr(pixelSizeName(r.sourceSiz), r.sourceSiz));
        add(lines, 0, "Source Pixel Format:", nameOr(imageFormatName(r.sourceFmt), r.sourceFmt));
        add(lines, 0, debuggerFormat("Destination Tile ID: %lu", (unsigned long)r.destinationId));
        add(lines, 0, "Destination Pixel Size:", nameOr(pixelSizeName(r.destinationSiz), r.destinationSiz));
        add(lines, 0,
            "Destination Pixel Format:", nameOr(imageFormatName(r.destinationFmt), r.destinationFmt));
        add(lines, 0, debuggerFormat("UL Scale S: %d", int(r.ulScaleS)));
        add(lines, 0, debuggerFormat("UL Scale T: %d", int(r.ulScaleT)));
        add(lines, 0, debuggerFormat("Texel Shift: %u %u", r.texelShift[0], r.texelShift[1]));
        add(lines, 0, debuggerFormat("Texel Mask: 0x%X 0x%X", r.texelMask[0], r.texelMask[1]));
        add(lines, 0, debuggerFormat("TLUT Hash: 0x%016lx", (unsigned long)r.paletteHash));
        break;
    }
    default:
        add(lines, 0, "Unknown");
        break;
    }
    return lines;
}

// Each edge is translate minus clip ratio times scale, turned into quarter pixels. With scale and
// translate both 160, 120 and ratios 1, 1, -1, -1, the edges are (160 - 160) * 4 = 0 and (160 +
// 160) * 4 = 1280 across, and 0 and 960 down, which is 320 by 240 pixels.
FixedRect viewportRect(const RSPViewport& viewport, const int16_t clipRatios[4]) {
    const float* s = viewport.scale;
    const float* t = viewport.translate;
    const int32_t a = nearestAwayFromZero((t[0] - float(clipRatios[0]) * s[0]) * 4.0f);
    const int32_t b = nearestAwayFromZero((t[1] - float(clipRatios[1]) * s[1]) * 4.0f);
    const int32_t c = nearestAwayFromZero((t[0] - float(clipRatios[2]) * s[0]) * 4.0f);
    const int32_t d = nearestAwayFromZero((t[1] - float(clipRatios[3]) * s[1]) * 4.0f);
    // A negative scale or swapped ratios exchange opposite edges, so they are sorted to keep the
    // upper left corner first.
    return FixedRect(std::min(a, c), std::min(b, d), std::max(a, c), std::max(b, d));
}

// Used for projection groups and for the world matrix groups of a draw call, so both read alike.
std::string matrixGroupLine(const TransformGroup& g) {
    return debuggerFormat(
        "0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u "
        "ASPECT %u EDIT %u)",
        g.id, g.pos, g.rot, g.sca, g.skew, g.persp, g.vert, g.tc, g.tile, g.lookAt, g.order, g.aspect,
        g.edit);
}

// Projections without a viewport show only their scissor. For the others transformsIndex selects
// the entry in each array, and every block has its own bounds check, so a short array drops its
// own block and not the rest.
std::vector<DebuggerLine> projectionLines(const Workload& workload, const Projection& projection) {
    std::vector<DebuggerLine> lines;
    const FixedRect& s = projection.scissorUnion;
    add(lines, 0, debuggerFormat("Scissor: %d %d %d %d", s.ulx, s.uly, s.lrx, s.lry));
    add(lines, 0, "");
    if (!projection.usesViewport()) return lines;
    const DrawData& d = workload.drawData;
    const size_t t = projection.transformsIndex;
    // Clip ratios are stored four to a viewport: index 2 uses entries 8 to 11, so the last of
    // them, t * 4 + 3, is the one to test.
    if (t < d.rspViewports.size() && t * 4 + 3 < d.viewportClipRatios.size()) {
        const RSPViewport& v = d.rspViewports[t];
        const int16_t* ratios = &d.viewportClipRatios[t * 4];
        const FixedRect rect = viewportRect(v, ratios);
        add(lines, 0, "");
        add(lines, 0, debuggerFormat("Viewport Scale: %f %f %f", v.scale[0], v.scale[1], v.scale[2]));
        add(lines, 0,
            debuggerFormat("Viewport Translate: %f %f %f", v.translate[0], v.translate[1], v.translate[2]));
        add(lines, 0,
            debuggerFormat("Viewport Clip Ratios: %d %d %d %d", int(ratios[0]), int(ratios[1]),
                           int(ratios[2]), int(ratios[3])));
        add(lines, 0, debuggerFormat("Viewport Rect: %d %d %d %d", rect.ulx, rect.uly, rect.lrx, rect.lry));
        add(lines, 0, "");
    }
    // Two steps: the projection's entry gives a group index, which must itself lie inside
    // transformGroups.
    if (t < d.viewProjTransformGroups.size() && d.viewProjTransformGroups[t] < d.transformGroups.size()) {
        add(lines, 0, "Matrix group:");
        add(lines, 1, matrixGroupLine(d.transformGroups[d.viewProjTransformGroups[t]]));
    }
    // The table holds pointers, so the matrix vectors are not copied each time the text is built.
    const struct {
        const char* label;
        const std::vector<float4x4>* matrices;
    } matrices[] = {{"View (estimate):", &d.viewTransforms},
                    {"Projection (estimate):", &d.projTransforms},
                    {"Merged projection (RSP):", &d.viewProjTransforms}};
    for (const auto& m : matrices) {
        if (t >= m.matrices->size()) continue;
        add(lines, 0, m.label);
        addMatrix(lines, 1, (*m.matrices)[t]);
        add(lines, 0, "");
    }
    add(lines, 0, "");
    return lines;
}

// Reports the request through the two output parameters. inspect clears created at the start of
// each call, so the caller sees true only for the frame of the click.
void createDrawCallMod(const DrawCall& call, const Workload& workload, DrawCallKey& key, bool& created) {
    key = DrawCallKey::fromDrawCall(call, workload);
    created = true;
}

// Lists the name of each set bit from 0 to 27, so 0x5 lists attributes 0 and 2. Higher bits are
// ignored, and a mask of 0 gives no heading either.
std::vector<DebuggerLine> changedAttributeLines(uint32_t mask) {
    std::vector<DebuggerLine> lines;
    if (mask == 0) return lines;
    add(lines, 0, "Draw Attributes Changed");
    for (uint32_t bit = 0; bit < 28; ++bit)
        if (mask & (1u << bit)) add(lines, 1, drawAttributeName(bit));
    return lines;
}

// Prints each value raw and scaled. Corners are in quarter pixels, so 41 reads as 10.25, and the
// two steps have ten fraction bits, so 512 reads as 0.5.
std::vector<DebuggerLine> rectangleLines(const DrawCall& call) {
    std::vector<DebuggerLine> lines;
    const FixedRect& r = call.status.rectangle;
    add(lines, 0, "");
    add(lines, 0,
        debuggerFormat("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", r.ulx, r.uly, r.lrx, r.lry,
                       r.ulx / 4.0f, r.uly / 4.0f, r.lrx / 4.0f, r.lry / 4.0f));
    // Going through int32_t extends the sign before the value is shown as unsigned: a step of
    // -1024 prints as 4294966272 (-1.000000).
    add(lines, 0,
        debuggerFormat("Dsdx: %u (%0.6f)", uint32_t(int32_t(call.status.dsdx)), call.status.dsdx / 1024.0f));
    add(lines, 0,
        debuggerFormat("Dtdy: %u (%0.6f)", uint32_t(int32_t(call.status.dtdy)), call.status.dtdy / 1024.0f));
    return lines;
}

namespace {

// A row is a place in faceIndices counted from transformedFaceStart, and the entry there is the
// vertex number for all the other arrays. Every array that vertexContentLines reads is tested
// here, so a new column there needs a new test here. Vertex 10, for instance, needs at least 33
// position floats, 22 texture coordinate floats and 44 bytes of normal or colour.
bool vertexRowValid(const DrawCall& call, const DrawData& d, uint64_t row) {
    // 64 bits keep start plus row, and the multiples below, from wrapping back into range.
    const uint64_t i = uint64_t(call.transformedFaceStart) + row;
    if (i >= d.faceIndices.size()) return false;
    const uint64_t v = d.faceIndices[i];
    return v * 3 + 2 < d.posFloats.size() && v * 2 + 1 < d.tcFloats.size() &&
           v * 4 + 3 < d.normColBytes.size() && v < d.viewProjIndices.size() && v < d.worldIndices.size() &&
           v < d.fogIndices.size() && v < d.lightIndices.size() && v < d.lightCounts.size() &&
           v < d.lookAtIndices.size() && v < d.posTransformed.size() && v < d.posScreen.size();
}

// These rows are not indexed: the row plus screenFaceStart addresses the arrays directly, with
// four position, two texture coordinate and four colour floats for each vertex.
bool triangleRowValid(const DrawCall& call, const DrawData& d, uint64_t row) {
    const uint64_t i = uint64_t(call.screenFaceStart) + row;
    return i * 4 + 3 < d.triPosFloats.size() && i * 2 + 1 < d.triTcFloats.size() &&
           i * 4 + 3 < d.triColFloats.size();
}

} // namespace

// Counts the leading rows that can be shown, at most three for each triangle, and stops at the
// first bad one. The clipper needs this total before it can ask for a range, and all rows below it
// are then sure to format. The scan starts afresh on each call, so its cost grows with the
// triangle count while the node is open.
uint32_t vertexContentRows(const DrawCall& call, const Workload& workload) {
    // 3ull makes the product 64 bits wide, so a huge triangle count does not wrap to a small
    // number of rows.
    const uint64_t rows = 3ull * call.status.triangleCount;
    uint64_t n = 0;
    while (n < rows && vertexRowValid(call, workload.drawData, n))
        ++n;
    return uint32_t(n);
}

// The same count for the unindexed arrays, used by projections without a viewport.
uint32_t triangleContentRows(const DrawCall& call, const Workload& workload) {
    const uint64_t rows = 3ull * call.status.triangleCount;
    uint64_t n = 0;
    while (n < rows && triangleRowValid(call, workload.drawData, n))
        ++n;
    return uint32_t(n);
}

// Formats up to rowCount rows from firstRow, ending early at the draw call's last row or at the
// first invalid one. A firstRow past the end gives an empty list.
std::vector<DebuggerLine> vertexContentLines(const DrawCall& call, const Workload& workload,
                                             uint32_t firstRow, uint32_t rowCount) {
    std::vector<DebuggerLine> lines;
    const DrawData& d = workload.drawData;
    const uint64_t rows = 3ull * call.status.triangleCount;
    // Comparing row - firstRow with rowCount avoids adding two 32 bit numbers whose sum could
    // wrap.
    for (uint64_t row = firstRow; row < rows && row - firstRow < rowCount; ++row) {
        if (!vertexRowValid(call, d, row)) break;
        // i is the absolute place in faceIndices and is the number printed after the hash sign, so
        // rows of different calls can be compared directly.
        const uint64_t i = uint64_t(call.transformedFaceStart) + row;
        const uint64_t v = d.faceIndices[i];
        const float* p = &d.posFloats[v * 3];
        const float* tc = &d.tcFloats[v * 2];
        const uint8_t* n = &d.normColBytes[v * 4];
        const float4& tf = d.posTransformed[v];
        const float4& sc = d.posScreen[v];
        add(lines, 0,
            debuggerFormat(
                "#%u: INDEX %u POS %0.2f %0.2f %0.2f TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u "
                "WORLD %u "
                "FOG %u LIGHT %u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f %0.2f %0.4f",
                uint32_t(i), uint32_t(v), p[0], p[1], p[2], tc[0], tc[1], n[0], n[1], n[2], n[3],
                d.viewProjIndices[v], d.worldIndices[v], d.fogIndices[v], d.lightIndices[v], d.lightCounts[v],
                d.lookAtIndices[v], tf.x, tf.y, tf.z, tf.w, sc.x, sc.y, sc.z));
    }
    return lines;
}

// Row 2 of a call whose screenFaceStart is 300 is labelled #302. Rows 0 to 2 are the first
// triangle, 3 to 5 the next, and so on.
std::vector<DebuggerLine> triangleContentLines(const DrawCall& call, const Workload& workload,
                                               uint32_t firstRow, uint32_t rowCount) {
    std::vector<DebuggerLine> lines;
    const DrawData& d = workload.drawData;
    const uint64_t rows = 3ull * call.status.triangleCount;
    for (uint64_t row = firstRow; row < rows && row - firstRow < rowCount; ++row) {
        if (!triangleRowValid(call, d, row)) break;
        const uint64_t i = uint64_t(call.screenFaceStart) + row;
        const float* p = &d.triPosFloats[i * 4];
        const float* tc = &d.triTcFloats[i * 2];
        const float* c = &d.triColFloats[i * 4];
        add(lines, 0,
            debuggerFormat("#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f",
                           uint32_t(i), p[0], p[1], p[2], p[3], tc[0], tc[1], c[0], c[1], c[2], c[3]));
    }
    return lines;
}

// Works out how many blender cycles the mode runs and how many of them are really computed. Bits
// 20 and 21 of the high word give the cycle type: 0 uses one cycle, 1 uses two, and copy and fill
// use none. Without force blender, bit 14 of the low word, the last cycle is left out, so two
// cycle mode computes one and one cycle mode none.
BlenderCycles blenderCycles(uint32_t otherModeLow, uint32_t otherModeHigh) {
    BlenderCycles cycles;
    const uint32_t cycleType = (otherModeHigh >> 20) & 3u;
    cycles.used = cycleType == 0 ? 1 : cycleType == 1 ? 2 : 0;
    const bool forceBlender = (otherModeLow >> 14) & 1u;
    // max keeps copy and fill modes, which use 0 cycles, from ending up at -1.
    cycles.computed = forceBlender ? cycles.used : std::max(cycles.used - 1, 0);
    return cycles;
}

// Describes the low word, but needs the high one as well, because the cycle type that decides the
// blender's cycle counts is stored there.
std::vector<DebuggerLine> otherModeLowLines(uint32_t low, uint32_t high) {
    std::vector<DebuggerLine> lines;
    const auto bit = [low](int b) { return int((low >> b) & 1u); };
    add(lines, 0, alphaCompareLine(low));
    add(lines, 0, coverageDestinationLine(low));
    add(lines, 0, debuggerFormat("Coverage multiply alpha: %d", bit(12)));
    add(lines, 0, debuggerFormat("Alpha coverage select: %d", bit(13)));
    add(lines, 0, debuggerFormat("Color on coverage: %d", bit(7)));
    add(lines, 0, debuggerFormat("Anti-aliasing enabled: %d", bit(3)));
    add(lines, 0, zSourceLine(low));
    add(lines, 0, debuggerFormat("Z compare: %d", bit(4)));
    add(lines, 0, debuggerFormat("Z update: %d", bit(5)));
    add(lines, 0, zModeLine(low));
    add(lines, 0, debuggerFormat("Force blender: %d", bit(14)));
    // high is widened before the shift, since shifting a 32 bit value by 32 is undefined.
    const BlenderAnalysis analysis = analyzeBlender((uint64_t(high) << 32) | low);
    const BlenderCycles cycles = blenderCycles(low, high);
    add(lines, 0, debuggerFormat("Blender cycles used: %d", cycles.used));
    add(lines, 0, debuggerFormat("Blender cycles computed: %d", cycles.computed));
    add(lines, 0, debuggerFormat("Blender simple emulation: %d", int(analysis.fastPath)));
    if (!analysis.fastPath) add(lines, 0, debuggerFormat("Blender approximation: %d", int(analysis.kind)));
    // Both cycles are listed even if the mode uses fewer, so the text always has the same two
    // blocks.
    for (int c = 0; c < 2; ++c) {
        // Each selector has two bits, with cycle 0 two places above cycle 1: P at 30 and 28, A at
        // 26 and 24, M at 22 and 20, B at 18 and 16. A low word of 0x00500000 thus has M = 1 in
        // both cycles and P, A and B = 0.
        const uint32_t p = (low >> (30 - 2 * c)) & 3u;
        const uint32_t a = (low >> (26 - 2 * c)) & 3u;
        const uint32_t m = (low >> (22 - 2 * c)) & 3u;
        const uint32_t b = (low >> (18 - 2 * c)) & 3u;
        const char* pName = blenderInputName(BlenderInput::PM, p);
        const char* aName = blenderInputName(BlenderInput::A, a);
        const char* mName = blenderInputName(BlenderInput::PM, m);
        const char* bName = blenderInputName(BlenderInput::B, b);
        add(lines, 0, debuggerFormat("Cycle #%d:", c));
        add(lines, 1, debuggerFormat("P: %s", pName));
        add(lines, 1, debuggerFormat("M: %s", mName));
        add(lines, 1, debuggerFormat("A: %s", aName));
        add(lines, 1, debuggerFormat("B: %s", bName));
        // The division by A + B is shown only for the last computed cycle: cycle 1 when two are
        // computed, cycle 0 when one is. With none computed the comparison is against -1 and
        // neither line gets it.
        add(lines, 1, debuggerFormat("Color = (%s * %s + %s * %s)", pName, aName, mName, bName),
            c == cycles.computed - 1 ? debuggerFormat(" / (%s + %s)", aName, bName) : std::string());
        if (!analysis.fastPath) {
            add(lines, 1, debuggerFormat("Passthrough: %d", int(analysis.passthrough[c])));
            add(lines, 1,
                debuggerFormat("Numerator can overflow: %d", int(analysis.numeratorCanOverflow[c])));
            add(lines, 1,
                debuggerFormat("Uses framebuffer color: %d", int(analysis.usesFramebufferColor[c])));
        }
    }
    return lines;
}

// Size code 3 means 32 bit pixels, where the whole register is one colour. Otherwise the low half
// is read as one 16 bit colour, so 0xF801F801 is decoded from 0xF801.
float4 fillColorFloats(uint32_t fillColor, uint8_t colorSiz) {
    return colorSiz == 3 ? rgba32ToFloat4(fillColor) : rgba16ToFloat4(fillColor & 0xFFFFu);
}

namespace {

// Shared by load operations, which nest it one level down, and texture tiles, which show it at
// level 0. The corners have two fraction bits, so a raw 124 is shown as 31.00.
void addTileDescriptor(std::vector<DebuggerLine>& lines, int indent, const TileDescriptor& t) {
    add(lines, indent, "Addressing S", nameOr(clampMirrorName(t.cms), t.cms));
    add(lines, indent, "Addressing T", nameOr(clampMirrorName(t.cmt), t.cmt));
    add(lines, indent, debuggerFormat("Mask S %u", unsigned(t.masks)));
    add(lines, indent, debuggerFormat("Mask T %u", unsigned(t.maskt)));
    add(lines, indent, debuggerFormat("Shift S %u", unsigned(t.shifts)));
    add(lines, indent, debuggerFormat("Shift T %u", unsigned(t.shiftt)));
    add(lines, indent, debuggerFormat("Upper left S %u (%0.2f)", unsigned(t.uls), t.uls / 4.0f));
    add(lines, indent, debuggerFormat("Upper left T %u (%0.2f)", unsigned(t.ult), t.ult / 4.0f));
    add(lines, indent, debuggerFormat("Lower right S %u (%0.2f)", unsigned(t.lrs), t.lrs / 4.0f));
    add(lines, indent, debuggerFormat("Lower right T %u (%0.2f)", unsigned(t.lrt), t.lrt / 4.0f));
    add(lines, indent, "Color format:", nameOr(imageFormatName(t.fmt), t.fmt));
    add(lines, indent, "Pixel size:", nameOr(pixelSizeName(t.siz), t.siz));
    add(lines, indent, debuggerFormat("Line %u", unsigned(t.line)));
    add(lines, indent, debuggerFormat("TMEM %u", unsigned(t.tmem)));
    add(lines, indent, debuggerFormat("Palette %u", unsigned(t.palette)));
}

} // namespace

std::vector<DebuggerLine> loadOperationLines(const LoadOperation& load) {
    std::vector<DebuggerLine> lines;
    add(lines, 0, "Texture");
    add(lines, 1, debuggerFormat("Address: 0x%08X", load.texture.address));
    add(lines, 1, "Color format:", nameOr(imageFormatName(load.texture.fmt), load.texture.fmt));
    add(lines, 1, "Pixel size:", nameOr(pixelSizeName(load.texture.siz), load.texture.siz));
    add(lines, 1, debuggerFormat("Width: %u", unsigned(load.texture.width)));
    add(lines, 0, "Tile");
    addTileDescriptor(lines, 1, load.tile);
    add(lines, 0, "Operation");
    static const char* const typeNames[] = {"Tile", "Block", "TLUT"};
    // Guards the index into typeNames. For an unknown type the name stays blank and the
    // coordinates are left out, since the type decides how they are to be read.
    const bool known = load.type >= 0 && load.type <= 2;
    add(lines, 1, "Type:", known ? typeNames[load.type] : "");
    if (known) {
        add(lines, 1, debuggerFormat("Tile #%u", unsigned(load.tileIndex)));
        add(lines, 1, debuggerFormat("Upper left S %u (%0.2f)", unsigned(load.uls), load.uls / 4.0f));
        add(lines, 1, debuggerFormat("Upper left T %u (%0.2f)", unsigned(load.ult), load.ult / 4.0f));
        add(lines, 1, debuggerFormat("Lower right S %u (%0.2f)", unsigned(load.lrs), load.lrs / 4.0f));
        // One field serves two purposes. A block load keeps its DXT value there, printed raw,
        // while tile and TLUT loads keep the lower right T in quarter texels, so 124 is shown as
        // 31.00.
        if (load.type == LoadOperation::Block)
            add(lines, 1, debuggerFormat("DXT %u", unsigned(load.lrtOrDxt)));
        else
            add(lines, 1,
                debuggerFormat("Lower right T %u (%0.2f)", unsigned(load.lrtOrDxt), load.lrtOrDxt / 4.0f));
    }
    return lines;
}

std::vector<DebuggerLine> textureTileLines(const TextureTileRecord& tile) {
    std::vector<DebuggerLine> lines;
    addTileDescriptor(lines, 0, tile.tile);
    add(lines, 0, debuggerFormat("Sample Width %u", unsigned(tile.sampleWidth)));
    add(lines, 0, debuggerFormat("Sample Height %u", unsigned(tile.sampleHeight)));
    // A range whose maximum lies below its minimum on either axis is not a usable one, and then
    // neither line is added. Equal ends are valid and mean a single coordinate.
    if (tile.maxS >= tile.minS && tile.maxT >= tile.minT) {
        add(lines, 0, debuggerFormat("Min Texcoord: %d %d", tile.minS, tile.minT));
        add(lines, 0, debuggerFormat("Max Texcoord: %d %d", tile.maxS, tile.maxT));
    }
    return lines;
}

// Replaces any existing file at path with the given bytes and returns true only if all of them
// were written and the file closed without error. An empty path returns false before anything is
// opened, so callers can pass on a dialog's result unchecked.
bool writeDumpFile(const std::filesystem::path& path, const void* data, size_t size) {
    if (path.empty()) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    // fclose stands first so that the file is closed even after a short write. It also flushes
    // buffered data, so a failure there means the dump is incomplete.
    return std::fclose(file) == 0 && written;
}

// Returns 0 for copy mode or point filtering and 2 for the rest. 0x00002000 has cycle type 0 and
// filter 2, giving 2; 0x00202000 has the same filter but cycle type 2, which is copy, giving 0.
uint32_t replacementShift(uint32_t otherModeHigh) {
    const bool copy = ((otherModeHigh >> 20) & 3u) == 2;
    const bool point = ((otherModeHigh >> 12) & 3u) == 0;
    return copy || point ? 0 : 2;
}

namespace {

// Overwrites the base colour from framePass. The next framePass sets it again, so the hover colour
// goes away once the mouse has left.
void colourDrawCalls(Projection& projection, uint32_t color) {
    for (uint32_t k = 0; k < projection.drawCallCount && k < projection.drawCalls.size(); ++k)
        projection.drawCalls[k].status.highlightColor = color;
}

// Opens or closes the next node for a pending focus on global index `index`; true when it opens.
bool focusNextNode(const DebuggerInspector& debugger, uint32_t index, uint32_t focusIndex) {
    // With no focus pending nothing is forced, and the node keeps the state the user gave it.
    if (!debugger.focusPending) return false;
    const bool open = index == focusIndex;
    // Applies to the next node submitted, so callers must draw theirs straight after this
    // function. ImGuiCond_Always overrides the stored state and also closes the nodes that are not
    // the target.
    ImGui::SetNextItemOpen(open, ImGuiCond_Always);
    // Scrolls to the current cursor position, which is where the node is about to be drawn; 0.0
    // puts it at the top of the view.
    if (open) ImGui::SetScrollHereY(0.0f);
    return open;
}

// Draws tile n of a draw call. n is local to the call, while g is the index in the frame-wide tile
// list, which is also what warnings refer to. A tile past the end of the list draws nothing.
void textureTileNode(const DebuggerInspector& debugger, const DrawCall& call, uint32_t n,
                     const Workload& workload, const FramebufferManager* framebuffers,
                     TextureCache* textureCache) {
    const uint64_t g = uint64_t(call.status.firstTileIndex) + n;
    if (g >= workload.drawData.textureTiles.size()) return;
    const TextureTileRecord& tile = workload.drawData.textureTiles[g];
    // All tiles of a call use the same node name, so the pushed number is what gives each its own
    // id and open state.
    ImGui::PushID(int(n));
    focusNextNode(debugger, uint32_t(g), debugger.focusTextureTile);
    if (ImGui::TreeNode("Texture tile", "Texture tile #%d:", int(n))) {
        drawDebuggerLines(textureTileLines(tile));
        // framebuffer decides how hashOrCopyId is read: as the id of a tile copy when it is set,
        // otherwise as the texture hash handed to the replacement editor.
        if (tile.framebuffer != 0) {
            const FramebufferManager::TileCopy* copy =
                framebuffers != nullptr ? framebuffers->findTileCopy(tile.hashOrCopyId) : nullptr;
            // Without a manager, or when the copy is not found, the node is simply left out.
            if (copy != nullptr &&
                ImGui::TreeNode("Tile Copy", "Tile Copy ID %lu", (unsigned long)copy->id)) {
                ImGui::Text("Address %u / 0x%X", copy->address, copy->address);
                ImGui::Text("Left %u", copy->left);
                ImGui::Text("Top %u", copy->top);
                ImGui::Text("Width %u", copy->width);
                ImGui::Text("Height %u", copy->height);
                ImGui::TreePop();
            }
        } else {
            TextureReplacementEditor editor;
            editor.textureCache = textureCache;
            editor.inspect(tile.hashOrCopyId, int32_t(replacementShift(call.status.otherModeHigh)));
        }
        // The button comes first in the condition, so it is drawn even when there is no texture
        // cache; a press then does nothing.
        if (ImGui::Button("Dump TMEM") && textureCache != nullptr) {
            const uint32_t index = textureCache->useTextureIndex(tile.hashOrCopyId, debugger.frameCounter);
            const Texture* texture = textureCache->getTexture(index);
            // Tested before the dialog opens, so the user is not asked for a file name when there
            // is nothing to write.
            if (texture != nullptr) {
                const std::filesystem::path path = FileDialog::saveFile({{"BIN Files", "bin"}});
                writeDumpFile(path, texture->bytes.data(), texture->bytes.size());
            }
        }
        ImGui::TreePop();
    }
    ImGui::PopID();
}

// Draws the body of an open draw call: the create button, changed attributes, geometry, loads and
// tiles, then the decoded modes and colours, and last the shader dumps. It reads the workload
// without changing it. key and created are touched only when the create button is pressed.
void drawCallDetails(const DebuggerInspector& debugger, const FramebufferPair& pair,
                     const Projection& projection, const DrawCall& call, const Workload& workload,
                     const FramebufferManager* framebuffers, TextureCache* textureCache, DrawCallKey& key,
                     bool& created) {
    const DrawStatus& s = call.status;
    // The result is kept so that the recorder call can follow the button directly, before the
    // press is handled.
    const bool createPressed = ImGui::Button("Create draw call mod");
    LayoutRecorder::item("Create draw call mod");
    if (createPressed) createDrawCallMod(call, workload, key, created);
    drawDebuggerLines(changedAttributeLines(s.attributesChanged));
    if (projection.type == Projection::Rectangle) drawDebuggerLines(rectangleLines(call));
    ImGui::NewLine();
    ImGui::Text("Triangle count: %u", s.triangleCount);
    // Calls with a viewport index into the shared vertex arrays and have model matrices, so they
    // get the vertex list and the matrix node. The rest have plain triangle data and get only that
    // list.
    if (projection.usesViewport()) {
        ImGui::Text("Face Indices Start: %u", call.transformedFaceStart);
        if (ImGui::TreeNode("Vertex contents")) {
            clippedLines(vertexContentRows(call, workload), [&](uint32_t first, uint32_t count) {
                return vertexContentLines(call, workload, first, count);
            });
            ImGui::TreePop();
        }
        const DrawData& d = workload.drawData;
        // The first argument is a fixed id and the second the visible label, so the node stays
        // open when the numbers in the label change from frame to frame. The mode nodes below do
        // the same.
        if (ImGui::TreeNode("Min/Max model matrix", "Min/Max model matrix: %u/%u", s.minWorldIndex,
                            s.maxWorldIndex)) {
            const struct {
                const char* name;
                uint32_t index;
            } ends[] = {{"Min", s.minWorldIndex}, {"Max", s.maxWorldIndex}};
            // Each array is checked for itself, so an index missing from one of them hides that
            // line and leaves the others. When a call uses a single matrix, both entries show the
            // same one.
            for (const auto& e : ends) {
                const uint32_t i = e.index;
                if (i < d.worldSegmentedAddresses.size())
                    ImGui::Text("%s matrix segmented address: 0x%08X", e.name, d.worldSegmentedAddresses[i]);
                if (i < d.worldPhysicalAddresses.size())
                    ImGui::Text("%s matrix physical address: 0x%08X", e.name, d.worldPhysicalAddresses[i]);
                if (i < d.worldTransformGroups.size() &&
                    d.worldTransformGroups[i] < d.transformGroups.size()) {
                    ImGui::Text("%s matrix group:", e.name);
                    ImGui::Indent();
                    ImGui::TextUnformatted(
                        matrixGroupLine(d.transformGroups[d.worldTransformGroups[i]]).c_str());
                    ImGui::Unindent();
                }
                if (i < d.worldTransforms.size()) {
                    ImGui::Text("%s matrix:", e.name);
                    std::vector<DebuggerLine> rows;
                    addMatrix(rows, 1, d.worldTransforms[i]);
                    drawDebuggerLines(rows);
                }
            }
            ImGui::TreePop();
        }
        ImGui::NewLine();
    } else if (ImGui::TreeNode("Triangle contents")) {
        clippedLines(triangleContentRows(call, workload), [&](uint32_t first, uint32_t count) {
            return triangleContentLines(call, workload, first, count);
        });
        ImGui::TreePop();
    }
    for (uint32_t n = 0; n < s.loadCount; ++n) {
        const uint64_t g = uint64_t(s.firstLoadIndex) + n;
        // Indices only grow from here, so once one is out of range the rest would be too.
        if (g >= workload.drawData.loadOperations.size()) break;
        ImGui::PushID(int(n));
        // Compared by frame-wide index, because focusWarning stores that and not the number within
        // the call.
        focusNextNode(debugger, uint32_t(g), debugger.focusLoadOperation);
        if (ImGui::TreeNode("Load operation", "Load operation #%d:", int(n))) {
            drawDebuggerLines(loadOperationLines(workload.drawData.loadOperations[g]));
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
    for (uint32_t n = 0; n < s.tileCount; ++n)
        textureTileNode(debugger, call, n, workload, framebuffers, textureCache);
    if (ImGui::TreeNode("Combine", "Combine: %u %u", s.combine[0], s.combine[1])) {
        // The combiner words hold both cycles, and the last argument picks the second one. Both
        // are shown whatever the cycle type is.
        for (uint32_t c = 0; c < 2; ++c) {
            ImGui::Text("Cycle #%u:", c);
            ImGui::Indent();
            ImGui::Text("Color: %s", colorCombinerToString(s.combine[0], s.combine[1], c == 1).c_str());
            ImGui::Text("Alpha: %s", alphaCombinerToString(s.combine[0], s.combine[1], c == 1).c_str());
            ImGui::Unindent();
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Other mode low", "Other mode low: %u", s.otherModeLow)) {
        drawDebuggerLines(otherModeLowLines(s.otherModeLow, s.otherModeHigh));
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Other mode high", "Other mode high: %u", s.otherModeHigh)) {
        const uint32_t h = s.otherModeHigh;
        std::vector<DebuggerLine> lines;
        // The name functions take the whole word and find their own field. The field extracted
        // beside them is only the number shown when no name is found.
        add(lines, 0, "Cycle type:", nameOr(cycleTypeName(h), (h >> 20) & 3u));
        add(lines, 0, "Texture filtering:", nameOr(textureFilterName(h), (h >> 12) & 3u));
        add(lines, 0, "Texture detail:", nameOr(textureDetailName(h), (h >> 17) & 3u));
        add(lines, 0, "Texture LUT:", nameOr(textureLUTName(h), (h >> 14) & 3u));
        add(lines, 0, "Alpha Dither:", nameOr(alphaDitherName(h), (h >> 4) & 3u));
        add(lines, 0, "RGB Dither:", nameOr(rgbDitherName(h), (h >> 6) & 3u));
        add(lines, 0, debuggerFormat("Combiner key: %s", combinerKeyName(h)));
        add(lines, 0, debuggerFormat("Texture LOD: %s", textureLODName(h)));
        add(lines, 0, debuggerFormat("Texture perspective: %s", texturePerspectiveName(h)));
        drawDebuggerLines(lines);
        ImGui::TreePop();
    }
    const uint32_t g = s.geometryMode;
    if (ImGui::TreeNode("Geometry mode", "Geometry mode: %u", g)) {
        ImGui::Text("Lighting: %d", int((g >> 17) & 1u));
        ImGui::Text("Point lighting: %d", int((g >> 22) & 1u));
        ImGui::Text("Texture gen: %d", int((g >> 18) & 1u));
        ImGui::Text("Texture gen linear: %d", int((g >> 19) & 1u));
        ImGui::Text("Fog: %d", int((g >> 16) & 1u));
        // The cull and smooth shading bits are selected with masks stored in the call, not with
        // fixed positions like the others. The cull line prints the masked bits where they stand,
        // so the number is not shifted down to a small value.
        ImGui::Text("Cull flags: %u", g & s.cullMask);
        ImGui::Text("Shading: %u", (g >> 2) & 1u);
        ImGui::Text("Shading smooth: %u", (g & s.smoothShadingMask) != 0 ? 1u : 0u);
        ImGui::TreePop();
    }
    // The register alone does not tell its format, so the pixel size of the pair's colour buffer
    // decides how it is decoded.
    const float4 fill = fillColorFloats(s.fillColor, pair.colorSiz);
    ImGui::Text("Prim color: %f %f %f %f", s.primColor.x, s.primColor.y, s.primColor.z, s.primColor.w);
    ImGui::Text("Prim LOD (Frac/Min): %f %f", s.primLOD.x, s.primLOD.y);
    ImGui::Text("Prim depth (Z/DZ): %f %f", s.primDepth.x, s.primDepth.y);
    ImGui::Text("Env color: %f %f %f %f", s.envColor.x, s.envColor.y, s.envColor.z, s.envColor.w);
    ImGui::Text("Fog color: %f %f %f %f", s.fogColor.x, s.fogColor.y, s.fogColor.z, s.fogColor.w);
    ImGui::Text("Fill color: %f %f %f %f", fill.x, fill.y, fill.z, fill.w);
    ImGui::Text("Blend color: %f %f %f %f", s.blendColor.x, s.blendColor.y, s.blendColor.z, s.blendColor.w);
    ImGui::Text("Convert K: %d %d %d %d %d %d", s.convertK[0], s.convertK[1], s.convertK[2], s.convertK[3],
                s.convertK[4], s.convertK[5]);
    ImGui::Text("Key center: %f %f %f", s.keyCenter[0], s.keyCenter[1], s.keyCenter[2]);
    ImGui::Text("Key scale: %f %f %f", s.keyScale[0], s.keyScale[1], s.keyScale[2]);
    ImGui::Text("Scissor: %d %d %d %d", s.scissor.ulx, s.scissor.uly, s.scissor.lrx, s.scissor.lry);
    ImGui::Text("Scissor Mode: %u", unsigned(s.scissorMode));

    // Both buttons are drawn and recorded before either is handled, so the layout is the same
    // whether or not a dialog opens.
    const bool dumpPixel = ImGui::Button("Dump Pixel Shader");
    LayoutRecorder::item("Dump Pixel Shader");
    const bool dumpVertex = ImGui::Button("Dump Vertex Shader");
    LayoutRecorder::item("Dump Vertex Shader");
    if (dumpPixel || dumpVertex) {
        const RenderParams& r = call.renderParams;
        // The shader text is generated from the call's render parameters only on a press. source
        // has to outlive text below, which is a reference to one of its members.
        const RasterShaderSource source =
            RasterShader::makeSource(ShaderDescription{r.ccL, r.ccH, r.omL, r.omH, r.flags});
        const std::filesystem::path path = FileDialog::saveFile({{"HLSL", "hlsl"}});
        const std::string& text = dumpPixel ? source.pixelShader : source.vertexShader;
        writeDumpFile(path, text.data(), text.size());
    }
}

} // namespace

// Walks pairs, projections and calls as nested headers. Closed nodes are skipped, apart from
// colouring their calls on hover. Every PushID and Indent must be undone on each way out, the
// continue paths included, or the ids and layout of all later widgets would shift.
void inspectPairTree(DebuggerInspector& debugger, Workload& workload, const FramebufferManager* framebuffers,
                     TextureCache* textureCache, DrawCallKey& key, bool& created) {
    const uint32_t hover = highlightColors().hover;
    const bool focus = debugger.focusPending;
    const uint32_t pairCount = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
    for (uint32_t p = 0; p < pairCount; ++p) {
        FramebufferPair& pair = workload.fbPairs[p];
        const uint32_t projectionCount =
            std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
        ImGui::PushID(int(p));
        bool pairFocused = false;
        if (focus) {
            // While a focus is pending every pair header is forced: the target opens and all the
            // others close. The projections and calls below follow the same rule.
            pairFocused = p == debugger.focusPair;
            ImGui::SetNextItemOpen(pairFocused, ImGuiCond_Always);
        }
        const std::string pairLabel = framebufferPairName(p);
        const bool pairOpen = ImGui::CollapsingHeader(pairLabel.c_str());
        LayoutRecorder::item(pairLabel.c_str());
        // Saved at once, because the next widget submitted changes what IsItemHovered refers to.
        // It is needed again further down for the projections.
        const bool pairHovered = ImGui::IsItemHovered();
        if (!pairOpen) {
            // The loops below do not run for a closed pair, so its calls are coloured here. For an
            // open pair hoverAll passes the hover down instead.
            if (pairHovered)
                for (uint32_t j = 0; j < projectionCount; ++j)
                    colourDrawCalls(pair.projections[j], hover);
            ImGui::PopID();
            continue;
        }
        ImGui::Indent();
        drawDebuggerLines(pairDetailLines(pair));
        ImGui::Unindent();
        ImGui::NewLine();
        const std::vector<FramebufferOperation>* lists[2] = {&pair.startOperations, &pair.endOperations};
        for (int g = 0; g < 2; ++g) {
            if (lists[g]->empty()) continue;
            // Operations in both lists are numbered from 0, so the list number is pushed to
            // separate their ids.
            ImGui::PushID(g);
            if (ImGui::TreeNode(g == 0 ? "Framebuffer Operations(Start)" : "Framebuffer Operations(End)")) {
                for (size_t i = 0; i < lists[g]->size(); ++i) {
                    // The index, cast to a pointer, serves as the node's id, and the label is
                    // formatted separately.
                    if (ImGui::TreeNode((void*)(intptr_t)i, "Operation #%zu", i)) {
                        std::vector<DebuggerLine> lines = framebufferOperationLines((*lists[g])[i]);
                        // Puts the operation's name on the node's own row and removes it from the
                        // list, so the detail lines below do not repeat it.
                        ImGui::SameLine();
                        ImGui::TextUnformatted(lines.front().text.c_str());
                        lines.erase(lines.begin());
                        drawDebuggerLines(lines);
                        ImGui::TreePop();
                    }
                }
                ImGui::TreePop();
            }
            ImGui::PopID();
        }
        ImGui::Indent();
        for (uint32_t j = 0; j < projectionCount; ++j) {
            Projection& projection = pair.projections[j];
            ImGui::PushID(int(j));
            bool projectionFocused = false;
            if (focus) {
                // Projection numbers start again in each pair, so the pair must match as well. The
                // call test further down builds on this result in the same way.
                projectionFocused = pairFocused && j == debugger.focusProjection;
                ImGui::SetNextItemOpen(projectionFocused, ImGuiCond_Always);
            }
            const std::string projectionLabel = projectionName(workload, p, j);
            const bool projectionOpen = ImGui::CollapsingHeader(projectionLabel.c_str());
            LayoutRecorder::item(projectionLabel.c_str());
            // Hovering the pair header counts as hovering each of its projections, and through
            // hoverAll each of their calls.
            const bool hoverAll = pairHovered || ImGui::IsItemHovered();
            if (!projectionOpen) {
                // The call headers of a closed projection are not drawn, so the colour is set for
                // all its calls at once.
                if (hoverAll) colourDrawCalls(projection, hover);
                ImGui::PopID();
                continue;
            }
            ImGui::Indent();
            drawDebuggerLines(projectionLines(workload, projection));
            const uint32_t callCount =
                std::min<uint32_t>(projection.drawCallCount, uint32_t(projection.drawCalls.size()));
            for (uint32_t k = 0; k < callCount; ++k) {
                DrawCall& call = projection.drawCalls[k];
                ImGui::PushID(int(k));
                if (focus) {
                    const bool callFocused = projectionFocused && k == debugger.focusCall;
                    ImGui::SetNextItemOpen(callFocused, ImGuiCond_Always);
                    // Scrolls just before the header is submitted, so the focused call ends up at
                    // the top of the panel.
                    if (callFocused) ImGui::SetScrollHereY(0.0f);
                }
                const std::string callLabel = debuggerFormat("Call #%u", k);
                const bool callOpen = ImGui::CollapsingHeader(callLabel.c_str());
                LayoutRecorder::item(callLabel.c_str());
                // Written after framePass has set the base colour, so the hover colour wins for
                // this frame.
                if (hoverAll || ImGui::IsItemHovered()) call.status.highlightColor = hover;
                // Details are built only for open calls, which keeps frames with many draw calls
                // affordable.
                if (callOpen) {
                    ImGui::Indent();
                    drawCallDetails(debugger, pair, projection, call, workload, framebuffers, textureCache,
                                    key, created);
                    ImGui::Unindent();
                }
                ImGui::PopID();
            }
            ImGui::Unindent();
            ImGui::PopID();
        }
        ImGui::Unindent();
        ImGui::PopID();
    }
}

} // namespace Lumo
