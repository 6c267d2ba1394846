#pragma once
// The Camera, Output, Calibration and Recalibration tabs of the editor.
#include "records/camera_config.h"
#include "ui/camera_editor/editor_state.h"

struct EditorBuffers {
    char* name;
    char* device;
    char* mask;
};

void DrawCameraTab(CameraConfig& config, const EditorBuffers& buffers, CameraEditorShared& shared, int helpLanguage);
void DrawOutputTab(CameraConfig& config, const EditorBuffers& buffers, CameraEditorShared& shared,
                   bool fileDetectionLayout, int helpLanguage);
void DrawCalibrationTab(CameraConfig& config, int helpLanguage);
// Sets `*changed` when a numeric field is left after an edit.
void DrawRecalibrationTab(CameraConfig& config, bool* changed, int helpLanguage);
