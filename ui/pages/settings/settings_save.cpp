#include "ui/pages/settings/settings_save.h"

#include <mutex>
#include <stdexcept>

#include "app/app_state.h"
#include "app/database_access.h"
#include "app/log_exception.h"
#include "app/published_app_config.h"
#include "store/database.h"

void SaveSystemSettings() {
    constexpr const char* kLabel = "UpdateCfg/Station";
    if (!DataBaseInstance) {
        LogException(kLabel, std::runtime_error("database is not open"));
        return;
    }
    try {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        DataBaseInstance->SaveConfig(TheAppConfig);
        DataBaseInstance->UpsertStation(TheAppConfig.station);
        LastDatabaseError.clear();
    } catch (const std::exception& e) {
        // The guard has released DataBaseMutex; LogException takes it.
        LogException(kLabel, e);
    }
    // The new row ids and normalised option texts.
    PublishAppConfig();
}
