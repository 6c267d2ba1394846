// The camera sidebar: today's counts, their refresh and the row menu.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/database_call.h"
#include "store/schema.h"
#include "tests/support/log_capture.h"
#include "tests/ui/pages/live/live_rig.h"
#include "ui/pages/live/today_counts.h"

namespace {

// These tests reach today's meteor counts by two routes: some call RefreshTodayCounts on a local
// TodayCounts with a chosen UI time and wall time, others draw frames and read the page's own
// cache in PageState.live.today. Rows go in through the application's database under its mutex,
// while Sql changes the same file over a second connection, for example renaming the meteor table
// so that a count fails. The last tests click sidebar rows and check which camera the click or
// menu acted on. A refresh happens only when more than 30 seconds of UI time have passed, so the
// times given to successive calls matter.
class LiveSidebar : public LiveRig {
protected:
    // Only the camera id and the event time, in seconds since the epoch, are set. The insert goes
    // through DataBaseInstance, so the database must not be withdrawn when this is called.
    void AddMeteor(int32_t camera_id, double event_time) {
        Simd::Motion::Detector::Meteor meteor;
        meteor.camid = camera_id;
        meteor.eventTime = event_time;
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        DataBaseInstance->Storage().Insert(MeteorTable(), meteor);
    }
};

// 12:00 local time on the days the clocks change in Berlin, and the UTC time
// of that day's local midnight.
struct ClockChangeDay {
    const char* label;
    std::time_t noon;
    std::time_t midnight;
};

TEST_F(LiveSidebar, CountsStartAtLocalMidnightOnClockChangeDays) {
    ui_.SetTimeZone("Europe/Berlin");
    const ClockChangeDay days[] = {
        // 2026-03-29: 02:00 CET becomes 03:00 CEST; midnight is 2026-03-28T23:00Z.
        {"spring", 1774778400, 1774738800},
        // 2026-10-25: 03:00 CEST becomes 02:00 CET; midnight is 2026-10-24T22:00Z.
        {"autumn", 1792926000, 1792879200},
    };
    const std::shared_ptr<CamPlugin> camera = AddRunning("Roof", "bars");
    const int32_t id = camera->Config().id;
    for (const ClockChangeDay& day : days) {
        SCOPED_TRACE(day.label);
        // Noon minus 12 hours would be wrong on both days: spring noon is 39600 s (11 h) after
        // midnight and autumn noon 46800 s (13 h). The assertion ends the test here, so the counts
        // are not judged against a wrong boundary.
        ASSERT_EQ(LocalMidnight(day.noon), std::optional<std::time_t>(day.midnight));
        Sql("DELETE FROM meteor");
        AddMeteor(id, double(day.midnight - 60));  // yesterday
        // The lower bound is inclusive: this event and the one 60 s later make the expected 2,
        // while the one 60 s earlier is left out.
        AddMeteor(id, double(day.midnight));
        AddMeteor(id, double(day.midnight + 60));
        AddMeteor(id + 1, double(day.midnight + 60));  // another camera
        // A new cache starts with refreshed at -60, so a refresh at UI time 0.0 is already due.
        TodayCounts today;
        RefreshTodayCounts(today, RuntimeCameras, 0.0, day.noon);
        EXPECT_EQ(today.counts[id], 2);
        // Looked up with count() because operator[] would itself create the entry whose absence is
        // checked.
        EXPECT_EQ(today.counts.count(id + 1), 0u);
    }
}

TEST_F(LiveSidebar, CountsRefreshOnlyAfterThirtySecondsOfUiTime) {
    const std::shared_ptr<CamPlugin> camera = AddRunning("Roof", "bars");
    const double now = double(std::time(nullptr));
    AddMeteor(camera->Config().id, now - 1);
    // A tiny step keeps the UI clock close to the values set below, so drawing a frame does not
    // itself cross the 30 second limit.
    ui_.SetFrameStep(0.001f);
    ui_.SetTime(100.0);
    ui_.Frame();
    EXPECT_EQ(PageState.live.today.counts[camera->Config().id], 1);
    AddMeteor(camera->Config().id, now - 1);
    AddMeteor(camera->Config().id, now - 1);
    ui_.SetTime(130.0);
    ui_.Frame();
    // At 30 seconds after the refresh the cache still says 1 although the table holds 3 events; at
    // 30.5 seconds it is read again.
    EXPECT_EQ(PageState.live.today.counts[camera->Config().id], 1);
    ui_.SetTime(130.5);
    ui_.Frame();
    EXPECT_EQ(PageState.live.today.counts[camera->Config().id], 3);
    EXPECT_TRUE(ui_.HasText("3"));
}

TEST_F(LiveSidebar, WithoutADatabaseTheCacheStaysAndTheClockDoesNotMove) {
    TodayCounts today;
    today.counts[4] = 9;
    database_->Withdraw();
    // UI time 1000.0 is far beyond the limit, so the refresh is due and only the missing database
    // holds it back. With refreshed left at -60, the next call tries again without a 30 second
    // wait.
    RefreshTodayCounts(today, RuntimeCameras, 1000.0, std::time(nullptr));
    database_->Install();
    EXPECT_EQ(today.counts[4], 9);
    EXPECT_EQ(today.refreshed, -60.0);
}

TEST_F(LiveSidebar, AFailingCountIsLoggedOncePerCause) {
    AddRunning("Roof", "bars");
    AddRunning("Yard", "gray");
    Sql("ALTER TABLE meteor RENAME TO meteor_away");
    LogCapture log;
    TodayCounts today;
    RefreshTodayCounts(today, RuntimeCameras, 0.0, std::time(nullptr));
    // The calls are 100 seconds apart in UI time, so each one really counts. Two cameras over two
    // refreshes still give a single log line.
    RefreshTodayCounts(today, RuntimeCameras, 100.0, std::time(nullptr));
    EXPECT_TRUE(today.counts.empty());
    const std::vector<std::string> errors = log.With("error|CountCameraMeteors: ");
    ASSERT_EQ(errors.size(), 1u) << log.Text();
    EXPECT_NE(errors[0].find("meteor"), std::string::npos) << errors[0];

    // Counted again, then failing again: a new episode is logged anew.
    Sql("ALTER TABLE meteor_away RENAME TO meteor");
    RefreshTodayCounts(today, RuntimeCameras, 200.0, std::time(nullptr));
    // No meteor was inserted, yet both cameras get an entry: a successful count of zero is stored
    // too.
    EXPECT_EQ(today.counts.size(), 2u);
    Sql("ALTER TABLE meteor RENAME TO meteor_away");
    RefreshTodayCounts(today, RuntimeCameras, 300.0, std::time(nullptr));
    EXPECT_EQ(log.With("error|CountCameraMeteors: ").size(), 2u);
    Sql("ALTER TABLE meteor_away RENAME TO meteor");
}

TEST_F(LiveSidebar, EveryFailingCountIsRecordedAndACountedOneClearsIt) {
    AddRunning("Roof", "bars");
    Sql("ALTER TABLE meteor RENAME TO meteor_away");
    TodayCounts today;
    RefreshTodayCounts(today, RuntimeCameras, 0.0, std::time(nullptr));
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(DatabaseError().rfind("CountCameraMeteors: ", 0), 0u) << DatabaseError();
    // Another call succeeded in between: the same failure again is recorded
    // again, though not logged again.
    ClearDatabaseError();
    RefreshTodayCounts(today, RuntimeCameras, 100.0, std::time(nullptr));
    EXPECT_EQ(DatabaseError().rfind("CountCameraMeteors: ", 0), 0u) << DatabaseError();

    Sql("ALTER TABLE meteor_away RENAME TO meteor");
    RefreshTodayCounts(today, RuntimeCameras, 200.0, std::time(nullptr));
    // A successful count removes the error that the failing one recorded, so no stale message
    // stays behind.
    EXPECT_EQ(DatabaseError(), "");
}

TEST_F(LiveSidebar, TheMenuActsOnTheRightClickedCamera) {
    const std::shared_ptr<CamPlugin> roof = AddRunning("Roof", "bars");
    const std::shared_ptr<CamPlugin> garden = AddRunning("Garden", "gray");
    // Adding Garden selected it, so Roof is selected again to make the clicked row differ from the
    // selection.
    SelectedCamera = roof;
    ui_.Frame();

    RightClick(SidebarText("Garden")->GetCenter());
    ASSERT_TRUE(ui_.ClickText(IconLabel(kIconPause, "Pause")));
    EXPECT_FALSE(garden->Detecting());
    EXPECT_TRUE(roof->Detecting());
    // Pause works on the clicked row without moving the selection, whereas Edit below selects the
    // camera as well.
    EXPECT_EQ(SelectedCamera, roof);

    RightClick(SidebarText("Garden")->GetCenter());
    EXPECT_TRUE(ui_.HasText(IconLabel(kIconPlay, "Resume")));
    ASSERT_TRUE(ui_.ClickText(IconLabel(kIconGear, "Edit")));
    EXPECT_EQ(SelectedCamera, garden);
    ASSERT_TRUE(ui_.WindowDrawn("Camera Settings"));
    EXPECT_EQ(Windows().edit.edited.name, "Garden");
}

TEST_F(LiveSidebar, CamerasWithoutRowsKeepTheirOwnRows) {
    // Cameras added while the database is withdrawn get no stored row, so a row id cannot tell
    // their sidebar entries apart.
    database_->Withdraw();
    const std::shared_ptr<CamPlugin> roof = AddRunning("Roof", "bars");
    const std::shared_ptr<CamPlugin> garden = AddRunning("Garden", "gray");
    database_->Install();
    SelectedCamera = roof;
    ui_.Frame();
    ui_.Click(SidebarText("Garden")->GetCenter());
    EXPECT_EQ(SelectedCamera, garden);
    ui_.Click(SidebarText("Roof")->GetCenter());
    EXPECT_EQ(SelectedCamera, roof);
}

}  // namespace
