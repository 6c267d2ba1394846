/*
 * Turns a rough camera direction and an observation time into a sky pointing, and picks the
 * catalogue stars the session works with. The two section functions edit the session's fields in
 * place, and their buttons call the actions, which read those same fields. Applying a guess and
 * updating the time both refresh the observation time first, because that rebuilds the projection
 * context for the chosen moment. Applying also stores the guess with the target camera, from where
 * TakeCameraGuess can bring it back when that camera is chosen.
 */
#include "ui/pages/calibration/initial_guess.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

#include "app/camera_manager.h"
#include "app/published_app_config.h"
#include "astro/projection.h"
#include "solve/star_matching.h"
#include "astro/time_coords.h"
#include "platform/wall_clock.h"
#include "ui/pages/calibration/autosolve_launcher.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/camera_config_lookup.h"
#include "ui/pages/calibration/manual_workbench.h"
#include "ui/pages/calibration/observation_time.h"
#include "ui/date_picker.h"
#include "ui/translation.h"
#include "ui/widgets.h"

namespace {

// Drops the fraction, so that the stored time is exactly the second the clock fields show.
double NowSeconds() {
    return std::floor(UnixNow());
}

// A label aligned with the field after it, which takes the rest of the line.
void FieldLabel(const char* label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Tr(label));
    ImGui::SameLine();
    // A tiny negative width stretches the field to the right edge; zero would select ImGui's
    // default width instead.
    ImGui::SetNextItemWidth(-std::numeric_limits<float>::min());
}

// Without a target camera the guess stays in the session alone.
void StoreGuessWithCamera(CalibrationPageState& s) {
    const int camera_id = TargetCameraId(s.camera_index);
    if (camera_id < 0) return;
    // Published after the write, which brought in the stored calibration binding.
    EditCameraConfig(camera_id, [&](CameraConfig& camera) {
        // The fields are set before the same object is persisted, so the row receives the new
        // guess.
        camera.fovHorizDeg = s.fov_horiz_deg;
        camera.azimuthDeg = s.az_deg;
        camera.elevationDeg = s.el_deg;
        std::string error;
        // A row that cannot be written is reported; the station keeps running.
        if (!PersistCameraConfig(camera, &error)) s.status = std::string(Tr("Camera row not saved: ")) + error;
    });
}

// Shows the session's time as local date and clock, and writes it back only when a widget reports
// an edit. An unset time shows the running clock without storing it.
void DrawObservationClock(CalibrationPageState& s) {
    const double shown = s.obs_time_unix > 0.0 ? s.obs_time_unix : NowSeconds();
    std::tm local{};
    if (!ToLocalTime(shown, local)) {
        // No calendar date to edit: shown as unusable, never written back.
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(Tr("Time"));
        ImGui::SameLine();
        ImGui::TextUnformatted("--");
        ImGui::SameLine();
        if (ImGui::Button(Tr("Now"))) s.obs_time_unix = NowSeconds();
        return;
    }
    const auto store = [&s](std::tm& edited) {
        // mktime reads the fields as local time; -1 is its failure value, and then the earlier
        // time stays.
        const std::time_t t = std::mktime(&edited);
        if (t != static_cast<std::time_t>(-1)) s.obs_time_unix = static_cast<double>(t);
    };

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Tr("Time"));
    if (DatePicker("##sf_obs_date", local)) store(local);

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Tr("Clock"));
    ImGui::SameLine();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Leaves room for the "Now" button on this line: its text, its padding on both sides and the
    // gap before it.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(Tr("Now")).x -
                            2.0f * style.FramePadding.x - style.ItemSpacing.x);
    int hms[3] = {local.tm_hour, local.tm_min, local.tm_sec};
    if (ImGui::InputInt3("##sf_obs_hms", hms)) {
        // Clamped, so that a typed 25:70:80 becomes 23:59:59 instead of rolling over into the next
        // day inside mktime.
        local.tm_hour = std::clamp(hms[0], 0, 23);
        local.tm_min = std::clamp(hms[1], 0, 59);
        local.tm_sec = std::clamp(hms[2], 0, 59);
        // The new hour may lie across a daylight saving change, so mktime must work the flag out
        // afresh; the old one could shift the result by an hour.
        local.tm_isdst = -1;
        store(local);
    }
    ImGui::SameLine();
    if (ImGui::Button(Tr("Now"))) s.obs_time_unix = NowSeconds();
}

}  // namespace

// Takes the radius typed by the user, while ApplyInitialGuess derives its own from the field of
// view. A refused call leaves the earlier star list in place.
void LoadFovStars(CalibrationPageState& s) {
    const SkyFitPointing& p = s.solution.pointing;
    // A pointing still at RA 0 counts as no guess; NaN is not 0.
    if (!s.catalog_loaded || p.ra0_rad == 0.0) {
        s.status = Tr("Need catalog and initial RA/Dec guess");
        return;
    }
    s.catalog_stars =
        SelectCatalogStars(s.catalog, p.ra0_rad, p.dec0_rad, s.fov_radius_deg * astro::kDegToRad, s.max_catalog_mag);
    s.status = std::string(Tr("FOV: ")) + std::to_string(s.catalog_stars.size()) + Tr(" stars loaded");
}

void ApplyInitialGuess(CalibrationPageState& s) {
    const double t = RefreshObservationTime(s);
    const std::shared_ptr<const AppConfig> config = ReadAppConfig();
    const StationCfg& station = config->station;
    double ra = 0.0;
    double dec = 0.0;
    // A fixed azimuth and elevation meet other stars as the Earth turns, so this needs the date in
    // the context that RefreshObservationTime has just rebuilt.
    HorizontalToJ2000(s.proj_ctx.jd, station.latitude * astro::kDegToRad, station.longitude * astro::kDegToRad,
                      s.proj_ctx.refraction, s.el_deg * astro::kDegToRad, s.az_deg * astro::kDegToRad, ra, dec);
    SkyFitPointing& p = s.solution.pointing;
    p.ra0_rad = ra;
    p.dec0_rad = dec;
    // Both angles, so that an earlier fit's position angle cannot win over the guess.
    p.roll_rad = p.pos_angle_ref_rad = astro::kPi / 2.0;
    p.ref_time_unix = t;
    // The guess stands for a fit in the session's context, whatever fitted before.
    p.refraction = SeesRefraction(s.proj_ctx);
    // Arcseconds per pixel: a field of 90 degrees over 1800 pixels gives 90 * 3600 / 1800 = 180.
    // Without an image or a field of view the former scale stays.
    if (s.width > 0 && s.fov_horiz_deg > 0.0) p.scale_x = p.scale_y = s.fov_horiz_deg * 3600.0 / s.width;
    p.Normalize(&s.proj_ctx, s.width / 2.0, s.height / 2.0, &s.solution.distortion);
    // Three quarters of the width as radius reaches the corners as well: in a 4:3 image the half
    // diagonal is 0.625 of the width, so a 60 degree field loads 45 degrees around the centre.
    s.catalog_stars = SelectCatalogStars(s.catalog, p.ra0_rad, p.dec0_rad, 0.75 * s.fov_horiz_deg * astro::kDegToRad,
                                         s.max_catalog_mag);
    // While this is set, TakeCameraGuess and InheritActiveCalibration leave the session's guess
    // alone.
    s.has_initial_guess = true;
    char text[128];
    std::snprintf(text, sizeof(text), Tr("Guess applied: Az=%.1f El=%.1f → %zu catalog stars"), s.az_deg, s.el_deg,
                  s.catalog_stars.size());
    s.status = text;
    // Comes last, so that a failed write can replace the success text above.
    StoreGuessWithCamera(s);
}

// The rotated pointing goes into a local, which serves only to choose the stars and to report the
// roll.
void UpdateTimeOnly(CalibrationPageState& s) {
    RefreshObservationTime(s);
    const double half_w = s.width / 2.0;
    const double half_h = s.height / 2.0;
    SkyFitPointing moved;
    RotatePointingToTime(s.solution.pointing, s.SolutionContext(), half_w, half_h, moved, &s.solution.distortion);

    // Arcseconds per pixel, averaged over both axes. With 200 and a half diagonal of 1000 pixels
    // the radius is 1000 * 200 / 206265 * 1.3, about 1.26 radians. Without a scale or an image the
    // typed radius is used.
    const double scale = (s.solution.pointing.scale_x + s.solution.pointing.scale_y) / 2.0;
    const double half_diagonal = std::sqrt(half_w * half_w + half_h * half_h);
    // The half diagonal with a 30 per cent margin.
    const double radius = scale > 0.0 && half_diagonal > 0.0 ? half_diagonal * scale / 206265.0 * 1.3
                                                             : s.fov_radius_deg * astro::kDegToRad;
    s.catalog_stars = SelectCatalogStars(s.catalog, moved.ra0_rad, moved.dec0_rad, radius, s.max_catalog_mag);

    // The ids may restart at 1 because both lists are emptied with them. The selections drop to
    // -1, or an old id could come to name a new star.
    s.observations.clear();
    s.matches.clear();
    s.residuals.clear();
    s.next_obs_id = 1;
    s.next_match_id = 1;
    s.selected_obs_id = -1;
    s.match_obs_id = -1;
    s.match_mode = 0;
    char text[192];
    std::snprintf(text, sizeof(text),
                  Tr("Time updated, %zu catalog stars loaded, Roll=%.2f° — enable Catalog overlay to verify alignment"),
                  s.catalog_stars.size(), moved.roll_rad / astro::kDegToRad);
    s.status = text;
}

void TakeCameraGuess(GuessSection& guess, CalibrationPageState& s) {
    const int camera_id = TargetCameraId(s.camera_index);
    if (camera_id == guess.last_camera_id) return;
    // Remembered before the checks below, so a change seen while a guess is applied counts as
    // handled and is not taken over later.
    guess.last_camera_id = camera_id;
    const CameraConfig* camera = camera_id >= 0 ? FindCameraConfig(camera_id) : nullptr;
    if (camera == nullptr || s.has_initial_guess) return;
    s.fov_horiz_deg = camera->fovHorizDeg;
    s.az_deg = camera->azimuthDeg;
    s.el_deg = camera->elevationDeg;
}

void DrawCatalogSection(CalibrationPage& page) {
    // Only the part from "###" on makes the ImGui id, so the section stays open or closed when the
    // translated title changes.
    const std::string header = std::string(Tr("Catalog")) + "###sf_catalog_section";
    if (!ImGui::CollapsingHeader(header.c_str())) return;
    CalibrationPageState& s = page.session;
    FieldLabel("Max Mag");
    ImGui::InputFloat("##sf_maxmag", &s.max_catalog_mag, 0.0f, 0.0f, "%.1f");
    FieldLabel("FOV radius (deg)");
    ImGui::InputDouble("##sf_fovr", &s.fov_radius_deg, 0.0, 0.0, "%.1f");
    if (ImGui::Button(Tr("Load FOV Stars"), kFullWidth)) LoadFovStars(s);
    DrawIndexFolderInput(page);
}

void DrawInitialGuessSection(CalibrationPage& page) {
    const std::string header = std::string(Tr("Initial Guess")) + "###sf_guess_section";
    if (!ImGui::CollapsingHeader(header.c_str())) return;
    CalibrationPageState& s = page.session;
    // Runs only while the section is open; a camera chosen while it is closed is taken over on
    // opening.
    TakeCameraGuess(page.guess, s);
    // An unset time starts from the image's time, and from the clock only when that is unset too.
    if (s.obs_time_unix <= 0.0) s.obs_time_unix = s.timestamp_unix > 0.0 ? s.timestamp_unix : NowSeconds();

    FieldLabel("FOV (deg)");
    ImGui::InputDouble("##sf_fovh", &s.fov_horiz_deg, 0.0, 0.0, "%.1f");
    FieldLabel("Azimuth");
    ImGui::InputDouble("##sf_az", &s.az_deg, 0.0, 0.0, "%.2f");
    FieldLabel("Elevation");
    ImGui::InputDouble("##sf_el", &s.el_deg, 0.0, 0.0, "%.2f");
    DrawObservationClock(s);

    if (ImGui::Button(Tr("Apply & Load Stars"), kFullWidth)) ApplyInitialGuess(s);
    if (s.has_initial_guess) {
        char text[128];
        std::snprintf(text, sizeof(text), Tr("RA=%.3f Dec=%.3f Scale=%.1f\"/px"),
                      s.solution.pointing.ra0_rad / astro::kDegToRad, s.solution.pointing.dec0_rad / astro::kDegToRad,
                      s.solution.pointing.scale_x);
        HintText(text);
    }
    // There must be a pointing to rotate: a guess, or a converged fit.
    ImGui::BeginDisabled(!s.has_initial_guess && !s.solution.converged);
    if (ImGui::Button(Tr("Update Time Only (Verify)"), kFullWidth)) UpdateTimeOnly(s);
    ImGui::EndDisabled();
}
