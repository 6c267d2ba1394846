#pragma once
// The Detection, Image and Tracking tabs: the detector back-end with its
// options and the built-in detector's parameters, within their limits.
#include "records/camera_config.h"
#include "ui/camera_editor/editor_state.h"

void DrawDetectionTab(CameraConfig& config, int helpLanguage);
void DrawImageTab(CameraConfig& config, CameraEditorShared& shared, int helpLanguage);
void DrawTrackingTab(CameraConfig& config, int helpLanguage);

// The limits the Detection and Tracking tabs apply in every frame they draw.
void ApplyDetectionLimits(CameraConfig& config);
void ApplyTrackingLimits(CameraConfig& config);
