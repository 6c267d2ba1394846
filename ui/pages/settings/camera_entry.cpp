/*
 * Edits a camera's record in place and applies it on request. Loading takes a snapshot and fills
 * the fixed-size text buffers, drawing hands record and buffers to the editor, and saving applies
 * the record against what the camera runs with, then stores the outcome. Snapshot, buffers and
 * record have to stay in step, and CameraEditorReset is raised whenever they were replaced.
 */
#include "ui/pages/settings/camera_entry.h"

#include <imgui.h>
#include <spdlog/spdlog.h>

#include <string>

#include "app/app_state.h"
#include "app/camera_manager.h"
#include "app/camera_threads.h"
#include "app/database_call.h"
#include "app/published_app_config.h"
#include "ui/camera_editor/text_buffer.h"
#include "ui/translation.h"
#include "ui/widgets.h"

namespace {

void FillBuffers(CameraEntryState& state, const CameraConfig& record) {
    CopyToTextBuffer(state.name, sizeof state.name, record.name);
    CopyToTextBuffer(state.device, sizeof state.device, record.device);
    CopyToTextBuffer(state.mask, sizeof state.mask, record.mask);
}

// The configuration the camera runs with: its running object's, else its
// record as first loaded this run, else the snapshot.
CameraConfig RunningConfiguration(const CameraEntryState& state, const CameraConfig& record) {
    // A record with a negative id is looked up in neither place, so the snapshot answers for it.
    if (record.id >= 0) {
        for (const auto& camera : RuntimeCameras)
            if (camera && camera->Config().id == record.id) return camera->Config();
        auto first = state.first_loaded.find(record.id);
        if (first != state.first_loaded.end()) return first->second;
    }
    return state.snapshot;
}

}  // namespace

void LoadCameraEntry(CameraEntryState& state, const CameraConfig& record) {
    state.snapshot = record;
    // emplace keeps an existing entry. If camera 3 was first loaded with device A, edited to B and
    // loaded again, the entry still says A, so without a running object a save compares B against
    // A.
    if (record.id >= 0) state.first_loaded.emplace(record.id, record);
    FillBuffers(state, record);
    CameraEditorReset.exchange(true);
}

void DrawCameraEntry(CameraEntryState& state, size_t index, float font_size, float editor_height) {
    // `index` must name an existing camera, here and in SaveCameraEntry.
    DrawCameraConfigEditor(TheAppConfig.cameras[index], state.name, state.device, state.mask, false, editor_height,
                           nullptr);
    ImGui::Spacing();
    const std::string label = std::string("\xEF\x80\x8C ") + Tr("Save Camera");
    if (PrimaryButton(label.c_str(), ImVec2(14.0f * font_size, 0.0f))) SaveCameraEntry(state, index);
}

bool SaveCameraEntry(CameraEntryState& state, size_t index) {
    CameraConfig candidate = TheAppConfig.cameras[index];
    // A copy: the apply may grow the camera list.
    const CameraConfig previous = RunningConfiguration(state, candidate);
    std::string error;
    const bool applied = ApplyCameraConfigChange(candidate, previous, {}, &error);
    const CameraConfig& result = applied ? candidate : previous;
    EditAppConfig([&](AppConfig& config) {
        // The bound is tested on the list being edited, because the apply ran since the record was
        // read.
        if (index < config.cameras.size()) config.cameras[index] = result;
    });
    state.snapshot = result;
    if (applied) {
        // Unlike the load, a successful save overwrites the entry, since this record is now what
        // the camera runs with.
        if (result.id >= 0) state.first_loaded.insert_or_assign(result.id, result);
    } else {
        // The buffers hold the rejected text and must return to the restored record.
        FillBuffers(state, result);
        SetDatabaseError(error);
        spdlog::error("SettingsPanel save camera failed: {}", error);
    }
    // Raised after success and failure alike, as both write a record back under the editor.
    CameraEditorReset.exchange(true);
    return applied;
}
