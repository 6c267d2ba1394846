#include "program/shutdown_steps.h"

#include "app/camera_manager.h"
#include "app/camera_threads.h"
#include "app/mask_registry.h"
#include "program/lost_display.h"
#include "app/services.h"
#include "ui/main_window.h"

void StopRecalibrationService() {
    if (auto service = CurrentRecalibrationService()) service->Stop(5000);
}

void ReleaseCameras() {
    RuntimeCameras.clear();
    SelectedCamera.reset();
}

void ShutdownUi(GLFWwindow* window) {
    // Without its display the window cannot be closed; the process ends next.
    if (!DisplayLost()) DestroyMainWindow(window);
    ReleaseCameras();
    MaskSnapshots().Clear();
    TakeRecalibrationService().reset();
}
