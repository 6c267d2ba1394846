#pragma once
// Events the data disk still refused when the station stopped, written whole
// into a folder beside the database; the next start moves each into its own
// folder in the data folder and stores its rows as an event kept on disk.
#include <cstddef>
#include <string>
#include <vector>

#include "events/event_move.h"

// Marks the event at `base` (in the held folder) as bound for
// `destination_folder`. 0, else the errno of the failure.
int MarkHeldEvent(const std::string& base, const std::string& destination_folder);

struct HeldImport {
    size_t moved = 0;                  // now kept events in their folders, for the recovery pass to store
    size_t waiting = 0;                // still refused; tried again at the next start
    std::vector<std::string> folders;  // the folders they moved to
};

// Moves every marked event of the held folder to its folder (a missing held
// folder holds none). Runs at start before the recovery pass; nothing is
// thrown but what `step`, the test seam of event_move.h, throws. A move a
// kill cut short is finished at the next start.
HeldImport ImportHeldEvents(const std::string& held_folder, const MoveStep& step = {});
