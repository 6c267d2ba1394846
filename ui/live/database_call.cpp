/*
 * Runs a caller's database work under the shared mutex and turns whatever it throws into returned
 * text, keeping the exception until the lock is released.
 */
#include "ui/live/database_call.h"

#include <exception>
#include <mutex>

#include "app/database_access.h"
#include "app/log_exception.h"
#include "store/database.h"

std::string CallDatabase(const char* context, const std::function<void(DataBase&)>& call) {
    if (!DataBaseInstance) return {};
    std::exception_ptr failure;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        try {
            call(*DataBaseInstance);
            // Reached only when `call` returns normally; a throw skips it and leaves the earlier
            // text in place.
            LastDatabaseError.clear();
        } catch (const std::exception& e) {
            failure = std::current_exception();
            text = e.what();
        } catch (...) {
            failure = std::current_exception();
            text = "unknown error";
        }
    }
    // LogException takes DataBaseMutex itself.
    if (failure) LogException(context, failure);
    return text;
}
