#pragma once
// The selected camera's live picture on the Live page. One texture serves
// every camera: after a switch the last picture stays until the newly
// selected camera delivers.
#include <cstdint>
#include <memory>

#include "capture/cam_plugin.h"
#include "imaging/image.h"
#include "records/frame_bundle.h"

struct LivePreview {
    uint32_t texture = 0;            // GL name; 0 until the first frame
    float displayHeight = 0.0f;      // drawn height, set with each new frame
    Image rgb;                       // the conversion buffer, kept while the size holds
    std::weak_ptr<const Cam> shown;  // whose picture the texture holds
    uint64_t frames = 0;             // new frames converted and shown
};

// The new-frame path: the frame's BGR view converted to RGB into the kept
// buffer, uploaded into the kept texture and published as PreviewImage of
// camera `camera_id`. False, with nothing touched, for a frame without pixels.
bool ShowPreviewFrame(LivePreview& preview, FrameBundle& frame, float avail_width, float avail_height,
                      int32_t camera_id);

// Makes `rgb` PreviewImage of camera `camera_id` under UiDataMutex and hands
// the previous PreviewImage back in `rgb`, whose buffer the next frame
// reuses: no copy.
void PublishPreviewImage(Image& rgb, int32_t camera_id);

// The "##cam_preview" child: takes the camera's newest preview frame, draws
// the picture; while the camera is stalled its own last picture dimmed
// (never another camera's) under "No frame available".
void DrawLivePreview(LivePreview& preview, const std::shared_ptr<CamPlugin>& camera, bool stalled);
