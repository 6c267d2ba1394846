#pragma once
// Rows kept beside the meteor table, and the shapes the meteor queries return.
#include <cstdint>
#include <string>

struct MeteorTypeRow {
    int32_t id = -1;
    std::string type;
};

// Classifier result of one meteor; keyed by the meteor's id.
struct MeteorExtra {
    int32_t meteor_id = -1;
    int32_t rect_left = 0;
    int32_t rect_top = 0;
    int32_t rect_right = 0;
    int32_t rect_bottom = 0;
    int32_t yolo_label = -1;
    float yolo_conf = 0.0f;
    double yolo_time = 0.0;
};

// One line of the per-shower statistics: state 1 named, 0 sporadic, -1 unknown.
struct ShowerCount {
    int32_t state = -1;
    int32_t iau_no = -1;
    std::string code;
    int64_t count = 0;
};

// One stored track for the radiant view.
struct MeteorTrackRow {
    double eventTime = 0.0;
    double beginRa = 0.0;
    double beginDec = 0.0;
    double endRa = 0.0;
    double endDec = 0.0;
    int32_t showerState = -1;
    int32_t showerIauNo = -1;
    std::string showerCode;
    double showerRadiantRa = 0.0;
    double showerRadiantDec = 0.0;
};
