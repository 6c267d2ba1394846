/*
 * Builds and tears down a meteor list's state and moves it to another current meteor. SelectMeteor
 * stops playback, fills the preview texture from the picture file or the stacked frames, then gets
 * the classifier row through FetchExtra. CaptureRadiantRows copies the listed values into plain
 * rows, so the radiant view does not depend on the list afterwards.
 */
#include "ui/meteor_list/meteor_list_state.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "app/database_call.h"
#include "app/services.h"
#include "imaging/image_helpers.h"
#include "store/database.h"
#include "ui/meteor_list/deleted_meteors.h"
#include "ui/meteor_list/meteor_preview.h"
#include "ui/meteor_list/radiant_intersection_view.h"

namespace {

// The empty registry is static because the state keeps a pointer to whatever is returned here.
const VideoReaderRegistry& LoadedReaders() {
    static const VideoReaderRegistry none;
    return Plugins ? Plugins->video_reader : none;
}

// A status that cannot be read counts as no file: the snapshots are shown.
bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(std::filesystem::u8path(path), ec);
}

}  // namespace

MeteorListState::MeteorListState() : MeteorListState(LoadedReaders()) {}

// `readers` must outlive the state, which stores its address. Deletions recorded before this point
// count as already seen.
MeteorListState::MeteorListState(const VideoReaderRegistry& readers)
    : video_reader(VideoReaderClient::Create(readers)), video_readers(&readers), deletions_seen(DeletedMeteorCount()) {}

MeteorListState::~MeteorListState() {
    radiant_tracks.clear();
    // A run still under way reads the flags of this record.
    if (yolo_task.valid()) yolo_task.wait();
    VideoReaderClient::Destroy(video_reader);
}

void MeteorListState::CaptureRadiantRows(const std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>>& list) {
    radiant_tracks.clear();
    ++radiant_capture;
    radiant_tracks.reserve(list.size());
    for (const auto& m : list) {
        if (!m) continue;
        radiant_tracks.push_back(RadiantRow{m->id, m->camid, m->showerState, m->showerIauNo, m->showerCode, m->beginRa,
                                            m->beginDec, m->endRa, m->endDec, m->showerRadiantRa, m->showerRadiantDec,
                                            m->showerScore, m->eventTime});
    }
}

void MeteorListState::SelectMeteor(const std::shared_ptr<Simd::Motion::Detector::Meteor>& meteor, int32_t row) {
    if (!meteor) return;
    // Playback ends before the new still is uploaded, and a pending single step is dropped with
    // it.
    if (playing || video_reader->IsOpen()) {
        playing = false;
        step_request = false;
        video_reader->Close();
    }
    current = meteor;
    current_row = row;
    scroll_to_row = row;

    // LoadPreviewPicture may have written the sizes even when its upload failed; the fallback
    // below then overwrites them or sets them to 0.
    const bool from_picture =
        IsRegularFile(meteor->picture) && LoadPreviewPicture(meteor->picture, *this, preview_width, preview_height);
    if (!from_picture) {
        Image stacked;
        if (!meteor->frames.empty() && StackMeteorFrames(*meteor, stacked) && !IsImageEmpty(stacked) &&
            UploadPreviewTexture(*this, stacked)) {
            preview_width = ImageWidth(stacked);
            preview_height = ImageHeight(stacked);
        } else {
            preview_width = 0;
            preview_height = 0;
        }
    }

    // Negative ids are not looked up.
    if (meteor->id >= 0 && !extras.count(meteor->id)) FetchExtra(meteor->id);
}

void MeteorListState::FetchExtra(int32_t id) {
    CallDatabase("GetMeteorExtras", [&](DataBase& db) {
        auto rows = db.GetMeteorExtras(std::vector<int32_t>{id});
        if (rows.empty()) extras_absent.insert(id);
        extras.insert(rows.begin(), rows.end());
    });
}
