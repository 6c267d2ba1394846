#pragma once
// Loading plug-in libraries: dlopen on POSIX, LoadLibraryEx on Windows.
#include <string>

namespace platform {

// Opaque handle of a loaded library; null when loading failed.
using LibraryHandle = void*;

// Loads the library at an absolute path. On failure returns null and fills
// `error` with the system's text.
LibraryHandle LoadLibraryFile(const std::string& path, std::string* error);

// Looks up an exported symbol; null when absent.
void* FindSymbol(LibraryHandle library, const char* name);

void UnloadLibrary(LibraryHandle library);

// The platform's suffix of a shared library: ".so" or ".dll".
const char* SharedLibrarySuffix();

}  // namespace platform
