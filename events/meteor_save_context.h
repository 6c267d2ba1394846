#pragma once
// What the worker thread hands to the meteor saver on every pass.
#include <functional>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "records/meteor.h"
#include "imaging/image.h"
#include "store/busy_wait.h"

class DataBase;
class CalibrationStore;
class MeteorClassifier;
class ClipExporter;
class CameraOutputSource;
class KeptEvents;
class DiskHeldEvents;
struct AppConfig;
struct SaveHooks;

using LatestMeteorList = std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>>;

// A camera's published detection mask (8-bit gray, frame size), or null.
class MaskSource {
public:
    virtual ~MaskSource() = default;
    virtual std::shared_ptr<const Image> Get(int32_t camera_id) const = 0;
};

// What the recalibration service needs of a saved event.
struct EventRecalibrationRequest {
    int32_t camera_id = -1;
    int32_t event_id = -1;
    double event_time = 0.0;
    std::string image_path;
    int32_t base_calibration_id = -1;
    Image gray;
    Image mask;
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    std::vector<std::pair<int64_t, int64_t>> trajectory;
};

class RecalibrationHandOff;

struct MeteorSaveContext {
    DataBase* database = nullptr;
    MeteorClassifier* classifier = nullptr;
    ClipExporter* video_exporter = nullptr;
    const AppConfig* app_config = nullptr;
    // When set, the configuration is taken from here once per event (it
    // replaces app_config), so the UI may change its own copy meanwhile.
    std::function<std::shared_ptr<const AppConfig>()> current_app_config;
    CalibrationStore* calibration_store = nullptr;
    RecalibrationHandOff* recalibration = nullptr;
    const MaskSource* masks = nullptr;
    bool diagnostics_enabled = false;
    std::string diagnostics_dir;
    std::mutex* ui_mutex = nullptr;
    std::mutex* db_mutex = nullptr;
    LatestMeteorList* latest = nullptr;
    const CameraOutputSource* outputs = nullptr;
    // Events whose rows the database refused, kept on disk until it takes them.
    KeptEvents* kept = nullptr;
    // Events whose files the data disk refused, kept in memory until it takes them.
    DiskHeldEvents* disk_held = nullptr;
    // Where the events the data disk still refuses when the station stops are
    // written whole (beside the database), for the next start to store; when
    // empty they are lost, each named in the log.
    std::string held_folder;
    // How long a busy database is waited for before the event is kept on
    // disk instead; the waits stop early once `running` turns false.
    std::chrono::milliseconds busy_wait{kDatabaseBusyWait};
    const std::atomic<bool>* running = nullptr;
    const SaveHooks* hooks = nullptr;
};
