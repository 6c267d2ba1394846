/*
 * Turns exposure and gain requests into device settings, and device ranges into JSON. Options text
 * is parsed into a record whose present flags separate a request from a default; the apply
 * functions check that record against the device's range and capabilities before setting anything.
 * The read functions fill range records that the JSON writers print. Exposure is converted between
 * milliseconds and the device's power-of-two scale on the way in and out, while gain passes
 * through in device units.
 */
#include "plugins/wincam_common/camera_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugins/common/plugin_text.h"

namespace {

void ParseFlag(const char* options, const char* key, bool& present, bool& value) {
    const char* v = FindOptionValue(options, key);
    if (!v) return;
    // Only the leading letters are compared, so text following the word is ignored. Any other
    // value leaves both the present flag and the default untouched.
    if (std::strncmp(v, "true", 4) == 0) {
        present = true;
        value = true;
    } else if (std::strncmp(v, "false", 5) == 0) {
        present = true;
        value = false;
    }
}

void ParseNumber(const char* options, const char* key, bool& present, double& value) {
    const char* v = FindOptionValue(options, key);
    if (!v) return;
    char* end = nullptr;
    double number = std::strtod(v, &end);
    // An end equal to v means no digits were read. strtod also accepts "inf" and "nan", which the
    // finite test turns away, leaving the request absent.
    if (end != v && std::isfinite(number)) {
        present = true;
        value = number;
    }
}

void AppendNumber(std::string& out, double value) {
    char buf[64];
    // Twelve significant digits without trailing zeros: an exponent of -13 becomes 0.1220703125 ms
    // and prints in full.
    std::snprintf(buf, sizeof buf, "%.12g", value);
    out += buf;
}

void AppendBool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

}  // namespace

// Computes 1000 * 2^exponent, so -3 gives 125 ms. The cast drops any fraction; the callers here
// pass whole device values.
double ExposureToMs(double exponent) {
    return std::ldexp(1000.0, static_cast<int>(exponent));
}

// Inverse of ExposureToMs: 125 ms gives -3. The argument must be above zero for a finite result,
// which ApplyControl ensures.
double MsToExposure(double ms) {
    return std::log2(ms / 1000.0);
}

CameraControlOptions ParseCameraControlOptions(const char* options) {
    CameraControlOptions out;
    if (!options) return out;
    ParseFlag(options, "exposure_auto", out.exposure_auto_present, out.exposure_auto);
    ParseNumber(options, "exposure_ms", out.exposure_ms_present, out.exposure_ms);
    ParseFlag(options, "gain_auto", out.gain_auto_present, out.gain_auto);
    ParseNumber(options, "gain", out.gain_present, out.gain);
    return out;
}

double QuantizeControlValue(double value, double min, double max, double step) {
    // Clamp, snap to the grid counted from min, then clamp again, since rounding up can pass max
    // when the range is no multiple of the step. With min 0, max 10 and step 4, a value of 10
    // rounds to 12 and comes back as 10.
    double v = std::max(std::min(value, max), min);
    if (!(step > 0)) return v;
    double k = std::round((v - min) / step);  // halves away from zero
    v = min + k * step;
    return std::max(std::min(v, max), min);
}

CameraControlRange ReadExposureRange(ControlProperty* exposure) {
    CameraControlRange r;
    r.unit = "ms";
    if (!exposure) return r;
    int32_t min = 0, max = 0, step = 0, def = 0, caps = 0;
    // A failed query returns a record with supported false and only the unit filled in.
    if (Failed(exposure->GetRange(min, max, step, def, caps))) return r;
    r.supported = true;
    r.min = ExposureToMs(min);
    r.max = ExposureToMs(max);
    r.default_value = ExposureToMs(def);
    // The step shown is the distance from the default to one device step above it.
    int64_t n = static_cast<int64_t>(std::max(step, 1)) + def;
    // Milliseconds double with each exponent, so the step depends on where it is measured: default
    // -5 and device step 1 give 62.5 - 31.25 = 31.25 ms. The sum is 64-bit so that it cannot
    // overflow before being capped at max.
    double upper = ExposureToMs(static_cast<double>(std::min<int64_t>(n, max)));
    r.step = std::fabs(upper - r.default_value);
    // A default already at max gives a distance of zero, so a small positive step is substituted.
    // The negated test catches NaN as well.
    if (!(r.step > 0.001)) r.step = 0.001;
    r.auto_supported = (caps & kControlFlagAuto) != 0;
    r.manual_supported = (caps & kControlFlagManual) != 0;
    int32_t value = 0, flags = 0;
    if (!Failed(exposure->Get(value, flags))) {
        r.value = ExposureToMs(value);
        r.auto_mode = (flags & kControlFlagAuto) != 0;
    } else {
        // The control still counts as supported when only its current value is unreadable; the
        // default stands in and auto_mode stays false.
        r.value = r.default_value;
    }
    return r;
}

CameraControlRange ReadGainRange(ControlProperty* gain) {
    CameraControlRange r;
    r.unit = "raw";
    if (!gain) return r;
    int32_t min = 0, max = 0, step = 0, def = 0, caps = 0;
    if (Failed(gain->GetRange(min, max, step, def, caps))) return r;
    r.supported = true;
    r.min = min;
    r.max = max;
    r.default_value = def;
    // Gain needs no conversion, but a zero or negative device step is raised to 1.
    r.step = std::max(step, 1);
    r.auto_supported = (caps & kControlFlagAuto) != 0;
    r.manual_supported = (caps & kControlFlagManual) != 0;
    int32_t value = 0, flags = 0;
    if (!Failed(gain->Get(value, flags))) {
        r.value = value;
        r.auto_mode = (flags & kControlFlagAuto) != 0;
    } else {
        r.value = def;
    }
    return r;
}

namespace {

enum class ControlKind { kExposure, kGain };

// Automatic wins when both modes are requested and the device offers it; a manual value is then
// ignored. If automatic is requested but not offered, a manual value can still apply. When neither
// applies, nothing is set and the successful GetRange result is returned.
HResult ApplyControl(ControlProperty* property, ControlKind kind, bool auto_requested, bool manual_present,
                     double manual_value) {
    if (!property) return kControlNotAttempted;
    int32_t min = 0, max = 0, step = 0, def = 0, caps = 0;
    HResult hr = property->GetRange(min, max, step, def, caps);
    if (Failed(hr)) return hr;
    if (auto_requested && (caps & kControlFlagAuto)) {
        // Automatic mode re-applies the current value with the automatic flag.
        int32_t value = def, flags = 0;
        // A failed Get may have altered value, so the default is put back.
        if (Failed(property->Get(value, flags))) value = def;
        return property->Set(value, kControlFlagAuto);
    }
    if (manual_present && (caps & kControlFlagManual)) {
        double target = manual_value;
        if (kind == ControlKind::kExposure) {
            // The logarithm needs a positive finite number; anything else selects the device's
            // minimum exposure.
            double ms = (manual_value > 0 && std::isfinite(manual_value)) ? manual_value : ExposureToMs(min);
            target = MsToExposure(ms);
        }
        // Rounding happens on the exponent, not on milliseconds. A request for 10 ms is about
        // -6.64; with min -13 and step 1 it becomes -7, which is 7.8125 ms.
        double q = QuantizeControlValue(target, min, max, std::max(step, 1));
        return property->Set(static_cast<int32_t>(std::lround(q)), kControlFlagManual);
    }
    return hr;
}

}  // namespace

HResult ApplyExposureControl(ControlProperty* exposure, const CameraControlOptions& o) {
    // exposure_auto defaults to true, so the present flag must be tested too, or options without
    // the key would request automatic mode.
    return ApplyControl(exposure, ControlKind::kExposure, o.exposure_auto_present && o.exposure_auto,
                        o.exposure_ms_present, o.exposure_ms);
}

HResult ApplyGainControl(ControlProperty* gain, const CameraControlOptions& o) {
    return ApplyControl(gain, ControlKind::kGain, o.gain_auto_present && o.gain_auto, o.gain_present, o.gain);
}

void WriteControlJson(std::string& out, const char* name, const CameraControlRange& r, bool leading_comma) {
    if (leading_comma) out += ',';
    out += '"';
    out += JsonEscape(name);
    out += "\":{\"supported\":";
    AppendBool(out, r.supported);
    out += ",\"min\":";
    AppendNumber(out, r.min);
    out += ",\"max\":";
    AppendNumber(out, r.max);
    out += ",\"step\":";
    AppendNumber(out, r.step);
    out += ",\"default\":";
    AppendNumber(out, r.default_value);
    out += ",\"value\":";
    AppendNumber(out, r.value);
    out += ",\"auto_supported\":";
    AppendBool(out, r.auto_supported);
    out += ",\"manual_supported\":";
    AppendBool(out, r.manual_supported);
    out += ",\"auto\":";
    AppendBool(out, r.auto_mode);
    out += ",\"unit\":\"";
    out += JsonEscape(r.unit ? r.unit : "raw");
    out += "\"}";
}

std::string WriteCameraControlsJson(const CameraControlRange& exposure, const CameraControlRange& gain) {
    std::string out = "{";
    // Only the second member takes a leading comma, giving {"exposure":{...},"gain":{...}}.
    WriteControlJson(out, "exposure", exposure, false);
    WriteControlJson(out, "gain", gain, true);
    out += '}';
    return out;
}
