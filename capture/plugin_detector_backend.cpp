#include "capture/plugin_detector_backend.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "imaging/copy_fill.h"
#include "plugins/host/plugin_options.h"

namespace {

Simd::Motion::Detector::TrajectoryPoint CopyPoint(const DetectorTrackPoint& p) {
    Simd::Motion::Detector::TrajectoryPoint out;
    out.point = {p.x, p.y};
    out.rect = {p.left, p.top, p.right, p.bottom};
    out.time = p.time;
    out.bmax = p.value0;
    out.bavg = p.value1;
    out.bsum = p.value2;
    out.bcnt = p.value3;
    return out;
}

bool ValidFrame(const DetectorFrame& f) {
    if (!f.gray || f.width <= 0 || f.height <= 0 || f.gray_stride < f.width) return false;
    // Also bounds the size, so a wild count of rows is never read.
    return IsValidFrameGeometry(f.gray, f.gray_stride, f.width, f.height, FrameFormat::GRAY8);
}

// Null when an image cannot be allocated.
std::shared_ptr<Simd::Motion::vtFrame> CopyFrame(const DetectorFrame& f) {
    const auto width = static_cast<uint64_t>(f.width);
    const auto height = static_cast<uint64_t>(f.height);
    auto snapshot = MakeFrameSnapshot(width, height, ImageFormatGray8);
    if (!snapshot->image.data) return nullptr;
    CopyPlane(f.gray, static_cast<size_t>(f.gray_stride), width, height, snapshot->image.data,
              static_cast<size_t>(snapshot->image.stride));
    if (f.bgr && static_cast<int64_t>(f.bgr_stride) >= 3 * static_cast<int64_t>(f.width)) {
        auto color = std::make_shared<Image>(width, height, ImageFormatBgr24);
        if (!color->data) return nullptr;
        CopyPlane(f.bgr, static_cast<size_t>(f.bgr_stride), width * 3, height, color->data,
                  static_cast<size_t>(color->stride));
        snapshot->color = std::move(color);
    }
    return snapshot;
}

}  // namespace

std::string DetectorConfigToJson(const DetectorOptions& o) {
    nlohmann::json j = nlohmann::json::object();
    j["CalibrationScaleLevelMax"] = o.CalibrationScaleLevelMax;
    j["DifferenceGrayFeatureWeight"] = o.DifferenceGrayFeatureWeight;
    j["DifferenceDxFeatureWeight"] = o.DifferenceDxFeatureWeight;
    j["DifferenceDyFeatureWeight"] = o.DifferenceDyFeatureWeight;
    j["DifferencePropagateForward"] = o.DifferencePropagateForward;
    j["DifferenceRoiMaskEnable"] = o.DifferenceRoiMaskEnable;
    j["BackgroundGrowTime"] = o.BackgroundGrowTime;
    j["BackgroundStatUpdateTime"] = o.BackgroundStatUpdateTime;
    j["BackgroundUpdateTime"] = o.BackgroundUpdateTime;
    j["BackgroundSabotageCountMax"] = o.BackgroundSabotageCountMax;
    j["SegmentationCreateThreshold"] = o.SegmentationCreateThreshold;
    j["SegmentationExpandCoefficient"] = o.SegmentationExpandCoefficient;
    j["StabilityRegionAreaMax"] = o.StabilityRegionAreaMax;
    j["TrackingTrajectoryMax"] = o.TrackingTrajectoryMax;
    j["TrackingRemoveTime"] = o.TrackingRemoveTime;
    j["TrackingAdditionalLinking"] = o.TrackingAdditionalLinking;
    j["TrackingAveragingHalfRange"] = o.TrackingAveragingHalfRange;
    j["ClassificationShiftMin"] = o.ClassificationShiftMin;
    j["ClassificationTimeMin"] = o.ClassificationTimeMin;
    j["FrameBufferCount"] = o.FrameBufferCount;
    j["DurationLimit"] = o.DurationLimit;
    j["PixelSpeedLimit"] = o.PixelSpeedLimit;
    j["MinLength"] = o.MinLength;
    j["UnlinearLimit"] = o.UnlinearLimit;
    j["DenoiseLevel"] = o.DenoiseLevel;
    j["MaxDetectSize"] = o.MaxDetectSize;
    j["brightThreshold"] = o.brightThreshold;
    j["regionWidthThresh"] = o.regionWidthThresh;
    j["objectsLimit"] = o.objectsLimit;
    j["LinkAngleThreshold"] = static_cast<double>(o.LinkAngleThreshold);
    j["SegmentationMergeBorder"] = o.SegmentationMergeBorder;
    j["PersistenceSearchRadius"] = o.PersistenceSearchRadius;
    j["MotionChainLimit"] = o.MotionChainLimit;
    j["MotionChainHeadingTol"] = static_cast<double>(o.MotionChainHeadingTol);
    j["StrictConnectivity"] = o.StrictConnectivity;
    j["MinAspectRatio"] = static_cast<double>(o.MinAspectRatio);
    j["AccumFrames"] = o.AccumFrames;
    j["AdaptiveThreshK"] = static_cast<double>(o.AdaptiveThreshK);
    j["MaxDeviationRatio"] = static_cast<double>(o.MaxDeviationRatio);
    j["AccumBeforeBinarize"] = o.AccumBeforeBinarize;
    j["BboxDominance"] = static_cast<double>(o.BboxDominance);
    j["BboxMinRatio"] = static_cast<double>(o.BboxMinRatio);
    return j.dump();
}

PluginDetectorBackend::PluginDetectorBackend(const DetectorPluginEntry& entry, std::string options_json)
    : type(entry.type), info(entry.info), api(entry.table), options(std::move(options_json)) {
    if (!api.create) {
        spdlog::error("PluginDetectorBackend: detector plugin '{}' has no create function", type);
        return;
    }
    void* created = nullptr;
    PluginStatus status = api.create(&created);
    if (status != PLUGIN_OK || !created) {
        ErrorSuffix e = PluginErrorSuffix(api, nullptr);
        spdlog::error("PluginDetectorBackend: failed to create detector plugin '{}' (status={}{}{})", type, status,
                      e.separator, e.text);
        if (created && api.destroy) api.destroy(created);
        return;
    }
    context = created;
}

PluginDetectorBackend::~PluginDetectorBackend() {
    if (context && api.destroy) api.destroy(context);
}

int32_t PluginDetectorBackend::PreferredInputFormat() {
    if (!context || !api.get_input_format) return -1;
    return api.get_input_format(context);
}

void PluginDetectorBackend::Configure(const DetectorOptions& detector_options, const Image& mask) {
    if (!context || !api.configure) return;
    std::string text = DetectorConfigToJson(detector_options);
    nlohmann::json overrides;
    std::string merged;
    std::string error;
    if (ParseOptionsText(options, &overrides, &error) && MergePluginOptions(text, overrides, &merged, &error)) {
        text = std::move(merged);
    } else {
        spdlog::warn("PluginDetectorBackend: ignoring invalid options for '{}'{}{}", type, error.empty() ? "" : ": ",
                     error);
    }
    const bool has_mask = mask.format == ImageFormatGray8 && mask.data && mask.width > 0 && mask.height > 0;
    PluginStatus status = api.configure(
        context, text.c_str(), has_mask ? mask.data : nullptr, has_mask ? static_cast<int>(mask.stride) : 0,
        has_mask ? static_cast<int>(mask.width) : 0, has_mask ? static_cast<int>(mask.height) : 0);
    if (status != PLUGIN_OK) {
        ErrorSuffix e = PluginErrorSuffix(api, context);
        spdlog::error("PluginDetectorBackend: configure failed for '{}' (status={}{}{})", type, status, e.separator,
                      e.text);
    }
}

MeteorPtrList PluginDetectorBackend::NextFrame(std::shared_ptr<FrameBundle> frame, double t) {
    if (!context || !frame || !api.next_frame) return {};
    const uint8_t* pixels = frame->PrimaryData();
    int32_t stride = frame->stride;
    int32_t width = frame->width;
    int32_t height = frame->height;
    int32_t format = frame->format;
    auto use = [&](const Image& view, int32_t code) {
        pixels = view.data;
        stride = static_cast<int32_t>(view.stride);
        width = static_cast<int32_t>(view.width);
        height = static_cast<int32_t>(view.height);
        format = code;
    };
    const int32_t preferred = PreferredInputFormat();
    if (preferred == 0)
        use(frame->Gray(), FrameFormat::GRAY8);
    else if (preferred == 1)
        use(frame->Bgr(), FrameFormat::BGR24);
    else if (!pixels && frame->format == FrameFormat::GRAY8)
        use(frame->Gray(), FrameFormat::GRAY8);
    // A frame that gave no pixels (an undecodable JPEG) is dropped, never handed over as null.
    if (!pixels) return {};
    DetectorResult result{};
    PluginStatus status = api.next_frame(context, pixels, stride, width, height, format, t, &result);
    if (status != PLUGIN_OK) {
        ErrorSuffix e = PluginErrorSuffix(api, context);
        spdlog::error("PluginDetectorBackend: next_frame failed for '{}' (status={}{}{})", type, status, e.separator,
                      e.text);
        return {};
    }
    return ReadResult(result);
}

MeteorPtrList PluginDetectorBackend::Finish() {
    if (!context || !api.finish) return {};
    DetectorResult result{};
    PluginStatus status = api.finish(context, &result);
    if (status != PLUGIN_OK) {
        ErrorSuffix e = PluginErrorSuffix(api, context);
        spdlog::error("PluginDetectorBackend: finish failed for '{}' (status={}{}{})", type, status, e.separator,
                      e.text);
        return {};
    }
    return ReadResult(result);
}

void PluginDetectorBackend::Clear() {
    if (context && api.clear) api.clear(context);
}

void PluginDetectorBackend::SetOption(const std::string& key, const std::string& value) {
    if (!context || !api.set_option) return;
    PluginStatus status = api.set_option(context, key.c_str(), value.c_str());
    if (status == PLUGIN_OK) return;
    ErrorSuffix e = PluginErrorSuffix(api, context);
    if (status == PLUGIN_UNSUPPORTED) {
        spdlog::debug("PluginDetectorBackend: option '{}' unsupported by '{}'{}{}", key, type, e.separator, e.text);
    } else {
        spdlog::error("PluginDetectorBackend: option '{}' failed for '{}' (status={}{}{})", key, type, status,
                      e.separator, e.text);
    }
}

void PluginDetectorBackend::MemoryReport(std::vector<std::string>& lines) {
    lines.push_back("detector plugin type=" + type + " memory_stats=unavailable");
}

MeteorPtrList PluginDetectorBackend::ReadResult(const DetectorResult& result) {
    MeteorPtrList meteors;
    if (!result.meteors || result.count <= 0) return meteors;
    meteors.reserve(static_cast<size_t>(result.count));
    for (int32_t i = 0; i < result.count; ++i) {
        const DetectorMeteor& src = result.meteors[i];
        MeteorPtr m = MakeMeteor();
        m->beginX = src.begin_x;
        m->beginY = src.begin_y;
        m->endX = src.end_x;
        m->endY = src.end_y;
        m->eventTime = src.event_time;
        m->duration = src.duration;
        m->speed = src.speed;
        m->length = src.length;
        m->pixelSpeed = src.pixel_speed;
        m->box = {src.left, src.top, src.right, src.bottom};
        m->flag_a = src.flag_a != 0;
        m->flag_b = src.flag_b != 0;
        m->fps = static_cast<float>(src.fps);
        const int32_t n = src.points && src.point_count >= 1 ? src.point_count : 0;
        m->trajectory.resize(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) m->trajectory[static_cast<size_t>(k)] = CopyPoint(src.points[k]);
        const int32_t frame_count = src.frames && src.frame_count >= 1 ? src.frame_count : 0;
        m->frames.reserve(static_cast<size_t>(frame_count));
        for (int32_t k = 0; k < frame_count; ++k) {
            const DetectorFrame& f = src.frames[k];
            // A frame whose copy cannot be allocated is skipped like an invalid one.
            std::shared_ptr<Simd::Motion::vtFrame> snapshot = ValidFrame(f) ? CopyFrame(f) : nullptr;
            if (!snapshot) {
                spdlog::warn("PluginDetectorBackend: ignoring invalid frame {} in result from '{}'", k, type);
                continue;
            }
            m->frames.push_back(std::move(snapshot));
        }
        meteors.push_back(std::move(m));
    }
    return meteors;
}

std::unique_ptr<IDetectorBackend> CreatePluginDetectorBackend(const DetectorPluginEntry& entry,
                                                              const std::string& options_json) {
    auto backend = std::make_unique<PluginDetectorBackend>(entry, options_json);
    if (!backend->context) return nullptr;
    return backend;
}
