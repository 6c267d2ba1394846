#pragma once
// The process-wide state the camera manager and the one-shot capture use,
// set up over a temporary base folder, a real database and the fixture
// camera plug-in, and torn down afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "app/app_state.h"
#include "app/camera_manager.h"
#include "app/camera_threads.h"
#include "app/database_access.h"
#include "app/mask_registry.h"
#include "app/output_registry.h"
#include "app/services.h"
#include "astro/calibration_store.h"
#include "plugins/host/plugin_manager.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"

class CameraRig : public ::testing::Test {
protected:
    void SetUp() override {
        BaseFolder = dir_ / "vt";
        std::filesystem::create_directories(BaseFolder);
        TheAppConfig = AppConfig();
        TheAppConfig.data = dir_ / "vt/data";
        Plugins = std::make_unique<PluginManager>();
        Plugins->LoadDirectory(VT_ONESHOT_CAMERA_DIR);
        ASSERT_NE(FindPluginEntry(Plugins->camera, "ONESHOT"), nullptr);
        database_.emplace(BaseFolder);
        CalibrationState = std::make_unique<CalibrationStateService>(database_->get(), &DataBaseMutex);
        Calibrations = std::make_shared<CalibrationStore>();
        ledger_ = dir_ / "ledger.txt";
        setenv("VT_FIXTURE_CAM_LEDGER", ledger_.c_str(), 1);
    }

    void TearDown() override {
        AppRunning = false;
        EndCameraRetries(nullptr);
        for (const auto& camera : RuntimeCameras) {
            if (!camera) continue;
            camera->RequestStop();
            camera->Stop(false);
        }
        RuntimeCameras.clear();
        // The registries are process-wide: leave them as the test found them.
        for (const CameraConfig& c : TheAppConfig.cameras) {
            CameraOutputs().EraseLive(c.id);
            MaskSnapshots().Erase(c.id);
        }
        SelectedCamera.reset();
        unsetenv("VT_FIXTURE_CAM_LEDGER");
        Calibrations.reset();
        CalibrationState.reset();
        database_.reset();
        Plugins.reset();
        TheAppConfig = AppConfig();
        BaseFolder.clear();
    }

    // A small one-shot camera with a calibration, stored and configured as
    // start-up finds it; `config` gets its stored id.
    static void StoreCamera(CameraConfig& config, const std::string& name) {
        config.name = name;
        config.type = "ONESHOT";
        config.device = "bgr";
        config.width = 32;
        config.height = 24;
        config.calibEnabled = true;
        config.activeCalibrationId = 5;
        {
            std::lock_guard<std::mutex> lock(DataBaseMutex);
            DataBaseInstance->InsertCamera(config);
        }
        TheAppConfig.cameras.push_back(config);
    }

    // The camera's row as the database holds it now.
    static CameraConfig StoredRow(int32_t id) {
        AppConfig stored;
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        DataBaseInstance->LoadConfigRows(stored);
        for (const CameraConfig& c : stored.cameras)
            if (c.id == id) return c;
        ADD_FAILURE() << "no row for camera " << id;
        return {};
    }

    // The fixture camera's calls so far (c o s t l d per create, open, start,
    // stop, close, destroy); reading empties the record.
    std::string TakeLedger() {
        std::ifstream in(ledger_);
        std::stringstream text;
        text << in.rdbuf();
        std::filesystem::remove(ledger_);
        return text.str();
    }

    TempDir dir_;
    std::optional<TempDatabase> database_;
    std::string ledger_;
};
