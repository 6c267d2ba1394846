#include "events/meteor_saver.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include <spdlog/spdlog.h>

#include "records/app_config.h"
#include "events/classifier_port.h"
#include "events/disk_held_events.h"
#include "events/event_files.h"
#include "events/event_image.h"
#include "events/event_paths.h"
#include "events/event_temp_files.h"
#include "events/held_events.h"
#include "events/host_classifier.h"
#include "capture/save_pending.h"
#include "events/kept_events.h"
#include "events/recalibration_inputs.h"
#include "events/recalibration_queue.h"
#include "events/sky_geometry.h"
#include "plugins/host/classifier.h"
#include "store/database.h"

using Simd::Motion::Detector::Meteor;

int32_t MeteorIdCounter = 0;

namespace {

void SeedCounter(const MeteorSaveContext& context) {
    if (!context.database || MeteorIdCounter > 0) return;
    try {
        int32_t max_id = -1;
        if (context.db_mutex) {
            std::lock_guard<std::mutex> lock(*context.db_mutex);
            max_id = context.database->MaxMeteorId();
        } else {
            max_id = context.database->MaxMeteorId();
        }
        if (max_id > MeteorIdCounter) MeteorIdCounter = max_id;
    } catch (const std::exception& e) {
        spdlog::error("DB MaxMeteorId failed: {}", e.what());
    }
}

void ReleaseBulk(Meteor& meteor) {
    meteor.frames.clear();
    meteor.frames.shrink_to_fit();
    meteor.thumbnail.clear();
    meteor.thumbnail.shrink_to_fit();
    meteor.trajectory.clear();
    meteor.trajectory.shrink_to_fit();
}

// What became of one event: stored (files written, rows stored or kept on
// disk for the database), dropped (skipped, rejected or failed), or refused
// by the data disk, with the cause.
enum class Outcome { Stored, Dropped, DiskRefused };
struct SaveOutcome {
    Outcome outcome = Outcome::Dropped;
    std::string cause;
};

// The crop and the network input, cut by the classifier the saver was given
// even when it has no model. Only a saver given none (tests, tools) makes a
// bare one (no model, network size 128) for the event.
void CutClassifierInput(MeteorClassifier* given, const Image& event_image, const Meteor& meteor,
                        MeteorClassification& classification) {
    const auto cut = [&](MeteorClassifier& c) {
        c.Classify(event_image, meteor.box.left, meteor.box.top, meteor.box.right, meteor.box.bottom,
                   classification.roi, classification.net_input);
    };
    if (given) {
        cut(*given);
        return;
    }
    Classifier bare;
    HostClassifier fallback(bare);
    cut(fallback);
    fallback.Reset();
}

// The held folder, made when missing.
void MakeHeldFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::u8path(folder), ec);
    if (ec && IsDiskRefusal(ec.value())) throw DiskRefusedError(ec.value());
    if (ec) throw std::filesystem::filesystem_error("create_directories", std::filesystem::u8path(folder), ec);
}

// Saves one event. `to_held_folder`: the station stops while the data disk
// refuses; the event's files go whole into the held folder, without rows or
// recalibration, for the next start to move and store.
SaveOutcome SaveOne(const std::shared_ptr<Meteor>& meteor, const MeteorSaveContext& context,
                    bool to_held_folder = false) {
    if (!meteor || meteor->frames.empty()) return {};
    Image event_image = BuildEventImage(*meteor);
    if (!event_image.data) return {};
    BringMeteorToImagePixels(*meteor, event_image);

    const AppConfig* config = context.app_config;
    const float threshold = config ? config->detConf : -1.0f;
    const bool want = threshold >= 0.0f;  // NaN counts as off
    const bool loaded = context.classifier && context.classifier->ModelLoaded();
    MeteorClassification classification;
    if (want && loaded) {
        classification = ClassifyMeteorEvent(context.classifier, event_image, *meteor, threshold);
        if (classification.decision == 0) {
            AppendClassifierDecision(context, *meteor, classification, "reject");
            return {};
        }
        AppendClassifierDecision(context, *meteor, classification,
                                 classification.decision == 1 ? "accept" : "classifier_unavailable");
    } else {
        CutClassifierInput(context.classifier, event_image, *meteor, classification);
        AppendClassifierDecision(context, *meteor, classification, want ? "classifier_unavailable" : "preview_only");
    }

    ComputeEventSkyGeometry(*meteor, context.calibration_store, config, event_image);

    MeteorOutputPaths paths;
    MeteorSaveContext held_context;
    const MeteorSaveContext* write_context = &context;
    std::string destination;
    if (to_held_folder) {
        paths = PlanEventOutputPaths(*meteor, *config, meteor->eventTime, context.outputs);
        destination = paths.folder;
        MakeHeldFolder(context.held_folder);
        paths.folder = context.held_folder;
        held_context = context;
        held_context.database = nullptr;
        held_context.kept = nullptr;
        held_context.recalibration = nullptr;
        write_context = &held_context;
    } else {
        paths = BuildEventOutputPaths(*meteor, *config, meteor->eventTime, context.outputs);
        if (paths.folder.empty()) return {};
    }

    OptionalQueueReservation reservation;
    if (write_context->recalibration) reservation = context.recalibration->TryReserve(meteor->camid);
    Image recal_gray, recal_mask;
    bool recal_inputs = false;
    if (reservation) {
        recal_inputs =
            MakeRecalibrationGrayImage(context, event_image, &recal_gray) &&
            CopyRecalibrationMask(context, meteor->camid, event_image.width, event_image.height, &recal_mask);
        if (!recal_inputs) reservation.reset();
    }

    // A held event's id stays above the store's and the other held events'.
    int32_t held_counter =
        to_held_folder ? std::max(MeteorIdCounter, ProposeMeteorId(context, MeteorIdCounter) - 1) : 0;
    const MeteorSaveResult result = WriteMeteorOutputs(*meteor, *write_context, event_image, classification, paths,
                                                       to_held_folder ? held_counter : MeteorIdCounter);
    if (to_held_folder) MeteorIdCounter = std::max(MeteorIdCounter, held_counter);
    if (result.disk_refused) return {Outcome::DiskRefused, result.disk_cause};
    if (to_held_folder) {
        if (result.meteor_id < 0) return {};
        if (const int error = MarkHeldEvent(EventBaseOf(result.picture_path), destination); error != 0) {
            RemoveEventFiles(EventBaseOf(result.picture_path), meteor->video);
            return {Outcome::DiskRefused, std::strerror(error)};
        }
        spdlog::warn("Event written beside the database for the next start: {} ({})", HeldEventName(*meteor),
                     result.picture_path);
        return {Outcome::Stored, {}};
    }

    if (result.saved && reservation && recal_inputs) {
        EventRecalibrationRequest request;
        request.camera_id = meteor->camid;
        request.event_id = result.meteor_id;
        request.event_time = meteor->eventTime;
        request.image_path = result.picture_path;
        request.gray = std::move(recal_gray);
        request.mask = std::move(recal_mask);
        request.left = meteor->box.left;
        request.top = meteor->box.top;
        request.right = meteor->box.right;
        request.bottom = meteor->box.bottom;
        request.trajectory.reserve(meteor->trajectory.size());
        for (const auto& point : meteor->trajectory) request.trajectory.emplace_back(point.point.x, point.point.y);
        if (!context.recalibration->Submit(*reservation, request))
            spdlog::warn("Event recalibration submit failed for event_id={} camera_id={}", result.meteor_id,
                         meteor->camid);
    }

    ReleaseBulk(*meteor);
    if (context.latest) {
        if (context.ui_mutex) {
            std::lock_guard<std::mutex> lock(*context.ui_mutex);
            context.latest->push_back(meteor);
        } else {
            context.latest->push_back(meteor);
        }
    }
    return {result.meteor_id >= 0 ? Outcome::Stored : Outcome::Dropped, {}};
}

// A failure of one event is logged; the next event is saved.
SaveOutcome SaveLogged(const std::shared_ptr<Meteor>& meteor, const MeteorSaveContext& context,
                       bool to_held_folder = false) {
    try {
        return SaveOne(meteor, context, to_held_folder);
    } catch (const DiskRefusedError& e) {
        return {Outcome::DiskRefused, e.what()};
    } catch (const std::exception& e) {
        spdlog::error("Fail to save meteor: {}", e.what());
    } catch (...) {
        spdlog::error("Fail to save meteor: {}", "unknown error");
    }
    return {};
}

// Saves one event; when the data disk refuses it, the event as it was before
// the save goes to the held events.
void SaveOrHold(const std::shared_ptr<Meteor>& meteor, const MeteorSaveContext& context) {
    // The save scales and fills the record: a refused event is kept as taken.
    std::shared_ptr<Meteor> before;
    if (context.disk_held && meteor) before = std::make_shared<Meteor>(*meteor);
    const SaveOutcome outcome = SaveLogged(meteor, context);
    if (outcome.outcome == Outcome::DiskRefused && before) context.disk_held->Add(std::move(before), outcome.cause);
}

// The events the disk refused, oldest first, while it takes them; all of
// them on the last pass (the station is stopping).
void SaveHeldEvents(const MeteorSaveContext& context) {
    DiskHeldEvents* held = context.disk_held;
    if (!held || held->Empty()) return;
    const auto now = std::chrono::steady_clock::now();
    const bool last_pass = context.running && !context.running->load();
    if (!last_pass && !held->Due(now)) return;
    while (std::shared_ptr<Meteor> meteor = held->TakeOldest()) {
        const auto before = std::make_shared<Meteor>(*meteor);
        const SaveOutcome outcome = SaveLogged(meteor, context);
        if (outcome.outcome == Outcome::DiskRefused) {
            held->Refused(before, now);
            break;
        }
        if (outcome.outcome == Outcome::Stored)
            held->Taken();
        else
            held->Lost(*before);
    }
}

// The station stops while the data disk still refuses: every held event is
// written whole beside the database for the next start; each one that cannot
// be is named.
void WriteHeldEventsAway(const MeteorSaveContext& context) {
    DiskHeldEvents* held = context.disk_held;
    size_t lost = 0;
    while (std::shared_ptr<Meteor> meteor = held->TakeOldest()) {
        const std::string name = HeldEventName(*meteor);
        SaveOutcome outcome{Outcome::DiskRefused, "no folder beside the database"};
        if (!context.held_folder.empty()) outcome = SaveLogged(meteor, context, true);
        if (outcome.outcome == Outcome::Stored) continue;
        ++lost;
        spdlog::error("Event not saved: {}: {}", name, outcome.cause.empty() ? "save failed" : outcome.cause);
    }
    if (lost > 0) spdlog::error("{} events not saved: the data disk still refused their files", lost);
}

}  // namespace

void SaveQueuedMeteors(MeteorQueue& queue, const MeteorSaveContext& context) {
    SeedCounter(context);
    // Events kept on disk go in as soon as the database takes rows again.
    if (context.kept && context.database)
        context.kept->Retry(*context.database, context.db_mutex, std::chrono::steady_clock::now());
    std::shared_ptr<const AppConfig> config;
    MeteorSaveContext event_context = context;
    // Each event is saved against one configuration copy taken before it.
    auto take_config = [&] {
        if (!context.current_app_config) return context.app_config != nullptr;
        config = context.current_app_config();
        event_context.app_config = config.get();
        return config != nullptr;
    };
    if (!take_config()) return;  // the saver needs the configuration; meteors wait in the queue
    SaveHeldEvents(event_context);
    std::shared_ptr<Meteor> meteor;
    while (queue.try_dequeue(meteor)) {
        if (context.disk_held && !context.disk_held->Empty()) {
            // The disk still refuses: later events wait behind the earlier ones.
            if (meteor) context.disk_held->Add(std::make_shared<Meteor>(*meteor), "waiting for the data disk");
        } else {
            SaveOrHold(meteor, event_context);
        }
        // Saved, refused or held, its pictures are done with here: a file
        // scan's page keeps the record for its rows, not its frames.
        if (meteor) {
            meteor->frames.clear();
            meteor->frames.shrink_to_fit();
        }
        ClearSavePending(meteor.get());
        meteor.reset();
        if (!take_config()) return;
    }
    if (context.disk_held && context.running && !context.running->load()) WriteHeldEventsAway(event_context);
}
