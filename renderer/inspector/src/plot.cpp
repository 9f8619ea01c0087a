/*
 * Draws line plots with a clickable legend into the current ImGui window. beginPlot reserves the
 * frame and opens a plot, the setup calls and plotLine gather settings and points in the current
 * Context, and endPlot does the work: legend clicks, ranges, layout and drawing. When beginPlot
 * returns false no plot is open and endPlot must not be called. Limits and line visibility are
 * kept per plot id between frames, while lines and points last until the next beginPlot. The
 * figures of the last endPlot stay readable through lastPlot.
 */
#include "Lumo/plot.h"

#include <imgui_internal.h>

#include "Lumo/layout_recorder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace Lumo::Plot {

namespace {

constexpr float DefaultWidth = 400.0f;
constexpr float DefaultHeight = 300.0f;
constexpr int TickCount = 5;

const ImU32 Palette[] = {IM_COL32(76, 114, 176, 255),  IM_COL32(221, 132, 82, 255),
                         IM_COL32(85, 168, 104, 255),  IM_COL32(196, 78, 82, 255),
                         IM_COL32(129, 114, 179, 255), IM_COL32(147, 120, 96, 255),
                         IM_COL32(218, 139, 195, 255), IM_COL32(140, 140, 140, 255),
                         IM_COL32(204, 185, 116, 255), IM_COL32(100, 181, 205, 255)};

// Kept per line across frames: legend clicks flip shown, and seen marks that plotLine has met the
// line before, which limits a one-time hideNextItem to its first appearance.
struct ItemState {
    bool shown = true;
    bool seen = false;
};

// Keyed by the ImGui id of the title, which depends on the window too, so the same title in two
// windows has separate limits and visibility.
struct PlotState {
    bool limitsSet = false;
    double yMin = 0.0, yMax = 1.0;
    std::unordered_map<ImGuiID, ItemState> items;
};

// The points are count entries from first in the shared xs and ys. Indices stay valid while those
// vectors grow, where pointers would not. Three points after a line of five give first 5, count 3.
struct Line {
    ImGuiID id;
    std::string label;
    size_t first, count;
    ImU32 color;
};

} // namespace

struct Context {
    std::unordered_map<ImGuiID, PlotState> plots;
    // The plot being built.
    bool open = false;
    ImGuiID plotId = 0;
    std::string title;
    ImRect frame;
    std::string yLabel;
    bool autoFit = false;
    bool hideNext = false;
    bool hideNextHidden = true;
    Cond hideNextCond = Cond::Once;
    std::vector<Line> lines;
    std::vector<double> xs, ys;
    std::vector<ImVec2> screen;
    PlotInfo info;
};

namespace {

Context* gContext = nullptr;

Context& ctx() {
    IM_ASSERT(gContext != nullptr && "no plot context");
    return *gContext;
}

void formatTick(char* out, size_t size, double v) {
    std::snprintf(out, size, "%.4g", v);
}

} // namespace

Context* createContext() {
    Context* c = new Context();
    // The first context becomes current by itself; later ones need setCurrentContext.
    if (gContext == nullptr) gContext = c;
    return c;
}

void destroyContext(Context* context) {
    // Null stands for the current context. gContext is reset when it is the one destroyed, so it
    // does not dangle.
    if (context == nullptr) context = gContext;
    if (context == gContext) gContext = nullptr;
    delete context;
}

Context* currentContext() {
    return gContext;
}
void setCurrentContext(Context* context) {
    gContext = context;
}

bool beginPlot(const char* title, const ImVec2& size) {
    Context& c = ctx();
    IM_ASSERT(!c.open && "beginPlot inside a plot");
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiID id = window->GetID(title);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // A negative size fills the space left, at least one pixel; zero takes the default. (-1, 0)
    // with 600 pixels free gives 600 x 300.
    const float width = size.x < 0 ? std::max(avail.x, 1.0f) : (size.x == 0 ? DefaultWidth : size.x);
    const float height = size.y < 0 ? std::max(avail.y, 1.0f) : (size.y == 0 ? DefaultHeight : size.y);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect frame(pos, ImVec2(pos.x + width, pos.y + height));
    // ItemSize advances the layout even when the frame is clipped, so the widgets below stay in
    // place; ItemAdd then returns false and the plot is skipped.
    ImGui::ItemSize(frame);
    if (!ImGui::ItemAdd(frame, id)) return false;
    c.open = true;
    c.plotId = id;
    c.title = title;
    c.frame = frame;
    c.yLabel.clear();
    c.autoFit = false;
    c.hideNext = false;
    c.lines.clear();
    c.xs.clear();
    c.ys.clear();
    return true;
}

void setupYAxis(const char* label, bool autoFit) {
    Context& c = ctx();
    c.yLabel = label != nullptr ? label : "";
    c.autoFit = autoFit;
}

void setupYLimits(double min, double max, Cond cond) {
    Context& c = ctx();
    PlotState& state = c.plots[c.plotId];
    // With a condition other than Always the limits are taken the first time and then kept.
    if (cond == Cond::Always || !state.limitsSet) {
        state.yMin = min;
        state.yMax = max;
        state.limitsSet = true;
    }
}

void hideNextItem(bool hidden, Cond cond) {
    Context& c = ctx();
    c.hideNext = true;
    c.hideNextHidden = hidden;
    c.hideNextCond = cond;
}

void plotLine(const char* label, const float* values, int count, double xScale, double xStart, int offset) {
    Context& c = ctx();
    IM_ASSERT(c.open && "plotLine outside a plot");
    const ImGuiID id = ImHashStr(label, 0, c.plotId);
    ItemState& item = c.plots[c.plotId].items[id];
    // Tested before seen is set, so a one-time request reaches a new line and later legend clicks
    // are respected.
    if (c.hideNext && (c.hideNextCond == Cond::Always || !item.seen)) {
        item.shown = !c.hideNextHidden;
    }
    c.hideNext = false;
    item.seen = true;
    // first must be read before the points are appended. Colours go by position in the plot, and
    // the eleventh line starts the palette again.
    Line line{id, label, c.xs.size(), size_t(std::max(count, 0)),
              Palette[c.lines.size() % (sizeof(Palette) / sizeof(Palette[0]))]};
    if (count > 0) {
        // The second modulo handles negative offsets: -1 with count 5 gives 4, so values are read
        // in the order 4, 0, 1, 2, 3. x follows the reading order, not the array index.
        const int start = ((offset % count) + count) % count;
        for (int i = 0; i < count; ++i) {
            c.xs.push_back(xStart + double(i) * xScale);
            c.ys.push_back(double(values[(start + i) % count]));
        }
    }
    c.lines.push_back(std::move(line));
}

void endPlot() {
    Context& c = ctx();
    IM_ASSERT(c.open && "endPlot without beginPlot");
    c.open = false;
    PlotState& state = c.plots[c.plotId];
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* draw = window->DrawList;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float lineHeight = ImGui::GetTextLineHeight();
    PlotInfo& info = c.info;
    info = PlotInfo();
    info.frameMin = c.frame.Min;
    info.frameMax = c.frame.Max;

    // Legend: one entry per line; a click toggles its line.
    const float swatch = lineHeight * 0.8f;
    float legendWidth = 0;
    for (const Line& line : c.lines) {
        legendWidth = std::max(legendWidth,
                               swatch + style.ItemInnerSpacing.x + ImGui::CalcTextSize(line.label.c_str()).x);
    }
    const ImVec2 legendOrigin(c.frame.Max.x - legendWidth - style.FramePadding.x * 2,
                              c.frame.Min.y + style.FramePadding.y +
                                  (c.title.rfind("##", 0) == 0 ? 0 : lineHeight));
    // Clicks are taken before the ranges are computed, so a toggled line leaves or joins the fit
    // in the same frame.
    for (size_t i = 0; i < c.lines.size(); ++i) {
        const Line& line = c.lines[i];
        ItemState& item = state.items[line.id];
        const ImVec2 min(legendOrigin.x, legendOrigin.y + float(i) * lineHeight);
        const ImRect bb(min, ImVec2(min.x + legendWidth, min.y + lineHeight));
        const ImGuiID entryId = ImHashStr("#legend", 0, line.id);
        // Entries come before the frame's own ButtonBehavior, since ImGui gives the hover to the
        // first overlapping item that claims it.
        ImGui::ItemAdd(bb, entryId);
        bool hovered = false, held = false;
        if (ImGui::ButtonBehavior(bb, entryId, &hovered, &held)) {
            item.shown = !item.shown;
        }
        if (info.legendCount < int(IM_ARRAYSIZE(info.legend))) {
            LegendEntry& e = info.legend[info.legendCount++];
            std::snprintf(e.label, sizeof(e.label), "%s", line.label.c_str());
            e.min = bb.Min;
            e.max = bb.Max;
            e.shown = item.shown;
            e.firstX = e.firstY = e.lastX = e.lastY = 0.0;
            if (line.count > 0) {
                e.firstX = c.xs[line.first];
                e.firstY = c.ys[line.first];
                e.lastX = c.xs[line.first + line.count - 1];
                e.lastY = c.ys[line.first + line.count - 1];
            }
        }
    }
    // The frame swallows clicks and drags, so they do not move the window.
    {
        bool hovered = false, held = false;
        ImGui::ButtonBehavior(c.frame, c.plotId, &hovered, &held);
    }

    // Ranges: y fitted to the shown lines when asked (and when there is something to fit).
    double yMin = state.yMin, yMax = state.yMax, xMin = DBL_MAX, xMax = -DBL_MAX;
    double fitMin = DBL_MAX, fitMax = -DBL_MAX;
    for (const Line& line : c.lines) {
        if (!state.items[line.id].shown) continue;
        for (size_t k = line.first; k < line.first + line.count; ++k) {
            xMin = std::min(xMin, c.xs[k]);
            xMax = std::max(xMax, c.xs[k]);
            // A NaN or infinite y does not take part in the fit, though its x still counts.
            if (std::isfinite(c.ys[k])) {
                fitMin = std::min(fitMin, c.ys[k]);
                fitMax = std::max(fitMax, c.ys[k]);
            }
        }
    }
    if (c.autoFit && fitMin <= fitMax) {
        yMin = fitMin;
        yMax = fitMax;
    }
    // An empty range would make toScreen divide by zero, so 2 to 2 becomes 1.5 to 2.5.
    if (!(yMax > yMin)) {
        yMin -= 0.5;
        yMax += 0.5;
    }
    // No points give 0 to 1; a single x of 3 gives 2.5 to 3.5, since xMax is taken from the new
    // xMin.
    if (!(xMax > xMin)) {
        xMin = xMin == DBL_MAX ? 0.0 : xMin - 0.5;
        xMax = xMin + 1.0;
    }

    // Layout: title, y label and tick labels on the left, the data area.
    char tick[32];
    // The widest tick label sets the left margin, so labels are measured before the data area is
    // placed. Over 0 to 1 the ticks fall at 0, 0.25, 0.5, 0.75 and 1.
    float tickWidth = 0;
    for (int t = 0; t < TickCount; ++t) {
        formatTick(tick, sizeof(tick), yMin + (yMax - yMin) * t / (TickCount - 1));
        tickWidth = std::max(tickWidth, ImGui::CalcTextSize(tick).x);
    }
    const bool showTitle = c.title.rfind("##", 0) != 0;
    const float top = c.frame.Min.y + style.FramePadding.y + (showTitle ? lineHeight : 0);
    const float labelWidth =
        c.yLabel.empty() ? 0 : ImGui::CalcTextSize(c.yLabel.c_str()).x + style.ItemInnerSpacing.x;
    const ImRect area(
        ImVec2(c.frame.Min.x + style.FramePadding.x + labelWidth + tickWidth + style.ItemInnerSpacing.x, top),
        ImVec2(c.frame.Max.x - style.FramePadding.x, c.frame.Max.y - style.FramePadding.y));
    draw->AddRectFilled(c.frame.Min, c.frame.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
    if (showTitle) {
        const char* end = ImGui::FindRenderedTextEnd(c.title.c_str());
        const float w = ImGui::CalcTextSize(c.title.c_str(), end).x;
        draw->AddText(ImVec2(c.frame.GetCenter().x - w * 0.5f, c.frame.Min.y + style.FramePadding.y * 0.5f),
                      ImGui::GetColorU32(ImGuiCol_Text), c.title.c_str(), end);
    }
    if (!c.yLabel.empty()) {
        draw->AddText(ImVec2(c.frame.Min.x + style.FramePadding.x, area.GetCenter().y - lineHeight * 0.5f),
                      ImGui::GetColorU32(ImGuiCol_Text), c.yLabel.c_str());
    }
    // Screen y grows downwards, so yMin maps to the bottom of area and yMax to its top.
    auto toScreen = [&](double x, double y) {
        return ImVec2(float(area.Min.x + (x - xMin) / (xMax - xMin) * area.GetWidth()),
                      float(area.Max.y - (y - yMin) / (yMax - yMin) * area.GetHeight()));
    };
    const ImU32 grid = ImGui::GetColorU32(ImGuiCol_Border);
    for (int t = 0; t < TickCount; ++t) {
        const double v = yMin + (yMax - yMin) * t / (TickCount - 1);
        const float y = toScreen(xMin, v).y;
        draw->AddLine(ImVec2(area.Min.x, y), ImVec2(area.Max.x, y), grid);
        formatTick(tick, sizeof(tick), v);
        draw->AddText(ImVec2(area.Min.x - style.ItemInnerSpacing.x - ImGui::CalcTextSize(tick).x,
                             y - lineHeight * 0.5f),
                      ImGui::GetColorU32(ImGuiCol_TextDisabled), tick);
    }
    draw->AddRect(area.Min, area.Max, grid);

    // Fixed limits can put points outside area; the clip cuts lines at its edge.
    draw->PushClipRect(area.Min, area.Max, true);
    for (const Line& line : c.lines) {
        if (!state.items[line.id].shown || line.count == 0) continue;
        c.screen.clear();
        for (size_t k = line.first; k < line.first + line.count; ++k) {
            // A NaN or infinite sample is drawn on the bottom edge, so the line has no gap there.
            c.screen.push_back(toScreen(c.xs[k], std::isfinite(c.ys[k]) ? c.ys[k] : yMin));
        }
        draw->AddPolyline(c.screen.data(), int(c.screen.size()), line.color, 0, 1.0f);
        ++info.lineCount;
    }
    draw->PopClipRect();

    // Drawn after the lines, so the legend lies on top of them.
    for (size_t i = 0; i < c.lines.size() && int(i) < info.legendCount; ++i) {
        const LegendEntry& e = info.legend[i];
        const bool shown = e.shown;
        draw->AddRectFilled(e.min, ImVec2(e.min.x + swatch, e.min.y + swatch),
                            shown ? c.lines[i].color : ImGui::GetColorU32(ImGuiCol_TextDisabled));
        draw->AddText(ImVec2(e.min.x + swatch + style.ItemInnerSpacing.x, e.min.y),
                      ImGui::GetColorU32(shown ? ImGuiCol_Text : ImGuiCol_TextDisabled),
                      c.lines[i].label.c_str());
    }
    info.areaMin = area.Min;
    info.areaMax = area.Max;
    info.yMin = yMin;
    info.yMax = yMax;
    info.xMin = xMin;
    info.xMax = xMax;

    // For scripts: the data area as "plot:<title>", each legend entry as "plot:<title>/<label>".
    if (LayoutRecorder::enabled()) {
        const std::string name =
            "plot:" + std::string(c.title.c_str(), ImGui::FindRenderedTextEnd(c.title.c_str()));
        LayoutRecorder::rect(name.c_str(), area.Min, area.Max);
        for (int i = 0; i < info.legendCount; ++i) {
            const LegendEntry& e = info.legend[i];
            LayoutRecorder::rect((name + "/" + e.label).c_str(), e.min, e.max);
        }
    }
}

// The reference points into the current context: the next endPlot overwrites it, and destroying
// the context ends it.
const PlotInfo& lastPlot() {
    return ctx().info;
}

} // namespace Lumo::Plot
