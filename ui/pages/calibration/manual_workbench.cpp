/*
 * Runs one frame of the manual calibration tab. It prepares the session on the first frame,
 * settles which camera the index means, then draws the left panel, the canvas, the two windows and
 * the status line. The parts share the page's session: a button in the left panel sets a flag or a
 * camera index there, and what is drawn later in the same frame acts on it. The runtime camera
 * list can change between frames and hold empty slots, so the index is checked before it is used.
 */
#include "ui/pages/calibration/manual_workbench.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "app/camera_threads.h"
#include "app/database_call.h"
#include "imaging/image_helpers.h"
#include "platform/wall_clock.h"
#include "ui/pages/calibration/autosolve_launcher.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/initial_guess.h"
#include "ui/pages/calibration/observation_table.h"
#include "ui/pages/calibration/session_sources.h"
#include "ui/pages/calibration/sky_canvas.h"
#include "ui/pages/calibration/solution_view.h"
#include "ui/pages/calibration/solving.h"
#include "ui/pages/calibration/star_picking.h"
#include "catalog/bright_star_catalog.h"
#include "ui/imgui_compat.h"
#include "ui/translation.h"
#include "ui/widgets.h"

namespace {

// Sizes are multiples of the font size, so that the layout grows with the text.
constexpr float kLeftWidthEm = 16.0f;
constexpr float kBottomHeightEm = 2.5f;

// An index in range is not enough, since a slot may be empty. The sign is tested before the cast,
// which would turn -1 into a huge number.
bool HasCamera(int index) {
    return index >= 0 && static_cast<size_t>(index) < RuntimeCameras.size() &&
           RuntimeCameras[static_cast<size_t>(index)] != nullptr;
}

void InitialiseOnce(CalibrationPage& page) {
    if (page.initialised) return;
    // Set before the work is done, so a catalogue that fails to load is not tried again on every
    // frame.
    page.initialised = true;
    CalibrationPageState& s = page.session;
    s.catalog = GetBrightStarCatalog();
    s.catalog_loaded = s.catalog.count != 0;
    s.status = s.catalog_loaded ? std::string(Tr("Catalog: ")) + std::to_string(s.catalog.count) + Tr(" stars")
                                : std::string(Tr("Catalog load failed"));
    s.obs_time_unix = std::floor(UnixNow());
    SetSessionDistortionModel(s.solution);
}

void DrawSourceCameraCombo(CalibrationPageState& s) {
    // With fewer than two entries there is nothing to choose from.
    if (RuntimeCameras.size() < 2) return;
    const char* preview =
        HasCamera(s.camera_index) ? RuntimeCameras[static_cast<size_t>(s.camera_index)]->Config().name.c_str() : "---";
    if (!ImGui::BeginCombo("##sf_cam", preview)) return;
    for (size_t i = 0; i < RuntimeCameras.size(); ++i) {
        // Empty slots are skipped but still counted, because the position in the list is what
        // camera_index stores.
        if (!RuntimeCameras[i]) continue;
        // Cameras may share a name; the index keeps their ImGui ids apart.
        ImGui::PushID(static_cast<int>(i));
        const bool selected = static_cast<int>(i) == s.camera_index;
        if (ImGui::Selectable(RuntimeCameras[i]->Config().name.c_str(), selected)) s.camera_index = static_cast<int>(i);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void DrawOverlaySwitches(CalibrationPageState& s) {
    if (!ImGui::CollapsingHeader(Tr("Overlays"))) return;
    ImGui::Checkbox(Tr("Observations"), &s.show_observations);
    ImGui::Checkbox(Tr("Matches"), &s.show_matches);
    ImGui::Checkbox(Tr("Residuals"), &s.show_residuals);
    ImGui::Checkbox(Tr("Catalog"), &s.show_catalog);
    ImGui::Checkbox(Tr("Grid"), &s.show_grid);
}

void DrawViewButtons(CalibrationPage& page) {
    CalibrationPageState& s = page.session;
    // This button and the next only raise flags. DrawManualCalibration draws both windows after
    // the left panel has ended, in the same frame.
    if (OutlineButton(Tr("View Matched Stars"), kFullWidth)) s.show_matched_stars = true;
    if (OutlineButton(Tr("View Solution"), kFullWidth)) s.open_solution_popup = true;
    if (OutlineButton(Tr("Reset Solution"), kFullWidth)) ResetSolution(page);
    if (OutlineButton(Tr("Reset View"), kFullWidth)) ResetView(page);
}

// Shares camera_index with the source combo, so choosing a save target also changes the source
// camera.
void DrawSaveTargetRow(CalibrationPageState& s, int& target_camera_id) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Tr("Save Target"));
    ImGui::SameLine();
    // RuntimeCameraLabel needs an existing entry, and an id of 0 or more can only have come from
    // one.
    const std::string preview =
        target_camera_id >= 0 ? RuntimeCameraLabel(s.camera_index) : std::string(Tr("No camera selected"));
    if (RuntimeCameras.empty()) {
        ImGui::TextDisabled("%s", preview.c_str());
        return;
    }
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (!ImGui::BeginCombo("##sf_save_target_cam", preview.c_str())) return;
    for (size_t i = 0; i < RuntimeCameras.size(); ++i) {
        if (!RuntimeCameras[i]) continue;
        const int index = static_cast<int>(i);
        ImGui::PushID(index);
        const bool selected = index == s.camera_index;
        if (ImGui::Selectable(RuntimeCameraLabel(index).c_str(), selected)) {
            s.camera_index = index;
            // Passed back to the caller, so that the storage controls drawn next already work with
            // the new choice.
            target_camera_id = RuntimeCameras[i]->Config().id;
        }
        if (selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void DrawLeftPanel(CalibrationPage& page) {
    CalibrationPageState& s = page.session;
    HintText(Tr("SOURCE"));
    DrawImageSources(page);
    DrawSourceCameraCombo(s);
    if (DatabaseIsOpen()) DrawFromDatabase(page);
    DrawOverlaySwitches(s);
    DrawCatalogSection(page);
    DrawInitialGuessSection(page);
    ImGui::Separator();
    StartAutoSolve(page);
    DrawSolveButtons(page);
    DrawViewButtons(page);
    // Taken after the source combo, which may have changed the index in this frame.
    int target_camera_id = TargetCameraId(s.camera_index);
    DrawSaveTargetRow(s, target_camera_id);
    DrawSessionStorage(page, target_camera_id);
}

void DrawCentre(CalibrationPage& page) {
    const ImVec2 size = ImGui::GetContentRegionAvail();
    // Filled while the canvas is drawn and read by the input handling, so the drawing has to come
    // first.
    CanvasClick click;
    DrawSkyFitCanvas(page, size.x, size.y, click);
    HandleCanvasInput(page, click);
}

void DrawMatchedStarsWindow(CalibrationPageState& s, float em) {
    if (!s.show_matched_stars) return;
    ImGui::SetNextWindowSize(ImVec2(34.0f * em, 24.0f * em), ImGuiCond_FirstUseEver);
    if (ImGui::Begin(Tr("Matched Stars"), &s.show_matched_stars, 0)) DrawObservationTable(s, em);
    // End is due even when Begin returns false for a collapsed window; EndPopup, by contrast,
    // belongs only to a BeginPopupModal that returned true.
    ImGui::End();
}

void DrawSolutionPopup(CalibrationPage& page, float em) {
    CalibrationPageState& s = page.session;
    const char* title = Tr("Solution");
    // open_solution_popup is a request for one frame, solution_popup_open the lasting state that
    // ImGui clears when the user closes the window. OpenPopup is called here rather than at the
    // button because it must share the ID stack of BeginPopupModal.
    if (s.open_solution_popup) {
        s.solution_popup_open = true;
        s.open_solution_popup = false;
        ImGui::OpenPopup(title);
    }
    ImGui::SetNextWindowSize(ImVec2(30.0f * em, 24.0f * em), ImGuiCond_Appearing);
    if (ImGui::BeginPopupModal(title, &s.solution_popup_open, 0)) {
        DrawSolutionView(page, em);
        ImGui::EndPopup();
    }
}

void DrawStatusLine(const CalibrationPageState& s, float em) {
    ImGui::TextDisabled("%s", Tr("Calibration"));
    ImGui::SameLine(0.0f, em);
    // Drawn unformatted, since a status may contain a percent sign, for instance from an error
    // text.
    ImGui::TextUnformatted(s.status.c_str());
    // Starts the counters 18 font sizes before the right edge, so they keep their place whatever
    // the length of the status. A zoom of 1.25 reads as 125%.
    ImGui::SameLine(imgui_compat::ContentRegionMaxX() - 18.0f * em);
    ImGui::Text(Tr("Obs: %d  Matches: %d  Zoom: %.0f%%"), static_cast<int>(s.observations.size()),
                static_cast<int>(s.matches.size()), static_cast<double>(s.zoom) * 100.0);
}

}  // namespace

void DrawManualCalibration(CalibrationPage& page) {
    InitialiseOnce(page);
    // Comes before the panels read camera_index, or they could work with an index that now means
    // another camera.
    FollowSelectedCamera(page);
    CalibrationPageState& s = page.session;
    const float em = ImGui::GetFontSize();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // What remains above the status line and the gap before it. Held at 0, because ImGui reads a
    // negative size as a distance from the far edge.
    const float height = std::max(avail.y - kBottomHeightEm * em - ImGui::GetStyle().ItemSpacing.y, 0.0f);

    if (imgui_compat::BeginChild("##sf_left", ImVec2(kLeftWidthEm * em, height), true, 0)) DrawLeftPanel(page);
    // Due whether or not BeginChild returned true.
    ImGui::EndChild();
    ImGui::SameLine(0.0f, 0.0f);
    if (imgui_compat::BeginChild("##sf_center", ImVec2(std::max(avail.x - kLeftWidthEm * em, 0.0f), height), false, 0))
        DrawCentre(page);
    ImGui::EndChild();

    DrawMatchedStarsWindow(s, em);
    DrawSolutionPopup(page, em);

    if (imgui_compat::BeginChild("##sf_bottom", ImVec2(0.0f, kBottomHeightEm * em), false, 0)) DrawStatusLine(s, em);
    ImGui::EndChild();
}

// The id tells cameras of the same name apart.
std::string RuntimeCameraLabel(int index) {
    const auto& camera = RuntimeCameras[static_cast<size_t>(index)];
    return camera->Config().name + " (#" + std::to_string(camera->Config().id) + ")";
}

int TargetCameraId(int camera_index) {
    return HasCamera(camera_index) ? RuntimeCameras[static_cast<size_t>(camera_index)]->Config().id : -1;
}

// Example: index 1 held camera 7, and the camera at index 0 is removed. The index is still 1 but
// no longer leads to id 7, so it becomes 0, where camera 7 now stands. With no camera seen before,
// there is nothing to follow and the index stays.
void FollowSelectedCamera(CalibrationPage& page) {
    int& index = page.session.camera_index;
    CameraChoiceSeen& seen = page.camera_seen;
    // An index the page itself changed is a new choice; the same index now
    // holding another camera means the list moved.
    if (index == seen.index && seen.id >= 0 && TargetCameraId(index) != seen.id) index = RuntimeCameraIndexOf(seen.id);
    // Recorded after the correction, so the next frame compares with the position settled here.
    seen.index = index;
    seen.id = TargetCameraId(index);
}

void ResetSolution(CalibrationPage& page) {
    page.session.ResetSession();
    ResetAutoSolveResult(page.autosolve);
    // Written after both resets, so that this is the text that stays.
    page.session.status = Tr("Solve state reset");
}

void ResetView(CalibrationPage& page) {
    CalibrationPageState& s = page.session;
    if (IsImageEmpty(page.image_rgb)) {
        s.status = Tr("Load an image first");
        return;
    }
    // Only a request; the zoom and position are not touched here.
    s.fit_view_request = true;
    s.status = Tr("View reset");
}
