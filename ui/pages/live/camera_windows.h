#pragma once
// The Live page's modal windows: "AddCam" and "Camera Settings" over the
// shared camera editor, "Delete Camera", and their error windows. Each is
// drawn every frame in the page's window scope and shows only while open.
#include <string>

#include "ui/camera_editor/camera_edit_state.h"

struct CameraWindowsState {
    CameraEditState edit;
    std::string addError;       // why the last add or settings check failed
    std::string paramError;     // why the last apply failed
    std::string deleteError;    // set: the delete window shows it and only "OK"
    float footerHeight = 0.0f;  // of the rows under the editor, as last drawn
};

void DrawAddCameraWindow(CameraWindowsState& state);
void DrawCameraSettingsWindow(CameraWindowsState& state);
// Drawn while a camera is selected, or while a failed delete is shown.
void DrawDeleteCameraWindow(CameraWindowsState& state);

// The window buttons' actions, also driven by tests.
void LoadCameraConfigFile(CameraEditState& state);
void SaveCameraConfigFile(CameraEditState& state);
// A chosen save path with ".config" appended unless it already ends so.
std::string WithConfigSuffix(std::string path);
