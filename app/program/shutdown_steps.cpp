/*
 * Runs shut-down steps: the window goes first, then the cameras, mask snapshots and recalibration
 * service.
 */
#include "app/program/shutdown_steps.h"

#include "app/camera_manager.h"
#include "app/camera_threads.h"
#include "app/mask_registry.h"
#include "app/services.h"
#include "ui/main_window.h"

void StopRecalibrationService() {
    // The local shared pointer keeps the service alive throughout Stop, even if the global is
    // emptied meanwhile.
    if (auto service = CurrentRecalibrationService()) service->Stop(5000);
}

void ReleaseCameras() {
    RuntimeCameras.clear();
    SelectedCamera.reset();
}

void ShutdownUi(GLFWwindow* window) {
    DestroyMainWindow(window);
    ReleaseCameras();
    MaskSnapshots().Clear();
    TakeRecalibrationService().reset();
}
