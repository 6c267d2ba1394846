/*
 * Binds the user counting of mf_users.h to the real COM and Media Foundation calls, through one
 * process-wide adapter object.
 */
#include "plugins/cam_mediafoundation/win/mf_startup.h"

#include <mfapi.h>
#include <objbase.h>

#include "plugins/cam_mediafoundation/mf_users.h"

namespace {

class PlatformMediaFoundation : public mf::MediaFoundationApi {
public:
    // S_FALSE, for a thread already in this apartment, still needs its CoUninitialize;
    // RPC_E_CHANGED_MODE must not get one.
    HResult InitializeCom() override { return CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void UninitializeCom() override { CoUninitialize(); }
    HResult Startup() override { return MFStartup(MF_VERSION, MFSTARTUP_LITE); }
    void Shutdown() override { MFShutdown(); }
};

PlatformMediaFoundation g_platform;

}  // namespace

bool MediaFoundationStartup() {
    return mf::AddMediaFoundationUser(g_platform);
}

void MediaFoundationShutdown() {
    mf::RemoveMediaFoundationUser(g_platform);
}
