/*
 * Draws the modal windows that add, change and delete a camera, and loads and saves camera config
 * files for the first two. Both editing windows work on the copy in CameraEditState, so Cancel
 * simply closes them; OK hands the copy to AddCamera or ApplyCameraConfigChange. Results are kept
 * as text in the state and drawn on later frames, since a window is redrawn each frame. Each
 * window must first be opened by its caller under the same translated title.
 */
#include "ui/pages/live/camera_windows.h"

#include <imgui.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/database_call.h"
#include "app/camera_config_files.h"
#include "app/camera_folders.h"
#include "app/camera_manager.h"
#include "app/one_shot_capture.h"
#include "app/published_app_config.h"
#include "store/database.h"
#include "ui/camera_editor/camera_editor.h"
#include "ui/file_dialog.h"
#include "ui/pages/live/camera_add.h"
#include "ui/pages/live/camera_delete.h"
#include "ui/translation.h"
#include "ui/window_fit.h"

namespace {

const ImVec4 kOkColour(0.6f, 0.9f, 0.6f, 1.0f);
const ImVec4 kErrorColour(1.0f, 0.6f, 0.6f, 1.0f);
constexpr const char* kConfigSuffix = ".config";

const std::vector<FileFilter>& ConfigFilter() {
    // Built once and returned by reference, so the result stays valid between calls.
    static const std::vector<FileFilter> filter{{"Camera Config", {"config"}}};
    return filter;
}

// The format is a translated string and must keep exactly one %s. The text is passed as its
// argument, so a percent sign in a path or an error is printed as it stands.
void StatusLine(const std::string& text, bool ok, const char* format) {
    if (text.empty()) return;
    ImGui::TextColored(ok ? kOkColour : kErrorColour, format, text.c_str());
}

void StreamAndWriteLines(const CameraEditState& edit) {
    StatusLine(edit.streamText, edit.streamOk, Tr("Stream: %s"));
    StatusLine(edit.writeText, edit.writeOk, Tr("Write: %s"));
}

// The editor takes the height the window has left above `footer`, the height
// the rows under it took in the last frame (buttons wrap and test results add
// lines, so it is measured, not assumed).
void DrawEditor(CameraEditState& edit, bool* not_first_tab, float footer) {
    const float f = ImGui::GetFontSize();
    const float tab_bar = ImGui::GetFrameHeightWithSpacing();
    // With a font size of 20, 600 pixels left, a tab bar of 30 and a footer of 100, the editor
    // gets 470. With only 200 left the sum gives 70 and the minimum of 8 font sizes, 160, is used
    // instead.
    const float height = std::max(ImGui::GetContentRegionAvail().y - tab_bar - footer, 8 * f);
    DrawCameraConfigEditor(edit.edited, edit.nameText, edit.deviceText, edit.maskText, false, height, not_first_tab);
}

void ConfigButtons(CameraEditState& edit) {
    if (ImGui::Button(Tr("Load Config..."))) LoadCameraConfigFile(edit);
    SameLineIfFits(ButtonWidth(Tr("Save Config...")));
    if (ImGui::Button(Tr("Save Config..."))) SaveCameraConfigFile(edit);
    SameLineIfFits(CheckboxWidth(Tr("Apply station from config")));
    // The box only has an effect when a file is loaded; ticking it afterwards does not apply the
    // station of a file already read.
    ImGui::Checkbox(Tr("Apply station from config"), &edit.applyStation);
}

// `same_line`: the buttons follow the previous item when they fit.
void TestButtons(CameraEditState& edit, bool same_line) {
    if (same_line) SameLineIfFits(ButtonWidth(Tr("Test Stream")));
    // Both tests use the edited copy, so settings can be tried before OK. The outcome and its text
    // stay in the state for StreamAndWriteLines.
    if (ImGui::Button(Tr("Test Stream"))) edit.streamOk = StorePreviewImage(edit.edited, edit.streamText);
    SameLineIfFits(ButtonWidth(Tr("Test Write")));
    if (ImGui::Button(Tr("Test Write"))) edit.writeOk = TestOutputFolder(edit.edited, edit.writeText);
}

// An error window with the translated line, the untranslated reason under it
// and "OK".
// A refused camera change was rolled back whole.
constexpr const char* kSettingsKeptNote = "The camera keeps its previous settings.";

// The name, line and note are translation keys, while reason is shown as it is. The translated
// name is also the popup's id, so OpenPopup has to be given the same key through Tr.
void ErrorWindow(const char* name, const char* line, const std::string& reason, const char* note = nullptr) {
    if (!ImGui::BeginPopupModal(Tr(name), nullptr, 0)) return;
    ImGui::TextUnformatted(Tr(line));
    if (!reason.empty()) ImGui::TextUnformatted(reason.c_str());
    if (note) ImGui::TextUnformatted(Tr(note));
    if (ImGui::Button(Tr("OK"))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void SetWindowSize() {
    const float f = ImGui::GetFontSize();
    // Applies to the next window begun, so it is called directly before BeginPopupModal. A font
    // size of 20 asks for 680 by 800.
    FitNextWindowToViewport(ImVec2(34 * f, 40 * f));
}

}  // namespace

std::string WithConfigSuffix(std::string path) {
    const size_t n = std::char_traits<char>::length(kConfigSuffix);
    // The length test comes first because path.size() - n would wrap around for a shorter path.
    // "cam1" becomes "cam1.config" and "cam1.config" stays; the comparison is case-sensitive, so
    // "cam1.CONFIG" gets the suffix too.
    if (path.size() < n || path.compare(path.size() - n, n, kConfigSuffix) != 0) path += kConfigSuffix;
    return path;
}

void LoadCameraConfigFile(CameraEditState& edit) {
    const std::optional<std::string> path = OpenFileDialog(Tr("Load Config..."), ConfigFilter());
    // A cancelled dialog leaves the edit and its last status line alone.
    if (!path) return;
    CameraConfig loaded = edit.edited;
    // Read into copies: a file that fails half-way changes nothing.
    StationCfg station = ReadAppConfig()->station;
    std::string error;
    if (!ReadCameraConfigFile(*path, loaded, &station, edit.applyStation, &error)) {
        edit.statusOk = false;
        edit.statusText = "load failed: " + error;
        return;
    }
    edit.edited = std::move(loaded);
    // Remembered because OK later passes this path on, so the camera is registered under the file
    // it was loaded from.
    edit.configPath = *path;
    // The name, device and mask fields have text buffers of their own, which would go on showing
    // the old values after edited is replaced.
    FillCameraEditBuffers(edit);
    CameraEditorReset.store(true);
    edit.statusOk = true;
    edit.statusText = "config loaded";
    if (!edit.applyStation) return;
    EditAppConfig([&](AppConfig& config) {
        config.station = station;
        // The row takes the new id before the copy is published.
        const DatabaseCallResult stored =
            CallDatabase("UpdateStation", [&](DataBase& db) { db.UpsertStation(config.station); });
        // A failed store does not take the station back: the configuration keeps the one from the
        // file, and only the status line tells that it has no stored copy.
        if (stored.status == DatabaseCallStatus::kFailed) {
            edit.statusOk = false;
            edit.statusText = "config loaded; station not stored: " + stored.error;
        }
    });
}

void SaveCameraConfigFile(CameraEditState& edit) {
    // The proposed file name is made from the camera name, so an empty one is refused before the
    // dialog opens.
    if (edit.edited.name.empty()) {
        edit.statusOk = false;
        edit.statusText = "camera name empty";
        return;
    }
    const std::optional<std::string> chosen = SaveFileDialog(Tr("Save Config..."), ConfigFilter(), CameraConfigDir(),
                                                             SanitizeCameraName(edit.edited.name) + kConfigSuffix);
    if (!chosen) return;
    const std::string path = WithConfigSuffix(*chosen);
    std::string error;
    if (!WriteCameraConfigFile(edit.edited, ReadAppConfig()->station, path, &error)) {
        edit.statusOk = false;
        edit.statusText = "save failed: " + error;
        return;
    }
    // Set only after a successful write, so a failed save keeps the earlier path for OK.
    edit.configPath = path;
    edit.statusOk = true;
    edit.statusText = "saved to " + path;
}

void DrawAddCameraWindow(CameraWindowsState& state) {
    CameraEditState& edit = state.edit;
    SetWindowSize();
    if (!ImGui::BeginPopupModal(Tr("AddCam"), nullptr, 0)) return;
    DrawEditor(edit, &edit.addNotFirstTab, state.footerHeight);
    const float footer_top = ImGui::GetCursorPosY();
    // The config and test rows show on the first tab only. The footer is therefore lower on the
    // other tabs, and the editor takes up the difference one frame later.
    if (!edit.addNotFirstTab) {
        const ImGuiStyle& style = ImGui::GetStyle();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemInnerSpacing.x, style.ItemSpacing.y));
        ConfigButtons(edit);
        TestButtons(edit, true);
        ImGui::PopStyleVar();
        StatusLine(edit.statusText, edit.statusOk, "%s");
        StreamAndWriteLines(edit);
    }
    if (ImGui::Button(Tr("OK"))) {
        state.addError.clear();
        if (AddCamera(edit.edited, edit.configPath, &state.addError)) {
            ImGui::CloseCurrentPopup();
        } else {
            // AddCamera may have changed edited before it failed, for example by filling in the
            // plugin type, so the text fields are refreshed. The window stays open beneath the
            // error for another try.
            FillCameraEditBuffers(edit);
            ImGui::OpenPopup(Tr("AddErr"));
        }
    }
    ImGui::SameLine();
    if (ImGui::Button(Tr("Cancel"))) ImGui::CloseCurrentPopup();
    state.footerHeight = ImGui::GetCursorPosY() - footer_top;
    // Drawn before EndPopup because the error window is nested in this one: it has to begin in the
    // window where OpenPopup was called.
    ErrorWindow("AddErr", "Fail to Add Camera", state.addError);
    ImGui::EndPopup();
}

void DrawCameraSettingsWindow(CameraWindowsState& state) {
    CameraEditState& edit = state.edit;
    SetWindowSize();
    if (!ImGui::BeginPopupModal(Tr("Camera Settings"), nullptr, 0)) return;
    ImGui::TextUnformatted(Tr("Config"));
    // These buttons sit above the editor, so their height is already gone from the space
    // DrawEditor measures and is not part of the footer.
    ConfigButtons(edit);
    StatusLine(edit.statusText, edit.statusOk, "%s");
    ImGui::Separator();
    DrawEditor(edit, &edit.settingsNotFirstTab, state.footerHeight);
    const float footer_top = ImGui::GetCursorPosY();
    if (!edit.settingsNotFirstTab) {
        TestButtons(edit, false);
        StreamAndWriteLines(edit);
    }
    if (ImGui::Button(Tr("OK"))) {
        // Checked in order: the two required fields, then the selection. Each failure picks its
        // own error window, and only ParamErr carries the note that the settings were kept.
        if (edit.edited.name.empty() || edit.edited.device.empty()) {
            state.addError = edit.edited.name.empty() ? "camera name empty" : "camera device empty";
            ImGui::OpenPopup(Tr("AddErr"));
        } else if (!SelectedCamera) {
            state.paramError = "no camera selected";
            ImGui::OpenPopup(Tr("ParamErr"));
        } else {
            // The old settings come from the running camera at the moment of OK, not from when the
            // window was opened.
            const CameraConfig old = SelectedCamera->Config();
            std::string error;
            if (ApplyCameraConfigChange(edit.edited, old, edit.configPath, &error)) {
                ImGui::CloseCurrentPopup();
            } else {
                spdlog::error("ApplyCameraConfigChange failed: {}", error);
                // Nothing of the edit was kept: the editor shows the settings the camera has.
                if (SelectedCamera) edit.edited = SelectedCamera->Config();
                FillCameraEditBuffers(edit);
                // Asks the editor to start afresh, as after loading a file, because edited was
                // replaced from outside it.
                CameraEditorReset.store(true);
                state.paramError = error;
                ImGui::OpenPopup(Tr("ParamErr"));
            }
        }
    }
    ImGui::SameLine();
    if (ImGui::Button(Tr("Cancel"))) ImGui::CloseCurrentPopup();
    state.footerHeight = ImGui::GetCursorPosY() - footer_top;
    ErrorWindow("ParamErr", "Fail to Change Camera Settings", state.paramError, kSettingsKeptNote);
    ErrorWindow("AddErr", "Fail to Add Camera", state.addError);
    ImGui::EndPopup();
}

void DrawDeleteCameraWindow(CameraWindowsState& state) {
    if (!ImGui::BeginPopupModal(Tr("Delete Camera"), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // A failed delete leaves the window open with deleteError set, so the next frame takes this
    // branch instead of the confirmation. OK must clear the text, or the next delete would open on
    // the old error.
    if (!state.deleteError.empty()) {
        // Only "OK": a second confirmation would hit the camera selected now.
        ImGui::TextColored(kErrorColour, "%s", state.deleteError.c_str());
        if (ImGui::Button(Tr("OK"))) {
            state.deleteError.clear();
            ImGui::CloseCurrentPopup();
        }
    } else if (SelectedCamera) {
        ImGui::Text(Tr("Confirm to delete camera %s ?"), SelectedCamera->Config().name.c_str());
        if (ImGui::Button(Tr("OK"))) {
            // The camera is passed by value, so DeleteCamera holds its own reference when it
            // resets SelectedCamera.
            if (DeleteCamera(SelectedCamera, &state.deleteError)) ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button(Tr("Cancel"))) ImGui::CloseCurrentPopup();
    } else {
        // Without a selection there is nothing to confirm, so the window closes itself.
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
