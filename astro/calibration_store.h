#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "astro/calibration_snapshot.h"

// Active calibration per camera. Its mutex is the innermost lock: nothing is
// called back, read or locked while it is held. Holders of a snapshot keep it
// valid whatever the store does afterwards.
class CalibrationStore {
public:
    void Put(CalibrationSnapshot snapshot);
    std::shared_ptr<const CalibrationSnapshot> Get(std::int32_t camera_id) const;
    void Erase(std::int32_t camera_id);
    // Replaces the camera's entry only when the cached and the new snapshot both
    // carry the non-empty expected root fingerprint. Never inserts.
    bool Publish(CalibrationSnapshot snapshot, const std::string& expected_root_fingerprint);

private:
    mutable std::mutex snapshots_mutex_;
    std::unordered_map<std::int32_t, std::shared_ptr<const CalibrationSnapshot>> snapshots_;
};
