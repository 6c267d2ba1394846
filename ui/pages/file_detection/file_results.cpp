/*
 * Edits and queries the per-file results behind the page's table. The rows pass through
 * FlattenFileResults into numbered lines, and a click or key step on a line goes through
 * ActivateFileResultEntry to a stored meteor or to the source video. Changes to the rows and
 * LatestMeteors are made under UiDataMutex. A stored event is deleted from the store first and
 * leaves the rows and the verdict cache only if that succeeded. PollFileVerdicts fills that cache,
 * list.extras, and edits zero extras_meteor_count so that its next call looks again.
 */
#include "ui/pages/file_detection/file_results.h"

#include <imgui.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "app/database_call.h"
#include "app/output_registry.h"
#include "app/services.h"
#include "app/ui_data.h"
#include "capture/save_pending.h"
#include "store/database.h"
#include "ui/meteor_list/classifier_batch.h"
#include "ui/meteor_list/deleted_meteors.h"
#include "ui/meteor_list/meteor_delete.h"
#include "ui/meteor_list/meteor_detail.h"

namespace fs = std::filesystem;
using MeteorPtr = std::shared_ptr<Simd::Motion::Detector::Meteor>;

namespace {

// An unreadable status counts as no file.
bool IsRegular(const std::string& path) {
    // Passing ec picks the overload that reports a failed status query as false instead of
    // throwing into the frame. The path is read as UTF-8, which matters on Windows, where the
    // narrow encoding may differ.
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::u8path(path), ec);
}

// The play and step flags go together with the reader, so no request is left standing against a
// closed video.
void CloseVideo(MeteorListState& list) {
    list.playing = false;
    list.step_request = false;
    list.video_reader->Close();
}

// Leaves the rows, the queue and selected_row alone; ClearFileList resets those itself.
void ResetListState(FileDetectionPageState& page) {
    MeteorListState& list = *page.list;
    CloseVideo(list);
    list.current.reset();
    list.current_row = -1;
    list.scroll_to_row = -1;
    list.extras.clear();
    page.extras_meteor_count = 0;
}

// The folders are asked for on each delete, so an output folder registered by a later run is
// included.
bool DeleteFromStore(int32_t id) {
    std::vector<fs::path> roots;
    for (const std::string& folder : CameraOutputs().FileDetectionFolders()) roots.push_back(fs::u8path(folder));
    return DeleteStoredMeteor(id, roots);
}

// The caller must already hold UiDataMutex. Locking here as well would deadlock, because
// std::mutex is not recursive.
void EraseFromLatest(const std::unordered_set<int32_t>& ids) {
    std::erase_if(LatestMeteors, [&](const MeteorPtr& m) { return m && ids.count(m->id); });
}

// A stored event deleted here leaves Latest at once (the caller holds
// UiDataMutex) and the other lists when they are next drawn.
void ForgetDeleted(FileDetectionPageState& page, int32_t id) {
    EraseFromLatest({id});
    NoteDeletedMeteors({id});
    page.list->deletions_seen = DeletedMeteorCount();
}

}  // namespace

bool IsMeteorPending(const Simd::Motion::Detector::Meteor& meteor) {
    return IsSavePending(&meteor);
}

// Numbers run across all files and equal the index in the returned vector, which current_row and
// scroll_to_row rely on. A first file with two meteors and a second with none give (row 0, number
// 0), (row 0, number 1) and (row 1, number 2, null meteor). Null pointers are skipped without
// using up a number.
std::vector<FileResultEntry> FlattenFileResults(const FileResultRows& rows) {
    std::vector<FileResultEntry> entries;
    int32_t counter = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const int32_t row = static_cast<int32_t>(r);
        if (rows[r].meteors.empty()) {
            entries.push_back({row, counter++, nullptr});
            continue;
        }
        for (const MeteorPtr& m : rows[r].meteors)
            if (m) entries.push_back({row, counter++, m});
    }
    return entries;
}

// `rows` is the caller's snapshot and serves only to check the entry's index. A pending meteor is
// refused before anything changes, so the previous selection stays.
void ActivateFileResultEntry(FileDetectionPageState& page, const FileResultRows& rows, const FileResultEntry& entry) {
    if (entry.row < 0 || static_cast<size_t>(entry.row) >= rows.size()) return;
    if (entry.meteor && IsMeteorPending(*entry.meteor)) return;
    page.selected_row = entry.row;
    MeteorListState& list = *page.list;
    if (entry.meteor) {
        list.SelectMeteor(entry.meteor, entry.number);
        return;
    }
    // The line is marked before the preview is tried, so a file that is missing or cannot be
    // opened still becomes the current line.
    list.current.reset();
    list.current_row = entry.number;
    list.scroll_to_row = entry.number;
    PreviewSourceFile(page, entry.row);
}

void StepFileResultSelection(FileDetectionPageState& page, const std::vector<FileResultEntry>& entries, int step) {
    MeteorListState& list = *page.list;
    const int n = static_cast<int>(entries.size());
    if (n == 0) {
        list.current_row = -1;
        list.scroll_to_row = -1;
        return;
    }
    // The current line is preferred, then the line of the current meteor, then the first line of
    // the selected file. The fallbacks matter after a delete, which sets current_row to -1 but
    // keeps selected_row.
    int start = -1;
    if (list.current_row >= 0 && list.current_row < n) {
        start = list.current_row;
    } else {
        for (int i = 0; i < n && list.current && start < 0; ++i)
            if (entries[i].meteor == list.current) start = i;
        for (int i = 0; i < n && page.selected_row >= 0 && start < 0; ++i)
            if (entries[i].row == page.selected_row) start = i;
        if (start < 0) start = step > 0 ? -1 : n;
    }
    const int target = start + step;
    if (target < 0 || target >= n) return;
    // The rows are copied so that the activation, which may open a video, runs without holding the
    // lock.
    FileResultRows rows;
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        rows = page.rows;
    }
    ActivateFileResultEntry(page, rows, entries[target]);
}

// A bad row or a missing file returns before the selection is touched. Once the file is known to
// exist the current meteor is dropped, even if opening then fails, while selected_row moves only
// on success.
void PreviewSourceFile(FileDetectionPageState& page, int row) {
    if (row < 0 || static_cast<size_t>(row) >= page.rows.size()) return;
    // Paths change only on this thread; the job writes meteors only.
    const std::string path = page.rows[static_cast<size_t>(row)].path;
    if (!IsRegular(path)) return;
    MeteorListState& list = *page.list;
    list.current.reset();
    if (!OpenMeteorVideo(list, path)) return;
    list.playing = true;
    // Restarts the frame clock, so that the time since an earlier video's last frame does not
    // count towards this one.
    list.last_frame_time = ImGui::GetTime();
    page.selected_row = row;
}

void ShowSelectedMeteorPicture(FileDetectionPageState& page) {
    MeteorListState& list = *page.list;
    CloseVideo(list);
    if (list.current && IsRegular(list.current->picture)) {
        // The local pointer keeps the meteor alive and the argument unchanged should SelectMeteor
        // reassign list.current.
        const MeteorPtr current = list.current;
        list.SelectMeteor(current, -1);
    }
}

// Playing switches back to the picture. Otherwise the meteor's own clip is played, and the source
// file serves only when there is no current meteor or its clip is not on disk; a clip that exists
// but fails to open does not fall through to the source.
void ToggleMeteorVideo(FileDetectionPageState& page) {
    MeteorListState& list = *page.list;
    if (list.playing) {
        ShowSelectedMeteorPicture(page);
        return;
    }
    if (list.current && IsRegular(list.current->video)) {
        if (OpenMeteorVideo(list, list.current->video)) {
            list.playing = true;
            list.last_frame_time = ImGui::GetTime();
        }
        return;
    }
    PreviewSourceFile(page, page.selected_row);
}

void DelMeteor(FileDetectionPageState& page, int row, const MeteorPtr& meteor) {
    if (!meteor || IsMeteorPending(*meteor)) return;
    MeteorListState& list = *page.list;
    const int32_t id = meteor->id;
    // Two objects can stand for one stored event, so ids are compared too, but only from 0 up:
    // negative ids do not identify an event.
    const bool current = list.current && (list.current == meteor || (id >= 0 && list.current->id == id));
    // The video is closed ahead of the store delete. If that delete fails, playback has stopped
    // but the meteor stays selected and listed.
    if (current) CloseVideo(list);
    if (id >= 0 && !DeleteFromStore(id)) return;
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        if (row >= 0 && static_cast<size_t>(row) < page.rows.size()) {
            auto& meteors = page.rows[static_cast<size_t>(row)].meteors;
            if (id >= 0)
                std::erase_if(meteors, [&](const MeteorPtr& m) { return m && m->id == id; });
            else
                std::erase(meteors, meteor);
        }
        if (id >= 0) ForgetDeleted(page, id);
    }
    if (current) {
        list.current.reset();
        list.current_row = -1;
        list.scroll_to_row = -1;
    }
    if (id >= 0) list.extras.erase(id);
    page.extras_meteor_count = 0;
}

// Carries on after a failure, so one event that cannot be deleted does not hold back the rest. The
// lock is taken per id and after the store call, so it is not held during database work.
bool DeleteStoredFileEvents(FileDetectionPageState& page, int row, const std::vector<int32_t>& ids) {
    bool all = true;
    for (int32_t id : ids) {
        if (!DeleteFromStore(id)) {
            all = false;
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(UiDataMutex);
            ForgetDeleted(page, id);
            if (row >= 0 && static_cast<size_t>(row) < page.rows.size())
                std::erase_if(page.rows[static_cast<size_t>(row)].meteors,
                              [&](const MeteorPtr& m) { return m && m->id == id; });
        }
        page.list->extras.erase(id);
    }
    return all;
}

void DropDeletedFileEvents(FileDetectionPageState& page) {
    MeteorListState& list = *page.list;
    const std::vector<int32_t> gone = DeletedMeteorsSince(list.deletions_seen);
    if (gone.empty()) return;
    const std::unordered_set<int32_t> ids(gone.begin(), gone.end());
    // Also accepts a null pointer, which lets the same test be used on list.current below.
    auto deleted = [&](const MeteorPtr& m) { return m && m->id >= 0 && ids.count(m->id); };
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        for (FileResultRow& row : page.rows) std::erase_if(row.meteors, deleted);
    }
    for (int32_t id : gone) list.extras.erase(id);
    page.extras_meteor_count = 0;
    if (!deleted(list.current)) return;
    CloseVideo(list);
    list.current.reset();
    list.current_row = -1;
    list.scroll_to_row = -1;
}

void RemoveFileFromList(FileDetectionPageState& page, int row) {
    if (row < 0 || static_cast<size_t>(row) >= page.rows.size()) return;
    MeteorListState& list = *page.list;
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        std::unordered_set<int32_t> ids;
        for (const MeteorPtr& m : page.rows[static_cast<size_t>(row)].meteors)
            if (m && !IsMeteorPending(*m)) ids.insert(m->id);
        EraseFromLatest(ids);
        for (int32_t id : ids) list.extras.erase(id);
        page.rows.erase(page.rows.begin() + row);
        if (list.current) {
            // The current meteor survives if another row still lists it, as the same object or
            // under the same id.
            bool kept = false;
            for (const FileResultRow& r : page.rows)
                for (const MeteorPtr& m : r.meteors)
                    if (m && (m == list.current || (!IsMeteorPending(*m) && m->id == list.current->id))) kept = true;
            if (!kept) list.current.reset();
        }
    }
    // Removing a row shifts the line numbers after it, so the old number could point at a
    // different line.
    list.current_row = -1;
    list.scroll_to_row = -1;
    if (row == page.selected_row) {
        CloseVideo(list);
        page.selected_row = -1;
    } else if (row < page.selected_row) {
        // Keeps the same file selected: with row 4 on show, removing row 1 moves it to row 3.
        --page.selected_row;
    }
    page.extras_meteor_count = 0;
}

// Empties the rows but keeps them, so the files stay listed, each as a line without meteors.
void ClearAllFileResults(FileDetectionPageState& page) {
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        for (FileResultRow& r : page.rows) r.meteors.clear();
        LatestMeteors.clear();
    }
    ResetListState(page);
}

void ClearFileList(FileDetectionPageState& page) {
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        page.rows.clear();
        LatestMeteors.clear();
    }
    page.queue.clear();
    ResetListState(page);
    page.selected_row = -1;
}

// The task gets its own pointers and its own copy of the verdicts. Later edits to the rows neither
// disturb the gathered list nor free its meteors.
void StartFileYoloBatch(FileDetectionPageState& page) {
    MeteorListState& list = *page.list;
    YoloBatchTask task;
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        for (const FileResultRow& r : page.rows)
            for (const MeteorPtr& m : r.meteors)
                if (m && !IsMeteorPending(*m)) task.meteors.push_back(m);
    }
    task.extras = list.extras;
    task.threshold = ClassifierThreshold();
    task.classifier = GlobalClassifier.get();
    StartYoloBatch(list, std::move(task));
}

void PollFileVerdicts(FileDetectionPageState& page, double now) {
    MeteorListState& list = *page.list;
    const bool reload = list.extras_reload.exchange(false);
    uint64_t count = 0;
    uint64_t finished = 0;  // with an id >= 0
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        for (const FileResultRow& r : page.rows) {
            count += r.meteors.size();
            for (const MeteorPtr& m : r.meteors)
                if (m && !IsMeteorPending(*m) && m->id >= 0) ++finished;
        }
    }
    // A meteor the saver finished since the last poll counts as a change, so
    // its verdict is asked for at once whatever the budget.
    const uint64_t signature = count * 0x9E3779B97F4A7C15ull + finished;
    // A plain sum could hide a change: 3 meteors with 1 finished and 2 with 2 finished both add up
    // to 4. Multiplying the count keeps the two apart.
    const bool changed = signature != page.extras_meteor_count;
    if (changed || reload) {
        // At one try per 0.5 s, 240 tries last about two minutes.
        page.retries_left = count != 0 ? 240 : 0;
        page.next_retry_time = 0.0;
    }
    std::vector<int32_t> ids;
    bool any_missing = false;
    auto missing = [&](int32_t id) {
        const auto it = list.extras.find(id);
        return it == list.extras.end() || it->second.yolo_label < 0;
    };
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        for (const FileResultRow& r : page.rows)
            for (const MeteorPtr& m : r.meteors) {
                if (!m || IsMeteorPending(*m) || m->id < 0) continue;
                const bool miss = missing(m->id);
                any_missing = any_missing || miss;
                // A change or a reload asks for every finished meteor again, since known verdicts
                // may have been replaced; a timed retry asks only for the missing ones.
                if (changed || reload || miss) ids.push_back(m->id);
            }
    }
    const bool due = any_missing && page.retries_left >= 1 && now >= page.next_retry_time;
    if (!changed && !reload && !due) {
        page.extras_meteor_count = signature;
        return;
    }
    if (!ids.empty()) {
        // Only timed retries use up the budget.
        if (!changed && !reload) --page.retries_left;
        CallDatabase("GetMeteorExtras", [&](DataBase& db) {
            for (auto& [id, extra] : db.GetMeteorExtras(ids)) list.extras[id] = extra;
        });
    }
    page.extras_meteor_count = signature;
    uint64_t still = 0;
    for (int32_t id : ids)
        if (missing(id)) ++still;
    // Progress refills the budget: if 5 were missing last time and 3 are now, the count returns to
    // 240. Only a stretch without progress runs it out.
    if (still < page.last_missing && page.retries_left < 240) page.retries_left = 240;
    page.last_missing = still;
    if (still == 0)
        page.retries_left = 0;
    else if (page.retries_left >= 1)
        page.next_retry_time = now + 0.5;
}

bool SaverIdle(FileDetectionPageState& page, const FileResultRows& rows) {
    // Remembered, so that a meteor that left the rows still holds the next run.
    for (const FileResultRow& r : rows)
        for (const MeteorPtr& m : r.meteors)
            if (m && IsMeteorPending(*m) &&
                std::find(page.in_saver.begin(), page.in_saver.end(), m) == page.in_saver.end())
                page.in_saver.push_back(m);
    // The list's shared pointers keep each meteor alive until the saver is done with it, even
    // after its row was cleared.
    std::erase_if(page.in_saver, [](const MeteorPtr& m) { return !m || !IsMeteorPending(*m); });
    return page.in_saver.empty();
}
