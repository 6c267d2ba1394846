/*
 * Turns a failure into the LastDatabaseError text and one error-level log line. The exception_ptr
 * form rethrows to recover the message, then calls the other form.
 */
#include "app/log_exception.h"

#include <spdlog/spdlog.h>

#include <stdexcept>
#include <string>

#include "app/database_call.h"

void LogException(const char* context, const std::exception& exception) {
    const char* label = context ? context : "";
    SetDatabaseError(std::string(label) + ": " + exception.what());
    spdlog::error("{}: {}", label, exception.what());
}

void LogException(const char* context, std::exception_ptr failure) {
    // std::rethrow_exception needs a non-null pointer.
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        LogException(context, e);
    } catch (...) {
        LogException(context, std::runtime_error("unknown error"));
    }
}
