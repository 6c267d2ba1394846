#pragma once
// Re-running the classifier over listed meteors on a task of its own: each
// meteor's picture is cropped around the track, classified and its verdict
// stored as the meteor's meteorExtra row.
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "store/meteor_rows.h"
#include "ui/meteor_list/meteor_rows.h"

class Classifier;

struct YoloBatchTask {
    MeteorList meteors;                               // copy of the list at the start
    std::unordered_set<int64_t> selection;            // copy of selected_ids
    std::unordered_map<int32_t, MeteorExtra> extras;  // copy of the cache
    float threshold = 0.55f;
    std::atomic<float>* progress = nullptr;
    std::atomic<bool>* stop = nullptr;
    std::atomic<bool>* running = nullptr;
    std::atomic<bool>* reload = nullptr;
    bool only_selected = false;
    Classifier* classifier = nullptr;  // null: every meteor counts as a failed run
};

// detConf while it is a non-negative number, else LastDetConf.
float ClassifierThreshold();

// Classifies one meteor's picture and stores its row; writes nothing when
// the picture cannot be read, the classifier failed or the meteor's event is
// no longer stored.
void ClassifyListedMeteor(Classifier* classifier, const Simd::Motion::Detector::Meteor& meteor,
                          const std::unordered_map<int32_t, MeteorExtra>& extras, float threshold);

// The run: visits the meteors in order until the end or a stop, then sets
// the reload flag (unless there was nothing to do) and clears running.
void YoloBatchWorker(YoloBatchTask task);

// Starts a run over `list` (or its selected meteors) with the process's
// classifier; the caller checks that no run of the state is under way.
void StartYoloBatch(MeteorListState& state, const MeteorList& list, bool only_selected);
// Starts a run that has already been filled in, except its flags.
void StartYoloBatch(MeteorListState& state, YoloBatchTask task);

// Asks the state's run to stop after its current meteor and waits for it.
void StopYoloBatch(MeteorListState& state);
