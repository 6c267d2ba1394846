#include "events/kept_events.h"

#include <filesystem>

#include <spdlog/spdlog.h>

#include "events/event_temp_files.h"
#include "store/database.h"
#include "store/schema.h"

namespace {

constexpr std::chrono::milliseconds kLongestDelay{30000};

}  // namespace

int32_t StoreKeptRows(sql::Storage& storage, KeptEvent& event) {
    storage.Transaction([&] {
        try {
            storage.InsertWithKey(MeteorTable(), event.row);
        } catch (const std::system_error& e) {
            if (!sql::IsConstraint(e)) throw;
            // The id went to another event meanwhile; the files keep their names.
            const int64_t rowid = storage.Insert(MeteorTable(), event.row);
            if (rowid < 0 || rowid > INT32_MAX) return false;
            event.row.id = static_cast<int32_t>(rowid);
        }
        event.extra.meteor_id = event.row.id;
        storage.Replace(MeteorExtraTable(), event.extra);
        return true;
    });
    return event.row.id;
}

void KeptEvents::Add(KeptEvent event, const std::string& cause) {
    events_.push_back(std::move(event));
    if (logged_causes_.insert(cause).second)
        spdlog::error("DB AddMeteor failed: {}; events are kept on disk until the database takes them", cause);
    spdlog::warn("Event kept on disk for the database: {} ({} waiting)", events_.back().base, events_.size());
    if (next_try_ == std::chrono::steady_clock::time_point{}) next_try_ = std::chrono::steady_clock::now() + delay_;
}

size_t KeptEvents::Retry(DataBase& database, std::mutex* db_mutex, std::chrono::steady_clock::time_point now) {
    if (events_.empty() || now < next_try_) return 0;
    size_t stored = 0;
    try {
        std::unique_lock<std::mutex> lock =
            db_mutex ? std::unique_lock<std::mutex>(*db_mutex) : std::unique_lock<std::mutex>();
        sql::Storage& storage = database.Storage();
        if (storage.ReadOnly()) storage.Reopen();
        while (stored < events_.size()) {
            StoreKeptRows(storage, events_[stored]);
            ++stored;
        }
    } catch (const std::exception& e) {
        spdlog::debug("Kept events still refused: {}", e.what());
    }
    for (size_t i = 0; i < stored; ++i) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(KeptMarkerFor(events_[i].base)), ec);
    }
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(stored));
    if (stored > 0) {
        spdlog::info("Stored {} events kept on disk; {} still waiting", stored, events_.size());
        delay_ = std::chrono::milliseconds(1000);
    } else {
        delay_ = std::min(delay_ * 2, kLongestDelay);
    }
    if (events_.empty()) logged_causes_.clear();
    next_try_ = now + delay_;
    return stored;
}
