#pragma once
// Events whose files the data disk refused (full, over quota, read-only):
// kept in memory with their frames, within a bound, and saved again with
// growing pauses once the disk takes files.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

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
    // The event taken last was stored: pauses start short again.
    void Taken();
    // The event taken last failed for another reason than the disk and is
    // gone: named in the log, never counted as saved.
    void Lost(const Simd::Motion::Detector::Meteor& meteor);

private:
    struct Held {
        std::shared_ptr<Simd::Motion::Detector::Meteor> meteor;
        uint64_t bytes = 0;
    };
    void DropOverBound();
    // Once nothing is held: says whether every held event was saved.
    void AllTried();

    uint64_t bound_bytes_;
    uint64_t bytes_ = 0;
    uint64_t dropped_ = 0;
    bool told_ = false;
    uint64_t saved_ = 0;  // since the disk first refused
    uint64_t lost_ = 0;
    std::deque<Held> events_;
    std::chrono::steady_clock::time_point next_try_{};
    std::chrono::milliseconds delay_{1000};
};

// The pixel bytes an event's frames hold.
uint64_t MeteorFrameBytes(const Simd::Motion::Detector::Meteor& meteor);

// True for the errors of a disk that refuses new data rather than of one file.
bool IsDiskRefusal(int error);

// The data disk refused a folder or file of an event; the event can be saved
// again once the disk takes files.
class DiskRefusedError : public std::runtime_error {
public:
    explicit DiskRefusedError(int error);
    int error;
};

// "camera <id> time <local time>", how a held event is named in the log.
std::string HeldEventName(const Simd::Motion::Detector::Meteor& meteor);
