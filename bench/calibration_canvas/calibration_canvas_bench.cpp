// One frame of the calibration canvas at 1920x1080 over a field about 90
// degrees wide: ~2,800 catalogue markers, 300 observations, 150 match
// vectors and the grid. Steady (nothing changed since the last frame) and
// while nudging (the pointing turns every frame), against a frame that draws
// the same primitives from a prepared list. Report Canvas/Steady and
// Canvas/Nudging as ratios to Baseline/PreparedPrimitives, and Nudging in ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "solve/star_matching.h"
#include "astro/time_coords.h"
#include "bench/ui/headless_imgui.h"
#include "catalog/bright_star_catalog.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/canvas_grid.h"
#include "ui/pages/calibration/canvas_markers.h"
#include "ui/pages/calibration/sky_canvas.h"

namespace {

// MakeSession fills a page with the same repeatable sky for each of the three benchmarks, and
// Frame wraps one ImGui frame around whatever is to be drawn. The canvas benchmarks reach
// DrawSkyFitCanvas through CanvasFrame. The baseline draws the real canvas first, because Prepare
// reads the positions that drawing leaves in page.canvas, and then times DrawPrepared replaying
// the resulting list. Set-up and the first canvas frames stay outside the timed loops.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const ImVec2 kDisplay(kWidth, kHeight);

void MakeSession(CalibrationPage& page) {
    CalibrationPageState& s = page.session;
    page.image_rgb = Image(kWidth, kHeight, ImageFormatRgb24);
    s.width = kWidth;
    s.height = kHeight;
    s.solution.pointing.ra0_rad = 1.2;
    s.solution.pointing.dec0_rad = 0.4;
    s.solution.pointing.roll_rad = s.solution.pointing.pos_angle_ref_rad = 0.2;
    // 90 degrees of 3600 arcseconds over 1920 pixels gives 168.75 arcseconds per pixel, the same
    // on both axes.
    s.solution.pointing.scale_x = s.solution.pointing.scale_y = 90.0 * 3600.0 / kWidth;
    s.has_initial_guess = true;
    s.catalog = GetBrightStarCatalog();
    // The centre repeats ra0_rad and dec0_rad above, so change them together. At a constant 168.75
    // arcseconds per pixel the image corner, about 1,101 pixels out, lies about 52 degrees away,
    // so the 68 degree radius also takes in stars outside the image.
    s.catalog_stars = SelectCatalogStars(s.catalog, 1.2, 0.4, 68.0 * astro::kDegToRad, 6.5f);
    s.fit_view_request = true;

    // Observations at predicted places, half of them matched.
    const SkyFitPointing frame = FramePointing(s);
    // The fixed seed repeats the same offsets on each call, so the benchmarks being compared draw
    // the same observations.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-3.0, 3.0);
    for (const CatalogStar& star : s.catalog_stars) {
        double x = 0.0, y = 0.0;
        if (!CanvasSkyToImage(frame, s, star.ra_rad, star.dec_rad, x, y)) continue;
        // With at most 3 pixels of jitter, the 20 pixel margin keeps an observation at least 17
        // pixels inside the image.
        if (x < 20 || y < 20 || x > kWidth - 20 || y > kHeight - 20) continue;
        StarObservation obs;
        obs.id = s.next_obs_id++;
        obs.x = x + jitter(rng);
        obs.y = y + jitter(rng);
        obs.fwhm = 3.0;
        s.observations.push_back(obs);
        // The first 150 accepted stars get a match, made right after its observation, so each
        // obs_id refers to an entry already in the list.
        if (s.matches.size() < 150) s.matches.push_back(MakeStarMatch(obs.id, star.hr, 1.0));
        if (s.observations.size() == 300) break;
    }
}

// The body runs between Begin and End, so its draw calls land in this full-display window. The
// mouse sits just off the display, so nothing is hovered. Render closes the frame and is part of
// the measured time in all three benchmarks.
void Frame(const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = kDisplay;
    io.MousePos = ImVec2(-1, -1);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(kDisplay);
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    ImGui::Render();
}

void CanvasFrame(CalibrationPage& page) {
    Frame([&] {
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        CanvasClick click;
        DrawSkyFitCanvas(page, avail.x, avail.y, click);
    });
}

// What the canvas draws, as a flat list made once.
struct Primitive {
    // Circles use a as centre and size as radius; lines and rectangles use a and b, with size as
    // thickness; filled triangles use all three points; text uses only a as its position. Unused
    // points are filled with a copy of another.
    enum Kind { kLine, kCircle, kRect, kFilledRect, kTriangle, kText } kind;
    ImVec2 a, b, c;
    float size;
    ImU32 colour;
    // Room for seven characters and the terminator; snprintf cuts anything longer.
    char text[8];
};

// Call this only after the canvas has been drawn for this page, since it reads the cache and the
// view that drawing sets up. The points are stored as screen positions for this origin, so the
// list has to be replayed at the same one.
std::vector<Primitive> Prepare(CalibrationPage& page, ImVec2 origin) {
    const CalibrationPageState& s = page.session;
    const CanvasCache& cache = page.canvas;
    std::vector<Primitive> list;
    const ImU32 c = IM_COL32(200, 200, 200, 200);
    for (const CanvasStar& star : cache.canvas_stars) {
        const float r = CatalogMarkerRadius(cache.faintest, star.vmag, false);
        // Cached stars already hold screen positions, unlike the matches, grid points and
        // observations below, which go through CanvasImageToScreen.
        const ImVec2 p(star.screen_x, star.screen_y);
        list.push_back({Primitive::kCircle, p, p, p, r, c, {}});
        // The four lines are identical, from the centre to the right edge of the circle, so a star
        // costs five primitives.
        for (int i = 0; i < 4; ++i) list.push_back({Primitive::kLine, p, ImVec2(p.x + r, p.y), p, 1.5f, c, {}});
    }
    for (const StarMatch& m : s.matches) {
        const StarObservation* obs = nullptr;
        for (const StarObservation& o : s.observations)
            if (o.id == m.obs_id) obs = &o;
        const PlacedStar& star = cache.placed[cache.by_hr.at(m.cat_id)];
        const ImVec2 o = CanvasImageToScreen(origin, s, obs->x, obs->y);
        const ImVec2 p = CanvasImageToScreen(origin, s, star.x, star.y);
        list.push_back({Primitive::kLine, o, p, p, 1.5f, c, {}});
        list.push_back({Primitive::kTriangle, p, ImVec2(p.x - 5, p.y - 9), ImVec2(p.x + 5, p.y - 9), 0, c, {}});
        list.push_back({Primitive::kCircle, p, p, p, 5.0f, c, {}});
        list.push_back({Primitive::kLine, o, p, p, 1.0f, c, {}});
    }
    bool previous_valid = false;
    ImVec2 previous;
    // Consecutive valid points are joined. A new line or an invalid point breaks the chain: A, B,
    // invalid, D, E gives the segments A-B and D-E, with nothing drawn across the gap.
    for (const GridPoint& g : cache.grid) {
        if (g.starts_line || !g.valid) previous_valid = false;
        if (!g.valid) continue;
        const ImVec2 q = CanvasImageToScreen(origin, s, g.x, g.y);
        if (previous_valid) list.push_back({Primitive::kLine, previous, q, q, 1.0f, c, {}});
        previous = q;
        previous_valid = true;
    }
    for (const StarObservation& o : s.observations) {
        const ImVec2 p = CanvasImageToScreen(origin, s, o.x, o.y);
        // The half size depends on the zoom, so the box is right only for the view in force when
        // the list is made.
        const float h = ObservationHalfSize(o.fwhm, s.zoom);
        list.push_back({Primitive::kRect, ImVec2(p.x - h, p.y - h), ImVec2(p.x + h, p.y + h), p, 2.0f, c, {}});
        list.push_back(
            {Primitive::kFilledRect, ImVec2(p.x - 2.5f, p.y - 2.5f), ImVec2(p.x + 2.5f, p.y + 2.5f), p, 0, c, {}});
        Primitive text{Primitive::kText, ImVec2(p.x + h + 2, p.y - 8), p, p, 0, c, {}};
        std::snprintf(text.text, sizeof(text.text), "%d", o.id);
        list.push_back(text);
    }
    return list;
}

void DrawPrepared(const std::vector<Primitive>& list, ImVec2 origin) {
    ImDrawList* d = ImGui::GetWindowDrawList();
    // ImGui paints in call order, so the background and the image must come before the primitives.
    d->AddRectFilled(origin, ImVec2(origin.x + kWidth, origin.y + kHeight), IM_COL32(8, 12, 24, 255));
    d->AddImage(ImTextureID{}, origin, ImVec2(origin.x + kWidth, origin.y + kHeight));
    for (const Primitive& p : list) {
        switch (p.kind) {
            case Primitive::kLine:
                d->AddLine(p.a, p.b, p.colour, p.size);
                break;
            case Primitive::kCircle:
                // Zero segments lets ImGui choose the count from the radius.
                d->AddCircle(p.a, p.size, p.colour, 0, 1.5f);
                break;
            case Primitive::kRect:
                d->AddRect(p.a, p.b, p.colour, 0.0f, 0, p.size);
                break;
            case Primitive::kFilledRect:
                d->AddRectFilled(p.a, p.b, p.colour);
                break;
            case Primitive::kTriangle:
                d->AddTriangleFilled(p.a, p.b, p.c, p.colour);
                break;
            case Primitive::kText:
                d->AddText(p.a, p.colour, p.text);
                break;
        }
    }
}

void Baseline_PreparedPrimitives(benchmark::State& state) {
    HeadlessImGui imgui;
    CalibrationPage page;
    MakeSession(page);
    ImVec2 origin;
    Frame([&] {
        // Read inside the window and before the canvas is drawn, because ImGui moves the cursor as
        // items are submitted.
        origin = ImGui::GetCursorScreenPos();
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        CanvasClick click;
        DrawSkyFitCanvas(page, avail.x, avail.y, click);
    });
    CanvasFrame(page);
    const std::vector<Primitive> list = Prepare(page, origin);
    for (auto _ : state) Frame([&] { DrawPrepared(list, origin); });
    state.counters["primitives"] = static_cast<double>(list.size());
}
BENCHMARK(Baseline_PreparedPrimitives)->Unit(benchmark::kMillisecond);

void Canvas_Steady(benchmark::State& state) {
    HeadlessImGui imgui;
    CalibrationPage page;
    MakeSession(page);
    // This untimed frame does the first-draw work, so the loop starts with the cache filled.
    CanvasFrame(page);
    for (auto _ : state) CanvasFrame(page);
    state.counters["catalogue"] = static_cast<double>(page.session.catalog_stars.size());
    state.counters["markers"] = static_cast<double>(page.canvas.canvas_stars.size());
    state.counters["grid_points"] = static_cast<double>(page.canvas.grid.size());
}
BENCHMARK(Canvas_Steady)->Unit(benchmark::kMillisecond);

// The roll turns a little every frame, as holding Q does.
void Canvas_Nudging(benchmark::State& state) {
    HeadlessImGui imgui;
    CalibrationPage page;
    MakeSession(page);
    CanvasFrame(page);
    for (auto _ : state) {
        // The turn adds up over the iterations, so no two frames share a pointing. At a corner
        // 1,101 pixels from the centre, 1e-4 radians moves a star by about 0.11 pixels.
        page.session.solution.pointing.roll_rad += 1e-4;
        CanvasFrame(page);
    }
}
BENCHMARK(Canvas_Nudging)->Unit(benchmark::kMillisecond);

}  // namespace
