#pragma once
// Bringing a sky image into the session: from a file or a running camera.
#include <string>

#include "imaging/image.h"

struct CalibrationPage;

// Replaces the session's three images with `bgr`; on false the session keeps
// its image and `error` (when given) says why.
bool SetSessionImage(CalibrationPage& page, Image bgr, std::string* error);
// Loads an image file; the status line tells the outcome.
bool OpenImageFile(CalibrationPage& page, const std::string& path);
// Takes the selected camera's newest frame; the status line tells the outcome.
void CaptureLiveFrame(CalibrationPage& page);
