#pragma once
// Last-error texts and the exception boundary of a plug-in library's entry points.
// A failure is a PluginStatus plus a text: the context's own when the operation
// has one, else the calling thread's.
#include <exception>
#include <string>

#include "plugins/api/plugin_api.h"

// Base of every plug-in context object; `void* ctx` handed to the host is a
// pointer to this base (see PluginContextOf).
struct PluginContext {
    std::string last_error;
};

template <class T>
T* PluginContextOf(void* ctx) {
    return static_cast<T*>(static_cast<PluginContext*>(ctx));
}

// The calling thread's error text, for operations without a usable context.
std::string& PluginThreadError();

// Moves `text` into the thread's text and returns `status` unchanged.
PluginStatus SetPluginError(PluginStatus status, std::string text);
void ClearPluginError();
const char* PluginErrorCStr();

// The text an operation on `ctx` writes: the context's, or the thread's for null.
std::string& PluginErrorSlot(PluginContext* ctx);

// Stores `text` where an operation on `ctx` reports and returns `status`.
PluginStatus PluginFail(PluginContext* ctx, PluginStatus status, std::string text);

// Assignment that cannot throw out of a catch block; on allocation failure the
// slot is emptied instead.
void StorePluginErrorText(std::string& slot, const char* text) noexcept;

// Runs one operation with a status. `body` returns the status and on failure
// has already stored its text (PluginFail); a 0 empties the text. Any exception
// becomes status 6 with its message, or `catch_all` when it carries none.
// Pass a null `ctx` for create, the getter and destroy (the context may be gone).
template <class Body>
PluginStatus PluginGuard(PluginContext* ctx, const char* catch_all, Body&& body) noexcept {
    try {
        PluginStatus status = body();
        if (status == PLUGIN_OK) PluginErrorSlot(ctx).clear();
        return status;
    } catch (const std::exception& e) {
        StorePluginErrorText(PluginErrorSlot(ctx), e.what());
    } catch (...) {
        StorePluginErrorText(PluginErrorSlot(ctx), catch_all);
    }
    return PLUGIN_EXCEPTION;
}

// The same boundary for operations without a result (close, stop, destroy).
template <class Body>
void PluginGuardVoid(PluginContext* ctx, const char* catch_all, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        StorePluginErrorText(PluginErrorSlot(ctx), e.what());
    } catch (...) {
        StorePluginErrorText(PluginErrorSlot(ctx), catch_all);
    }
}
