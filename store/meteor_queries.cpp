// Meteor event statistics, pages and tracks, and the classifier extras.
#include "store/database.h"
#include "store/schema.h"

#include <spdlog/spdlog.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace {

using Counts = std::vector<std::pair<int64_t, int64_t>>;

// Above this many buckets one grouped pass is cheaper than a count per bucket.
constexpr int64_t kMaxBucketCounts = 50000;

// The bucket of a time is ABS(CAST(eventTime / size AS INTEGER)) * size, as
// the statistics page has always grouped. The grouped form evaluates it on
// every row of the window.
Counts CountByBucketGrouped(sql::Storage& storage, int32_t from, int32_t to, int size) {
    const std::string bucket =
        "ABS(CAST(\"eventTime\" / " + std::to_string(size) + " AS INTEGER)) * " + std::to_string(size);
    Counts counts;
    storage.ForEachRow("SELECT " + bucket +
                           " AS bucket, COUNT(\"id\") FROM \"meteor\" WHERE \"eventTime\" >= ? AND "
                           "\"eventTime\" < ? GROUP BY bucket ORDER BY bucket",
                       {from, to}, [&](SQLite::Statement& s) {
                           counts.emplace_back(static_cast<int64_t>(s.getColumn(0).getDouble()),
                                               static_cast<int64_t>(s.getColumn(1).getInt()));
                       });
    return counts;
}

// Smallest non-negative time whose bucket is at least k. Division rounding can
// pull a time just below k * size into bucket k, so step down while it does.
double BucketStart(int64_t k, int size) {
    double t = static_cast<double>(k) * size;
    for (int i = 0; i < 64 && t > 0; ++i) {
        const double below = std::nextafter(t, 0.0);
        if (static_cast<int64_t>(below / size) < k) break;
        t = below;
    }
    return t;
}

// For non-negative times the bucket never decreases with time, so each
// bucket is one range of the time index: a count per range walks the index
// once and needs no grouping sort. COUNT(*) equals the count of ids (the key
// is never NULL) without reading each row's id.
Counts CountByBucket(sql::Storage& storage, int32_t from, int32_t to, int size) {
    if (from >= to) return {};
    const int64_t first = from / size;
    const int64_t last = (static_cast<int64_t>(to) - 1) / size;
    if (from < 0 || last - first >= kMaxBucketCounts) return CountByBucketGrouped(storage, from, to, size);
    Counts counts;
    sql::Guard([&] {
        SQLite::Statement s(storage.Db(),
                            "SELECT COUNT(*) FROM \"meteor\" WHERE \"eventTime\" >= ? AND \"eventTime\" < ?");
        double lo = std::max<double>(from, BucketStart(first, size));
        for (int64_t k = first; k <= last + 1; ++k) {
            const double hi = std::min<double>(to, BucketStart(k + 1, size));
            if (lo < hi) {
                s.reset();
                s.bind(1, lo);
                s.bind(2, hi);
                if (s.executeStep()) {
                    const int64_t n = s.getColumn(0).getInt64();
                    if (n > 0) counts.emplace_back(k * size, n);
                }
            }
            lo = std::max<double>(lo, hi);
        }
    });
    return counts;
}

// A statement on the raw connection; the shower walk copies column values
// exactly as stored, which the wrapper cannot bind back.
class RawStatement {
public:
    RawStatement(sqlite3* db, const std::string& sql) : db_(db) {
        Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr));
    }
    ~RawStatement() { sqlite3_finalize(statement_); }
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;
    sqlite3_stmt* get() const { return statement_; }
    void Check(int rc) const {
        if (rc != SQLITE_OK) throw sql::StorageError(rc, sqlite3_errmsg(db_));
    }
    bool Step() const {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw sql::StorageError(rc, sqlite3_errmsg(db_));
    }
    void Reset() const { sqlite3_reset(statement_); }

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

struct ValueDeleter {
    void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
};
using OwnedValue = std::unique_ptr<sqlite3_value, ValueDeleter>;

}  // namespace

Counts DataBase::CountMeteorsByDay(int32_t from, int32_t to) {
    return CountByBucket(*storage_, from, to, 86400);
}

Counts DataBase::CountMeteorsByHour(int32_t from, int32_t to) {
    return CountByBucket(*storage_, from, to, 3600);
}

std::vector<ShowerCount> DataBase::CountMeteorsByShower(int32_t from, int32_t to) {
    // The distinct (state, IAU number, code) keys are few: find each with one
    // seek on the shower index and count its rows inside the window. The key
    // query also classifies the key with the same conditions as ever: named
    // (state 1 with a code), sporadic (state 0), otherwise unknown.
    std::vector<ShowerCount> lines;
    int64_t sporadic = 0;
    int64_t unknown = 0;
    sqlite3* db = storage_->Db().getHandle();
    static const std::string kColumns[3] = {"\"showerState\"", "\"showerIauNo\"", "\"showerCode\""};
    const std::string select = "SELECT " + kColumns[0] + ", " + kColumns[1] + ", " + kColumns[2] +
                               ", \"showerState\" = 1 AND \"showerCode\" != '', \"showerState\" = 0 FROM \"meteor\" ";
    const std::string order = " ORDER BY " + kColumns[0] + ", " + kColumns[1] + ", " + kColumns[2] + " LIMIT 1";
    RawStatement first(db, select + order);
    // next[level]: the first key that keeps the columns before `level` and
    // passes the current value at `level`. A row-value comparison over all
    // three columns seeks on the first column only and then reads every row
    // of the key it leaves, so each level is a seek of its own.
    std::unique_ptr<RawStatement> next[3];
    for (int level = 0; level < 3; ++level) {
        std::string where = "WHERE ";
        for (int i = 0; i < level; ++i) where += kColumns[i] + " = ?" + std::to_string(i + 1) + " AND ";
        where += kColumns[level] + " > ?" + std::to_string(level + 1);
        next[level] = std::make_unique<RawStatement>(db, select + where + order);
    }
    RawStatement count(db,
                       "SELECT COUNT(*) FROM \"meteor\" WHERE \"showerState\" = ?1 AND \"showerIauNo\" = ?2 "
                       "AND \"showerCode\" = ?3 AND \"eventTime\" >= ?4 AND \"eventTime\" < ?5");
    const RawStatement* row = first.Step() ? &first : nullptr;
    while (row) {
        OwnedValue key[3];
        for (int i = 0; i < 3; ++i) key[i].reset(sqlite3_value_dup(sqlite3_column_value(row->get(), i)));
        if (!key[0] || !key[1] || !key[2]) throw sql::StorageError(SQLITE_NOMEM, "out of memory");
        const int32_t iau = sqlite3_column_int(row->get(), 1);
        const auto* codeText = sqlite3_column_text(row->get(), 2);
        const std::string code = codeText ? reinterpret_cast<const char*>(codeText) : "";
        const bool named = sqlite3_column_int(row->get(), 3) != 0;
        const bool isSporadic = sqlite3_column_int(row->get(), 4) != 0;
        row->Reset();

        count.Reset();
        for (int i = 0; i < 3; ++i) count.Check(sqlite3_bind_value(count.get(), i + 1, key[i].get()));
        count.Check(sqlite3_bind_int(count.get(), 4, from));
        count.Check(sqlite3_bind_int(count.get(), 5, to));
        const int64_t n = count.Step() ? sqlite3_column_int64(count.get(), 0) : 0;
        if (n > 0 && named)
            lines.push_back({1, iau, code, n});
        else if (isSporadic)
            sporadic += n;
        else if (!named)
            unknown += n;

        // The deepest column first: the next code of this state and number,
        // then the next number of this state, then the next state.
        row = nullptr;
        for (int level = 2; level >= 0 && !row; --level) {
            RawStatement& s = *next[level];
            s.Reset();
            for (int i = 0; i <= level; ++i) s.Check(sqlite3_bind_value(s.get(), i + 1, key[i].get()));
            if (s.Step()) row = &s;
        }
    }
    if (sporadic > 0) lines.push_back({0, -1, "SPO", sporadic});
    if (unknown > 0) lines.push_back({-1, -1, "Unknown", unknown});
    std::sort(lines.begin(), lines.end(), [](const ShowerCount& a, const ShowerCount& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.code < b.code;
    });
    return lines;
}

int32_t DataBase::CountCameraMeteors(int32_t from, int32_t to, int32_t cameraId) {
    int32_t count = 0;
    storage_->ForEachRow(
        "SELECT COUNT(\"id\") FROM \"meteor\" WHERE \"camid\" = ? AND \"eventTime\" >= ? AND \"eventTime\" <= ?",
        {cameraId, from, to}, [&](SQLite::Statement& s) { count = s.getColumn(0).getInt(); });
    return count;
}

sql::Query DataBase::ListedMeteorsQuery(int32_t from, int32_t to) const {
    sql::Query q;
    q.where = "\"eventTime\" >= ? AND \"eventTime\" <= ?";
    q.args = {from, to};
    if (!unlisted_.empty()) {
        q.where += " AND \"id\" NOT IN (";
        for (size_t i = 0; i < unlisted_.size(); ++i) {
            q.where += i ? ", ?" : "?";
            q.args.emplace_back(unlisted_[i]);
        }
        q.where += ")";
    }
    return q;
}

std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> DataBase::ListedMeteors(const sql::Query& q) {
    std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> out;
    for (auto& row : storage_->GetAll(MeteorTable(), q))
        out.push_back(std::make_shared<Simd::Motion::Detector::Meteor>(std::move(row)));
    return out;
}

std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> DataBase::GetMeteorsInRange(int32_t from, int32_t to,
                                                                                         int32_t page,
                                                                                         int32_t pageSize) {
    sql::Query q = ListedMeteorsQuery(from, to);
    q.orderBy = "\"eventTime\"";
    q.limit = pageSize;
    // In 64 bits: a large page times a large size must not wrap to a small offset.
    q.offset = (static_cast<int64_t>(page) - 1) * static_cast<int64_t>(pageSize);
    return ListedMeteors(q);
}

std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> DataBase::GetNewestMeteors(int32_t from, int32_t to,
                                                                                        int32_t limit) {
    sql::Query q = ListedMeteorsQuery(from, to);
    q.orderBy = "\"eventTime\" DESC, \"id\" DESC";
    q.limit = std::max<int32_t>(limit, 0);
    return ListedMeteors(q);
}

void DataBase::KeepOutOfLists(const std::vector<int32_t>& ids) {
    unlisted_ = ids;
}

std::vector<MeteorTrackRow> DataBase::GetMeteorTracks(int32_t from, int32_t to) {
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

std::unordered_map<int32_t, MeteorExtra> DataBase::GetMeteorExtras(const std::vector<int32_t>& ids) {
    // SQLite caps the number of bound parameters in one statement, so a long
    // list is asked for in slices.
    constexpr size_t kSlice = 500;
    std::unordered_map<int32_t, MeteorExtra> extras;
    for (size_t begin = 0; begin < ids.size(); begin += kSlice) {
        const size_t end = std::min(ids.size(), begin + kSlice);
        sql::Query q;
        q.where = "\"meteor_id\" IN (";
        for (size_t i = begin; i < end; ++i) {
            q.where += i > begin ? ", ?" : "?";
            q.args.emplace_back(ids[i]);
        }
        q.where += ")";
        for (auto& extra : storage_->GetAll(MeteorExtraTable(), q)) extras[extra.meteor_id] = extra;
    }
    return extras;
}

bool DataBase::UpsertMeteorExtra(const MeteorExtra& extra) {
    try {
        storage_->Replace(MeteorExtraTable(), extra);
        return true;
    } catch (const std::exception& e) {
        spdlog::error("UpsertMeteorExtra replace failed: {}", e.what());
        return false;
    }
}

bool DataBase::IsMeteorStored(int32_t id) {
    bool found = false;
    storage_->ForEachRow("SELECT 1 FROM \"meteor\" WHERE \"id\" = ?", {id}, [&](SQLite::Statement&) { found = true; });
    return found;
}

int32_t DataBase::HighestMeteorId() {
    constexpr const char* kSql =
        "SELECT MAX(v) FROM (SELECT MAX(\"id\") AS v FROM \"meteor\""
        " UNION ALL SELECT MAX(\"event_id\") FROM \"camera_auto_calibration_candidate\""
        " UNION ALL SELECT MAX(\"source_event_id\") FROM \"cameraCalibration\")";
    int64_t highest = -1;
    storage_->ForEachRow(kSql, {}, [&](SQLite::Statement& row) {
        if (!row.getColumn(0).isNull()) highest = std::max<int64_t>(highest, row.getColumn(0).getInt64());
    });
    return static_cast<int32_t>(std::clamp<int64_t>(highest, -1, INT32_MAX));
}

int32_t DataBase::MaxMeteorId() {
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
