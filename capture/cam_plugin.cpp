#include "capture/cam_plugin.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "capture/camera_detector_options.h"
#include "capture/redact_url.h"
#include "plugins/api/plugin_api.h"
#include "plugins/host/plugin_options.h"

// Plug-in frames go into frame bundles with their format code unchanged.
static_assert(FrameFormat::BGR24 == FRAME_FORMAT_BGR24 && FrameFormat::UYVY == FRAME_FORMAT_UYVY &&
                  FrameFormat::MJPEG == FRAME_FORMAT_MJPEG && FrameFormat::YUY2 == FRAME_FORMAT_YUY2 &&
                  FrameFormat::GRAY8 == FRAME_FORMAT_GRAY8,
              "frame format codes differ from the plug-in interface's");

extern "C" void CamFrameCallback(void* user, const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                                 int32_t format) {
    if (user) static_cast<CamPlugin*>(user)->OnFrame(data, stride, width, height, format);
}

CamPlugin::CamPlugin(const CameraConfig& config, MeteorQueue* meteor_queue, const StationCfg& station,
                     const CameraPluginEntry* plugin, const DetectorRegistry* detectors)
    : Cam(config, meteor_queue, station, detectors), entry(plugin) {
    if (!entry) {
        spdlog::error("CamPlugin: plugin '{}' has no v1 create function", config.type);
        return;
    }
    if (!entry->table.create) {
        spdlog::error("CamPlugin: plugin '{}' has no v1 create function", entry->type);
        return;
    }
    const PluginStatus status = entry->table.create(&ctx);
    if (status != PLUGIN_OK || !ctx) {
        const ErrorSuffix e = PluginErrorSuffix(*entry, ctx);
        spdlog::error("CamPlugin: failed to create context (type={}, status={}{}{})", entry->type, status, e.separator,
                      e.text);
        ctx = nullptr;
    }
}

CamPlugin::~CamPlugin() {
    stop_requested = true;
    SetRunning(false);
    CloseDevice();
    // A failed join here ends the process, as it must: the thread would
    // outlive the camera it points to.
    JoinDetectionThread();
    if (ctx && entry && entry->table.destroy) entry->table.destroy(ctx);
    ctx = nullptr;
}

bool CamPlugin::ResetStopRequest() {
    return stop_requested.exchange(false);
}

bool CamPlugin::RequestStop() {
    return stop_requested.exchange(true);
}

void CamPlugin::LogOpenFailure(PluginStatus status) {
    const ErrorSuffix e = PluginErrorSuffix(*entry, ctx);
    spdlog::error("CamPlugin: failed to open '{}' (type={}, status={}{}{})", RedactStreamUrl(Config().device),
                  entry->type, status, e.separator, e.text);
}

void CamPlugin::LogStartFailure(PluginStatus status) {
    const ErrorSuffix e = PluginErrorSuffix(*entry, ctx);
    spdlog::error("CamPlugin: failed to start capture (type={}, status={}{}{})", entry->type, status, e.separator,
                  e.text);
}

void CamPlugin::CloseDevice() {
    const bool was_open = opened.exchange(false);
    if (!ctx || !was_open) return;
    if (entry->table.stop) entry->table.stop(ctx);
    if (entry->table.close) entry->table.close(ctx);
}

bool CamPlugin::Start() {
    if (!ctx) {
        spdlog::error("CamPlugin: no plugin context for type '{}'", entry ? entry->type : Config().type);
        return false;
    }
    const CameraPluginApi& t = entry->table;
    if (!t.open || !t.close || !t.start || !t.stop) {
        spdlog::error("CamPlugin: plugin '{}' has an incomplete v1 camera table", entry->type);
        return false;
    }
    if (stop_requested) return false;
    const CameraConfig& config = Config();
    if (!Refused().empty()) {
        spdlog::warn("Camera '{}' stays offline: {}", config.name, Refused());
        return false;
    }

    nlohmann::json base = {{"format", config.format},
                           {"exposure_auto", config.exposureAuto},
                           {"exposure_ms", config.exposureMs},
                           {"gain_auto", config.gainAuto},
                           {"gain", config.gain},
                           {"width", config.width},
                           {"height", config.height},
                           {"fps", config.fps}};
    // The libav camera can hand over the luma plane straight from its
    // decoder's scaler: a camera without colour whose detector reads gray
    // then skips the colour conversion and its bytes. The camera's own
    // options may still ask for "bgr".
    if (entry->type == "LIBAV" && !config.color && Backend().PreferredInputFormat() == 0) base["pixel_format"] = "gray";
    std::string text;
    std::string error;
    nlohmann::json overrides;
    bool merged = ParseOptionsText(config.camera_plugin_options, &overrides, &error) &&
                  MergePluginOptions(base.dump(), overrides, &text, &error);
    if (!merged) {
        spdlog::warn("CamPlugin: ignoring invalid camera options for '{}' (type={}): {}", config.name, entry->type,
                     error);
        text = base.dump();
    }

    const PluginStatus opened_status =
        t.open(ctx, config.device.c_str(), config.width, config.height, config.fps, text.c_str());
    if (opened_status != PLUGIN_OK) {
        LogOpenFailure(opened_status);
        return false;
    }
    opened = true;
    if (stop_requested) {
        Stop(false);
        return false;
    }
    SetFrameRate(CameraNominalFps(config));
    SetRunning(true);
    try {
        StartDetectionThread();
    } catch (...) {
        // No thread: leave the camera as it was before Start, then report.
        SetRunning(false);
        CloseDevice();
        throw;
    }
    const PluginStatus started = t.start(ctx, CamFrameCallback, this);
    if (started != PLUGIN_OK) {
        LogStartFailure(started);
        SetRunning(false);
        if (opened.exchange(false)) t.close(ctx);
        JoinDetectionThread();
        return false;
    }
    if (stop_requested) {
        Stop(false);
        return false;
    }
    return true;
}

void CamPlugin::Stop(bool) {
    RequestStop();
    SetRunning(false);
    CloseDevice();
    JoinDetectionThread();
}

void CamPlugin::OnFrame(const uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t format) {
    if (!Running()) return;
    // The frame's time is its arrival, not when detection gets to it, on
    // the steady clock that the detector measures with.
    const double t = SteadySeconds();
    NoteFrameArrival();
    // Carried to the next frame that goes on, past skipped ones.
    resume_pending = resume_pending || (format & FRAME_FLAG_RESUMED) != 0;
    unsettled_pending = unsettled_pending || (format & FRAME_FLAG_UNSETTLED) != 0;
    format &= ~FRAME_FLAG_MARKS;
    const uint32_t skip = Config().skip;
    if (skip != 0) {
        const uint32_t c = skip_counter++;
        // In 64 bits, so skip + 1 can never wrap to 0.
        if (uint64_t(c) % (uint64_t(skip) + 1) != 0) return;
    }
    if (DeliverFrame(data, stride, width, height, format, t, resume_pending, unsettled_pending))
        resume_pending = unsettled_pending = false;

    if (fps_window_count == 0) {
        fps_window_start = t;
        fps_window_count = 1;
    } else if (++fps_window_count == 30) {
        fps_window_count = 0;
        // A clock that did not move gives no rate.
        if (t > fps_window_start) SetMeasuredFps(static_cast<float>(30.0 / (t - fps_window_start)));
    }
}
