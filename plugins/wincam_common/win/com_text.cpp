/*
 * Converts strings between UTF-16 and UTF-8, and GUIDs between the Windows type and MediaGuid.
 * Text conversions measure first and then fill a buffer of that size; null or empty input, or a
 * failed measurement, gives an empty string.
 */
#include "plugins/wincam_common/win/com_text.h"

#include <cstring>
#include <cwchar>

// The byte copies between the two GUID types below depend on equal sizes.
static_assert(sizeof(GUID) == sizeof(MediaGuid));

std::string WideToUtf8(const wchar_t* text, int length) {
    if (!text || length <= 0) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<size_t>(size), '\0');
    // With an explicit length no terminator is counted, so size is exactly the string's length. A
    // different count on the second call discards the result.
    if (WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr) != size) {
        return {};
    }
    return out;
}

std::string WideToUtf8(const wchar_t* text) {
    if (!text) return {};
    return WideToUtf8(text, static_cast<int>(std::wcslen(text)));
}

std::wstring Utf8ToWide(const std::string& text) {
    // MultiByteToWideChar treats a zero length as an error, so empty text returns early.
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

MediaGuid ToMediaGuid(const GUID& guid) {
    MediaGuid out;
    std::memcpy(static_cast<void*>(&out), &guid, sizeof out);
    return out;
}

GUID ToGuid(const MediaGuid& guid) {
    GUID out;
    std::memcpy(static_cast<void*>(&out), &guid, sizeof out);
    return out;
}
