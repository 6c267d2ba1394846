/*
 * Draws the automatic recalibration tab anew each frame from a cached copy of the service's
 * answers. A frame settles the camera, then the service, refreshes the cached status and
 * candidates if they are out of date, and draws both tables before the action buttons. A button
 * only records the calibration id on display and opens a dialog; the service is told to act after
 * Confirm, once that id has been checked again. The cache and each camera's dialog state live in
 * the page's AutomaticPanel, and clearing its `asked` flag is how the other functions force a new
 * refresh.
 */
#include "ui/pages/calibration/automatic_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>

#include "app/camera_threads.h"
#include "app/services.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/manual_workbench.h"
#include "ui/pages/calibration/observation_time.h"
#include "ui/translation.h"

namespace {

constexpr int kCandidateLimit = 100;
constexpr double kAskInterval = 1.0;  // seconds between unprompted asks
const ImVec4 kRed(0.937f, 0.267f, 0.267f, 1.0f);
const ImVec4 kAmber(0.961f, 0.620f, 0.043f, 1.0f);

// Keeps camera_index on a live entry: the first camera when it points past
// the list or at an empty entry, -1 when there is none.
void RepairCameraIndex(int& index) {
    // Entries can be null, so being within range is not enough. With entries {null, A, B}, an
    // index of 5 or 0 becomes 1, while 2 is kept.
    const int count = static_cast<int>(RuntimeCameras.size());
    if (index >= 0 && index < count && RuntimeCameras[static_cast<std::size_t>(index)]) return;
    index = -1;
    for (int i = 0; i < count; ++i) {
        if (RuntimeCameras[static_cast<std::size_t>(i)]) {
            index = i;
            return;
        }
    }
}

// Writes the choice straight into `camera_index`. DrawTabContent has already taken the camera id
// for this frame, so a new choice reaches the tables and buttons in the next one.
void DrawCameraCombo(int& camera_index, const char* preview) {
    const float em = ImGui::GetFontSize();
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Tr("Camera"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(std::max(ImGui::CalcTextSize(preview).x + 4.0f * style.FramePadding.x, 16.0f * em));
    // EndCombo may only follow a BeginCombo that returned true, hence the early return while the
    // list is closed.
    if (!ImGui::BeginCombo("##sf_automatic_cam", preview)) return;
    for (int i = 0; i < static_cast<int>(RuntimeCameras.size()); ++i) {
        if (!RuntimeCameras[static_cast<std::size_t>(i)]) continue;
        const bool selected = i == camera_index;
        // The index as id keeps two cameras with the same label apart.
        ImGui::PushID(i);
        if (ImGui::Selectable(RuntimeCameraLabel(i).c_str(), selected)) camera_index = i;
        if (selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

// Exceptions become text here, because one leaving the frame would skip the EndTabItem still due.
// If the status call succeeds and the candidate call throws, the panel holds a new status beside
// old candidates; DrawTabContent shows just the error in that case, so the mixture is not drawn.
void Refresh(AutomaticPanel& panel, RecalibrationPanelService& service, int camera_id) {
    panel.refresh_error.clear();
    try {
        panel.status = service.GetCameraStatus(camera_id);
        panel.candidates = service.ListRecentNights(camera_id, kCandidateLimit);
    } catch (const std::exception& e) {
        panel.refresh_error = std::string(Tr("Automatic recalibration refresh failed")) + ": " + e.what();
    } catch (...) {
        panel.refresh_error = Tr("Automatic recalibration refresh failed");
    }
}

// True when nothing valid is cached, the camera or service differs, or a second has passed: asked
// at 12.0, the next unprompted ask comes at 13.0. The last test covers a UI clock that went
// backwards, which would otherwise hold back refreshes until it caught up.
bool NeedsAsking(const AutomaticPanel& panel, const void* service, int camera_id, double now) {
    return !panel.asked || panel.asked_camera_id != camera_id || panel.asked_service != service ||
           now - panel.asked_at >= kAskInterval || now < panel.asked_at;
}

void DrawStatusTable(const EventRecalibrationStatus& s) {
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg;
    if (!ImGui::BeginTable("##automatic_recalibration_status", 2, flags, ImVec2(0, 0))) return;
    ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthStretch);
    const auto count = [](int value) { return std::to_string(value); };
    DrawStatusRow(Tr("Night"), s.night_key.c_str());
    DrawStatusRow(Tr("State"), s.state.c_str());
    // The temporary string lives until the end of the full statement, so its c_str() is valid for
    // the whole DrawStatusRow call.
    DrawStatusRow(Tr("Base"), FormatOptionalId(s.base_calibration_id).c_str());
    DrawStatusRow(Tr("Solver"), s.solver_type.c_str());
    DrawStatusRow(Tr("Processed"), count(s.processed).c_str());
    DrawStatusRow(Tr("Qualified"), count(s.qualified).c_str());
    DrawStatusRow(Tr("Rejected"), count(s.rejected).c_str());
    DrawStatusRow(Tr("Queued"), count(s.queued).c_str());
    DrawStatusRow(Tr("Dropped"), count(s.dropped).c_str());
    DrawStatusRow(Tr("Selected"), FormatOptionalId(s.selected_candidate_id).c_str());
    DrawStatusRow(Tr("Pending"), FormatOptionalId(s.pending_calibration_id).c_str());
    DrawStatusRow(Tr("Active"), FormatOptionalId(s.active_calibration_id).c_str());
    DrawStatusRow(Tr("Previous"), FormatOptionalId(s.previous_calibration_id).c_str());
    DrawStatusRow(Tr("Final Reason"), s.last_reason.c_str());
    DrawStatusRow("Report Status", s.report_status.c_str());  // kept in English
    ImGui::EndTable();
}

void DrawCandidateTable(const std::vector<CameraAutoCalibrationCandidate>& candidates) {
    constexpr ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;
    // The height of ten font sizes is what gives vertical scrolling its bounds; the rows scroll
    // inside it instead of pushing the action buttons down.
    if (!ImGui::BeginTable("##automatic_recalibration_candidates", 10, flags, ImVec2(0, 10.0f * ImGui::GetFontSize())))
        return;
    for (const char* header :
         {"Event", "Time", "Stars", "Inliers", "Grid", "Base RMS", "Validation RMS", "Cluster", "Status", "Reason"})
        ImGui::TableSetupColumn(Tr(header));
    ImGui::TableHeadersRow();
    for (const CameraAutoCalibrationCandidate& c : candidates) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::Text("%d", c.event_id);
        ImGui::TableNextColumn();
        // Stays "--" for a time of zero or less or one that cannot be converted. When strftime
        // returns 0 the buffer contents are unspecified, so the dashes are written again.
        char when[32] = "--";
        std::tm local{};
        if (c.event_time > 0.0 && ToLocalTime(c.event_time, local) &&
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local) == 0)
            std::snprintf(when, sizeof when, "--");
        ImGui::TextUnformatted(when);
        ImGui::TableNextColumn();
        ImGui::Text("%d", c.detected_star_count);
        ImGui::TableNextColumn();
        ImGui::Text("%d", c.inlier_count);
        ImGui::TableNextColumn();
        ImGui::Text("%d", c.grid_cell_count);
        ImGui::TableNextColumn();
        ImGui::Text("%.3f", c.base_validation_rms_px);
        ImGui::TableNextColumn();
        ImGui::Text("%.3f", c.validation_rms_px);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(FormatOptionalId(c.cluster_id).c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(c.status.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(c.reject_reason.c_str());
    }
    ImGui::EndTable();
}

// One confirmation dialog; true when "Confirm" was pressed this frame.
bool DrawConfirmation(const char* popup_id, const char* question, int& target_id, bool current, const char* stale,
                      const std::string& camera_name) {
    // Both ways of leaving by button close the popup, but a confirmed one must keep `target_id`:
    // RunAction still compares it with the status and resets it afterwards.
    bool confirmed = false;
    if (ImGui::BeginPopupModal(popup_id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        // `question` is used as a format string, so each translation must keep %d for the id and
        // then %s for the camera name, in that order.
        ImGui::Text(question, target_id, camera_name.c_str());
        if (!current) ImGui::TextColored(kAmber, "%s", stale);
        // If a refresh changes the calibration while the dialog is open, Confirm is greyed out and
        // the warning appears; the dialog goes on showing the id it was opened with.
        ImGui::BeginDisabled(!current);
        if (ImGui::Button(Tr("Confirm"))) {
            confirmed = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        ImGui::SameLine();
        if (ImGui::Button(Tr("Cancel"))) {
            target_id = -1;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // Closing the dialog by any means forgets the id it showed.
    if (!confirmed && !ImGui::IsPopupOpen(popup_id)) target_id = -1;
    return confirmed;
}

// The check for a negative id matters because -1 means "none" on both sides: without it, no target
// and no pending calibration would count as a match.
bool CancelIsCurrent(int target_id, const EventRecalibrationStatus& s) {
    return target_id >= 0 && target_id == s.pending_calibration_id;
}

// A rollback also needs the pending slot to be empty, the same condition that enables its button.
// Target 7 with previous 7 and pending -1 passes; with pending 9 it fails.
bool RollbackIsCurrent(int target_id, const EventRecalibrationStatus& s) {
    return target_id >= 0 && target_id == s.previous_calibration_id && s.pending_calibration_id < 0;
}

// The status is read once more right before the call, so the action only
// ever reaches the calibration the operator confirmed.
void RunAction(RecalibrationPanelService& service, int camera_id, bool rollback, AutomaticActionState& state,
               const EventRecalibrationStatus& shown) {
    // A reference, so that the reset at the end clears the id in the panel's own state.
    int& target = rollback ? state.rollback_target_id : state.cancel_target_id;
    const auto current = rollback ? RollbackIsCurrent : CancelIsCurrent;
    try {
        // The cached status is tested first, so the service is queried only if that still matches.
        // If either test fails, neither Rollback nor CancelPending is called.
        if (current(target, shown) && current(target, service.GetCameraStatus(camera_id))) {
            std::string reason;
            const bool done =
                rollback ? service.Rollback(camera_id, &reason) : service.CancelPending(camera_id, &reason);
            // The service's reason is kept only for a refusal; success empties the message.
            state.message = done ? std::string() : reason;
        }
    } catch (const std::exception& e) {
        state.message = std::string(Tr("Automatic recalibration action failed")) + ": " + e.what();
    } catch (...) {
        state.message = Tr("Automatic recalibration action failed");
    }
    // Reached after success, refusal and exception alike, so a confirmation is used up by one
    // attempt.
    target = -1;
}

void DrawActions(AutomaticPanel& panel, RecalibrationPanelService& service, int camera_id,
                 const std::string& camera_name) {
    const EventRecalibrationStatus& s = panel.status;
    // Creates the camera's entry on first use. Each camera has its own, so a message or target
    // from one is not shown under another.
    AutomaticActionState& state = panel.actions[camera_id];
    char cancel_id[128];
    char rollback_id[128];
    // The text before ## is the dialog's title, and the camera id at the end gives each camera a
    // popup of its own. OpenPopup and DrawConfirmation must receive this same string at the same
    // ImGui id level, or the dialog will not appear.
    std::snprintf(cancel_id, sizeof cancel_id, "%s##automatic_cancel_%d", Tr("Cancel Pending"), camera_id);
    std::snprintf(rollback_id, sizeof rollback_id, "%s##automatic_rollback_%d", Tr("Rollback Previous"), camera_id);

    ImGui::BeginDisabled(s.pending_calibration_id < 0);
    if (ImGui::Button(Tr("Cancel Pending"))) {
        // The id is frozen at the click. Later refreshes may change `s`, and comparing the two is
        // how the dialog notices.
        state.cancel_target_id = s.pending_calibration_id;
        state.message.clear();
        ImGui::OpenPopup(cancel_id);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(s.previous_calibration_id < 0 || s.pending_calibration_id >= 0);
    if (ImGui::Button(Tr("Rollback Previous"))) {
        state.rollback_target_id = s.previous_calibration_id;
        state.message.clear();
        ImGui::OpenPopup(rollback_id);
    }
    ImGui::EndDisabled();

    // Called every frame, open or not, since this call is also what clears the target after a
    // dialog closes.
    const bool cancel = DrawConfirmation(cancel_id, Tr("Cancel pending calibration #%d for camera %s?"),
                                         state.cancel_target_id, CancelIsCurrent(state.cancel_target_id, s),
                                         Tr("Pending calibration changed; close and reopen to confirm."), camera_name);
    const bool rollback =
        DrawConfirmation(rollback_id, Tr("Rollback to previous calibration #%d for camera %s?"),
                         state.rollback_target_id, RollbackIsCurrent(state.rollback_target_id, s),
                         Tr("Previous calibration changed; close and reopen to confirm."), camera_name);
    // Actions run after both dialogs have been submitted, so no popup is left half drawn while the
    // service works.
    if (cancel) RunAction(service, camera_id, false, state, s);
    if (rollback) RunAction(service, camera_id, true, state, s);
    if (cancel || rollback) panel.asked = false;  // show the outcome from the next frame

    if (!state.message.empty()) ImGui::TextColored(kRed, "%s", state.message.c_str());
}

void DrawTabContent(CalibrationPage& page) {
    AutomaticPanel& panel = page.automatic;
    FollowSelectedCamera(page);
    int& camera_index = page.session.camera_index;
    RepairCameraIndex(camera_index);
    // Id and name are taken before the combo is drawn, so one frame deals with one camera
    // throughout. The name pointer is null only when the id is still -1, and that case returns
    // before the name is used.
    int camera_id = -1;
    const std::string* camera_name = nullptr;
    if (camera_index >= 0) {
        const auto& camera = RuntimeCameras[static_cast<std::size_t>(camera_index)];
        camera_id = camera->Config().id;
        camera_name = &camera->Config().name;
    }
    const std::string preview =
        camera_id < 0 ? std::string(Tr("No camera selected")) : RuntimeCameraLabel(camera_index);
    DrawCameraCombo(camera_index, preview.c_str());
    ImGui::Separator();

    // Held for the frame, so that a service replaced meanwhile stays alive.
    const std::shared_ptr<EventRecalibrationService> program = panel.service ? nullptr : CurrentRecalibrationService();
    // Wraps the program's service in the panel's interface for this frame only. It stays empty
    // when the panel has a service of its own, which takes precedence.
    std::optional<RecalibrationServiceCalls> program_calls;
    if (program) program_calls.emplace(*program);
    RecalibrationPanelService* service = panel.service ? panel.service : program_calls ? &*program_calls : nullptr;
    if (camera_id < 0 || !service) {
        // Makes the first frame with a camera and a service ask at once instead of showing what
        // was cached before.
        panel.asked = false;
        ImGui::TextDisabled("%s", Tr("Automatic recalibration service unavailable"));
        return;
    }

    // The address of the real service, not of the wrapper: the wrapper is rebuilt each frame, so
    // its address would say nothing about a replaced service.
    const void* identity = panel.service ? static_cast<const void*>(panel.service) : program.get();
    const double now = ImGui::GetTime();
    if (NeedsAsking(panel, identity, camera_id, now)) {
        Refresh(panel, *service, camera_id);
        // Set even when the refresh failed, so a failing service is tried again after a second,
        // not on every frame.
        panel.asked = true;
        panel.asked_at = now;
        panel.asked_camera_id = camera_id;
        panel.asked_service = identity;
    }
    // After a failed refresh the tables and buttons are left out, so no action can be started from
    // an outdated status.
    if (!panel.refresh_error.empty()) {
        ImGui::TextColored(kRed, "%s", panel.refresh_error.c_str());
        return;
    }
    DrawStatusTable(panel.status);
    ImGui::Separator();
    DrawCandidateTable(panel.candidates);
    DrawActions(panel, *service, camera_id, *camera_name);
}

}  // namespace

EventRecalibrationStatus RecalibrationServiceCalls::GetCameraStatus(int camera_id) {
    return service_.GetCameraStatus(camera_id);
}

std::vector<CameraAutoCalibrationCandidate> RecalibrationServiceCalls::ListRecentNights(int camera_id, int limit) {
    return service_.ListRecentNights(camera_id, limit);
}

bool RecalibrationServiceCalls::CancelPending(int camera_id, std::string* reason) {
    return service_.CancelPending(camera_id, reason);
}

bool RecalibrationServiceCalls::Rollback(int camera_id, std::string* reason) {
    return service_.Rollback(camera_id, reason);
}

void DrawStatusRow(const char* label, const char* value) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(label);
    ImGui::TableNextColumn();
    // Null and empty both show dashes, so callers can pass the c_str() of an unset string as it
    // is.
    ImGui::TextUnformatted(value && *value ? value : "--");
}

// Zero counts as a real id and gives "0".
std::string FormatOptionalId(int id) {
    return id < 0 ? std::string("--") : std::to_string(id);
}

void DrawAutomaticRecalibration(CalibrationPage& page) {
    // EndTabItem may only follow a BeginTabItem that returned true. While another tab is selected
    // this branch runs every frame.
    if (!ImGui::BeginTabItem(Tr("Automatic"))) {
        page.automatic.asked = false;  // ask again when the tab opens
        return;
    }
    DrawTabContent(page);
    ImGui::EndTabItem();
}
