// A small line-plot engine over the toolkit's draw lists, with only what the
// overlay windows draw: a framed plot of fixed axis limits, lines from point
// arrays (optionally starting at an offset of a ring buffer) or from values at
// a fixed x step, filled areas under stacked lines, a horizontal legend in the
// north-east corner and a colour map.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

namespace OverlayPlot {

struct Colours {
    ImVec4 frame{0.2f, 0.2f, 0.2f, 1.0f};
    ImVec4 background{0.2f, 0.2f, 0.2f, 1.0f};
};

// Begins a plot item of the size (a width <= 0 fills the row); false when it
// is clipped away (then no EndPlot).
bool BeginPlot(const char* id, ImVec2 size, const Colours& colours);
// Limits applied every frame; "fit" axes take their range from the data.
void SetupAxes(double xMin, double xMax, double yMin, double yMax);
void SetupAxisFit(bool fitX, bool fitY);
void SetupTitles(const char* xTitle, const char* yTitle);
// The next line's fill alpha under it (0 for none).
void SetNextFillAlpha(float alpha);
void PlotLine(const char* name, const ImVec2* points, int count, int offset);
void PlotLine(const char* name, const double* values, int count, double xStart, double xStep);
void PlotLine(const char* name, const int* values, int count, double xStart, double xStep);
void PlotLine(const char* name, const float* interleaved, int count, int stride, int channel, double* minSeen, double* maxSeen);
void EndPlot();

// Colour maps: registered once by name, pushed around lines that take their
// colours in turn.
int AddColormap(const char* name, const std::vector<uint32_t>& colours);
void PushColormap(int map);
void PopColormap();

// What the last ended plot drew (for tests): its line names in order.
const std::vector<std::string>& LastLines();

}  // namespace OverlayPlot
