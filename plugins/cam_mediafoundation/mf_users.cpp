/*
 * Keeps Media Foundation running while at least one reference exists in the process, and COM
 * joined while a thread holds one. Adding joins COM on the thread's first reference and then
 * raises the shared count; removing undoes this in reverse order. References must be given back on
 * the thread that took them, because the per-thread count decides whether a removal has any
 * effect.
 */
#include "plugins/cam_mediafoundation/mf_users.h"

#include <mutex>

#include "plugins/common/plugin_log.h"

namespace mf {
namespace {

std::mutex g_users_mutex;
int g_users = 0;  // guarded by g_users_mutex
thread_local int t_references = 0;
thread_local bool t_com_joined = false;

}  // namespace

bool AddMediaFoundationUser(MediaFoundationApi& api) {
    if (t_references == 0) {
        HResult hr = api.InitializeCom();
        if (Failed(hr) && hr != kHrChangedMode) {
            PluginLogPrint(2, "CoInitializeEx failed: 0x%08lx", HrBits(hr));
            return false;
        }
        // In another apartment the thread keeps it; it is never left here.
        t_com_joined = !Failed(hr);
    }
    std::lock_guard<std::mutex> lock(g_users_mutex);
    if (g_users > 0) {
        ++g_users;
        ++t_references;
        return true;
    }
    // Runs under the lock, so another thread cannot count itself in before the start has finished.
    HResult hr = api.Startup();
    if (Failed(hr)) {
        PluginLogPrint(2, "MFStartup failed: 0x%08lx", HrBits(hr));
        // Undoes the COM join only if this call made it; a thread with earlier references still
        // needs it.
        if (t_references == 0 && t_com_joined) {
            api.UninitializeCom();
            t_com_joined = false;
        }
        return false;
    }
    g_users = 1;
    ++t_references;
    return true;
}

void RemoveMediaFoundationUser(MediaFoundationApi& api) {
    if (t_references == 0) return;
    {
        std::lock_guard<std::mutex> lock(g_users_mutex);
        if (g_users > 0 && --g_users == 0) api.Shutdown();
    }
    if (--t_references == 0 && t_com_joined) {
        api.UninitializeCom();
        t_com_joined = false;
    }
}

}  // namespace mf
