#pragma once
// The opening page: the camera list in the sidebar and the selected camera.

struct LivePageState {
    void Reset() { *this = LivePageState{}; }
};

// Sidebar: sets a request to true when the operator asks to add a camera,
// edit the selected one or delete it.
void DrawCameraList(LivePageState& state, bool* add_request, bool* edit_request, bool* delete_request);
// Opens its dialogs for the requests of the same frame.
void DrawLivePage(LivePageState& state, bool add_request, bool edit_request, bool delete_request);
