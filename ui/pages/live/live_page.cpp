/*
 * Runs one frame of the page: repairs the selection, draws the selected camera's toolbar and
 * picture, turns requests into popups and then draws the windows. Edit requests come either from
 * the caller's flag or from the toolbar's button. A window's state is prepared before its popup
 * opens, and the windows are drawn last, so they see this frame's requests.
 */
#include "ui/pages/live/live_page.h"

#include <imgui.h>

#include <algorithm>

#include "app/camera_manager.h"
#include "app/camera_threads.h"
#include "ui/pages/live/camera_sidebar.h"
#include "ui/pages/live/live_toolbar.h"
#include "ui/translation.h"

void KeepSelectionValid() {
    if (!SelectedCamera && !RuntimeCameras.empty()) SelectedCamera = RuntimeCameras.front();
    // The search compares shared pointers, so a camera whose object was replaced counts as gone
    // even if the new object has the same id.
    if (SelectedCamera &&
        std::find(RuntimeCameras.begin(), RuntimeCameras.end(), SelectedCamera) == RuntimeCameras.end())
        SelectedCamera = RuntimeCameras.empty() ? nullptr : RuntimeCameras.front();
}

void DrawCameraList(LivePageState& state, bool* add_request, bool* edit_request, bool* delete_request) {
    DrawCameraSidebar(state.today, add_request, edit_request, delete_request);
}

void DrawLivePage(LivePageState& state, bool add_request, bool edit_request, bool delete_request) {
    KeepSelectionValid();
    CameraWindowsState& windows = state.windows;
    // Held for the frame: a window below may replace or drop the selection.
    const std::shared_ptr<CamPlugin> camera = SelectedCamera;
    // Without a camera, edit and delete requests are dropped, since they have nothing to act on.
    if (camera) {
        const bool stalled = camera->FrameStalled(SteadyNowNs());
        const bool edit_clicked = DrawLiveToolbar(*camera, stalled);
        DrawLivePreview(state.preview, camera, stalled);
        if (edit_request || edit_clicked) {
            PrepareCameraEdit(windows.edit, camera->Config());
            // Opened here and not inside the toolbar's child: ImGui derives a popup's identity
            // from the current ID stack, which must match where the window is drawn.
            ImGui::OpenPopup(Tr("Camera Settings"));
        }
        if (delete_request) {
            // An error left from an earlier attempt would make the window show that error instead
            // of the question.
            windows.deleteError.clear();
            ImGui::OpenPopup(Tr("Delete Camera"));
        }
    } else {
        ImGui::TextDisabled("%s", Tr("No cameras. Add one from the sidebar."));
    }
    if (add_request) {
        PrepareCameraAdd(windows.edit);
        ImGui::OpenPopup(Tr("AddCam"));
    }
    DrawAddCameraWindow(windows);
    DrawCameraSettingsWindow(windows);
    if (SelectedCamera || !windows.deleteError.empty()) DrawDeleteCameraWindow(windows);
}
