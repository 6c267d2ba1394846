#pragma once
// What the File Detection page keeps between frames.
#include <cstdint>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/file_detection/file_detection_job.h"
#include "records/camera_config.h"
#include "ui/meteor_list/meteor_list_state.h"

struct FileDetectionPageState {
    bool initialised = false;
    std::unique_ptr<MeteorListState> list;  // preview, current meteor, verdict cache, classifier run
    FileResultRows rows;                    // guarded by UiDataMutex
    FileResultRows rows_copy;               // the frame's copy, drawn without the lock
    int32_t selected_row = -1;              // the input on show; -1 none
    std::vector<std::string> queue;         // one folder, or picked files
    uint64_t extras_meteor_count = 0;       // meteors in the rows at the last poll; 0 forces a query

    // Verdict polling.
    int32_t retries_left = 0;
    double next_retry_time = 0.0;
    uint64_t last_missing = 0;

    // The detection configuration of the "##fd_cfg" popup.
    CameraConfig config;
    char name_buffer[1024] = {};
    char device_buffer[2048] = {};
    char mask_buffer[1024] = {};
    bool use_file_creation_time = true;
    std::tm start_time{};
    bool custom_output = false;
    char output_buffer[2048] = {};
    bool popup_request = false;
    bool editor_later_tab = false;
    float config_footer_height = 0.0f;  // of the rows under the editor, as last drawn

    // The running or last detection task; its result is the failure text.
    std::future<std::string> run;
    std::string run_error;  // shown until the next start
    // Meteors the runs handed to the saver; start and re-detect wait for them.
    MeteorPtrList in_saver;

    void Reset() {
        StopTasks();
        *this = FileDetectionPageState{};
    }
    // Cancels the detection and the classifier run and waits for both.
    void StopTasks();
    FileDetectionPageState() = default;
    FileDetectionPageState& operator=(FileDetectionPageState&&) = default;
};
