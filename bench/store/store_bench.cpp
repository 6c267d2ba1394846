// The meteor table at a million rows: insert rate against a hand-written
// SQLite insert loop, and the statistics queries against a plain COUNT over
// the same window. Rows: VT_STORE_BENCH_ROWS (default 1,000,000).
#include "store/database.h"
#include "store/schema.h"
#include "tests/support/temp_dir.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace {

using Meteor = Simd::Motion::Detector::Meteor;
constexpr int32_t kYearStart = 1735689600;  // 2025-01-01 00:00:00 UTC
// Exclusive end of the window, since the queries test eventTime < end. 1735689600 + 31536000 =
// 1767225600, which still fits in int32_t.
constexpr int32_t kYearEnd = kYearStart + 365 * 86400;

// A private folder for the run's files, removed at exit after the databases
// that live in it have closed.
std::string BenchFolder() {
    // Built on the first call. Filled() calls this while its own static is still being built, so
    // the folder is finished first and, as statics are destroyed in reverse order, goes away after
    // that database.
    static const TempDir folder;
    return folder.path();
}

int64_t RowCount() {
    const char* text = std::getenv("VT_STORE_BENCH_ROWS");
    // Text that is not a number reads as 0 and is raised to 1000, as are negative and small
    // values.
    return text ? std::max<int64_t>(1000, std::atoll(text)) : 1000000;
}

// Draws from rng five times per event in a fixed order, so equal seeds give equal rows. Adding or
// moving a draw changes all the data that follows.
Meteor MakeEvent(std::mt19937& rng, int64_t i, int64_t rows) {
    static const char* kCodes[] = {"PER", "GEM", "QUA", "LYR", "ORI", "ETA"};
    Meteor m;
    m.camid = static_cast<int32_t>(i % 4);
    // Puts each event in the middle of its slot, so for i from 0 to rows - 1 the times rise and
    // stay inside the year. With a million rows a slot is 31.536 s and event 0 falls 15.768 s
    // after the start.
    m.eventTime = kYearStart + (static_cast<double>(i) + 0.5) * (365.0 * 86400) / static_cast<double>(rows);
    m.duration = 0.5;
    m.beginX = static_cast<int32_t>(rng() % 1920);
    m.beginY = static_cast<int32_t>(rng() % 1080);
    m.beginRa = rng() % 36000 / 100.0;
    // Dividing by 100.0 makes the unsigned draw a double before 90 is taken away, so it can go
    // negative instead of wrapping: 0 gives -90 and 17999 gives 89.99.
    m.beginDec = rng() % 18000 / 100.0 - 90;
    const int kind = static_cast<int>(rng() % 10);
    // Kinds 0-3 give state 1, 4-7 give 0 and 8-9 give -1, so about 40, 40 and 20 percent of the
    // events.
    m.showerState = kind < 4 ? 1 : (kind < 8 ? 0 : -1);
    if (m.showerState == 1) {
        // kind is 0 to 3 here, which keeps the index inside kCodes and ties each number to one
        // code.
        m.showerIauNo = kind;
        m.showerCode = kCodes[kind];
    }
    m.magnitude = -1.5;
    m.picture = "/data/cam1/2025/202501/20250101/20250101_000000_" + std::to_string(i) + ".png";
    m.video = "/data/cam1/2025/202501/20250101/20250101_000000_" + std::to_string(i) + ".mp4";
    return m;
}

// The shared million-row database, built once per run.
DataBase& Filled() {
    // The benchmark library may call a benchmark function several times while it settles the
    // iteration count; the static keeps the fill from being repeated. Callers fetch the reference
    // before their timed loop, so the fill is not measured.
    static std::unique_ptr<DataBase> db = [] {
        auto created = std::make_unique<DataBase>(BenchFolder() + "/filled.db");
        std::mt19937 rng(7);
        const int64_t rows = RowCount();
        // One transaction spans the whole fill, because SQLite otherwise commits every statement
        // by itself, a cost that would be paid per row.
        created->Storage().Transaction([&] {
            for (int64_t i = 0; i < rows; ++i) created->Storage().Insert(MeteorTable(), MakeEvent(rng, i, rows));
            return true;
        });
        return created;
    }();
    return *db;
}

// Rows per transaction in both insert benchmarks. They must share it, or the commit cost per row
// would differ.
constexpr int kBatch = 1000;

void BM_InsertMeteorRows(benchmark::State& state) {
    DataBase db(BenchFolder() + "/insert_typed.db");
    std::mt19937 rng(1);
    // Counts on across batches, so times and file paths keep changing from one batch to the next.
    int64_t i = 0;
    for (auto _ : state) {
        db.Storage().Transaction([&] {
            // Making the event is part of the timed work here and in the raw baseline, so it
            // weighs equally on both. The fixed 1000000 sets the time spacing and does not follow
            // RowCount().
            for (int k = 0; k < kBatch; ++k, ++i) db.Storage().Insert(MeteorTable(), MakeEvent(rng, i, 1000000));
            return true;
        });
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Baseline: one statement prepared once, the same 27 values bound by hand.
void BM_InsertMeteorRowsRawBaseline(benchmark::State& state) {
    // Opened first so that the file and its meteor table exist: the connection below does not ask
    // SQLite to create a file, and preparing the insert needs the table.
    DataBase created(BenchFolder() + "/insert_raw.db");
    SQLite::Database db(BenchFolder() + "/insert_raw.db", SQLite::OPEN_READWRITE);
    // The SQL text comes from the table definition, while the binds below go by position, so their
    // order has to follow the definition's columns. Declared after db, the statement is finalized
    // before the connection closes.
    SQLite::Statement s(db, sql::InsertSql(MeteorTable().def, false, "INSERT"));
    std::mt19937 rng(1);
    int64_t i = 0;
    for (auto _ : state) {
        db.exec("BEGIN");
        for (int k = 0; k < kBatch; ++k, ++i) {
            const Meteor m = MakeEvent(rng, i, 1000000);
            // SQLite numbers parameters from 1.
            int c = 1;
            s.bind(c++, m.camid);
            s.bind(c++, m.type);
            s.bind(c++, m.eventTime);
            s.bind(c++, m.duration);
            s.bind(c++, m.group);
            s.bind(c++, m.beginX);
            s.bind(c++, m.beginY);
            s.bind(c++, m.endX);
            s.bind(c++, m.endY);
            s.bind(c++, m.beginRa);
            s.bind(c++, m.beginDec);
            s.bind(c++, m.endRa);
            s.bind(c++, m.endDec);
            s.bind(c++, m.showerState);
            s.bind(c++, m.showerIauNo);
            s.bind(c++, m.showerCode);
            s.bind(c++, m.showerScore);
            s.bind(c++, m.showerSol);
            s.bind(c++, m.showerRadiantSep);
            s.bind(c++, m.showerRadiantRa);
            s.bind(c++, m.showerRadiantDec);
            s.bind(c++, m.pixelSpeed);
            s.bind(c++, m.speed);
            s.bind(c++, m.magnitude);
            s.bind(c++, m.picture);
            s.bind(c++, m.video);
            static const uint8_t empty = 0;
            // A null pointer would bind SQL NULL; a real address with length 0 binds an empty
            // blob.
            s.bind(c++, &empty, 0);
            s.exec();
            // SQLite refuses new binds on a statement that has been stepped and not reset. Old
            // values survive a reset, but every parameter is bound again for the next row.
            s.reset();
        }
        db.exec("COMMIT");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Baseline: the cheapest statement that still visits the year's rows.
void BM_CountYearBaseline(benchmark::State& state) {
    DataBase& db = Filled();
    for (auto _ : state) {
        int64_t n = 0;
        // An aggregate without GROUP BY yields exactly one row, even for an empty window, so n is
        // set once per iteration.
        db.Storage().ForEachRow("SELECT COUNT(*) FROM meteor WHERE eventTime >= ? AND eventTime < ?",
                                {kYearStart, kYearEnd}, [&](SQLite::Statement& s) { n = s.getColumn(0).getInt64(); });
        benchmark::DoNotOptimize(n);
    }
}

// References: the plain grouped statements the queries replace, on the same rows.
void GroupedStatement(benchmark::State& state, const std::string& sql) {
    DataBase& db = Filled();
    for (auto _ : state) {
        int64_t rows = 0;
        // Counting the groups steps the statement through its whole result without reading any
        // column.
        db.Storage().ForEachRow(sql, {kYearStart, kYearEnd}, [&](SQLite::Statement&) { ++rows; });
        benchmark::DoNotOptimize(rows);
    }
}

void BM_DayGroupedStatementReference(benchmark::State& state) {
    // The cast cuts the day number to a whole one and the product turns it back into the day's
    // first second in UTC: 15.768 s into the year gives 20089, then 1735689600. The year has at
    // most 365 groups.
    GroupedStatement(state,
                     "SELECT ABS(CAST(eventTime / 86400 AS INTEGER)) * 86400 AS b, COUNT(id) FROM meteor "
                     "WHERE eventTime >= ? AND eventTime < ? GROUP BY b ORDER BY b");
}

void BM_HourGroupedStatementReference(benchmark::State& state) {
    // Same scheme by hour: 5000 s into the year gives hour 482137, which starts at 1735693200. The
    // year has at most 8760 groups.
    GroupedStatement(state,
                     "SELECT ABS(CAST(eventTime / 3600 AS INTEGER)) * 3600 AS b, COUNT(id) FROM meteor "
                     "WHERE eventTime >= ? AND eventTime < ? GROUP BY b ORDER BY b");
}

void BM_ShowerStatementsReference(benchmark::State& state) {
    DataBase& db = Filled();
    // The three conditions split the window without overlap: showers with a code, state 0, and the
    // rest, which takes state -1 and any state 1 with an empty code. The generated events have up
    // to four shower groups, so rows reaches at most 6.
    const char* statements[] = {
        "SELECT showerIauNo, showerCode, COUNT(id) FROM meteor WHERE eventTime >= ? AND eventTime < ? AND "
        "showerState = 1 AND showerCode != '' GROUP BY showerIauNo, showerCode",
        "SELECT COUNT(id) FROM meteor WHERE eventTime >= ? AND eventTime < ? AND showerState = 0",
        "SELECT COUNT(id) FROM meteor WHERE eventTime >= ? AND eventTime < ? AND showerState != 0 AND "
        "(showerState != 1 OR showerCode = '')"};
    for (auto _ : state) {
        int64_t rows = 0;
        for (const char* sql : statements)
            db.Storage().ForEachRow(sql, {kYearStart, kYearEnd}, [&](SQLite::Statement&) { ++rows; });
        benchmark::DoNotOptimize(rows);
    }
}

// Uses the same rows and window as the day-grouped reference, so the two times compare directly.
void BM_CountMeteorsByDayYear(benchmark::State& state) {
    DataBase& db = Filled();
    for (auto _ : state) benchmark::DoNotOptimize(db.CountMeteorsByDay(kYearStart, kYearEnd));
}

void BM_CountMeteorsByHourYear(benchmark::State& state) {
    DataBase& db = Filled();
    for (auto _ : state) benchmark::DoNotOptimize(db.CountMeteorsByHour(kYearStart, kYearEnd));
}

// One call set against the three statements of the shower reference.
void BM_CountMeteorsByShowerYear(benchmark::State& state) {
    DataBase& db = Filled();
    for (auto _ : state) benchmark::DoNotOptimize(db.CountMeteorsByShower(kYearStart, kYearEnd));
}

void BM_CountCameraMeteorsDay(benchmark::State& state) {
    DataBase& db = Filled();
    // A single day well inside the filled year. At a million rows it holds about 2,740 events,
    // some 685 for each camid.
    for (auto _ : state)
        benchmark::DoNotOptimize(db.CountCameraMeteors(kYearStart + 200 * 86400, kYearStart + 201 * 86400, 1));
}

void BM_GetMeteorsInRangePage(benchmark::State& state) {
    DataBase& db = Filled();
    // Seven days, about 19,200 events at a million rows.
    for (auto _ : state)
        benchmark::DoNotOptimize(db.GetMeteorsInRange(kYearStart + 180 * 86400, kYearStart + 187 * 86400, 3, 100));
}

void BM_GetMeteorTracksDay(benchmark::State& state) {
    DataBase& db = Filled();
    for (auto _ : state)
        benchmark::DoNotOptimize(db.GetMeteorTracks(kYearStart + 100 * 86400, kYearStart + 101 * 86400));
}

}  // namespace

// Benchmarks run in the order they are registered, so in an unfiltered run the count baseline is
// the first to need the shared database and waits for its fill.
BENCHMARK(BM_InsertMeteorRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertMeteorRowsRawBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountYearBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayGroupedStatementReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HourGroupedStatementReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowerStatementsReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountMeteorsByDayYear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountMeteorsByHourYear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountMeteorsByShowerYear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountCameraMeteorsDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetMeteorsInRangePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetMeteorTracksDay)->Unit(benchmark::kMillisecond);
