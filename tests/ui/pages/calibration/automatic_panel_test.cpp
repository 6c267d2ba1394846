// The "Automatic" tab over the real recalibration service on a temporary
// database: the status rows and candidates, the buttons and their
// confirmations, refusals kept per camera, and how often the service is asked.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/camera_threads.h"
#include "tests/ui/pages/calibration/recalibration_night.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/pages/calibration/automatic_panel.h"
#include "ui/pages/calibration/calibration_page.h"

namespace {

// The real service's calls, counted; it can be told to fail its reads.
class CountingService : public RecalibrationPanelService {
public:
    explicit CountingService(EventRecalibrationService& service) : calls_(service) {}
    EventRecalibrationStatus GetCameraStatus(int camera_id) override {
        ++status_reads;
        if (fail_reads) throw std::runtime_error("database is locked");
        return calls_.GetCameraStatus(camera_id);
    }
    std::vector<CameraAutoCalibrationCandidate> ListRecentNights(int camera_id, int limit) override {
        ++list_reads;
        last_limit = limit;
        return calls_.ListRecentNights(camera_id, limit);
    }
    bool CancelPending(int camera_id, std::string* reason) override {
        ++cancels;
        ThrowIfTold();
        return calls_.CancelPending(camera_id, reason);
    }
    bool Rollback(int camera_id, std::string* reason) override {
        ++rollbacks;
        ThrowIfTold();
        return calls_.Rollback(camera_id, reason);
    }

    int status_reads = 0;
    int list_reads = 0;
    int last_limit = 0;
    int cancels = 0;
    int rollbacks = 0;
    bool fail_reads = false;
    // 1: the actions throw a std::exception; 2: they throw something else.
    int fail_actions = 0;

private:
    void ThrowIfTold() const {
        if (fail_actions == 1) throw std::runtime_error("database is locked");
        if (fail_actions == 2) throw 42;
    }

    RecalibrationServiceCalls calls_;
};

class AutomaticTab : public RecalibrationNightTest {
protected:
    void SetUp() override {
        RecalibrationNightTest::SetUp();
        ui.SetTimeZone("UTC");
        ui.SetDrawInWindow([this] { DrawCalibrationPage(page); });
    }
    void TearDown() override {
        counting.reset();
        RecalibrationNightTest::TearDown();
    }

    // Two cameras with a manual calibration each, in the service and on the page.
    void StartTwoCameras() {
        east = AddRecalCamera();
        west = AddRecalCamera();
        MakeService({east, west});
        east_camera = calibration_rig::AddCamera(east.id, "East");
        west_camera = calibration_rig::AddCamera(west.id, "West");
        counting = std::make_unique<CountingService>(*recal);
        page.automatic.service = counting.get();
    }

    // The text drawn right of `label` on its line.
    std::string RowValue(const std::string& label) const {
        // The status table's label column is the leftmost place the text is drawn.
        const ImRect* box = nullptr;
        const std::vector<ImRect> labels = ui.FindExactText(label);
        for (const ImRect& r : labels)
            if (!box || r.Min.x < box->Min.x) box = &r;
        if (!box) return "<no label>";
        std::string value;
        float best = 1e9f;
        for (const TextRun& run : ui.Texts()) {
            const ImRect r = run.Bounds(0, run.text.size());
            if (std::fabs(r.GetCenter().y - box->GetCenter().y) > 2.0f || r.Min.x <= box->Max.x) continue;
            if (r.Min.x < best) {
                best = r.Min.x;
                value = run.Utf8();
            }
        }
        return value;
    }

    // Lets the panel's once-a-second ask come round.
    void NextSecond() {
        ui.SetTime(ImGui::GetTime() + 1.5);
        ui.Frame();
    }

    UiHarness ui{ImVec2(1280, 800)};
    CalibrationPage page;
    CameraConfig east;
    CameraConfig west;
    std::shared_ptr<CamPlugin> east_camera;
    std::shared_ptr<CamPlugin> west_camera;
    std::unique_ptr<CountingService> counting;
};

TEST_F(AutomaticTab, StatusRowsCandidatesAndButtons) {
    StartTwoCameras();
    const int base_id = recal->GetCameraStatus(east.id).base_calibration_id;
    ui.Frames(2);  // tables fit their columns on their second frame
    ASSERT_TRUE(ui.HasText("East (#" + std::to_string(east.id) + ")"));
    EXPECT_EQ(RowValue("Night"), "--");
    EXPECT_EQ(RowValue("Base"), std::to_string(base_id));
    EXPECT_EQ(RowValue("Processed"), "0");
    EXPECT_EQ(RowValue("Pending"), "--");
    EXPECT_EQ(RowValue("Previous"), "--");
    EXPECT_EQ(RowValue("Report Status"), "--");

    // No pending and no previous calibration: neither button opens a dialog.
    ASSERT_TRUE(ui.ClickText("Cancel Pending"));
    ASSERT_TRUE(ui.ClickText("Rollback Previous"));
    EXPECT_FALSE(ui.AnyPopupOpen());

    const int pending = MakePending(east);
    ASSERT_GE(pending, 0);
    NextSecond();
    const EventRecalibrationStatus status = recal->GetCameraStatus(east.id);
    const struct {
        const char* label;
        std::string value;
    } rows[] = {{"Night", status.night_key},
                {"State", "Pending"},
                {"Base", std::to_string(base_id)},
                {"Solver", status.solver_type},
                {"Processed", "3"},
                {"Qualified", "3"},
                {"Rejected", "0"},
                {"Queued", "0"},
                {"Dropped", "0"},
                {"Selected", std::to_string(status.selected_candidate_id)},
                {"Pending", std::to_string(pending)},
                {"Active", std::to_string(base_id)},
                {"Previous", "--"},
                {"Final Reason", status.last_reason.empty() ? "--" : status.last_reason},
                {"Report Status", status.report_status}};
    for (const auto& row : rows) EXPECT_EQ(RowValue(row.label), row.value) << row.label;

    // The night's candidates, newest first, asked with the limit 100.
    EXPECT_EQ(counting->last_limit, 100);
    const std::vector<ImRect> qualified = ui.FindExactText("Qualified");
    EXPECT_EQ(qualified.size(), 1u + 3u) << "the status label and three candidate rows";
    const auto newest = ui.FindExactText("12");
    const auto oldest = ui.FindExactText("10");
    ASSERT_FALSE(newest.empty());
    ASSERT_FALSE(oldest.empty());
    EXPECT_LT(newest.back().Min.y, oldest.back().Min.y);

    // A pending calibration: rollback stays disabled, cancel asks first.
    ASSERT_TRUE(ui.ClickText("Rollback Previous"));
    EXPECT_FALSE(ui.AnyPopupOpen());
    ASSERT_TRUE(ui.ClickText("Cancel Pending"));
    ASSERT_TRUE(ui.AnyPopupOpen());
    EXPECT_TRUE(ui.HasText("Cancel pending calibration #" + std::to_string(pending) + " for camera East?"));
    ASSERT_TRUE(ui.ClickText("Confirm"));
    EXPECT_EQ(counting->cancels, 1);
    EXPECT_FALSE(ui.AnyPopupOpen());
    ui.Frame();
    EXPECT_EQ(RowValue("Pending"), "--");
    EXPECT_EQ(RowValue("Active"), std::to_string(base_id));
    EXPECT_TRUE(ui.TrMisses().empty()) << ::testing::PrintToString(ui.TrMisses());
}

// The pending calibration becomes active while the dialog is open: the note
// shows, "Confirm" does nothing, "Cancel" forgets the captured id.
TEST_F(AutomaticTab, ConfirmationGoesStaleWhenThePendingIdChanges) {
    StartTwoCameras();
    const int pending = MakePending(east);
    ui.Frame();
    ASSERT_TRUE(ui.ClickText("Cancel Pending"));
    ASSERT_TRUE(ui.AnyPopupOpen());
    EXPECT_FALSE(ui.HasText("Pending calibration changed; close and reopen to confirm."));

    recal->Tick(next_night_time);  // dusk: the pending calibration is activated
    NextSecond();
    ui.Frame();  // the dialog grows to its new line
    EXPECT_TRUE(ui.HasText("Pending calibration changed; close and reopen to confirm."));
    ASSERT_TRUE(ui.ClickText("Confirm"));
    EXPECT_TRUE(ui.AnyPopupOpen());
    EXPECT_EQ(counting->cancels, 0);
    ASSERT_TRUE(ui.ClickText("Cancel"));
    EXPECT_FALSE(ui.AnyPopupOpen());
    EXPECT_EQ(page.automatic.actions[east.id].cancel_target_id, -1);
    EXPECT_EQ(RowValue("Active"), std::to_string(pending));
}

// Confirmed on a status shown before the pending calibration moved on: the
// status read just before the call stops it.
TEST_F(AutomaticTab, ActionActsOnlyOnTheIdStillCurrent) {
    StartTwoCameras();
    const int pending = MakePending(east);
    ui.Frame();
    ASSERT_TRUE(ui.ClickText("Cancel Pending"));
    recal->Tick(next_night_time);
    ASSERT_TRUE(ui.ClickText("Confirm"));  // the tab has not asked again yet
    EXPECT_EQ(counting->cancels, 0);
    EXPECT_EQ(recal->GetCameraStatus(east.id).active_calibration_id, pending);
    EXPECT_EQ(page.automatic.actions[east.id].cancel_target_id, -1);
}

// A refused rollback stays under the buttons of its own camera only, until
// a button is clicked; a successful one clears it and shows the new ids.
TEST_F(AutomaticTab, RefusalIsKeptPerCamera) {
    StartTwoCameras();
    const int base_id = recal->GetCameraStatus(east.id).base_calibration_id;
    const int pending = MakePending(east);
    recal->Tick(next_night_time);
    ui.Frames(2);
    ASSERT_EQ(RowValue("Previous"), std::to_string(base_id));
    const std::string where = " WHERE camera_id = " + std::to_string(east.id);
    {
        std::lock_guard<std::mutex> lock(databaseMutex);
        Storage().Exec("UPDATE camera_calibration_state SET previous_calibration_id = 999999" + where);
    }
    ASSERT_TRUE(ui.ClickText("Rollback Previous"));
    EXPECT_TRUE(ui.HasText("Rollback to previous calibration #" + std::to_string(base_id) + " for camera East?"));
    ASSERT_TRUE(ui.ClickText("Confirm"));
    EXPECT_EQ(counting->rollbacks, 1);
    EXPECT_TRUE(ui.HasText("previous_calibration_not_found"));

    page.session.camera_index = 1;
    ui.Frame();
    EXPECT_FALSE(ui.HasText("previous_calibration_not_found"));
    page.session.camera_index = 0;
    ui.Frame();
    EXPECT_TRUE(ui.HasText("previous_calibration_not_found"));

    {
        std::lock_guard<std::mutex> lock(databaseMutex);
        Storage().Exec("UPDATE camera_calibration_state SET previous_calibration_id = " + std::to_string(base_id) +
                       where);
    }
    ASSERT_TRUE(ui.ClickText("Rollback Previous"));
    EXPECT_FALSE(ui.HasText("previous_calibration_not_found")) << "a click clears it";
    ASSERT_TRUE(ui.ClickText("Confirm"));
    EXPECT_EQ(counting->rollbacks, 2);
    ui.Frame();
    EXPECT_EQ(RowValue("Active"), std::to_string(base_id));
    EXPECT_EQ(RowValue("Previous"), std::to_string(pending));
}

// Asked when the tab opens, on a camera change and after an action; else
// at most once a second.
TEST_F(AutomaticTab, AsksAtMostOnceASecond) {
    StartTwoCameras();
    ui.SetFrameStep(1.0f / 60.0f);
    ui.Frames(120);
    EXPECT_GE(counting->status_reads, 2);
    EXPECT_LE(counting->status_reads, 3);
    EXPECT_EQ(counting->list_reads, counting->status_reads);

    const int before = counting->status_reads;
    page.session.camera_index = 1;
    ui.Frame();
    EXPECT_EQ(counting->status_reads, before + 1);
    EXPECT_TRUE(ui.HasText("West (#" + std::to_string(west.id) + ")"));
}

TEST_F(AutomaticTab, RefreshFailureReplacesTablesAndButtons) {
    StartTwoCameras();
    counting->fail_reads = true;
    ui.Frame();
    EXPECT_TRUE(ui.HasText("Automatic recalibration refresh failed: database is locked"));
    EXPECT_FALSE(ui.HasText("Cancel Pending"));
    counting->fail_reads = false;
    NextSecond();
    EXPECT_TRUE(ui.HasText("Cancel Pending"));
}

// The camera choice follows the runtime list; without a camera or a service
// nothing is asked.
TEST_F(AutomaticTab, CameraChoiceIsRepaired) {
    StartTwoCameras();
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<CamPlugin>> cameras;
        int index;
        int repaired;
    };
    const auto a = east_camera;
    const auto b = west_camera;
    const std::vector<Case> cases = {
        {"past the end", {a, nullptr, b}, 5, 0},
        {"empty entry", {nullptr, nullptr, b}, 1, 2},
        {"only empty entries", {nullptr, nullptr}, 0, -1},
        {"no cameras", {}, 0, -1},
        {"valid", {a, b}, 1, 1},
    };
    for (const Case& c : cases) {
        RuntimeCameras = c.cameras;
        page.session.camera_index = c.index;
        const int asked = counting->status_reads;
        ui.Frame();
        EXPECT_EQ(page.session.camera_index, c.repaired) << c.what;
        if (c.repaired < 0) {
            EXPECT_TRUE(ui.HasText("No camera selected")) << c.what;
            EXPECT_TRUE(ui.HasText("Automatic recalibration service unavailable")) << c.what;
            EXPECT_EQ(counting->status_reads, asked) << c.what;
        }
    }
}

TEST_F(AutomaticTab, CameraChoiceFollowsAReplacedCamera) {
    StartTwoCameras();
    page.session.camera_index = 0;
    ui.Frames(2);
    // Saving East in the camera editor puts a new East object at the end.
    RuntimeCameras.push_back(
        std::make_shared<CamPlugin>(east_camera->Config(), nullptr, StationCfg{}, nullptr, nullptr));
    RuntimeCameras.erase(RuntimeCameras.begin());
    ui.Frame();
    EXPECT_EQ(page.session.camera_index, 1);
    EXPECT_TRUE(ui.HasText("East (#" + std::to_string(east.id) + ")"));
}

// An action that throws leaves the calibrations as they were and says so
// under the buttons, with the reason when there is one.
TEST_F(AutomaticTab, AnActionThatThrowsSaysSo) {
    StartTwoCameras();
    const int base_id = recal->GetCameraStatus(east.id).base_calibration_id;
    const int pending = MakePending(east);
    ui.Frame();
    struct Case {
        const char* name;
        bool rollback;
        int fail;
        const char* message;
    };
    const Case cases[] = {
        {"cancel, std exception", false, 1, "Automatic recalibration action failed: database is locked"},
        {"cancel, other value", false, 2, "Automatic recalibration action failed"},
        {"rollback, std exception", true, 1, "Automatic recalibration action failed: database is locked"},
        {"rollback, other value", true, 2, "Automatic recalibration action failed"},
    };
    bool activated = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rollback && !activated) {
            recal->Tick(next_night_time);  // dusk: the pending one becomes active
            NextSecond();
            activated = true;
        }
        counting->fail_actions = c.fail;
        ASSERT_TRUE(ui.ClickText(c.rollback ? "Rollback Previous" : "Cancel Pending"));
        ASSERT_TRUE(ui.ClickText("Confirm"));
        EXPECT_FALSE(ui.AnyPopupOpen());
        ui.Frame();
        EXPECT_EQ(page.automatic.actions[east.id].message, c.message);
        EXPECT_TRUE(ui.HasText(c.message));
        EXPECT_EQ(page.automatic.actions[east.id].cancel_target_id, -1);
        EXPECT_EQ(page.automatic.actions[east.id].rollback_target_id, -1);
        const EventRecalibrationStatus status = recal->GetCameraStatus(east.id);
        EXPECT_EQ(status.active_calibration_id, activated ? pending : base_id);
        EXPECT_EQ(status.pending_calibration_id, activated ? -1 : pending);
    }
    // It works once the service does.
    counting->fail_actions = 0;
    ASSERT_TRUE(ui.ClickText("Rollback Previous"));
    EXPECT_TRUE(page.automatic.actions[east.id].message.empty()) << "a click clears it";
    ASSERT_TRUE(ui.ClickText("Confirm"));
    ui.Frame();
    EXPECT_EQ(RowValue("Active"), std::to_string(base_id));
    EXPECT_TRUE(page.automatic.actions[east.id].message.empty());
}

}  // namespace
