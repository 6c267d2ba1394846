/*
 * Both public forms that run a callback go through one private runner, which holds DataBaseMutex
 * around the call and turns a throw into a status, a text and a kept exception_ptr. The lock ends
 * with the runner, so CallDatabase can then report through LogException, which takes the same
 * non-recursive mutex. For that reason a callback must not use the locking functions here itself.
 */
#include "app/database_call.h"

#include <exception>
#include <mutex>

#include "app/database_access.h"
#include "app/log_exception.h"
#include "store/database.h"

namespace {

enum class Failure {
    kRecord = 1,
    kReturn,
};

struct Outcome {
    DatabaseCallResult result;
    std::exception_ptr failure;
};

Outcome Run(const DatabaseCall& call, Failure failure) {
    Outcome out;
    std::lock_guard<std::mutex> lock(DataBaseMutex);
    // The default result goes back: kNoDatabase with an empty error, and LastDatabaseError keeps
    // its text.
    if (DataBaseInstance == nullptr) return out;
    try {
        call(*DataBaseInstance);
        if (failure == Failure::kRecord) LastDatabaseError.clear();
        out.result.status = DatabaseCallStatus::kDone;
    } catch (const std::exception& e) {
        out.result = {DatabaseCallStatus::kFailed, e.what()};
        out.failure = std::current_exception();
    } catch (...) {
        out.result = {DatabaseCallStatus::kFailed, "unknown error"};
        out.failure = std::current_exception();
    }
    return out;
}

}  // namespace

DatabaseCallResult CallDatabase(const char* context, const DatabaseCall& call) {
    Outcome out = Run(call, Failure::kRecord);
    // LogException takes DataBaseMutex itself: Run has let it go.
    LogException(context, out.failure);
    return std::move(out.result);
}

DatabaseCallResult CallDatabase(const char* context, const DatabaseCall& call, std::string& logged_cause) {
    Outcome out = Run(call, Failure::kRecord);
    if (out.result.status == DatabaseCallStatus::kDone) logged_cause.clear();
    if (!out.failure) return std::move(out.result);
    // A repeat still rewrites LastDatabaseError, because a success elsewhere may have cleared it;
    // only the log line is dropped. Failures "locked", "locked", "full" in a row log the first and
    // the third.
    if (out.result.error == logged_cause) {
        SetDatabaseError(std::string(context ? context : "") + ": " + out.result.error);
    } else {
        logged_cause = out.result.error;
        LogException(context, out.failure);
    }
    return std::move(out.result);
}

DatabaseCallResult CallDatabaseUnrecorded(const DatabaseCall& call) {
    return Run(call, Failure::kReturn).result;
}

bool DatabaseIsOpen() {
    return DataBaseInstance != nullptr;
}

std::string DatabaseError() {
    std::lock_guard<std::mutex> lock(DataBaseMutex);
    return LastDatabaseError;
}

void ClearDatabaseError() {
    SetDatabaseError({});
}

void SetDatabaseError(const std::string& text) {
    std::lock_guard<std::mutex> lock(DataBaseMutex);
    LastDatabaseError = text;
}
