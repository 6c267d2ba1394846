#pragma once
// Errors of the storage layer: std::system_error carrying SQLite's result code.
#include <string>
#include <system_error>

namespace sql {

const std::error_category& SqliteCategory();

// An error with SQLite's result code and the connection's message.
std::system_error StorageError(int code, const std::string& message);

// A read by key that found no row; what() is "Not found".
std::system_error NotFoundError();

bool IsNotFound(const std::system_error& error);

// A UNIQUE or key constraint refused the row.
bool IsConstraint(const std::system_error& error);

// Another connection holds the lock: worth waiting for.
bool IsBusy(const std::system_error& error);

// The file refuses writes for now (read-only, full, I/O): the rows can be
// written later, when the cause is gone.
bool IsWriteRefused(const std::system_error& error);

}  // namespace sql
