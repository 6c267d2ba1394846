/*
 * Wraps the Windows module calls behind an opaque handle in which null means failure, and turns
 * the last error code into text. Lookup and unload accept a null handle.
 */
#include "platform/dynamic_library.h"

#include <windows.h>

namespace platform {

namespace {
std::string LastErrorText() {
    // Read first, because later calls may overwrite the thread's last error.
    DWORD code = GetLastError();
    char* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast; LocalFree must release it.
    DWORD size =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text = size && buffer ? std::string(buffer, size) : "error " + std::to_string(code);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}
}  // namespace

LibraryHandle LoadLibraryFile(const std::string& path, std::string* error) {
    // The flag makes Windows look for the library's own dependencies in its folder; it requires an
    // absolute path.
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module && error) *error = LastErrorText();
    return reinterpret_cast<LibraryHandle>(module);
}

void* FindSymbol(LibraryHandle library, const char* name) {
    if (!library || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void UnloadLibrary(LibraryHandle library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

const char* SharedLibrarySuffix() {
    return ".dll";
}

}  // namespace platform
