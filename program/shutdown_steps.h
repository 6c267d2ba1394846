#pragma once
// Shut-down steps 3 and 4 (1 and 2 are StopCameras and JoinMeteorWorker).
struct GLFWwindow;

// Stops the recalibration service, when there is one, with a 5 s time-out.
void StopRecalibrationService();

// Drops every reference to a camera object. A camera destroyed later, by
// static destruction, would call into a plug-in library already unloaded.
void ReleaseCameras();

// Closes the window, releases the runtime cameras and destroys the
// recalibration service.
void ShutdownUi(GLFWwindow* window);
