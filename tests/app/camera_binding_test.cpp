// The camera's calibration binding after the recalibration service switched
// it, seen through the real camera manager and the real service: an editor
// save made from the program's older copy of the camera keeps the store's
// binding, reaches the service and leaves the next start undisturbed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "../recalibration/consensus_night.h"
#include "../recalibration/service_fixture.h"
#include "app/published_app_config.h"
#include "sfsolve_fixture.h"
#include "store/night_key.h"
#include "tests/app/camera_rig.h"

namespace {

namespace cn = consensus_night;

bool WaitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// The first time from `t` on, in 10-minute steps, whose night state is `night`.
double NextTime(double t, bool night) {
    while (NightKey(t, cn::Station()).in_night != night) t += 600.0;
    return t;
}

class CameraBinding : public CameraRig {
protected:
    void SetUp() override {
        CameraRig::SetUp();
        solvers_.LoadDirectory(SfsolveFixtureDir());
        ASSERT_FALSE(solvers_.skyfit_solver.empty());
        TheAppConfig.station = cn::Station();
        camera_.name = "East";
        camera_.type = "ONESHOT";
        camera_.device = "gray";
        camera_.width = cn::kWidth;
        camera_.height = cn::kHeight;
        camera_.auto_recalibration.enabled = true;
        {
            std::lock_guard<std::mutex> lock(DataBaseMutex);
            DataBaseInstance->InsertCamera(camera_);
        }
        base_id_ = recal_test::SaveBaseCalibration(*CalibrationState, camera_);
        ASSERT_GE(base_id_, 0);
        TheAppConfig.cameras.push_back(camera_);
        PublishAppConfig();
        LoadCalibrationSnapshot(TheAppConfig.cameras[0]);
    }

    void TearDown() override {
        if (std::shared_ptr<EventRecalibrationService> service = TakeRecalibrationService()) service->Stop(1000);
        CameraRig::TearDown();
    }

    // A service over the program's globals, as start-up makes it.
    std::shared_ptr<EventRecalibrationService> StartService() {
        EventRecalibrationHooks hooks;
        hooks.process_task = [](const EventRecalibrationTask& task, const CalibrationSnapshot&, const StationCfg&,
                                const EventRecalibrationConfig&,
                                SkyFitSolverBackend&) { return recal_test::ServiceTest::Qualified(task); };
        auto service = std::make_shared<EventRecalibrationService>(*CalibrationState, Calibrations,
                                                                   TheAppConfig.station, TheAppConfig.cameras,
                                                                   solvers_.skyfit_solver.begin()->second, "{}", hooks);
        std::string error;
        EXPECT_TRUE(service->Start(&error)) << error;
        ReplaceRecalibrationService(service);
        return service;
    }

    bool Submit(EventRecalibrationService& service, int event_id, double event_time) {
        OptionalQueueReservation reservation = service.TryReserve(camera_.id);
        if (!reservation) return false;
        EventRecalibrationRequest request;
        request.camera_id = camera_.id;
        request.event_id = event_id;
        request.event_time = event_time;
        request.image_path = dir_ / ("event" + std::to_string(event_id) + ".png");
        request.gray = Image(cn::kWidth, cn::kHeight, ImageFormatGray8);
        return service.Submit(*reservation, request);
    }

    PluginManager solvers_;
    CameraConfig camera_;
    int base_id_ = -1;
};

TEST_F(CameraBinding, EditorSaveAfterAnActivationKeepsTheNewCalibration) {
    std::shared_ptr<EventRecalibrationService> service = StartService();
    const double night = NextTime(cn::kNightStart, true) + 1800.0;
    const double day = NextTime(night, false) + 3600.0;
    const double next_night = NextTime(day, true) + 1800.0;

    service->Tick(night);
    ASSERT_EQ(service->GetCameraStatus(camera_.id).state, "Collecting");
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(Submit(*service, 10 + k, night + 900.0 * k));
        ASSERT_TRUE(WaitFor([&] { return service->GetCameraStatus(camera_.id).queued == 0; }));
    }
    service->Tick(day);
    ASSERT_TRUE(WaitFor([&] { return !service->GetCameraStatus(camera_.id).report_status.empty(); }));
    const int pending = service->GetCameraStatus(camera_.id).pending_calibration_id;
    ASSERT_GE(pending, 0);
    service->Tick(next_night);  // dusk: the pending calibration becomes active
    ASSERT_EQ(service->GetCameraStatus(camera_.id).active_calibration_id, pending);
    ASSERT_TRUE(service->TryReserve(camera_.id));

    // The settings page edits its own copy, made before the activation.
    ASSERT_EQ(TheAppConfig.cameras[0].activeCalibrationId, base_id_);
    CameraConfig edited = TheAppConfig.cameras[0];
    edited.auto_recalibration.enabled = false;
    std::string error;
    ASSERT_TRUE(ApplyCameraConfigChange(edited, TheAppConfig.cameras[0], "", &error)) << error;

    EXPECT_FALSE(service->TryReserve(camera_.id)) << "the service kept automatic recalibration on";
    std::optional<CameraConfig> row = CalibrationState->GetCamera(camera_.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->activeCalibrationId, pending);
    EXPECT_FALSE(row->auto_recalibration.enabled);
    EXPECT_EQ(edited.activeCalibrationId, pending);
    EXPECT_EQ(TheAppConfig.cameras[0].activeCalibrationId, pending);
    EXPECT_EQ(PublishedAppConfig()->cameras.at(0).activeCalibrationId, pending);
    ASSERT_EQ(RuntimeCameras.size(), 1u);
    EXPECT_EQ(RuntimeCameras[0]->Config().activeCalibrationId, pending);

    // The next start: the cameras as the database holds them, an empty cache.
    service->Stop(1000);
    TakeRecalibrationService();
    AppConfig stored;
    {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        ASSERT_TRUE(DataBaseInstance->LoadConfigRows(stored));
    }
    TheAppConfig.cameras = stored.cameras;
    Calibrations = std::make_shared<CalibrationStore>();
    for (CameraConfig& camera : TheAppConfig.cameras) LoadCalibrationSnapshot(camera);
    std::shared_ptr<EventRecalibrationService> restarted = StartService();
    const EventRecalibrationStatus status = restarted->GetCameraStatus(camera_.id);
    EXPECT_NE(status.state, "Disabled") << status.last_reason;
    EXPECT_EQ(status.base_calibration_id, pending);
}

}  // namespace
