#pragma once
// Recorded video files through the detector: per file a temporary file
// camera (id -(K+1)) scans it through a camera plug-in that can scan files,
// its meteors go to the meteor saver and, per file, to the page's rows.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/detector_backend.h"
#include "plugins/host/plugin_registry.h"
#include "records/camera_config.h"
#include "records/station_cfg.h"

// One input of the File Detection page.
struct FileResultRow {
    std::string path;       // UTF-8, as queued
    std::string file_name;  // shown in the results table
    MeteorPtrList meteors;  // of the last scan; replaced whole by each scan
};
using FileResultRows = std::vector<FileResultRow>;

// Called once per scanned file with its index in the job's list.
using FileResultCallback = std::function<void(int, MeteorPtrList)>;

// 1.0 while no job runs; the finished files' shares plus the current file's part.
extern std::atomic<float> FileDetectionProgress;
// Set to stop a job; cleared only by whoever launches one, before the launch.
extern std::atomic<bool> FileDetectionCancel;

// The entry of `type` when it can scan files; never "V4L2".
const CameraPluginEntry* TryFileScanPlugin(const CameraRegistry& registry, const std::string& type);
// The configured type, then OPENCV, LIBAV, GSTREAMER, then any that scans files.
const CameraPluginEntry* ChooseFileScanPlugin(const CameraRegistry& registry, const CameraConfig& config);

// Scans `paths` in order on the calling thread. Throws only what it cannot
// handle itself (the task bodies catch it). `station` is a copy taken on the
// interface thread, which edits the configured one without a lock.
void FileDetectionJob(CameraConfig config, StationCfg station, std::vector<std::string> paths, bool use_file_time,
                      int64_t start_time, bool custom_output, std::string output_folder, FileResultCallback on_result);

// Moves `meteors` into row `index` under UiDataMutex; an index out of range drops them.
void StoreFileResult(FileResultRows& rows, int index, MeteorPtrList meteors);

struct DetectFilesTask {
    CameraConfig config;
    StationCfg station;              // copied at launch
    std::vector<std::string> paths;  // row K belongs to path K
    bool use_file_time = true;
    int64_t start_time = 0;
    bool custom_output = false;
    std::string output_folder;
    FileResultRows* rows = nullptr;  // the page's; outlives every task
    // The job's failure text, empty when it ended normally; the progress is
    // 1.0 in either case.
    std::string Run();
};

struct RedetectFileTask {
    CameraConfig config;
    StationCfg station;  // copied at launch
    std::string path;
    int32_t row_index = -1;
    bool use_file_time = true;
    int64_t start_time = 0;
    bool custom_output = false;
    std::string output_folder;
    FileResultRows* rows = nullptr;
    std::string Run();
};

// Test hook: called with each file's index before it is scanned; may throw.
extern std::function<void(int)> FileDetectionFileHook;
