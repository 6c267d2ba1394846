/*
 * Runs the statistics page: a toolbar chooses between an automatic mode with three recent time
 * spans and a manual mode with a picked date range. Automatic data is fetched on the first frame,
 * on a click on Auto and then about once a minute. In manual mode a change of range only sets
 * dirty flags, and the tab that is open fetches its own data when it is drawn. Everything kept
 * between frames lives in StatisticsPageState, and the toolbar is drawn before the content so that
 * a click takes effect in the same frame.
 */
#include "ui/pages/statistics/statistics_page.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <ctime>
#include <memory>
#include <numeric>

#include "ui/date_picker.h"
#include "ui/plot/plot.h"
#include "ui/pages/statistics/radiants_view.h"
#include "ui/pages/statistics/shower_views.h"
#include "ui/pages/statistics/statistics_queries.h"
#include "ui/translation.h"
#include "ui/widgets.h"

namespace {

constexpr int64_t kDay = 86400;
constexpr double kRefreshSeconds = 60.0;
// The count chart has one bin per hour: ten years are 87,660 bins, a few
// milliseconds a frame; the pickers' 1900-3000 would be 9.6 million.
constexpr int64_t kMaxManualDays = 3653;
// Beside the pickers, which move each other to keep within it.
constexpr const char* kManualRangeNote = "10 years at most";

// The local calendar day holding the middle of the day that starts at `t`.
std::tm LocalDayOf(int64_t t) {
    // Callers step in fixed 86400-second days, so across a clock change `t` may fall at 23:00 the
    // day before or at 01:00. Twelve hours later is 11:00 or 13:00, still on the intended date.
    const std::time_t noon = static_cast<std::time_t>(t + kDay / 2);
    std::tm day{};
    localtime_r(&noon, &day);
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    // -1 makes mktime work out for itself whether summer time applies on that date.
    day.tm_isdst = -1;
    return day;
}

struct TimeChart {
    const char* title;
    const char* series;
    float r, g, b;
};

// Until a date is picked, the manual range is exactly the last 24 hours, not whole days, although
// the pickers show yesterday and today.
void SetUpRange(StatisticsPageState& s) {
    const std::time_t t = std::time(nullptr);
    const std::time_t before = t - kDay;
    localtime_r(&t, &s.end_date);
    localtime_r(&before, &s.begin_date);
    s.manual_to = t;
    s.manual_from = t - kDay;
}

void FetchAuto(StatisticsPageState& s) {
    // The clock is read once, so all three spans end at the same second.
    const int64_t t = std::time(nullptr);
    CountMeteors(t - kDay, t, s.last24h_bins, s.last24h_counts, true);
    CountMeteors(t - 7 * kDay, t, s.last7d_bins, s.last7d_counts, false);
    CountMeteors(t - 30 * kDay, t, s.last30d_bins, s.last30d_counts, false);
}

// Clearing the error matters because DrawRadiantsView shows it in place of the map for as long as
// it is set.
void RangeChanged(StatisticsPageState& s) {
    s.counts_dirty = s.radiants_dirty = s.showers_dirty = true;
    s.radiant_error.clear();
}

// The date just picked stays; the other one follows it, so that Begin never
// passes End and the range keeps within kMaxManualDays.
void BeginPicked(StatisticsPageState& s) {
    s.manual_from = LocalDayStart(s.begin_date);
    const int64_t end_start = LocalDayStart(s.end_date);
    // LocalDayStart gives -1 for a date mktime cannot represent; the other date is then left as it
    // is.
    if (s.manual_from != -1 && end_start != -1) {
        // The End day counts in full, so its start may lie at most 3652 days after Begin's to give
        // 3653 days in all.
        const int64_t last = s.manual_from + (kMaxManualDays - 1) * kDay;
        if (end_start < s.manual_from || end_start > last) {
            // If Begin is moved to 10 March while End is 5 March, End becomes 10 March and the
            // range is that one day. If End lies too far ahead, it is pulled back to the last day
            // allowed.
            s.end_date = LocalDayOf(std::clamp(end_start, s.manual_from, last));
            s.manual_to = LocalDayStart(s.end_date) + kDay;
        }
    }
    RangeChanged(s);
}

void EndPicked(StatisticsPageState& s) {
    const int64_t start = LocalDayStart(s.end_date);
    // One day past the start of the End date, so that the picked day itself is included.
    s.manual_to = start + kDay;
    const int64_t begin_start = LocalDayStart(s.begin_date);
    if (start != -1 && begin_start != -1) {
        // The mirror of BeginPicked: here End stays and Begin is clamped between the earliest day
        // allowed and End.
        const int64_t first = start - (kMaxManualDays - 1) * kDay;
        if (begin_start > start || begin_start < first) {
            s.begin_date = LocalDayOf(std::clamp(begin_start, first, start));
            s.manual_from = LocalDayStart(s.begin_date);
        }
    }
    RangeChanged(s);
}

void DrawToolbar(StatisticsPageState& s) {
    const float f = ImGui::GetFontSize();
    const float h = 3.2f * f;
    const float y = (h - ImGui::GetFrameHeight()) / 2;
    if (ImGui::BeginChild("##statis_toolbar", ImVec2(-FLT_MIN, h), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        ImGui::SetCursorPosY(y);
        // A radio button reports a click even when it is already selected, so clicking Auto again
        // fetches anew; likewise a click on Manual marks its data dirty again.
        if (ImGui::RadioButton(Tr("Auto"), s.auto_mode)) {
            s.auto_mode = true;
            FetchAuto(s);
        }
        ImGui::SameLine();
        ImGui::SetCursorPosY(y);
        if (ImGui::RadioButton(Tr("Manual"), !s.auto_mode)) {
            s.auto_mode = false;
            RangeChanged(s);
        }
        if (!s.auto_mode) {
            ImGui::PushItemWidth(15 * f);
            ImGui::SameLine();
            ImGui::SetCursorPosY(y);
            if (DatePicker(Tr("Begin"), s.begin_date)) BeginPicked(s);
            ImGui::SameLine();
            ImGui::SetCursorPosY(y);
            if (DatePicker(Tr("End"), s.end_date)) EndPicked(s);
            ImGui::PopItemWidth();
            ImGui::SameLine();
            // Plain text has no frame, so it is lowered by the frame padding to line up with the
            // text of the pickers.
            ImGui::SetCursorPosY(y + ImGui::GetStyle().FramePadding.y);
            ImGui::TextDisabled("%s", Tr(kManualRangeNote));
        }
    }
    ImGui::EndChild();
    // After EndChild the last item is the child window itself, so these corners are the toolbar's
    // and the line runs along its bottom edge.
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(lo.x, hi.y - 0.5f), ImVec2(hi.x, hi.y - 0.5f),
                                        ImGui::GetColorU32(ImGuiCol_Separator, 1.0f), 2.0f);
}

// Shaded counts under a line; axes fitted to the data.
void DrawCountPlot(const char* title, const char* series, const std::vector<double>& bins,
                   const std::vector<double>& counts, const ImVec4& colour, const ImVec2& size) {
    if (!plot::BeginPlot(title, size)) return;
    plot::SetupAxes(Tr("Time"), Tr("Count"));
    plot::SetupAxisTime(plot::Axis::kX);
    plot::SetupFinish();
    // The shorter length is used, so neither array is read past its end if the two differ.
    const int n = static_cast<int>(std::min(bins.size(), counts.size()));
    plot::PlotShaded(series, bins.data(), counts.data(), n,
                     ImGui::ColorConvertFloat4ToU32(ImVec4(colour.x, colour.y, colour.z, 0.18f)));
    plot::PlotLine(Tr("Meteors"), bins.data(), counts.data(), n,
                   ImGui::ColorConvertFloat4ToU32(ImVec4(colour.x, colour.y, colour.z, 1.0f)), 1.8f);
    plot::EndPlot();
}

void DrawAuto(StatisticsPageState& s) {
    const float f = ImGui::GetFontSize();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    // Three equal columns with two gaps: 1216 pixels with a spacing of 8 give 400 each.
    const float w = (avail.x - 2 * spacing.x) / 3;
    // The charts take the height left below the cards, but at least eight font heights, so they
    // keep a usable size in a low window.
    const float c = std::max(8 * f, avail.y - 14 * f - 3 * spacing.y);
    // These arrays, the titles and kCharts share one index and must stay in the same order: day,
    // week, month.
    const std::vector<double>* counts[3] = {&s.last24h_counts, &s.last7d_counts, &s.last30d_counts};
    const std::vector<double>* bins[3] = {&s.last24h_bins, &s.last7d_bins, &s.last30d_bins};
    const char* titles[3] = {Tr("Last 24 h"), Tr("Last 7 days"), Tr("Last 30 days")};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) ImGui::SameLine();
        char value[16];
        const double sum = std::accumulate(counts[i]->begin(), counts[i]->end(), 0.0);
        std::snprintf(value, sizeof value, "%d", static_cast<int>(sum));
        StatCard(titles[i], value, w, 14 * f, 10.0f);
    }
    static const TimeChart kCharts[3] = {{"24 Hours", "##ds", 0.231f, 0.510f, 0.965f},
                                         {"7 Days", "##ws", 0.063f, 0.725f, 0.506f},
                                         {"30 Days", "##ms", 0.576f, 0.231f, 0.965f}};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) ImGui::SameLine();
        const TimeChart& chart = kCharts[i];
        DrawCountPlot(Tr(chart.title), chart.series, *bins[i], *counts[i], ImVec4(chart.r, chart.g, chart.b, 1),
                      ImVec2(w, c));
    }
}

void DrawManual(StatisticsPageState& s) {
    if (!ImGui::BeginTabBar("##manual_statistics_tabs")) return;
    if (ImGui::BeginTabItem(Tr("Meteor Count"))) {
        // The query runs once per change of range, not per frame.
        if (s.counts_dirty) {
            CountMeteors(s.manual_from, s.manual_to, s.count_bins, s.count_values, true);
            s.counts_dirty = false;
        }
        DrawCountPlot(Tr("Meteors"), "##manual_count", s.count_bins, s.count_values, ImVec4(0.231f, 0.510f, 0.965f, 1),
                      ImVec2(-1, -1));
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(Tr("Radiants"))) {
        if (s.radiants_dirty) GetRadiantTracks(s, s.manual_from, s.manual_to);
        // Drawn before the view, so a toggled filter shows at once. The filters work on data
        // already fetched and set no dirty flag.
        DrawShowerFilters(s);
        // Created when the tab is first opened and then kept in the page state, since the view
        // needs its layer and counts again on the next frame.
        if (!s.radiants_view) s.radiants_view = std::make_unique<RadiantsViewCache>();
        DrawRadiantsView(s.radiants, s, *s.radiants_view);
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(Tr("Meteor Showers"))) {
        if (s.showers_dirty) CountMeteorShowers(s, s.manual_from, s.manual_to);
        if (ImGui::RadioButton(Tr("Bar chart"), !s.shower_table_view)) s.shower_table_view = false;
        ImGui::SameLine();
        if (ImGui::RadioButton(Tr("Table"), s.shower_table_view)) s.shower_table_view = true;
        ImGui::SameLine();
        DrawShowerFilters(s);
        DrawShowerTotals(s.shower_counts);
        if (s.shower_table_view)
            DrawShowerTable(s.shower_counts, s);
        else
            DrawShowerBarChart(s.shower_counts, s);
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}

}  // namespace

int64_t LocalDayStart(const std::tm& date) {
    // Works on a copy because mktime normalises the structure it is given, and the caller's date
    // must not change. Returns -1 when mktime fails, which the range code checks for.
    std::tm t = date;
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

void DrawStatisticsPage(StatisticsPageState& s) {
    // A tm_year of 0 stands for dates not yet set. This has to come before the toolbar, whose
    // pickers edit them.
    if (s.end_date.tm_year == 0) SetUpRange(s);
    DrawToolbar(s);

    const double clock = ImGui::GetTime();
    if (!s.refresh_started) {
        // The first frame fetches at once rather than showing zeros for a minute.
        s.refresh_started = true;
        // The timer starts in manual mode too, though only automatic mode acts on it.
        s.last_auto_refresh = clock;
        if (s.auto_mode) FetchAuto(s);
    } else if (s.auto_mode && clock - s.last_auto_refresh > kRefreshSeconds) {
        s.last_auto_refresh = clock;
        FetchAuto(s);
    }

    if (s.auto_mode)
        DrawAuto(s);
    else
        DrawManual(s);
}
