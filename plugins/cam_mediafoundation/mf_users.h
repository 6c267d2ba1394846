#pragma once
// Counting of Media Foundation users: started at the first reference of the
// process and shut down at the last; COM joined per thread and left by the
// thread that joined it. The platform calls come through MediaFoundationApi.
#include "plugins/wincam_common/hresult.h"

namespace mf {

constexpr HResult kHrChangedMode = static_cast<HResult>(0x80010106u);  // RPC_E_CHANGED_MODE

class MediaFoundationApi {
public:
    virtual ~MediaFoundationApi() = default;
    virtual HResult InitializeCom() = 0;  // multithreaded apartment
    virtual void UninitializeCom() = 0;
    virtual HResult Startup() = 0;
    virtual void Shutdown() = 0;
};

bool AddMediaFoundationUser(MediaFoundationApi& api);
// Gives back one reference of the calling thread; nothing when it holds none.
void RemoveMediaFoundationUser(MediaFoundationApi& api);

}  // namespace mf
