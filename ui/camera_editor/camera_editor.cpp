#include "ui/camera_editor/camera_editor.h"

#include <imgui.h>

std::atomic<bool> CameraEditorReset{false};

void DrawCameraConfigEditor(CameraConfig& record, char* nameBuffer, char* deviceBuffer, char* maskBuffer,
                            bool fileDetectionLayout, float contentHeight, bool* nonFirstTabShown) {
    (void)nameBuffer;
    (void)deviceBuffer;
    (void)maskBuffer;
    (void)fileDetectionLayout;
    (void)contentHeight;
    ImGui::PushID(&record);
    CameraEditorReset.exchange(false);
    if (nonFirstTabShown) *nonFirstTabShown = false;
    ImGui::PopID();
}
