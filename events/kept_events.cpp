/*
 * Holds events whose rows the database refused, in order of arrival, and stores them later. Add
 * queues an event; Retry, once its back-off has run out, stores from the front through
 * StoreKeptRows and stops at the first failure. The database mutex is taken anew for each step, so
 * other threads may write between two of them.
 */
#include "events/kept_events.h"

#include <filesystem>

#include <spdlog/spdlog.h>

#include "events/event_temp_files.h"
#include "events/kept_move.h"
#include "store/database.h"
#include "store/schema.h"

namespace {

constexpr std::chrono::milliseconds kLongestDelay{30000};

std::unique_lock<std::mutex> Lock(std::mutex* mutex) {
    return mutex ? std::unique_lock<std::mutex>(*mutex) : std::unique_lock<std::mutex>();
}

}  // namespace

int32_t StoreKeptRows(DataBase& database, std::mutex* db_mutex, KeptEvent& event, int32_t above) {
    // The new id can be taken between the unlock and the next attempt, hence the loop.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int32_t highest = -1;
        {
            auto lock = Lock(db_mutex);
            sql::Storage& storage = database.Storage();
            bool taken = false;
            storage.Transaction([&] {
                // An id of zero or less counts as taken, so such an event gets a positive one
                // first.
                taken = event.row.id <= 0 || database.IsMeteorStored(event.row.id);
                if (taken) return false;
                storage.InsertWithKey(MeteorTable(), event.row);
                event.extra.meteor_id = event.row.id;
                storage.Replace(MeteorExtraTable(), event.extra);
                return true;
            });
            if (!taken) return event.row.id;
            highest = database.HighestMeteorId();
        }
        // 64 bits keep INT32_MAX + 1 from overflowing. With highest 41 and above 57 the next id is
        // 58; with -1 for both it is 1.
        const int64_t next = std::max<int64_t>({highest, above, 0}) + 1;
        if (next > INT32_MAX) break;
        MoveKeptEvent(event, static_cast<int32_t>(next));
    }
    throw std::runtime_error("no free id for the kept event " + event.base);
}

int32_t KeptEvents::HighestId() const {
    int32_t highest = -1;
    for (const KeptEvent& event : events_) highest = std::max(highest, event.row.id);
    return highest;
}

void KeptEvents::Add(KeptEvent event, const std::string& cause) {
    events_.push_back(std::move(event));
    if (logged_causes_.insert(cause).second)
        spdlog::error("DB AddMeteor failed: {}; events are kept on disk until the database takes them", cause);
    spdlog::warn("Event kept on disk for the database: {} ({} waiting)", events_.back().base, events_.size());
    // Only the first Add sets the time; later ones do not postpone a pending retry.
    if (next_try_ == std::chrono::steady_clock::time_point{}) next_try_ = std::chrono::steady_clock::now() + delay_;
}

size_t KeptEvents::Retry(DataBase& database, std::mutex* db_mutex, std::chrono::steady_clock::time_point now,
                         bool now_anyway) {
    if (events_.empty() || (now < next_try_ && !now_anyway)) return 0;
    size_t stored = 0;
    try {
        {
            auto lock = Lock(db_mutex);
            sql::Storage& storage = database.Storage();
            if (storage.ReadOnly()) storage.Reopen();
        }
        while (stored < events_.size()) {
            StoreKeptRows(database, db_mutex, events_[stored], HighestId());
            ++stored;
        }
    } catch (const std::exception& e) {
        spdlog::debug("Kept events still refused: {}", e.what());
    }
    // Markers go only after the rows are in, under the base a move may have changed.
    for (size_t i = 0; i < stored; ++i) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(KeptMarkerFor(events_[i].base)), ec);
    }
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(stored));
    if (stored > 0) {
        spdlog::info("Stored {} events kept on disk; {} still waiting", stored, events_.size());
        delay_ = std::chrono::milliseconds(1000);
    } else {
        // From 1000 ms the delay grows to 2000, 4000, 8000, 16000, then stays at 30000.
        delay_ = std::min(delay_ * 2, kLongestDelay);
    }
    if (events_.empty()) logged_causes_.clear();
    next_try_ = now + delay_;
    return stored;
}
