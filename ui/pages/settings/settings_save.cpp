/*
 * Saves the configuration and its station from inside one EditAppConfig call, so that what the
 * database calls change in `config` is part of the edit.
 */
#include "ui/pages/settings/settings_save.h"

#include <stdexcept>

#include "app/database_call.h"
#include "app/log_exception.h"
#include "app/published_app_config.h"
#include "store/database.h"

void SaveSystemSettings() {
    constexpr const char* kLabel = "UpdateCfg/Station";
    DatabaseCallResult saved;
    // Published with the new row ids and normalised option texts.
    EditAppConfig([&](AppConfig& config) {
        saved = CallDatabase(kLabel, [&](DataBase& db) {
            db.SaveConfig(config);
            db.UpsertStation(config.station);
        });
    });
    // `saved` is set inside the edit, so its status is read after that returns.
    if (saved.status == DatabaseCallStatus::kNoDatabase)
        LogException(kLabel, std::runtime_error("database is not open"));
}
