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

// Stores the event's two rows in one transaction, under its own id when
// that is free, else under a new one. Returns the id; throws the storage's
// error.
int32_t StoreKeptRows(sql::Storage& storage, KeptEvent& event);

class KeptEvents {
public:
    // Takes an event whose rows were refused for `cause`. The cause is logged
    // as an error once until the database takes rows again.
    void Add(KeptEvent event, const std::string& cause);
    size_t Size() const { return events_.size(); }
    // When the back-off allows it, stores the waiting rows (opening the file
    // again when it was read-only) and removes their markers. Returns how
    // many were stored; nothing is thrown.
    size_t Retry(DataBase& database, std::mutex* db_mutex, std::chrono::steady_clock::time_point now);

private:
    std::vector<KeptEvent> events_;
    std::set<std::string> logged_causes_;
    std::chrono::steady_clock::time_point next_try_{};
    std::chrono::milliseconds delay_{1000};
};
