#pragma once
// The opening page: the camera list in the sidebar and the selected camera's
// toolbar and live picture, with the windows that add, edit and delete cameras.
#include "ui/pages/live/camera_windows.h"
#include "ui/pages/live/live_preview.h"
#include "ui/pages/live/today_counts.h"

struct LivePageState {
    CameraWindowsState windows;
    TodayCounts today;
    LivePreview preview;  // kept across camera switches and pages
    void Reset() { *this = LivePageState{}; }
};

// Sidebar: sets a request to true when the operator asks to add a camera,
// edit the selected one or delete it.
void DrawCameraList(LivePageState& state, bool* add_request, bool* edit_request, bool* delete_request);
// Opens its windows for the requests of the same frame.
void DrawLivePage(LivePageState& state, bool add_request, bool edit_request, bool delete_request);

// Keeps SelectedCamera on a runtime camera: the first one when it is empty or
// no longer listed, none when the list is empty.
void KeepSelectionValid();
