/*
 * Implements the shared table slots of a plug-in and the copy of its function table into the
 * host's buffer.
 */
#include "plugins/common/plugin_exports.h"

#include <algorithm>
#include <cstdlib>

#include "plugins/common/plugin_log.h"

void PluginSetLog(PluginLogFn callback, void* user) {
    PluginSetLogHook(callback, user);
}

const char* PluginGetLastError(void* ctx) {
    try {
        if (ctx) return static_cast<PluginContext*>(ctx)->last_error.c_str();
        return PluginErrorCStr();
    } catch (...) {
        StorePluginErrorText(PluginThreadError(), "unknown get_last_error exception");
        return PluginErrorCStr();
    }
}

void PluginFreeString(char* text) {
    std::free(text);
}

PluginStatus PluginCopyTable(void* caller, const void* own, uint32_t own_size, const char* failure_text) {
    if (!caller || !own) return SetPluginError(PLUGIN_INVALID_ARGUMENT, failure_text);
    uint32_t preset = 0;
    // The table's type is unknown here, so its size is read from the first four bytes. A preset of
    // 8 gets just the first eight bytes written.
    std::memcpy(&preset, caller, sizeof preset);
    if (preset < 8) return SetPluginError(PLUGIN_INVALID_ARGUMENT, failure_text);
    std::memcpy(caller, own, std::min(preset, own_size));
    ClearPluginError();
    return PLUGIN_OK;
}
