#include "ui/pages/settings/settings_save.h"

#include <stdexcept>

#include "app/app_state.h"
#include "app/database_call.h"
#include "app/log_exception.h"
#include "app/published_app_config.h"
#include "store/database.h"

void SaveSystemSettings() {
    constexpr const char* kLabel = "UpdateCfg/Station";
    const DatabaseCallResult saved = CallDatabase(kLabel, [](DataBase& db) {
        db.SaveConfig(TheAppConfig);
        db.UpsertStation(TheAppConfig.station);
    });
    if (saved.status == DatabaseCallStatus::kNoDatabase) {
        LogException(kLabel, std::runtime_error("database is not open"));
        return;
    }
    // The new row ids and normalised option texts.
    PublishAppConfig();
}
