#pragma once
// Events whose files the data disk refused (full, over quota, read-only):
// kept in memory with their frames, within a bound, and saved again with
// growing pauses once the disk takes files.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

#include "records/meteor.h"

class DiskHeldEvents {
public:
    explicit DiskHeldEvents(uint64_t bound_bytes = uint64_t{512} << 20) : bound_bytes_(bound_bytes) {}

    // Keeps an event the disk refused (as it was before the save began). The
    // first one since the disk last took files is logged as a warning; while
    // the kept frames pass the bound the oldest events are dropped, each with
    // a log line that counts them.
    void Add(std::shared_ptr<Simd::Motion::Detector::Meteor> meteor, const std::string& cause);

    bool Empty() const { return events_.empty(); }
    size_t Size() const { return events_.size(); }
    uint64_t Dropped() const { return dropped_; }
    // True when the back-off allows another try.
    bool Due(std::chrono::steady_clock::time_point now) const { return now >= next_try_; }

    // The oldest event, taken out; null when there is none.
    std::shared_ptr<Simd::Motion::Detector::Meteor> TakeOldest();
    // The event taken last was refused again: it goes back in front and the
    // next try waits longer.
    void Refused(std::shared_ptr<Simd::Motion::Detector::Meteor> meteor, std::chrono::steady_clock::time_point now);
    // The event taken last was saved: pauses start short again.
    void Taken();
    // Logs the events still held when the saver ends.
    void LogLeftOver() const;

private:
    struct Held {
        std::shared_ptr<Simd::Motion::Detector::Meteor> meteor;
        uint64_t bytes = 0;
    };
    void DropOverBound();

    uint64_t bound_bytes_;
    uint64_t bytes_ = 0;
    uint64_t dropped_ = 0;
    bool told_ = false;
    std::deque<Held> events_;
    std::chrono::steady_clock::time_point next_try_{};
    std::chrono::milliseconds delay_{1000};
};

// The pixel bytes an event's frames hold.
uint64_t MeteorFrameBytes(const Simd::Motion::Detector::Meteor& meteor);

// True for the errors of a disk that refuses new data rather than of one file.
bool IsDiskRefusal(int error);
