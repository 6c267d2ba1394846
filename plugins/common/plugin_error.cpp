/*
 * Keeps error texts in one of two slots, the context's last_error or, without a context, a string
 * of the calling thread. Setters hand the status back so a failing call can report and return in
 * one statement.
 */
#include "plugins/common/plugin_error.h"

#include <utility>

std::string& PluginThreadError() {
    // One text per thread, so a failure on one thread never overwrites another's.
    thread_local std::string text;
    return text;
}

PluginStatus SetPluginError(PluginStatus status, std::string text) {
    PluginThreadError() = std::move(text);
    return status;
}

void ClearPluginError() {
    PluginThreadError().clear();
}

// The pointer is valid until this thread's text is next changed or the thread ends.
const char* PluginErrorCStr() {
    return PluginThreadError().c_str();
}

std::string& PluginErrorSlot(PluginContext* ctx) {
    return ctx ? ctx->last_error : PluginThreadError();
}

PluginStatus PluginFail(PluginContext* ctx, PluginStatus status, std::string text) {
    PluginErrorSlot(ctx) = std::move(text);
    return status;
}

// Copying may need memory; if that fails the text is dropped, so nothing escapes from an error
// path.
void StorePluginErrorText(std::string& slot, const char* text) noexcept {
    try {
        slot.assign(text ? text : "");
    } catch (...) {
        slot.clear();
    }
}
