#pragma once
// The recalibration service over a temporary database, with a finished night
// for the page to show.
#include "app/camera_threads.h"
#include "tests/recalibration/service_fixture.h"
#include "tests/ui/pages/calibration/calibration_rig.h"

class RecalibrationNightTest : public recal_test::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        calibration_rig::Clear();
    }
    void TearDown() override {
        calibration_rig::Clear();
        ServiceTest::TearDown();
    }

    // A night of `events` qualified events, then dawn; the pending calibration.
    int MakePending(const CameraConfig& camera, int events = 3) {
        recal->Tick(night_time);
        for (int k = 0; k < events; ++k) {
            EXPECT_TRUE(SubmitEvent(camera.id, 10 + k, night_time + 900.0 * k));
            EXPECT_TRUE(WaitFor([&] { return recal->GetCameraStatus(camera.id).queued == 0; }));
        }
        recal->Tick(day_time);
        EXPECT_TRUE(WaitFor([&] { return recal->GetCameraStatus(camera.id).state == "Pending"; }));
        EXPECT_TRUE(WaitFor([&] { return !recal->GetCameraStatus(camera.id).report_status.empty(); }));
        return recal->GetCameraStatus(camera.id).pending_calibration_id;
    }
};
