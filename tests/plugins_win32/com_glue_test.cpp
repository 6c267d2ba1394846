// The Windows cameras' COM glue checked against the platform's own
// definitions: subtype GUIDs, video headers and the control interfaces.
#include <dshow.h>
#include <dvdmedia.h>
#include <mfapi.h>

#include <cstring>
#include <string>

#include "mini_check.h"
#include "plugins/cam_directshow/ds_formats.h"
#include "plugins/wincam_common/win/com_controls.h"
#include "plugins/wincam_common/win/com_text.h"
#include "plugins/cam_directshow/win/ds_devices.h"
#include "plugins/cam_mediafoundation/mf_formats.h"

namespace {

int g_checks = 0;
#define EXPECT(cond) \
    do {             \
        ++g_checks;  \
        CHECK(cond); \
    } while (0)

// A camera filter with exposure -13..-1 (step 1, default -5, current -6,
// auto and manual) and no IAMVideoProcAmp.
class FakeCameraFilter : public IAMCameraControl {
public:
    // Set stores what it is given without a range check, so the test sees exactly the value that
    // the glue worked out.
    long set_value = 0;
    long set_flags = 0;
    int sets = 0;
    // Starts at one for the owner, main's stack. Release counts down but does not delete, so the
    // final count shows whether each interface taken was given back.
    LONG references = 1;

    // Asking for IAMVideoProcAmp ends in E_NOINTERFACE, which is how this filter shows that it has
    // no gain control.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IAMCameraControl) {
            *out = static_cast<IAMCameraControl*>(this);
            // By COM's rules the caller owns a reference to the interface it receives and must
            // release it.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override { return --references; }
    STDMETHODIMP GetRange(long property, long* min, long* max, long* step, long* def, long* caps) override {
        // Exposure is the one property this filter knows; GetRange, Set and Get refuse the others
        // alike.
        if (property != CameraControl_Exposure) return E_PROP_ID_UNSUPPORTED;
        *min = -13, *max = -1, *step = 1, *def = -5, *caps = CameraControl_Flags_Auto | CameraControl_Flags_Manual;
        return S_OK;
    }
    STDMETHODIMP Set(long property, long value, long flags) override {
        if (property != CameraControl_Exposure) return E_PROP_ID_UNSUPPORTED;
        set_value = value, set_flags = flags, ++sets;
        return S_OK;
    }
    STDMETHODIMP Get(long property, long* value, long* flags) override {
        if (property != CameraControl_Exposure) return E_PROP_ID_UNSUPPORTED;
        *value = -6, *flags = CameraControl_Flags_Manual;
        return S_OK;
    }
};

// Builds a media type around a header on the stack and has it described before returning, so the
// format pointer stays valid while it is used. block_size is passed separately from the real
// header size to let a test state a block that is too short.
ds::FormatInfo Describe(const GUID& subtype, const GUID& format_type, long width, long height, DWORD size_image,
                        REFERENCE_TIME frame_time, ULONG block_size, bool* ok) {
    VIDEOINFOHEADER2 header2{};
    VIDEOINFOHEADER header{};
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = subtype;
    type.formattype = format_type;
    // A format type other than FORMAT_VideoInfo2 uses the older header, including the audio type
    // that the test expects to be refused.
    BITMAPINFOHEADER* bmi = format_type == FORMAT_VideoInfo2 ? &header2.bmiHeader : &header.bmiHeader;
    bmi->biWidth = width;
    bmi->biHeight = height;
    bmi->biSizeImage = size_image;
    header.AvgTimePerFrame = header2.AvgTimePerFrame = frame_time;
    type.pbFormat =
        format_type == FORMAT_VideoInfo2 ? reinterpret_cast<BYTE*>(&header2) : reinterpret_cast<BYTE*>(&header);
    type.cbFormat = block_size;
    ds::FormatInfo info;
    *ok = ds::DescribeAmMediaType(type, info);
    return info;
}

}  // namespace

int main() {
    // Subtype tables match the platform's GUIDs.
    EXPECT(ds::SubtypeName(ToMediaGuid(MEDIASUBTYPE_RGB24)) == "RGB24");
    EXPECT(ds::SubtypeName(ToMediaGuid(MEDIASUBTYPE_RGB32)) == "RGB32");
    EXPECT(ds::SubtypeName(ToMediaGuid(MEDIASUBTYPE_YUY2)) == "YUY2");
    EXPECT(ds::SubtypeName(ToMediaGuid(MEDIASUBTYPE_UYVY)) == "UYVY");
    EXPECT(ds::SubtypeName(ToMediaGuid(MEDIASUBTYPE_MJPG)) == "MJPEG");
    EXPECT(ds::SubtypeName(ToMediaGuid(MEDIASUBTYPE_NV12)) == "NV12");
    // The DirectShow table gives an empty name for a subtype it does not know, while the Media
    // Foundation one falls back to a code or the GUID's text.
    EXPECT(ds::SubtypeName(ToMediaGuid(MEDIASUBTYPE_RGB565)).empty());
    EXPECT(mf::FormatName(ToMediaGuid(MFVideoFormat_RGB24)) == "RGB24");
    EXPECT(mf::FormatName(ToMediaGuid(MFVideoFormat_RGB32)) == "RGB32");
    EXPECT(mf::FormatName(ToMediaGuid(MFVideoFormat_ARGB32)) == "ARGB32");
    EXPECT(mf::FormatName(ToMediaGuid(MFVideoFormat_MJPG)) == "MJPEG");
    EXPECT(mf::FormatName(ToMediaGuid(MFVideoFormat_NV12)) == "NV12");
    EXPECT(mf::FormatName(ToMediaGuid(MFVideoFormat_I420)) == "I420");
    EXPECT(mf::FormatName(ToMediaGuid(MFVideoFormat_H264)) == "H264");
    EXPECT(mf::FormatName(ToMediaGuid(MFMediaType_Video)) == "vids");  // printable code
    // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
    wchar_t text[40] = {};
    StringFromGUID2(CLSID_SystemDeviceEnum, text, 40);
    // This GUID is not in the table and does not start with four printable characters, so its full
    // text is the name.
    EXPECT(mf::FormatName(ToMediaGuid(CLSID_SystemDeviceEnum)) == WideToUtf8(text));
    EXPECT(ToGuid(ToMediaGuid(CLSID_VideoInputDeviceCategory)) == CLSID_VideoInputDeviceCategory);

    // Video headers of both kinds; a short format block is refused.
    bool ok = false;
    // 641 pixels of 3 bytes make 1923, rounded up to a multiple of four: 1924. The frame time is
    // in 100 ns units, so 10000000 / 333333 gives 30 frames/s. A positive RGB height means the
    // bottom row comes first.
    ds::FormatInfo f =
        Describe(MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 641, 480, 0, 333333, sizeof(VIDEOINFOHEADER), &ok);
    EXPECT(ok && f.width == 641 && f.height == 480 && f.stride == 1924 && f.bottom_up && f.fps == 30);
    // The negative height marks rows stored from the top and is reported as 720. YUY2 takes 2
    // bytes a pixel, so the stride is 2560, and 10000000 / 166666 gives 60 frames/s.
    f = Describe(MEDIASUBTYPE_YUY2, FORMAT_VideoInfo2, 1280, -720, 0, 166666, sizeof(VIDEOINFOHEADER2), &ok);
    EXPECT(ok && f.width == 1280 && f.height == 720 && f.stride == 2560 && !f.bottom_up && f.fps == 60);
    Describe(MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 1280, 720, 0, 0, sizeof(VIDEOINFOHEADER) - 1, &ok);
    EXPECT(!ok);
    // A stated size of 200 would hold either video header, so the refusal has to come from the
    // format type.
    Describe(MEDIASUBTYPE_YUY2, FORMAT_WaveFormatEx, 1280, 720, 0, 0, 200, &ok);
    EXPECT(!ok);

    // Controls through QueryInterface: listing, manual exposure, missing gain.
    FakeCameraFilter filter;
    CameraControlRange exposure = QueryExposureRange(&filter);
    // DirectShow gives exposure as a power of two in seconds, and the glue reports milliseconds:
    // -13 becomes 0.1220703125, -1 becomes 500 and the current -6 becomes 15.625.
    EXPECT(exposure.supported && exposure.min == 0.1220703125 && exposure.max == 500 && exposure.step == 31.25 &&
           exposure.value == 15.625 && !exposure.auto_mode);
    EXPECT(!QueryGainRange(&filter).supported);
    CameraControlResults results =
        ApplyCameraControls(&filter, ParseCameraControlOptions("{\"exposure_ms\":33,\"gain\":5}"));
    // 33 ms is 0.033 s, whose base-two logarithm is about -4.92; the filter receives -5, which is
    // 31.25 ms.
    EXPECT(results.exposure == S_OK && filter.set_value == -5 && filter.set_flags == CameraControl_Flags_Manual);
    EXPECT(results.gain == 1);  // no IAMVideoProcAmp: not attempted
    // With no filter both results are E_POINTER, even when the options ask for nothing in
    // particular.
    results = ApplyCameraControls(nullptr, CameraControlOptions{});
    EXPECT(results.exposure == E_POINTER && results.gain == E_POINTER);
    EXPECT(filter.references == 1);  // every interface taken was given back

    return CheckSummary(g_checks);
}
