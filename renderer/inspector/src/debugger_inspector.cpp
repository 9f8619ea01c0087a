/*
 * Draws the debugger panel for one frame with Dear ImGui and rewrites the highlight colours stored
 * in the workload's draw calls along the way. inspect is the entry point: it draws the controls,
 * lets framePass rebuild the statistics and base colours, then draws the VI, warning, S2D and RSP
 * sections and finally the framebuffer pair tree. That order matters, because hovering an S2D
 * header or a tree node paints over the colours framePass has just set. Clicking a warning stores
 * a focus target which the tree reads later in the same call, and inspect drops the request at the
 * end.
 */
#include "Lumo/debugger_inspector.h"
#include "Lumo/debugger_tree.h"

#include <imgui.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "Lumo/color_conversion.h"
#include "Lumo/draw_call_views.h"
#include "Lumo/inspector_keys.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/matrix_helpers.h"
#include "Lumo/state_names.h"
#include "Lumo/texture_replacement_editor.h"
#include "Lumo/workload.h"

namespace Lumo {

namespace {

// Returns count bits of word starting at bit low: bits(0x3200, 12, 4) shifts down to 0x3, masks
// with 0xF and gives 3. low and count must both stay below 32, since a wider shift of a 32 bit
// value is undefined.
uint32_t bits(uint32_t word, uint32_t low, uint32_t count) {
    return (word >> low) & ((1u << count) - 1u);
}

HighlightColors makeHighlightColors() {
    HighlightColors c;
    // The grey is the same as for noTiles. The two cannot be confused, because framePass colours a
    // call by one view or the other, not by both.
    c.transformGroupZero = float4ToRGBA32(float4{0.25f, 0.25f, 0.25f, 0.5f});
    c.noTiles = float4ToRGBA32(float4{0.25f, 0.25f, 0.25f, 0.5f});
    c.noNative = float4ToRGBA32(float4{0.75f, 0.25f, 0.25f, 0.5f});
    c.someNative = float4ToRGBA32(float4{0.25f, 0.25f, 0.75f, 0.5f});
    c.allNative = float4ToRGBA32(float4{0.25f, 0.75f, 0.25f, 0.5f});
    c.hover = float4ToRGBA32(float4{1.0f, 0.0f, 1.0f, 0.5f});
    return c;
}

// The pair's, projection's and draw call's counts as far as the vectors hold them.
uint32_t pairCount(const Workload& w) {
    return std::min<uint32_t>(w.fbPairCount, uint32_t(w.fbPairs.size()));
}
uint32_t projectionCount(const FramebufferPair& p) {
    return std::min<uint32_t>(p.projectionCount, uint32_t(p.projections.size()));
}
uint32_t callCount(const Projection& p) {
    return std::min<uint32_t>(p.drawCallCount, uint32_t(p.drawCalls.size()));
}

// Sorts a draw call into none, some or all native by counting its tiles. A tile index past the end
// of rdpTiles adds nothing to native but still counts in tileCount, so a call with two native
// tiles and one out of range gets someNative.
uint32_t nativeSamplerColor(const Workload& w, const DrawStatus& s) {
    const HighlightColors& colors = highlightColors();
    if (s.tileCount == 0) return colors.noTiles;
    const std::vector<RDPTile>& tiles = w.drawData.rdpTiles;
    uint32_t native = 0;
    for (uint32_t t = 0; t < s.tileCount; ++t) {
        // Summed in 64 bits so that a large firstTileIndex cannot wrap round to a small, valid
        // looking index.
        const uint64_t index = uint64_t(s.firstTileIndex) + t;
        if (index < tiles.size() && tiles[index].nativeSampler != 0) native += 1;
    }
    if (native == s.tileCount) return colors.allNative;
    if (native == 0) return colors.noNative;
    return colors.someNative;
}

// The call is coloured by the group of its lowest world matrix alone, even when it spans several.
// If either lookup is out of range, id stays 0 and the call gets the group zero grey.
uint32_t groupColor(const Workload& w, const DrawStatus& s) {
    const uint32_t m = s.minWorldIndex;
    const DrawData& d = w.drawData;
    uint32_t id = 0;
    if (m < d.worldTransformGroups.size() && d.worldTransformGroups[m] < d.transformGroups.size())
        id = d.transformGroups[d.worldTransformGroups[m]].id;
    return transformGroupColor(id, m);
}

// Sets every draw call of an S2D command to the hover colour.
void hoverS2DCommand(Workload& w, const S2DCommandRecord& command) {
    // Pair and projection stay fixed while the call number runs, so a command's calls must be
    // consecutive within one projection.
    for (uint32_t k = 0; k < command.drawCallCount; ++k)
        highlightDrawCall(w, command.pairIndex, command.projectionIndex, command.firstDrawCall + k);
}

// A header with its lines, indented; nothing for an empty list.
void section(const char* header, const std::vector<DebuggerLine>& lines) {
    if (lines.empty()) return;
    const bool open = ImGui::CollapsingHeader(header);
    // Recorded before the early return, so a collapsed section is recorded too.
    LayoutRecorder::item(header);
    if (!open) return;
    ImGui::Indent();
    drawDebuggerLines(lines);
    ImGui::Unindent();
}

} // namespace

// Formats into a fixed buffer of 512 bytes. Longer text is cut to 511 characters rather than
// overrunning, and the arguments must match the format as with printf.
std::string debuggerFormat(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return buffer;
}

// Keeps its own count of the ImGui indent and steps it to each line's level: levels 0, 1, 1, 0
// cause one Indent and one Unindent. The last loop undoes what is left, so the caller's indent is
// unchanged. Levels must not be negative, because that loop only undoes positive ones.
void drawDebuggerLines(const std::vector<DebuggerLine>& lines) {
    int indent = 0;
    for (const DebuggerLine& line : lines) {
        for (; indent < line.indent; ++indent)
            ImGui::Indent();
        for (; indent > line.indent; --indent)
            ImGui::Unindent();
        // Unformatted, so a percent sign in the text is not read as a format specifier.
        ImGui::TextUnformatted(line.text.c_str());
        if (!line.sameLine.empty()) {
            ImGui::SameLine();
            ImGui::TextUnformatted(line.sameLine.c_str());
        }
    }
    for (; indent > 0; --indent)
        ImGui::Unindent();
}

// Splits the packed VI registers into labelled fields with bits() and prints the others whole.
// Register names stand at level 0 and their fields at level 1. It does no drawing, so the result
// can be used without an ImGui frame.
std::vector<DebuggerLine> viSectionLines(const VI& vi) {
    const uint32_t st = vi.status;
    std::vector<DebuggerLine> l;
    l.push_back({0, "Status:", ""});
    l.push_back({1, "Type:", viTypeName(st)});
    l.push_back({1, debuggerFormat("Gamma Dither Enable: %u", bits(st, 2, 1)), ""});
    l.push_back({1, debuggerFormat("Gamma Correction Enable: %u", bits(st, 3, 1)), ""});
    l.push_back({1, debuggerFormat("Divot Enable: %u", bits(st, 4, 1)), ""});
    l.push_back({1, debuggerFormat("V Bus Clock Enable: %u", bits(st, 5, 1)), ""});
    l.push_back({1, debuggerFormat("Serrate: %u", bits(st, 6, 1)), ""});
    l.push_back({1, debuggerFormat("Test Mode: %u", bits(st, 7, 1)), ""});
    l.push_back({1, "Anti-Aliasing Mode:", viAntiAliasingName(st)});
    l.push_back({1, debuggerFormat("Reserved: %u", bits(st, 10, 1)), ""});
    l.push_back({1, debuggerFormat("Diagnostics: %u", bits(st, 11, 1)), ""});
    l.push_back({1, debuggerFormat("Pixel Advance: %u", bits(st, 12, 4)), ""});
    l.push_back({1, debuggerFormat("Dither Filter: %u", bits(st, 16, 1)), ""});
    l.push_back({0, debuggerFormat("Origin: %u / 0x%X", vi.origin, vi.origin), ""});
    l.push_back({0, debuggerFormat("Width: %u", vi.width), ""});
    l.push_back({0, debuggerFormat("Intr: %u", vi.intr), ""});
    l.push_back({0, debuggerFormat("V Current Line: %u", vi.current), ""});
    // Both burst registers use the same four fields. For example 0x03E52239 gives H Sync Width 57,
    // Color Width 34, V Sync Width 5 and Color Start 62.
    const auto burst = [&](const char* title, uint32_t w) {
        l.push_back({0, title, ""});
        l.push_back({1, debuggerFormat("H Sync Width: %u", bits(w, 0, 8)), ""});
        l.push_back({1, debuggerFormat("Color Width: %u", bits(w, 8, 8)), ""});
        l.push_back({1, debuggerFormat("V Sync Width: %u", bits(w, 16, 4)), ""});
        l.push_back({1, debuggerFormat("Color Start: %u", bits(w, 20, 10)), ""});
    };
    burst("Burst:", vi.burst);
    l.push_back({0, debuggerFormat("V Sync: %u", vi.vSync), ""});
    l.push_back({0, "H Sync:", ""});
    l.push_back({1, debuggerFormat("H Sync: %u", bits(vi.hSync, 0, 12)), ""});
    l.push_back({1, debuggerFormat("Leap: %u", bits(vi.hSync, 16, 5)), ""});
    l.push_back({0, "Leap:", ""});
    l.push_back({1, debuggerFormat("Leap A: %u", bits(vi.leap, 16, 12)), ""});
    l.push_back({1, debuggerFormat("Leap B: %u", bits(vi.leap, 0, 12)), ""});
    l.push_back({0, "H Region:", ""});
    // The start is in the upper half and the end in the lower, ten bits each: 0x006C02EC shows 108
    // and 748. The V region below is split the same way.
    l.push_back({1, debuggerFormat("H Start: %u", bits(vi.hStart, 16, 10)), ""});
    l.push_back({1, debuggerFormat("H End: %u", bits(vi.hStart, 0, 10)), ""});
    l.push_back({0, "V Region:", ""});
    l.push_back({1, debuggerFormat("V Start: %u", bits(vi.vStart, 16, 10)), ""});
    l.push_back({1, debuggerFormat("V End: %u", bits(vi.vStart, 0, 10)), ""});
    burst("V Burst:", vi.vBurst);
    l.push_back({0, "X Transform:", ""});
    l.push_back({1, debuggerFormat("X Scale: %f", vi.xScaleFactor()), ""});
    l.push_back({1, debuggerFormat("X Offset: %f", vi.xOffset()), ""});
    l.push_back({0, "Y Transform:", ""});
    l.push_back({1, debuggerFormat("Y Scale: %f", vi.yScaleFactor()), ""});
    l.push_back({1, debuggerFormat("Y Offset: %f", vi.yOffset()), ""});
    return l;
}

// An empty rspFogs gives an empty list, for which section draws no header. The light, look-at and
// modify lists behave alike.
std::vector<DebuggerLine> fogLines(const DrawData& d) {
    std::vector<DebuggerLine> l;
    for (size_t i = 0; i < d.rspFogs.size(); ++i)
        l.push_back(
            {0, debuggerFormat("Fog #%zu: Mul %f Offset %f", i, d.rspFogs[i].mul, d.rspFogs[i].offset), ""});
    return l;
}

std::vector<DebuggerLine> lightLines(const DrawData& d) {
    std::vector<DebuggerLine> l;
    for (size_t i = 0; i < d.rspLights.size(); ++i) {
        const RSPLight& r = d.rspLights[i];
        l.push_back(
            {0,
             debuggerFormat("Light #%zu: DirPos %f %f %f COL %f %f %f COLC %f %f %f KC %u KL %u KQ %u", i,
                            r.posDir[0], r.posDir[1], r.posDir[2], r.col[0], r.col[1], r.col[2], r.colc[0],
                            r.colc[1], r.colc[2], r.kc, r.kl, r.kq),
             ""});
    }
    return l;
}

std::vector<DebuggerLine> lookAtLines(const DrawData& d) {
    std::vector<DebuggerLine> l;
    for (size_t i = 0; i < d.rspLookAts.size(); ++i) {
        const RSPLookAt& r = d.rspLookAts[i];
        l.push_back({0,
                     debuggerFormat("LookAt #%zu: X %f %f %f Y %f %f %f", i, r.x[0], r.x[1], r.x[2], r.y[0],
                                    r.y[1], r.y[2]),
                     ""});
    }
    return l;
}

// Reads modifyPosUints as pairs of a head word and a value. Bit 0 of the head chooses Z over XY
// and the remaining bits are the number shown, so head 11 with value 500 becomes "Modify Z" and
// "#5: 500 (Raw value)".
std::vector<DebuggerLine> modifyLines(const DrawData& d) {
    std::vector<DebuggerLine> l;
    // Testing i + 1 skips an unpaired last word, and it is right for an empty vector, where size()
    // - 1 would wrap.
    for (size_t i = 0; i + 1 < d.modifyPosUints.size(); i += 2) {
        const uint32_t word = d.modifyPosUints[i];
        l.push_back({0, (word & 1) ? "Modify Z" : "Modify XY",
                     debuggerFormat("#%u: %u (Raw value)", word >> 1, d.modifyPosUints[i + 1])});
    }
    return l;
}

// Built on the first call and kept for the life of the program, so callers may hold the reference.
const HighlightColors& highlightColors() {
    static const HighlightColors colors = makeHighlightColors();
    return colors;
}

uint32_t transformGroupColor(uint32_t groupId, uint32_t matrixIndex) {
    if (groupId == 0) return highlightColors().transformGroupZero;
    // Matrices with this id cannot be told apart by it, so the matrix index is the seed instead.
    if (groupId == 0xFFFFFFFF) {
        uint32_t s = matrixIndex;
        const float r1 = nextRandom(s);
        const float r2 = nextRandom(s);
        return float4ToRGBA32(float4{0.0f, 0.25f * r1, 0.25f + 0.75f * r2, 0.5f});
    }
    // The matrix index plays no part here, so all matrices of a group share one colour.
    uint32_t s = groupId;
    const float r1 = nextRandom(s);
    const float r2 = nextRandom(s);
    return float4ToRGBA32(float4{0.25f + 0.75f * r1, 0.25f * r2, 0.0f, 0.5f});
}

// Rebuilds stats and the base highlight colours in a single walk. Calls that no view applies to
// are set back to 0, which is also what removes a hover colour left from the previous frame.
void DebuggerInspector::framePass(Workload& workload) {
    stats = FrameStats{};
    const uint32_t pairs = pairCount(workload);
    // The declared pair count is reported, while the loop runs over the clamped one. Draw calls
    // are summed from declared counts too, but triangles only from calls that are really there.
    stats.pairs = workload.fbPairCount;
    for (uint32_t p = 0; p < pairs; ++p) {
        FramebufferPair& pair = workload.fbPairs[p];
        // A viewFramebuffer of -1 matches no pair, and the address then keeps its earlier value.
        if (int32_t(p) == viewFramebuffer)
            viewFramebufferAddress = viewDepth ? pair.depthAddress : pair.colorAddress;
        const uint32_t projections = projectionCount(pair);
        for (uint32_t j = 0; j < projections; ++j) {
            Projection& projection = pair.projections[j];
            stats.drawCalls += projection.drawCallCount;
            const uint32_t calls = callCount(projection);
            for (uint32_t k = 0; k < calls; ++k) {
                DrawStatus& s = projection.drawCalls[k].status;
                stats.triangles += s.triangleCount;
                // Placed after the triangle sum, so the hovered call is still counted but keeps
                // the colour it already has.
                if (hovered && p == hoveredPair && j == hoveredProjection && k == hoveredCall) continue;
                // Native samplers win when both views are on. The group view needs a projection
                // with a viewport; calls in other projections get 0.
                if (viewNativeSamplers) {
                    s.highlightColor = nativeSamplerColor(workload, s);
                } else if (viewTransformGroups && projection.usesViewport()) {
                    s.highlightColor = groupColor(workload, s);
                } else {
                    s.highlightColor = 0;
                }
            }
        }
        // The last pair counts whether flagged or not, and just once. Three pairs with only the
        // first flagged give 2.
        if (pair.syncRequired || p + 1 == pairs) stats.rdramSynchronizations += 1;
    }
}

// Turns a clicked warning into a focus target for inspectPairTree. A draw call warning carries its
// full position, while load and tile warnings hold only a frame-wide index, so the draw calls are
// searched for a range that contains it.
void DebuggerInspector::focusWarning(const Workload& workload, size_t warningIndex) {
    if (warningIndex >= workload.warnings.size()) return;
    const Warning& warning = workload.warnings[warningIndex];
    if (warning.kind == Warning::DrawCall) {
        focusPair = warning.pairIndex;
        focusProjection = warning.projectionIndex;
        focusCall = warning.drawCallIndex;
        // Matches no load or tile node, so those left from an earlier warning are not opened
        // again.
        focusLoadOperation = 0xFFFFFFFF;
        focusTextureTile = 0xFFFFFFFF;
        focusPending = true;
        return;
    }
    if (warning.kind != Warning::LoadOperation && warning.kind != Warning::TextureTile) return;
    const bool load = warning.kind == Warning::LoadOperation;
    const uint32_t pairs = pairCount(workload);
    for (uint32_t p = 0; p < pairs; ++p) {
        const FramebufferPair& pair = workload.fbPairs[p];
        for (uint32_t j = 0; j < projectionCount(pair); ++j) {
            const Projection& projection = pair.projections[j];
            for (uint32_t k = 0; k < callCount(projection); ++k) {
                const DrawStatus& s = projection.drawCalls[k].status;
                // The range excludes its end: first 10 with count 3 covers 10, 11 and 12, and a
                // count of 0 covers nothing. 64 bits keep the sum from wrapping.
                const uint64_t first = load ? s.firstLoadIndex : s.firstTileIndex;
                const uint64_t count = load ? s.loadCount : s.tileCount;
                if (warning.index < first || warning.index >= first + count) continue;
                if (load) {
                    focusLoadOperation = uint32_t(warning.index);
                } else {
                    focusTextureTile = uint32_t(warning.index);
                }
                // The search carries on after a match, so if several calls cover the index, the
                // last one in walk order is focused.
                focusPair = p;
                focusProjection = j;
                focusCall = k;
                focusPending = true;
            }
        }
    }
}

// Passes the first perspective projection of each pair to the free camera. The break leaves only
// the inner loop, so later pairs make their own call in turn.
void DebuggerInspector::enableFreeCamera(const Workload& workload) {
    const uint32_t pairs = pairCount(workload);
    for (uint32_t p = 0; p < pairs; ++p) {
        const FramebufferPair& pair = workload.fbPairs[p];
        for (uint32_t j = 0; j < projectionCount(pair); ++j) {
            if (pair.projections[j].type != Projection::Perspective) continue;
            freeCamera.setFromProjection(workload, p, j);
            break;
        }
    }
}

// created is cleared on entry and becomes true only in a frame where a draw call's create button
// is pressed. key is written in that case and otherwise left as it was.
void DebuggerInspector::inspect(const VI& vi, Workload& workload, const FramebufferManager* framebuffers,
                                TextureCache* textureCache, DrawCallKey& key, bool& created) {
    created = false;
    ImGui::BeginChild("##debugger", ImVec2(0, 0), false, 0);

    // F4 is tested only when the button was not pressed, so both in one frame toggle once instead
    // of cancelling out.
    if (ImGui::Button(paused ? "Resume (F4)" : "Pause (F4)")) {
        paused = !paused;
    } else if (InspectorKeys::f4Pressed()) {
        paused = !paused;
    }
    LayoutRecorder::item(paused ? "Resume (F4)" : "Pause (F4)");

    const int32_t pairs = int32_t(workload.fbPairCount);
    ImGui::SliderInt("View Framebuffer", &viewFramebuffer, -1, pairs - 1, "%d");
    LayoutRecorder::item("View Framebuffer");
    // The slider does not correct a stored value when its range shrinks. With three pairs a
    // selection of 5 becomes 2, and with no pairs it becomes -1, meaning none.
    viewFramebuffer = std::min(viewFramebuffer, pairs - 1);
    ImGui::SameLine();
    ImGui::BeginDisabled(viewFramebuffer < 0);
    ImGui::Checkbox("View Depth Buffer", &viewDepth);
    ImGui::EndDisabled();

    const int32_t calls = int32_t(workload.drawCallCount);
    // This slider runs up to the count itself, so its value is not always a valid call index.
    ImGui::SliderInt("View Draw Call", &viewDrawCall, -1, calls, "%d");
    LayoutRecorder::item("View Draw Call");
    viewDrawCall = std::min(viewDrawCall, calls);
    ImGui::SliderFloat("Interpolation Weight", &interpolationWeight, 0.0f, 1.0f, "%.3f");
    ImGui::Checkbox("View Transform Groups", &viewTransformGroups);
    LayoutRecorder::item("View Transform Groups");
    ImGui::Checkbox("View Native Samplers", &viewNativeSamplers);
    LayoutRecorder::item("View Native Samplers");
    ImGui::NewLine();

    if (workload.fbPairCount != 0) {
        // Must follow the checkboxes, so that a changed view shows at once, and precede the S2D
        // section and the tree, whose hover colours have to land on top.
        framePass(workload);
    } else {
        stats = FrameStats{};
    }

    ImGui::TextUnformatted("Frame stats");
    // Each line is also recorded under its own text, for scripts that read the statistics.
    const std::string lines[] = {"Draw calls: " + std::to_string(stats.drawCalls),
                                 "Triangles: " + std::to_string(stats.triangles),
                                 "Framebuffer Pairs: " + std::to_string(stats.pairs),
                                 "RDRAM Synchronizations: " + std::to_string(stats.rdramSynchronizations)};
    for (const std::string& line : lines) {
        ImGui::TextUnformatted(line.c_str());
        LayoutRecorder::item(line.c_str());
    }
    ImGui::NewLine();

    const bool cameraClicked = ImGui::Checkbox("Free Camera Enabled", &freeCamera.enabled);
    LayoutRecorder::item("Free Camera Enabled");
    if (cameraClicked && freeCamera.enabled) {
        // Undoes the checkbox first. If no pair has a perspective projection, nothing is passed to
        // the camera and it stays off.
        freeCamera.enabled = false;
        enableFreeCamera(workload);
    }

    const bool viOpen = ImGui::CollapsingHeader("VI");
    LayoutRecorder::item("VI");
    if (viOpen) {
        ImGui::Indent();
        drawDebuggerLines(viSectionLines(vi));
        ImGui::Unindent();
    }

    if (!workload.warnings.empty()) {
        const bool open = ImGui::CollapsingHeader("Warnings");
        LayoutRecorder::item("Warnings");
        if (open) {
            ImGui::Indent();
            for (size_t i = 0; i < workload.warnings.size(); ++i) {
                // Messages can repeat, so the index keeps the ImGui ids apart.
                ImGui::PushID(int(i));
                // The tree is drawn further down, so it opens the focused nodes in this same
                // frame.
                if (ImGui::Selectable(workload.warnings[i].message.c_str())) focusWarning(workload, i);
                LayoutRecorder::item(("Warning #" + std::to_string(i)).c_str());
                ImGui::PopID();
            }
            ImGui::Unindent();
        }
    }

    if (!workload.s2dCommands.empty()) {
        const bool open = ImGui::CollapsingHeader("S2D Commands");
        LayoutRecorder::item("S2D Commands");
        // IsItemHovered refers to the item submitted last, so no widget may come between the
        // header and this test.
        if (ImGui::IsItemHovered()) {
            for (const S2DCommandRecord& command : workload.s2dCommands)
                hoverS2DCommand(workload, command);
        }
        if (open) {
            ImGui::Indent();
            TextureReplacementEditor editor;
            editor.textureCache = textureCache;
            for (size_t j = 0; j < workload.s2dCommands.size(); ++j) {
                ImGui::PushID(int(j));
                const S2DCommandRecord command = workload.s2dCommands[j];
                const std::string label = "Command #" + std::to_string(j);
                const bool commandOpen = ImGui::CollapsingHeader(label.c_str());
                LayoutRecorder::item(label.c_str());
                if (ImGui::IsItemHovered()) hoverS2DCommand(workload, command);
                // The command's texture hash is the record's key.
                if (commandOpen) editor.inspect(uint64_t(reinterpret_cast<uintptr_t>(command.command)), 2);
                ImGui::PopID();
            }
            ImGui::Unindent();
        }
    }

    const DrawData& d = workload.drawData;
    section("Fog", fogLines(d));
    section("Lights", lightLines(d));
    section("LookAt", lookAtLines(d));
    section("Modify", modifyLines(d));
    ImGui::NewLine();

    if (workload.fbPairCount != 0) inspectPairTree(*this, workload, framebuffers, textureCache, key, created);

    ImGui::EndChild();
    // A focus request lasts for one call. Left set, it would force the tree's nodes open or closed
    // every frame and the user could no longer fold them.
    focusPending = false;
}

} // namespace Lumo
