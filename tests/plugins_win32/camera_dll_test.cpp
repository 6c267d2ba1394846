// Loads one Windows camera plug-in the way the host does and checks its
// interface on a machine without cameras.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mini_check.h"
#include "platform/dynamic_library.h"
#include "plugins/api/plugin_api.h"

namespace {

// EXPECT raises this before the condition runs, so a failed check counts too, and main passes the
// total to CheckSummary on every way out.
int g_checks = 0;
// The do/while makes the two statements one, so EXPECT takes its own semicolon and can stand under
// an unbraced if.
#define EXPECT(cond) \
    do {             \
        ++g_checks;  \
        CHECK(cond); \
    } while (0)

const std::string kLibrary = VT_CAMERA_LIBRARY;
// A library name other than cam_mediafoundation gets the DirectShow expectations. This must stay
// below kLibrary, because globals in one file are initialised in order.
const bool kMediaFoundation = kLibrary == "cam_mediafoundation";

std::vector<std::string> g_log;
// Copies the text, so the message need not outlive the call. Level 2 with "no cameras" is stored
// as "2 no cameras", and Logged compares that whole line.
void Log(void*, int level, const char* message) {
    g_log.push_back(std::to_string(level) + " " + message);
}
bool Logged(const std::string& line) {
    for (const std::string& l : g_log) {
        if (l == line) return true;
    }
    return false;
}

// Keeps a null pointer from reaching std::string, and makes a null error text fail the checks that
// expect an empty one.
std::string Text(const char* s) {
    return s ? s : "(null)";
}

// start needs a callback that is not null to get past its argument check and reach the failure for
// a missing device.
void NoFrames(void*, const uint8_t*, int32_t, int32_t, int32_t, int32_t) {}

std::string LibraryPath() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path);
    dir.resize(dir.find_last_of("\\/") + 1);
    return dir + kLibrary + ".dll";
}

}  // namespace

int main() {
    std::string error;
    platform::LibraryHandle lib = platform::LoadLibraryFile(LibraryPath(), &error);
    EXPECT(lib != nullptr);
    if (!lib) {
        std::printf("cannot load %s: %s\n", LibraryPath().c_str(), error.c_str());
        return CheckSummary(g_checks);
    }

    // Exports and descriptor.
    auto info = reinterpret_cast<const char* (*)()>(platform::FindSymbol(lib, "plugin_info"));
    auto getter = reinterpret_cast<PluginStatus (*)(uint32_t, CameraPluginApi*)>(
        platform::FindSymbol(lib, "cam_plugin_get_api_v1"));
    EXPECT(info != nullptr);
    EXPECT(getter != nullptr);
    EXPECT(platform::FindSymbol(lib, "vexp_plugin_get_api_v1") == nullptr);
    if (!info || !getter) return CheckSummary(g_checks);
    const std::string expected_info =
        kMediaFoundation ? "{\"category\":\"camera\",\"type\":\"MF\",\"name\":\"Media Foundation Camera\","
                           "\"plugin_version\":\"1.0.0\",\"api_major\":1,\"api_minor\":2,\"min_host_minor\":0}"
                         : "{\"category\":\"camera\",\"type\":\"DSHOW\",\"name\":\"DirectShow Camera\","
                           "\"plugin_version\":\"1.0.0\",\"api_major\":1,\"api_minor\":2,\"min_host_minor\":0}";
    EXPECT(info() == expected_info);
    // This compares addresses, not text: repeated calls must return the same string.
    EXPECT(info() == info());

    // Table getter: whole table, a shorter caller table, and a refused one.
    CameraPluginApi api;
    // Entries that the getter leaves alone then read as null, which the check on scan_file and
    // get_options relies on.
    std::memset(&api, 0, sizeof api);
    api.struct_size = sizeof api;
    EXPECT(getter(2, &api) == PLUGIN_OK);
    EXPECT(api.struct_size == 120 && api.api_minor == 2);
    EXPECT(api.set_log && api.create && api.destroy && api.get_last_error && api.open && api.close && api.start &&
           api.stop && api.list_devices && api.list_formats && api.list_controls && api.free_string);
    EXPECT(api.scan_file == nullptr && api.get_options == nullptr);

    unsigned char partial[120];
    // The fill pattern reveals any write past the 64 bytes that the caller claims to have.
    std::memset(partial, 0xAB, sizeof partial);
    uint32_t preset = 64;
    std::memcpy(partial, &preset, sizeof preset);
    EXPECT(getter(2, reinterpret_cast<CameraPluginApi*>(partial)) == PLUGIN_OK);
    uint32_t written = 0;
    std::memcpy(&written, partial, sizeof written);
    // The getter replaces the caller's 64 with its own full size, so a host can tell that its
    // table was cut short.
    EXPECT(written == 120);
    EXPECT(partial[64] == 0xAB && partial[119] == 0xAB);

    // Read as a little-endian 32-bit size, these bytes say 7, which the getter must refuse.
    unsigned char tiny[8] = {7, 0, 0, 0, 0, 0, 0, 0};
    EXPECT(getter(2, reinterpret_cast<CameraPluginApi*>(tiny)) == PLUGIN_INVALID_ARGUMENT);
    EXPECT(Text(api.get_last_error(nullptr)) == "invalid camera API output table");
    EXPECT(getter(2, nullptr) == PLUGIN_INVALID_ARGUMENT);

    api.set_log(&Log, nullptr);

    // Contexts.
    EXPECT(api.create(nullptr) == PLUGIN_INVALID_ARGUMENT);
    EXPECT(Text(api.get_last_error(nullptr)) == "create output is null");
    void* ctx = nullptr;
    EXPECT(api.create(&ctx) == PLUGIN_OK && ctx != nullptr);
    // The successful create must also clear the text that the refused one left behind.
    EXPECT(Text(api.get_last_error(nullptr)).empty());
    if (!ctx) return CheckSummary(g_checks);

    // Listings on a machine without cameras.
    char* doc = reinterpret_cast<char*>(1);
    // doc starts as a non-null dummy, so finding null afterwards proves that the failing call
    // wrote to it.
    PluginStatus status = api.list_devices(ctx, &doc);
    if (kMediaFoundation) {
        EXPECT(status == PLUGIN_FAILED);
        EXPECT(doc == nullptr);
        EXPECT(Text(api.get_last_error(ctx)) == "failed to enumerate camera devices");
    } else {
        EXPECT(status == PLUGIN_OK);
        EXPECT(doc != nullptr && Text(doc) == "[]");
        EXPECT(Text(api.get_last_error(ctx)).empty());
    }
    // The string belongs to the plug-in's allocator and has to go back through free_string. After
    // a failure doc is null and there is nothing to return.
    if (status == PLUGIN_OK) api.free_string(doc);
    api.free_string(nullptr);

    doc = reinterpret_cast<char*>(1);
    EXPECT(api.list_formats(ctx, "0", &doc) == PLUGIN_FAILED);
    EXPECT(doc == nullptr);
    EXPECT(Text(api.get_last_error(ctx)) == "failed to enumerate camera formats");
    EXPECT(api.list_formats(ctx, "", &doc) == PLUGIN_FAILED);
    EXPECT(api.list_controls(ctx, "USB Camera", &doc) == PLUGIN_FAILED);
    EXPECT(Text(api.get_last_error(ctx)) == "failed to enumerate camera controls");

    EXPECT(api.list_formats(ctx, nullptr, &doc) == PLUGIN_INVALID_ARGUMENT);
    EXPECT(Text(api.get_last_error(ctx)) == "invalid list_formats arguments");
    // Without a context the error text has nowhere of its own to go, so it is read back with a
    // null context.
    EXPECT(api.list_controls(nullptr, "0", &doc) == PLUGIN_INVALID_ARGUMENT);
    EXPECT(Text(api.get_last_error(nullptr)) == "invalid list_controls arguments");
    EXPECT(api.list_devices(ctx, nullptr) == PLUGIN_INVALID_ARGUMENT);
    EXPECT(Text(api.get_last_error(ctx)) == "invalid list_devices arguments");

    // Opening and starting without a device.
    EXPECT(api.open(nullptr, "0", 640, 480, 30, "{}") == PLUGIN_INVALID_ARGUMENT);
    EXPECT(Text(api.get_last_error(nullptr)) == "invalid open arguments");
    EXPECT(api.open(ctx, "0", -1, 480, 30, "{}") == PLUGIN_INVALID_ARGUMENT);
    EXPECT(Text(api.get_last_error(ctx)) == "invalid open arguments");
    // Lines from earlier calls must not satisfy the checks on what this open logs.
    g_log.clear();
    EXPECT(api.open(ctx, "0", 640, 480, 30, "{\"format\":\"MJPEG\",\"gain\":4}") == PLUGIN_FAILED);
    EXPECT(Text(api.get_last_error(ctx)) == "failed to open camera device");
    if (kMediaFoundation) {
        EXPECT(Logged("2 no video capture devices found"));
    } else {
        // The DirectShow plug-in tries RGB24 first and then the native format, so one open logs
        // two failures. Logged searches the whole list, so their order is not checked.
        EXPECT(Logged("3 [cam_directshow] RGB24 graph failed (0x80070490); trying native format"));
        EXPECT(Logged("4 [cam_directshow] Failed to build capture graph: 0x80070490"));
    }
    EXPECT(api.start(ctx, &NoFrames, nullptr) == PLUGIN_FAILED);
    EXPECT(Text(api.get_last_error(ctx)) ==
           (kMediaFoundation ? "failed to start camera capture" : "camera is not ready to start"));
    // The missing callback is reported even though the camera could not start anyway: arguments
    // are checked before the camera's state.
    EXPECT(api.start(ctx, nullptr, nullptr) == PLUGIN_INVALID_ARGUMENT);
    EXPECT(Text(api.get_last_error(ctx)) == "invalid start arguments");

    // Stop and close on a context that never opened are harmless.
    api.stop(ctx);
    // stop counts as a success here and clears the text of the refused start.
    EXPECT(Text(api.get_last_error(ctx)).empty());
    api.close(ctx);
    api.close(ctx);
    EXPECT(Text(api.get_last_error(ctx)).empty());
    api.stop(nullptr);
    api.close(nullptr);
    api.destroy(ctx);
    api.destroy(nullptr);

    // A second context is independent of the first.
    void* second = nullptr;
    EXPECT(api.create(&second) == PLUGIN_OK);
    EXPECT(Text(api.get_last_error(second)).empty());
    api.destroy(second);

    // The DLL stays loaded when main returns, so the callback is withdrawn before g_log is
    // destroyed.
    api.set_log(nullptr, nullptr);
    return CheckSummary(g_checks);
}
