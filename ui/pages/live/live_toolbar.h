#pragma once
// The strip above the live picture: the camera's name, frame rate, state and
// type badges, and the Pause/Resume, Edit and Output buttons.
#include "capture/cam_plugin.h"

// Draws the "##cam_toolbar" child. A stalled camera shows "0 FPS" (its
// measured rate moves only with frames). True when Edit was clicked.
bool DrawLiveToolbar(CamPlugin& camera, bool stalled);

// What a camera is doing, as its state badge shows it.
enum class LiveState { kDetecting = 1, kDaytime, kReconnecting, kStopped };
// Retried or stalled: reconnecting; not running or paused: stopped; the day
// gate skipping its frames: daytime; else detecting.
LiveState LiveStateOf(const CamPlugin& camera, bool stalled);

// The type badge's text: the camera type, or "OPENCV" when it is empty.
const char* CameraTypeBadge(const CameraConfig& config);
