/*
 * Keeps a process-wide, append-only log of deleted meteor ids, which each list reads from its own
 * position. DropDeletedMeteors takes the ids past that position out of the list and the selection,
 * and resets the preview when the current meteor is among them.
 */
#include "ui/meteor_list/deleted_meteors.h"

#include <algorithm>
#include <mutex>

#include "app/ui_data.h"
#include "ui/meteor_list/meteor_list_state.h"

namespace {

std::vector<int32_t>& DeletedIds() {
    static std::vector<int32_t> ids;
    return ids;
}

}  // namespace

void NoteDeletedMeteors(const std::unordered_set<int32_t>& ids) {
    DeletedIds().insert(DeletedIds().end(), ids.begin(), ids.end());
}

uint64_t DeletedMeteorCount() {
    return DeletedIds().size();
}

std::vector<int32_t> DeletedMeteorsSince(uint64_t& seen) {
    const std::vector<int32_t>& all = DeletedIds();
    // Limits a position beyond the end. With five ids recorded, `seen` = 3 returns the last two
    // and becomes 5.
    const size_t from = std::min<size_t>(seen, all.size());
    seen = all.size();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

void DropDeletedMeteors(MeteorListState& state, MeteorList& list, bool shared) {
    const std::vector<int32_t> gone = DeletedMeteorsSince(state.deletions_seen);
    if (gone.empty()) return;
    const std::unordered_set<int32_t> ids(gone.begin(), gone.end());
    auto deleted = [&](const MeteorPtr& m) { return m && ids.count(m->id); };
    if (shared) {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        std::erase_if(list, deleted);
    } else {
        std::erase_if(list, deleted);
    }
    for (int32_t id : gone) state.selected_ids.erase(id);
    // Also returns when nothing is current, as the test is false for null.
    if (!deleted(state.current)) return;
    state.playing = false;
    state.step_request = false;
    state.video_reader->Close();
    state.current.reset();
    state.current_row = -1;
    state.preview_width = state.preview_height = 0;
}
