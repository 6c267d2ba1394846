#pragma once
// What one meteor list (Latest, History, File Detection) keeps between
// frames: the current meteor with its preview, the keyboard cursor and the
// cached classifier rows.
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "records/meteor.h"
#include "plugins/host/plugin_registry.h"
#include "plugins/host/video_reader_client.h"
#include "store/meteor_rows.h"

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
    VideoReaderClient* video_reader = nullptr;  // owned
    bool playing = false;
    bool step_request = false;
    int32_t current_row = -1;
    std::unordered_map<int32_t, MeteorExtra> extras;  // meteor id -> its meteorExtra row
};
