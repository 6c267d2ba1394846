/*
 * Moves a library handle between owners, unloading what the target held first and emptying the
 * source so that it cannot unload it again.
 */
#include "plugins/host/plugin_library.h"

PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
    if (this != &other) {
        Release();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

void* PluginLibrary::Symbol(const char* name) const {
    return handle_ ? platform::FindSymbol(handle_, name) : nullptr;
}

void PluginLibrary::Release() {
    if (handle_) platform::UnloadLibrary(handle_);
    handle_ = nullptr;
}
