#pragma once
// Exposure and gain of the Windows cameras: the records of the listing
// document, parsing of the requests in an options text, and reading and
// writing them through a device's control property.
#include <cstdint>
#include <string>

#include "plugins/wincam_common/hresult.h"

// One control as the listing document describes it.
struct CameraControlRange {
    bool supported = false;
    double min = 0;
    double max = 0;
    double step = 1.0;
    double default_value = 0;
    double value = 0;
    bool auto_supported = false;
    bool manual_supported = false;
    bool auto_mode = false;
    const char* unit = nullptr;  // static text; null is written as "raw"
};

// What `open` was asked to set.
struct CameraControlOptions {
    bool exposure_auto_present = false;
    bool exposure_auto = true;
    bool exposure_ms_present = false;
    double exposure_ms = 10.0;
    bool gain_auto_present = false;
    bool gain_auto = true;
    bool gain_present = false;
    double gain = 0.0;
};

// Capability and mode bits of the device's control interfaces.
constexpr int32_t kControlFlagAuto = 1;
constexpr int32_t kControlFlagManual = 2;

// The result of a control that was not attempted (its interface is missing).
constexpr HResult kControlNotAttempted = 1;

// One device property (exposure of IAMCameraControl, gain of IAMVideoProcAmp).
class ControlProperty {
public:
    virtual ~ControlProperty() = default;
    virtual HResult GetRange(int32_t& min, int32_t& max, int32_t& step, int32_t& default_value, int32_t& caps) = 0;
    virtual HResult Get(int32_t& value, int32_t& flags) = 0;
    virtual HResult Set(int32_t value, int32_t flags) = 0;
};

// Device exposure values are log2 seconds; documents and options use milliseconds.
double ExposureToMs(double exponent);
double MsToExposure(double ms);

CameraControlOptions ParseCameraControlOptions(const char* options);
double QuantizeControlValue(double value, double min, double max, double step);

// A null property stands for a missing interface.
CameraControlRange ReadExposureRange(ControlProperty* exposure);
CameraControlRange ReadGainRange(ControlProperty* gain);

// Each returns kControlNotAttempted for a missing interface, else the result
// of GetRange or of Set.
HResult ApplyExposureControl(ControlProperty* exposure, const CameraControlOptions& options);
HResult ApplyGainControl(ControlProperty* gain, const CameraControlOptions& options);

void WriteControlJson(std::string& out, const char* name, const CameraControlRange& range, bool leading_comma);
std::string WriteCameraControlsJson(const CameraControlRange& exposure, const CameraControlRange& gain);
