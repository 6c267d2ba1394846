#pragma once
// A camera's name made safe as one file-name component.
#include <string>
#include <string_view>

// Reserved device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9) before the first
// dot, in any letter case.
bool IsReservedDeviceName(std::string_view text);

// Forbidden characters and malformed UTF-8 bytes become '_', trailing spaces
// and dots go, an empty result is "camera", a device name gets a leading '_'.
std::string SanitizeCameraName(std::string_view name);
