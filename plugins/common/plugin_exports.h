#pragma once
// What every plug-in library's exports and shared table slots are built from.
//
//   extern "C" PLUGIN_EXPORT const char* plugin_info(void) { return kInfo; }
//   extern "C" PLUGIN_EXPORT PluginStatus cam_plugin_get_api_v1(uint32_t, CameraPluginApi* t) {
//     return PluginGetApi(t, "invalid camera API output table",
//                         "unknown camera API getter exception", BuildTable);
//   }
#include <cstdint>
#include <cstring>

#include "plugins/common/plugin_error.h"
#include "plugins/api/plugin_api.h"

// set_log slot: keeps the host's callback for every context and thread.
void PluginSetLog(PluginLogFn callback, void* user);

// get_last_error slot: the context's text, or the calling thread's for null.
const char* PluginGetLastError(void* ctx);

// free_string slot: releases a text from a list_* slot; null is allowed.
void PluginFreeString(char* text);

// Copies min(caller's preset struct_size, own_size) bytes of `own` over the
// caller's table and never writes past the preset size. A null table or a
// preset below 8 gives 1 with `failure_text` in the thread's text.
PluginStatus PluginCopyTable(void* caller, const void* own, uint32_t own_size, const char* failure_text);

// Getter body: `build` returns the library's complete table; its header is
// set to the table's own size and the interface's minor version here.
template <class Api, class Build>
PluginStatus PluginGetApi(Api* caller, const char* failure_text, const char* catch_all, Build&& build) noexcept {
    return PluginGuard(nullptr, catch_all, [&]() -> PluginStatus {
        if (!caller) return SetPluginError(PLUGIN_INVALID_ARGUMENT, failure_text);
        Api own = build();
        own.struct_size = static_cast<uint32_t>(sizeof(Api));
        own.api_minor = PLUGIN_API_MINOR;
        return PluginCopyTable(caller, &own, own.struct_size, failure_text);
    });
}
