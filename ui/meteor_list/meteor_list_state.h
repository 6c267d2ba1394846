#pragma once
// What one meteor list (Latest, History, File Detection) keeps between
// frames: the current meteor with its preview, the keyboard cursor and the
// cached classifier rows.
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "records/meteor.h"
#include "plugins/host/plugin_registry.h"
#include "plugins/host/video_reader_client.h"
#include "store/meteor_rows.h"

// One listed meteor as the radiant view draws it.
struct RadiantRow {
    int32_t id = -1;
    int32_t camid = -1;
    int32_t showerState = -1;
    int32_t showerIauNo = -1;
    std::string showerCode;
    double beginRa = 0, beginDec = 0;
    double endRa = 0, endDec = 0;
    double showerRadiantRa = 0, showerRadiantDec = 0;
    double showerScore = 0;
    double eventTime = 0;
};

struct RadiantDotLayer;

struct MeteorListState {
    // Over the loaded video-reader plug-ins (none before they are loaded).
    MeteorListState();
    explicit MeteorListState(const VideoReaderRegistry& readers);
    ~MeteorListState();
    MeteorListState(const MeteorListState&) = delete;
    MeteorListState& operator=(const MeteorListState&) = delete;

    // Makes `meteor` (at `row` of its list, -1 for none) the current one:
    // stops the video preview, shows its picture (else its frames stacked,
    // else nothing) and fetches its classifier row unless cached. An empty
    // pointer changes nothing.
    void SelectMeteor(const std::shared_ptr<Simd::Motion::Detector::Meteor>& meteor, int32_t row);

    uint32_t preview_texture = 0;  // GL name; 0 until the first upload
    int32_t preview_width = 0;     // 0: nothing to show
    int32_t preview_height = 0;
    std::shared_ptr<Simd::Motion::Detector::Meteor> current;
    int32_t scroll_to_row = -1;
    VideoReaderClient* video_reader = nullptr;           // owned
    const VideoReaderRegistry* video_readers = nullptr;  // what video_reader can open with
    bool playing = false;
    double video_fps = 25.0;
    double last_frame_time = 0.0;  // UI clock
    bool step_request = false;
    std::unordered_set<int64_t> selected_ids;
    uint64_t deletions_seen = 0;  // of the recorded deletions (deleted_meteors.h)
    int32_t current_row = -1;
    std::unordered_map<int32_t, MeteorExtra> extras;  // meteor id -> its meteorExtra row
    std::unordered_set<int32_t> extras_absent;        // looked up, no row stored; emptied with `extras`
    uint64_t extras_signature = 0;
    // Shared with the classifier run's task.
    std::atomic<float> yolo_progress{1.0f};
    std::atomic<bool> yolo_stop{false};
    std::atomic<bool> yolo_running{false};
    std::atomic<bool> extras_reload{false};
    std::future<void> yolo_task;
    bool yolo_selected_request = false;
    bool radiant_view_request = false;
    bool show_associated = true;
    bool show_sporadic = true;
    bool show_shower_points = true;
    float radiant_zoom = 1.0f;
    float radiant_pan_x = 0.0f;
    float radiant_pan_y = 0.0f;
    std::vector<RadiantRow> radiant_tracks;
    uint64_t radiant_capture = 0;                   // counts captures, so caches see a new snapshot
    std::unique_ptr<RadiantDotLayer> radiant_dots;  // made on the view's first draw

    // Adds the meteor's meteorExtra row, if stored, to `extras`; else notes
    // the id in `extras_absent`.
    void FetchExtra(int32_t id);
    // Shows the current meteor's picture file again, when it has one.
    void ReloadPicture();
    // Snapshot of `list` for the radiant view.
    void CaptureRadiantRows(const std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>>& list);
    // The radiant intersection popup: opens on request, then draws and
    // handles its input while open. Called every frame.
    void DrawRadiantView();
};
