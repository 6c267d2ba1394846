#pragma once
// A camera's entry on the Settings page: the camera editor over the camera's
// record in TheAppConfig, edited in place and published by "Save Camera",
// which applies it to the running camera.
#include <cstddef>
#include <cstdint>
#include <map>

#include "records/camera_config.h"
#include "ui/camera_editor/camera_editor.h"

struct CameraEntryState {
    // The record as loaded into the editor, or as the last save applied it.
    CameraConfig snapshot;
    char name[kCameraNameBufferSize] = {};
    char device[kCameraDeviceBufferSize] = {};
    char mask[kCameraMaskBufferSize] = {};
    // Each stored camera's record as first loaded this run: what a camera
    // without a running object last ran with.
    std::map<int32_t, CameraConfig> first_loaded;
};

// Takes `record` as the entry's snapshot, fills the buffers and tells the
// editor that another record was loaded.
void LoadCameraEntry(CameraEntryState& state, const CameraConfig& record);

// The editor over camera `index` of TheAppConfig (`editor_height` for its
// tabs) and the "Save Camera" button.
void DrawCameraEntry(CameraEntryState& state, size_t index, float font_size, float editor_height);

// Applies camera `index` of TheAppConfig to its running camera, comparing
// against what that camera runs with (so a device change made before
// switching entries still resets the calibration). On failure the record and
// buffers return to that configuration and the error goes to
// LastDatabaseError and the log. True on success.
bool SaveCameraEntry(CameraEntryState& state, size_t index);
