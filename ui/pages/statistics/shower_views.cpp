/*
 * Shows how meteors spread over showers, as a totals line, a horizontal bar chart or a table, all
 * from the same list of counts. The two checkboxes write straight into the page state, and chart
 * and table skip entries through ShowerEntryShown. The totals line and the table's percentages
 * ignore the filters and cover the whole list. Entries are drawn in the order given; nothing is
 * sorted here.
 */
#include "ui/pages/statistics/shower_views.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ui/plot/plot.h"
#include "ui/translation.h"

namespace {

// The result may point into `entry`, so it is valid only while that entry lives unchanged.
// Sporadic entries show their own stored code.
const char* EntryLabel(const ShowerCount& entry) {
    return entry.state == -1 ? Tr("Unknown") : entry.code.c_str();
}

int64_t TotalCount(const std::vector<ShowerCount>& counts) {
    int64_t total = 0;
    for (const ShowerCount& c : counts) total += c.count;
    return total;
}

}  // namespace

// The same rule as RadiantTrack::IsShown; change both together, or the two tabs will filter
// differently under the same checkboxes.
bool ShowerEntryShown(const ShowerCount& entry, const StatisticsPageState& state) {
    if (entry.state == 0) return state.show_sporadic;
    if (entry.state == -1) return state.show_unknown;
    return true;
}

// With three bars, indices 0, 1, 2 give positions 2, 1, 0, because the plot's vertical axis grows
// upwards.
double ShowerBarPosition(int index, int shown) {
    return static_cast<double>(shown - 1 - index);
}

void DrawShowerFilters(StatisticsPageState& state) {
    ImGui::Checkbox(Tr("Show sporadic"), &state.show_sporadic);
    ImGui::SameLine();
    ImGui::Checkbox(Tr("Show unknown"), &state.show_unknown);
}

void DrawShowerTotals(const std::vector<ShowerCount>& counts) {
    size_t total = 0, associated = 0, sporadic = 0, unknown = 0;
    for (const ShowerCount& c : counts) {
        const size_t n = static_cast<size_t>(c.count);
        total += n;
        if (c.state == 1)
            associated += n;
        else if (c.state == 0)
            sporadic += n;
        else
            unknown += n;
    }
    ImGui::Text("%s: %zu    %s: %zu    SPO: %zu    %s: %zu", Tr("Total"), total, Tr("Associated meteors"), associated,
                sporadic, Tr("Unknown"), unknown);
}

void DrawShowerBarChart(const std::vector<ShowerCount>& counts, const StatisticsPageState& state) {
    std::vector<double> values, positions;
    std::vector<std::string> labels;
    for (const ShowerCount& c : counts) {
        if (!ShowerEntryShown(c, state)) continue;
        values.push_back(static_cast<double>(c.count));
        labels.emplace_back(EntryLabel(c));
    }
    // Also reached when there are entries but the filters hide them all. Past this point there is
    // at least one value, which max_element below relies on.
    if (values.empty()) {
        ImGui::TextUnformatted(Tr("No meteors in selected range"));
        return;
    }
    const int n = static_cast<int>(values.size());
    // The pointers are taken only once `labels` is complete: growing that vector could move its
    // strings and leave earlier pointers dangling.
    std::vector<const char*> label_texts;
    for (int i = 0; i < n; ++i) {
        positions.push_back(ShowerBarPosition(i, n));
        label_texts.push_back(labels[i].c_str());
    }
    // Each bar gets one and a half text lines, plus 40 pixels for the axis. With 40 bars and
    // 20-pixel lines that is 1240 pixels; the child window then scrolls, while a short list is
    // stretched to fill the space.
    const float h =
        std::max(ImGui::GetTextLineHeightWithSpacing() * 1.5f * n + 40.0f, ImGui::GetContentRegionAvail().y);
    ImGui::BeginChild("##shower_bar_scroll", ImVec2(0, 0), false, 0);
    if (plot::BeginPlot("##shower_bars", ImVec2(-1, h), plot::kNoLegend)) {
        plot::SetupAxes(Tr("Count"), nullptr);
        plot::SetupAxisTicks(plot::Axis::kY, positions.data(), n, label_texts.data());
        const double largest = *std::max_element(values.begin(), values.end());
        // The extra 15 percent leaves room for the number written to the right of the longest bar.
        plot::SetupAxisLimits(plot::Axis::kX, 0, 1.15 * largest, plot::Cond::kAlways);
        // Half a unit beyond the first and last position keeps the outer bars whole: three bars
        // span -0.5 to 2.5.
        plot::SetupAxisLimits(plot::Axis::kY, -0.5, n - 0.5, plot::Cond::kAlways);
        plot::SetupFinish();
        plot::PlotBarsH("##counts", values.data(), positions.data(), n, 0.65,
                        ImGui::GetColorU32(ImGuiCol_PlotHistogram));
        char text[32];
        for (int i = 0; i < n; ++i) {
            std::snprintf(text, sizeof text, "%" PRIu64, static_cast<uint64_t>(values[i]));
            plot::PlotText(text, values[i], positions[i], ImVec2(5, 0));
        }
        plot::EndPlot();
    }
    // ImGui needs EndChild whatever BeginChild returned, so it stands outside the plot's
    // condition.
    ImGui::EndChild();
}

void DrawShowerTable(const std::vector<ShowerCount>& counts, const StatisticsPageState& state) {
    // Taken over hidden entries too, and checked for 0 because the percentages divide by it.
    const int64_t total = TotalCount(counts);
    if (counts.empty() || total == 0) {
        ImGui::TextUnformatted(Tr("No meteors in selected range"));
        return;
    }
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuter | ImGuiTableFlags_ScrollY;
    if (!ImGui::BeginTable("##shower_distribution", 4, flags, ImVec2(0, 0))) return;
    // Keeps the header row in view while the rows scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn(Tr("Code"));
    ImGui::TableSetupColumn(Tr("IAU No."));
    ImGui::TableSetupColumn(Tr("Count"));
    ImGui::TableSetupColumn("%");
    ImGui::TableHeadersRow();
    for (const ShowerCount& c : counts) {
        if (!ShowerEntryShown(c, state)) continue;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(EntryLabel(c));
        ImGui::TableNextColumn();
        if (c.state == 1)
            ImGui::Text("%d", c.iau_no);
        else
            ImGui::TextUnformatted("-");
        ImGui::TableNextColumn();
        ImGui::Text("%zu", static_cast<size_t>(c.count));
        ImGui::TableNextColumn();
        // 30 meteors out of 120 read 25.0% whatever the filters hide, so the visible rows may add
        // up to less than 100.
        ImGui::Text("%.1f%%", static_cast<double>(c.count) * 100.0 / static_cast<double>(total));
    }
    ImGui::EndTable();
}
