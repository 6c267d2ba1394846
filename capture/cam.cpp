#include "capture/cam.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "capture/builtin_detector_backend.h"
#include "capture/camera_detector_options.h"
#include "capture/damage_tracks.h"
#include "capture/detector/detector_options.h"
#include "capture/meteor_merge.h"
#include "capture/meteor_shape.h"
#include "capture/plugin_detector_factory.h"
#include "capture/save_pending.h"
#include "imaging/codec.h"
#include "imaging/image_helpers.h"
#include "imaging/pixel_ops.h"
#include "imaging/resize.h"
#include "platform/wall_clock.h"
#include "records/camera_ranges.h"
#include "records/options_text.h"

namespace {

// The largest mask accepted: far above any camera frame, far below what a
// hostile header (32768 x 32768) would make the decoder allocate.
constexpr uint64_t kMaxMaskPixels = uint64_t(8192) * 8192;
constexpr uintmax_t kMaxMaskFileBytes = uintmax_t(256) << 20;
// What the decoder may hold for the file's own layout: a small PNG may
// declare 16-bit RGBA at the pixel cap (512 MB before any conversion).
constexpr uint64_t kMaxMaskDecodeBytes = uint64_t(128) << 20;

// Why the mask file cannot be used, or empty; `decoded` holds it when usable.
// When the camera asks for a frame size (both > 0), a mask of another size is
// refused from its header, before anything is decoded.
std::string ReadMaskFile(const std::string& path, uint64_t frame_width, uint64_t frame_height, Image& decoded) {
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::u8path(path);
    const std::filesystem::file_status status = std::filesystem::status(file, ec);
    if (!std::filesystem::exists(status)) return "file not found";
    // A folder, a device such as /dev/zero or a pipe would be read without end.
    if (!std::filesystem::is_regular_file(status)) return "not a regular file";
    const uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxMaskFileBytes) return "file too large";
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    uint64_t width = 0, height = 0;
    if (!ReadImageSize(bytes.data(), bytes.size(), &width, &height)) return "not a readable image";
    if (width > kMaxMaskPixels || height > kMaxMaskPixels || width * height > kMaxMaskPixels)
        return fmt::format("declares {}x{} pixels, more than any camera frame", width, height);
    if (frame_width > 0 && frame_height > 0 && (width != frame_width || height != frame_height))
        return fmt::format("is {}x{} but the camera's frames are {}x{}", width, height, frame_width, frame_height);
    const uint64_t pixel_bytes = uint64_t(ReadImagePixelBytes(bytes.data(), bytes.size()));
    if (pixel_bytes == 0) return "not a readable image";
    if (width * height * pixel_bytes > kMaxMaskDecodeBytes)
        return fmt::format("declares {}x{} pixels of {} bytes, too large to decode", width, height, pixel_bytes);
    decoded = DecodeGray8ByDecoder(bytes.data(), bytes.size());
    if (!decoded.data || decoded.format != ImageFormatGray8 || decoded.Empty()) return "image could not be decoded";
    return {};
}

// Detection mask as loaded, reduced with the camera and binarised. A mask
// that cannot be used is named in the log with the reason.
Image LoadCameraMask(const CameraConfig& config, float downscale) {
    Image mask;
    if (config.mask.empty()) return mask;
    Image decoded;
    const std::string problem =
        ReadMaskFile(config.mask, uint64_t(std::max(config.width, 0)), uint64_t(std::max(config.height, 0)), decoded);
    if (!problem.empty()) {
        spdlog::warn("Camera '{}' mask '{}' not used: {}", config.name, config.mask, problem);
        return mask;
    }
    mask = std::move(decoded);
    if (downscale > 1.0f) {
        const uint64_t w = ReducedLength(mask.width, downscale), h = ReducedLength(mask.height, downscale);
        if (w != mask.width || h != mask.height) {
            Image out(w, h, ImageFormatGray8);
            if (!out.data) return Image();
            Resize(mask.data, size_t(mask.stride), mask.width, mask.height, out.data, size_t(out.stride), w, h, 1,
                   ResizeMethod::Area);
            mask = std::move(out);
        }
    }
    if (config.detector_type != "RMS_NATIVE")
        Binarize(mask.data, size_t(mask.stride), mask.width, mask.height, 127, 255, 0, mask.data, size_t(mask.stride));
    return mask;
}

// A wait of `s` seconds, never negative and at most an hour.
std::chrono::microseconds SecondsToWait(double s) {
    return std::chrono::microseconds(s > 0 ? int64_t(std::ceil(std::min(s, 3600.0) * 1e6)) : 0);
}

// Moves every time of a meteor by `offset` seconds: its start, its track and
// the snapshots that carry a time of their own (each once).
void ShiftMeteorTimes(Simd::Motion::Detector::Meteor& m, double offset) {
    m.eventTime += offset;
    for (auto& point : m.trajectory) point.time += offset;
    std::vector<const Simd::Motion::vtFrame*> moved;
    for (auto& snapshot : m.frames) {
        if (!snapshot || snapshot->time <= 0.0) continue;
        if (std::find(moved.begin(), moved.end(), snapshot.get()) != moved.end()) continue;
        moved.push_back(snapshot.get());
        snapshot->time += offset;
    }
}

std::string FormatDegrees(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

}  // namespace

Cam::Cam(const CameraConfig& cfg, MeteorQueue* queue, const StationCfg& st, const DetectorRegistry* detectors)
    : config_(cfg), station_(st), meteor_queue_(queue) {
    // Settings out of their range or refused by the detector (a stored row
    // from an older version, or edited by hand) keep this camera offline,
    // never the whole station; the range is the one an import checks.
    refused_ = CameraRangeError(config_);
    if (refused_.empty()) mask_ = LoadCameraMask(config_, Downscale());
    options_ = DetectorOptionsFromCamera(config_);
    MakeBackend(detectors);
    try {
        if (refused_.empty()) backend_->Configure(options_, mask_);
    } catch (const std::exception& e) {
        refused_ = e.what();
    }
    if (!refused_.empty())
        spdlog::error("Camera '{}' settings refused: {}; keeping it offline", config_.name, refused_);
    const float nominal = CameraNominalFps(config_);
    backend_->SetOption("SaveColor", config_.color ? "1" : "0");
    backend_->SetOption("plugin_config", CanonicalizeOptionsText(config_.detector_options));
    backend_->SetOption("dark_path", config_.dark);
    backend_->SetOption("flat_path", config_.flat);
    backend_->SetOption("fps_hint", std::to_string(static_cast<int32_t>(nominal)));
    backend_->SetOption("fov_horiz_deg", FormatDegrees(config_.fovHorizDeg));
    backend_->SetOption("fov_vert_deg", FormatDegrees(config_.fovVertDeg));
    backend_->SetOption("result_mode", "block");
}

Cam::~Cam() = default;

void Cam::MakeBackend(const DetectorRegistry* detectors) {
    const std::string& type = config_.detector_type;
    if (!type.empty()) {
        if (!detectors) {
            spdlog::warn(
                "Detector plugin '{}' requested for camera '{}' but detector registry is unavailable, "
                "falling back to builtin",
                type, config_.name);
        } else if (const DetectorPluginEntry* entry = FindPluginEntry(*detectors, type); !entry) {
            spdlog::warn("Detector plugin '{}' not found, falling back to builtin", type);
        } else if (auto plugin =
                       CreatePluginDetectorBackend(*entry, CanonicalizeOptionsText(config_.detector_options))) {
            backend_ = std::move(plugin);
            spdlog::info("Using detector plugin '{}' for camera '{}'", type, config_.name);
            return;
        } else {
            spdlog::warn("Detector plugin '{}' could not create a context, falling back to builtin", type);
        }
    }
    backend_ = std::make_unique<BuiltinDetectorBackend>();
}

MeteorPtrList Cam::Detect(bool, const std::function<void(float)>*, const std::atomic<bool>*, const int64_t*) {
    return {};
}

float Cam::Downscale() const {
    const float d = config_.downscale;
    return std::isfinite(d) && d > 1.0f ? d : 1.0f;
}

std::shared_ptr<FrameBundle> Cam::PrepareQueuedFrame(const std::shared_ptr<FrameBundle>& src) {
    if (!src) return nullptr;
    const float factor = Downscale();
    const int32_t rc = backend_->PreferredInputFormat();
    const bool bgrWanted = rc == 1 || (rc < 0 && src->format == FrameFormat::BGR24);
    if (factor > 1.0f) {
        // The one reduction of each plane the detector reads; the preview shares it where it can.
        std::shared_ptr<FrameBundle> out = queued_frames_.Take();
        const bool gray = config_.color || !bgrWanted;
        const bool bgr = config_.color || bgrWanted;
        if (gray)
            DownscaleInto(src->Gray(), factor, out->gray_owned);
        else
            out->gray_owned.Release();
        if (bgr)
            DownscaleInto(src->Bgr(), factor, out->bgr_owned);
        else
            out->bgr_owned.Release();
        out->AdoptOwned(bgrWanted ? FrameFormat::BGR24 : FrameFormat::GRAY8);
        return out;
    }
    // Full size: the detector shares the delivered frame. A gray detector on
    // a colour source gets the gray plane alone, so that the frames it holds
    // back keep no colour pixels.
    if (rc == 0 && !config_.color && src->format != FrameFormat::GRAY8) {
        std::shared_ptr<FrameBundle> out = queued_frames_.Take();
        src->ConvertGrayInto(out->gray_owned);
        out->bgr_owned.Release();
        out->AdoptOwned(FrameFormat::GRAY8);
        return out;
    }
    return src;
}

std::shared_ptr<FrameBundle> Cam::PreviewOf(const std::shared_ptr<FrameBundle>& delivered,
                                            const std::shared_ptr<FrameBundle>& queued) {
    const float factor = Downscale();
    if (!delivered || !(factor > 1.0f)) return delivered;
    // A reduced queued frame serves as the preview when it has the colours
    // the preview shows: its own colour plane, or a gray source.
    if (queued && (queued->HasBgr() || delivered->format == FrameFormat::GRAY8)) return queued;
    std::shared_ptr<FrameBundle> out = preview_frames_.Take();
    DownscaleInto(delivered->Bgr(), factor, out->bgr_owned);
    out->gray_owned.Release();
    out->AdoptOwned(FrameFormat::BGR24);
    return out;
}

bool Cam::DeliverFrame(const uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t format, double t,
                       bool resumed, bool unsettled) {
    // The one copy out of the plug-in's buffer; the preview and the detector share it after that.
    std::shared_ptr<FrameBundle> bundle = delivered_frames_.Copy(data, stride, width, height, format);
    std::shared_ptr<FrameBundle> queued = PrepareQueuedFrame(bundle);
    if (queued) {
        queued->time = t;
        queued->resumed = resumed;
        queued->unsettled = unsettled;
    }
    ShowPreview(PreviewOf(bundle, queued));
    return EnqueueFrame(std::move(queued));
}

void Cam::ShowPreview(std::shared_ptr<FrameBundle> frame) {
    std::lock_guard<std::mutex> lock(preview_mutex_);
    preview_ = std::move(frame);
}

bool Cam::EnqueueFrame(std::shared_ptr<FrameBundle> frame) {
    if (!frame) return false;
    const uint64_t bytes = FrameMemorySum(frame->MemoryUsage());
    // Counted before the hand-over so the consumer never sees a negative count.
    tally_.frames.fetch_add(1);
    tally_.frame_bytes.fetch_add(bytes);
    if (frame_queue_.TryEnqueue(std::move(frame))) return true;
    tally_.frames.fetch_sub(1);
    tally_.frame_bytes.fetch_sub(bytes);
    const uint64_t n = tally_.frame_drops.fetch_add(1) + 1;
    if (n <= 10 || n % 100 == 0)
        spdlog::warn(
            "Frame queue full on cam id={} name='{}', dropped incoming frame (cap={}, queued~={}, "
            "dropped_total={})",
            config_.id, config_.name, FrameQueue::kCapacity, tally_.frames.load(), n);
    return false;
}

void Cam::StartDetectionThread() {
    JoinDetectionThread();
    frame_queue_.ClearWake();
    detection_thread_ = std::make_shared<std::thread>([this] { DetectionLoop(); });
}

void Cam::JoinDetectionThread() {
    if (!detection_thread_) return;
    // Callers have cleared `running`; the wake lets the loop see it now.
    frame_queue_.Wake();
    if (detection_thread_->joinable()) {
        if (detection_thread_->get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        detection_thread_->join();
    }
    detection_thread_.reset();
}

void Cam::EmitDuePending(double now) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->deadline <= now) {
            MeteorPtr m = std::move(it->meteor);
            it = pending_.erase(it);
            EmitMeteor(std::move(m));
        } else {
            ++it;
        }
    }
    tally_.pending = static_cast<int64_t>(pending_.size());
}

void Cam::EmitAllPending() {
    std::vector<PendingMeteor> all;
    all.swap(pending_);
    tally_.pending = 0;
    for (auto& p : all) EmitMeteor(std::move(p.meteor));
}

std::optional<double> Cam::NextPendingDeadline() const {
    std::optional<double> next;
    // A stalled stream must still wake the loop to release what the detector holds.
    if (!stream_.held_released && stream_.last_frame_time > 0.0) next = stream_.last_frame_steady + StallHoldSeconds();
    for (const auto& p : pending_)
        if (std::isfinite(p.deadline) && (!next || p.deadline < *next)) next = p.deadline;
    return next;
}

void Cam::DetectionLoop() {
    std::optional<double> deadline;
    while (status_.running.load()) {
        std::shared_ptr<FrameBundle> frame;
        // Sleeps until a frame comes, a held-back meteor is due, or Stop wakes it.
        const bool got = deadline ? frame_queue_.WaitDequeue(frame, SecondsToWait(*deadline - steady_now_()))
                                  : frame_queue_.WaitDequeue(frame);
        if (!got) {
            std::lock_guard<std::mutex> lock(detection_mutex_);
            const double now = steady_now_();
            if (!stream_.held_released) ReleaseHeldAfterStall(now);
            if (!pending_.empty()) EmitDuePending(now);
            deadline = NextPendingDeadline();
            continue;
        }
        tally_.frames.fetch_sub(1);
        const uint64_t bytes = frame ? FrameMemorySum(frame->MemoryUsage()) : 0;
        uint64_t held = tally_.frame_bytes.load();
        while (!tally_.frame_bytes.compare_exchange_weak(held, bytes > held ? 0 : held - bytes)) {
        }
        // The time the camera delivered the frame: a queue drained late or
        // after a burst keeps each frame's own time.
        const double taken = steady_now_();
        const double t = frame && frame->time > 0.0 ? frame->time : taken;
        bool detect = status_.detecting.load();
        // The gate wants the true instant: the wall clock as it reads now.
        if (detect && !config_.daytimeDetect) detect = !gate_->IsDaytime(t + wall_now_() - taken);
        if (detect) {
            ProcessFrame(std::move(frame), t);
        } else {
            std::lock_guard<std::mutex> lock(detection_mutex_);
            EmitDuePending(taken);
            frame.reset();
        }
        // No pacing: the loop waits only while the queue is empty, so a
        // backlog from a burst or a slow step is worked off at once.
        std::lock_guard<std::mutex> lock(detection_mutex_);
        deadline = NextPendingDeadline();
    }
    std::lock_guard<std::mutex> lock(detection_mutex_);
    // Stopping ends the stream: what the detector still tracks or holds is
    // decided now rather than lost with the camera.
    if (stream_.last_frame_time > 0.0 && !stream_.held_released) TakeMeteors(backend_->Finish());
    EmitAllPending();
}

bool Cam::RepeatsKnownMeteor(const Simd::Motion::Detector::Meteor& m) const {
    for (const auto& p : pending_)
        if (MeteorRepeats(*p.meteor, m)) return true;
    for (const auto& q : queued_tracks_)
        if (MeteorRepeats(*q, m)) return true;
    return false;
}

void Cam::RememberQueuedTrack(const Simd::Motion::Detector::Meteor& m) {
    auto track = MakeMeteor();
    track->eventTime = m.eventTime;
    track->duration = m.duration;
    track->trajectory = m.trajectory;
    if (queued_tracks_.size() >= kQueuedTracksKept) queued_tracks_.erase(queued_tracks_.begin());
    queued_tracks_.push_back(std::move(track));
}

void Cam::AddPending(MeteorPtr m, bool nearDamage) {
    // A piece released later than the rest of its track would be saved as
    // a second event of the same thing.
    if (RepeatsKnownMeteor(*m)) {
        spdlog::info("Camera '{}': a repeat of a held or queued meteor at {:.3f}s dropped", config_.name, m->eventTime);
        return;
    }
    // Likewise a held piece that the new track covers, span and path, is part of it.
    std::erase_if(pending_, [&](const PendingMeteor& p) {
        if (!MeteorRepeats(*m, *p.meteor)) return false;
        spdlog::info("Camera '{}': a held piece at {:.3f}s merged into the track at {:.3f}s", config_.name,
                     p.meteor->eventTime, m->eventTime);
        return true;
    });
    for (auto& p : pending_) {
        const bool joins = nearDamage || p.nearDamage ? MeteorCarriesOn(*p.meteor, *m) || MeteorCarriesOn(*m, *p.meteor)
                                                      : MeteorContinues(*p.meteor, *m);
        if (joins) {
            MergeMeteor(*p.meteor, *m);
            p.deadline = MergeDeadline(*p.meteor);
            p.nearDamage = p.nearDamage && nearDamage;
            return;
        }
    }
    if (pending_.size() >= kPendingCap) {
        auto earliest = std::min_element(pending_.begin(), pending_.end(),
                                         [](const auto& a, const auto& b) { return a.deadline < b.deadline; });
        MeteorPtr out = std::move(earliest->meteor);
        pending_.erase(earliest);
        EmitMeteor(std::move(out));
    }
    const double deadline = MergeDeadline(*m);
    pending_.push_back({std::move(m), deadline, nearDamage});
}

double Cam::MergeDeadline(const Simd::Motion::Detector::Meteor& m) const {
    // The detector may let a piece out at once (an ambiguous chain) and the
    // rest of its track only after its hold: a piece waits as long.
    const double hold = std::max(1.0, StallHoldSeconds());
    const double wait = m.eventTime + m.duration + hold - stream_.last_frame_time;
    return stream_.last_frame_steady + (std::isfinite(wait) ? std::min(wait, hold) : 0.0);
}

void Cam::WarnOnMaskSize(const FrameBundle& frame) {
    stream_.mask_size_checked = true;
    if (!mask_.data || (int64_t(mask_.width) == frame.width && int64_t(mask_.height) == frame.height)) return;
    spdlog::warn("Camera '{}' mask '{}' is {}x{} but its frames are {}x{}", config_.name, config_.mask, mask_.width,
                 mask_.height, frame.width, frame.height);
}

void Cam::ProcessFrame(std::shared_ptr<FrameBundle> frame, double t) {
    std::lock_guard<std::mutex> lock(detection_mutex_);
    if (!stream_.mask_size_checked && frame) WarnOnMaskSize(*frame);
    const double now = steady_now_();
    EmitDuePending(now);
    // A stream's first picture has no frame before it: its mark is the picture itself.
    if (frame && frame->resumed) stream_.damage.Note(stream_.last_frame_time > 0.0 ? stream_.last_frame_time : t, t);
    if (frame && frame->unsettled) stream_.damage.Note(t, t);
    if (frame && !frame->resumed) stream_.damage.NotePicture(t);
    stream_.last_frame_time = t;
    stream_.last_frame_steady = now;
    stream_.held_released = false;
    TakeMeteors(backend_->NextFrame(std::move(frame), t));
}

bool Cam::TakenForDamage(const Simd::Motion::Detector::Meteor& m) const {
    return LooksLikeDamage(stream_.damage, m, backend_->PointsEachPicture(), !(Downscale() > 1.0f));
}

void Cam::CutDamageOffItsEnds(Simd::Motion::Detector::Meteor& m) const {
    if (!stream_.damage.Beside(m.eventTime, m.eventTime + m.duration)) return;
    Simd::Motion::Detector::Meteor cut = m;
    const Cut why = CutStraysOffItsEnds(cut);
    // A wide piece may be the meteor itself that damage struck, on its way:
    // where what would be left is too short to tell from the damage, the
    // track stays whole rather than be lost. A piece off its line is not it.
    if (why == Cut::kNone || (why == Cut::kWider && TakenForDamage(cut))) return;
    m = std::move(cut);
}

void Cam::TakeMeteors(MeteorPtrList meteors) {
    for (auto& m : meteors) {
        if (!m) continue;
        CutDamageOffItsEnds(*m);
        const bool nearDamage = TakenForDamage(*m);
        m->camid = config_.id;
        m->fps = fps_;
        PrepareMeteorFrames(m);
        AddPending(std::move(m), nearDamage);
        tally_.pending = static_cast<int64_t>(pending_.size());
    }
}

double Cam::StallHoldSeconds() const {
    return PendingHoldSeconds(options_);
}

void Cam::ReleaseHeldAfterStall(double now) {
    if (now - stream_.last_frame_steady < StallHoldSeconds()) return;
    stream_.held_released = true;
    // As at the end of a file: tracks in flight are decided and held meteors
    // leave; the next frame starts afresh.
    TakeMeteors(backend_->Finish());
}

namespace {

// A snapshot of its own for a meteor, over the pixels of the frame the
// detector saw: the detector may still hold the original and reuse it.
std::shared_ptr<Simd::Motion::vtFrame> MeteorViewOf(const Simd::Motion::vtFrame& seen, bool colour) {
    auto view = std::make_shared<Simd::Motion::vtFrame>();
    const Image& gray = seen.image;
    view->image =
        Image::Alias(gray.data, gray.stride, gray.width, gray.height, gray.format ? gray.format : ImageFormatGray8);
    view->bundle = seen.bundle;
    view->time = seen.time;
    if (!colour) return view;
    if (seen.color && seen.color->data) {
        view->color = seen.color;
    } else {
        const Image& bgr = seen.bundle->Bgr();
        if (bgr.data)
            view->color =
                std::make_shared<Image>(Image::Alias(bgr.data, bgr.stride, bgr.width, bgr.height, ImageFormatBgr24));
    }
    return view;
}

}  // namespace

void Cam::PrepareMeteorFrames(const MeteorPtr& m) const {
    if (!m) return;
    for (auto& snapshot : m->frames) {
        if (!snapshot) continue;
        if (snapshot->bundle)
            snapshot = MeteorViewOf(*snapshot, config_.color);
        else if (!config_.color)
            snapshot->color.reset();
    }
}

bool Cam::EmitMeteor(MeteorPtr m) {
    if (!meteor_queue_ || !m) return false;
    if (config_.maxDeviationRatio > 0 && IsMeteorShapeRejected(*m)) return false;
    CutDamageOffItsEnds(*m);
    // Decided on the whole track, its held pieces joined: damage can cut a
    // meteor into pieces each as short as the damage's own flicker.
    if (TakenForDamage(*m)) {
        spdlog::info(
            "Camera '{}': a track of {:.0f} px at {:.3f}s beside damaged pictures or a stream's start is taken for the "
            "damage",
            config_.name, Travel(*m), m->eventTime);
        return false;
    }
    // Motion longer than the duration limit is a persistent object, joined pieces included.
    const double limit = options_.DurationLimit;
    if (std::isfinite(limit) && limit > 0 && m->duration > limit) {
        spdlog::info("Camera '{}': a track of {:.2f}s at {:.3f}s is longer than the time limit; not saved",
                     config_.name, m->duration, m->eventTime);
        return false;
    }
    // The backlog limit is for live meteors: a file scan's meteors are awaited
    // by its page (save pending) and are put back instead of dropped.
    std::vector<MeteorPtr> kept;
    while (meteor_queue_->size_approx() + kept.size() >= kMeteorQueueBacklog) {
        MeteorPtr oldest;
        if (!meteor_queue_->try_dequeue(oldest)) break;
        if (oldest && IsSavePending(oldest.get())) {
            kept.push_back(std::move(oldest));
            continue;
        }
        if (oldest) {
            oldest->frames.clear();
            oldest->thumbnail.clear();
            oldest->trajectory.clear();
        }
        oldest.reset();
        const uint64_t n = tally_.meteor_drops.fetch_add(1) + 1;
        if (n <= 10 || n % 50 == 0)
            spdlog::warn(
                "Meteor queue backlog exceeded {} on cam id={} name='{}', dropped oldest pending meteor "
                "(total_dropped={}, meteor_q_size~={})",
                kMeteorQueueBacklog, config_.id, config_.name, n, meteor_queue_->size_approx());
    }
    for (MeteorPtr& waiting : kept)
        if (!meteor_queue_->enqueue(waiting)) {
            spdlog::error("Meteor queue refused a file meteor put back on cam id={} name='{}'; it is not saved",
                          config_.id, config_.name);
            ClearSavePending(waiting.get());
        }
    RememberQueuedTrack(*m);
    // The event's times are written on the wall clock as it reads now: a
    // step while the meteor flew or was held moves none of them apart.
    ShiftMeteorTimes(*m, wall_now_() - steady_now_());
    return meteor_queue_->enqueue(std::move(m));
}

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool Cam::FrameStalled(int64_t steady_now_ns) const {
    const double nominal = CameraNominalFps(config_);
    const double hold = nominal > 0 ? std::max(3.0, 3.0 / nominal) : 3.0;
    return double(steady_now_ns - status_.last_frame_ns.load()) > hold * 1e9;
}

bool Cam::PausedForDaytime() const {
    return !config_.daytimeDetect && gate_ && gate_->Daytime();
}

CamCounters Cam::Counters() const {
    CamCounters c;
    c.frames_queued = tally_.frames.load();
    c.frame_bytes_queued = tally_.frame_bytes.load();
    c.frames_dropped = tally_.frame_drops.load();
    c.meteors_dropped = tally_.meteor_drops.load();
    c.meteors_held = tally_.pending.load();
    return c;
}

DetectorObjectCounts Cam::DetectorObjects() {
    DetectorObjectCounts counts;
    if (!backend_) return counts;
    counts.tracking = backend_->TrackedObjectCount();
    counts.moving = backend_->MovingObjectCount();
    return counts;
}

std::shared_ptr<FrameBundle> Cam::TakePreview() {
    std::lock_guard<std::mutex> lock(preview_mutex_);
    return std::move(preview_);
}

void Cam::MemoryReport(std::vector<std::string>& lines) {
    std::lock_guard<std::mutex> lock(detection_mutex_);
    lines.push_back(fmt::format("cam mem cfg mask={} frame_buffer={} tracking_traj_max={} pending_cap={} color={}",
                                FormatBytes(ImageBytes(mask_)), options_.FrameBufferCount,
                                options_.TrackingTrajectoryMax, kPendingCap, config_.color ? 1 : 0));
    FrameBundleMemory pm;
    bool hasPreview = false;
    {
        std::lock_guard<std::mutex> previewLock(preview_mutex_);
        hasPreview = preview_ != nullptr;
        if (preview_) pm = preview_->MemoryUsage();
    }
    lines.push_back(
        fmt::format("cam mem preview={} preview_total={} raw={} gray_owned={} bgr_owned={} gray_cache={} bgr_cache={} "
                    "frame_q_count={}/{} frame_q_bytes~={} frame_q_drops={} meteor_q_drops={}",
                    hasPreview ? 1 : 0, FormatBytes(FrameMemorySum(pm)), FormatBytes(pm.raw),
                    FormatBytes(pm.gray_owned), FormatBytes(pm.bgr_owned), FormatBytes(pm.gray_cache),
                    FormatBytes(pm.bgr_cache), tally_.frames.load(), FrameQueue::kCapacity,
                    FormatBytes(tally_.frame_bytes.load()), tally_.frame_drops.load(), tally_.meteor_drops.load()));
    FrameMemoryTally tally;
    std::set<const void*> images, bundles;
    uint64_t points = 0, thumbnails = 0;
    for (const auto& p : pending_) {
        if (!p.meteor) continue;
        for (const auto& f : p.meteor->frames) AccumulateFrameMemory(f, tally, images, bundles);
        points += p.meteor->trajectory.size();
        thumbnails += p.meteor->thumbnail.size();
    }
    lines.push_back(
        fmt::format("cam mem pending meteors={}/{} frame_refs={} frame_entries={} frame_bytes={} "
                    "traj_points={} thumbnail={}",
                    pending_.size(), kPendingCap, tally.frame_refs, tally.frame_entries, FormatBytes(tally.frame_bytes),
                    points, FormatBytes(thumbnails)));
    backend_->MemoryReport(lines);
}
