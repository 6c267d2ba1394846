#pragma once
// Charts drawn straight onto ImGui's draw lists: one plot at a time between
// BeginPlot and EndPlot, axes set up first, then items. The plots take no
// input. Axes without fixed limits fit the data of the frame: items are kept
// (by pointer: their data must stay valid until EndPlot) until the limits are
// known, which is at the first PlotToPixels or GetPlotDrawList, or EndPlot.
#include <imgui.h>

namespace plot {

enum PlotFlags : int {
    kPlotNone = 0,
    kNoTitle = 1 << 0,
    kNoLegend = 1 << 1,
    kNoMouseText = 1 << 2,  // the flags up to kNoBoxSelect are accepted for
    kNoInputs = 1 << 3,     // the callers' sake; there is no input to turn off
    kNoMenus = 1 << 4,
    kNoBoxSelect = 1 << 5,
    kNoFrame = 1 << 6,
    kEqual = 1 << 7,  // one unit is as many pixels on both axes
};

enum AxisFlags : int {
    kAxisNone = 0,
    kNoLabel = 1 << 0,
    kNoGridLines = 1 << 1,
    kNoTickMarks = 1 << 2,
    kNoTickLabels = 1 << 3,
    kNoDecorations = kNoLabel | kNoGridLines | kNoTickMarks | kNoTickLabels,
    kLockMin = 1 << 10,
    kLockMax = 1 << 11,
    kLock = kLockMin | kLockMax,
};

enum class Axis { kX, kY };
// Without input, limits set once stay as set: both conditions fix them.
enum class Cond { kOnce, kAlways };

// `title_id`: the text before "##" is the title. A size of 0 takes 400 x
// 300, a negative one the space left plus it. False when the window is
// skipped; call EndPlot only after true.
bool BeginPlot(const char* title_id, const ImVec2& size = ImVec2(-1, 0), int flags = kPlotNone);
void EndPlot();
// The plot area's background for the next BeginPlot only.
void SetNextPlotBackground(ImU32 colour);

void SetupAxes(const char* x_label, const char* y_label, int x_flags = kAxisNone, int y_flags = kAxisNone);
void SetupAxisLimits(Axis axis, double min, double max, Cond cond = Cond::kOnce);
// Values are seconds since the epoch, labelled in local time.
void SetupAxisTime(Axis axis);
// Ticks at `values` with `labels` (null: the values printed) in place of the
// computed ones, or beside them with `keep_default`.
void SetupAxisTicks(Axis axis, const double* values, int count, const char* const labels[], bool keep_default = false);
void SetupFinish();

// Items. A label before "##" goes into the legend.
void PlotLine(const char* label, const double* xs, const double* ys, int count, ImU32 colour, float weight = 1.0f);
// The area between the curve and zero.
void PlotShaded(const char* label, const double* xs, const double* ys, int count, ImU32 fill);
// Horizontal bars from 0 to each value, `height` plot units thick, centred
// on their positions.
void PlotBarsH(const char* label, const double* values, const double* positions, int count, double height,
               ImU32 colour);
// `text` centred on the point moved by `pixel_offset`; colour 0: the theme's text.
void PlotText(const char* text, double x, double y, const ImVec2& pixel_offset = ImVec2(0, 0), ImU32 colour = 0);

// The pixel of a plot point, the draw list clipped to the plot area, and the area.
ImVec2 PlotToPixels(double x, double y);
ImDrawList* GetPlotDrawList();
ImVec2 GetPlotPos();
ImVec2 GetPlotSize();

}  // namespace plot
