#include "plugins/cam_mediafoundation/win/mf_startup.h"

#include <mfapi.h>
#include <objbase.h>

#include <mutex>

#include "plugins/cam_directshow/hresult.h"
#include "plugins/cam_directshow/plugin_common_bridge.h"

namespace {

std::mutex g_mf_users_mutex;
int g_mf_users = 0;  // guarded by g_mf_users_mutex
thread_local int t_references = 0;
thread_local bool t_com_initialized = false;

}  // namespace

bool MediaFoundationStartup() {
  if (t_references == 0) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
      PluginLogPrint(2, "CoInitializeEx failed: 0x%08lx", HrBits(hr));
      return false;
    }
    // In another apartment the thread keeps it and never leaves it here.
    t_com_initialized = SUCCEEDED(hr);
  }
  std::lock_guard<std::mutex> lock(g_mf_users_mutex);
  if (g_mf_users > 0) {
    ++g_mf_users;
    ++t_references;
    return true;
  }
  HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_LITE);
  if (FAILED(hr)) {
    PluginLogPrint(2, "MFStartup failed: 0x%08lx", HrBits(hr));
    if (t_references == 0 && t_com_initialized) {
      CoUninitialize();
      t_com_initialized = false;
    }
    return false;
  }
  g_mf_users = 1;
  ++t_references;
  return true;
}

void MediaFoundationShutdown() {
  if (t_references == 0) return;
  {
    std::lock_guard<std::mutex> lock(g_mf_users_mutex);
    if (g_mf_users > 0 && --g_mf_users == 0) MFShutdown();
  }
  if (--t_references == 0 && t_com_initialized) {
    CoUninitialize();
    t_com_initialized = false;
  }
}
