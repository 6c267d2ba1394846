/*
 * Brings one CameraEditState into step with the camera about to be edited or added. The record is
 * replaced first, because the text buffers are then copied from `edited`; the shared editor is
 * told to reset and the old messages are dropped.
 */
#include "ui/camera_editor/camera_edit_state.h"

#include <optional>

#include "app/camera_config_files.h"
#include "app/output_registry.h"
#include "capture/redact_url.h"
#include "ui/camera_editor/text_buffer.h"

void FillCameraEditBuffers(CameraEditState& state) {
    CopyToTextBuffer(state.nameText, sizeof state.nameText, state.edited.name);
    // The field never shows a stream password; the editor keeps the stored one.
    CopyToTextBuffer(state.deviceText, sizeof state.deviceText, RedactStreamUrl(state.edited.device));
    CopyToTextBuffer(state.maskText, sizeof state.maskText, state.edited.mask);
}

namespace {

void ClearMessages(CameraEditState& state) {
    state.statusText.clear();
    state.streamText.clear();
    state.writeText.clear();
}

}  // namespace

void PrepareCameraEdit(CameraEditState& state, const CameraConfig& camera) {
    state.edited = camera;
    FillCameraEditBuffers(state);
    CameraEditorReset.store(true);
    ClearMessages(state);
    // A camera that is running may use a file not named after it, so its registered path wins over
    // the derived one.
    std::optional<CameraOutputInfo> live = CameraOutputs().FindLive(camera.id);
    state.configPath = live ? live->config_path : CameraConfigFilePath(state.edited.name);
}

void PrepareCameraAdd(CameraEditState& state) {
    state.edited = CameraConfig{};
    FillCameraEditBuffers(state);
    CameraEditorReset.store(true);
    ClearMessages(state);
    state.configPath.clear();
}
