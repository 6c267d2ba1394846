/*
 * Checks the plugin functions that list devices, formats and controls. Each takes an enumerator
 * and turns what it does into a status, a last error text and a document for the caller. Stub
 * enumerators that return a document, return null or throw drive the different paths, and an
 * exception must come back as a status and never leave the function. A document handed over is
 * released by the caller with free.
 */
#include "plugins/wincam_common/camera_listing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "plugins/common/plugin_error.h"
#include "plugins/common/plugin_exports.h"

namespace {

// Keeps the name Echo was given, which shows that the device argument reached the enumerator.
std::string g_device_seen;
char* Devices() {
    return CopyListing("[{\"id\":\"0\",\"name\":\"Cam\"}]");
}
char* Nothing() {
    return nullptr;
}
char* Throws() {
    throw std::runtime_error("enumeration crashed");
}
char* Echo(const char* device) {
    g_device_seen = device;
    return CopyListing("[]");
}
char* NothingFor(const char*) {
    return nullptr;
}
char* ThrowsOther(const char*) {
    // An int is not a std::exception and has no text of its own, so the expected message is a
    // fixed one.
    throw 42;
}

struct Context : PluginContext {};

TEST(CameraListing, SuccessHandsOverAMallocDocumentAndClearsTheError) {
    Context ctx;
    ctx.last_error = "old failure";
    char* out = nullptr;
    ASSERT_EQ(PluginListDevices(&ctx, &out, &Devices), PLUGIN_OK);
    EXPECT_STREQ(out, "[{\"id\":\"0\",\"name\":\"Cam\"}]");
    EXPECT_EQ(ctx.last_error, "");
    // Freed before out is used again, since the next call overwrites the pointer.
    std::free(out);
    ASSERT_EQ(PluginListFormats(&ctx, "USB Cam", &out, &Echo), PLUGIN_OK);
    EXPECT_EQ(g_device_seen, "USB Cam");
    std::free(out);
}

TEST(CameraListing, FailuresGiveTheirStatusAndText) {
    struct Case {
        const char* label;
        // Lambdas without captures convert to this plain pointer, so one table can hold calls with
        // different parameter lists.
        PluginStatus (*run)(void* ctx, char** out);
        PluginStatus status;
        const char* text;
    };
    const Case cases[] = {
        {"no devices", [](void* c, char** o) { return PluginListDevices(c, o, &Nothing); }, PLUGIN_FAILED,
         "failed to enumerate camera devices"},
        {"no formats", [](void* c, char** o) { return PluginListFormats(c, "0", o, &NothingFor); }, PLUGIN_FAILED,
         "failed to enumerate camera formats"},
        {"no controls", [](void* c, char** o) { return PluginListControls(c, "0", o, &NothingFor); }, PLUGIN_FAILED,
         "failed to enumerate camera controls"},
        {"null device", [](void* c, char** o) { return PluginListFormats(c, nullptr, o, &Echo); },
         PLUGIN_INVALID_ARGUMENT, "invalid list_formats arguments"},
        {"null out", [](void* c, char**) { return PluginListControls(c, "0", nullptr, &Echo); },
         PLUGIN_INVALID_ARGUMENT, "invalid list_controls arguments"},
        {"standard exception", [](void* c, char** o) { return PluginListDevices(c, o, &Throws); }, PLUGIN_EXCEPTION,
         "enumeration crashed"},
        {"other exception", [](void* c, char** o) { return PluginListControls(c, "0", o, &ThrowsOther); },
         PLUGIN_EXCEPTION, "unknown list_controls exception"},
    };
    for (const Case& c : cases) {
        Context ctx;
        char* out = reinterpret_cast<char*>(&ctx);  // must be cleared
        EXPECT_EQ(c.run(&ctx, &out), c.status) << c.label;
        EXPECT_EQ(ctx.last_error, c.text) << c.label;
        // out is left unchecked for bad arguments: the "null out" row passes nullptr in its place,
        // so out keeps its start value there.
        if (c.status != PLUGIN_INVALID_ARGUMENT) {
            EXPECT_EQ(out, nullptr) << c.label;
        }
    }
}

TEST(CameraListing, NullContextReportsOnTheCallingThread) {
    char* out = nullptr;
    EXPECT_EQ(PluginListDevices(nullptr, &out, &Devices), PLUGIN_INVALID_ARGUMENT);
    // With no context to hold it, the text is fetched with a null context too, and before the next
    // failure replaces it.
    EXPECT_STREQ(PluginGetLastError(nullptr), "invalid list_devices arguments");
    EXPECT_EQ(PluginListFormats(nullptr, "0", &out, &Echo), PLUGIN_INVALID_ARGUMENT);
    EXPECT_STREQ(PluginGetLastError(nullptr), "invalid list_formats arguments");
    EXPECT_EQ(out, nullptr);
}

}  // namespace
