/*
 * Runs the two fits behind the solve buttons and reports the outcome in the session's status line.
 * Both fits refresh the observation time, keep a copy of the solution, let the backend change the
 * session's solution in place, then either put the copy back or take the result over as the next
 * initial guess. The pointing fit starts with the distortion coefficients emptied; the distortion
 * fit goes on to residuals and, if those succeed, photometry. The backend's last error is shared
 * by its calls, so it is read straight after the call it belongs to.
 */
#include "ui/pages/calibration/solving.h"

#include <imgui.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "app/services.h"
#include "solve/skyfit_solver_backend.h"
#include "astro/time_coords.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/observation_time.h"
#include "ui/translation.h"
#include "ui/widgets.h"

namespace {

void LogPointing(const char* stage, const SkyFitPointing& p) {
    spdlog::info("[SolvePointing] {}RA={:.4f} Dec={:.4f} Roll={:.4f} ScaleX={:.3f} ScaleY={:.3f}", stage,
                 p.ra0_rad * astro::kRadToDeg, p.dec0_rad * astro::kRadToDeg, p.roll_rad * astro::kRadToDeg, p.scale_x,
                 p.scale_y);
}

// "<what>", then ": " and the backend's reason when it gave one.
std::string FailureText(const char* what, const SkyFitSolverBackend* backend) {
    // A null backend or an empty last_error leaves the translated text alone, with no colon.
    std::string text = Tr(what);
    if (backend != nullptr && !backend->last_error.empty()) text += ": " + backend->last_error;
    return text;
}

// "<what>: <reason>", "unknown error" standing for a missing reason.
// These step failures stay in English in both languages.
std::string StepFailureText(const char* what, const std::string& reason) {
    return std::string(what) + ": " + (reason.empty() ? std::string("unknown error") : reason);
}

// How the fitted lens moves the corners, for the log.
void LogDistortion(const CalibrationPageState& s) {
    const double cx = s.width / 2.0;
    const double cy = s.height / 2.0;
    // Normalize is called on a copy, so the session's lens stays as fitted. A lens with fewer than
    // 12 coefficients on either axis is not logged at all, although four per axis are printed.
    SkyFitDistortion d = s.solution.distortion;
    d.Normalize(cx, cy);
    if (d.params_rev_x.size() < 12 || d.params_rev_y.size() < 12) return;
    spdlog::info("[Solve] Poly3+R X: x0={:.4e} c1={:.4e} c2={:.4e} c3={:.4e}", d.params_rev_x[0], d.params_rev_x[1],
                 d.params_rev_x[2], d.params_rev_x[3]);
    spdlog::info("[Solve] Poly3+R Y: y0={:.4e} d1={:.4e} d2={:.4e} d3={:.4e}", d.params_rev_y[0], d.params_rev_y[1],
                 d.params_rev_y[2], d.params_rev_y[3]);
    // The last pixel is at size minus one: a 1920x1080 frame is centred on (960,540) and its far
    // corner is (1919,1079), an offset of (959,539). Distort changes that offset in place, and the
    // logged delta is the changed offset minus the ideal one.
    const double w = std::max(s.width - 1, 0);
    const double h = std::max(s.height - 1, 0);
    const double corners[4][2] = {{0.0, 0.0}, {w, 0.0}, {0.0, h}, {w, h}};
    for (const auto& corner : corners) {
        const double ideal_dx = corner[0] - cx;
        const double ideal_dy = corner[1] - cy;
        double dx = ideal_dx;
        double dy = ideal_dy;
        s.solution.distortion.Distort(cx, cy, dx, dy);
        spdlog::info("[Solve]   corner ({:.0f},{:.0f}) delta=({:.1f},{:.1f})", corner[0], corner[1], dx - ideal_dx,
                     dy - ideal_dy);
    }
}

}  // namespace

void SolvePointing(CalibrationPageState& s, SkyFitSolverBackend* backend) {
    RefreshObservationTime(s);
    const SkyFitSolution kept = s.solution;
    SkyFitDistortion& d = s.solution.distortion;
    // The copy above must come first, as these lists are emptied in the session's own solution.
    // The pointing is then fitted without old lens coefficients; on success they stay gone unless
    // the backend fills them.
    for (auto* list : {&d.params, &d.params_fwd_x, &d.params_fwd_y, &d.params_rev_x, &d.params_rev_y}) list->clear();
    LogPointing("before: ", s.solution.pointing);
    spdlog::info("[SolvePointing] matches={} obs={} catStars={}", s.matches.size(), s.observations.size(),
                 s.catalog_stars.size());
    const bool ok = backend != nullptr && backend->SolvePointing(s.observations, s.catalog_stars, s.matches,
                                                                 s.width / 2.0, s.height / 2.0, s.solution, s.proj_ctx);
    const SkyFitPointing& p = s.solution.pointing;
    spdlog::info(
        "[SolvePointing] after:  RA={:.4f} Dec={:.4f} Roll={:.4f} ScaleX={:.3f} ScaleY={:.3f} ok={} converged={}",
        p.ra0_rad * astro::kRadToDeg, p.dec0_rad * astro::kRadToDeg, p.roll_rad * astro::kRadToDeg, p.scale_x,
        p.scale_y, ok, s.solution.converged);
    // The log line above comes before the restore, so it shows the values the failed fit ended
    // with.
    if (!ok) {
        s.solution = kept;
        s.status = FailureText("Pointing solve failed — restored previous solution", backend);
        return;
    }
    InitialGuessFromSolution(s);
    s.has_initial_guess = true;
    char text[128];
    std::snprintf(text, sizeof(text), Tr("Pointing OK! RA=%.3f Dec=%.3f Scale=%.2f\"/px RMS=%.2f px"),
                  p.ra0_rad * astro::kRadToDeg, p.dec0_rad * astro::kRadToDeg, p.scale_x, s.solution.rms_px);
    s.status = text;
}

void SolveDistortion(CalibrationPageState& s, SkyFitSolverBackend* backend) {
    RefreshObservationTime(s);
    const SkyFitSolution kept = s.solution;
    // A type-4 lens already fitted is the starting point; any other starts afresh.
    if (s.solution.distortion.type != 4) s.solution.distortion = SkyFitDistortion{};
    SetSessionDistortionModel(s.solution);
    const double cx = s.width / 2.0;
    const double cy = s.height / 2.0;
    const bool ok = backend != nullptr &&
                    backend->SolveIterative(s.observations, s.catalog_stars, s.matches, cx, cy, s.solution, s.proj_ctx);
    if (!ok) {
        s.solution = kept;
        s.status = FailureText("Distortion solve failed — restored previous solution", backend);
        return;
    }
    InitialGuessFromSolution(s);
    // A true ok implies a backend, so it is used here without another null test.
    const bool residuals_ok = backend->ComputeResiduals(s.observations, s.catalog_stars, s.matches, s.solution, cx, cy,
                                                        s.residuals, s.proj_ctx);
    // Copied before SolvePhotometry runs on the same backend, which could replace the text.
    const std::string residual_error = backend->last_error;
    bool photometry_ok = false;
    std::string photometry_error;
    if (residuals_ok) {
        photometry_ok =
            backend->SolvePhotometry(s.catalog_stars, s.matches, cx, cy, s.observations, s.solution, s.proj_ctx);
        photometry_error = backend->last_error;
    }
    // Set even when residuals or photometry fail: the fit itself stands, and the popup opens below
    // with the failed step named in the status line.
    s.has_initial_guess = true;
    if (!residuals_ok) {
        s.status = StepFailureText("Residual calculation failed", residual_error);
    } else if (!photometry_ok) {
        s.status = StepFailureText("Photometry solve failed", photometry_error);
    } else {
        char text[128];
        std::snprintf(text, sizeof(text), Tr("Distortion OK! RMS=%.2f px (%.1f\")"), s.solution.rms_px,
                      s.solution.rms_arcsec);
        s.status = text;
    }
    s.open_solution_popup = true;
    LogDistortion(s);
}

void DrawSolveButtons(CalibrationPage& page) {
    // ImGui takes a tiny negative width as a request to stretch to the right edge; zero would mean
    // the button's natural width.
    const ImVec2 full_width(-std::numeric_limits<float>::min(), 0.0f);
    if (PrimaryButton(Tr("Solve Pointing"), full_width)) SolvePointing(page.session, SolverBackend.get());
    if (PrimaryButton(Tr("Solve Distortion"), full_width)) SolveDistortion(page.session, SolverBackend.get());
}
