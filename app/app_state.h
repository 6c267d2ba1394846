#pragma once
// Process-wide state that start-up fills and the rest of the program reads.
#include <atomic>
#include <string>

#include "records/app_config.h"

// The base folder (UTF-8): the database, the log and the data folder live in it.
extern std::string BaseFolder;

// The one configuration. Filled by LoadConfig under DataBaseMutex; edited on
// the UI thread afterwards.
extern AppConfig TheAppConfig;

// The stop signal of the camera bootstrap and meteor worker threads: set once
// the runtime cameras exist, cleared first at shut-down.
extern std::atomic<bool> AppRunning;
