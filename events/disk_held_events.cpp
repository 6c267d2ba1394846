#include "events/disk_held_events.h"

#include <cerrno>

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

void DiskHeldEvents::Add(std::shared_ptr<Meteor> meteor, const std::string& cause) {
    if (!meteor) return;
    if (!told_) {
        spdlog::warn(
            "Data disk refuses event files ({}); events are kept in memory (at most {} MiB) and saved when "
            "it takes files again",
            cause, bound_bytes_ >> 20);
        told_ = true;
        next_try_ = std::chrono::steady_clock::now() + delay_;
    }
    const uint64_t bytes = MeteorFrameBytes(*meteor);
    events_.push_back({std::move(meteor), bytes});
    bytes_ += bytes;
    DropOverBound();
}

void DiskHeldEvents::DropOverBound() {
    // The newest event stays even when it alone passes the bound.
    while (bytes_ > bound_bytes_ && events_.size() > 1) {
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
        events_.push_front({std::move(meteor), bytes});
        bytes_ += bytes;
    }
    delay_ = std::min(delay_ * 2, kLongestDelay);
    next_try_ = now + delay_;
}

void DiskHeldEvents::Taken() {
    delay_ = kFirstDelay;
    if (events_.empty()) {
        if (told_) spdlog::info("Data disk takes event files again; every kept event is saved");
        told_ = false;
    }
}

void DiskHeldEvents::LogLeftOver() const {
    if (!events_.empty()) spdlog::error("{} events not saved: the data disk still refused their files", events_.size());
}
