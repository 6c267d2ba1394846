#pragma once
// Text and GUID conversions between the platform's forms and the camera code's.
#include <windows.h>

#include <string>

#include "plugins/wincam_common/media_guid.h"

// UTF-8 of a UTF-16 text; empty for null, empty input or a failed conversion.
std::string WideToUtf8(const wchar_t* text);
std::string WideToUtf8(const wchar_t* text, int length);
std::wstring Utf8ToWide(const std::string& text);

MediaGuid ToMediaGuid(const GUID& guid);
GUID ToGuid(const MediaGuid& guid);
