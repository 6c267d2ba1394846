/*
 * Reads a file's creation time from its attributes and converts it to the system clock, or gives
 * nullopt when the attributes cannot be read.
 */
#include "platform/file_time.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace platform {

std::optional<std::chrono::system_clock::time_point> FileCreationTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(ToWide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    FILETIME t = data.ftCreationTime;
    // A file system that keeps no creation time reports zero.
    if (t.dwLowDateTime == 0 && t.dwHighDateTime == 0) t = data.ftLastWriteTime;
    // 100-ns ticks since 1601 -> since 1970.
    const long long ticks = (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    const long long since_1970 = ticks - 116444736000000000LL;
    // One second after 1970 began is 10000000 ticks, or 1000000000 ns; the product fits 64 bits
    // until the year 2262.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(since_1970 * 100)));
}

}  // namespace platform
