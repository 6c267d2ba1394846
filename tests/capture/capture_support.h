/*
 * Tests build meteors with the helpers and queue them in RecordingBackend, which the camera calls
 * as its detector. Each NextFrame call logs the picture's first byte, width and time, then returns
 * the next scripted batch. Frames may arrive on a detection thread while the test thread scripts,
 * blocks or reads, so one mutex guards the logs and the script.
 */
#pragma once
// Shared pieces of the capture tests: meteors made to measure and a detector
// stand-in that records what reaches it and hands out scripted meteors.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "capture/detector_backend.h"
#include "capture/meteor_queue.h"

inline MeteorPtr MakeTestMeteor(int bx, int by, int ex, int ey, double t0, double duration) {
    auto m = std::make_shared<Simd::Motion::Detector::Meteor>();
    m->beginX = bx;
    m->beginY = by;
    m->endX = ex;
    m->endY = ey;
    m->eventTime = t0;
    m->duration = duration;
    // Right and bottom lie one past the last pixel, so a track from (100, 100) to (110, 104) gets
    // the box 100, 100, 111, 105 and even a standing point has an area.
    m->box = {std::min(bx, ex), std::min(by, ey), std::max(bx, ex) + 1, std::max(by, ey) + 1};
    return m;
}

// Gives `m` a trajectory of `points` evenly spaced from its begin to its end.
inline MeteorPtr WithTrack(MeteorPtr m, int points) {
    for (int i = 0; i < points; ++i) {
        // A single point sits at the begin, which avoids 0/0. Four points from x 100 to 127 land
        // on 100, 109, 118 and 127.
        const double u = points > 1 ? double(i) / (points - 1) : 0.0;
        Simd::Motion::Detector::TrajectoryPoint p;
        p.time = m->eventTime + u * m->duration;
        p.point.x = std::lround(m->beginX + u * (m->endX - m->beginX));
        p.point.y = std::lround(m->beginY + u * (m->endY - m->beginY));
        m->trajectory.push_back(p);
    }
    return m;
}

// Counts only what this call removes, and appends to `out`, so meteors from earlier drains stay in
// front.
inline size_t DrainQueue(MeteorQueue& queue, std::vector<MeteorPtr>* out = nullptr) {
    size_t n = 0;
    MeteorPtr m;
    while (queue.try_dequeue(m)) {
        ++n;
        if (out) out->push_back(std::move(m));
    }
    return n;
}

class RecordingBackend : public IDetectorBackend {
public:
    int32_t PreferredInputFormat() override { return preferred; }
    // Stands in for the built-in detector unless told otherwise.
    bool PointsEachPicture() const override { return points_each_picture; }
    void Configure(const DetectorOptions&, const Image&) override {}
    MeteorPtrList NextFrame(std::shared_ptr<FrameBundle> frame, double t) override {
        std::unique_lock<std::mutex> lock(state_mutex);
        seen_cv.notify_all();
        // Waiting gives up the mutex, so the test can script or release meanwhile. There is no
        // time-out: a blocked frame stays here until Release.
        release_cv.wait(lock, [&] { return !blocked; });
        const Image& gray = frame ? frame->Gray() : empty_;
        // Logged after the wait, so a blocked frame does not yet count for WaitFrames. A picture
        // without data logs -1.
        indices.push_back(gray.data ? gray.data[0] : -1);
        widths.push_back(int(gray.width));
        times.push_back(t);
        seen_cv.notify_all();
        MeteorPtrList out;
        // One batch per call, in script order; an empty batch also uses up a call.
        if (!scripted.empty()) {
            out = std::move(scripted.front());
            scripted.pop_front();
        }
        return out;
    }
    // Batches not yet handed out are not flushed here, so a test of the stop must first wait for
    // the frames that carry them.
    MeteorPtrList Finish() override { return {}; }
    void Clear() override {}
    void SetOption(const std::string&, const std::string&) override {}
    uint32_t TrackedObjectCount() override { return 0; }
    uint32_t MovingObjectCount() override { return 0; }
    void MemoryReport(std::vector<std::string>& lines) override { lines.push_back("standin"); }

    void Block() {
        std::lock_guard<std::mutex> lock(state_mutex);
        blocked = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(state_mutex);
            blocked = false;
        }
        release_cv.notify_all();
    }
    // Waits until `n` frames went through NextFrame (or the time-out passed).
    bool WaitFrames(size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> lock(state_mutex);
        // Counts frames since construction, not since this call.
        return seen_cv.wait_for(lock, timeout, [&] { return indices.size() >= n; });
    }
    size_t FrameCount() {
        std::lock_guard<std::mutex> lock(state_mutex);
        return indices.size();
    }
    std::vector<int> Indices() {
        std::lock_guard<std::mutex> lock(state_mutex);
        return indices;
    }
    // The frame times NextFrame was given, in call order.
    std::vector<double> Times() {
        std::lock_guard<std::mutex> lock(state_mutex);
        return times;
    }
    void Script(MeteorPtrList meteors) {
        std::lock_guard<std::mutex> lock(state_mutex);
        scripted.push_back(std::move(meteors));
    }

    // Read without the mutex, so set both public fields before frames flow on another thread.
    int32_t preferred = 0;

    bool points_each_picture = true;

private:
    std::mutex state_mutex;  // guards everything below
    std::condition_variable seen_cv;
    std::condition_variable release_cv;
    bool blocked = false;
    std::vector<int> indices;
    std::vector<int> widths;
    std::vector<double> times;
    std::deque<MeteorPtrList> scripted;
    Image empty_;
};
