/*
 * Makes an event's clip by feeding its frames one by one to the clip exporter. The export first
 * decides whether the clip is colour or gray, since the exporter needs one format and one size for
 * the whole event, then begins the event, writes the frames and ends it. A frame goes out straight
 * from its own memory when it fits as it is; it passes through a reused work image when it must be
 * converted or captioned.
 */
#include "events/clip_export.h"

#include <cmath>

#include <spdlog/spdlog.h>

#include "records/app_config.h"
#include "records/frame_bundle.h"
#include "events/clip_exporter_port.h"
#include "events/meteor_save_context.h"
#include "events/overlay_text.h"
#include "events/save_hooks.h"
#include "imaging/convert.h"
#include "imaging/copy_fill.h"

using Simd::Motion::Detector::Meteor;

namespace {

bool HasPixels(const Image* image) {
    return image && image->data && image->width && image->height;
}

// Reallocated only when a frame of another size arrives.
void EnsureWork(Image& work, uint64_t w, uint64_t h, int32_t format) {
    // An allocation that fails shows as null data, which the callers test. The old content need
    // not be cleared, because the callers overwrite every row.
    if (work.data && work.width == w && work.height == h && work.format == format) return;
    work = Image(w, h, format);
}

// Writes the frames between BeginEvent and EndEvent; false on a failed write.
bool WriteFrames(const Meteor& meteor, const MeteorSaveContext& context, const Image& event_image,
                 const std::string& camera_tag, bool color, ClipExporter& exporter) {
    const bool overlay = context.app_config && context.app_config->overlayWatermark;
    Image work;
    const int32_t format = color ? ImageFormatBgr24 : ImageFormatGray8;
    const size_t halfway = meteor.frames.size() / 2;
    for (size_t index = 0; index < meteor.frames.size(); ++index) {
        const auto& frame = meteor.frames[index];
        // Tested before the null check below, so the hook runs once even when the middle frame is
        // missing; with five frames that is index 2.
        if (index == halfway && context.hooks && context.hooks->at) context.hooks->at(SavePoint::DuringClip);
        if (!frame) continue;
        const Image* colour = HasPixels(frame->color.get()) ? frame->color.get() : nullptr;
        const Image& gray = frame->image;
        // The frame is compared in the event image's pixels: a clip of colour
        // views is as large as they are, even when the gray view was reduced.
        const Image* source = color && colour ? colour : &gray;
        // A frame of another size is left out and is no failure. With a 1920x1080 colour event
        // image, a frame that has only a 960x540 gray view is skipped, as the exporter was told
        // one size for the clip.
        if (!source->data || source->width != event_image.width || source->height != event_image.height) continue;
        std::string text;
        if (overlay)
            text = OverlayText(context.app_config, camera_tag, frame->time > 0.0 ? frame->time : meteor.eventTime);
        const uint8_t* pixels = nullptr;
        int32_t stride = 0;
        // A gray frame in a colour clip is widened to three channels, so that every frame has the
        // format announced in the request.
        if (color && !colour) {
            EnsureWork(work, source->width, source->height, format);
            if (!work.data) return false;
            GrayToBgr(gray.data, gray.stride, gray.width, gray.height, work.data, work.stride);
            pixels = work.data;
            stride = static_cast<int32_t>(work.stride);
        } else if (overlay) {
            // The caption is drawn on a copy: the frame belongs to the event and must keep its
            // pixels.
            EnsureWork(work, source->width, source->height, format);
            if (!work.data) return false;
            CopyPlane(source->data, source->stride, source->RowBytes(), source->height, work.data, work.stride);
            pixels = work.data;
            stride = static_cast<int32_t>(work.stride);
        } else {
            pixels = source->data;
            stride = static_cast<int32_t>(source->stride);
        }
        // The pointer comparison makes sure that text is drawn only into the work image, never
        // into a frame.
        if (overlay && !text.empty() && pixels == work.data)
            DrawOverlayText(work.data, stride, static_cast<int>(work.width), static_cast<int>(work.height),
                            color ? 3 : 1, text.c_str());
        if (!exporter.WriteFrame(pixels, stride, meteor.eventTime)) return false;
    }
    return true;
}

}  // namespace

bool ExportMeteorVideo(Meteor& meteor, const MeteorSaveContext& context, const std::string& base,
                       const Image& event_image, const std::string& camera_tag, std::string& error) {
    ClipExporter* exporter = context.video_exporter;
    // The failures up to BeginEvent return without AbortEvent, because no event is open yet.
    if (!exporter || !exporter->Ready()) {
        error = "no video exporter ready";
        return false;
    }
    if (meteor.frames.empty() || !event_image.data) {
        error = "no frames";
        return false;
    }

    // One frame with a colour view is enough to make the whole clip colour.
    bool color = false;
    for (const auto& frame : meteor.frames)
        if (frame && HasPixels(frame->color.get())) color = true;

    ClipRequest request;
    request.output_base = base;
    // An unknown or zero rate falls back to 25 frames per second.
    request.fps = meteor.fps > 0.0f ? static_cast<double>(meteor.fps) : 25.0;
    request.width = static_cast<int32_t>(event_image.width);
    request.height = static_cast<int32_t>(event_image.height);
    request.color = color ? 1 : 0;
    request.camera_id = meteor.camid;
    request.event_id = meteor.id;
    request.event_time = meteor.eventTime;
    ClipResult result;
    if (!exporter->BeginEvent(request, result)) {
        // The result's own text is preferred; LastError may be empty for an exporter that does not
        // override it.
        error = result.error.empty() ? exporter->LastError() : result.error;
        spdlog::error("Open video exporter failed: {}", error);
        return false;
    }
    try {
        if (!WriteFrames(meteor, context, event_image, camera_tag, color, *exporter)) {
            // Read before AbortEvent, since that is a further call on the exporter and LastError
            // speaks of the last one.
            error = exporter->LastError();
            if (error.empty()) error = "a frame was not written";
            exporter->AbortEvent();
            spdlog::error("Write video frame failed: {}", error);
            return false;
        }
        if (!exporter->EndEvent(result)) {
            error = result.error.empty() ? exporter->LastError() : result.error;
            exporter->AbortEvent();
            spdlog::error("Finalize video export failed: {}", error);
            return false;
        }
    } catch (...) {
        // The exporter holds an open file: it must not stay half-written.
        exporter->AbortEvent();
        throw;
    }
    // Set only after EndEvent has succeeded, so a failed export leaves the meteor's earlier value
    // untouched.
    meteor.video = result.path;
    if (result.path.empty()) error = "the exporter named no file";
    return !result.path.empty();
}
