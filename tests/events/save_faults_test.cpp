// What a kill, a full disk or a database that refuses writes leaves of an
// event: either every file and row, or its files and sidecar kept on disk
// until the rows can follow; never a row without its files and never a
// partial file under a final name.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "events/disk_held_events.h"
#include "events/event_recovery.h"
#include "events/event_temp_files.h"
#include "events/held_events.h"
#include "events/kept_events.h"
#include "events/kept_move.h"
#include "events/save_hooks.h"
#include "tests/events/saver_fixture.h"
#include "tests/support/log_capture.h"

namespace fs = std::filesystem;

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class SaveFaults : public SaverTest {
protected:
    void SetUp() override {
        SaverTest::SetUp();
        context.video_exporter = &clip;
        context.kept = &kept;
        context.hooks = &hooks;
        context.disk_held = &held;
        context.running = &running;
    }

    bool IsTemp(const std::string& path) { return FinalPathOfTemp(fs::path(path)).has_value(); }
    std::vector<std::string> Temporaries() {
        std::vector<std::string> temps;
        for (const std::string& f : EventFiles())
            if (IsTemp(f)) temps.push_back(f);
        return temps;
    }
    // Rows as a second program sees them: only what was committed.
    int CommittedRows() {
        SQLite::Database other(dir / "vt.db");
        return other.execAndGet("SELECT COUNT(*) FROM meteor").getInt();
    }
    // Each row's files and sidecar carry the row's own id.
    void ExpectRowsCarryTheirIds() {
        std::set<std::string> pictures;
        for (const Meteor& row : MeteorRows()) {
            SCOPED_TRACE(row.picture);
            const std::string base = row.picture.substr(0, row.picture.size() - 4);
            EXPECT_TRUE(pictures.insert(row.picture).second) << "two rows name one picture";
            EXPECT_TRUE(base.ends_with("_" + std::to_string(row.id)));
            const nlohmann::json sidecar = nlohmann::json::parse(std::ifstream(base + ".json"));
            EXPECT_EQ(sidecar["event_id"], row.id);
            EXPECT_EQ(sidecar["files"]["image"], row.picture);
            EXPECT_EQ(sidecar["files"]["video"], row.video);
        }
        ExpectRowsHaveTheirFiles();
    }
    // Every row's picture and sidecar exist whole, and its clip when it names one.
    void ExpectRowsHaveTheirFiles() {
        for (const Meteor& row : MeteorRows()) {
            EXPECT_TRUE(fs::is_regular_file(row.picture)) << row.picture;
            const std::string base = row.picture.substr(0, row.picture.size() - 4);
            EXPECT_TRUE(fs::is_regular_file(base + ".json")) << base;
            if (!row.video.empty()) {
                EXPECT_TRUE(fs::is_regular_file(row.video)) << row.video;
            }
        }
    }
    // Each call comes later than the back-off of the one before.
    void Retry() {
        retries_ += 1;
        kept.Retry(db, &db_mutex, std::chrono::steady_clock::now() + std::chrono::hours(retries_));
    }

    FakeClipExporter clip;
    KeptEvents kept;
    DiskHeldEvents held;
    std::atomic<bool> running{true};
    SaveHooks hooks;
    int retries_ = 0;
};

TEST_F(SaveFaults, FilesStayTemporariesUntilTheRowsCommit) {
    std::vector<std::string> seen;
    hooks.at = [&](SavePoint point) {
        const std::vector<std::string> files = EventFiles();
        const int rows = CommittedRows();
        for (const std::string& f : files) EXPECT_TRUE(IsTemp(f)) << f;
        if (point == SavePoint::DuringClip) {
            EXPECT_EQ(rows, 0);
            seen.push_back("clip");
        } else if (point == SavePoint::BeforeCommit) {
            EXPECT_EQ(rows, 0);
            // picture, clip, both crops and the sidecar, all as temporaries
            EXPECT_EQ(files.size(), 5u);
            seen.push_back("before");
        } else {
            EXPECT_EQ(rows, 1);
            EXPECT_EQ(files.size(), 5u);
            seen.push_back("after");
        }
    };
    Save({StreakMeteor(1, 160, 120)});
    EXPECT_EQ(seen, (std::vector<std::string>{"clip", "before", "after"}));
    EXPECT_TRUE(Temporaries().empty());
    for (const char* ext : {".png", ".roi.png", ".net.png", ".json", ".mp4"})
        EXPECT_TRUE(fs::is_regular_file(Base(1) + ext)) << ext;
    ASSERT_EQ(MeteorRows().size(), 1u);
    EXPECT_EQ(MeteorRows()[0].video, Base(1) + ".mp4");
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(Base(1) + ".json"))["files"]["video"], Base(1) + ".mp4");
}

TEST_F(SaveFaults, IdTakenDuringTheSaveRenamesTheTemporaries) {
    Save({StreakMeteor(1, 160, 120)});
    // Another row takes the proposed id 2 while the clip is written.
    hooks.at = [&](SavePoint point) {
        if (point != SavePoint::DuringClip) return;
        db.Storage().Exec("INSERT INTO meteor (id, picture) VALUES (2, 'elsewhere.png')");
    };
    Save({StreakMeteor(1, 160, 120)});
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_TRUE(fs::exists(Base(3) + ".png"));
    EXPECT_TRUE(fs::exists(Base(3) + ".mp4"));
    EXPECT_FALSE(fs::exists(Base(2) + ".png"));
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(Base(3) + ".json"))["event_id"], 3);
}

// New ids come from what the store holds: above the events and every id a
// recalibration candidate still names, and not past a save that failed.
TEST_F(SaveFaults, NewIdsFollowWhatTheStoreNames) {
    Save({StreakMeteor(1, 160, 120), StreakMeteor(1, 160, 120)});
    db.Storage().Exec("INSERT INTO camera_auto_calibration_candidate (night_id, camera_id, event_id) VALUES (1, 1, 2)");
    ASSERT_TRUE(db.DeleteMeteorEvent(2));
    Save({StreakMeteor(1, 160, 120)});
    ASSERT_EQ(MeteorRows().back().id, 3) << "id 2 is still named by a candidate row";

    // A save that fails for another reason than the disk uses no id: the
    // next event's files are named for id 4 from the start.
    hooks.write_error = [] { return EIO; };
    Save({StreakMeteor(1, 160, 120)});
    hooks.write_error = nullptr;
    std::vector<std::string> during_clip;
    hooks.at = [&](SavePoint point) {
        if (point == SavePoint::DuringClip) during_clip = Temporaries();
    };
    Save({StreakMeteor(1, 160, 120)});
    ASSERT_FALSE(during_clip.empty());
    for (const std::string& temp : during_clip) EXPECT_NE(temp.find("_cam1_4."), std::string::npos) << temp;
    EXPECT_EQ(MeteorRows().back().id, 4);
    ExpectRowsHaveTheirFiles();
}

TEST_F(SaveFaults, DeletingAnEventLeavesNoneOfItsFiles) {
    Save({StreakMeteor(1, 160, 120), StreakMeteor(1, 160, 120)});
    ASSERT_TRUE(fs::is_regular_file(Base(1) + ".net.png"));
    const std::vector<std::string> kept_files = [&] {
        std::vector<std::string> files;
        for (const std::string& f : EventFiles())
            if (f.find("_cam1_1.") == std::string::npos) files.push_back(f);
        std::sort(files.begin(), files.end());
        return files;
    }();

    ASSERT_TRUE(db.DeleteMeteorEvent(1, {dir.path()}));
    // Every file the saver wrote for event 1 is gone; event 2 keeps its own.
    std::vector<std::string> left = EventFiles();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, kept_files);
    EXPECT_FALSE(kept_files.empty());
}

// A full disk, injected at one write of the event or reported by the clip
// exporter: nothing of the event stays on disk, it is held in memory, and
// once the disk takes files it is stored whole, crops and clip included.
TEST_F(SaveFaults, FullDiskHoldsTheEventUntilItIsStoredWhole) {
    struct Case {
        const char* name;
        int failing_write;  // 1 crop, 2 network input, 3 sidecar, 4 picture; 0 none
        bool clip_fails;
    };
    const Case cases[] = {
        {"picture", 4, false}, {"crop", 1, false}, {"network input", 2, false},
        {"sidecar", 3, false}, {"clip", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        int writes = 0;
        hooks.write_error = [&] { return ++writes == c.failing_write ? ENOSPC : 0; };
        clip.fail_write = c.clip_fails;
        clip.error_text =
            c.clip_fails ? std::string("av_interleaved_write_frame failed: ") + std::strerror(ENOSPC) : "";
        const size_t rows_before = MeteorRows().size();
        const size_t files_before = EventFiles().size();
        auto meteor = StreakMeteor(1, 160, 120);
        Save({meteor});
        EXPECT_EQ(MeteorRows().size(), rows_before);
        EXPECT_EQ(EventFiles().size(), files_before) << "nothing of the refused event on disk";
        EXPECT_EQ(held.Size(), 1u);
        EXPECT_NE(log.Text().find("warning|Data disk refuses event files"), std::string::npos) << log.Text();

        // Space is back; this pass comes after the back-off (the last one).
        hooks.write_error = nullptr;
        clip.fail_write = false;
        running = false;
        Save({});
        running = true;
        EXPECT_TRUE(held.Empty());
        const auto rows = MeteorRows();
        ASSERT_EQ(rows.size(), rows_before + 1);
        const std::string base = rows.back().picture.substr(0, rows.back().picture.size() - 4);
        EXPECT_FALSE(rows.back().video.empty());
        for (const char* ext : {".png", ".roi.png", ".net.png", ".json", ".mp4"})
            EXPECT_TRUE(fs::is_regular_file(base + ext)) << ext;
        EXPECT_TRUE(Temporaries().empty());
        ExpectRowsHaveTheirFiles();
    }
}

// A clip that fails for another reason than the disk: the event is stored
// without a clip, and a warning names the event and the reason.
TEST_F(SaveFaults, ClipFailingForAnotherReasonIsLoggedWithTheEvent) {
    LogCapture log;
    clip.fail_write = true;
    clip.error_text = "encoder refused the frame";
    auto meteor = StreakMeteor(1, 160, 120);
    Save({meteor});
    ASSERT_EQ(MeteorRows().size(), 1u);
    EXPECT_TRUE(MeteorRows()[0].video.empty());
    EXPECT_TRUE(held.Empty());
    EXPECT_NE(log.Text().find("warning|Meteor video export skipped or failed for event_id=" +
                              std::to_string(meteor->id) + " cam=1: encoder refused the frame"),
              std::string::npos)
        << log.Text();
    ExpectRowsHaveTheirFiles();
}

// While the disk refuses, the held events stay within their bound: the
// oldest go first, each counted in the log; the rest are stored once the
// disk takes files.
TEST_F(SaveFaults, HeldEventsPastTheirBoundDropTheOldestCounted) {
    const uint64_t one = MeteorFrameBytes(*StreakMeteor(1, 160, 120));
    DiskHeldEvents small(2 * one);
    context.disk_held = &small;
    LogCapture log;
    hooks.write_error = [] { return ENOSPC; };
    std::vector<std::shared_ptr<Meteor>> meteors;
    for (int i = 0; i < 4; ++i) {
        meteors.push_back(StreakMeteor(1, 160, 120));
        meteors.back()->eventTime = kEventTime + i;
        Save({meteors.back()});
    }
    EXPECT_EQ(small.Size(), 2u);
    EXPECT_EQ(small.Dropped(), 2u);
    EXPECT_EQ(Count(log.Text(), "warning|Data disk refuses event files"), 1u) << log.Text();
    EXPECT_NE(log.Text().find("time 1723496587.250 (1 dropped)"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("time 1723496588.250 (2 dropped)"), std::string::npos) << log.Text();
    hooks.write_error = nullptr;
    running = false;
    Save({});
    const auto rows = MeteorRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(rows[0].eventTime, kEventTime + 2);
    EXPECT_DOUBLE_EQ(rows[1].eventTime, kEventTime + 3);
    ExpectRowsHaveTheirFiles();
}

// The real thing where the test may mount: a 3 MB tmpfs as the camera's
// folder fills up while events arrive, then grows; every event is stored
// whole.
TEST_F(SaveFaults, SmallTmpfsThatGrowsGetsEveryEventWhole) {
    const std::string folder = dir / "cam1";
    fs::create_directories(folder);
    const std::string mount = "mount -t tmpfs -o size=3m tmpfs '" + folder + "' 2>/dev/null";
    if (geteuid() != 0 || std::system(mount.c_str()) != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root; the injected full disk above covers the same rule";
    struct Unmount {
        std::string folder;
        ~Unmount() { std::system(("umount '" + folder + "'").c_str()); }
    } unmount{folder};
    LogCapture log;
    std::vector<std::shared_ptr<Meteor>> meteors;
    for (int i = 0; i < 12; ++i) {
        meteors.push_back(StreakMeteor(1, 640, 480, 6));
        // Noise that PNG cannot squeeze fills the disk in a few events.
        uint32_t seed = 7u + static_cast<uint32_t>(i);
        for (auto& frame : meteors.back()->frames)
            for (uint64_t k = 0; k < frame->image.stride * frame->image.height; ++k) {
                seed = seed * 1664525u + 1013904223u;
                frame->image.data[k] = static_cast<uint8_t>(seed >> 24);
            }
        meteors.back()->eventTime = kEventTime + 2 * i;
        Save({meteors.back()});
    }
    EXPECT_FALSE(held.Empty()) << "3 MB took every event";
    ASSERT_EQ(std::system(("mount -o remount,size=200m '" + folder + "'").c_str()), 0);
    running = false;
    Save({});
    EXPECT_TRUE(held.Empty());
    EXPECT_EQ(MeteorRows().size(), meteors.size()) << log.Text();
    for (const Meteor& row : MeteorRows()) EXPECT_FALSE(row.video.empty()) << row.picture;
    EXPECT_TRUE(Temporaries().empty());
    ExpectRowsHaveTheirFiles();
}

// The database refuses writes (read-only, full): the events keep their files
// and sidecars under final names, the error is logged once, and the rows
// follow when writes succeed again.
TEST_F(SaveFaults, RefusedRowsWaitOnDiskUntilTheDatabaseTakesThem) {
    struct Case {
        const char* name;
        std::function<void()> refuse;
        const char* allow;
        const char* cause;
    };
    sql::Storage& storage = db.Storage();
    const Case cases[] = {
        {"read-only", [&] { storage.Exec("PRAGMA query_only = 1"); }, "PRAGMA query_only = 0", "readonly"},
        {"full",
         [&] {
             // The file may not grow, and the meteor table's pages are
             // filled up with small rows (taken out again below).
             const int pages = storage.Db().execAndGet("PRAGMA page_count").getInt();
             storage.Exec("PRAGMA max_page_count = " + std::to_string(pages + 2));
             try {
                 for (int i = 0; i < 100000; ++i)
                     storage.Exec("INSERT INTO meteor (id) VALUES (" + std::to_string(1000000 + i) + ")");
             } catch (const std::system_error&) {
             }
         },
         "PRAGMA max_page_count = 1073741823; DELETE FROM meteor WHERE id >= 1000000", "full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const size_t before = MeteorRows().size();
        c.refuse();
        std::vector<std::shared_ptr<Meteor>> meteors{StreakMeteor(1, 160, 120), StreakMeteor(2, 160, 120)};
        Save(meteors);
        EXPECT_EQ(Count(log.Text(), "error|DB AddMeteor failed"), 1u) << log.Text();
        EXPECT_NE(log.Text().find(c.cause), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("(2 waiting)"), std::string::npos);
        EXPECT_EQ(log.Text().find("Meteor Save !!"), std::string::npos) << "nothing reported saved";
        EXPECT_EQ(kept.Size(), 2u);
        for (const auto& m : meteors) {
            const std::string base = m->picture.substr(0, m->picture.size() - 4);
            EXPECT_TRUE(fs::is_regular_file(m->picture));
            EXPECT_TRUE(fs::is_regular_file(base + ".json"));
            EXPECT_TRUE(fs::is_regular_file(m->video));
            EXPECT_TRUE(fs::exists(KeptMarkerFor(base)));
        }
        Retry();  // still refused
        EXPECT_EQ(kept.Size(), 2u);
        db.Storage().Exec(c.allow);
        Retry();
        EXPECT_EQ(kept.Size(), 0u);
        const auto rows = MeteorRows();
        ASSERT_EQ(rows.size(), before + 2);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(rows[before + i].id, meteors[i]->id);
            EXPECT_EQ(rows[before + i].picture, meteors[i]->picture);
            EXPECT_FALSE(rows[before + i].thumbnail.empty());
            EXPECT_FALSE(fs::exists(KeptMarkerFor(meteors[i]->picture.substr(0, meteors[i]->picture.size() - 4))));
        }
        EXPECT_EQ(ExtraRows().size(), before + 2);
        EXPECT_NE(log.Text().find("Stored 2 events kept on disk"), std::string::npos);
        ExpectRowsHaveTheirFiles();
    }
}

TEST_F(SaveFaults, NextStartStoresKeptEventsFromTheirSidecars) {
    db.Storage().Exec("PRAGMA query_only = 1");
    auto meteor = StreakMeteor(1, 160, 120);
    Save({meteor});
    ASSERT_EQ(kept.Size(), 1u);
    // The program ends with the event still waiting; the next start finds it.
    DataBase next(dir / "vt.db");
    const EventRecoveryCounts counts = RecoverEventFiles(next, nullptr, {dir.path()});
    EXPECT_EQ(counts.stored, 1u);
    EXPECT_EQ(counts.removed, 0u);
    const auto rows = next.Storage().GetAll(MeteorTable());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, meteor->id);
    EXPECT_EQ(rows[0].camid, 1);
    EXPECT_DOUBLE_EQ(rows[0].eventTime, kEventTime);
    EXPECT_EQ(rows[0].picture, meteor->picture);
    EXPECT_EQ(rows[0].video, meteor->video);
    EXPECT_FALSE(rows[0].thumbnail.empty());
    EXPECT_EQ(next.Storage().GetAll(MeteorExtraTable()).size(), 1u);
    EXPECT_FALSE(fs::exists(KeptMarkerFor(Base(1))));
}

// What a kill at each point of a save leaves, as the next start repairs it.
TEST_F(SaveFaults, RecoveryRenamesCommittedTemporariesAndRemovesOrphans) {
    Save({StreakMeteor(1, 160, 120), StreakMeteor(1, 160, 120)});
    // Event 1 was committed but killed before its renames; event 2's rows
    // never committed (only temporaries); event 3's row lost all its files.
    for (const char* ext : {".png", ".json", ".mp4"}) fs::rename(Base(1) + ext, TempPathFor(Base(1) + ext));
    ASSERT_TRUE(db.DeleteMeteorEvent(2));
    std::ofstream(TempPathFor(Base(7) + ".png")) << "half a picture";
    std::ofstream(TempPathFor(Base(7) + ".mp4")) << "no trailer";
    MeteorRecord lost;
    lost.camid = 1;
    lost.picture = Base(9) + ".png";
    lost.video = Base(9) + ".mp4";
    db.Storage().Insert(MeteorTable(), lost);

    LogCapture log;
    const EventRecoveryCounts counts = RecoverEventFiles(db, &db_mutex, {dir.path(), dir / "cam1"});
    EXPECT_EQ(counts.renamed, 3u);
    EXPECT_EQ(counts.removed, 2u);
    EXPECT_EQ(counts.missing, 1u);
    EXPECT_TRUE(Temporaries().empty());
    for (const char* ext : {".png", ".json", ".mp4"}) EXPECT_TRUE(fs::is_regular_file(Base(1) + ext)) << ext;
    // The row without files stays in the table but out of the lists.
    EXPECT_EQ(MeteorRows().size(), 2u);
    const auto listed = db.GetMeteorsInRange(0, INT32_MAX, 1, -1);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->id, 1);
    EXPECT_NE(log.Text().find("Event recovery: 3 temporaries renamed, 2 removed, 0 kept events stored, 0 waiting, 1 "
                              "rows without files"),
              std::string::npos)
        << log.Text();
}

// Another program holds the database beyond the busy timeout: the worker
// waits and stores the event once the lock is gone.
TEST_F(SaveFaults, BusyDatabaseIsWaitedForBeyondTheBusyTimeout) {
    const char* env = std::getenv("VT_TEST_LOCK_SECONDS");
    const double hold = env ? std::atof(env) : 6.5;
    SQLite::Database other(dir / "vt.db", SQLite::OPEN_READWRITE);
    std::thread release;
    std::chrono::steady_clock::time_point locked;
    // Taken while the clip is written, so the rows meet the lock.
    hooks.at = [&](SavePoint point) {
        if (point != SavePoint::DuringClip || release.joinable()) return;
        other.exec("BEGIN EXCLUSIVE");
        locked = std::chrono::steady_clock::now();
        release = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(hold));
            other.exec("COMMIT");
        });
    };
    LogCapture log;
    auto meteor = StreakMeteor(1, 160, 120);
    Save({meteor});
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - locked).count();
    ASSERT_TRUE(release.joinable());
    release.join();
    EXPECT_GE(waited, hold);
    ASSERT_EQ(MeteorRows().size(), 1u);
    EXPECT_EQ(kept.Size(), 0u);
    EXPECT_NE(log.Text().find("Database busy, event 1 waits"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("Meteor Save !!"), std::string::npos) << log.Text();
    ExpectRowsHaveTheirFiles();
}

// Past the wait the event is kept on disk like a refused one, then stored.
TEST_F(SaveFaults, BusyPastTheWaitKeepsTheEventOnDisk) {
    context.busy_wait = std::chrono::milliseconds(0);
    db.Storage().SetBusyTimeout(50);
    SQLite::Database other(dir / "vt.db", SQLite::OPEN_READWRITE);
    other.exec("BEGIN EXCLUSIVE");
    auto meteor = StreakMeteor(1, 160, 120);
    Save({meteor});
    EXPECT_EQ(kept.Size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(meteor->picture));
    Retry();
    EXPECT_EQ(kept.Size(), 1u);
    other.exec("COMMIT");
    Retry();
    EXPECT_EQ(kept.Size(), 0u);
    ASSERT_EQ(MeteorRows().size(), 1u);
    ExpectRowsHaveTheirFiles();
}

// The database refuses rows, two events are kept on disk, the database takes
// rows again and a new event comes at once, before the kept events' retry is
// due: the kept events go in first, and every row's files and sidecar carry
// its own id.
TEST_F(SaveFaults, KeptEventsGoInBeforeANewEventAndKeepTheirIds) {
    db.Storage().Exec("PRAGMA query_only = 1");
    auto first = StreakMeteor(1, 160, 120);
    auto second = StreakMeteor(1, 160, 120);
    Save({first, second});
    ASSERT_EQ(kept.Size(), 2u);
    db.Storage().Exec("PRAGMA query_only = 0");
    Save({StreakMeteor(1, 160, 120)});
    EXPECT_EQ(kept.Size(), 0u);
    const auto rows = MeteorRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].picture, first->picture);
    EXPECT_EQ(rows[1].picture, second->picture);
    ExpectRowsCarryTheirIds();
}

// Another event took a kept event's id: the kept event moves to a new id,
// its files and sidecar renamed, its marker with them.
TEST_F(SaveFaults, KeptEventWhoseIdIsTakenMovesToANewId) {
    db.Storage().Exec("PRAGMA query_only = 1");
    auto meteor = StreakMeteor(1, 160, 120);
    Save({meteor});
    ASSERT_EQ(meteor->id, 1);
    db.Storage().Exec("PRAGMA query_only = 0");
    db.Storage().Exec("INSERT INTO meteor (id, picture) VALUES (1, 'elsewhere.png')");
    db.Storage().Exec("INSERT INTO camera_auto_calibration_candidate (night_id, camera_id, event_id) VALUES (1, 1, 6)");
    Retry();
    EXPECT_EQ(kept.Size(), 0u);
    const auto rows = MeteorRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].id, 7);
    EXPECT_EQ(rows[1].picture, Base(7) + ".png");
    EXPECT_EQ(rows[1].video, Base(7) + ".mp4");
    EXPECT_EQ(ExtraRows().back().meteor_id, 7);
    for (const char* ext : {".png", ".roi.png", ".net.png", ".json", ".mp4"}) {
        EXPECT_TRUE(fs::is_regular_file(Base(7) + ext)) << ext;
        EXPECT_FALSE(fs::exists(Base(1) + ext)) << ext;
    }
    EXPECT_FALSE(fs::exists(KeptMarkerFor(Base(1))));
    EXPECT_FALSE(fs::exists(KeptMarkerFor(Base(7))));
    const nlohmann::json sidecar = nlohmann::json::parse(std::ifstream(Base(7) + ".json"));
    EXPECT_EQ(sidecar["event_id"], 7);
    EXPECT_EQ(sidecar["files"]["image"], Base(7) + ".png");
    EXPECT_EQ(sidecar["files"]["roi"], Base(7) + ".roi.png");
}

// A kill at any step of that move: the next start ends with the event once,
// under one id, with its files and sidecar naming that id.
TEST_F(SaveFaults, KeptEventMoveKilledAtAnyStepIsSettledAtTheNextStart) {
    struct Killed {};
    db.Storage().Exec("PRAGMA query_only = 1");
    Save({StreakMeteor(1, 160, 120)});
    ASSERT_EQ(kept.Size(), 1u);
    const std::string folder = Folder();
    const std::string pristine = dir / "pristine";
    fs::copy(folder, pristine);
    // Another event holds id 1.
    const std::string taken = dir / "taken.db";
    DataBase(taken).Storage().Exec("INSERT INTO meteor (id, picture) VALUES (1, 'elsewhere.png')");
    bool finished = false;
    for (int kill_at = 1; !finished && kill_at < 40; ++kill_at) {
        SCOPED_TRACE("killed after step " + std::to_string(kill_at));
        fs::remove_all(folder);
        fs::copy(pristine, folder);
        const std::string db_path = dir / ("run" + std::to_string(kill_at) + ".db");
        fs::copy_file(taken, db_path);
        {
            KeptEvent event;
            ASSERT_TRUE(KeptEventFromSidecar(Base(1) + ".json", event));
            int steps = 0;
            try {
                MoveKeptEvent(event, 7, [&] {
                    if (++steps == kill_at) throw Killed{};
                });
                finished = true;
            } catch (const Killed&) {
            }
        }
        DataBase next(db_path);
        ASSERT_EQ(next.Storage().GetAll(MeteorTable()).size(), 1u);
        RecoverEventFiles(next, nullptr, {folder});
        const auto rows = next.Storage().GetAll(MeteorTable());
        ASSERT_EQ(rows.size(), 2u);
        const Meteor& row = rows[1];
        const std::string base = Base(row.id);
        EXPECT_EQ(row.picture, base + ".png");
        EXPECT_EQ(row.video, base + ".mp4");
        std::set<std::string> files, expected;
        for (const auto& e : fs::directory_iterator(folder)) files.insert(e.path().string());
        for (const char* ext : {".png", ".roi.png", ".net.png", ".json", ".mp4"}) expected.insert(base + ext);
        EXPECT_EQ(files, expected);
        const nlohmann::json sidecar = nlohmann::json::parse(std::ifstream(base + ".json"));
        EXPECT_EQ(sidecar["event_id"], row.id);
        EXPECT_EQ(sidecar["files"]["image"], row.picture);
        EXPECT_EQ(sidecar["files"]["roi"], base + ".roi.png");
        EXPECT_EQ(sidecar["files"]["video"], row.video);
    }
    EXPECT_TRUE(finished);
}

// A move that fails before the marker moves (here the clip's new name is
// taken by a folder) takes back what it placed: the event stays whole under
// its old id and its marker records no move.
TEST_F(SaveFaults, KeptEventMoveThatFailsLeavesNoCopy) {
    db.Storage().Exec("PRAGMA query_only = 1");
    Save({StreakMeteor(1, 160, 120)});
    ASSERT_EQ(kept.Size(), 1u);
    fs::create_directories(Base(7) + ".mp4/inside");
    KeptEvent event;
    ASSERT_TRUE(KeptEventFromSidecar(Base(1) + ".json", event));
    EXPECT_THROW(MoveKeptEvent(event, 7), std::exception);
    EXPECT_EQ(event.base, Base(1));
    std::set<std::string> files, expected{KeptMarkerFor(Base(1)), Base(7) + ".mp4"};
    for (const auto& e : fs::directory_iterator(Folder())) files.insert(e.path().string());
    for (const char* ext : {".png", ".roi.png", ".net.png", ".json", ".mp4"}) expected.insert(Base(1) + ext);
    EXPECT_EQ(files, expected);
    EXPECT_FALSE(SettleKeptMove(Base(1)));
}

// A small ext4 image mounted as a camera's folder: unlike tmpfs, a full ext4
// refuses new folders too. Skipped where loop mounts are not allowed.
class FullDisk {
public:
    explicit FullDisk(const std::string& folder) : folder_(folder), image_(folder + ".img") {
        fs::create_directories(folder);
        const std::string make = "truncate -s 8M '" + image_ + "' && mkfs.ext4 -q -F -m 0 '" + image_ +
                                 "' >/dev/null 2>&1 && mount -o loop '" + image_ + "' '" + folder + "' 2>/dev/null";
        mounted_ = geteuid() == 0 && std::system(make.c_str()) == 0;
    }
    ~FullDisk() {
        if (mounted_) std::system(("umount '" + folder_ + "'").c_str());
        std::error_code ec;
        fs::remove(image_, ec);
    }
    bool Mounted() const { return mounted_; }
    // Takes every free block: rounds of smaller writes until none fits, as
    // the file system hands back what it had set aside once data is synced.
    void Fill() {
        for (size_t size = 1 << 16; size >= 1024; size /= 4) {
            for (int round = 0; round < 4; ++round) {
                std::ofstream out(folder_ + "/filler" + std::to_string(fillers_++), std::ios::binary);
                const std::vector<char> block(size, 'x');
                while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
                }
                out.close();
                std::system("sync");
            }
        }
    }
    void Free() {
        for (int i = 0; i < fillers_; ++i) fs::remove(folder_ + "/filler" + std::to_string(i));
        fillers_ = 0;
        std::system("sync");
    }

private:
    std::string folder_, image_;
    bool mounted_ = false;
    int fillers_ = 0;
};

// local 23:59:58 and 00:00:01 around the midnight after kEventTime (UTC)
constexpr double kBeforeMidnight = 1723507198.0;
constexpr double kAfterMidnight = 1723507201.0;

std::shared_ptr<Meteor> MeteorAt(double t) {
    auto meteor = StreakMeteor(1, 160, 120);
    meteor->eventTime = t;
    for (auto& frame : meteor->frames) frame->time = t;
    return meteor;
}

// A full data disk refuses the event's files in the day's folder and the new
// folder of the next day alike: both events are held, a retry after
// midnight while the disk is still full holds them again, and once there is
// room both are stored, each in its own day's folder.
TEST_F(SaveFaults, FullDiskHoldsEventsOnBothSidesOfMidnight) {
    FullDisk disk(dir / "cam1");
    if (!disk.Mounted()) GTEST_SKIP() << "no loop-mounted ext4 here; the injected refusals above cover the files";
    LogCapture log;
    Save({MeteorAt(kBeforeMidnight - 60)});  // the day's folder exists
    ASSERT_EQ(MeteorRows().size(), 1u);
    disk.Fill();
    // The new day's folder is refused first (nothing held yet), then the
    // files of an event in the day's folder.
    Save({MeteorAt(kAfterMidnight)});
    EXPECT_EQ(held.Size(), 1u) << log.Text();
    Save({MeteorAt(kBeforeMidnight)});
    EXPECT_EQ(held.Size(), 2u) << log.Text();
    EXPECT_EQ(log.Text().find("Fail to save meteor"), std::string::npos) << log.Text();

    // A retry once the first pause is over, the disk still full: the new
    // day's folder is refused again and both stay held, none lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Save({});
    EXPECT_EQ(held.Size(), 2u) << log.Text();
    EXPECT_EQ(MeteorRows().size(), 1u);
    EXPECT_EQ(log.Text().find("every kept event is saved"), std::string::npos) << log.Text();

    disk.Free();
    running = false;
    Save({});
    EXPECT_TRUE(held.Empty());
    const auto rows = MeteorRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[1].picture.find("/cam1/20240813/20240813_000001_cam1_"), std::string::npos) << rows[1].picture;
    EXPECT_NE(rows[2].picture.find("/cam1/20240812/20240812_235958_cam1_"), std::string::npos) << rows[2].picture;
    EXPECT_NE(log.Text().find("every kept event is saved"), std::string::npos) << log.Text();
    ExpectRowsCarryTheirIds();
}

// The station stops while the data disk still refuses: the held events are
// written whole beside the database and the next start moves them to their
// folders and stores them; without a place for them each lost one is named.
TEST_F(SaveFaults, StopWhileFullKeepsHeldEventsForTheNextStart) {
    FullDisk disk(dir / "cam1");
    if (!disk.Mounted()) GTEST_SKIP() << "no loop-mounted ext4 here";
    struct Case {
        const char* name;
        bool held_folder;
    };
    for (const Case c : {Case{"beside the database", true}, Case{"nowhere to go", false}}) {
        SCOPED_TRACE(c.name);
        const std::string held_folder = dir / "held_events";
        context.held_folder = c.held_folder ? held_folder : "";
        disk.Fill();
        LogCapture log;
        const size_t rows_before = MeteorRows().size();
        Save({MeteorAt(kBeforeMidnight), MeteorAt(kAfterMidnight)});
        ASSERT_EQ(held.Size(), 2u) << log.Text();
        running = false;
        Save({});
        running = true;
        EXPECT_TRUE(held.Empty());
        disk.Free();
        if (!c.held_folder) {
            EXPECT_NE(log.Text().find("Event not saved: camera 1 time 2024-08-12 23:59:58"), std::string::npos)
                << log.Text();
            EXPECT_NE(log.Text().find("Event not saved: camera 1 time 2024-08-13 00:00:01"), std::string::npos);
            EXPECT_NE(log.Text().find("2 events not saved"), std::string::npos);
            continue;
        }
        EXPECT_EQ(log.Text().find("not saved"), std::string::npos) << log.Text();
        // The next start.
        const HeldImport import = ImportHeldEvents(held_folder);
        EXPECT_EQ(import.moved, 2u);
        std::vector<std::string> roots{dir.path()};
        roots.insert(roots.end(), import.folders.begin(), import.folders.end());
        DataBase next(dir / "vt.db");
        const EventRecoveryCounts counts = RecoverEventFiles(next, nullptr, roots);
        EXPECT_EQ(counts.stored, 2u);
        const auto rows = MeteorRows();
        ASSERT_EQ(rows.size(), rows_before + 2);
        EXPECT_NE(rows[rows_before].picture.find("/cam1/20240812/"), std::string::npos) << rows[rows_before].picture;
        EXPECT_NE(rows[rows_before + 1].picture.find("/cam1/20240813/"), std::string::npos);
        for (size_t i = rows_before; i < rows.size(); ++i) EXPECT_FALSE(rows[i].video.empty());
        for (const auto& e : fs::directory_iterator(held_folder)) ADD_FAILURE() << "left behind: " << e.path();
        ExpectRowsCarryTheirIds();
    }
}

}  // namespace
