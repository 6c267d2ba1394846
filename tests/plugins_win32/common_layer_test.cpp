// The common plug-in layer in a real DLL, loaded under wine.
#include <windows.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "mini_check.h"
#include "platform/dynamic_library.h"
#include "plugins/api/plugin_api.h"

namespace {

// Returns the directory without its last separator, so the caller adds one before the file name.
std::string ModuleDirectory() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, n);
    return text.substr(0, text.find_last_of("\\/"));
}

// Names in the DLL's export directory.
std::set<std::string> ExportedNames(HMODULE module) {
    // A module handle is the address where the image is mapped, so the relative addresses in its
    // headers can be added to it directly.
    auto* base = reinterpret_cast<const unsigned char*>(module);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> names;
    // A zero address means that the image has no export directory, and reading on would take the
    // DOS header for one.
    if (dir.VirtualAddress == 0) return names;
    auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    // This is an array of relative addresses, one for each name, so reaching a name takes two
    // steps from the base. Functions exported by ordinal alone do not appear in it.
    auto* name_rvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.insert(reinterpret_cast<const char*>(base + name_rvas[i]));
    return names;
}

std::string last_log;
void Log(void*, int, const char* message) {
    last_log = message;
}

}  // namespace

int main() {
    int checks = 0;
    std::string error;
    std::string path = ModuleDirectory() + "\\cam_wine_fixture.dll";
    platform::LibraryHandle library = platform::LoadLibraryFile(path, &error);
    ++checks;
    CHECK(library != nullptr);
    if (!library) {
        std::printf("load failed: %s\n", error.c_str());
        return CheckSummary(checks);
    }

    std::set<std::string> names = ExportedNames(static_cast<HMODULE>(library));
    ++checks;
    // An extra export fails this as surely as a missing one. The inner parentheses keep the comma
    // between the braces from splitting the macro's argument.
    CHECK((names == std::set<std::string>{"cam_plugin_get_api_v1", "plugin_info"}));

    auto info = reinterpret_cast<PluginInfoFn>(platform::FindSymbol(library, "plugin_info"));
    auto getter = reinterpret_cast<CameraPluginGetApiFn>(platform::FindSymbol(library, "cam_plugin_get_api_v1"));
    ++checks;
    CHECK(info && getter && info() == info());

    // Size negotiation: only the preset bytes are written, the header states 120.
    unsigned char buffer[128];
    // The buffer is 8 bytes longer than the full table of 120, so the loop below also catches
    // writes beyond the table's end.
    std::memset(buffer, 0xCD, sizeof buffer);
    uint32_t preset = 64;
    std::memcpy(buffer, &preset, 4);
    ++checks;
    CHECK(getter(2, reinterpret_cast<CameraPluginApi*>(buffer)) == PLUGIN_OK);
    uint32_t header[2];
    std::memcpy(header, buffer, 8);
    ++checks;
    CHECK(header[0] == 120 && header[1] == 2);
    bool untouched = true;
    for (size_t i = 64; i < sizeof buffer; ++i) untouched = untouched && buffer[i] == 0xCD;
    ++checks;
    CHECK(untouched);

    CameraPluginApi api{};
    api.struct_size = sizeof api;
    ++checks;
    CHECK(getter(2, &api) == PLUGIN_OK);
    CameraPluginApi small{};
    small.struct_size = 7;
    ++checks;
    // A refused table must be left unfilled, hence the look at set_log.
    CHECK(getter(2, &small) == PLUGIN_INVALID_ARGUMENT && small.set_log == nullptr);
    ++checks;
    CHECK(std::strcmp(api.get_last_error(nullptr), "invalid camera API output table") == 0);
    api.set_log(Log, nullptr);

    void* ctx = nullptr;
    ++checks;
    CHECK(api.create(&ctx) == PLUGIN_OK && ctx);
    ++checks;
    // The device name selects the fixture's behaviour. For a standard exception, its own message
    // becomes the context's error text.
    CHECK(api.open(ctx, "throw-std", 0, 0, 0, "{}") == PLUGIN_EXCEPTION);
    ++checks;
    CHECK(std::strcmp(api.get_last_error(ctx), "open exploded") == 0);
    ++checks;
    // A thrown int carries no message, so the guard's fallback text is expected.
    CHECK(api.open(ctx, "throw-other", 0, 0, 0, "{}") == PLUGIN_EXCEPTION);
    ++checks;
    CHECK(std::strcmp(api.get_last_error(ctx), "unknown open exception") == 0);
    ++checks;
    CHECK(api.open(ctx, "cam0", 0, 0, 0, "{}") == PLUGIN_OK);
    ++checks;
    // The successful open must clear the text left by the exception before it.
    CHECK(std::strcmp(api.get_last_error(ctx), "") == 0);
    ++checks;
    CHECK(last_log == "[wine] opened cam0");

    // Thread texts: a failure on another thread stays there.
    std::string other;
    // The text is kept for each thread, so it is read and copied before this thread ends. The join
    // comes before main reads the copy, so no lock is needed.
    std::thread([&] {
        api.open(nullptr, "cam0", 0, 0, 0, "{}");
        other = api.get_last_error(nullptr);
    }).join();
    ++checks;
    CHECK(other == "invalid open arguments");
    ++checks;
    // The successful create cleared this thread's earlier text, and the other thread's failure
    // must not show here.
    CHECK(std::strcmp(api.get_last_error(nullptr), "") == 0);

    // destroy runs code inside the DLL, so it has to come before the unload. The pointers in api
    // are dead after that.
    api.destroy(ctx);
    platform::UnloadLibrary(library);
    return CheckSummary(checks);
}
