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
#include "capture/damage_marks.h"
#include "capture/daynight_gate.h"
#include "capture/detector_backend.h"
#include "capture/frame_queue.h"
#include "records/frame_pool.h"
#include "capture/meteor_queue.h"
#include "platform/wall_clock.h"
#include "plugins/host/plugin_registry.h"

// The steady clock in nanoseconds, as the frame stamps hold it.
int64_t SteadyNowNs();
// The steady clock in seconds: what frames are stamped with and what the
// detector, hold deadlines and stalls measure on, so that a step of the wall
// clock moves no track and neither holds nor hurries a meteor.
double SteadySeconds();

// A finished meteor waiting after its end for a following piece.
struct PendingMeteor {
    MeteorPtr meteor;
    double deadline = 0.0;  // steady-clock seconds
    // Short and beside withheld pictures: maybe the damage's own flicker,
    // so joined only to what it plainly carries on.
    bool nearDamage = false;
};

// Queue tallies of one camera, for diagnostics.
struct CamCounters {
    int64_t frames_queued = 0;
    uint64_t frame_bytes_queued = 0;
    uint64_t frames_dropped = 0;
    uint64_t meteors_dropped = 0;
    int64_t meteors_held = 0;
};

struct DetectorObjectCounts {
    uint32_t tracking = 0;
    uint32_t moving = 0;
};

class Cam {
public:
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

    const CameraConfig& Config() const { return config_; }
    // The detection mask as used: reduced with the camera and binarised.
    const Image& Mask() const { return mask_; }
    // Why the camera's settings were refused at construction; empty when
    // usable. Such a camera never starts.
    const std::string& Refused() const { return refused_; }

    // What the pages show.
    bool Running() const { return status_.running.load(); }
    bool Detecting() const { return status_.detecting.load(); }
    // Set while a camera that could not start waits for its next attempt.
    bool Reconnecting() const { return status_.reconnecting.load(); }
    float MeasuredFps() const { return status_.measured_fps.load(); }
    // Whether the day/night gate holds detection back now.
    bool PausedForDaytime() const;
    // Whether no frame has come for the stall time: 3 s, or three nominal
    // frame periods when longer. A camera that never delivered counts from
    // its construction.
    bool FrameStalled(int64_t steady_now_ns) const;
    // Frames waiting in the queue (for diagnostics, without locks).
    size_t QueuedFrames() const { return frame_queue_.SizeApprox(); }
    CamCounters Counters() const;
    // What the detector tracks now; the built-in one only counts.
    DetectorObjectCounts DetectorObjects();
    void MemoryReport(std::vector<std::string>& lines);
    // Moves the latest preview out; empty until the next used frame.
    std::shared_ptr<FrameBundle> TakePreview();

    // Pauses (false) or resumes (true) detection; capture goes on.
    void SetDetecting(bool on) { status_.detecting.store(on); }
    // Marks the camera as waiting for another start attempt, or not.
    void SetReconnecting(bool waiting) { status_.reconnecting.store(waiting); }

protected:
    // Downscale factor as configured when it is a finite value above 1, else 1.
    float Downscale() const;
    // The detector's hold: its duration limit within [1, 60] s, or 0 for none.
    double StallHoldSeconds() const;
    IDetectorBackend& Backend() { return *backend_; }
    MeteorQueue* Meteors() const { return meteor_queue_; }
    // The detection loop runs while this is set; frames are taken only then.
    void SetRunning(bool on) { status_.running.store(on); }
    // The rate given to the meteors found from now on.
    void SetFrameRate(float fps) { fps_ = fps; }

    // Capture-thread side. A frame the plug-in delivered, skipped ones
    // included: what the stall check counts from.
    void NoteFrameArrival() { status_.last_frame_ns.store(SteadyNowNs()); }
    // Copies the plug-in's frame once, shows it as the preview and queues it
    // for detection with the time `t` it arrived, marked `resumed` when the
    // camera withheld frames before it or it starts a stream, `unsettled`
    // when it changed as unflagged damage does or was decoded from data with
    // a gap in it. False when it was not queued.
    bool DeliverFrame(const uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t format, double t,
                      bool resumed, bool unsettled = false);
    void SetMeasuredFps(float fps) { status_.measured_fps.store(fps); }
    // The queued frame shares the delivered one, or is its single reduction
    // (or its gray plane alone for a gray detector).
    std::shared_ptr<FrameBundle> PrepareQueuedFrame(const std::shared_ptr<FrameBundle>& src);
    // Gives each snapshot a view of its own over the frame's pixels, with the
    // colour plane for a colour camera. Nothing is copied: a meteor keeps its
    // frames' bundles until it is saved, and the pools have room for them.
    void PrepareMeteorFrames(const MeteorPtr& meteor) const;

    // StartDetectionThread throws std::system_error.
    void StartDetectionThread();
    void JoinDetectionThread();

private:
    friend struct CamTestView;

    static constexpr size_t kPendingCap = 4;
    // Tracks of the last meteors queued, kept to recognise a late repeat.
    static constexpr size_t kQueuedTracksKept = 4;
    // Bundles reused frame after frame: room for the queue and a few in
    // flight, the frames the detector keeps back for tracked objects and
    // pending meteors (at most 240), and as many again for meteors held for a
    // merge or on their way to the saver, which keep the camera's bundles.
    // A pool keeps only as many as were in use at once. Delivered frames, the
    // reduced or gray frames queued in their place and reduced previews each
    // have their own, so that a bundle's buffers keep one size.
    static constexpr size_t kPooledFrames = 4 * FrameQueue::kCapacity + 2 * 240;

    // What a page or thread may read at any time.
    struct Status {
        std::atomic<bool> detecting{true};
        std::atomic<bool> reconnecting{false};
        std::atomic<bool> running{false};
        std::atomic<float> measured_fps{0.0f};
        // Steady-clock time (ns) of the last frame the plug-in delivered,
        // skipped ones included; the construction time until the first.
        std::atomic<int64_t> last_frame_ns{SteadyNowNs()};
    };
    // The frame queue's and the meteor queue's tallies.
    struct QueueTally {
        std::atomic<int64_t> frames{0};
        std::atomic<uint64_t> frame_bytes{0};
        std::atomic<uint64_t> frame_drops{0};
        std::atomic<uint64_t> meteor_drops{0};
        std::atomic<int64_t> pending{0};
    };
    // The detection thread's view of the stream.
    struct StreamState {
        bool mask_size_checked = false;
        double last_frame_time = 0.0;    // steady-clock time the frame arrived
        double last_frame_steady = 0.0;  // when that frame was taken
        bool held_released = true;
        // Where the camera withheld damaged pictures before a frame.
        DamageMarks damage;
    };

    std::shared_ptr<FrameBundle> PreviewOf(const std::shared_ptr<FrameBundle>& delivered,
                                           const std::shared_ptr<FrameBundle>& queued);
    void ShowPreview(std::shared_ptr<FrameBundle> frame);
    bool EnqueueFrame(std::shared_ptr<FrameBundle> frame);
    void DetectionLoop();
    void ProcessFrame(std::shared_ptr<FrameBundle> frame, double t);
    // Caller holds `detection_mutex_`. True when the meteor was queued. Its
    // frames were prepared when the detector handed it over; its times turn
    // from the steady clock into wall-clock times as it leaves.
    bool EmitMeteor(MeteorPtr meteor);
    void WarnOnMaskSize(const FrameBundle& frame);
    // Caller holds `detection_mutex_`: meteors from the back-end join the pending list.
    void TakeMeteors(MeteorPtrList meteors);
    // Whether a track is the damage beside it, as the stream's marks tell.
    bool TakenForDamage(const Simd::Motion::Detector::Meteor& m) const;
    // Beside damage, cuts off what the detector carried a track on into.
    void CutDamageOffItsEnds(Simd::Motion::Detector::Meteor& m) const;
    // Ends what the back-end tracks and holds once no frame came for its hold.
    void ReleaseHeldAfterStall(double now);
    void EmitDuePending(double now);
    void EmitAllPending();
    void AddPending(MeteorPtr meteor, bool nearDamage);
    // The detector's hold (at least 1 s) after the meteor's end, on the
    // steady clock: the end is placed by how long before the last frame it
    // lay, and a meteor whose times lie off the frames' (a plug-in's own
    // clock) waits no longer than the hold from now.
    double MergeDeadline(const Simd::Motion::Detector::Meteor& meteor) const;
    // Caller holds `detection_mutex_`. Whether `meteor` repeats one held or already queued.
    bool RepeatsKnownMeteor(const Simd::Motion::Detector::Meteor& meteor) const;
    void RememberQueuedTrack(const Simd::Motion::Detector::Meteor& meteor);
    void MakeBackend(const DetectorRegistry* detectors);
    // Caller holds `detection_mutex_`. The earliest finite deadline of the held-back meteors.
    std::optional<double> NextPendingDeadline() const;

    // Set at construction.
    const CameraConfig config_;
    const StationCfg station_;
    Image mask_;
    DetectorOptions options_;
    std::string refused_;
    MeteorQueue* meteor_queue_ = nullptr;
    std::unique_ptr<IDetectorBackend> backend_;

    Status status_;
    QueueTally tally_;

    // The preview has a lock of its own so that the capture thread never
    // waits for a detection step.
    std::mutex preview_mutex_;  // guards preview_
    std::shared_ptr<FrameBundle> preview_;
    FrameQueue frame_queue_;
    FrameBundlePool delivered_frames_{kPooledFrames};
    FrameBundlePool queued_frames_{kPooledFrames};
    FrameBundlePool preview_frames_{4};

    std::shared_ptr<std::thread> detection_thread_;
    float fps_ = 30.0f;
    std::mutex detection_mutex_;  // guards pending_, queued_tracks_; held during each detection step
    std::vector<PendingMeteor> pending_;
    // Time span and trajectory (no frames) of the last meteors queued.
    std::vector<MeteorPtr> queued_tracks_;
    StreamState stream_;  // detection thread only
    // The day/night gate shared by all cameras; tests give their own.
    DayNightGate* gate_ = &SharedDayNightGate();
    // The steady clock of the detection thread and the wall clock its
    // times are turned into; tests give their own.
    double (*steady_now_)() = SteadySeconds;
    double (*wall_now_)() = UnixNow;
};
