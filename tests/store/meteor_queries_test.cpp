// Meteor statistics, pages, tracks and extras against a hand-counted fixture.
#include "store/database.h"
#include "store/schema.h"
#include "tests/support/temp_dir.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include <fmt/format.h>

namespace {

using Meteor = Simd::Motion::Detector::Meteor;
// Runs the meteor queries of the database class on small sets of rows and compares the results
// with values counted by hand. Most tests insert kEvents, eight events over three days placed on
// or next to the window's edges, then query from D0 to three days later. Some queries leave out an
// event exactly at the upper end and others include it, so the expected totals are seven or eight.
// The last class reuses the fixture but takes its expected values from plain SQL on a second
// connection to the same file.
constexpr int32_t D0 = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr int32_t kDay = 86400;

// In the shower counts, state 1 with a code is a named shower and state 0 is sporadic. The other
// combinations here count as unknown, including state 1 with an empty code and state 2 with a
// code.
struct Event {
    double time;
    int32_t camid;
    int32_t state;
    int32_t iau;
    const char* code;
};

// Inserted out of time order; the queries must order them.
const Event kEvents[] = {
    {D0 + 2.0 * kDay + 5, 1, -1, -1, ""},  // unknown
    {D0 + 0.0, 1, 1, 7, "PER"},            // exactly at `from`
    {D0 + 3.0 * kDay, 2, 0, -1, ""},       // exactly at `to`
    {D0 + 5 * 3600.0 + 10, 1, 1, 7, "PER"},
    {D0 + 86399.9, 1, 0, -1, ""},           // last moment of day one
    {D0 + 1.0 * kDay, 2, 1, 4, "GEM"},      // next midnight opens day two
    {D0 + 1.0 * kDay + 7200, 1, 1, 4, ""},  // named but without a code: unknown
    {D0 + 2.0 * kDay + 1, 1, 2, 9, "XYZ"},  // state 2: unknown
};

class MeteorQueries : public ::testing::Test {
protected:
    TempDir dir;
    // Kept as a member so that tests can open a second connection to the same file. It must stay
    // between dir and db, as it is built from the one and used by the other.
    std::string path = dir / "vt.db";
    DataBase db{path};
    const int32_t from = D0;
    const int32_t to = D0 + 3 * kDay;

    // The defaults describe an unknown event of camera 1, so a test names just the columns it is
    // about.
    int32_t Add(double time, int32_t camid = 1, int32_t state = -1, int32_t iau = -1, const std::string& code = "") {
        Meteor m;
        m.eventTime = time;
        m.camid = camid;
        m.showerState = state;
        m.showerIauNo = iau;
        m.showerCode = code;
        // Derived from the time, so a track can be matched to its event.
        m.beginRa = time / 1e6;
        return static_cast<int32_t>(db.Storage().Insert(MeteorTable(), m));
    }
    void AddFixture() {
        for (const Event& e : kEvents) Add(e.time, e.camid, e.state, e.iau, e.code);
    }
};

TEST_F(MeteorQueries, DayAndHourBucketsExcludeTheUpperEnd) {
    AddFixture();
    using Counts = std::vector<std::pair<int64_t, int64_t>>;
    // Day one holds the events at 0 s, 5 h and 86399.9 s, day two those at midnight and two hours
    // later, day three those at 1 s and 5 s. That makes seven; the eighth lies exactly at the
    // upper end.
    EXPECT_EQ(db.CountMeteorsByDay(from, to), (Counts{{D0, 3}, {D0 + kDay, 2}, {D0 + 2 * kDay, 2}}));
    // Keys are the start times of the hours, and hours without events are left out. 86399.9 s
    // falls into hour 23 and must not round up to 24, which belongs to the event at midnight.
    EXPECT_EQ(db.CountMeteorsByHour(from, to), (Counts{{D0, 1},
                                                       {D0 + 5 * 3600, 1},
                                                       {D0 + 23 * 3600, 1},
                                                       {D0 + 24 * 3600, 1},
                                                       {D0 + 26 * 3600, 1},
                                                       {D0 + 48 * 3600, 2}}));
    // The window starts one second after the last event. The result is an empty list, not days
    // with a count of zero.
    EXPECT_TRUE(db.CountMeteorsByDay(to + 1, to + kDay).empty());
}

TEST_F(MeteorQueries, ShowerLinesPartitionTheWindowSortedByCountThenCode) {
    AddFixture();
    const auto lines = db.CountMeteorsByShower(from, to);
    // Stops the test here if the size is wrong, since the loop below reads four entries.
    ASSERT_EQ(lines.size(), 4u);
    struct Want {
        int32_t state, iau;
        std::string code;
        int64_t count;
    };
    // The counts 3 + 2 + 1 + 1 add up to the seven events in the window, so none is missed or
    // counted twice. GEM and SPO tie at one and are ordered by code.
    const Want want[] = {{-1, -1, "Unknown", 3}, {1, 7, "PER", 2}, {1, 4, "GEM", 1}, {0, -1, "SPO", 1}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i].state, want[i].state) << i;
        EXPECT_EQ(lines[i].iau_no, want[i].iau) << i;
        EXPECT_EQ(lines[i].code, want[i].code) << i;
        EXPECT_EQ(lines[i].count, want[i].count) << i;
    }
}

TEST_F(MeteorQueries, EqualShowerCountsSortByCodeBytesPrefixFirst) {
    // Stored before "ET", so insertion order would give the wrong result.
    Add(D0 + 1, 1, 1, 31, "ETA");
    Add(D0 + 2, 1, 1, 30, "ET");
    // A sporadic event has no code of its own; its line is labelled "SPO" and is sorted by that
    // text like the others.
    Add(D0 + 3, 1, 0);
    const auto lines = db.CountMeteorsByShower(from, to);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].code, "ET");
    EXPECT_EQ(lines[1].code, "ETA");
    EXPECT_EQ(lines[2].code, "SPO");
    // An empty window has no zero-count sporadic or unknown line.
    EXPECT_TRUE(db.CountMeteorsByShower(to, to + kDay).empty());
}

TEST_F(MeteorQueries, CameraCountIncludesBothEnds) {
    AddFixture();
    // One of camera 2's two events lies exactly at the upper end, which the day and hour counts
    // would leave out.
    EXPECT_EQ(db.CountCameraMeteors(from, to, 2), 2);
    EXPECT_EQ(db.CountCameraMeteors(from, to, 1), 6);
    EXPECT_EQ(db.CountCameraMeteors(from, to, 3), 0);
}

TEST_F(MeteorQueries, PagesAreOrderedByTimeAndIncludeTheUpperEnd) {
    AddFixture();
    struct Case {
        int32_t page, size;
        std::vector<double> times;
    };
    // Page p starts after (p - 1) * size events, so page 2 of size 3 begins with the fourth. For
    // page INT_MAX and size 2 the offset is 4294967292; in 32 bits it would wrap to -4, count as
    // zero and return the first page.
    const Case cases[] = {
        {1,
         100,
         {D0, D0 + 5 * 3600.0 + 10, D0 + 86399.9, D0 + 1.0 * kDay, D0 + 1.0 * kDay + 7200, D0 + 2.0 * kDay + 1,
          D0 + 2.0 * kDay + 5, D0 + 3.0 * kDay}},
        {0, 2, {D0, D0 + 5 * 3600.0 + 10}},  // page 0: offset below zero counts as zero
        {2, 3, {D0 + 1.0 * kDay, D0 + 1.0 * kDay + 7200, D0 + 2.0 * kDay + 1}},
        {3, 3, {D0 + 2.0 * kDay + 5, D0 + 3.0 * kDay}},
        {4, 3, {}},
        {INT_MAX, 2, {}},  // the offset must not wrap around to the first page
        {1,
         -1,
         {D0, D0 + 5 * 3600.0 + 10, D0 + 86399.9, D0 + 1.0 * kDay, D0 + 1.0 * kDay + 7200, D0 + 2.0 * kDay + 1,
          D0 + 2.0 * kDay + 5, D0 + 3.0 * kDay}},  // negative size: no limit
    };
    for (const Case& c : cases) {
        const auto page = db.GetMeteorsInRange(from, to, c.page, c.size);
        std::vector<double> times;
        for (const auto& m : page) times.push_back(m->eventTime);
        EXPECT_EQ(times, c.times) << "page " << c.page << " size " << c.size;
    }
}

TEST_F(MeteorQueries, NewestEventsComeFirstAndStopAtTheLimit) {
    AddFixture();
    struct Case {
        int32_t limit;
        std::vector<double> times;
    };
    // A limit of zero or below gives nothing, unlike a negative page size, which means no limit.
    const Case cases[] = {
        {3, {D0 + 3.0 * kDay, D0 + 2.0 * kDay + 5, D0 + 2.0 * kDay + 1}},
        {0, {}},
        {-5, {}},
    };
    for (const Case& c : cases) {
        std::vector<double> times;
        for (const auto& m : db.GetNewestMeteors(from, to, c.limit)) times.push_back(m->eventTime);
        EXPECT_EQ(times, c.times) << "limit " << c.limit;
    }
    // 100 exceeds the eight stored events, so both queries return the whole window, upper end
    // included.
    EXPECT_EQ(db.GetNewestMeteors(from, to, 100).size(), db.GetMeteorsInRange(from, to, 1, 100).size());
}

TEST_F(MeteorQueries, PageRowsCarryEveryStoredColumn) {
    // Neighbouring fields get different values, so two columns swapped on writing or reading would
    // show up in the fields compared below.
    Meteor m;
    m.camid = 3;
    m.type = 2;
    m.eventTime = D0 + 10.25;
    m.duration = 1.5;
    m.group = 4;
    m.beginX = 10;
    m.beginY = 20;
    m.endX = 30;
    m.endY = 40;
    m.beginRa = 1.5;
    m.beginDec = -2.5;
    m.endRa = 3.5;
    m.endDec = -4.5;
    m.showerState = 1;
    m.showerIauNo = 7;
    m.showerCode = "PER";
    m.showerScore = 0.9;
    m.showerSol = 140.1;
    m.showerRadiantSep = 2.2;
    m.showerRadiantRa = 48.1;
    m.showerRadiantDec = 57.2;
    m.pixelSpeed = 300;
    m.speed = 59;
    m.magnitude = -3.5;
    m.picture = "/d/e.png";
    m.video = "/d/e.mp4";
    // Starts with a zero byte, so storing it as a zero-terminated string would lose the rest.
    m.thumbnail = {0, 1, 2, 255};
    m.length = 77;  // no column
    db.Storage().Insert(MeteorTable(), m);
    const auto page = db.GetMeteorsInRange(from, to, 1, 10);
    ASSERT_EQ(page.size(), 1u);
    const Meteor& got = *page[0];
    EXPECT_GE(got.id, 1);
    EXPECT_EQ(got.camid, 3);
    EXPECT_EQ(got.type, 2);
    EXPECT_DOUBLE_EQ(got.eventTime, D0 + 10.25);
    EXPECT_EQ(got.group, 4);
    EXPECT_EQ(got.endY, 40);
    EXPECT_DOUBLE_EQ(got.endDec, -4.5);
    EXPECT_EQ(got.showerCode, "PER");
    EXPECT_DOUBLE_EQ(got.showerRadiantDec, 57.2);
    EXPECT_DOUBLE_EQ(got.magnitude, -3.5);
    EXPECT_EQ(got.video, "/d/e.mp4");
    EXPECT_EQ(got.thumbnail, (std::vector<uint8_t>{0, 1, 2, 255}));
    // The 77 set above is not stored, so the row read back has the default.
    EXPECT_DOUBLE_EQ(got.length, 0.0);
    // An empty thumbnail stays an empty value, never NULL.
    Meteor bare;
    bare.eventTime = D0 + 20;
    // The data pointer of an empty vector may be null, and SQLite binds a null blob pointer as
    // NULL.
    EXPECT_NO_THROW(db.Storage().Insert(MeteorTable(), bare));
}

TEST_F(MeteorQueries, TracksExcludeTheUpperEndAndKeepValues) {
    AddFixture();
    const auto tracks = db.GetMeteorTracks(from, to);
    // Seven of eight: unlike the pages, tracks leave out the event at the upper end.
    ASSERT_EQ(tracks.size(), 7u);
    EXPECT_DOUBLE_EQ(tracks.front().eventTime, D0);
    EXPECT_DOUBLE_EQ(tracks.front().beginRa, D0 / 1e6);
    EXPECT_EQ(tracks.front().showerCode, "PER");
    EXPECT_EQ(tracks.front().showerIauNo, 7);
    // This event was inserted first, so finding it last shows that the tracks are sorted by time.
    EXPECT_DOUBLE_EQ(tracks.back().eventTime, D0 + 2.0 * kDay + 5);
}

TEST_F(MeteorQueries, ExtrasAreReplacedWholeAndLookedUpByIdList) {
    EXPECT_TRUE(db.GetMeteorExtras({}).empty());
    MeteorExtra e{5, 1, 2, 3, 4, 0, 0.75f, 12.5};
    ASSERT_TRUE(db.UpsertMeteorExtra(e));
    // Same id as above but different in every other field, so a value left over from the first row
    // would be noticed.
    MeteorExtra replaced{5, 10, 20, 30, 40, 2, 0.5f, 1.0};
    ASSERT_TRUE(db.UpsertMeteorExtra(replaced));
    ASSERT_TRUE(db.UpsertMeteorExtra(MeteorExtra{9, 0, 0, 0, 0, 1, 0.25f, 0}));
    // Id 6 has no row and 5 is asked for twice. The result is keyed by id, so it holds two entries
    // and no placeholder for 6.
    const auto got = db.GetMeteorExtras({5, 6, 9, 5});
    ASSERT_EQ(got.size(), 2u);
    const MeteorExtra& five = got.at(5);
    EXPECT_EQ(five.rect_left, 10);
    EXPECT_EQ(five.rect_bottom, 40);
    EXPECT_EQ(five.yolo_label, 2);
    EXPECT_FLOAT_EQ(five.yolo_conf, 0.5f);
    EXPECT_DOUBLE_EQ(five.yolo_time, 1.0);
    EXPECT_EQ(got.at(9).yolo_label, 1);
    EXPECT_EQ(db.GetMeteorExtras({6}).size(), 0u);

    // A list longer than one statement may bind.
    std::vector<int32_t> many(250001, 6);
    // The stored ids sit at the very end and near the start of a list otherwise filled with the
    // unknown 6, so cutting the list short would lose 9.
    many.back() = 9;
    many[123] = 5;
    const auto found = db.GetMeteorExtras(many);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(found.count(9), 1u);
}

TEST_F(MeteorQueries, MaxIdIsMinusOneWhenEmptyOrOnError) {
    EXPECT_EQ(db.MaxMeteorId(), -1);
    Add(D0);
    const int32_t last = Add(D0 + 1);
    EXPECT_EQ(db.MaxMeteorId(), last);
    {
        // The table is renamed behind the open database's back so that its next query fails. The
        // block closes this connection before db is used again.
        SQLite::Database raw(path, SQLite::OPEN_READWRITE);
        raw.exec("ALTER TABLE meteor RENAME TO meteor_gone");
    }
    // Failure gives the same -1 as an empty table, so a caller cannot tell the two apart.
    EXPECT_EQ(db.MaxMeteorId(), -1);
    // A failed replace reports false instead of throwing.
    {
        SQLite::Database raw(path, SQLite::OPEN_READWRITE);
        raw.exec("DROP TABLE meteorExtra");
    }
    EXPECT_FALSE(db.UpsertMeteorExtra(MeteorExtra{}));
}

}  // namespace

namespace {

// The counts must equal the plain grouped statements on any data, including
// times one rounding step either side of a bucket edge and shower values of
// unexpected types.
class MeteorCountsAgree : public MeteorQueries {
protected:
    using Counts = std::vector<std::pair<int64_t, int64_t>>;

    // Counts with the expression that the fast queries have to reproduce. The cast cuts toward
    // zero and ABS drops the sign: -5000.5 / 3600 is about -1.39, becomes -1, then 1, and lands in
    // bucket 3600 together with times after 1970.
    Counts Grouped(int32_t a, int32_t b, int size) {
        SQLite::Database raw(path);
        const std::string bucket = fmt::format("ABS(CAST(eventTime / {0} AS INTEGER)) * {0}", size);
        SQLite::Statement s(raw, fmt::format("SELECT {} AS b, COUNT(id) FROM meteor WHERE eventTime >= ? AND "
                                             "eventTime < ? GROUP BY b ORDER BY b",
                                             bucket));
        s.bind(1, a);
        s.bind(2, b);
        Counts out;
        while (s.executeStep())
            out.emplace_back(static_cast<int64_t>(s.getColumn(0).getDouble()), s.getColumn(1).getInt64());
        return out;
    }
    // The condition is pasted into the statement as SQL text, while the window ends are bound.
    // COUNT without grouping yields exactly one row, so a single step is enough.
    int64_t RawCount(const std::string& where, int32_t a, int32_t b) {
        SQLite::Database raw(path);
        SQLite::Statement s(raw, "SELECT COUNT(id) FROM meteor WHERE eventTime >= ? AND eventTime < ? AND " + where);
        s.bind(1, a);
        s.bind(2, b);
        s.executeStep();
        return s.getColumn(0).getInt64();
    }
};

TEST_F(MeteorCountsAgree, BucketEdgesMatchTheGroupedExpression) {
    std::vector<double> times;
    // Hour numbers of the edges to probe: a midnight, the next midnight, an hour that is no day
    // edge, and one soon after 1970.
    for (int64_t k : {int64_t{D0} / 3600, int64_t{D0} / 3600 + 24, int64_t{D0} / 3600 + 25, int64_t{100}}) {
        double edge = static_cast<double>(k) * 3600;
        times.push_back(edge);
        double below = edge;
        for (int i = 0; i < 4; ++i) {
            // Moves to the next smaller double. So close to the edge the division by the bucket
            // size can round up to the whole number, which puts a time below the edge into the
            // bucket above it; the counts have to follow that too.
            below = std::nextafter(below, 0.0);
            times.push_back(below);
        }
        times.push_back(std::nextafter(edge, 1e300));
        times.push_back(edge - 1e-6);
    }
    // Spreads 500 times over a little more than two days in a fixed, unsorted order. For example,
    // i = 26 gives 205894 % 200000 = 5894, plus 0.026.
    for (int i = 0; i < 500; ++i) times.push_back(D0 + (i * 7919 % 200000) + i / 1000.0);
    times.push_back(-5000.5);  // before 1970: the buckets fold at zero
    // Lies more than a day before 1970, so its day number -1 folds onto bucket 86400.
    times.push_back(-90000.0);
    for (double t : times) Add(t);

    // Besides ordinary windows these cover one starting and ending inside a day, two seconds
    // around an hour edge, one across 1970, the full int range, where stepping past an end would
    // overflow, and an empty and a reversed one, which must give no buckets.
    const std::pair<int32_t, int32_t> windows[] = {{D0, D0 + 3 * kDay},
                                                   {D0 + 1, D0 + kDay - 1},
                                                   {D0 + 3599, D0 + 3601},
                                                   {0, 400000},
                                                   {-100000, 1000},
                                                   {INT_MIN, INT_MAX},
                                                   {D0, D0},
                                                   {D0 + 10, D0}};
    for (const auto& [a, b] : windows) {
        EXPECT_EQ(db.CountMeteorsByDay(a, b), Grouped(a, b, 86400)) << a << ".." << b;
        EXPECT_EQ(db.CountMeteorsByHour(a, b), Grouped(a, b, 3600)) << a << ".." << b;
    }
}

TEST_F(MeteorCountsAgree, ShowerLinesMatchTheThreeSelections) {
    AddFixture();
    // Values that only older or foreign writers leave behind.
    {
        // SQLite lets a column hold values of another type, so these rows carry a text or
        // fractional state, a fractional number and a blob as code. A blob never equals a text
        // there, so that code forms a group of its own.
        SQLite::Database raw(path, SQLite::OPEN_READWRITE);
        raw.exec(
            fmt::format("INSERT INTO meteor (eventTime, showerState, showerIauNo, showerCode) VALUES "
                        "({0} + 10, 'x', 3, 'PER'), ({0} + 11, 1.5, 7, 'PER'), ({0} + 12, 1, 7.5, 'PER'), "
                        "({0} + 13, 1, 7, 'PER'), ({0} + 14, 0, 5, 'GEM'), ({0} + 15, 1, 4, X'47454D')",
                        D0));
    }
    // Run after the second connection is closed, so the query sees the added rows.
    const auto lines = db.CountMeteorsByShower(from, to);
    int64_t sporadic = 0, unknown = 0, named = 0;
    for (const auto& l : lines) {
        // A window has at most one sporadic and one unknown line, so those are assigned, while the
        // named lines are summed.
        if (l.state == 0)
            sporadic = l.count;
        else if (l.state == -1)
            unknown = l.count;
        else
            named += l.count;
    }
    EXPECT_EQ(sporadic, RawCount("showerState = 0", from, to));
    // Together with the conditions before and after it, this covers each row with a state and a
    // code exactly once.
    EXPECT_EQ(unknown, RawCount("showerState != 0 AND (showerState != 1 OR showerCode = '')", from, to));
    EXPECT_EQ(named, RawCount("showerState = 1 AND showerCode != ''", from, to));
    SQLite::Database raw(path);
    // Counts the distinct pairs of number and code. The outer COUNT is needed because the grouped
    // select returns one row per pair.
    SQLite::Statement groups(raw,
                             "SELECT COUNT(*) FROM (SELECT 1 FROM meteor WHERE eventTime >= ? AND eventTime < ? "
                             "AND showerState = 1 AND showerCode != '' GROUP BY showerIauNo, showerCode)");
    groups.bind(1, from);
    groups.bind(2, to);
    groups.executeStep();
    // The comparisons give 1 or 0, so the sporadic and unknown lines are subtracted only if
    // present, leaving one line per named pair.
    EXPECT_EQ(static_cast<int64_t>(lines.size()) - (sporadic > 0) - (unknown > 0), groups.getColumn(0).getInt64());
}

}  // namespace
