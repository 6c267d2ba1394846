#pragma once
// What the File Detection page does with its results: the flattened display
// list, keyboard stepping, the preview switches, deleting one detection, the
// row menu's list edits, the classifier run over all results and the verdict
// polling.
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/pages/file_detection/file_detection_state.h"

// One line of the results table.
struct FileResultEntry {
    int32_t row = -1;
    int32_t number = 0;
    std::shared_ptr<Simd::Motion::Detector::Meteor> meteor;  // null: a file without meteors
};

// Whether the saver still owes the meteor's id, picture and video; such a
// meteor is shown but cannot be selected, deleted or classified.
bool IsMeteorPending(const Simd::Motion::Detector::Meteor& meteor);

std::vector<FileResultEntry> FlattenFileResults(const FileResultRows& rows);

// Moves the current line by `step` (-1 up, +1 down) without wrapping.
void StepFileResultSelection(FileDetectionPageState& page, const std::vector<FileResultEntry>& entries, int step);
void ActivateFileResultEntry(FileDetectionPageState& page, const FileResultRows& rows, const FileResultEntry& entry);

// Plays the row's source video from its start.
void PreviewSourceFile(FileDetectionPageState& page, int row);
void ShowSelectedMeteorPicture(FileDetectionPageState& page);
void ToggleMeteorVideo(FileDetectionPageState& page);

// Deletes a stored meteor from the store and, by id, from row `row`,
// LatestMeteors and the cache; an unstored one (id < 0) leaves only that
// row. A failed store delete keeps it.
void DelMeteor(FileDetectionPageState& page, int row, const std::shared_ptr<Simd::Motion::Detector::Meteor>& meteor);
// Deletes the stored events of `ids` from the store, row `row`,
// LatestMeteors and the cache; false when one of them could not be deleted.
bool DeleteStoredFileEvents(FileDetectionPageState& page, int row, const std::vector<int32_t>& ids);

// Takes out of the rows the stored events another list deleted.
void DropDeletedFileEvents(FileDetectionPageState& page);

void RemoveFileFromList(FileDetectionPageState& page, int row);
void ClearAllFileResults(FileDetectionPageState& page);
void ClearFileList(FileDetectionPageState& page);

// The classifier over every finished meteor of all rows.
void StartFileYoloBatch(FileDetectionPageState& page);

// Queries the verdicts of listed meteors when meteors arrived or a run ended,
// then every 0.5 s for those still without one, up to 240 fruitless tries.
void PollFileVerdicts(FileDetectionPageState& page, double now);

// Whether every meteor a run handed to the saver has left it; `rows` is the
// frame's copy of the rows.
bool SaverIdle(FileDetectionPageState& page, const FileResultRows& rows);
