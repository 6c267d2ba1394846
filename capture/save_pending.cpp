#include "capture/save_pending.h"

#include <mutex>
#include <unordered_set>

namespace {

std::mutex pending_mutex;  // guards pending; its release orders the saver's writes before a reader's check
std::unordered_set<const Simd::Motion::Detector::Meteor*> pending;

}  // namespace

void MarkSavePending(const Simd::Motion::Detector::Meteor* meteor) {
    if (!meteor) return;
    std::lock_guard<std::mutex> lock(pending_mutex);
    pending.insert(meteor);
}

void ClearSavePending(const Simd::Motion::Detector::Meteor* meteor) {
    if (!meteor) return;
    std::lock_guard<std::mutex> lock(pending_mutex);
    pending.erase(meteor);
}

bool IsSavePending(const Simd::Motion::Detector::Meteor* meteor) {
    std::lock_guard<std::mutex> lock(pending_mutex);
    return meteor && pending.count(meteor) != 0;
}
