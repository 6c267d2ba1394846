#pragma once
// The one recorded migration, "event_recalibration_v1": a repair of fourteen
// columns that an earlier schema lacked, guarded by a marker row so that an
// interrupted start repeats it.
#include "store/sql/storage.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

struct sqlite3;

struct MigrationMarker {
    int columns_mask = 0;
    bool present = false;
};

constexpr int kMigratedColumnCount = 14;
using MigratedColumnFlags = std::array<bool, kMigratedColumnCount>;

struct MigratedColumn {
    const char* table;
    const char* column;
};
// Bit i of the mask stands for entry i.
const std::array<MigratedColumn, kMigratedColumnCount>& MigratedColumns();

// message = context + ": " + the connection's last error (or "no SQLite handle").
std::runtime_error SqliteError(sqlite3* connection, const std::string& context);
// Runs one statement that returns no rows; throws context + ": " + SQLite's text.
void ExecOrThrow(sqlite3* connection, const std::string& sql, const std::string& context);

MigrationMarker ReadMigrationMarker(sqlite3* connection);
void StoreMigrationMarker(sqlite3* connection, int64_t mask);

bool ColumnExists(sql::Storage& storage, const std::string& table, const std::string& column);
MigratedColumnFlags ProbeMigratedColumns(sql::Storage& storage);
void RepairMigratedColumns(sql::Storage& storage, const MigratedColumnFlags& flags);

int MaskFromFlags(const MigratedColumnFlags& flags);
MigratedColumnFlags FlagsFromMask(int mask);
