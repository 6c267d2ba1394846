#pragma once
// Events whose files are on disk while the database refuses their rows
// (read-only, full, busy past the wait): their rows are stored as soon as a
// write succeeds again, or by the recovery pass of the next start.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "records/meteor.h"
#include "store/meteor_rows.h"

class DataBase;
namespace sql {
class Storage;
}

struct KeptEvent {
    Simd::Motion::Detector::Meteor row;  // without frames or trajectory
    MeteorExtra extra;
    std::string base;  // the event's files without extension
};

// Stores the event's two rows in one transaction under its own id. When
// another event holds that id, the kept event first moves to a new id above
// every id the store and `above` name: its files, sidecar and marker are
// renamed, so rows, files and sidecar always name one id. Takes `db_mutex`
// (when set) around each database call, never while files move. Returns the
// id; throws the storage's or the move's error.
int32_t StoreKeptRows(DataBase& database, std::mutex* db_mutex, KeptEvent& event, int32_t above = -1);

class KeptEvents {
public:
    // Takes an event whose rows were refused for `cause`. The cause is logged
    // as an error once until the database takes rows again.
    void Add(KeptEvent event, const std::string& cause);
    size_t Size() const { return events_.size(); }
    // The highest id a waiting event holds; -1 when none waits.
    int32_t HighestId() const;
    // When the back-off allows it (always with `now_anyway`: a new event's
    // rows are about to be stored), stores the waiting rows (opening the file
    // again when it was read-only) and removes their markers. Returns how
    // many were stored; nothing is thrown.
    size_t Retry(DataBase& database, std::mutex* db_mutex, std::chrono::steady_clock::time_point now,
                 bool now_anyway = false);

private:
    std::vector<KeptEvent> events_;
    std::set<std::string> logged_causes_;
    std::chrono::steady_clock::time_point next_try_{};
    std::chrono::milliseconds delay_{1000};
};
