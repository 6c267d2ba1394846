#pragma once
// What tests and benchmarks reach inside a camera: its clock, gate, mask and
// detector, the frame queue it feeds, and one detection step at a time.
#include <memory>
#include <mutex>
#include <vector>

#include "capture/cam.h"

struct CamTestView {
    // The test's clock serves as both clocks, so meteors leave with the
    // times the test gave them.
    static void SetClock(Cam& cam, double (*steady_now)()) {
        cam.steady_now_ = steady_now;
        cam.wall_now_ = steady_now;
    }
    static void SetGate(Cam& cam, DayNightGate* gate) { cam.gate_ = gate; }
    static void SetMask(Cam& cam, Image mask) { cam.mask_ = std::move(mask); }
    // Frames are taken while this is set, with no detection thread.
    static void SetRunning(Cam& cam, bool on) { cam.SetRunning(on); }
    static bool HasDetectionThread(const Cam& cam) { return cam.detection_thread_ != nullptr; }

    static IDetectorBackend* Backend(Cam& cam) { return cam.backend_.get(); }
    // Puts `backend` in place of the camera's detector and returns the one it had.
    static std::unique_ptr<IDetectorBackend> SwapBackend(Cam& cam, std::unique_ptr<IDetectorBackend> backend) {
        cam.backend_.swap(backend);
        return backend;
    }

    // Takes the oldest queued frame, as the detection thread would.
    static bool TakeQueuedFrame(Cam& cam, std::shared_ptr<FrameBundle>& frame) {
        return cam.frame_queue_.TryDequeue(frame);
    }
    // Shows `delivered` as the preview, reduced as the camera would.
    static void ShowPreview(Cam& cam, const std::shared_ptr<FrameBundle>& delivered) {
        cam.ShowPreview(cam.PreviewOf(delivered, nullptr));
    }

    static void ProcessFrame(Cam& cam, std::shared_ptr<FrameBundle> frame, double t) {
        cam.ProcessFrame(std::move(frame), t);
    }
    // A plug-in's frame, copied and queued as the capture thread would.
    static bool DeliverFrame(Cam& cam, const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                             int32_t format, double t, bool resumed, bool unsettled = false) {
        return cam.DeliverFrame(data, stride, width, height, format, t, resumed, unsettled);
    }
    // Ends the stream as a stop does: what the detector tracks or holds leaves.
    static void EndStream(Cam& cam) {
        std::lock_guard<std::mutex> lock(cam.detection_mutex_);
        cam.TakeMeteors(cam.backend_->Finish());
        cam.EmitAllPending();
    }
    static bool EmitMeteor(Cam& cam, MeteorPtr meteor) {
        std::lock_guard<std::mutex> lock(cam.detection_mutex_);
        return cam.EmitMeteor(std::move(meteor));
    }
    static void PrepareMeteorFrames(const Cam& cam, const MeteorPtr& meteor) { cam.PrepareMeteorFrames(meteor); }
    // A copy of the meteors held back for a merge.
    static std::vector<PendingMeteor> Pending(Cam& cam) {
        std::lock_guard<std::mutex> lock(cam.detection_mutex_);
        return cam.pending_;
    }
};
