/*
 * Reads meteor counts, shower totals and tracks from the database for the Statistics page.
 * StoreRange first narrows the 64-bit range, then a lambda run by CallDatabase fills a local
 * vector, and the figures reach the caller's state only afterwards. The two readers that take a
 * StatisticsPageState empty the old figures and drop the dirty flag before the call, so a failure
 * leaves nothing stale behind.
 */
#include "ui/pages/statistics/statistics_queries.h"

#include <exception>
#include <limits>
#include <string>

#include "app/published_app_config.h"
#include "app/database_call.h"
#include "app/log_exception.h"
#include "store/database.h"

namespace {

bool Fits32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

std::optional<std::pair<int32_t, int32_t>> StoreRange(int64_t from, int64_t to) {
    if (!Fits32(from) || !Fits32(to)) return std::nullopt;
    return std::make_pair(static_cast<int32_t>(from), static_cast<int32_t>(to));
}

void CountMeteors(int64_t from, int64_t to, std::vector<double>& bins, std::vector<double>& counts, bool per_hour) {
    bins.clear();
    counts.clear();
    // The first bin starts at the whole hour or day holding `from`: by the hour, 7300 gives 7300 /
    // 3600 * 3600 = 7200.
    const int64_t w = per_hour ? 3600 : 86400;
    // 64-bit steps: a 32-bit start would wrap past the top of the range.
    for (int64_t s = from / w * w; s < to; s += w) bins.push_back(static_cast<double>(s));
    counts.assign(bins.size(), 0.0);

    const auto range = StoreRange(from, to);
    if (!range) return;
    std::vector<std::pair<int64_t, int64_t>> rows;
    CallDatabase("CountMeteors", [&](DataBase& db) {
        rows = per_hour ? db.CountMeteorsByHour(range->first, range->second)
                        : db.CountMeteorsByDay(range->first, range->second);
    });
    // Both ascend, so one walk matches them.
    size_t i = 0;
    // A bin without a row keeps its 0, and a row whose start equals no bin is dropped.
    for (const auto& [start, n] : rows) {
        const double key = static_cast<double>(start);
        while (i < bins.size() && bins[i] < key) ++i;
        if (i < bins.size() && bins[i] == key) counts[i] = static_cast<double>(n);
    }
}

bool CountMeteorShowers(StatisticsPageState& state, int64_t from, int64_t to) {
    state.shower_counts.clear();
    // Cleared before the read, so a failed one also leaves the flag down.
    state.showers_dirty = false;
    const auto range = StoreRange(from, to);
    std::vector<ShowerCount> lines;
    // A range past the store's times has nothing to count.
    const DatabaseCallResult done = CallDatabase("CountMeteorShowers", [&](DataBase& db) {
        if (range) lines = db.CountMeteorsByShower(range->first, range->second);
    });
    if (done.status != DatabaseCallStatus::kDone) return false;
    state.shower_counts = std::move(lines);
    return true;
}

bool GetRadiantTracks(StatisticsPageState& state, int64_t from, int64_t to) {
    state.radiants = RadiantTrackSet{};
    // Counted on every call, even one that fails, because the set has just been emptied and the
    // plot must notice that too.
    ++state.radiants_generation;
    state.radiant_error.clear();
    state.radiants_dirty = false;
    const auto range = StoreRange(from, to);
    std::vector<MeteorTrackRow> rows;
    const DatabaseCallResult done = CallDatabase("GetRadiantTracks", [&](DataBase& db) {
        if (range) rows = db.GetMeteorTracks(range->first, range->second);
    });
    // Without a database the set stays empty and no error text is set, unlike a failed read.
    if (done.status == DatabaseCallStatus::kNoDatabase) return false;
    if (done.status == DatabaseCallStatus::kFailed) {
        state.radiant_error = DatabaseError();
        return false;
    }
    const std::shared_ptr<const AppConfig> config = ReadAppConfig();
    const RadiantSiteParams site{static_cast<double>(config->station.latitude),
                                 static_cast<double>(config->station.longitude),
                                 static_cast<double>(config->showerMaxRadiantSepDeg)};
    // The tracks are built outside CallDatabase, so exceptions are caught here; `radiants` then
    // keeps the empty set assigned above.
    try {
        state.radiants = BuildRadiantTracks(rows, site);
    } catch (const std::exception& e) {
        LogException("GetRadiantTracks", e);
        state.radiant_error = DatabaseError();
        return false;
    }
    return true;
}
