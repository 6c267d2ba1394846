#pragma once
// The edit state shared by the Live page's "AddCam" and "Camera Settings"
// windows and the add operation; UI thread only.
#include <string>

#include "records/camera_config.h"
#include "ui/camera_editor/camera_editor.h"

struct CameraEditState {
    CameraConfig edited;
    char nameText[kCameraNameBufferSize] = {};
    char deviceText[kCameraDeviceBufferSize] = {};
    char maskText[kCameraMaskBufferSize] = {};
    std::string configPath;  // the .config file that belongs to the edit
    std::string statusText;  // last load or save
    bool statusOk = true;
    std::string streamText;  // last stream test
    bool streamOk = false;
    std::string writeText;  // last write test
    bool writeOk = false;
    bool applyStation = false;
    bool addNotFirstTab = false;
    bool settingsNotFirstTab = false;
};

// Copies `edited`'s name, device (password shown as "***") and mask into
// the three buffers, each cut at a character boundary to fit.
void FillCameraEditBuffers(CameraEditState& state);

// An edit of `camera`: `edited` is a copy, buffers filled, the editor reset,
// the three messages emptied; `configPath` is the file the running camera
// registered, else the file named after the camera.
void PrepareCameraEdit(CameraEditState& state, const CameraConfig& camera);

// An add: a default record, empty buffers and messages, the editor reset and
// an empty `configPath` (the add names the file after the final name unless
// a file was loaded or saved meanwhile).
void PrepareCameraAdd(CameraEditState& state);
