// Base snapshots built from a camera's active calibration row.
#include "tests/store/calstate_fixture.h"

#include <thread>

using namespace calstate_test;

TEST_F(CalibrationStateTest, BaseSnapshotFromActiveRow) {
    CameraConfig camera = AddCamera();
    const CalibrationSnapshot saved = AddCalibratedCamera(camera);
    CalibrationSnapshot out;
    // A leftover text shows that success clears the error string.
    std::string error = "stale";
    ASSERT_TRUE(service.BuildBaseSnapshot(camera, StationCfg{}, &out, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(out.calibration_id, saved.calibration_id);
    EXPECT_EQ(out.root_fingerprint, saved.root_fingerprint);

    // The recalibration worker builds it off the main thread.
    CalibrationSnapshot fromWorker;
    // Passing a null error pointer is allowed. The join must come before the result is read,
    // because the thread writes into a local of this test.
    std::thread worker([&] { service.BuildBaseSnapshot(camera, StationCfg{}, &fromWorker, nullptr); });
    worker.join();
    EXPECT_EQ(fromWorker.root_fingerprint, out.root_fingerprint);

    // Each copy breaks one thing: no active id, an id without a row, or a width unlike the stored
    // calibration's.
    CameraConfig none = camera;
    none.activeCalibrationId = -1;
    CameraConfig gone = camera;
    gone.activeCalibrationId = 999;
    CameraConfig otherSize = camera;
    otherSize.width = 1280;
    const struct {
        CameraConfig camera;
        CalibrationSnapshot* out;
        const char* error;
    } cases[] = {
        {camera, nullptr, "no active formal calibration"},
        {none, &out, "no active formal calibration"},
        {gone, &out, "calibration_not_found"},
        {otherSize, &out, "calibration image dimensions do not match camera"},
    };
    // A null output pointer gives the same text as a camera without an active calibration, even
    // though this camera has one.
    for (const auto& c : cases) {
        EXPECT_FALSE(service.BuildBaseSnapshot(c.camera, StationCfg{}, c.out, &error));
        EXPECT_EQ(error, c.error);
    }
}
