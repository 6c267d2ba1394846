/*
 * Brings an image and its calibration into the session from a file, a live capture, a detection or
 * the database, and writes the session back to the database or to JSON. The Draw functions run
 * once per frame and hand button presses to the action functions, which mostly leave their outcome
 * in the session's status text. Popup lists are read on the button press into page.sources and
 * drawn from there on later frames, so an open popup costs no query per frame. An image is opened
 * before a calibration is inherited or an imported session adopted, so those later steps have the
 * last word.
 */
#include "ui/pages/calibration/session_sources.h"

#include <imgui.h>

#include <cstdio>
#include <ctime>
#include <limits>

#include "app/calibration_session/session_file.h"
#include "app/camera_manager.h"
#include "app/camera_threads.h"
#include "app/database_access.h"
#include "app/database_call.h"
#include "app/calibration_session/manual_calibration.h"
#include "app/services.h"
#include "platform/wall_clock.h"
#include "store/database.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/image_acquisition.h"
#include "ui/pages/calibration/manual_workbench.h"
#include "ui/pages/calibration/observation_time.h"
#include "ui/file_dialog.h"
#include "ui/translation.h"
#include "ui/widgets.h"

namespace {

// What decodes: TIFF and video files are not offered.
const std::vector<FileFilter> kImageFilters = {{"Image", {"png", "jpg", "jpeg", "bmp", "pgm", "ppm"}}};
const std::vector<FileFilter> kJsonFilters = {{"JSON", {"json"}}};

// A time that cannot be converted leaves its field blank and the rest of the label intact. A
// translated format has to keep the same arguments in the same order: int, string, int.
std::string DetectionLabel(const Simd::Motion::Detector::Meteor& event) {
    char when[32] = "";
    std::tm local{};
    // strftime leaves the buffer unspecified when it returns 0, so the text is emptied by hand.
    if (!ToLocalTime(event.eventTime, local) || std::strftime(when, sizeof(when), "%m/%d %H:%M:%S", &local) == 0)
        when[0] = '\0';
    char label[256];
    std::snprintf(label, sizeof(label), Tr("Cam%d | %s | #%d"), event.camid, when, event.id);
    return label;
}

void ReadSavedCalibrations(SessionSources& sources, int camera_id) {
    auto& rows = sources.saved_calibrations;
    const DatabaseCallResult read =
        CallDatabase("GetCameraCalibrations", [&](DataBase& db) { rows = db.GetCameraCalibrations(camera_id); });
    // A failed read empties the list, so rows read earlier for another camera are not offered for
    // this one.
    if (read.status != DatabaseCallStatus::kDone) rows.clear();
}

// The list of stored calibrations; the id chosen, or -1.
int DrawSavedCalibrationPopup(const SessionSources& sources) {
    int chosen = -1;
    // EndPopup may be called only when BeginPopup returned true, hence the early return with -1,
    // the same value a frame without a click gives.
    if (!ImGui::BeginPopup("##sf_load_calib")) return chosen;
    if (sources.saved_calibrations.empty()) HintText(Tr("No saved calibrations"));
    for (const CameraCalibration& row : sources.saved_calibrations) {
        char label[128];
        std::snprintf(label, sizeof(label), "#%d RMS=%.2f %s", row.id, row.rms_px, row.created_at.c_str());
        ImGui::PushID(row.id);
        if (ImGui::Selectable(label)) {
            chosen = row.id;
            ImGui::CloseCurrentPopup();
        }
        ImGui::PopID();
    }
    ImGui::EndPopup();
    return chosen;
}

}  // namespace

bool SaveSessionCalibration(CalibrationPage& page, int camera_id, std::string* error) {
    if (!SaveSkyFitCalibration(page.session, camera_id, Calibrations.get(), CalibrationState.get(), error))
        return false;
    // Reached only after a successful save; a failed one leaves the camera's recalibration as it
    // was and the reason in `error`.
    ResetCameraRecalibration(camera_id);
    return true;
}

void OpenImageFromDialog(CalibrationPage& page) {
    const auto path = OpenFileDialog(Tr("Open File..."), kImageFilters);
    if (!path) return;
    // A cancelled dialog or an image that does not open leaves the session without a newly
    // inherited calibration.
    if (OpenImageFile(page, *path)) InheritActiveCalibration(page.session);
}

void ExportSessionFromDialog(CalibrationPage& page) {
    const auto path = SaveFileDialog(Tr("Export JSON..."), kJsonFilters, {}, "calibration.json");
    if (!path) return;
    std::string error;
    if (ExportDebugSession(page.session, *path, &error))
        page.session.status = Tr("Exported");
    else
        page.session.status = std::string(Tr("Export failed: ")) + error;
}

void ImportSessionFromDialog(CalibrationPage& page) {
    const auto path = OpenFileDialog(Tr("Import JSON..."), kJsonFilters);
    if (path) ImportSessionFile(page, *path);
}

void ImportSessionFile(CalibrationPage& page, const std::string& path) {
    CalibrationPageState& s = page.session;
    DebugSessionFile imported;
    std::string error;
    // The file is parsed into a local first, because this step can fail and must not touch the
    // session beyond its status.
    if (!ReadDebugSession(path, imported, &error)) {
        s.status = std::string(Tr("Import failed: ")) + error;
        return;
    }
    if (!OpenImageFile(page, imported.source)) {
        s.status = Tr("Import failed: unable to load image");
        return;
    }
    // Adopted after the image is open, so the imported values stand over whatever opening an image
    // writes to the session. The status follows for the same reason.
    AdoptDebugSession(std::move(imported), s);
    s.status = Tr("Imported debug session");
}

void LoadDetectionList(SessionSources& sources) {
    auto& events = sources.detections;
    const auto read = [&](DataBase& db) {
        // The range runs from Unix time 0 to now, so the limit of 100 is what bounds the list.
        events = db.GetNewestMeteors(0, static_cast<std::int32_t>(UnixNow()), kDetectionPickLimit);
    };
    if (CallDatabase("GetNewestMeteors", read).status != DatabaseCallStatus::kDone) events.clear();
}

bool OpenDetectionImage(CalibrationPage& page, const Simd::Motion::Detector::Meteor& event) {
    // The picture comes first: when it does not load, the session keeps its time and camera.
    if (!OpenImageFile(page, event.picture)) return false;
    CalibrationPageState& s = page.session;
    s.timestamp_unix = event.eventTime;
    s.obs_time_unix = event.eventTime;
    // A negative index means that the event's camera is not among the running ones; the selected
    // camera then stays as it is.
    const int index = RuntimeCameraIndexOf(event.camid);
    if (index >= 0) s.camera_index = index;
    // Must follow the assignments above, since the calibration is taken from the selected camera
    // and moved to the session's time.
    InheritActiveCalibration(s);
    return true;
}

void LoadStoredCalibration(CalibrationPage& page, int calibration_id) {
    std::string error;
    if (LoadActiveCalibration(page.session, calibration_id, &error))
        page.session.status = std::string(Tr("Loaded calibration #")) + std::to_string(calibration_id);
    else
        page.session.status = std::string(Tr("Load failed: ")) + error;
}

void DrawImageSources(CalibrationPage& page) {
    if (ImGui::Button(Tr("Open File..."))) OpenImageFromDialog(page);
    // Without running cameras there is nothing to capture from, so the button is not drawn.
    if (RuntimeCameras.empty()) return;
    ImGui::SameLine();
    if (ImGui::Button(Tr("Capture"))) {
        CaptureLiveFrame(page);
        InheritActiveCalibration(page.session);
    }
}

void DrawFromDatabase(CalibrationPage& page) {
    if (!DatabaseIsOpen()) return;
    if (ImGui::Button(Tr("From DB..."), kFullWidth)) {
        ImGui::OpenPopup("##sf_det_pick");
        // Read in the same frame that opens the popup, so its first drawing already shows the new
        // list.
        LoadDetectionList(page.sources);
    }
    if (!ImGui::BeginPopup("##sf_det_pick")) return;
    HintText(Tr("Select detection snapshot"));
    ImGui::Separator();
    const float em = ImGui::GetFontSize();
    ImGui::BeginChild("##sf_det_list", ImVec2(22.0f * em, 18.0f * em), false);
    bool listed = false;
    for (const auto& event : page.sources.detections) {
        // Events without a picture cannot be opened. `listed` records whether one was offered, so
        // the hint also appears when the list has events but none with a picture.
        if (!event || event->picture.empty()) continue;
        listed = true;
        ImGui::PushID(event->id);
        // A Selectable inside a child window does not close the surrounding popup by itself. It is
        // closed here only once the picture has loaded, so after a failure the operator can pick
        // another event.
        if (ImGui::Selectable(DetectionLabel(*event).c_str()) && OpenDetectionImage(page, *event))
            ImGui::CloseCurrentPopup();
        ImGui::PopID();
    }
    if (!listed) HintText(Tr("No detections with saved image"));
    // EndChild is due whatever BeginChild returned, unlike EndPopup.
    ImGui::EndChild();
    ImGui::EndPopup();
}

void DrawSessionStorage(CalibrationPage& page, int target_camera_id) {
    const bool database = DatabaseIsOpen();
    // A negative camera id means no target. Saving is then greyed out, while the JSON buttons
    // below stay usable because they need neither database nor camera.
    ImGui::BeginDisabled(!database || target_camera_id < 0);
    if (OutlineButton(Tr("Save to DB"), kFullWidth)) {
        std::string error;
        if (SaveSessionCalibration(page, target_camera_id, &error))
            page.session.status = Tr("Saved calibration");
        else
            page.session.status = std::string(Tr("Save failed: ")) + error;
    }
    ImGui::EndDisabled();
    if (OutlineButton(Tr("Export JSON..."), kFullWidth)) ExportSessionFromDialog(page);
    if (OutlineButton(Tr("Import JSON..."), kFullWidth)) ImportSessionFromDialog(page);
    if (!database || target_camera_id < 0) return;
    if (OutlineButton(Tr("Load from DB..."), kFullWidth)) {
        ImGui::OpenPopup("##sf_load_calib");
        ReadSavedCalibrations(page.sources, target_camera_id);
    }
    // Called every frame, not just on the press, because a popup stays open only while it is being
    // submitted.
    const int chosen = DrawSavedCalibrationPopup(page.sources);
    if (chosen >= 0) LoadStoredCalibration(page, chosen);
}
