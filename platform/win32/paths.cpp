/*
 * Finds the running program's path and reads environment variables through the wide Windows calls,
 * converting the results to narrow strings. An empty path means failure.
 */
#include "platform/paths.h"

#include <windows.h>

#include <cstdlib>

#include "platform/win32/wide_text.h"

namespace platform {

std::string ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A cut path returns the full buffer size, while a complete one returns its length without
        // the terminator. So 260 of 260 means another try with 520.
        if (n < buffer.size()) {
            buffer.resize(n);
            return FromWide(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ExecutableDirectory() {
    std::string path = ExecutablePath();
    size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return {};
    return path.substr(0, slash);
}

std::optional<std::string> GetEnv(const char* name) {
    if (!name) return std::nullopt;
    const wchar_t* value = _wgetenv(ToWide(name).c_str());
    if (!value) return std::nullopt;
    return FromWide(value);
}

}  // namespace platform
