/*
 * Deletes meteors from the database first and takes out of the lists only those that are gone.
 * Both the single and the multiple delete then erase the matching entries, pass the ids on to the
 * other lists and choose a new current meteor. A playing video is closed before the database call,
 * because the delete may remove its file.
 */
#include "ui/meteor_list/meteor_delete.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fmt/format.h>
#include <mutex>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "app/database_call.h"
#include "app/ui_data.h"
#include "store/database.h"
#include "ui/meteor_list/deleted_meteors.h"
#include "ui/meteor_list/meteor_list_state.h"

namespace {

// Erases the entries whose records are in `gone` from the shown list and,
// for the shared list, from LatestMeteors under its lock.
void EraseGone(const std::unordered_set<const Simd::Motion::Detector::Meteor*>& gone, MeteorList& list,
               MeteorList& shown, bool shared) {
    // Matches by record address, not by id, so a new event that was given the same id after
    // `shown` was copied keeps its entry.
    auto is_gone = [&](const auto& m) { return m && gone.count(m.get()); };
    if (shared) {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        std::erase_if(list, is_gone);
    }
    // A separate `shown` needs a pass of its own, and for an unshared list this is the only pass.
    // It is skipped when `shown` is the shared list itself, already done under the lock.
    if (&shown != &list || !shared) std::erase_if(shown, is_gone);
}

// The other lists drop them too; LatestMeteors at once, before the saver
// appends a new event that might be given a deleted id again.
void ForgetDeleted(MeteorListState& state, const std::unordered_set<int32_t>& ids, bool shared) {
    if (ids.empty()) return;
    if (!shared) {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        std::erase_if(LatestMeteors, [&](const auto& m) { return m && ids.count(m->id); });
    }
    NoteDeletedMeteors(ids);
    // This list has dropped the ids already, so its position moves past them.
    state.deletions_seen = DeletedMeteorCount();
}

void CloseVideo(MeteorListState& state) {
    state.playing = false;
    state.step_request = false;
    state.video_reader->Close();
}

}  // namespace

bool DeleteStoredMeteor(int32_t id, const std::vector<std::filesystem::path>& extra_roots) {
    const DatabaseCallResult deleted = CallDatabase("DelMeteor", [&](DataBase& db) {
        // Turns the result code into an exception, so that a refused delete ends as a failed call
        // just like an error thrown by the store.
        if (db.DeleteMeteorEventChecked(id, extra_roots) == DataBase::DeleteResult::kFailed)
            throw std::runtime_error(fmt::format("event {} not deleted", id));
    });
    return deleted.status != DatabaseCallStatus::kFailed;
}

void DeleteCurrentMeteor(MeteorListState& state, MeteorList& list, MeteorList& shown, bool shared) {
    if (!state.current || state.current->id < 0) return;
    // Holds the record alive after the lists and state.current let go of it; `gone` stores only
    // its address.
    const auto meteor = state.current;
    CloseVideo(state);
    if (!DeleteStoredMeteor(meteor->id)) return;

    // The row of the deleted entry; the entry after it takes its place.
    int row = -1;
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i] && (shown[i] == meteor || shown[i]->id == meteor->id)) {
            row = static_cast<int>(i);
            break;
        }
    std::unordered_set<const Simd::Motion::Detector::Meteor*> gone;
    for (const auto& m : shown)
        if (m && m->id == meteor->id) gone.insert(m.get());
    // The current record may be missing from `shown`, so it is added separately.
    gone.insert(meteor.get());
    EraseGone(gone, list, shown, shared);
    ForgetDeleted(state, {meteor->id}, shared);
    state.selected_ids.erase(meteor->id);

    state.current.reset();
    state.current_row = -1;
    if (row < 0) return;
    // After the erase, index `row` holds the entry that followed: with row 3 deleted, the old row
    // 4 is now at 3. Null entries are passed over, and nothing becomes current when the deleted
    // entry was the last.
    for (size_t i = static_cast<size_t>(row); i < shown.size(); ++i)
        if (shown[i]) {
            state.SelectMeteor(shown[i], static_cast<int32_t>(i));
            state.scroll_to_row = -1;
            return;
        }
}

void DeleteSelectedMeteors(MeteorListState& state, MeteorList& list, MeteorList& shown, bool shared) {
    const std::unordered_set<int64_t> ids = std::move(state.selected_ids);
    // A moved-from set has unspecified contents, so it is emptied explicitly.
    state.selected_ids.clear();
    const bool current_selected = state.current && ids.count(state.current->id);
    if (current_selected) CloseVideo(state);

    std::unordered_set<int32_t> deleted;
    // Each id is deleted by itself, so one failure does not hold up the rest; a meteor that failed
    // stays listed but is no longer selected.
    for (int64_t id : ids)
        if (DeleteStoredMeteor(static_cast<int32_t>(id))) deleted.insert(static_cast<int32_t>(id));
    std::unordered_set<const Simd::Motion::Detector::Meteor*> gone;
    for (const auto& m : shown)
        if (m && deleted.count(m->id)) gone.insert(m.get());
    EraseGone(gone, list, shown, shared);
    ForgetDeleted(state, deleted, shared);

    // A current meteor whose own delete failed stays current, with its video closed.
    if (!state.current || !deleted.count(state.current->id)) return;
    state.current.reset();
    state.current_row = -1;
    // Goes to the first remaining entry, unlike the single delete, which takes the neighbour.
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i]) {
            state.SelectMeteor(shown[i], static_cast<int32_t>(i));
            return;
        }
}
