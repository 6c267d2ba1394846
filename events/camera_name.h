#pragma once
// A camera's name made safe as one file-name component.
#include <string>
#include <string_view>

// Reserved device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9) before the first
// dot, in any letter case.
bool IsReservedDeviceName(std::string_view text);

// The longest camera name accepted, in bytes. With the date, the event id and
// the longest suffix, every file name made from it stays far below the usual
// 255-byte limit of a file-name component.
constexpr size_t kMaxCameraNameBytes = 100;

// Forbidden characters and malformed UTF-8 bytes become '_', trailing spaces
// and dots go, an empty result is "camera", a device name gets a leading '_'.
// Longer names are cut to kMaxCameraNameBytes (between UTF-8 sequences).
std::string SanitizeCameraName(std::string_view name);
