#include <memory>

#include <gtest/gtest.h>

#include "app/camera_manager.h"
#include "app/camera_threads.h"
#include "program/shutdown_steps.h"
#include "records/camera_config.h"
#include "records/station_cfg.h"

namespace {

// A camera handle left after this step would be destroyed at exit, after its
// plug-in has been unloaded.
TEST(ShutdownUi, ReleasesEveryCameraHandleIncludingTheSelection) {
    std::shared_ptr<CamPlugin> camera = MakeCamPlugin(CameraConfig(), nullptr, StationCfg(), nullptr, nullptr);
    const std::weak_ptr<CamPlugin> watch = camera;
    RuntimeCameras.push_back(camera);
    SelectedCamera = std::move(camera);

    ShutdownUi(nullptr);

    EXPECT_TRUE(RuntimeCameras.empty());
    EXPECT_EQ(SelectedCamera, nullptr);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
