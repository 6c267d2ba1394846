#pragma once
// "Save Settings": the config and station rows of the database.

// Stores the settings' config row and its station (inserted the first time,
// updated after); a failure or a closed database is reported as
// "UpdateCfg/Station: ..." in LastDatabaseError and the log.
void SaveSystemSettings();
