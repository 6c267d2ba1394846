#pragma once
// What the camera editor remembers between frames, shared by every page that
// shows it (the Live windows, File Detect, Settings); UI thread only.
#include <imgui.h>

#include "ui/camera_editor/device_discovery.h"
#include "ui/camera_editor/mask_maker.h"

// A path row's buffer belongs to the input that is being edited; the other
// editors draw the same row over a scratch copy of their own record.
struct PathRowBuffer {
    char text[1024] = {};
    ImGuiID owner = 0;  // the input editing `text`, 0 for none
};

struct CameraEditorShared {
    PathRowBuffer dark;
    PathRowBuffer flat;
    CaptureDiscoveryState discovery;
    MaskMakerState maskMaker;
};

// Made on first use, kept until exit.
CameraEditorShared& SharedCameraEditorState();
