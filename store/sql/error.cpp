/*
 * Builds std::system_error values for SQLite failures and missing rows, and later tells them apart
 * by the address of their category, not by its name. Each category is a function-local static with
 * one instance, which is what makes comparing addresses valid.
 */
#include "store/sql/error.h"

#include <sqlite3.h>

namespace sql {
namespace {

class SqliteErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "sqlite"; }
    std::string message(int code) const override { return sqlite3_errstr(code); }
};

class StorageErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "storage"; }
    std::string message(int) const override { return "Not found"; }
};

const StorageErrorCategory& NotFoundCategory() {
    static const StorageErrorCategory category;
    return category;
}

}  // namespace

const std::error_category& SqliteCategory() {
    static const SqliteErrorCategory category;
    return category;
}

std::system_error StorageError(int code, const std::string& message) {
    return std::system_error(std::error_code(code, SqliteCategory()), message);
}

std::system_error NotFoundError() {
    // The value must be non-zero, because an error_code holding 0 tests as "no error".
    return std::system_error(std::error_code(1, NotFoundCategory()));
}

bool IsNotFound(const std::system_error& error) {
    return &error.code().category() == &NotFoundCategory();
}

namespace {
int PrimaryCode(const std::system_error& error) {
    // Extended result codes keep the primary code in their low byte: SQLITE_CONSTRAINT_UNIQUE is
    // 2067, and 2067 & 0xff gives 19, SQLITE_CONSTRAINT. Errors of another category give -1, which
    // matches none of the codes tested below.
    return &error.code().category() == &SqliteCategory() ? (error.code().value() & 0xff) : -1;
}
}  // namespace

bool IsConstraint(const std::system_error& error) {
    return PrimaryCode(error) == SQLITE_CONSTRAINT;
}

bool IsBusy(const std::system_error& error) {
    const int code = PrimaryCode(error);
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

bool IsWriteRefused(const std::system_error& error) {
    const int code = PrimaryCode(error);
    return code == SQLITE_READONLY || code == SQLITE_FULL || code == SQLITE_IOERR || code == SQLITE_CANTOPEN ||
           code == SQLITE_PERM;
}

}  // namespace sql
