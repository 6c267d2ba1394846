#pragma once
// A configured camera at run time: its mask, detector settings and back-end,
// the preview slot, the frame queue, the detection thread and the meteors
// held back for a merge.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records/camera_config.h"
#include "records/station_cfg.h"
#include "capture/daynight_gate.h"
#include "capture/detector_backend.h"
#include "capture/frame_queue.h"
#include "records/frame_pool.h"
#include "capture/meteor_queue.h"
#include "plugins/host/plugin_registry.h"

// The steady clock in nanoseconds, as the frame stamps hold it.
int64_t SteadyNowNs();
// The steady clock in seconds: what hold deadlines and stalls are measured
// on, so that a step of the wall clock neither holds nor hurries them.
double SteadySeconds();

// A finished meteor waiting after its end for a following piece.
struct PendingMeteor {
    MeteorPtr meteor;
    double deadline = 0.0;  // steady-clock seconds
};

class Cam {
public:
    static constexpr size_t kPendingCap = 4;
    // Tracks of the last meteors queued, kept to recognise a late repeat.
    static constexpr size_t kQueuedTracksKept = 4;

    Cam(const CameraConfig& config, MeteorQueue* meteor_queue, const StationCfg& station,
        const DetectorRegistry* detectors);
    virtual ~Cam();
    Cam(const Cam&) = delete;
    Cam& operator=(const Cam&) = delete;

    // Each returns the stop request's previous value.
    virtual bool ResetStopRequest() = 0;
    virtual bool RequestStop() = 0;
    // True when capture runs.
    virtual bool Start() = 0;
    virtual void Stop(bool unused) = 0;
    // Scans a video file; the plain camera has nothing to scan.
    virtual MeteorPtrList Detect(bool enqueue, const std::function<void(float)>* progress,
                                 const std::atomic<bool>* cancel, const int64_t* start_time);

    // Capture-thread side. The queued frame shares the delivered one, or is
    // its single reduction (or its gray plane alone for a gray detector).
    std::shared_ptr<FrameBundle> PrepareQueuedFrame(const std::shared_ptr<FrameBundle>& src);
    // What the preview shows of a delivered frame, sharing `queued` where it can.
    std::shared_ptr<FrameBundle> PreviewOf(const std::shared_ptr<FrameBundle>& delivered,
                                           const std::shared_ptr<FrameBundle>& queued);
    bool EnqueueFrame(std::shared_ptr<FrameBundle> frame);

    // Detection-thread side. StartDetectionThread throws std::system_error.
    void StartDetectionThread();
    void JoinDetectionThread();
    void DetectionLoop();
    void ProcessFrame(std::shared_ptr<FrameBundle> frame, double t);
    // Caller holds `mutex`. True when the meteor was queued. Its frames were
    // prepared when the detector handed it over.
    bool EmitMeteor(MeteorPtr meteor);
    // Gives each snapshot pixels of its own, once per meteor.
    void PrepareMeteorFrames(const MeteorPtr& meteor) const;

    void MemoryReport(std::vector<std::string>& lines);
    // Moves the latest preview out; empty until the next used frame.
    std::shared_ptr<FrameBundle> TakePreview();
    // Whether no frame has come for the stall time: 3 s, or three nominal
    // frame periods when longer. A camera that never delivered counts from
    // its construction.
    bool FrameStalled(int64_t steady_now_ns) const;
    // Frames waiting in the queue (for diagnostics, without locks).
    size_t QueuedFrames() const { return frame_queue.SizeApprox(); }

    // Why the camera's settings were refused at construction; empty when
    // usable. Such a camera never starts. Set only by the constructor.
    std::string refused;
    std::atomic<bool> detecting{true};
    // Set while a camera that could not start waits for its next attempt.
    std::atomic<bool> reconnecting{false};
    std::atomic<bool> running{false};
    const CameraConfig config;
    const StationCfg station;
    Image mask;
    DetectorOptions options;
    MeteorQueue* meteor_queue = nullptr;
    std::unique_ptr<IDetectorBackend> backend;
    std::mutex mutex;  // guards pending; held during each detection step
    // The preview has a lock of its own so that the capture thread never
    // waits for a detection step.
    std::mutex preview_mutex;  // guards preview
    std::shared_ptr<FrameBundle> preview;
    FrameQueue frame_queue;
    // Bundles reused frame after frame: room for the queue, the frames the
    // detector keeps back and a few in flight. Delivered frames, the reduced
    // or gray frames queued in their place and reduced previews each have
    // their own, so that a bundle's buffers keep one size.
    static constexpr size_t kPooledFrames = 4 * FrameQueue::kCapacity;
    FrameBundlePool delivered_frames{kPooledFrames};
    FrameBundlePool queued_frames{kPooledFrames};
    FrameBundlePool preview_frames{4};
    std::shared_ptr<std::thread> detection_thread;
    double period = 1.0 / 30.0;
    std::atomic<float> measured_fps{0.0f};
    // Steady-clock time (ns) of the last frame the plug-in delivered, skipped
    // ones included; the construction time until the first.
    std::atomic<int64_t> last_frame_ns{SteadyNowNs()};
    float fps = 30.0f;
    std::vector<PendingMeteor> pending;
    std::atomic<int64_t> pending_count{0};
    // Time span and trajectory (no frames) of the last meteors queued; guarded by `mutex`.
    std::vector<MeteorPtr> queued_tracks;
    std::atomic<int64_t> frame_q_count{0};
    std::atomic<uint64_t> frame_q_bytes{0};
    std::atomic<uint64_t> frame_q_drops{0};
    std::atomic<uint64_t> meteor_q_drops{0};
    // The day/night gate shared by all cameras; tests give their own.
    DayNightGate* gate = &SharedDayNightGate();
    // The steady clock of the detection thread; tests give their own.
    double (*steady_now)() = SteadySeconds;

protected:
    // Downscale factor as configured when it is a finite value above 1, else 1.
    float Downscale() const;
    // The detector's hold: its duration limit within [1, 60] s, or 0 for none.
    double StallHoldSeconds() const;

private:
    void WarnOnMaskSize(const FrameBundle& frame);
    // Caller holds `mutex`: meteors from the back-end join the pending list.
    void TakeMeteors(MeteorPtrList meteors);
    // Ends what the back-end tracks and holds once no frame came for its hold.
    void ReleaseHeldAfterStall(double now);
    // Detection thread only.
    bool mask_size_checked = false;
    double last_frame_time = 0.0;
    double last_frame_steady = 0.0;  // when that frame was taken
    bool held_released = true;
    void EmitDuePending(double now);
    void EmitAllPending();
    void AddPending(MeteorPtr meteor);
    // The detector's hold (at least 1 s) after the meteor's end, on the
    // steady clock: the end is placed by how long before the last frame it
    // lay, and a meteor whose times come from before a step of the wall
    // clock waits no longer than the hold from now.
    double MergeDeadline(const Simd::Motion::Detector::Meteor& meteor) const;
    // Caller holds `mutex`. Whether `meteor` repeats one held or already queued.
    bool RepeatsKnownMeteor(const Simd::Motion::Detector::Meteor& meteor) const;
    void RememberQueuedTrack(const Simd::Motion::Detector::Meteor& meteor);
    void MakeBackend(const DetectorRegistry* detectors);
    // Caller holds `mutex`. The earliest finite deadline of the held-back meteors.
    std::optional<double> NextPendingDeadline() const;
};

// UnixNow in whole milliseconds, as seconds: the time given to each frame.
double WallClockSeconds();
