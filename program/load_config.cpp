#include "program/load_config.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/app_state.h"
#include "app/database_access.h"
#include "app/database_call.h"
#include "app/published_app_config.h"
#include "program/logging.h"
#include "platform/paths.h"
#include "platform/stop_signals.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "store/sql/error.h"

namespace fs = std::filesystem;

namespace {

void CreateFolder(const std::string& path) {
    std::error_code ec;
    fs::create_directories(fs::u8path(path), ec);
    if (ec) throw fs::filesystem_error("create_directories", fs::u8path(path), ec);
}

bool IsExistingFolder(const std::string& path) {
    std::error_code ec;
    fs::file_status status = fs::status(fs::u8path(path), ec);
    if (ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::unknown) {
        throw fs::filesystem_error("status", fs::u8path(path), ec);
    }
    return fs::is_directory(status);
}

}  // namespace

std::shared_ptr<DataBase> OpenDatabaseWaiting(const std::string& path, const DatabaseWaitClock& clock) {
    // A backup tool may hold vt.db for longer than any fixed limit: an
    // unattended station waits for it rather than exit, and says so each minute.
    constexpr std::chrono::minutes kLogEvery{1};
    std::chrono::milliseconds pause(250);
    std::optional<std::chrono::steady_clock::time_point> began;
    auto logged = std::chrono::steady_clock::time_point{};
    for (;;) {
        try {
            auto database = std::make_shared<DataBase>(path);
            if (began) spdlog::info("{}: database free again; starting", "LoadConfig");
            return database;
        } catch (const std::system_error& e) {
            if (!sql::IsBusy(e) || platform::StopSignalReceived() != 0) throw;
            const auto now = clock.now();
            if (!began) {
                began = logged = now;
                spdlog::warn("{}: {}; another program holds the database, start-up waits until it is free",
                             "LoadConfig", e.what());
            } else if (now - logged >= kLogEvery) {
                logged = now;
                spdlog::warn("{}: still waiting for the database, held by another program for {} min", "LoadConfig",
                             std::chrono::duration_cast<std::chrono::minutes>(now - *began).count());
            }
            clock.sleep(pause);
            if (platform::StopSignalReceived() != 0) throw;
            pause = std::min(pause * 2, std::chrono::milliseconds(4000));
        }
    }
}

bool ReadConfigRows() {
    const DatabaseCallResult read = CallDatabase("LoadConfig", [](DataBase& db) {
        // Never reported as success: the reason is in the log, the failure here.
        if (!db.LoadConfigRows(TheAppConfig))
            throw std::runtime_error("configuration rows could not be read; using defaults");
    });
    return read.status == DatabaseCallStatus::kDone;
}

void LoadConfig() {
    // The base folder exists before the database is opened in it, the relative
    // fallback included.
    BaseFolder = platform::BaseFolderFromEnvironment();
    CreateFolder(BaseFolder);
    // The log file is open before the database, so a database that cannot be
    // opened leaves its reason on disk, not only on the console.
    CreateAppLogger(BaseFolder);

    DataBaseOwner.reset();
    DataBaseInstance = nullptr;
    // A backup tool may hold vt.db when a service manager starts the station.
    DataBaseOwner = OpenDatabaseWaiting(BaseFolder + "/vt.db");
    DataBaseInstance = DataBaseOwner.get();
    CalibrationState = std::make_unique<CalibrationStateService>(DataBaseInstance, &DataBaseMutex);

    TheAppConfig.data = BaseFolder + "/data";
    TheAppConfig.memmon.enable = false;

    ReadConfigRows();

    if (!IsExistingFolder(TheAppConfig.data)) {
        TheAppConfig.data = BaseFolder + "/data";
        CreateFolder(TheAppConfig.data);
    }
    PublishAppConfig();
}
