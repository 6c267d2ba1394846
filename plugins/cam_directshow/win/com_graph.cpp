/*
 * Builds and drives a DirectShow graph in which a camera's source filter feeds a sample grabber
 * that ends in a null renderer, and passes the grabbed buffers to FrameDelivery. Build drops the
 * old graph, runs the steps in order and tears down again if one fails. The interface pointers are
 * the shared state, and a null one means that part is not there. EnterThread has to come before
 * Build, and Teardown before LeaveThread, since the COM objects need the apartment. Buffers arrive
 * on DirectShow's streaming thread, apart from the thread that makes the other calls.
 */
#include "plugins/cam_directshow/win/com_graph.h"

#include <atomic>
#include <new>

#include "plugins/wincam_common/hresult.h"
#include "plugins/common/plugin_log.h"
#include "plugins/wincam_common/win/com_controls.h"
#include "plugins/wincam_common/win/com_scope.h"
#include "plugins/wincam_common/win/com_text.h"
#include "plugins/cam_directshow/win/ds_devices.h"

namespace ds {
namespace {

// The SDK headers here declare the grabber's interfaces but not these classes.
const CLSID kSampleGrabberClsid = {0xC1F400A0, 0x3F08, 0x11d3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kNullRendererClsid = {0xC1F400A4, 0x3F08, 0x11d3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

}  // namespace

// Called by DirectShow on its streaming thread for every sample.
class SampleGrabberCallback : public ISampleGrabberCB {
public:
    explicit SampleGrabberCallback(FrameDelivery* delivery) : delivery_(delivery) {}
    virtual ~SampleGrabberCallback() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
            *out = static_cast<ISampleGrabberCB*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because the members are gone once the object deletes
        // itself.
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP SampleCB(double, IMediaSample*) override { return E_NOTIMPL; }
    // Runs inside the streaming thread, so the time Deliver takes holds up the stream.
    STDMETHODIMP BufferCB(double, BYTE* buffer, long length) override {
        delivery_->Deliver(buffer, static_cast<int32_t>(length));
        return S_OK;
    }

private:
    // Starts at one for the reference that sample_callback_ holds from `new`; Teardown gives it
    // back.
    std::atomic<ULONG> references_{1};
    FrameDelivery* delivery_;
};

bool ComGraph::EnterThread() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE (already initialized the same way) is a success too and needs its own
    // CoUninitialize. RPC_E_CHANGED_MODE means the thread is in another kind of apartment: COM can
    // be used, but this call added nothing to undo, so the flag stays false.
    uninitialize_ = SUCCEEDED(hr);
    return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
}

void ComGraph::LeaveThread() {
    if (uninitialize_) CoUninitialize();
    uninitialize_ = false;
}

HResult ComGraph::Build(const GraphRequest& request, bool convert, FrameGeometry& connected) {
    // The steps write straight into the raw pointer members, so a graph left from an earlier build
    // would leak if it were not released first.
    Teardown();
    HRESULT hr = BuildSteps(request, convert, connected);
    if (FAILED(hr)) Teardown();
    return hr;
}

// Returns at the first failing step and leaves the members filled so far; Build does the
// releasing. The order matters: filters join the graph and the grabber gets its type before
// RenderStream connects them.
HRESULT ComGraph::BuildSteps(const GraphRequest& request, bool convert, FrameGeometry& connected) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph_));
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                          reinterpret_cast<void**>(&capture_builder_));
    if (FAILED(hr)) return hr;
    // Without this the builder would work on a graph of its own and not on graph_.
    hr = capture_builder_->SetFiltergraph(graph_);
    if (FAILED(hr)) return hr;

    std::string name;
    hr = FindDevice(request.device, &source_filter_, &name);
    if (FAILED(hr)) return hr;
    PluginLogPrint(2, "[cam_directshow] Opening camera: %s", name.c_str());

    // Applied at every build, so again after each reconnection.
    CameraControlResults controls = ApplyCameraControls(source_filter_, request.controls);
    // A control that cannot be set never fails the build. kHrNotFound is passed over silently,
    // other failures are only logged.
    if (FAILED(controls.exposure) && controls.exposure != kHrNotFound) {
        PluginLogPrint(3, "[cam_directshow] Failed to set exposure: 0x%08lX", HrBits(controls.exposure));
    }
    if (FAILED(controls.gain) && controls.gain != kHrNotFound) {
        PluginLogPrint(3, "[cam_directshow] Failed to set gain: 0x%08lX", HrBits(controls.gain));
    }

    hr = graph_->AddFilter(source_filter_, L"Video Capture Source");
    if (FAILED(hr)) return hr;

    // Remembers which pin category gave the stream config, because RenderStream must later render
    // the same pin whose format was set. The preview pin is tried only when the capture pin has no
    // such interface; with neither, capture is rendered in whatever format the source picks.
    const GUID* category = &PIN_CATEGORY_CAPTURE;
    IAMStreamConfig* config = nullptr;
    if (FAILED(capture_builder_->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, source_filter_,
                                               IID_IAMStreamConfig, reinterpret_cast<void**>(&config)))) {
        config = nullptr;
        if (SUCCEEDED(capture_builder_->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, source_filter_,
                                                      IID_IAMStreamConfig, reinterpret_cast<void**>(&config)))) {
            category = &PIN_CATEGORY_PREVIEW;
        } else {
            config = nullptr;
        }
    }
    // Stays GUID_NULL when no format could be read. A converting build can still go on, as it asks
    // for RGB24 instead.
    GUID native = GUID_NULL;
    if (config) {
        FormatInfo chosen;
        if (SUCCEEDED(SelectAndSetFormat(config, request.width, request.height, request.fps, request.format, &native,
                                         &chosen))) {
            PluginLogPrint(2, "[cam_directshow] Source format %dx%d @%dfps (%s)", static_cast<int>(chosen.width),
                           static_cast<int>(chosen.height), chosen.fps, chosen.name.c_str());
        }
        config->Release();
    }

    hr = CoCreateInstance(kSampleGrabberClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&grabber_filter_));
    if (FAILED(hr)) return hr;
    hr = grabber_filter_->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber_));
    if (FAILED(hr)) return hr;
    hr = graph_->AddFilter(grabber_filter_, L"Sample Grabber");
    if (FAILED(hr)) return hr;

    AM_MEDIA_TYPE wanted{};
    wanted.majortype = MEDIATYPE_Video;
    // The grabber accepts only this subtype when it is connected. With RGB24 the builder may put a
    // decoder or colour converter in front of it; with the native subtype the source's own format
    // has to arrive. The GUID_NULL format type leaves the kind of format block open.
    wanted.subtype = convert ? MEDIASUBTYPE_RGB24 : native;
    wanted.formattype = GUID_NULL;
    if (!convert && SubtypeKind(ToMediaGuid(native)) == kKindUnsupported) return VFW_E_INVALIDMEDIATYPE;
    hr = grabber_->SetMediaType(&wanted);
    if (FAILED(hr)) return hr;
    // Keeps the graph running after the first sample, and keeps no buffered copy, since the
    // callback already receives the data.
    grabber_->SetOneShot(FALSE);
    grabber_->SetBufferSamples(FALSE);

    sample_callback_ = new (std::nothrow) SampleGrabberCallback(delivery_);
    if (!sample_callback_) return E_OUTOFMEMORY;
    // The 1 selects BufferCB, which is why SampleCB can answer E_NOTIMPL.
    hr = grabber_->SetCallback(sample_callback_, 1);
    if (FAILED(hr)) return hr;

    // The stream needs an end point; this one discards the samples and opens no window.
    hr = CoCreateInstance(kNullRendererClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&null_renderer_));
    if (FAILED(hr)) return hr;
    hr = graph_->AddFilter(null_renderer_, L"Null Renderer");
    if (FAILED(hr)) return hr;

    hr = capture_builder_->RenderStream(category, &MEDIATYPE_Video, source_filter_, grabber_filter_, null_renderer_);
    if (FAILED(hr)) return hr;

    AM_MEDIA_TYPE type{};
    // Read only after connecting, because the agreed type can differ from the requested size and
    // also settles stride and row order.
    hr = grabber_->GetConnectedMediaType(&type);
    if (FAILED(hr)) return hr;
    FormatInfo info;
    bool described = DescribeAmMediaType(type, info);
    // Freed before the check below so that neither return leaks the format block; info no longer
    // needs it. The struct itself is on the stack.
    FreeMediaTypeContents(type);
    PixelKind kind = KindOfName(info.name);
    if (!described || kind == kKindUnsupported) return VFW_E_INVALIDMEDIATYPE;
    connected = {kind, static_cast<int32_t>(info.width), static_cast<int32_t>(info.height),
                 static_cast<int32_t>(info.stride), info.bottom_up};
    PluginLogPrint(2, "[cam_directshow] Connected %dx%d @%dfps (%s%s)", static_cast<int>(info.width),
                   static_cast<int>(info.height), info.fps, info.name.c_str(), convert ? ", converted" : "");

    hr = graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&media_control_));
    if (FAILED(hr)) return hr;
    // Optional: without it DrainEvents answers false and the graph still runs.
    if (FAILED(graph_->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&media_event_)))) {
        media_event_ = nullptr;  // runs without event polling
    }
    return S_OK;
}

void ComGraph::Teardown() {
    // Detaches the callback, then stops streaming, and only then drops the interfaces; the
    // callback's own reference goes last, after the graph that could call it. The null tests let
    // this run on a partly built graph or on none.
    if (grabber_) grabber_->SetCallback(nullptr, 0);
    if (media_control_) media_control_->Stop();
    SafeRelease(media_event_);
    SafeRelease(media_control_);
    SafeRelease(grabber_);
    SafeRelease(null_renderer_);
    SafeRelease(grabber_filter_);
    SafeRelease(source_filter_);
    SafeRelease(capture_builder_);
    SafeRelease(graph_);
    SafeRelease(sample_callback_);
}

// Run can answer S_FALSE while filters are still changing state. That is a success code and is
// passed on unchanged.
HResult ComGraph::Run() {
    if (!media_control_) return E_POINTER;
    return media_control_->Run();
}

// Leaves the graph built, so Run can follow without a new Build.
void ComGraph::Stop() {
    if (media_control_) media_control_->Stop();
}

bool ComGraph::DrainEvents() {
    if (!media_event_) return false;
    bool lost = false;
    long code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    // The zero timeout makes GetEvent fail at once on an empty queue, so the loop never waits. It
    // goes on after a stop event, so later events are drained too.
    while (media_event_->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        if (IsGraphStoppedEvent(code)) {
            PluginLogPrint(3, "[cam_directshow] Capture graph stopped (event=%ld, hr=0x%08lX)", code,
                           static_cast<unsigned long>(param1));
            lost = true;
        }
        // Event parameters can own strings or interfaces, so each event fetched is freed, whatever
        // its code.
        media_event_->FreeEventParams(code, param1, param2);
    }
    return lost;
}

// Reports what the pin really holds, not what was asked. If the driver refuses the chosen
// 1920x1080 and the pin stays at 640x480, the fallback describes 640x480. On failure the subtype
// is GUID_NULL.
HRESULT SelectAndSetFormat(IAMStreamConfig* config, int width, int height, int fps, const std::string& format,
                           GUID* subtype, FormatInfo* chosen) {
    *subtype = GUID_NULL;
    *chosen = FormatInfo{};
    if (!config) return E_POINTER;
    std::vector<CapabilityEntry> caps;
    HRESULT hr = EnumerateStreamCaps(config, caps);
    if (FAILED(hr)) return hr;
    int pick = ChooseCapability(caps, width, height, fps, format);
    int count = 0;
    int size = 0;
    if (pick >= 0 && SUCCEEDED(config->GetNumberOfCapabilities(&count, &size)) && size >= 1) {
        std::vector<BYTE> buffer(static_cast<size_t>(size), 0);
        AM_MEDIA_TYPE* type = nullptr;
        // pick is a position in caps, which leaves out entries that could not be described, so the
        // driver's own index is taken from the entry. If driver entry 0 was skipped, caps[0] can
        // carry index 1.
        if (config->GetStreamCaps(caps[pick].index, &type, buffer.data()) == S_OK && type) {
            hr = config->SetFormat(type);
            // Not returned to the caller: the subtype is still GUID_NULL, which sends control to
            // the GetFormat fallback below.
            if (FAILED(hr)) {
                PluginLogPrint(3, "[cam_directshow] IAMStreamConfig::SetFormat failed: 0x%08lX", HrBits(hr));
            } else {
                *subtype = type->subtype;
                *chosen = caps[pick].info;
            }
        }
        DeleteMediaType(type);
    }
    if (*subtype == GUID_NULL) {
        AM_MEDIA_TYPE* type = nullptr;
        if (SUCCEEDED(config->GetFormat(&type)) && type) {
            DescribeAmMediaType(*type, *chosen);
            *subtype = type->subtype;
        }
        DeleteMediaType(type);
    }
    return *subtype != GUID_NULL ? S_OK : VFW_E_INVALIDMEDIATYPE;
}

}  // namespace ds
