#pragma once
// Exposure and gain through IAMCameraControl and IAMVideoProcAmp of any COM
// object that may expose them (a Media Foundation source, a DirectShow filter).
#include <unknwn.h>

#include "plugins/wincam_common/camera_controls.h"

struct CameraControlResults {
    HRESULT exposure;
    HRESULT gain;
};

CameraControlRange QueryExposureRange(IUnknown* object);
CameraControlRange QueryGainRange(IUnknown* object);
CameraControlResults ApplyCameraControls(IUnknown* object, const CameraControlOptions& options);
