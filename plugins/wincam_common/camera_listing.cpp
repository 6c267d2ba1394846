/*
 * Runs a camera listing producer behind shared argument checks and an exception guard, and hands
 * its text to the caller. The three list operations differ only in their names, failure texts and
 * device argument, and all go through RunListing. CopyListing makes the kind of C-heap text that
 * producers return.
 */
#include "plugins/wincam_common/camera_listing.h"

#include <cstdlib>
#include <cstring>

#include "plugins/common/plugin_error.h"

namespace {

template <class Produce>
PluginStatus RunListing(void* ctx, bool args_ok, char** out, const char* name, const char* failure, Produce&& produce) {
    const std::string invalid = std::string("invalid ") + name + " arguments";
    // With no context to record on, this error goes to SetPluginError, before the guard is
    // entered.
    if (!ctx) return SetPluginError(PLUGIN_INVALID_ARGUMENT, invalid);
    auto* context = static_cast<PluginContext*>(ctx);
    const std::string catch_all = std::string("unknown ") + name + " exception";
    return PluginGuard(context, catch_all.c_str(), [&]() -> PluginStatus {
        // Bad arguments leave the output untouched. Once they pass, it is nulled before the
        // producer runs, so a failure or exception never leaves a stale pointer.
        if (!args_ok || !out) return PluginFail(context, PLUGIN_INVALID_ARGUMENT, invalid);
        *out = nullptr;
        char* text = produce();
        // Null is the producer's one failure signal, hence the fixed failure text.
        if (!text) return PluginFail(context, PLUGIN_FAILED, failure);
        *out = text;
        return PLUGIN_OK;
    });
}

}  // namespace

PluginStatus PluginListDevices(void* ctx, char** out, DeviceListProducer producer) {
    return RunListing(ctx, true, out, "list_devices", "failed to enumerate camera devices", [&] { return producer(); });
}

PluginStatus PluginListFormats(void* ctx, const char* device, char** out, DeviceQueryProducer producer) {
    // Only null is refused here; an empty device name reaches the producer.
    return RunListing(ctx, device != nullptr, out, "list_formats", "failed to enumerate camera formats",
                      [&] { return producer(device); });
}

PluginStatus PluginListControls(void* ctx, const char* device, char** out, DeviceQueryProducer producer) {
    return RunListing(ctx, device != nullptr, out, "list_controls", "failed to enumerate camera controls",
                      [&] { return producer(device); });
}

char* CopyListing(const std::string& document) {
    // The extra byte holds the terminator, which the copy takes along from c_str().
    char* text = static_cast<char*>(std::malloc(document.size() + 1));
    if (!text) return nullptr;
    std::memcpy(text, document.c_str(), document.size() + 1);
    return text;
}
