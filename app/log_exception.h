#pragma once
// The one way failures of database and UI operations are reported.
#include <exception>

// Records "<context>: <what>" in LastDatabaseError and logs it at error level.
// Takes DataBaseMutex: callers must not hold it (CallDatabase reports after
// letting it go).
void LogException(const char* context, const std::exception& exception);
// The same for a failure caught with `catch (...)`; null does nothing.
void LogException(const char* context, std::exception_ptr failure);
