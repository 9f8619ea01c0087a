// The debugger: highlight colours, the frame pass (colours, statistics, the shown framebuffer),
// focusing warnings, switching the free camera on, the section lines, and one frame of the window
// driven headless (pause by button and F4, clamped sliders, the S2D header's hover, the texts).
#include <gtest/gtest.h>

#include <SDL_scancode.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "Lumo/debugger_inspector.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/preset_draw_call.h"
#include "Lumo/workload.h"
#include "frame_match_builder.h"
#include "headless_imgui.h"

namespace {

using Lumo::Projection;
namespace Layout = Lumo::LayoutRecorder;

// The packed values here are the same ones the frame pass tests expect back from draw calls. Group
// 0 takes the fixed grey whatever the second argument is. For 0xFFFFFFFF, the index of a draw with
// no group, the second argument picks the colour: 3 gives 0x002FFA7F, which FramePass expects for
// the ungrouped draw on matrix 3.
TEST(lumo_debugger, HighlightColors) {
    const Lumo::HighlightColors& c = Lumo::highlightColors();
    EXPECT_EQ(c.transformGroupZero, 0x4040407Fu);
    EXPECT_EQ(c.noTiles, 0x4040407Fu);
    EXPECT_EQ(c.noNative, 0xBF40407Fu);
    EXPECT_EQ(c.someNative, 0x4040BF7Fu);
    EXPECT_EQ(c.allNative, 0x40BF407Fu);
    EXPECT_EQ(c.hover, 0xFF00FF7Fu);
    EXPECT_EQ(Lumo::transformGroupColor(0, 5), 0x4040407Fu);
    EXPECT_EQ(Lumo::transformGroupColor(1, 5), 0xA622007Fu);
    EXPECT_EQ(Lumo::transformGroupColor(0xFFFFFFFF, 3), 0x002FFA7Fu);
}

// Two pairs: pair 0 a Perspective projection (group 1, ungrouped and group-0 draws, tiles native
// in every mix) and a Rectangle projection; pair 1 (synchronized with RDRAM) a Perspective one.
struct Scene {
    // Declared before b because members are built in declaration order and the builder is handed
    // this workload.
    Lumo::Workload w;
    lumo_test::FrameMatchBuilder b{w};

    Scene() {
        const uint32_t g1 = b.group(lumo_test::FrameMatchBuilder::choices(1));
        const uint32_t gNone = b.group(Lumo::TransformGroup::defaultGroup());
        const uint32_t g0 = b.group(lumo_test::FrameMatchBuilder::choices(0));
        b.pair(0x100000, 320, 0x180000);
        b.camera(Projection::Perspective, lumo_test::placed(0, 0, -10), perspectiveMatrix(), g1);
        // The five world matrices get indices 0 to 4 in call order, and the draws below refer to
        // them by those indices. Adding one in the middle would shift matrix 3, and with it the
        // expected ungrouped colour.
        b.world(lumo_test::placed(0, 0, 0), g1, {0, 0, 0});
        b.world(lumo_test::placed(1, 0, 0), gNone, {0, 0, 0});
        b.world(lumo_test::placed(2, 0, 0), gNone, {0, 0, 0});
        b.world(lumo_test::placed(3, 0, 0), gNone, {0, 0, 0});
        b.world(lumo_test::placed(4, 0, 0), g0, {0, 0, 0});
        Lumo::RDPTile native;
        native.nativeSampler = 1;
        b.tile(native);                                       // 0
        b.tile(native);                                       // 1
        b.tile(Lumo::RDPTile{});                              // 2
        b.tile(Lumo::RDPTile{});                              // 3
        // The last two arguments are the first tile and the tile count. Starting at 0, 1 and 2
        // with a count of 2 gives tiles 0-1 (both native), 1-2 (one native) and 2-3 (none). Tile 1
        // is shared by the first two draws, which FocusWarnings relies on.
        b.draw(0, 0, 0x11, 0, 0, 2).status.triangleCount = 4; // group 1, all native
        b.draw(3, 3, 0x11, 0, 1, 2);                          // ungrouped matrix 3, some native
        b.draw(4, 4, 0x11, 0, 2, 2);                          // group 0, none native
        b.draw(0, 0, 0x11, 0, 0, 0);                          // no tiles
        // This becomes projection 1 of pair 0, so the rectangle is read back as color(0, 1, 0).
        w.fbPairs[0].addProjection(0, Projection::Rectangle);
        Lumo::DrawCall rect;
        rect.status.rectangle = Lumo::FixedRect(0, 0, 40, 40);
        w.fbPairs[0].addDrawCall(rect);
        // The rectangle is put into the pair directly instead of through b.draw, so the workload's
        // total is raised by hand. That brings it to 6: four draws and one rectangle in pair 0,
        // one draw in pair 1.
        w.drawCallCount += 1;
        b.pair(0x200000, 320, 0x280000);
        w.fbPairs[1].syncRequired = true;
        // The camera sits at -20 instead of -10 so that a test can tell from the view matrix which
        // pair it was taken from.
        b.camera(Projection::Perspective, lumo_test::placed(0, 0, -20), perspectiveMatrix(), g1);
        b.draw(0, 0).status.triangleCount = 2;
    }
    // A row-vector perspective matrix: the -1 in row 2 makes clip w equal to -z. A point at z = -1
    // gets depth (1.002 - 2.002) / 1 = -1, and one at z = -1000 gets about 999.998 / 1000, close
    // to 1, so the planes lie at about 1 and 1000.
    static Lumo::float4x4 perspectiveMatrix() {
        Lumo::float4x4 p;
        p[0][0] = 1;
        p[1][1] = 1;
        p[2][2] = -1.002f;
        p[2][3] = -1;
        p[3][2] = -2.002f;
        return p;
    }
    // Reads the colour that the frame pass stored in the draw call itself. The indices are not
    // checked, so they must name a call that the constructor built.
    uint32_t color(uint32_t p, uint32_t j, uint32_t k) const {
        return w.fbPairs[p].projections[j].drawCalls[k].status.highlightColor;
    }
};

TEST(lumo_debugger, FramePass) {
    Scene s;
    Lumo::DebuggerInspector d;
    d.framePass(s.w);
    EXPECT_EQ(d.stats.drawCalls, 6u);
    // One term per draw in scene order: 4 was set by hand, three draws keep the builder's 1, the
    // rectangle adds 0 and pair 1 adds 2, making 9.
    EXPECT_EQ(d.stats.triangles, 4u + 1 + 1 + 1 + 0 + 2);
    EXPECT_EQ(d.stats.pairs, 2u);
    EXPECT_EQ(d.stats.rdramSynchronizations, 1u) << "pair 1 both flagged and last: counted once";
    s.w.fbPairs[0].syncRequired = true;
    // The same inspector runs again on a changed workload. The count must start afresh in each
    // pass: adding to the earlier 1 would give 3 instead of 2.
    d.framePass(s.w);
    EXPECT_EQ(d.stats.rdramSynchronizations, 2u);
    // With neither colour view switched on, the pass leaves the highlight at 0.
    EXPECT_EQ(s.color(0, 0, 0), 0u);

    d.viewTransformGroups = true;
    d.framePass(s.w);
    EXPECT_EQ(s.color(0, 0, 0), 0xA622007Fu);
    EXPECT_EQ(s.color(0, 0, 1), 0x002FFA7Fu);
    EXPECT_EQ(s.color(0, 0, 2), 0x4040407Fu);
    EXPECT_EQ(s.color(0, 1, 0), 0u) << "rectangles take no group colour";

    d.viewNativeSamplers = true; // wins over the group view
    d.framePass(s.w);
    EXPECT_EQ(s.color(0, 0, 0), 0x40BF407Fu);
    EXPECT_EQ(s.color(0, 0, 1), 0x4040BF7Fu);
    EXPECT_EQ(s.color(0, 0, 2), 0xBF40407Fu);
    EXPECT_EQ(s.color(0, 0, 3), 0x4040407Fu);
    // Unlike the group view, the native sampler view does colour rectangles. This one has no
    // tiles, so it gets the same grey as the draw without tiles.
    EXPECT_EQ(s.color(0, 1, 0), 0x4040407Fu);

    // The shown framebuffer's address: colour, or depth when asked.
    d.viewFramebuffer = 1;
    d.framePass(s.w);
    EXPECT_EQ(d.viewFramebufferAddress, 0x200000u);
    d.viewDepth = true;
    d.framePass(s.w);
    EXPECT_EQ(d.viewFramebufferAddress, 0x280000u);
}

TEST(lumo_debugger, FocusWarnings) {
    Scene s;
    // Call 1 now covers loads 4 and 5, a half-open range from 4 up to but not including 4 + 2.
    // Load 5 is the last one inside and load 6 the first one outside.
    s.w.fbPairs[0].projections[0].drawCalls[1].status.firstLoadIndex = 4;
    s.w.fbPairs[0].projections[0].drawCalls[1].status.loadCount = 2;
    Lumo::Warning w;
    w.kind = Lumo::Warning::LoadOperation;
    w.index = 5;
    s.w.warnings.push_back(w); // 0: load 5, in call 1
    w.index = 6;
    s.w.warnings.push_back(w); // 1: load 6, in no call
    w.kind = Lumo::Warning::TextureTile;
    w.index = 1;
    s.w.warnings.push_back(w); // 2: tile 1: calls 0 and 1 of pair 0, the last one stays
    w.kind = Lumo::Warning::DrawCall;
    w.pairIndex = 1;
    w.projectionIndex = 0;
    w.drawCallIndex = 0;
    s.w.warnings.push_back(w); // 3
    // The pair, projection and call indices still hold the valid values from warning 3, so the
    // kind alone decides that this warning is ignored.
    w.kind = 3;
    s.w.warnings.push_back(w); // 4

    Lumo::DebuggerInspector d;
    // The two warnings that must be ignored go first, while focusPending still has its initial
    // false. Once warning 0 has set it, nothing in this test clears it, and a later false check
    // could not pass.
    d.focusWarning(s.w, 1);
    EXPECT_FALSE(d.focusPending) << "an index in no range changes nothing";
    d.focusWarning(s.w, 4);
    EXPECT_FALSE(d.focusPending);
    d.focusWarning(s.w, 0);
    EXPECT_TRUE(d.focusPending);
    EXPECT_EQ(d.focusLoadOperation, 5u);
    EXPECT_EQ(d.focusTextureTile, 0xFFFFFFFFu);
    EXPECT_EQ(d.focusCall, 1u);
    // Tile 1 lies in the ranges of both call 0 (tiles 0-1) and call 1 (tiles 1-2). A search that
    // stopped at the first match would give call 0.
    d.focusWarning(s.w, 2);
    EXPECT_EQ(d.focusTextureTile, 1u);
    EXPECT_EQ(d.focusLoadOperation, 5u) << "kept";
    EXPECT_EQ(d.focusCall, 1u);
    // A draw-call warning names its target directly, so the load and tile focus left by the
    // earlier warnings are reset to 0xFFFFFFFF, the value for none.
    d.focusWarning(s.w, 3);
    EXPECT_EQ(d.focusPair, 1u);
    EXPECT_EQ(d.focusCall, 0u);
    EXPECT_EQ(d.focusLoadOperation, 0xFFFFFFFFu);
    EXPECT_EQ(d.focusTextureTile, 0xFFFFFFFFu);
}

TEST(lumo_debugger, FreeCameraFromTheLastPerspective) {
    Scene s;
    Lumo::DebuggerInspector d;
    d.enableFreeCamera(s.w);
    EXPECT_TRUE(d.freeCamera.enabled);
    EXPECT_EQ(d.freeCamera.viewMatrix[3].z, -20.0f) << "pair 1's camera";
    // Without a perspective projection the camera stays as it was.
    for (auto& pair : s.w.fbPairs)
        for (auto& p : pair.projections)
            p.type = Projection::Orthographic;
    // A fresh inspector is needed because d already has its camera enabled and its view matrix
    // filled in.
    Lumo::DebuggerInspector off;
    off.enableFreeCamera(s.w);
    EXPECT_FALSE(off.freeCamera.enabled);
    EXPECT_EQ(off.freeCamera.viewMatrix[3].z, 0.0f);
}

// Flattens each line to one string, joining the part shown on the same row with a single space, so
// that tests can compare whole rows.
std::vector<std::string> texts(const std::vector<Lumo::DebuggerLine>& lines) {
    std::vector<std::string> out;
    for (const Lumo::DebuggerLine& l : lines)
        out.push_back(l.sameLine.empty() ? l.text : l.text + " " + l.sameLine);
    return out;
}

// Compares whole lines, not substrings, so "Leap: 21" cannot be satisfied by a longer line that
// happens to contain it.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

TEST(lumo_debugger, SectionLines) {
    Lumo::VI vi;
    // Type 3 in bits 0-1, gamma dither in bit 2, anti-aliasing mode 3 in bits 8-9, pixel advance
    // 10 in bits 12-15 and the dither filter in bit 16. Mode 3 is expected to print as Unknown.
    vi.status = 0x3 | (1u << 2) | (3u << 8) | (0xAu << 12) | (1u << 16);
    vi.origin = 0x1234;
    // The lowest byte, 0x39, is the sync width 57, and the bits from 20 up, 0x3E, are the colour
    // start 62.
    vi.burst = 0x3E52239;
    vi.hSync = (0x15u << 16) | 0xC15;
    vi.leap = (0xC15u << 16) | 0xC16;
    vi.hStart = (108u << 16) | 748;
    vi.vStart = (37u << 16) | 511;
    // Scales print as 1024 divided by the low bits: 1024 / 0x200 = 2. The upper half is the offset
    // in 1024ths, so 0x80 in yScale below prints as 128 / 1024 = 0.125.
    vi.xScale = 0x200;
    vi.yScale = (0x80u << 16) | 0x400;
    const std::vector<std::string> l = texts(Lumo::viSectionLines(vi));
    for (const char* expected : {"Type: TYPE_32_BIT",
                                 "Gamma Dither Enable: 1",
                                 "Anti-Aliasing Mode: Unknown",
                                 "Pixel Advance: 10",
                                 "Dither Filter: 1",
                                 "Origin: 4660 / 0x1234",
                                 "H Sync Width: 57",
                                 "Color Start: 62",
                                 "H Sync: 3093",
                                 "Leap: 21",
                                 "Leap A: 3093",
                                 "Leap B: 3094",
                                 "H Start: 108",
                                 "H End: 748",
                                 "V Start: 37",
                                 "V End: 511",
                                 "X Scale: 2.000000",
                                 "X Offset: 0.000000",
                                 "Y Scale: 1.000000",
                                 "Y Offset: 0.125000"}) {
        EXPECT_TRUE(contains(l, expected)) << expected;
    }
    // The set bit lies above the scale field, so the divisor is 0 and the result prints as inf.
    // Had the bit been counted, 1024 / 4096 would give 0.25.
    vi.xScale = 0x1000; // low bits 0
    EXPECT_TRUE(contains(texts(Lumo::viSectionLines(vi)), "X Scale: inf"));

    Lumo::DrawData d;
    d.rspFogs = {{2.5f, -1.0f}};
    Lumo::RSPLight light;
    light.posDir[0] = 1;
    light.col[1] = 0.5f;
    light.kc = 8;
    light.kq = 2;
    d.rspLights = {light};
    Lumo::RSPLookAt lookAt;
    lookAt.x[0] = 1;
    lookAt.y[1] = -1;
    d.rspLookAts = {lookAt};
    // Pairs of a packed target and a raw value. The low bit of the target picks Z or XY and the
    // rest is the index: 5 is 2 * 2 + 1, so Z of #2 with value 77; 6 is 3 * 2 + 0, so XY of #3
    // with value 1.
    d.modifyPosUints = {5, 77, 6, 1};
    EXPECT_EQ(texts(Lumo::fogLines(d)), std::vector<std::string>{"Fog #0: Mul 2.500000 Offset -1.000000"});
    EXPECT_EQ(
        texts(Lumo::lightLines(d)),
        std::vector<std::string>{"Light #0: DirPos 1.000000 0.000000 0.000000 COL 0.000000 0.500000 0.000000 "
                                 "COLC 0.000000 0.000000 0.000000 KC 8 KL 0 KQ 2"});
    EXPECT_EQ(
        texts(Lumo::lookAtLines(d)),
        std::vector<std::string>{"LookAt #0: X 1.000000 0.000000 0.000000 Y 0.000000 -1.000000 0.000000"});
    // The extra parentheses keep the comma between the two strings from splitting the macro's
    // arguments, since braces do not protect it.
    EXPECT_EQ(texts(Lumo::modifyLines(d)),
              (std::vector<std::string>{"Modify Z #2: 77 (Raw value)", "Modify XY #3: 1 (Raw value)"}));
}

// Where the clipboard callback writes. The callback is a plain function with no fixture at hand,
// so the fixture points this at its own log while it lives.
std::string* clipboard = nullptr;
// Assigns instead of appending, so the log holds the text of the latest capture alone. With no
// target set, the text is dropped.
void captureClipboard(void*, const char* text) {
    if (clipboard != nullptr) *clipboard = text;
}

class DebuggerWindow : public testing::Test {
protected:
    // The area is slightly larger than the 880 by 1380 host window, which leaves a strip where the
    // tests can park the mouse at (890, 1390) without hovering anything.
    DebuggerWindow() : imgui(ImVec2(900, 1400)) {
        Layout::setEnabled(true);
        ImGui::GetIO().SetClipboardTextFn = &captureClipboard;
        clipboard = &log;
    }
    ~DebuggerWindow() override {
        // Runs before the members are destroyed. The log goes before imgui does, so the pointer
        // must be cleared by then or a late clipboard call would write into a dead string.
        clipboard = nullptr;
        Layout::setEnabled(false);
    }

    // One frame of the debugger in a host window, its text captured.
    void frame(Lumo::Workload& w, const std::function<void()>& before = {}) {
        imgui.frame([&] {
            if (before) before();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(880, 1380));
            ImGui::Begin("Host");
            // Logging must start before inspect draws and finish before the window ends. LogFinish
            // hands the collected text to the clipboard callback, which is how it reaches the log.
            ImGui::LogToClipboard();
            Lumo::DrawCallKey key;
            // Starts as true so that the check after the call proves inspect wrote false itself.
            bool created = true;
            debugger.inspect(vi, w, nullptr, nullptr, key, created);
            EXPECT_FALSE(created);
            ImGui::LogFinish();
            ImGui::End();
            Layout::endFrame();
        });
    }
    // Finds a widget's rectangle in the last finished frame, so at least one frame must have run.
    // The result points into the entries member and the next call replaces that list, so use it
    // before calling again. Gives null when no entry has the name, and the first entry when
    // several do.
    const Layout::Entry* entry(const std::string& name) {
        entries = Layout::lastFrame();
        for (const Layout::Entry& e : entries)
            if (e.name == name) return &e;
        return nullptr;
    }
    // Searches for a substring in the latest frame's text, so a state change shows up here only
    // after a frame has drawn it.
    bool shows(const std::string& text) const { return log.find(text) != std::string::npos; }

    inspector_test::HeadlessImGui imgui;
    Lumo::DebuggerInspector debugger;
    Lumo::VI vi;
    std::string log;
    std::vector<Layout::Entry> entries;
};

TEST_F(DebuggerWindow, StatisticsPauseAndClamps) {
    Scene s;
    // Both values are deliberately out of range. The framebuffer is an index, so two pairs limit
    // it to 1, while the draw-call value is a count and may reach the full 6.
    debugger.viewFramebuffer = 7;
    debugger.viewDrawCall = 40;
    debugger.focusPending = true;
    debugger.focusPair = 99; // no such pair: the tree opens nothing and does not scroll
    imgui.setMouse(ImVec2(890, 1390), false);
    frame(s.w);
    EXPECT_EQ(debugger.viewFramebuffer, 1) << "lowered to the last pair";
    EXPECT_EQ(debugger.viewDrawCall, 6) << "lowered to the draw-call count";
    EXPECT_FALSE(debugger.focusPending) << "cleared at the end of the frame";
    EXPECT_TRUE(shows("Frame stats"));
    EXPECT_TRUE(shows("Draw calls: 6"));
    EXPECT_TRUE(shows("Triangles: 9"));
    EXPECT_TRUE(shows("Framebuffer Pairs: 2"));
    EXPECT_TRUE(shows("RDRAM Synchronizations: 1"));
    EXPECT_TRUE(shows("Pause (F4)"));

    // The button toggles; F4 toggles in a frame without a click.
    const Layout::Entry* pause = entry("Pause (F4)");
    ASSERT_NE(pause, nullptr);
    const ImVec2 centre(pause->x + pause->w / 2, pause->y + pause->h / 2);
    // ImGui buttons fire on release, so a click takes two frames at the same spot: one with the
    // button down, one with it up.
    imgui.setMouse(centre, true);
    frame(s.w);
    imgui.setMouse(centre, false);
    frame(s.w);
    EXPECT_TRUE(debugger.paused);
    // Moves the mouse away and draws once more, so that the label checked next comes from a frame
    // that began in the paused state.
    imgui.setMouse(ImVec2(890, 1390), false);
    frame(s.w);
    EXPECT_TRUE(shows("Resume (F4)"));
    // The key is down for one frame, which undoes the pause. The frame after its release must not
    // toggle again.
    ImGui::GetIO().KeysDown[SDL_SCANCODE_F4] = true;
    frame(s.w);
    EXPECT_FALSE(debugger.paused);
    ImGui::GetIO().KeysDown[SDL_SCANCODE_F4] = false;
    frame(s.w);
    EXPECT_FALSE(debugger.paused);
    EXPECT_TRUE(shows("Pause (F4)"));
}

TEST_F(DebuggerWindow, NoPairs) {
    Lumo::Workload empty;
    lumo_test::FrameMatchBuilder b(empty);
    debugger.viewFramebuffer = 2;
    debugger.viewDrawCall = 2;
    frame(empty);
    // The last valid index with no pairs is 0 - 1 = -1, so the clamp ends at -1 here while the
    // draw-call count ends at 0.
    EXPECT_EQ(debugger.viewFramebuffer, -1);
    EXPECT_EQ(debugger.viewDrawCall, 0);
    EXPECT_TRUE(shows("Draw calls: 0"));
    EXPECT_TRUE(shows("Framebuffer Pairs: 0"));
    EXPECT_TRUE(shows("RDRAM Synchronizations: 0"));
    EXPECT_FALSE(shows("Warnings"));
    EXPECT_FALSE(shows("S2D Commands"));
    EXPECT_FALSE(shows("Fog"));
}

TEST_F(DebuggerWindow, S2DHeaderHoverAndFreeCameraSwitch) {
    Scene s;
    Lumo::S2DCommandRecord command;
    command.pairIndex = 0;
    // Projection 1 of pair 0 is the rectangle projection, which holds a single draw call. The
    // second command's count of 5 therefore runs four past its end.
    command.projectionIndex = 1;
    command.firstDrawCall = 0;
    command.drawCallCount = 1;
    s.w.s2dCommands.push_back(command);
    command.drawCallCount = 5; // reaches past the projection: the extra calls are not touched
    s.w.s2dCommands.push_back(command);
    imgui.setMouse(ImVec2(890, 1390), false);
    // This first frame exists to record where the header lies; the mouse can be aimed at it only
    // afterwards.
    frame(s.w);
    const Layout::Entry* header = entry("S2D Commands");
    ASSERT_NE(header, nullptr);
    imgui.setMouse(ImVec2(header->x + header->w / 2, header->y + header->h / 2), false);
    frame(s.w);
    frame(s.w);
    // The hover colour goes to the calls the commands name. The perspective call in the same pair
    // keeps 0.
    EXPECT_EQ(s.color(0, 1, 0), 0xFF00FF7Fu);
    EXPECT_EQ(s.color(0, 0, 0), 0u);
    imgui.setMouse(ImVec2(890, 1390), false);
    frame(s.w);
    EXPECT_EQ(s.color(0, 1, 0), 0u) << "the next frame pass clears it";

    const Layout::Entry* camera = entry("Free Camera Enabled");
    ASSERT_NE(camera, nullptr);
    // Aims 8 pixels in from the left edge, at the checkbox end of the entry, and halfway down its
    // height.
    const ImVec2 box(camera->x + 8, camera->y + camera->h / 2);
    imgui.setMouse(box, true);
    frame(s.w);
    imgui.setMouse(box, false);
    frame(s.w);
    EXPECT_TRUE(debugger.freeCamera.enabled);
    // Switching on through the window gives the same camera as calling enableFreeCamera directly:
    // the one from pair 1, not the -10 of pair 0.
    EXPECT_EQ(debugger.freeCamera.viewMatrix[3].z, -20.0f);
}

} // namespace
