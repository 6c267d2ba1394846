/*
 * Shows the session's solution in two tabs: the fitted values with their residuals, and a JSON
 * fragment to copy into a configuration. The results are read straight from the session each frame
 * and never change it. The fragment lives in page.fragment, which DrawSolutionView brings up to
 * date before either tab is drawn. Nothing numeric is shown until the solution has converged, and
 * a distortion model whose stored lists are too short is left out.
 */
#include "ui/pages/calibration/solution_view.h"

#include <imgui.h>

#include "astro/time_coords.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/manual_workbench.h"
#include "ui/translation.h"
#include "ui/widgets.h"

namespace {

// Both axes must be complete, as one full list does not describe a mapping. It also covers indexes
// 0 to 3, which the polynomial lines read without a further check.
bool AtLeast12(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() >= 12 && b.size() >= 12;
}

void DrawDistortionLines(const CalibrationPageState& s) {
    const SkyFitDistortion& stored = s.solution.distortion;
    // Shown in the form the solver keeps it; the session's copy stays as it is.
    SkyFitDistortion d = stored;
    // The image centre is passed in pixels, 960 and 540 for a 1920 x 1080 image. This works on a
    // copy because Normalize rewrites the lists.
    d.Normalize(s.width * 0.5, s.height * 0.5);
    // Normalize pads short lists and copies one side into an empty other, so
    // which lists are real is judged from what the session holds: a damaged
    // model is not shown as a plausible one.
    const bool stored_split = stored.params_rev_x.empty() && stored.params_rev_y.empty() &&
                              stored.params_fwd_x.empty() && stored.params_fwd_y.empty();
    // Without separate lists, params has to hold the terms of both axes, hence twice the count.
    // Otherwise both reverse lists need 12 entries, or both are empty and a full forward pair can
    // stand in. A reverse x list of 5 entries therefore fails even beside complete forward lists.
    const bool stored_rev =
        stored_split ? stored.params.size() >= 2u * static_cast<std::size_t>(PolynomialTermCount(stored.type))
                     : AtLeast12(stored.params_rev_x, stored.params_rev_y) ||
                           (stored.params_rev_x.empty() && stored.params_rev_y.empty() &&
                            AtLeast12(stored.params_fwd_x, stored.params_fwd_y));
    const bool stored_fwd = AtLeast12(stored.params_fwd_x, stored.params_fwd_y);
    // The radial models keep their coefficients in a single list, so one non-empty forward x list,
    // or a non-empty params, is enough.
    const bool stored_radial = !stored.params_fwd_x.empty() || (stored_split && !stored.params.empty());

    const char* name = solution_view::DistortionModelName(d.type);
    // Types 3 to 5 print polynomial lines and types 1 and 2 radial ones. A type whose stored lists
    // are insufficient, or one outside 0 to 5, falls through every branch and prints nothing.
    if (d.type == 0) {
        ImGui::TextUnformatted(Tr("Distortion: None"));
    } else if (d.type >= 3 && d.type <= 5 && stored_rev && AtLeast12(d.params_rev_x, d.params_rev_y)) {
        ImGui::Text(Tr("Distortion: %s"), name);
        ImGui::Text(Tr("  Rev center: x=%.2f y=%.2f"), d.params_rev_x[0], d.params_rev_y[0]);
        // Shown only when the forward side was stored itself, not when Normalize copied it from
        // the reverse side.
        if (stored_fwd && AtLeast12(d.params_fwd_x, d.params_fwd_y))
            ImGui::Text(Tr("  Fwd center: x=%.2f y=%.2f"), d.params_fwd_x[0], d.params_fwd_y[0]);
        ImGui::Text(Tr("  Rev X: %.2e %.2e %.2e"), d.params_rev_x[1], d.params_rev_x[2], d.params_rev_x[3]);
        ImGui::Text(Tr("  Rev Y: %.2e %.2e %.2e"), d.params_rev_y[1], d.params_rev_y[2], d.params_rev_y[3]);
    } else if ((d.type == 1 || d.type == 2) && stored_radial && !d.params_fwd_x.empty()) {
        const char* on = Tr("on");
        const char* off = Tr("off");
        ImGui::Text(Tr("Distortion: %s"), name);
        ImGui::Text(Tr("  Flags: equal=%s asym=%s force_centre=%s"), d.equal_aspect ? on : off,
                    d.asymmetry_corr ? on : off, d.force_distortion_centre ? on : off);
        if (d.type == 1)
            ImGui::Text(Tr("  Fwd params: %.3e"), d.params_fwd_x[0]);
        else if (d.params_fwd_x.size() >= 2)
            ImGui::Text(Tr("  Fwd params: %.3e %.3e"), d.params_fwd_x[0], d.params_fwd_x[1]);
        if (!d.params_rev_x.empty()) ImGui::Text(Tr("  Rev count: %d"), static_cast<int>(d.params_rev_x.size()));
    }
}

void DrawResiduals(const CalibrationPageState& s, float em) {
    if (s.residuals.empty()) return;
    ImGui::Separator();
    HintText(Tr("RESIDUALS"));
    // The zero size with ScrollY lets the table take the space that is left and scroll inside it,
    // which is why the residuals are drawn last. EndTable must not be called when BeginTable
    // returns false.
    if (!ImGui::BeginTable("##sf_res", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY, ImVec2(0, 0))) return;
    ImGui::TableSetupColumn(Tr("dx"), ImGuiTableColumnFlags_WidthFixed, 4 * em);
    ImGui::TableSetupColumn(Tr("dy"), ImGuiTableColumnFlags_WidthFixed, 4 * em);
    ImGui::TableSetupColumn(Tr("r(px)"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(s.residuals.size()));
    // The clipper yields only the index ranges in view, so a long list costs no more per frame
    // than the visible rows.
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const StarResidual& r = s.residuals[static_cast<std::size_t>(i)];
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::Text("%.2f", r.dx);
            ImGui::TableNextColumn();
            ImGui::Text("%.2f", r.dy);
            ImGui::TableNextColumn();
            ImGui::Text("%.2f", r.radial_err_px);
        }
    }
    ImGui::EndTable();
}

void DrawResults(const CalibrationPageState& s, float em) {
    const SkyFitSolution& sol = s.solution;
    // Without convergence the other solution fields are not presented as results.
    if (!sol.converged) {
        ImGui::TextDisabled("%s", Tr("No solution yet. Add matches and click Solve."));
        return;
    }
    const SkyFitPointing& p = sol.pointing;
    ImGui::TextColored(ImVec4(0.063f, 0.725f, 0.506f, 1.0f), "%s", Tr("Converged"));
    ImGui::Text(Tr("RMS: %.3f px / %.2f\""), sol.rms_px, sol.rms_arcsec);
    ImGui::Text(Tr("Inliers: %d / %d"), sol.inliers, sol.total);
    ImGui::Separator();
    ImGui::Text(Tr("RA0:  %.4f deg"), p.ra0_rad * astro::kRadToDeg);
    ImGui::Text(Tr("Dec0: %.4f deg"), p.dec0_rad * astro::kRadToDeg);
    ImGui::Text(Tr("Roll: %.4f deg"), p.roll_rad * astro::kRadToDeg);
    ImGui::Text(Tr("ScaleX: %.3f \"/px"), p.scale_x);
    ImGui::Text(Tr("ScaleY: %.3f \"/px"), p.scale_y);
    ImGui::Separator();
    // The scales are arcseconds per pixel, and 3600 of them make a degree: 1920 pixels at 60 give
    // 32 degrees. This is the product at one scale across the frame, without distortion.
    ImGui::Text(Tr("FOV: %.2f x %.2f deg"), s.width * p.scale_x / 3600.0, s.height * p.scale_y / 3600.0);
    // Azimuth and elevation depend on the moment and the site, so they are left out while no
    // Julian date is set.
    if (s.proj_ctx.jd > 0.0) {
        double alt = 0.0;
        double az = 0.0;
        EquatorialToHorizontal(p.ra0_rad, p.dec0_rad, s.proj_ctx.lat_rad,
                               LocalSiderealAngle(s.proj_ctx.jd, s.proj_ctx.lon_rad), alt, az);
        ImGui::Text(Tr("Az: %.2f deg  El: %.2f deg"), az * astro::kRadToDeg, alt * astro::kRadToDeg);
    }
    ImGui::Separator();
    DrawDistortionLines(s);
    ImGui::Separator();
    if (sol.photom_valid) {
        ImGui::Text(Tr("Photometry: mag0=%.2f +/- %.2f  vign=%.4f  ct=%+.3f"), sol.mag_lev, sol.mag_lev_stddev,
                    sol.vignetting_coeff, sol.color_term);
        // Estimates outside 0.1 to 5 are not displayed, although the photometry line above still
        // is.
        if (sol.gamma_est > 0.1 && sol.gamma_est < 5.0) ImGui::Text(Tr("Gamma est: %.3f"), sol.gamma_est);
    } else {
        ImGui::TextDisabled("%s", Tr("Photometry: not calibrated"));
    }
    DrawResiduals(s, em);
}

void DrawFragment(CalibrationPage& page) {
    FragmentCache& cache = page.fragment;
    ImGui::TextUnformatted(Tr("Paste the JSON fragment below into the headless camera config node."));
    // Tests the cached text and not the session, so the buttons below are offered only when there
    // is something to copy.
    if (cache.text.empty()) {
        ImGui::TextDisabled("%s", Tr("No solvable parameters to export."));
        return;
    }
    if (ImGui::Button(Tr("Copy to Clipboard"))) ImGui::SetClipboardText(cache.text.c_str());
    ImGui::SameLine();
    // Passes true where the per-frame call in DrawSolutionView passes false. The text is read
    // again afterwards, so a refresh shows in the same frame.
    if (ImGui::Button(Tr("Refresh")))
        UpdateConfigFragment(cache, page.session, TargetCameraId(page.session.camera_index), true);
    ImGui::BeginChild("##sf_calibration_json_child", ImVec2(0, 0), true);
    // A wrap position of 0 wraps at the window's edge, which keeps long JSON lines readable
    // without sideways scrolling.
    ImGui::PushTextWrapPos(0.0f);
    // Drawn unformatted, so a percent sign in the JSON is not taken for a conversion.
    ImGui::TextUnformatted(cache.text.c_str(), cache.text.c_str() + cache.text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
}

}  // namespace

namespace solution_view {

// The strings are literals and can be kept by the caller. Types without a name of their own,
// including 0, give "None".
const char* DistortionModelName(int type) {
    switch (type) {
        case 1:
            return "Radial3-Odd";
        case 2:
            return "Radial5-Odd";
        case 3:
            return "Poly3+Radial";
        case 4:
            return "Poly3+Radial3";
        case 5:
            return "Poly3+Radial5";
        default:
            return "None";
    }
}

}  // namespace solution_view

void DrawSolutionView(CalibrationPage& page, float em) {
    // Runs whichever tab is open, so the fragment is already current when its tab is selected.
    UpdateConfigFragment(page.fragment, page.session, TargetCameraId(page.session.camera_index), false);
    if (!ImGui::BeginTabBar("##sf_solution_tabs")) return;
    if (ImGui::BeginTabItem(Tr("Results"))) {
        DrawResults(page.session, em);
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(Tr("Config Fragment"))) {
        DrawFragment(page);
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}
