/*
 * Classifies a list of meteors on a background thread and stores a verdict row for those that get
 * one. A run works on its own copies of the list, selection and cached rows, so the interface may
 * change its containers meanwhile. The two sides talk through atomics held in MeteorListState:
 * StartYoloBatch resets them and launches YoloBatchWorker, which looks at the stop flag between
 * meteors and reports progress after each one.
 */
#include "ui/meteor_list/classifier_batch.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <ctime>
#include <exception>
#include <future>
#include <utility>
#include <vector>

#include "app/published_app_config.h"
#include "app/database_call.h"
#include "app/services.h"
#include "imaging/image_helpers.h"
#include "plugins/host/classifier.h"
#include "store/database.h"
#include "ui/meteor_list/meteor_detail.h"
#include "ui/meteor_list/meteor_list_state.h"
#include "ui/last_det_conf.h"

namespace {

void StoreRow(const MeteorExtra& row) {
    CallDatabase("UpsertMeteorExtra", [&](DataBase& db) {
        // A meteor deleted while the run went on gets no orphan verdict row.
        if (db.IsMeteorStored(row.meteor_id)) db.UpsertMeteorExtra(row);
    });
}

}  // namespace

float ClassifierThreshold() {
    const float conf = ReadAppConfig()->detConf;
    // NaN, infinity and -1 give LastDetConf, while 0 is kept as a real threshold: a confidence
    // just above 0 then counts as positive.
    return std::isfinite(conf) && conf >= 0.0f ? conf : LastDetConf;
}

void ClassifyListedMeteor(Classifier* classifier, const Simd::Motion::Detector::Meteor& meteor,
                          const std::unordered_map<int32_t, MeteorExtra>& extras, float threshold) {
    Image picture;
    if (meteor.picture.empty() || !LoadImageFile(meteor.picture, ImageFormatBgr24, picture) || IsImageEmpty(picture))
        return;
    MeteorExtra row;
    // Starting from the cached row carries over whatever is not set below into the upsert.
    if (const auto it = extras.find(meteor.id); it != extras.end()) {
        row = it->second;
    } else {
        row.yolo_label = -1;
        row.yolo_conf = -1.0f;
        row.yolo_time = 0.0;
    }
    row.meteor_id = meteor.id;
    const auto crop =
        MeteorCropRect(meteor, static_cast<int>(ImageWidth(picture)), static_cast<int>(ImageHeight(picture)));
    // The crop is the fallback rectangle; only a positive detection with an area replaces it.
    row.rect_left = static_cast<int32_t>(crop.left);
    row.rect_top = static_cast<int32_t>(crop.top);
    row.rect_right = static_cast<int32_t>(crop.right);
    row.rect_bottom = static_cast<int32_t>(crop.bottom);

    if (classifier == nullptr) return;
    std::vector<ClassifierDetection> detections;
    Image crop_image, network;
    // Starts as Failed, so a Detect that leaves the status untouched is not taken for a verdict.
    ClassifierDetectStatus status = ClassifierDetectStatus::Failed;
    classifier->Detect(picture, crop.left, crop.top, crop.right, crop.bottom, detections, crop_image, network, &status);
    if (status == ClassifierDetectStatus::Failed) return;  // no verdict at all: the stored row stays
    // A clear negative is still a verdict: it is stored with label 0 and confidence 0.
    if (status == ClassifierDetectStatus::NoDetection) detections.clear();

    const ClassifierDetection* best = nullptr;
    bool positive = false;
    // `best` ignores the threshold, so a negative row still tells how close it came. With a
    // threshold of 0.55, confidences 0.40 and 0.50 store label 0 and 0.50; a further 0.70 makes it
    // label 1 and 0.70.
    for (const ClassifierDetection& d : detections) {
        if (d.class_id != 0) continue;
        if (!best || d.confidence > best->confidence) best = &d;
        if (d.confidence > threshold) positive = true;
    }
    row.yolo_label = positive ? 1 : 0;
    row.yolo_conf = best ? best->confidence : 0.0f;
    row.yolo_time = static_cast<double>(std::time(nullptr));
    // `positive` implies that `best` is set, so no null test is needed.
    if (positive && (best->right - best->left) * (best->bottom - best->top) != 0) {
        row.rect_left = static_cast<int32_t>(best->left);
        row.rect_top = static_cast<int32_t>(best->top);
        row.rect_right = static_cast<int32_t>(best->right);
        row.rect_bottom = static_cast<int32_t>(best->bottom);
    }
    StoreRow(row);
}

void YoloBatchWorker(YoloBatchTask task) {
    // Used for both the total and the loop, so that the progress fraction ends at 1.
    auto counted = [&](const auto& m) { return m && (!task.only_selected || task.selection.count(m->id)); };
    size_t total = 0;
    for (const auto& m : task.meteors)
        if (counted(m)) ++total;
    if (total == 0) {
        task.progress->store(1.0f);
        task.running->store(false);
        return;
    }
    size_t done = 0;
    for (const auto& m : task.meteors) {
        if (task.stop->load()) break;
        if (!counted(m)) continue;
        // One meteor that cannot be classified (a picture too large to hold)
        // must not end the run with its flag still set.
        try {
            ClassifyListedMeteor(task.classifier, *m, task.extras, task.threshold);
        } catch (const std::exception& e) {
            spdlog::error("Classifier run: meteor {} skipped: {}", m->id, e.what());
        } catch (...) {
            spdlog::error("Classifier run: meteor {} skipped", m->id);
        }
        // Counts skipped meteors as well: three of four done gives 0.75, whatever their outcome.
        ++done;
        task.progress->store(static_cast<float>(done) / static_cast<float>(total));
    }
    // Set before `running` is cleared, so that whoever sees the run ended also finds the reload
    // request.
    task.reload->store(true);
    task.running->store(false);
}

void StartYoloBatch(MeteorListState& state, YoloBatchTask task) {
    // The flags are set before the launch. A quick worker could otherwise clear `running` first
    // and have it set again here for good.
    state.yolo_stop.store(false);
    state.yolo_progress.store(0.0f);
    state.yolo_running.store(true);
    // The worker keeps these pointers, so `state` must outlive the run.
    task.progress = &state.yolo_progress;
    task.stop = &state.yolo_stop;
    task.running = &state.yolo_running;
    task.reload = &state.extras_reload;
    // Replacing the future waits for an earlier run's thread to finish.
    state.yolo_task = std::async(std::launch::async, YoloBatchWorker, std::move(task));
}

void StartYoloBatch(MeteorListState& state, const MeteorList& list, bool only_selected) {
    YoloBatchTask task;
    task.meteors = list;
    task.selection = state.selected_ids;
    task.extras = state.extras;
    task.threshold = ClassifierThreshold();
    task.only_selected = only_selected;
    // A plain pointer does not keep the classifier alive; the run must end before GlobalClassifier
    // is reset.
    task.classifier = GlobalClassifier.get();
    StartYoloBatch(state, std::move(task));
}

void StopYoloBatch(MeteorListState& state) {
    state.yolo_stop.store(true);
    // Before the first run the future is not valid and must not be waited on. wait() leaves it
    // valid, so stopping twice works.
    if (state.yolo_task.valid()) state.yolo_task.wait();
}
