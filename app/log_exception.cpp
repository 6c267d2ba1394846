#include "app/log_exception.h"

#include <spdlog/spdlog.h>

#include <mutex>
#include <string>

#include "app/database_access.h"

void LogException(const char* context, const std::exception& exception) {
    const char* label = context ? context : "";
    std::lock_guard<std::mutex> lock(DataBaseMutex);
    LastDatabaseError = std::string(label) + ": " + exception.what();
    spdlog::error("{}: {}", label, exception.what());
}
