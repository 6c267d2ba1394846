#pragma once
// The rows of a meteor list, its selection tools and its keys. The current
// meteor (shown by the detail panel) and the selection (what batch actions
// work on) are separate choices.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "records/meteor.h"

struct MeteorListState;
using MeteorList = std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>>;

// One table row of entry `row`; empty entries get none. The list scrolls to
// a row by its computed position, so no row scrolls itself.
void DrawMeteorRow(const MeteorList& list, MeteorListState& state, int row);

// "Select All", "Select None", the count and "Delete Selected", each on the
// line so far when it fits there, else on the next; true in the frame
// "Delete Selected" was clicked.
bool DrawSelectionTools(MeteorListState& state, const MeteorList& list);

// Arrows, Shift + arrows, Space, Left and Right, while the list's window has
// the focus and no text field wants input.
void HandleMeteorListKeys(const MeteorList& list, MeteorListState& state);

// The first listed meteor becomes current unless `current_row` names one.
void EnsureCurrentMeteor(const MeteorList& list, MeteorListState& state);
// The next (direction > 0) or previous listed meteor becomes current; no wrap.
void StepCurrentMeteor(const MeteorList& list, MeteorListState& state, int direction);
void AddCurrentToSelection(const MeteorList& list, MeteorListState& state);

// A reader of the configured video_reader_type is loaded (any reader when
// no type is configured).
bool IsVideoReaderAvailable(const MeteorListState& state);
// The current meteor's video exists as a file and a reader is available.
bool HasPlayableVideo(const MeteorListState& state);
// Why the current meteor's video file cannot be played (no usable reader);
// empty when it can, or when there is no video file.
std::string PlaybackOffNote(const MeteorListState& state);

// The entry at `row`, or null when the row is out of range or empty.
const std::shared_ptr<Simd::Motion::Detector::Meteor>* EntryAt(const MeteorList& list, int row);

// "2024-3-5 9:4:5" in local time; empty when the time cannot be converted.
std::string FormatEventTime(double event_time);
