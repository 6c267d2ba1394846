/*
 * Connects the platform-free control code to COM camera objects. WithProperty queries the object
 * for an interface, wraps it as a ControlProperty for the duration of one callback, and releases
 * it afterwards. The query functions run the range readers through it, and ApplyCameraControls
 * runs the setters, keeping one result per control.
 */
#include "plugins/wincam_common/win/com_controls.h"

#include <dshow.h>

namespace {

// One property of IAMCameraControl or IAMVideoProcAmp; both have the same shape.
template <class Interface>
class ComProperty : public ControlProperty {
public:
    // The interface pointer is borrowed: WithProperty owns the reference, so a wrapper must not
    // outlive its callback.
    ComProperty(Interface* api, long property) : api_(api), property_(property) {}
    HResult GetRange(int32_t& min, int32_t& max, int32_t& step, int32_t& def, int32_t& caps) override {
        long mn = 0, mx = 0, st = 0, df = 0, cp = 0;
        HRESULT hr = api_->GetRange(property_, &mn, &mx, &st, &df, &cp);
        // The interfaces write to long, hence the locals. They are copied out even on failure, so
        // callers must check the result before using them.
        min = mn, max = mx, step = st, def = df, caps = cp;
        return hr;
    }
    HResult Get(int32_t& value, int32_t& flags) override {
        long v = value, f = 0;
        HRESULT hr = api_->Get(property_, &v, &f);
        // On failure the caller's value and flags keep what they held.
        if (SUCCEEDED(hr)) value = v, flags = f;
        return hr;
    }
    HResult Set(int32_t value, int32_t flags) override { return api_->Set(property_, value, flags); }

private:
    Interface* api_;
    long property_;
};

template <class Interface, class Body>
auto WithProperty(IUnknown* object, REFIID iid, long property, Body&& body) {
    Interface* api = nullptr;
    if (!object || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&api))) || !api) {
        // A missing object or interface still runs the body, with null, so readers return an
        // unsupported range and setters return kControlNotAttempted.
        return body(static_cast<ControlProperty*>(nullptr));
    }
    ComProperty<Interface> wrapped(api, property);
    // The result must be complete before Release, because the body calls through api.
    auto result = body(static_cast<ControlProperty*>(&wrapped));
    api->Release();
    return result;
}

}  // namespace

CameraControlRange QueryExposureRange(IUnknown* object) {
    return WithProperty<IAMCameraControl>(object, IID_IAMCameraControl, CameraControl_Exposure,
                                          [](ControlProperty* p) { return ReadExposureRange(p); });
}

CameraControlRange QueryGainRange(IUnknown* object) {
    return WithProperty<IAMVideoProcAmp>(object, IID_IAMVideoProcAmp, VideoProcAmp_Gain,
                                         [](ControlProperty* p) { return ReadGainRange(p); });
}

CameraControlResults ApplyCameraControls(IUnknown* object, const CameraControlOptions& options) {
    // A null object gives an error for both controls, unlike a single missing interface, which is
    // a non-negative result.
    if (!object) return {E_POINTER, E_POINTER};
    CameraControlResults results;
    results.exposure = WithProperty<IAMCameraControl>(
        object, IID_IAMCameraControl, CameraControl_Exposure,
        [&](ControlProperty* p) { return static_cast<HRESULT>(ApplyExposureControl(p, options)); });
    // Gain is attempted whatever happened to exposure.
    results.gain = WithProperty<IAMVideoProcAmp>(
        object, IID_IAMVideoProcAmp, VideoProcAmp_Gain,
        [&](ControlProperty* p) { return static_cast<HRESULT>(ApplyGainControl(p, options)); });
    return results;
}
