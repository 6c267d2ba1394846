#pragma once
// The DirectShow capture graph: video source, Sample Grabber and Null
// Renderer joined by the capture graph builder. Used only on the graph thread.
#include <dshow.h>
#include <qedit.h>

#include "plugins/cam_directshow/graph_controller.h"

namespace ds {

class SampleGrabberCallback;

class ComGraph : public GraphBackend {
public:
    ComGraph() = default;
    ~ComGraph() override { Teardown(); }
    // The context's delivery, which outlives every graph; set before the graph thread starts.
    void AttachDelivery(FrameDelivery* delivery) { delivery_ = delivery; }

    bool EnterThread() override;
    void LeaveThread() override;
    HResult Build(const GraphRequest& request, bool convert, FrameGeometry& connected) override;
    void Teardown() override;
    HResult Run() override;
    void Stop() override;
    bool DrainEvents() override;

private:
    HRESULT BuildSteps(const GraphRequest& request, bool convert, FrameGeometry& connected);

    FrameDelivery* delivery_ = nullptr;
    bool uninitialize_ = false;
    IGraphBuilder* graph_ = nullptr;
    ICaptureGraphBuilder2* capture_builder_ = nullptr;
    IBaseFilter* source_filter_ = nullptr;
    IBaseFilter* grabber_filter_ = nullptr;
    IBaseFilter* null_renderer_ = nullptr;
    ISampleGrabber* grabber_ = nullptr;
    IMediaControl* media_control_ = nullptr;
    IMediaEventEx* media_event_ = nullptr;
    SampleGrabberCallback* sample_callback_ = nullptr;
};

// Chooses the source's capability closest to the request and sets it; falls
// back to the pin's current format.
HRESULT SelectAndSetFormat(IAMStreamConfig* config, int width, int height, int fps, const std::string& format,
                           GUID* subtype, FormatInfo* chosen);

}  // namespace ds
