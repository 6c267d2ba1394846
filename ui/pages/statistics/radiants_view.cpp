/*
 * Draws the whole-sky map of stored tracks with a caption, and supplies two helpers for shower
 * colours and UTC times. DrawRadiantsView first deals with the cases that have no map: a fetch
 * error, an empty set, or filters that hide everything. It then opens a plot with fixed limits,
 * and the graticule and tracks go through the cached layer while labels, shower markers and the
 * caption are drawn over it in each call. The cache passed in must live on between frames, because
 * it holds both the layer and the counts with their key. Points arrive in map units and become
 * pixels only through the open plot, so drawing has to happen between BeginPlot and EndPlot.
 */
#include "ui/pages/statistics/radiants_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "ui/plot/plot.h"
#include "ui/translation.h"
#include "astro/time_coords.h"

namespace {

constexpr double kDeg = astro::kPi / 180.0;

struct Counts {
    size_t associated = 0, sporadic = 0, unknown = 0;
};

// Counts by the same IsShown test that DrawTracks applies, so the caption agrees with the curves
// on the map. A hidden class reads 0; any state other than 1 or 0 goes to unknown.
Counts CountShown(const RadiantTrackSet& set, const StatisticsPageState& state) {
    Counts c;
    for (const RadiantTrack& t : set.tracks) {
        if (!t.IsShown(state.show_sporadic, state.show_unknown)) continue;
        if (t.showerState == 1)
            ++c.associated;
        else if (t.showerState == 0)
            ++c.sporadic;
        else
            ++c.unknown;
    }
    return c;
}

void PolylineTo(ImDrawList& list, const SkyPolyline& line, ImU32 colour, float thickness) {
    // A single point makes no segment, so an empty or one-point piece draws nothing.
    if (line.size() < 2) return;
    // Kept between calls, so the buffer's capacity is reused for the many polylines of a redraw
    // instead of being allocated for each one.
    thread_local std::vector<ImVec2> pixels;
    pixels.resize(line.size());
    for (size_t i = 0; i < line.size(); ++i) pixels[i] = plot::PlotToPixels(line[i].x, line[i].y);
    list.AddPolyline(pixels.data(), static_cast<int>(pixels.size()), colour, ImDrawFlags_None, thickness);
}

void PlotLabel(ImDrawList* draw, double x, double y, const char* text) {
    const ImVec2 p = plot::PlotToPixels(x, y);
    draw->AddText(ImVec2(p.x + 3, p.y + 3), IM_COL32(150, 150, 160, 140), text);
}

void GraticuleLines(ImDrawList& list) {
    SkyPolyline line;
    line.reserve(182);
    // The map's outline, up the left edge and down the right one. At declination d the edge lies
    // at pi * cos(d) from the centre, so it narrows to a point at both poles. Each loop gives 91
    // points, 182 in all, which matches the reserve. The polyline is drawn open; the shape closes
    // because it starts and ends at the south pole.
    for (int d = -90; d <= 90; d += 2) line.push_back({-astro::kPi * std::cos(d * kDeg), d * kDeg});
    for (int d = 90; d >= -90; d -= 2) line.push_back({astro::kPi * std::cos(d * kDeg), d * kDeg});
    PolylineTo(list, line, IM_COL32(120, 120, 130, 140), 1.0f);

    const ImU32 grid = IM_COL32(90, 90, 100, 70);
    // Meridians every 30 degrees of RA, sampled every 2 degrees because they curve on this map.
    for (int ra = 0; ra < 360; ra += 30) {
        line.clear();
        for (int d = -90; d <= 90; d += 2) {
            const SkyMapPoint p = ProjectSkyMap(ra * kDeg, d * kDeg);
            line.push_back({p.x, p.y});
        }
        PolylineTo(list, line, grid, 1.0f);
    }
    for (int dec = -60; dec <= 60; dec += 30) {
        const double c = std::cos(dec * kDeg);
        line.clear();
        // A parallel is drawn as two halves, since RA jumps from the left edge to the right one at
        // 180 degrees and a single polyline would draw a line back across the map. At dec 60 the
        // cosine is 0.5: this half runs from x = 0 to -pi/2, the next from +pi/2 back to 0.
        for (int a = 0; a <= 180; a += 2) line.push_back({-a * kDeg * c, dec * kDeg});
        PolylineTo(list, line, grid, 1.0f);
        line.clear();
        for (int a = 180; a <= 360; a += 2) line.push_back({(2 * astro::kPi - a * kDeg) * c, dec * kDeg});
        PolylineTo(list, line, grid, 1.0f);
    }
}

void GraticuleLabels(ImDrawList* draw) {
    char text[16];
    for (int ra = 0; ra < 360; ra += 60) {
        std::snprintf(text, sizeof text, "%d°", ra);
        const SkyMapPoint p = ProjectSkyMap(ra * kDeg, 0);
        PlotLabel(draw, p.x, p.y, text);
    }
    // Declination 0 is left out because the RA labels already stand on the equator.
    for (const int dec : {-60, -30, 30, 60}) {
        std::snprintf(text, sizeof text, "%+d°", dec);
        const SkyMapPoint p = ProjectSkyMap(0, dec * kDeg);
        PlotLabel(draw, p.x, p.y, text);
    }
}

void DrawTracks(ImDrawList& list, const RadiantTrackSet& set, const StatisticsPageState& state) {
    // Two passes, so that associated tracks lie on top of sporadic and unknown ones whatever their
    // order in the set.
    for (const RadiantTrack& t : set.tracks) {
        if (t.showerState == 1 || !t.IsShown(state.show_sporadic, state.show_unknown)) continue;
        const ImU32 c = t.showerState == 0 ? IM_COL32(135, 135, 145, 180) : IM_COL32(180, 145, 55, 210);
        for (const SkyPolyline& line : t.trackLines) PolylineTo(list, line, c, 1.2f);
    }
    for (const RadiantTrack& t : set.tracks) {
        // No filter test is needed here: IsShown is true for state 1 with either checkbox off.
        if (t.showerState != 1) continue;
        const ImU32 c = ShowerColor(t.showerIauNo, t.showerCode);
        for (const SkyPolyline& line : t.trackLines) PolylineTo(list, line, c, 1.8f);
        // A dot on every second sample gives a dotted line, which sets the backward extension
        // apart from the solid observed track.
        for (const SkyPolyline& line : t.backLines)
            for (size_t i = 0; i < line.size(); i += 2)
                list.AddCircleFilled(plot::PlotToPixels(line[i].x, line[i].y), 1.2f, c);
        if (t.hasFoot) {
            const ImVec2 p = plot::PlotToPixels(t.foot.x, t.foot.y);
            const ImU32 red = IM_COL32(255, 70, 70, 255);
            list.AddLine(ImVec2(p.x - 4, p.y), ImVec2(p.x + 4, p.y), red, 1.5f);
            list.AddLine(ImVec2(p.x, p.y - 4), ImVec2(p.x, p.y + 4), red, 1.5f);
        }
    }
}

void DrawShowerMarks(const RadiantTrackSet& set) {
    ImDrawList* draw = plot::GetPlotDrawList();
    // The markers do not depend on the filters. They use ShowerColor with number and code, as the
    // tracks do, so a marker matches the tracks of its shower.
    for (const ShowerRadiantMark& m : set.radiants) {
        for (const SkyPolyline& line : m.circleLines) DrawPlotPolyline(line, IM_COL32(215, 215, 225, 220), 1.3f);
        const ImVec2 p = plot::PlotToPixels(m.mapX, m.mapY);
        draw->AddCircleFilled(p, 2.5f, ShowerColor(m.showerIauNo, m.showerCode));
        draw->AddText(ImVec2(p.x + 6, p.y - 8), IM_COL32(220, 220, 230, 240), m.showerCode.c_str());
    }
}

void DrawCaption(const RadiantTrackSet& set, const Counts& c) {
    char counts[192];
    // The translated text serves as the format string, so a translation has to keep the four %zu
    // in this order. Skipped comes from the set itself and is not affected by the filters.
    std::snprintf(counts, sizeof counts, Tr("Associated: %zu  Sporadic: %zu  Unknown: %zu  Skipped: %zu"), c.associated,
                  c.sporadic, c.unknown, static_cast<size_t>(set.skipped));
    const std::string first = CaptionTime(set.firstTime);
    const std::string last = CaptionTime(set.lastTime);
    char caption[512];
    std::snprintf(caption, sizeof caption, "%s\n%s — %s\nSol %.2f° → %.2f°\n%s",
                  Tr("Single-station association, not a multi-station geocentric radiant solution"), first.c_str(),
                  last.c_str(), set.firstSolarLongitude, set.lastSolarLongitude, counts);
    const ImVec2 at = plot::GetPlotPos();
    plot::GetPlotDrawList()->AddText(ImVec2(at.x + 8, at.y + 8), IM_COL32(220, 220, 225, 240), caption);
}

}  // namespace

ImU32 ShowerColor(int32_t iau_number, const std::string& code) {
    // The order of the palette matters: moving or adding a colour changes the colour of existing
    // showers.
    static const ImU32 kPalette[6] = {IM_COL32(73, 146, 255, 255), IM_COL32(245, 114, 68, 255),
                                      IM_COL32(84, 190, 120, 255), IM_COL32(190, 100, 225, 255),
                                      IM_COL32(250, 190, 65, 255), IM_COL32(70, 200, 205, 255)};
    // The magnitude in 32 bits: INT32_MIN keeps its bit pattern.
    uint32_t h = iau_number < 0 ? 0u - static_cast<uint32_t>(iau_number) : static_cast<uint32_t>(iau_number);
    // Number and code are both mixed in, so showers without a number can still differ by code.
    // Number 4 with code "GEM" goes 4, 203, 6768, 223421, and 223421 % 6 = 5 picks the last
    // colour. Unsigned arithmetic lets long codes wrap around, and the unsigned char cast gives
    // non-ASCII bytes the same value whether or not char is signed.
    for (const char ch : code) h = h * 33u + static_cast<unsigned char>(ch);
    return kPalette[h % 6];
}

std::string CaptionTime(double seconds) {
    // Converting a double outside the integer's range is undefined, so this test must come before
    // the cast; 9.2e18 is just below 2^63. NaN would pass both comparisons, hence isfinite.
    if (!std::isfinite(seconds) || seconds < -9.2e18 || seconds > 9.2e18) return "-";
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[32];
    // gmtime_r returns null when the year does not fit into tm_year, which can still happen for
    // huge values that passed the range test.
    if (gmtime_r(&t, &utc) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc) == 0) return "-";
    return text;
}

void DrawPlotPolyline(const SkyPolyline& line, ImU32 colour, float thickness) {
    PolylineTo(*plot::GetPlotDrawList(), line, colour, thickness);
}

void DrawRadiantsView(const RadiantTrackSet& set, const StatisticsPageState& state, RadiantsViewCache& cache) {
    if (!state.radiant_error.empty()) {
        ImGui::TextUnformatted(state.radiant_error.c_str());
        return;
    }
    if (set.tracks.empty()) {
        ImGui::TextUnformatted(Tr("No calibrated tracks to display in the selected range"));
        return;
    }
    // The tracks are counted once per set and filters, not per frame.
    const uint64_t count_key =
        LayerKey({static_cast<double>(state.radiants_generation), double(set.tracks.size()),
                  static_cast<double>(state.show_sporadic), static_cast<double>(state.show_unknown)}) |
        1;
    // The key has its lowest bit set, so it cannot equal the initial 0 of `counted`, and a new
    // cache is filled on first use.
    if (cache.counted != count_key) {
        const Counts c = CountShown(set, state);
        cache.associated = c.associated;
        cache.sporadic = c.sporadic;
        cache.unknown = c.unknown;
        cache.counted = count_key;
    }
    const Counts counts{cache.associated, cache.sporadic, cache.unknown};
    if (counts.associated + counts.sporadic + counts.unknown == 0) {
        ImGui::TextUnformatted(Tr("No tracks match the current filters"));
        return;
    }
    ImGui::TextUnformatted(Tr("Single-station shower association — equatorial coordinates (RA/Dec)"));
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float w = std::max(avail.x, 200.0f);
    // The map is 2 pi wide and pi high, so half the width is the natural height. With 1000 x 400
    // available the height is 400, with 1000 x 900 it is 500; the minimum is 240 even if less room
    // is left.
    const float h = std::max(std::min(w * 0.5f, avail.y), 240.0f);
    plot::SetNextPlotBackground(IM_COL32(0, 0, 0, 255));
    if (!plot::BeginPlot("##single_station_radiants", ImVec2(w, h),
                         plot::kNoTitle | plot::kNoLegend | plot::kNoMouseText | plot::kNoInputs | plot::kNoMenus |
                             plot::kNoBoxSelect | plot::kEqual))
        return;
    const int axis = plot::kNoDecorations | plot::kLock;
    plot::SetupAxes(nullptr, nullptr, axis, axis);
    // The limits are set on each frame and must precede every PlotToPixels call, which relies on
    // them to place the points.
    plot::SetupAxisLimits(plot::Axis::kX, -astro::kPi, astro::kPi, plot::Cond::kAlways);
    plot::SetupAxisLimits(plot::Axis::kY, -astro::kPi / 2, astro::kPi / 2, plot::Cond::kAlways);
    plot::SetupFinish();
    // The curves change only with the fetch, the plot's rectangle and the
    // filters: they are drawn once into the layer.
    const ImVec2 at = plot::GetPlotPos(), size = plot::GetPlotSize();
    const uint64_t key = LayerKey({static_cast<double>(state.radiants_generation), at.x, at.y, size.x, size.y,
                                   static_cast<double>(state.show_sporadic), static_cast<double>(state.show_unknown)});
    cache.layer.Draw(plot::GetPlotDrawList(), key, at, ImVec2(at.x + size.x, at.y + size.y),
                     [&](ImDrawList& list, int) {
                         // Background first, then grid, then tracks: the fill is opaque and would
                         // cover anything drawn before it.
                         list.AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), IM_COL32(0, 0, 0, 255));
                         GraticuleLines(list);
                         DrawTracks(list, set, state);
                         return false;
                     });
    GraticuleLabels(plot::GetPlotDrawList());
    DrawShowerMarks(set);
    DrawCaption(set, counts);
    plot::EndPlot();
}
