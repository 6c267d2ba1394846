/*
 * Runs the life of a plot on one shared PlotState: BeginPlot reserves the frame and resets the
 * axes, the Setup functions fill them in, and Layout fixes the limits and draws the frame, grid
 * and labels. Layout runs once per plot, at the first call that needs pixels, in SetupFinish when
 * both axes have set limits, or in EndPlot at the latest. Items submitted before it wait in
 * `pending` and are drawn at its end; later ones are drawn at once. EndPlot adds the legend on top
 * and removes the clip rectangle that Layout pushed.
 */
#include "ui/plot/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ui/plot/plot_state.h"

namespace plot {

namespace detail {

// Built on first use and kept for the program's life, so buffers such as `pending` are reused from
// plot to plot.
PlotState& State() {
    static PlotState state;
    return state;
}

}  // namespace detail

namespace {

using detail::AxisState;
using detail::PlotState;

constexpr float kPad = 6.0f;
constexpr float kTickLength = 5.0f;
constexpr float kDefaultWidth = 400;
constexpr float kDefaultHeight = 300;

// The text before "##".
std::string Visible(const char* text) {
    // "Rate##tab2" gives "Rate", "##tab2" and null give an empty string, which callers take as no
    // title or label.
    if (!text) return {};
    const char* hidden = std::strstr(text, "##");
    return hidden ? std::string(text, hidden) : std::string(text);
}

// Old ticks and data bounds may stay in place: the cleared flags keep them from being read before
// they are written anew.
void ResetAxis(AxisState& axis) {
    axis.label.clear();
    axis.flags = kAxisNone;
    axis.fixed = false;
    axis.time = false;
    axis.min = 0;
    axis.max = 1;
    axis.has_data = false;
    axis.custom_ticks = false;
    axis.keep_default = false;
}

AxisState& Pick(PlotState& s, Axis axis) {
    return axis == Axis::kX ? s.x : s.y;
}

// Settles the range of an axis without set limits. No data gives 0 to 1, and a single value is
// widened so that the range is never empty: data of only 5 becomes 4.5 to 5.5.
void FitLimits(AxisState& axis) {
    if (axis.fixed) return;
    if (!axis.has_data) {
        axis.min = 0;
        axis.max = 1;
        return;
    }
    axis.min = axis.data_min;
    axis.max = axis.data_max;
    if (axis.max - axis.min <= 0) {
        axis.min -= 0.5;
        axis.max += 0.5;
    }
}

void MakeTicks(AxisState& axis, float pixels, float pixels_per_tick) {
    axis.ticks.clear();
    if (!axis.custom_ticks || axis.keep_default) {
        // One tick per `pixels_per_tick`, but at least two: a height of 300 at 50 asks for 6.
        const int target = std::max(2, static_cast<int>(pixels / pixels_per_tick));
        if (axis.time) {
            TimeTicks(axis.min, axis.max, target, axis.ticks);
        } else {
            NumericTicks(axis.min, axis.max, target, axis.ticks);
        }
    }
    // Appended after the computed ones, so `ticks` need not be in ascending order; the drawing
    // loops in Layout do not rely on it.
    if (axis.custom_ticks) axis.ticks.insert(axis.ticks.end(), axis.custom.begin(), axis.custom.end());
}

float WidestLabel(const AxisState& axis) {
    float widest = 0;
    for (const Tick& t : axis.ticks) widest = std::max(widest, ImGui::CalcTextSize(t.label.c_str()).x);
    return widest;
}

// Widens the range of the axis with fewer units per pixel so both match.
void MakeEqual(PlotState& s) {
    // Units per pixel on each axis. With x spanning 10 over 200 pixels (0.05) and y spanning 4
    // over 100 (0.04), y grows to 0.05 * 100 = 5 around its old middle. Limits set by the caller
    // are widened as well.
    const double ux = (s.x.max - s.x.min) / s.area.GetWidth();
    const double uy = (s.y.max - s.y.min) / s.area.GetHeight();
    // Written as a negated test so that NaN is turned away along with zero and negative scales.
    if (!(ux > 0) || !(uy > 0)) return;
    if (ux > uy) {
        const double half = ux * s.area.GetHeight() / 2, mid = (s.y.min + s.y.max) / 2;
        s.y.min = mid - half;
        s.y.max = mid + half;
    } else {
        const double half = uy * s.area.GetWidth() / 2, mid = (s.x.min + s.x.max) / 2;
        s.x.min = mid - half;
        s.x.max = mid + half;
    }
}

// Draws `text` turned a quarter left with its top-left corner at `at`.
void AddVerticalText(ImDrawList* draw, ImVec2 at, ImU32 colour, const char* text) {
    // AddText appends its vertices, so those from this index on are this text's alone and can be
    // moved without touching earlier drawing.
    const int first = draw->VtxBuffer.Size;
    const ImVec2 size = ImGui::CalcTextSize(text);
    draw->AddText(ImVec2(0, 0), colour, text);
    for (int i = first; i < draw->VtxBuffer.Size; ++i) {
        ImVec2& p = draw->VtxBuffer[i].pos;
        // The text was laid out from (0, 0), so p is an offset within it. For a text 40 wide, its
        // left end lands at at.y + 40 and its right end at at.y: it reads upwards.
        p = ImVec2(at.x + p.y, at.y + size.x - p.x);
    }
}

}  // namespace

namespace detail {

// Turns the collected setup into a final area, limits and ticks, then draws everything but the
// legend. Setup calls belong before it, as the ticks and labels are not drawn a second time.
void Layout(PlotState& s) {
    if (s.laid_out) return;
    s.laid_out = true;
    FitLimits(s.x);
    FitLimits(s.y);

    const ImGuiStyle& style = ImGui::GetStyle();
    const float line = ImGui::GetTextLineHeight();
    const bool title = !(s.flags & kNoTitle) && !s.title.empty();
    const bool x_label = !(s.x.flags & kNoLabel) && !s.x.label.empty();
    const bool y_label = !(s.y.flags & kNoLabel) && !s.y.label.empty();
    const bool x_tick_labels = !(s.x.flags & kNoTickLabels);
    const bool y_tick_labels = !(s.y.flags & kNoTickLabels);

    ImRect area = s.frame;
    // Each margin is one pad plus a line and a pad for every text shown there: with a line of 13,
    // a title takes 6 + 13 + 6 = 25 pixels at the top.
    area.Min.y += kPad + (title ? line + kPad : 0);
    area.Max.y -= kPad + (x_tick_labels ? line + kPad : 0) + (x_label ? line + kPad : 0);
    area.Min.x += kPad + (y_label ? line + kPad : 0);
    // An x label is centred on its tick, so one at the right edge sticks out by half its width;
    // "00:00" serves as the measure.
    area.Max.x -= kPad + (x_tick_labels ? ImGui::CalcTextSize("00:00").x / 2 : 0);
    // The y labels' width depends on the ticks, which depend on the height only.
    MakeTicks(s.y, area.GetHeight(), 50.0f);
    if (y_tick_labels) area.Min.x += WidestLabel(s.y) + kPad;
    // At least one pixel each way, however small the frame, so the scales never divide by zero or
    // a negative size.
    area.Max.x = std::max(area.Max.x, area.Min.x + 1);
    area.Max.y = std::max(area.Max.y, area.Min.y + 1);
    s.area = area;
    if (s.flags & kEqual) {
        MakeEqual(s);
        // MakeEqual may have widened the y range, so its ticks are computed again.
        MakeTicks(s.y, area.GetHeight(), 50.0f);
    }
    // The x ticks come last because their number depends on the width left over by the y labels.
    MakeTicks(s.x, area.GetWidth(), s.x.time ? 110.0f : 90.0f);

    ImDrawList* draw = s.draw;
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 grid = ImGui::GetColorU32(ImGuiCol_Text, 0.15f);
    if (!(s.flags & kNoFrame))
        draw->AddRectFilled(s.frame.Min, s.frame.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
    draw->AddRectFilled(area.Min, area.Max, s.background);
    if (title) {
        const float w = ImGui::CalcTextSize(s.title.c_str()).x;
        draw->AddText(ImVec2(s.frame.GetCenter().x - w / 2, s.frame.Min.y + kPad), text, s.title.c_str());
    }
    for (const Tick& t : s.x.ticks) {
        const float px = ToPixels(s, t.value, s.y.min).x;
        // Custom ticks may lie outside the limits and are skipped here. The half pixel keeps a
        // tick that sits on the edge but was rounded just past it.
        if (px < area.Min.x - 0.5f || px > area.Max.x + 0.5f) continue;
        if (!(s.x.flags & kNoGridLines)) draw->AddLine(ImVec2(px, area.Min.y), ImVec2(px, area.Max.y), grid);
        if (!(s.x.flags & kNoTickMarks))
            draw->AddLine(ImVec2(px, area.Max.y), ImVec2(px, area.Max.y - kTickLength), text);
        if (x_tick_labels) {
            const float w = ImGui::CalcTextSize(t.label.c_str()).x;
            draw->AddText(ImVec2(px - w / 2, area.Max.y + kPad), text, t.label.c_str());
        }
    }
    for (const Tick& t : s.y.ticks) {
        const float py = ToPixels(s, s.x.min, t.value).y;
        if (py < area.Min.y - 0.5f || py > area.Max.y + 0.5f) continue;
        if (!(s.y.flags & kNoGridLines)) draw->AddLine(ImVec2(area.Min.x, py), ImVec2(area.Max.x, py), grid);
        if (!(s.y.flags & kNoTickMarks))
            draw->AddLine(ImVec2(area.Min.x, py), ImVec2(area.Min.x + kTickLength, py), text);
        if (y_tick_labels) {
            const float w = ImGui::CalcTextSize(t.label.c_str()).x;
            draw->AddText(ImVec2(area.Min.x - kPad - w, py - line / 2), text, t.label.c_str());
        }
    }
    if (x_label) {
        const float w = ImGui::CalcTextSize(s.x.label.c_str()).x;
        const float y = area.Max.y + kPad + (x_tick_labels ? line + kPad : 0);
        draw->AddText(ImVec2(area.GetCenter().x - w / 2, y), text, s.x.label.c_str());
    }
    if (y_label) {
        // The text is turned, so its width is its height on screen.
        const float h = ImGui::CalcTextSize(s.y.label.c_str()).x;
        AddVerticalText(draw, ImVec2(s.frame.Min.x + kPad, area.GetCenter().y - h / 2), text, s.y.label.c_str());
    }
    draw->AddRect(area.Min, area.Max, ImGui::GetColorU32(ImGuiCol_Border));
    // Pushed only now, since the labels above lie outside the area. It stays in force until
    // EndPlot, so items and the callers' own drawing are clipped to the plot.
    draw->PushClipRect(area.Min, area.Max, true);
    // In the order of submission, so later items cover earlier ones. Only the count is reset; the
    // vector keeps its slots for reuse.
    for (size_t i = 0; i < s.pending_used; ++i) DrawItem(s, s.pending[i]);
    s.pending_used = 0;
}

// Adds an entry once per visible text: "Rate##a" and "Rate##b" share one, in the colour of
// whichever came first.
void AddLegend(PlotState& s, const char* label, ImU32 colour) {
    const std::string visible = Visible(label);
    if (visible.empty()) return;
    for (const LegendEntry& e : s.legend)
        if (e.label == visible) return;
    s.legend.push_back({visible, colour});
}

}  // namespace detail

void SetNextPlotBackground(ImU32 colour) {
    PlotState& s = detail::State();
    s.next_background = colour;
    s.has_next_background = true;
}

bool BeginPlot(const char* title_id, const ImVec2& size, int flags) {
    PlotState& s = detail::State();
    IM_ASSERT(!s.open && "EndPlot missing");
    const ImU32 background = s.has_next_background ? s.next_background : IM_COL32(0, 0, 0, 128);
    // Used up before the early returns, so a skipped plot does not hand its background on to the
    // next one.
    s.has_next_background = false;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImVec2 wanted = ImGui::CalcItemSize(size, kDefaultWidth, kDefaultHeight);
    const ImVec2 at = window->DC.CursorPos;
    s.frame = ImRect(at, ImVec2(at.x + wanted.x, at.y + wanted.y));
    // The space is claimed before ItemAdd decides on visibility, so the page's layout does not
    // shift when the plot is scrolled out of view.
    ImGui::ItemSize(s.frame);
    if (!ImGui::ItemAdd(s.frame, window->GetID(title_id))) return false;
    // Set only past both early returns: after a false result the plot is not open, and EndPlot
    // would hit its assertion.
    s.open = true;
    s.laid_out = false;
    s.flags = flags;
    s.title = Visible(title_id);
    s.background = background;
    s.draw = window->DrawList;
    s.pending_used = 0;
    s.legend.clear();
    ResetAxis(s.x);
    ResetAxis(s.y);
    return true;
}

void SetupAxes(const char* x_label, const char* y_label, int x_flags, int y_flags) {
    PlotState& s = detail::State();
    s.x.label = Visible(x_label);
    s.y.label = Visible(y_label);
    s.x.flags = x_flags;
    s.y.flags = y_flags;
}

void SetupAxisLimits(Axis axis, double min, double max, Cond) {
    AxisState& a = Pick(detail::State(), axis);
    a.fixed = true;
    a.min = min;
    // An empty or reversed range becomes one unit long: 5 to 5 turns into 5 to 6.
    a.max = max > min ? max : min + 1;
}

void SetupAxisTime(Axis axis) {
    Pick(detail::State(), axis).time = true;
}

void SetupAxisTicks(Axis axis, const double* values, int count, const char* const labels[], bool keep_default) {
    AxisState& a = Pick(detail::State(), axis);
    a.custom_ticks = true;
    a.keep_default = keep_default;
    // A negative count leaves no custom ticks. With `keep_default` false the axis then has none at
    // all.
    a.custom.resize(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        a.custom[i].value = values[i];
        if (labels && labels[i]) {
            a.custom[i].label.assign(labels[i]);
        } else {
            char text[32];
            std::snprintf(text, sizeof text, "%g", values[i]);
            a.custom[i].label.assign(text);
        }
    }
}

void SetupFinish() {
    PlotState& s = detail::State();
    // With an axis still to be fitted, laying out here would freeze its limits before any item had
    // added its data.
    if (s.x.fixed && s.y.fixed) detail::Layout(s);
}

void EndPlot() {
    PlotState& s = detail::State();
    IM_ASSERT(s.open && "BeginPlot missing or returned false");
    // Draws the waiting items if nothing has asked for pixels yet. It must precede the legend,
    // which needs `area` and is to lie on top.
    detail::Layout(s);
    if (!(s.flags & kNoLegend) && !s.legend.empty()) {
        const float line = ImGui::GetTextLineHeight();
        const float swatch = line * 0.8f;
        float widest = 0;
        for (const auto& e : s.legend) widest = std::max(widest, ImGui::CalcTextSize(e.label.c_str()).x);
        const ImVec2 at(s.area.Min.x + kPad, s.area.Min.y + kPad);
        // Three pads across: before the swatch, between swatch and text, and after the text. Two
        // entries with a line of 13 are 6 + 2 * 19 = 44 high.
        const ImVec2 end(at.x + 3 * kPad + swatch + widest, at.y + kPad + s.legend.size() * (line + kPad));
        s.draw->AddRectFilled(at, end, ImGui::GetColorU32(ImGuiCol_PopupBg, 0.8f));
        s.draw->AddRect(at, end, ImGui::GetColorU32(ImGuiCol_Border));
        float y = at.y + kPad;
        for (const auto& e : s.legend) {
            const ImVec2 box(at.x + kPad, y + (line - swatch) / 2);
            s.draw->AddRectFilled(box, ImVec2(box.x + swatch, box.y + swatch), e.colour);
            s.draw->AddText(ImVec2(box.x + swatch + kPad, y), ImGui::GetColorU32(ImGuiCol_Text), e.label.c_str());
            y += line + kPad;
        }
    }
    // Matches the push in Layout, which has run by now whichever way the plot was used.
    s.draw->PopClipRect();
    s.open = false;
}

ImVec2 PlotToPixels(double x, double y) {
    PlotState& s = detail::State();
    // The mapping needs final limits, so this ends the fitting: items submitted afterwards no
    // longer widen the axes.
    detail::Layout(s);
    return detail::ToPixels(s, x, y);
}

ImDrawList* GetPlotDrawList() {
    PlotState& s = detail::State();
    detail::Layout(s);
    return s.draw;
}

ImVec2 GetPlotPos() {
    PlotState& s = detail::State();
    detail::Layout(s);
    return s.area.Min;
}

ImVec2 GetPlotSize() {
    PlotState& s = detail::State();
    detail::Layout(s);
    return s.area.GetSize();
}

}  // namespace plot
