// Meteor event statistics, pages and tracks, and the classifier extras.
#include "store/database.h"
#include "store/schema.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace {

using Counts = std::vector<std::pair<int64_t, int64_t>>;

// The bucket expression stays exactly as the statistics page has always
// bucketed: truncation toward zero, then the absolute value.
Counts CountByBucket(sql::Storage& storage, int32_t from, int32_t to, int bucketSeconds)
{
    const std::string bucket =
        "ABS(CAST(\"eventTime\" / " + std::to_string(bucketSeconds) + " AS INTEGER)) * " + std::to_string(bucketSeconds);
    Counts counts;
    storage.ForEachRow("SELECT " + bucket + " AS bucket, COUNT(\"id\") FROM \"meteor\" WHERE \"eventTime\" >= ? AND "
                           "\"eventTime\" < ? GROUP BY bucket ORDER BY bucket",
                       {from, to}, [&](SQLite::Statement& s) {
                           counts.emplace_back(static_cast<int64_t>(s.getColumn(0).getDouble()),
                                               static_cast<int64_t>(s.getColumn(1).getInt()));
                       });
    return counts;
}

int64_t CountWhere(sql::Storage& storage, const std::string& condition, int32_t from, int32_t to)
{
    int64_t count = 0;
    storage.ForEachRow("SELECT COUNT(\"id\") FROM \"meteor\" WHERE \"eventTime\" >= ? AND \"eventTime\" < ? AND " +
                           condition,
                       {from, to}, [&](SQLite::Statement& s) { count = s.getColumn(0).getInt(); });
    return count;
}

}  // namespace

Counts DataBase::CountMeteorsByDay(int32_t from, int32_t to) { return CountByBucket(*storage_, from, to, 86400); }

Counts DataBase::CountMeteorsByHour(int32_t from, int32_t to) { return CountByBucket(*storage_, from, to, 3600); }

std::vector<ShowerCount> DataBase::CountMeteorsByShower(int32_t from, int32_t to)
{
    std::vector<ShowerCount> lines;
    storage_->ForEachRow(
        "SELECT \"showerIauNo\", \"showerCode\", COUNT(\"id\") FROM \"meteor\" WHERE \"eventTime\" >= ? AND "
        "\"eventTime\" < ? AND \"showerState\" = 1 AND \"showerCode\" != '' GROUP BY \"showerIauNo\", \"showerCode\"",
        {from, to}, [&](SQLite::Statement& s) {
            lines.push_back({1, s.getColumn(0).getInt(), s.getColumn(1).getString(), s.getColumn(2).getInt64()});
        });
    const int64_t sporadic = CountWhere(*storage_, "\"showerState\" = 0", from, to);
    if (sporadic > 0)
        lines.push_back({0, -1, "SPO", sporadic});
    const int64_t unknown =
        CountWhere(*storage_, "\"showerState\" != 0 AND (\"showerState\" != 1 OR \"showerCode\" = '')", from, to);
    if (unknown > 0)
        lines.push_back({-1, -1, "Unknown", unknown});
    std::sort(lines.begin(), lines.end(), [](const ShowerCount& a, const ShowerCount& b) {
        if (a.count != b.count)
            return a.count > b.count;
        return a.code < b.code;
    });
    return lines;
}

int32_t DataBase::CountCameraMeteors(int32_t from, int32_t to, int32_t cameraId)
{
    int32_t count = 0;
    storage_->ForEachRow(
        "SELECT COUNT(\"id\") FROM \"meteor\" WHERE \"camid\" = ? AND \"eventTime\" >= ? AND \"eventTime\" <= ?",
        {cameraId, from, to}, [&](SQLite::Statement& s) { count = s.getColumn(0).getInt(); });
    return count;
}

std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> DataBase::GetMeteorsInRange(int32_t from, int32_t to,
                                                                                       int32_t page, int32_t pageSize)
{
    sql::Query q;
    q.where = "\"eventTime\" >= ? AND \"eventTime\" <= ?";
    q.args = {from, to};
    q.orderBy = "\"eventTime\"";
    q.limit = pageSize;
    // In 64 bits: a large page times a large size must not wrap to a small offset.
    q.offset = (static_cast<int64_t>(page) - 1) * static_cast<int64_t>(pageSize);
    std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> out;
    for (auto& row : storage_->GetAll(MeteorTable(), q))
        out.push_back(std::make_shared<Simd::Motion::Detector::Meteor>(std::move(row)));
    return out;
}

std::vector<MeteorTrackRow> DataBase::GetMeteorTracks(int32_t from, int32_t to)
{
    std::vector<MeteorTrackRow> tracks;
    storage_->ForEachRow(
        "SELECT \"eventTime\", \"beginRa\", \"beginDec\", \"endRa\", \"endDec\", \"showerState\", \"showerIauNo\", "
        "\"showerCode\", \"showerRadiantRa\", \"showerRadiantDec\" FROM \"meteor\" WHERE \"eventTime\" >= ? AND "
        "\"eventTime\" < ? ORDER BY \"eventTime\"",
        {from, to}, [&](SQLite::Statement& s) {
            MeteorTrackRow t;
            t.eventTime = s.getColumn(0).getDouble();
            t.beginRa = s.getColumn(1).getDouble();
            t.beginDec = s.getColumn(2).getDouble();
            t.endRa = s.getColumn(3).getDouble();
            t.endDec = s.getColumn(4).getDouble();
            t.showerState = s.getColumn(5).getInt();
            t.showerIauNo = s.getColumn(6).getInt();
            t.showerCode = s.getColumn(7).getString();
            t.showerRadiantRa = s.getColumn(8).getDouble();
            t.showerRadiantDec = s.getColumn(9).getDouble();
            tracks.push_back(std::move(t));
        });
    return tracks;
}

std::unordered_map<int32_t, MeteorExtra> DataBase::GetMeteorExtras(const std::vector<int32_t>& ids)
{
    std::unordered_map<int32_t, MeteorExtra> extras;
    if (ids.empty())
        return extras;
    sql::Query q;
    q.where = "\"meteor_id\" IN (";
    for (size_t i = 0; i < ids.size(); ++i) {
        q.where += i ? ", ?" : "?";
        q.args.emplace_back(ids[i]);
    }
    q.where += ")";
    for (auto& extra : storage_->GetAll(MeteorExtraTable(), q))
        extras[extra.meteor_id] = extra;
    return extras;
}

bool DataBase::UpsertMeteorExtra(const MeteorExtra& extra)
{
    try {
        storage_->Replace(MeteorExtraTable(), extra);
        return true;
    } catch (const std::exception& e) {
        spdlog::error("UpsertMeteorExtra replace failed: {}", e.what());
        return false;
    }
}

int32_t DataBase::MaxMeteorId()
{
    try {
        sql::Query q;
        q.orderBy = "\"id\" DESC";
        q.limit = 1;
        const auto rows = storage_->GetAll(MeteorTable(), q);
        return rows.empty() ? -1 : rows.front().id;
    } catch (...) {
        return -1;
    }
}
