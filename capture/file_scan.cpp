// CamPlugin::Detect: a video file scanned by the camera plug-in, every frame
// straight into the detector back-end.
#include "capture/file_scan.h"
#include "capture/save_pending.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <spdlog/spdlog.h>

#include "capture/cam_plugin.h"
#include "imaging/convert.h"
#include "platform/huge_pages.h"
#include "records/frame_bundle.h"
#include "records/options_text.h"
#include "capture/meteor_merge.h"
#include "capture/meteor_shape.h"
#include "capture/redact_url.h"

namespace {

std::string FormatFixed(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

bool CancelWordSet(const int32_t* word) {
    return word && std::atomic_ref<const int32_t>(*word).load() != 0;
}

// The scan outruns the saver on a file full of meteors: it waits while the
// saver's backlog is full, so that the meteors waiting for it stay few. A
// cancel ends the wait; without a cancel flag only the saver does.
void WaitForSaver(MeteorQueue& queue, const int32_t* cancel_word) {
    while (queue.size_approx() >= kMeteorQueueBacklog && !CancelWordSet(cancel_word))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A gray frame of the scan. Until the frames that found meteors hold fill
// their window, every frame is fresh memory, and its first write is most of
// the scan's cost beyond decoding; a frame that fills most of a huge page is
// rounded up to whole huge pages, so that it faults once per huge page
// instead of once per page.
Image ScanGrayImage(int32_t width, int32_t height) {
    const size_t stride = AlignedStride(size_t(width), ImageFormatGray8);
    const size_t bytes = stride * size_t(height);
    const size_t huge = platform::kHugePageBytes;
    if (bytes < huge / 4 * 3) return Image(uint64_t(width), uint64_t(height), ImageFormatGray8);
    const size_t rounded = (bytes + huge - 1) / huge * huge;
    Image image;
    image.width = uint64_t(width);
    image.height = uint64_t(height);
    image.stride = int64_t(stride);
    image.format = ImageFormatGray8;
    image.data = static_cast<uint8_t*>(AlignedAllocate(rounded, huge));
    image.owner = image.data != nullptr;
    platform::AdviseHugePages(image.data, rounded);
    return image;
}

// The gray plane of a delivered BGR frame, in the buffer of a frame that
// neither the detector nor a meteor holds any more: fresh memory for every
// frame costs more than the conversion. The pool grows to the most frames
// held at once and no further.
std::shared_ptr<FrameBundle> ScanGrayFrame(std::vector<std::shared_ptr<FrameBundle>>& pool, const uint8_t* data,
                                           int32_t stride, int32_t width, int32_t height) {
    auto fresh = [&] { return std::make_shared<FrameBundle>(ScanGrayImage(width, height), FrameFormat::GRAY8); };
    std::shared_ptr<FrameBundle> frame;
    for (auto& f : pool) {
        if (f.use_count() != 1) continue;
        // The saver's last read of it came before it let go.
        std::atomic_thread_fence(std::memory_order_acquire);
        // A colour view made from it would no longer match its pixels.
        if (f->width != width || f->height != height || f->HasBgr()) f = fresh();
        frame = f;
        break;
    }
    if (!frame) {
        frame = fresh();
        pool.push_back(frame);
    }
    if (!frame->gray_owned.data) return nullptr;
    BgrToGray(data, size_t(stride), size_t(width), size_t(height), frame->gray_owned.data,
              size_t(frame->gray_owned.stride));
    return frame;
}

// How long after a meteor's end a piece that joins it may still come: such a
// piece flies for at most the detector's hold and is released at most a hold
// after its own end, and starts within the 1 s merge gap. Without a hold,
// 10 s stands for it.
double FinalAfterSeconds(double hold) {
    return 1.0 + 2.0 * (hold > 0 ? hold : 10.0);
}

}  // namespace

void ScanCancelWatchdog(ScanCancelGuard* guard) {
    while (!guard->stop.load()) {
        if (guard->cancel_flag && guard->cancel_flag->load()) {
            std::atomic_ref<int32_t>(guard->cancel_word).store(1);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

extern "C" void OnScanFrame(void* user, const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                            int32_t format) {
    auto* scan = static_cast<ScanContext*>(user);
    if (!scan || CancelWordSet(scan->cancel_word)) return;
    // Nothing may unwind into the plug-in that calls us.
    try {
        const double rate = *scan->fps > 0 ? *scan->fps : 25.0;
        const double start = *scan->file_time >= 1 ? static_cast<double>(*scan->file_time) : scan->base_time;
        const double t = static_cast<double>(scan->frame_index) / rate + start;
        ++scan->frame_index;
        CamPlugin& camera = *scan->camera;
        std::shared_ptr<FrameBundle> queued;
        if (scan->gray_direct && format == FrameFormat::BGR24 && camera.Backend().PreferredInputFormat() == 0) {
            if (!IsValidFrameGeometry(data, stride, width, height, format)) return;
            queued = ScanGrayFrame(scan->gray_frames, data, stride, width, height);
        } else {
            std::shared_ptr<FrameBundle> bundle = MakeFrameBundle(data, stride, width, height, format);
            if (!bundle) return;
            queued = camera.PrepareQueuedFrame(bundle);
        }
        if (!queued) return;
        for (MeteorPtr& meteor : camera.Backend().NextFrame(std::move(queued), t)) {
            if (!meteor) continue;
            meteor->camid = camera.Config().id;
            meteor->fps = static_cast<float>(rate);
            scan->open.push_back(std::move(meteor));
            ++scan->raw;
        }
        if (!scan->emit || scan->open.empty()) return;
        const size_t n = FinalScanPieces(scan->open, t, scan->final_after);
        if (n == 0) return;
        const auto first = scan->open.begin();
        MeteorPtrList settled(std::make_move_iterator(first), std::make_move_iterator(first + n));
        scan->open.erase(first, first + n);
        SettleScanPieces(*scan, std::move(settled), true);
        WaitForSaver(*camera.Meteors(), scan->cancel_word);
    } catch (const std::exception& e) {
        spdlog::error("CamPlugin: file scan frame failed: {}", e.what());
    }
}

extern "C" void OnScanProgress(void* user, float fraction) {
    auto* listener = static_cast<const std::function<void(float)>* const*>(user);
    if (!listener || !*listener || !**listener) return;
    try {
        (**listener)(fraction);
    } catch (const std::exception& e) {
        spdlog::error("CamPlugin: file scan progress failed: {}", e.what());
    }
}

void MergeScanResults(MeteorPtrList& results) {
    if (results.size() < 2) return;
    std::sort(results.begin(), results.end(),
              [](const MeteorPtr& a, const MeteorPtr& b) { return a->eventTime < b->eventTime; });
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t i = 0; i < results.size(); ++i) {
            if (!results[i]) continue;
            for (size_t j = i + 1; j < results.size(); ++j) {
                if (!results[j]) continue;
                auto& p = *results[i];
                const auto& m = *results[j];
                if (m.eventTime - (p.eventTime + p.duration) > 1.0) break;
                if (p.flag_b != m.flag_b) continue;
                if (!MeteorContinues(p, m)) continue;
                MergeMeteor(p, m);
                results[j].reset();
                joined = true;
            }
        }
        results.erase(std::remove(results.begin(), results.end(), nullptr), results.end());
    }
}

size_t FinalScanPieces(MeteorPtrList& open, double t, double final_after) {
    std::sort(open.begin(), open.end(),
              [](const MeteorPtr& a, const MeteorPtr& b) { return a->eventTime < b->eventTime; });
    const size_t over = open.size() > kMostOpenPieces ? open.size() - kMostOpenPieces : 0;
    size_t final_count = 0;
    double end = 0.0;
    for (size_t i = 0; i < open.size(); ++i) {
        // Nothing before i can join i or anything after it.
        if (i > 0 && open[i]->eventTime - end > 1.0) {
            if (!(t - end > final_after)) return std::max(final_count, over);
            final_count = i;
        }
        const double e = open[i]->eventTime + open[i]->duration;
        end = i == 0 ? e : std::max(end, e);
    }
    if (!open.empty() && t - end > final_after) final_count = open.size();
    return std::max(final_count, over);
}

void SettleScanPieces(ScanContext& scan, MeteorPtrList pieces, bool enqueue) {
    CamPlugin& camera = *scan.camera;
    MergeScanResults(pieces);
    if (camera.Config().maxDeviationRatio > 0)
        pieces.erase(
            std::remove_if(pieces.begin(), pieces.end(), [](const MeteorPtr& m) { return IsMeteorShapeRejected(*m); }),
            pieces.end());
    for (MeteorPtr& meteor : pieces) {
        // The scan's own gray frames are never written again while a meteor
        // holds them: they need no copy.
        if (!scan.gray_direct) camera.PrepareMeteorFrames(meteor);
        if (enqueue) {
            MarkSavePending(meteor.get());
            camera.Meteors()->enqueue(meteor);
        }
        scan.results->push_back(std::move(meteor));
    }
}

MeteorPtrList CamPlugin::Detect(bool enqueue, const std::function<void(float)>* progress,
                                const std::atomic<bool>* cancel, const int64_t* start_time) {
    MeteorPtrList results;
    const CameraConfig& config = Config();
    if (!entry || !entry->table.scan_file) {
        spdlog::error("CamPlugin: plugin '{}' does not support file scanning", entry ? entry->type : config.type);
        return results;
    }
    if (!ctx) {
        spdlog::error("CamPlugin: no context in Detect()");
        return results;
    }
    if (!Refused().empty()) {
        spdlog::error("Camera '{}' cannot scan a file: {}", config.name, Refused());
        return results;
    }
    IDetectorBackend& backend = Backend();
    MeteorQueue* meteor_queue = Meteors();
    const double f = config.fps >= 1 ? config.fps : 25;
    // Clamped before the conversion, so no buffer time can overflow it.
    float frames = static_cast<float>(f) * config.bufferTime;
    if (!(frames >= 10.0f)) frames = 10.0f;
    if (frames > 60.0f) frames = 60.0f;
    const int32_t buffer_count = static_cast<int32_t>(frames);
    backend.SetOption("FrameBufferCount", std::to_string(buffer_count));
    backend.SetOption("SaveColor", config.color ? "1" : "0");
    backend.SetOption("plugin_config", CanonicalizeOptionsText(config.detector_options));
    backend.SetOption("dark_path", config.dark);
    backend.SetOption("flat_path", config.flat);
    backend.SetOption("fps_hint", std::to_string(static_cast<int32_t>(f)));
    backend.SetOption("fov_horiz_deg", FormatFixed(config.fovHorizDeg));
    backend.SetOption("fov_vert_deg", FormatFixed(config.fovVertDeg));
    backend.SetOption("result_mode", "finish");

    double fps = 0.0;
    int64_t frame_count = 0;
    int64_t file_time = 0;
    ScanCancelGuard guard;
    guard.cancel_flag = cancel;
    if (cancel && cancel->load()) {
        guard.cancel_word = 1;
    } else if (cancel) {
        try {
            guard.watchdog = std::thread(ScanCancelWatchdog, &guard);
        } catch (const std::system_error&) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "file scan cancel watchdog");
        }
    }
    ScanContext scan;
    scan.camera = this;
    scan.results = &results;
    scan.fps = &fps;
    scan.file_time = &file_time;
    scan.base_time = start_time && *start_time > 0 ? static_cast<double>(*start_time) : 0.0;
    scan.cancel_word = cancel ? &guard.cancel_word : nullptr;
    // Only meteors handed to the saver can leave before the end: the caller
    // of a scan kept to itself gets them all, with their frames.
    scan.emit = enqueue && meteor_queue;
    scan.final_after = FinalAfterSeconds(StallHoldSeconds());
    scan.gray_direct = !config.color && !(Downscale() > 1.0f);

    const PluginStatus status =
        entry->table.scan_file(ctx, config.device.c_str(), OnScanFrame, &scan, OnScanProgress, &progress,
                               cancel ? reinterpret_cast<const volatile int32_t*>(&guard.cancel_word) : nullptr, &fps,
                               &frame_count, &file_time);

    guard.stop.store(true);
    if (guard.watchdog.joinable()) {
        if (guard.watchdog.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        guard.watchdog.join();
    }

    const std::string shown = RedactStreamUrl(config.device);
    if (status == PLUGIN_CANCELLED) {
        spdlog::debug("CamPlugin: file scan cancelled for '{}' (type={})", shown, entry->type);
        backend.Clear();
        for (MeteorPtr& meteor : scan.open) {
            if (!scan.gray_direct) PrepareMeteorFrames(meteor);
            results.push_back(std::move(meteor));
        }
        return results;
    }
    if (status != PLUGIN_OK) {
        const ErrorSuffix e = PluginErrorSuffix(*entry, ctx);
        spdlog::error("CamPlugin: file scan failed for '{}' (type={}, status={}{}{})", shown, entry->type, status,
                      e.separator, e.text);
    }
    for (MeteorPtr& meteor : backend.Finish()) {
        if (!meteor) continue;
        meteor->camid = config.id;
        meteor->fps = fps > 0 ? static_cast<float>(fps) : 25.0f;
        scan.open.push_back(std::move(meteor));
        ++scan.raw;
    }
    SettleScanPieces(scan, std::move(scan.open), enqueue && meteor_queue);
    // A piece the detector gave late may start before meteors already settled.
    std::stable_sort(results.begin(), results.end(),
                     [](const MeteorPtr& a, const MeteorPtr& b) { return a->eventTime < b->eventTime; });
    spdlog::debug("CamPlugin file candidates source={} raw={} after_merge={}", shown, scan.raw, results.size());
    return results;
}
