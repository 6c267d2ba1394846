#pragma once
// The one plot being drawn, shared by the plot's frame and its items.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>
#include <vector>

#include "ui/plot/plot.h"
#include "ui/plot/plot_ticks.h"

namespace plot::detail {

struct AxisState {
    std::string label;
    int flags = kAxisNone;
    bool fixed = false;
    bool time = false;
    double min = 0;
    double max = 1;
    double data_min = 0;
    double data_max = 0;
    bool has_data = false;
    bool custom_ticks = false;
    bool keep_default = false;
    std::vector<Tick> custom;
    std::vector<Tick> ticks;

    void Fit(double value) { Fit(&value, 1); }
    // NaN values take no part (every comparison with them is false).
    void Fit(const double* values, int count) {
        double lo = has_data ? data_min : HUGE_VAL;
        double hi = has_data ? data_max : -HUGE_VAL;
        for (int i = 0; i < count; ++i) {
            const double v = values[i];
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        if (lo <= hi) {
            data_min = lo;
            data_max = hi;
            has_data = true;
        }
    }
};

enum class ItemKind { kLine, kShaded, kBarsH, kText };

struct Item {
    ItemKind kind = ItemKind::kLine;
    const double* a = nullptr;
    const double* b = nullptr;
    int count = 0;
    ImU32 colour = 0;
    float weight = 1;
    double height = 0;
    double x = 0;  // a text's point
    double y = 0;
    ImVec2 offset;
    std::string text;
};

struct LegendEntry {
    std::string label;
    ImU32 colour = 0;
};

struct PlotState {
    bool open = false;
    bool laid_out = false;
    int flags = 0;
    std::string title;
    ImRect frame;
    ImRect area;
    ImU32 background = 0;
    ImU32 next_background = 0;
    bool has_next_background = false;
    AxisState x;
    AxisState y;
    ImDrawList* draw = nullptr;
    std::vector<Item> pending;  // kept until the limits are known
    size_t pending_used = 0;
    std::vector<LegendEntry> legend;
    std::vector<ImVec2> points;  // scratch for lines
};

PlotState& State();

// Plot points to pixels once laid out, with the divisions done once.
struct Mapper {
    double x_min, x_scale, y_min, y_scale, left, bottom;

    explicit Mapper(const PlotState& s)
        : x_min(s.x.min),
          x_scale(s.area.GetWidth() / (s.x.max - s.x.min)),
          y_min(s.y.min),
          y_scale(s.area.GetHeight() / (s.y.max - s.y.min)),
          left(s.area.Min.x),
          bottom(s.area.Max.y) {}
    ImVec2 operator()(double x, double y) const {
        return ImVec2(static_cast<float>(left + (x - x_min) * x_scale),
                      static_cast<float>(bottom - (y - y_min) * y_scale));
    }
};

inline ImVec2 ToPixels(const PlotState& s, double x, double y) {
    return Mapper(s)(x, y);
}

// Computes the limits and the area and draws the frame, grid and ticks;
// then the items kept so far.
void Layout(PlotState& s);
void DrawItem(PlotState& s, const Item& item);
void AddLegend(PlotState& s, const char* label, ImU32 colour);

}  // namespace plot::detail
