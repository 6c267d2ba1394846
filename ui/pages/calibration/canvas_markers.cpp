/*
 * Maps sky positions to image pixels and then to the screen, and draws and hit-tests the two kinds
 * of marker. FramePointing is computed first and passed to the projection; ProjectCanvasStars then
 * yields the star list and the faintest magnitude, which DrawCatalogMarkers needs to size its
 * circles. Clicks are only reported through MarkerContext, so the session is not changed while its
 * lists are being walked. In matching mode the observation markers must be submitted before the
 * catalogue ones for a star on top of an observation to take the hover.
 */
#include "ui/pages/calibration/canvas_markers.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "astro/projection.h"
#include "astro/time_coords.h"

namespace {

ImU32 Rgba(int r, int g, int b, int a) {
    return IM_COL32(r, g, b, a);
}

}  // namespace

SkyFitPointing FramePointing(const CalibrationPageState& s) {
    SkyFitPointing frame;
    RotatePointingToTime(s.solution.pointing, s.SolutionContext(), s.width * 0.5, s.height * 0.5, frame,
                         &s.solution.distortion);
    return frame;
}

// Projects about the image centre without distortion, then lets Distort change the offsets from
// that centre in place; type 0 skips this step. On failure x and y are left untouched.
bool CanvasSkyToImage(const SkyFitPointing& frame, const CalibrationPageState& s, double ra_rad, double dec_rad,
                      double& x, double& y) {
    const double cx = s.width * 0.5;
    const double cy = s.height * 0.5;
    double px = 0.0;
    double py = 0.0;
    if (!ProjectJ2000ToPixel(frame, s.SolutionContext(), ra_rad, dec_rad, cx, cy, px, py)) return false;
    if (s.solution.distortion.type != 0) {
        double dx = px - cx;
        double dy = py - cy;
        s.solution.distortion.Distort(cx, cy, dx, dy);
        px = cx + dx;
        py = cy + dy;
    }
    x = px;
    y = py;
    return true;
}

// Pan is in screen pixels and is not scaled by the zoom: origin 100, pan 20, zoom 2 and x 50 give
// 220.
ImVec2 CanvasImageToScreen(ImVec2 origin, const CalibrationPageState& s, double x, double y) {
    return ImVec2(origin.x + s.pan_x + s.zoom * static_cast<float>(x),
                  origin.y + s.pan_y + s.zoom * static_cast<float>(y));
}

bool RetainedOnCanvas(const CalibrationPageState& s, double x, double y) {
    // The margin is in image pixels, so at 1920 wide x may run from -50 to 1970 at whatever zoom.
    // A NaN coordinate fails the comparisons and is dropped.
    return x >= -50.0 && x <= s.width + 50.0 && y >= -50.0 && y <= s.height + 50.0;
}

void ProjectCanvasStars(const CalibrationPageState& s, const SkyFitPointing& frame, ImVec2 origin,
                        std::vector<CanvasStar>& stars, float& faintest) {
    stars.clear();
    stars.reserve(s.catalog_stars.size());
    faintest = -99.0f;
    for (const CatalogStar& star : s.catalog_stars) {
        if (star.vmag > s.max_catalog_mag) continue;
        double x = 0.0;
        double y = 0.0;
        if (!CanvasSkyToImage(frame, s, star.ra_rad, star.dec_rad, x, y)) continue;
        if (!RetainedOnCanvas(s, x, y)) continue;
        const ImVec2 p = CanvasImageToScreen(origin, s, x, y);
        // The name is a pointer into catalog_stars, so the list must not outlive a change of that
        // vector.
        stars.push_back(CanvasStar{star.hr, p.x, p.y, &star.name, star.ra_rad, star.dec_rad, star.vmag});
        faintest = std::max(faintest, star.vmag);
    }
}

float CatalogMarkerRadius(float faintest, float vmag, bool matching) {
    // The brighter the star against the faintest one shown, the larger the circle: the faintest
    // gets about 2.85, raised to 3; four magnitudes brighter gives about 16; six would give 28 and
    // is capped at 24. The base stays positive as long as vmag is not far above faintest, which
    // holds for the pair ProjectCanvasStars returns; a negative base would give NaN.
    float r = 0.5f * std::pow((faintest - vmag + 4.0f) * 0.5f, 2.512f);
    r = std::min(r, 24.0f);
    r = std::max(r, 3.0f);
    // Matching needs targets large enough to click.
    if (matching) r = std::max(r, 10.0f);
    return r;
}

float ObservationHalfSize(double fwhm, float zoom) {
    // Written as a negation so that a NaN width also takes the default size, which ignores the
    // zoom. Otherwise half the width is scaled: 4 pixels at zoom 3 give 6, kept within 5 to 25.
    if (!(fwhm > 0.5)) return 6.0f;
    float h = static_cast<float>(fwhm * 0.5 * zoom);
    h = std::min(h, 25.0f);
    return std::max(h, 5.0f);
}

bool CanvasButton(const char* id, ImVec2 min, ImVec2 size, bool allow_overlap, bool& hovered) {
    hovered = false;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::SetCursorScreenPos(min);
    const ImGuiID button_id = window->GetID(id);
    const ImRect bb(min, ImVec2(min.x + size.x, min.y + size.y));
    ImGui::ItemSize(size);
    // A clipped button stops here, reporting neither hover nor press.
    if (!ImGui::ItemAdd(bb, button_id)) return false;
    // 1.86 asks for the overlap on the button itself and after it; 1.92 before it.
    int flags = ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight;
    if (allow_overlap) flags |= ImGuiButtonFlags_AllowItemOverlap;
    bool held = false;
    // By default a press is reported on release, so the markers test the hover together with
    // IsMouseClicked to react as the button goes down.
    const bool pressed = ImGui::ButtonBehavior(bb, button_id, &hovered, &held, flags);
    if (allow_overlap) ImGui::SetItemAllowOverlap();
    return pressed;
}

void DrawCatalogMarkers(const std::vector<CanvasStar>& stars, float faintest, MarkerContext& c) {
    char id[32];
    for (const CanvasStar& star : stars) {
        const float r = CatalogMarkerRadius(faintest, star.vmag, c.matching);
        const float x = star.screen_x;
        const float y = star.screen_y;
        // The margin of one radius keeps a circle whose centre is just outside but whose edge
        // still shows.
        if (x < c.canvas_min.x - r || x > c.canvas_max.x + r || y < c.canvas_min.y - r || y > c.canvas_max.y + r)
            continue;
        bool hovered = false;
        if (c.matching) {
            // The id comes from the catalogue number, which must be unique in the list or two
            // buttons would share their state.
            std::snprintf(id, sizeof(id), "##cat%d", star.hr);
            CanvasButton(id, ImVec2(x - r, y - r), ImVec2(2.0f * r, 2.0f * r), false, hovered);
            if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
                if (c.clicked_cat_id) *c.clicked_cat_id = star.hr;
                c.cat_clicked = true;
            }
        } else {
            // Outside matching no button is submitted, so the stars take no input from the canvas;
            // a plain distance test gives the hover.
            const float dx = c.mouse.x - x;
            const float dy = c.mouse.y - y;
            hovered = c.canvas_hovered && dx * dx + dy * dy <= r * r;
        }
        if (hovered) {
            ImGui::SetTooltip("BSC %d  %s\nRA %.3f°  Dec %.3f°  Mag %.1f", star.hr, star.name ? star.name->c_str() : "",
                              star.ra_rad / astro::kDegToRad, star.dec_rad / astro::kDegToRad,
                              static_cast<double>(star.vmag));
        }
        ImU32 colour = Rgba(200, 64, 64, 180);
        float thickness = 1.5f;
        if (hovered) {
            colour = Rgba(255, 180, 180, 255);
            thickness = 2.5f;
        } else if (c.matching && star.hr == c.highlight_cat_hr) {
            colour = Rgba(120, 255, 120, 255);
            thickness = 2.5f;
        } else if (c.matching) {
            colour = Rgba(255, 80, 80, 230);
        }
        c.draw_list->AddCircle(ImVec2(x, y), r, colour, 0, thickness);
        // Four ticks run from the rim to 0.35 of the radius, leaving the centre open so that the
        // star itself stays visible.
        c.draw_list->AddLine(ImVec2(x - r, y), ImVec2(x - 0.35f * r, y), colour, thickness);
        c.draw_list->AddLine(ImVec2(x + 0.35f * r, y), ImVec2(x + r, y), colour, thickness);
        c.draw_list->AddLine(ImVec2(x, y - r), ImVec2(x, y - 0.35f * r), colour, thickness);
        c.draw_list->AddLine(ImVec2(x, y + 0.35f * r), ImVec2(x, y + r), colour, thickness);
    }
}

void DrawObservationMarkers(const CalibrationPageState& s, MarkerContext& c) {
    if (!s.show_observations) return;
    char id[32];
    char label[16];
    for (const StarObservation& obs : s.observations) {
        const ImVec2 p = CanvasImageToScreen(c.canvas_min, s, obs.x, obs.y);
        const float h = ObservationHalfSize(obs.fwhm, s.zoom);
        if (p.x < c.canvas_min.x - h || p.x > c.canvas_max.x + h || p.y < c.canvas_min.y - h ||
            p.y > c.canvas_max.y + h)
            continue;
        std::snprintf(id, sizeof(id), "##obs%d", obs.id);
        bool hovered = false;
        // Overlap is allowed only while matching, when a catalogue button lying over this one must
        // stay clickable.
        CanvasButton(id, ImVec2(p.x - h, p.y - h), ImVec2(2.0f * h, 2.0f * h), c.matching, hovered);
        if (hovered) {
            // The matches are searched only for a hovered marker, which keeps the scan out of the
            // ordinary drawing path.
            const bool matched =
                std::any_of(s.matches.begin(), s.matches.end(), [&](const StarMatch& m) { return m.obs_id == obs.id; });
            const char* word = matched ? "Matched" : "Unmatched";
            // Magnitudes of 90 and above are treated as absent and left out of the tooltip.
            if (obs.mag < 90.0) {
                ImGui::SetTooltip("Obs #%d  (%.1f, %.1f)\nSNR %.1f  FWHM %.1f px  Flux %.0f  Mag %.1f\n%s", obs.id,
                                  obs.x, obs.y, obs.snr, obs.fwhm, obs.flux, obs.mag, word);
            } else {
                ImGui::SetTooltip("Obs #%d  (%.1f, %.1f)\nSNR %.1f  FWHM %.1f px  Flux %.0f\n%s", obs.id, obs.x, obs.y,
                                  obs.snr, obs.fwhm, obs.flux, word);
            }
        }
        if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            if (c.clicked_obs_id) *c.clicked_obs_id = obs.id;
            c.obs_clicked = true;
        }
        if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) c.obs_right_clicked = true;
        // The null id ties the menu to the last submitted item, so no other item may come between
        // the button and this call.
        if (ImGui::BeginPopupContextItem(nullptr, ImGuiPopupFlags_MouseButtonRight)) {
            c.obs_right_clicked = true;
            // The same text in both languages.
            if (ImGui::Selectable("删除星点")) {
                // Only the id is handed out, since erasing here would invalidate the loop over the
                // observations.
                if (c.delete_obs_id) *c.delete_obs_id = obs.id;
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
        ImU32 colour = Rgba(64, 220, 255, 255);
        float thickness = 2.0f;
        if (hovered) {
            colour = Rgba(255, 255, 100, 255);
            thickness = 2.5f;
        } else if (c.matching && obs.id == s.match_obs_id) {
            colour = Rgba(255, 120, 40, 255);
        } else if (obs.id == s.selected_obs_id) {
            colour = Rgba(255, 200, 64, 255);
        }
        c.draw_list->AddRect(ImVec2(p.x - h, p.y - h), ImVec2(p.x + h, p.y + h), colour, 0.0f, 0, thickness);
        c.draw_list->AddRectFilled(ImVec2(p.x - 2.5f, p.y - 2.5f), ImVec2(p.x + 2.5f, p.y + 2.5f), colour);
        std::snprintf(label, sizeof(label), "%d", obs.id);
        c.draw_list->AddText(ImVec2(p.x + h + 2.0f, p.y - 8.0f), colour, label);
    }
}
