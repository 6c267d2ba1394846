#pragma once
// Moving a stored event's files to another base name: another id, or its own
// folder in the data folder for an event written beside the database.
#include <cstdint>
#include <functional>
#include <string>

struct MovedEvent {
    std::string base;
    std::string picture;
    std::string video;  // empty when the event has no clip
    std::string from_video;
};

// Test seam: called after each change on disk, so a test can stop a move
// there as a kill would.
using MoveStep = std::function<void()>;

// The names the event's files take under the new base. Throws when the
// event has no readable sidecar.
MovedEvent PlanEventMove(const std::string& from_base, const std::string& to_base);

// Puts every file of the event (picture, crops, clip) under the new base (a
// hard link, or a copy across disks) and writes its sidecar there with the
// new id (a negative id keeps the sidecar's) and names. The old files stay whole; the caller removes them once
// the event's marker names the new base. Throws DiskRefusedError when the
// disk refuses, another exception on any other failure.
MovedEvent CopyEventFiles(const std::string& from_base, const std::string& to_base, int32_t id,
                          const MoveStep& step = {});

// Removes the event's picture, crops, sidecar and clip; how many were there.
int RemoveEventFiles(const std::string& base, const std::string& video, const MoveStep& step = {});

// The base with its trailing "_<old id>" replaced by "_<id>".
std::string BaseWithId(const std::string& base, int32_t old_id, int32_t id);
