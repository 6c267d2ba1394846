/*
 * Holds events in a queue, oldest first, while the data disk refuses their files, and decides when
 * the next try is due. The caller takes the oldest event out, tries to save it and then reports
 * the outcome through exactly one of Refused, Taken or Lost, which keeps the byte count, the pause
 * and the closing log line right. Nothing here locks, so calls from several threads need a lock of
 * the caller's.
 */
#include "events/disk_held_events.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <spdlog/spdlog.h>

#include "records/frame_bundle.h"

using Simd::Motion::Detector::Meteor;

namespace {

constexpr std::chrono::milliseconds kFirstDelay{1000};
constexpr std::chrono::milliseconds kLongestDelay{30000};

}  // namespace

uint64_t MeteorFrameBytes(const Meteor& meteor) {
    uint64_t bytes = 0;
    for (const auto& frame : meteor.frames) {
        if (!frame) continue;
        if (frame->image.data) bytes += ImageBytes(frame->image);
        if (frame->color && frame->color->data) bytes += ImageBytes(*frame->color);
    }
    return bytes;
}

bool IsDiskRefusal(int error) {
    return error == ENOSPC || error == EDQUOT || error == EROFS;
}

DiskRefusedError::DiskRefusedError(int error) : std::runtime_error(std::strerror(error)), error(error) {}

std::string HeldEventName(const Meteor& meteor) {
    const double whole = std::floor(meteor.eventTime);
    std::tm local{};
    // The cast is undefined for NaN, infinity or values out of range, so those use time 0; the raw
    // number in the text still shows the real value.
    const std::time_t t = std::isfinite(whole) && std::fabs(whole) < 1e15 ? static_cast<std::time_t>(whole) : 0;
    if (!localtime_r(&t, &local)) return fmt::format("camera {} time {:.3f}", meteor.camid, meteor.eventTime);
    return fmt::format("camera {} time {:%Y-%m-%d %H:%M:%S} ({:.3f})", meteor.camid, local, meteor.eventTime);
}

void DiskHeldEvents::Add(std::shared_ptr<Meteor> meteor, const std::string& cause) {
    if (!meteor) return;
    if (!told_) {
        spdlog::warn(
            "Data disk refuses event files ({}); events are kept in memory (at most {} MiB) and saved when "
            "it takes files again",
            cause, bound_bytes_ >> 20);
        told_ = true;
        // Only the first refusal starts the pause; later events join the queue without pushing the
        // next try back.
        next_try_ = std::chrono::steady_clock::now() + delay_;
    }
    // Measured before the move empties the pointer, and stored with the event so that the same
    // amount is subtracted later.
    const uint64_t bytes = MeteorFrameBytes(*meteor);
    events_.push_back({std::move(meteor), bytes});
    bytes_ += bytes;
    DropOverBound();
}

void DiskHeldEvents::DropOverBound() {
    // The newest event stays even when it alone passes the bound.
    while (bytes_ > bound_bytes_ && events_.size() > 1) {
        // This reference dies with pop_front, so the log line and the subtraction come first.
        const Held& oldest = events_.front();
        ++dropped_;
        spdlog::error(
            "Event dropped: the data disk still refuses files and the kept events pass {} MiB; camera {} "
            "time {:.3f} ({} dropped)",
            bound_bytes_ >> 20, oldest.meteor->camid, oldest.meteor->eventTime, dropped_);
        bytes_ -= oldest.bytes;
        events_.pop_front();
    }
}

std::shared_ptr<Meteor> DiskHeldEvents::TakeOldest() {
    if (events_.empty()) return nullptr;
    Held held = std::move(events_.front());
    events_.pop_front();
    bytes_ -= held.bytes;
    return std::move(held.meteor);
}

void DiskHeldEvents::Refused(std::shared_ptr<Meteor> meteor, std::chrono::steady_clock::time_point now) {
    if (meteor) {
        const uint64_t bytes = MeteorFrameBytes(*meteor);
        // Put back in front to keep the queue in age order. The bound is not tested here but at
        // the next Add.
        events_.push_front({std::move(meteor), bytes});
        bytes_ += bytes;
    }
    // Starting from 1 s, repeated refusals wait 2, 4, 8, 16 and then 30 s, where the doubling to
    // 32 is capped.
    delay_ = std::min(delay_ * 2, kLongestDelay);
    next_try_ = now + delay_;
}

void DiskHeldEvents::Taken() {
    // next_try_ stays as it is, already past for a caller that waited for Due, so the remaining
    // events can follow without a pause.
    delay_ = kFirstDelay;
    ++saved_;
    AllTried();
}

void DiskHeldEvents::Lost(const Meteor& meteor) {
    ++lost_;
    spdlog::error("Held event not saved: {}", HeldEventName(meteor));
    AllTried();
}

void DiskHeldEvents::AllTried() {
    // The counts cover the whole spell of refusals, so they are reported and cleared only when the
    // queue is empty.
    if (!events_.empty()) return;
    if (told_ && lost_ == 0) spdlog::info("Data disk takes event files again; every kept event is saved");
    if (told_ && lost_ > 0)
        spdlog::warn("Data disk takes event files again; {} kept events saved, {} not saved", saved_, lost_);
    told_ = false;
    saved_ = 0;
    lost_ = 0;
}
