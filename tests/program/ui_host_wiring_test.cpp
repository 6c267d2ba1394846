// The interface reads the program's figures through the host start-up registers.
#include <mutex>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/camera_threads.h"
#include "app/database_access.h"
#include "program/load_config.h"
#include "program/ui_host_wiring.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "ui/ui_host.h"

namespace {

// Each test starts with a freshly made host and ends with the process-wide cameras, configuration
// and database emptied, so no test sees what another left behind.
class UiHostWiringTest : public ::testing::Test {
protected:
    void SetUp() override { SetUiHost(MakeUiHost()); }
    // The host is replaced first, then the globals its figures come from are emptied.
    // DataBaseInstance is nulled together with its owner so that no later test reaches this test's
    // database.
    void TearDown() override {
        SetUiHost(UiHost{});
        RuntimeCameras.clear();
        TheAppConfig = AppConfig{};
        CalibrationState.reset();
        DataBaseOwner.reset();
        DataBaseInstance = nullptr;
    }

    // The null collaborators are enough here because only the detecting flag is read.
    static std::shared_ptr<CamPlugin> Camera(const char* name, bool detecting) {
        CameraConfig config;
        config.name = name;
        auto camera = std::make_shared<CamPlugin>(config, nullptr, StationCfg{}, nullptr, nullptr);
        camera->SetDetecting(detecting);
        return camera;
    }
};

TEST_F(UiHostWiringTest, NavigationBarCountsTheDetectingRuntimeCameras) {
    EXPECT_EQ(DetectingCameraCount(), 0);
    // One camera is off and one entry is null; both must be skipped, which leaves north and east,
    // so 2.
    RuntimeCameras = {Camera("north", true), Camera("south", false), nullptr, Camera("east", true)};
    EXPECT_EQ(DetectingCameraCount(), 2);
    RuntimeCameras[1]->SetDetecting(true);
    EXPECT_EQ(DetectingCameraCount(), 3) << "read afresh every frame";
}

TEST_F(UiHostWiringTest, StoredFontScaleReachesTheInterface) {
    TempDir dir;
    ScopedEnv env;
    env.Set("USERPROFILE", dir / "profile");
    env.Set("HOME", std::nullopt);
    ASSERT_NO_THROW(LoadConfig());
    EXPECT_FLOAT_EQ(ConfiguredFontScale(), 0.0f) << "no stored scale: follow the monitor";
    {
        // The save goes through the shared database, so it holds the database mutex.
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        TheAppConfig.font_scale = 1.5f;
        DataBaseInstance->SaveConfig(TheAppConfig);
    }
    // Wiping the configuration in memory proves that the 1.5 comes back from the database.
    TheAppConfig = AppConfig{};
    ASSERT_NO_THROW(LoadConfig());
    EXPECT_FLOAT_EQ(ConfiguredFontScale(), 1.5f);
}

}  // namespace
