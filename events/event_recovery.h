#pragma once
// The start-up pass over the data folders after a kill or a refused database:
// an event whose rows were committed gets its temporaries renamed, one
// without rows loses them, an event kept on disk gets its rows from its
// sidecar, and the newest rows whose files are all gone are reported.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "events/kept_events.h"

class DataBase;

struct EventRecoveryCounts {
    size_t renamed = 0;  // temporaries of committed events given their final names
    size_t removed = 0;  // temporaries of events without rows
    size_t stored = 0;   // kept events whose rows were stored from their sidecars
    size_t missing = 0;  // rows among the newest whose files are all gone
    // Kept events the database still refuses, for the worker to retry.
    std::vector<KeptEvent> waiting;
    std::vector<int32_t> missing_ids;
};

// Walks the folders (missing ones are skipped) and logs the counts. Runs
// before the cameras start and the worker saves; nothing is thrown.
EventRecoveryCounts RecoverEventFiles(DataBase& database, std::mutex* db_mutex, const std::vector<std::string>& roots);

// The sidecar's event as the rows it stands for; false when the text is not
// a sidecar. The thumbnail is cut again from the event's pictures.
bool KeptEventFromSidecar(const std::string& sidecar_path, KeptEvent& event);
