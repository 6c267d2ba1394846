/*
 * Turns one frame's canvas click and key presses into changes of the calibration session.
 * HandleCanvasInput first settles which catalogue star was chosen, by mouse or key, then Escape,
 * then the click, and last the movement keys. Matching is a two-step state kept in match_mode:
 * choosing or measuring an observation opens it, and a catalogue star completes it. The selected
 * observation also decides whether W, A, S and D move that star or turn the pointing.
 */
#include "ui/pages/calibration/star_picking.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/published_app_config.h"
#include "solve/star_matching.h"
#include "solve/star_measurement.h"
#include "astro/time_coords.h"
#include "platform/wall_clock.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/observation_table.h"
#include "ui/imgui_compat.h"
#include "ui/translation.h"

namespace {

// ±89.5 degrees: the pointing never reaches the pole of the horizon.
constexpr double kMaxNudgeAltRad = 1.562069680534925;

void EndMatching(CalibrationPageState& s) {
    s.match_mode = 0;
    s.selected_obs_id = -1;
    s.match_obs_id = -1;
    s.highlight_cat_hr = -1;
}

void StartMatching(CalibrationPageState& s, int obs_id) {
    s.selected_obs_id = obs_id;
    s.match_obs_id = obs_id;
    s.match_mode = 1;
}

void Match(CalibrationPageState& s, int hr) {
    // The solver is given catalog_stars, so a star picked from the full catalogue is added there
    // first, unless already present. Without a catalogue, begin and end are both null and the
    // search finds nothing.
    const auto has_hr = [hr](const CatalogStar& star) { return star.hr == hr; };
    if (std::none_of(s.catalog_stars.begin(), s.catalog_stars.end(), has_hr)) {
        const CatalogStar* begin = s.catalog.stars;
        const CatalogStar* end = begin ? begin + s.catalog.count : begin;
        const CatalogStar* found = std::find_if(begin, end, has_hr);
        if (found != end) s.catalog_stars.push_back(*found);
    }
    // An observation has at most one match: the old one goes before the new one is added, and a
    // drop in size tells that there was one.
    const std::size_t before = s.matches.size();
    EraseMatchesOfObservation(s.matches, s.match_obs_id);
    // Residuals pair with matches by position: a replaced match leaves them stale.
    if (s.matches.size() != before) s.residuals.clear();
    s.matches.push_back(MakeStarMatch(s.match_obs_id, hr, 1.0));
    s.status = std::string(Tr("Matched obs #")) + std::to_string(s.match_obs_id) + Tr(" → BSC ") + std::to_string(hr);
    EndMatching(s);
}

void MeasureAt(CalibrationPage& page, double x, double y) {
    CalibrationPageState& s = page.session;
    StarObservation obs;
    obs.id = -1;
    obs.manual = true;
    obs.locked = false;
    obs.quality = 0.0f;
    obs.mag = 99.0;
    if (!MeasureStarAt(page.image_gray, x, y, 40, obs, 1.0f)) {
        s.status = Tr("No star detected — click closer to a bright star");
        return;
    }
    obs.id = TakeObservationId(s);
    s.observations.push_back(obs);
    StartMatching(s, obs.id);
    char text[128];
    std::snprintf(text, sizeof(text), Tr("Star #%d at (%.1f,%.1f) SNR=%.1f FWHM=%.1fpx — click catalog star"), obs.id,
                  obs.x, obs.y, obs.snr, obs.fwhm);
    s.status = text;
}

void HandleClicks(CalibrationPage& page, const CanvasClick& click, int cat_id, bool escaped) {
    CalibrationPageState& s = page.session;
    // The order decides: deletion comes even before Escape, Escape swallows the rest, and an open
    // match takes the click before any new selection or measurement can.
    if (click.delete_obs_id >= 0) {
        DeleteObservation(s, click.delete_obs_id);
        return;
    }
    if (escaped) return;
    if (cat_id < 0 && click.clicked_obs_id < 0 && !click.clicked_in_image) return;
    if (s.match_mode == 1) {
        if (cat_id >= 0) {
            Match(s, cat_id);
        } else if (click.clicked_in_image) {
            EndMatching(s);
            s.status = Tr("Match cancelled");
        }
        // Returning here keeps the click that cancels a match from also measuring a star at that
        // place.
        return;
    }
    if (click.clicked_obs_id >= 0) {
        StartMatching(s, click.clicked_obs_id);
        s.status = std::string(Tr("Click a catalog star to match with obs #")) + std::to_string(click.clicked_obs_id);
    } else if (click.clicked_in_image && !page.image_gray.Empty()) {
        MeasureAt(page, click.click_x, click.click_y);
    }
}

void MoveSelected(CalibrationPageState& s, bool shift) {
    const double step = shift ? 0.1 : 0.5;
    double dx = 0.0;
    double dy = 0.0;
    if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_LEFT) || imgui_compat::IsGlfwKeyPressed(GLFW_KEY_A)) dx -= step;
    if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_RIGHT) || imgui_compat::IsGlfwKeyPressed(GLFW_KEY_D)) dx += step;
    if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_UP) || imgui_compat::IsGlfwKeyPressed(GLFW_KEY_W)) dy -= step;
    if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_DOWN) || imgui_compat::IsGlfwKeyPressed(GLFW_KEY_S)) dy += step;
    if (dx == 0.0 && dy == 0.0) return;
    for (StarObservation& obs : s.observations) {
        if (obs.id != s.selected_obs_id) continue;
        // A 1920-pixel width allows x from 0 to 1919. The inner max keeps the upper bound from
        // falling below zero when the width is 0, which std::clamp does not allow.
        obs.x = std::clamp(obs.x + dx, 0.0, static_cast<double>(std::max(s.width - 1, 0)));
        obs.y = std::clamp(obs.y + dy, 0.0, static_cast<double>(std::max(s.height - 1, 0)));
        char text[96];
        std::snprintf(text, sizeof(text), Tr("Obs #%d moved to (%.1f, %.1f)"), obs.id, obs.x, obs.y);
        s.status = text;
        return;
    }
}

double NudgeTime(const CalibrationPageState& s) {
    // Prefers the time the projection uses, turned from days into Unix seconds: half a day past
    // the epoch gives 43200. The session's timestamp and then the clock stand in.
    if (s.proj_ctx.jd > 0.0) return (s.proj_ctx.jd - astro::kUnixEpochJd) * 86400.0;
    if (s.timestamp_unix > 0.0) return s.timestamp_unix;
    return UnixNow();
}

void NudgePointing(CalibrationPageState& s) {
    SkyFitPointing& p = s.solution.pointing;
    const double step = s.nudge_step_deg * astro::kDegToRad;
    bool changed = false;
    // These keys move the selected star in MoveSelected, so they turn the pointing only when none
    // is selected. Roll and scale keys work either way.
    if (s.selected_obs_id < 0) {
        double d_az = 0.0;
        double d_alt = 0.0;
        if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_A)) d_az += step;
        if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_D)) d_az -= step;
        if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_W)) d_alt -= step;
        if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_S)) d_alt += step;
        if (d_az != 0.0 || d_alt != 0.0) {
            const double t = NudgeTime(s);
            const StationCfg station = ReadAppConfig()->station;
            const double lat = station.latitude * astro::kDegToRad;
            const double lst = LocalSiderealAngle(UnixToJulianDate(t), station.longitude * astro::kDegToRad);
            double alt = 0.0;
            double az = 0.0;
            // The shift is made in altitude and azimuth, so A/D and W/S follow the horizon and not
            // the celestial axes; the way back uses the same latitude and sidereal angle. The new
            // pair holds for time t, so t is stored with it.
            EquatorialToHorizontal(p.ra0_rad, p.dec0_rad, lat, lst, alt, az);
            az += d_az;
            alt = std::clamp(alt + d_alt, -kMaxNudgeAltRad, kMaxNudgeAltRad);
            HorizontalToEquatorial(alt, az, lat, lst, p.ra0_rad, p.dec0_rad);
            p.ref_time_unix = t;
            p.hour_angle_ref_rad = 0.0;
            changed = true;
        }
    }
    if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_Q)) {
        p.roll_rad -= step;
        changed = true;
    }
    if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_E)) {
        p.roll_rad += step;
        changed = true;
    }
    // Placed before the scale keys, so that only a change of direction or roll renews the
    // reference angle.
    if (changed) p.pos_angle_ref_rad = p.roll_rad;
    if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_Z)) {
        // Both axes take the new value from scale_x. With a step of 0.5 the factor is 0.995, so
        // 100 becomes 99.5; C multiplies by 1.005 and gives 99.9975, not quite the old value.
        p.scale_x = p.scale_y = p.scale_x * (1.0 - s.nudge_step_deg / 100.0);
        changed = true;
    }
    if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_C)) {
        p.scale_x = p.scale_y = p.scale_x * (1.0 + s.nudge_step_deg / 100.0);
        changed = true;
    }
    if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_MINUS, false)) {
        // One press gives one halving, down to 0.01, as key repeat is off. The local step was read
        // at the top, so the new size applies from the next call, and changed is set just to show
        // it.
        s.nudge_step_deg = std::max(s.nudge_step_deg * 0.5f, 0.01f);
        changed = true;
    }
    if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_EQUAL, false)) {
        s.nudge_step_deg = std::min(s.nudge_step_deg * 2.0f, 5.0f);
        changed = true;
    }
    if (!changed) return;
    char text[192];
    std::snprintf(text, sizeof(text),
                  Tr("Pointing: RA %.2f Dec %.2f roll %.1f scale %.1f\"/px | step %.2f deg (-/=) scale Z/C"),
                  p.ra0_rad / astro::kDegToRad, p.dec0_rad / astro::kDegToRad, p.roll_rad / astro::kDegToRad, p.scale_x,
                  static_cast<double>(s.nudge_step_deg));
    s.status = text;
}

}  // namespace

void HandleCanvasInput(CalibrationPage& page, const CanvasClick& click) {
    CalibrationPageState& s = page.session;
    const ImGuiIO& io = ImGui::GetIO();
    const bool typing = io.WantTextInput;
    const bool centre_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);

    int cat_id = click.clicked_cat_id;
    // Enter or Space confirms the highlighted star as if it had been clicked; a real catalogue
    // click in the same frame wins.
    if (s.match_mode == 1 && s.highlight_cat_hr >= 0 && cat_id < 0 && !typing &&
        (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_ENTER, false) ||
         imgui_compat::IsGlfwKeyPressed(GLFW_KEY_KP_ENTER, false) ||
         imgui_compat::IsGlfwKeyPressed(GLFW_KEY_SPACE, false)))
        cat_id = s.highlight_cat_hr;

    bool escaped = false;
    if (!typing && centre_hovered && imgui_compat::IsGlfwKeyPressed(GLFW_KEY_ESCAPE, false)) {
        escaped = true;
        if (s.selected_obs_id >= 0 || s.match_mode == 1) {
            EndMatching(s);
            s.status = Tr("Selection cleared");
        }
    }

    HandleClicks(page, click, cat_id, escaped);

    if (typing || !centre_hovered) return;
    if (s.selected_obs_id >= 0) MoveSelected(s, io.KeyShift);
    if (s.has_initial_guess && s.solution.pointing.scale_x > 0.0) NudgePointing(s);
}
