#include "app/program/load_config.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/app_state.h"
#include "app/database_access.h"
#include "app/log_exception.h"
#include "app/published_app_config.h"
#include "app/program/logging.h"
#include "platform/paths.h"
#include "store/calibration_state_service.h"
#include "store/database.h"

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

bool ReadConfigRows(DataBase* database) {
    if (!database) return false;
    try {
        std::unique_lock<std::mutex> lock(DataBaseMutex);
        if (database->LoadConfigRows(TheAppConfig)) {
            LastDatabaseError.clear();
            return true;
        }
        // Never reported as success: the reason is in the log, the failure here.
        LastDatabaseError = "LoadConfig: configuration rows could not be read";
        spdlog::error("{}: {}", "LoadConfig", "configuration rows could not be read; using defaults");
    } catch (const std::exception& e) {
        LogException("LoadConfig", e);
    }
    return false;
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
    DataBaseOwner = std::make_shared<DataBase>(BaseFolder + "/vt.db");
    DataBaseInstance = DataBaseOwner.get();
    CalibrationState = std::make_unique<CalibrationStateService>(DataBaseInstance, &DataBaseMutex);

    TheAppConfig.data = BaseFolder + "/data";
    TheAppConfig.memmon.enable = false;

    ReadConfigRows(DataBaseInstance);

    if (!IsExistingFolder(TheAppConfig.data)) {
        TheAppConfig.data = BaseFolder + "/data";
        CreateFolder(TheAppConfig.data);
    }
    PublishAppConfig();
}
