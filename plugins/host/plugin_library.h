#pragma once
// Owner of one loaded plug-in library's handle.
#include <string>

#include "platform/dynamic_library.h"

class PluginLibrary {
public:
    PluginLibrary() = default;
    explicit PluginLibrary(platform::LibraryHandle handle) : handle_(handle) {}
    ~PluginLibrary() { Release(); }

    PluginLibrary(PluginLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    PluginLibrary& operator=(PluginLibrary&& other) noexcept;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool empty() const { return handle_ == nullptr; }

    // Null for an empty owner or a missing symbol.
    void* Symbol(const char* name) const;

    // Unloads the library; the owner is empty afterwards.
    void Release();

private:
    platform::LibraryHandle handle_ = nullptr;
};
