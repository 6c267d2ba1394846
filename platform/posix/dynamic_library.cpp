/*
 * Wraps the dlopen family behind an opaque handle in which null means failure. Lookup and unload
 * both accept a null handle, so a caller may pass on a failed load unchecked.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform {

LibraryHandle LoadLibraryFile(const std::string& path, std::string* error) {
    // RTLD_LOCAL keeps one plug-in's symbols from resolving another's.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        // dlerror() clears its message as it returns it, so it is called once and the pointer
        // kept.
        const char* text = dlerror();
        *error = text ? text : "dlopen failed";
    }
    return handle;
}

void* FindSymbol(LibraryHandle library, const char* name) {
    if (!library || !name) return nullptr;
    return dlsym(library, name);
}

void UnloadLibrary(LibraryHandle library) {
    if (library) dlclose(library);
}

const char* SharedLibrarySuffix() {
    return ".so";
}

}  // namespace platform
