// The inspector's plot layer: line plots of sample rings, drawn with ImGui draw lists inside the
// current ImGui window. One plot per beginPlot/endPlot pair; the lines are drawn at endPlot, once
// every line of the plot is known (auto-fit needs them all). Plot and line states (limits set once,
// lines hidden by their legend entry) live in the layer's context, keyed by ImGui identifiers.
//
// Calling order: createContext after ImGui's; each frame beginPlot (false: draw nothing, do not
// call endPlot), the setup calls, hideNextItem and plotLine in any mix, endPlot.
#pragma once

#include <imgui.h>

namespace Lumo::Plot {

struct Context;

enum class Cond { Always, Once };

// Becomes the current context when there is none.
Context* createContext();
// The current context when null.
void destroyContext(Context* context = nullptr);
Context* currentContext();
void setCurrentContext(Context* context);

// `size`: -1 in x is the full width of the window's content region, 0 in y the default height.
bool beginPlot(const char* title, const ImVec2& size = ImVec2(-1, 0));
void setupYAxis(const char* label, bool autoFit);
void setupYLimits(double min, double max, Cond cond = Cond::Once);
// The next line is hidden (condition Once: only at its first appearance; the legend shows it again).
void hideNextItem(bool hidden = true, Cond cond = Cond::Once);
// count samples of a ring: point i is (xStart + i * xScale, values[(offset + i) mod count]), so with
// offset = the ring's write index the oldest sample comes first.
void plotLine(const char* label, const float* values, int count, double xScale = 1.0, double xStart = 0.0,
              int offset = 0);
void endPlot();

// What the last endPlot drew, for tests and scripts (with the layout recorder on, endPlot also
// names the data area "plot:<title>" and each legend entry "plot:<title>/<label>").
struct LegendEntry {
    char label[64];
    ImVec2 min, max; // screen rectangle of the entry
    bool shown;
    double firstX, firstY, lastX, lastY; // the line's first and last points
};
struct PlotInfo {
    ImVec2 frameMin, frameMax; // the plot's whole rectangle
    ImVec2 areaMin, areaMax;   // the data area
    double yMin = 0, yMax = 1, xMin = 0, xMax = 1;
    int lineCount = 0; // lines drawn (shown ones)
    int legendCount = 0;
    LegendEntry legend[32];
};
const PlotInfo& lastPlot();

} // namespace Lumo::Plot
