#pragma once
// The radiant intersection popup of a meteor list, and what it keeps between
// frames: the rays of its snapshot, the crossing density counted on a thread
// of its own, and the drawn layer.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "ui/layer_cache.h"
#include "ui/meteor_list/radiant_crossings.h"

// Counts one set of rays at one view on its own thread; cancelled and joined
// when destroyed.
class CrossingCount {
public:
    CrossingCount(std::shared_ptr<const std::vector<RadiantSegment>> segments, const RadiantView& view);
    ~CrossingCount();
    CrossingCount(const CrossingCount&) = delete;
    CrossingCount& operator=(const CrossingCount&) = delete;

    const RadiantView& View() const { return grid_.view; }
    bool Done() const { return done_.load(std::memory_order_acquire); }
    float Progress() const { return progress_.load(std::memory_order_relaxed); }
    // The counted grid, once Done.
    CrossingGrid Take();

private:
    std::shared_ptr<const std::vector<RadiantSegment>> segments_;
    CrossingGrid grid_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    std::atomic<float> progress_{0.0f};
    std::thread thread_;
};

// The view's kept state. The grid on show may belong to an earlier view
// while a count for the current one runs; it is then drawn moved and scaled
// to the current view.
struct RadiantDotLayer {
    uint64_t capture = UINT64_MAX;
    bool show_associated = false;
    bool show_sporadic = false;
    std::shared_ptr<const std::vector<RadiantSegment>> segments;  // zoom 1, of that capture and filters
    std::unique_ptr<CrossingCount> counting;
    CrossingGrid shown;       // counts empty until the first count of these rays ends
    uint64_t generation = 0;  // changes whenever `shown` does
    LayerCache layer;
    // The count line's figures, taken once per snapshot.
    uint64_t counted = UINT64_MAX;
    int rows = 0, associated = 0, sporadic = 0;

    // Starts, restarts or collects the count for the state's rays at `now`.
    void Update(const MeteorListState& state, const RadiantView& now);
    // True while `shown` is not yet the count of the current rays at `now`.
    bool Counting() const { return counting != nullptr; }
};
