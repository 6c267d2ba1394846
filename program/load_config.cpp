#include "program/load_config.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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
#include "store/busy_wait.h"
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

std::shared_ptr<DataBase> OpenDatabaseWaiting(const std::string& path, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::chrono::milliseconds pause(250);
    bool waited = false;
    for (;;) {
        try {
            auto database = std::make_shared<DataBase>(path);
            if (waited) spdlog::info("{}: database free again; starting", "LoadConfig");
            return database;
        } catch (const std::system_error& e) {
            const bool stop = platform::StopSignalReceived() != 0;
            if (!sql::IsBusy(e) || stop || std::chrono::steady_clock::now() + pause >= deadline) throw;
            if (!waited)
                spdlog::warn("{}: {}; another program holds the database, start-up waits up to {} s", "LoadConfig",
                             e.what(), std::chrono::duration_cast<std::chrono::seconds>(wait).count());
            waited = true;
            std::this_thread::sleep_for(pause);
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
    DataBaseOwner = OpenDatabaseWaiting(BaseFolder + "/vt.db", kDatabaseBusyWait);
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
