#pragma once
// The typed device field never shows a stream password: the buffer holds the
// redacted URL, and a commit that still carries "***" keeps the stored one.
#include <string>

#include "records/camera_config.h"

// Replaces a buffer that shows `config.device` in clear by its redacted form.
void RedactDeviceBuffer(const CameraConfig& config, char* deviceBuffer);

// Stores the buffer's text as `config.device` (the stored password kept for
// "***") and shows the redacted result in the buffer.
void CommitDeviceBuffer(CameraConfig& config, char* deviceBuffer);

// `typed` with its password "***" replaced by the password of `stored`.
std::string KeepStoredPassword(const std::string& typed, const std::string& stored);
