/*
 * Finds columns that an existing table lacks, records them as a bit mask in a marker row, and
 * later resets the cells of those columns that hold the column's own name as text. One fixed table
 * drives it all: an entry's position is both its flag index and its mask bit. The caller probes
 * and stores the marker before the schema changes, repairs after them, and then clears the marker.
 * A marker already stored replaces the fresh probe, so an interrupted run can be finished later.
 */
#include "store/migration.h"

#include "store/sql/error.h"
#include "store/sql/schema_sync.h"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

namespace {

// Written to the database and compared on reading, so changing either string makes a pending
// marker unfound or invalid.
constexpr const char* kMarkerName = "event_recalibration_v1";
constexpr const char* kMarkerPhase = "repair_pending";

// Each kind fixes both the SQLite type and the value that a repaired cell receives.
enum class RepairKind { Real1, Int0, IntMinus1, EmptyText, Real0 };

struct RepairEntry {
    MigratedColumn column;
    RepairKind value;
};

// The order is part of the stored format, since bit i of a saved mask means entry i. Moving or
// inserting entries would make a pending marker repair other columns. For example, gamma_est is
// bit 0 and camera_incarnation_id is bit 13.
const std::array<RepairEntry, kMigratedColumnCount>& RepairTable() {
    static const std::array<RepairEntry, kMigratedColumnCount> table{{
        {{"cameraCalibration", "gamma_est"}, RepairKind::Real1},
        {{"cameraCalibration", "auto_generated"}, RepairKind::Int0},
        {{"cameraCalibration", "parent_calibration_id"}, RepairKind::IntMinus1},
        {{"cameraCalibration", "root_fingerprint"}, RepairKind::EmptyText},
        {{"cameraCalibration", "source_kind"}, RepairKind::EmptyText},
        {{"cameraCalibration", "source_event_id"}, RepairKind::IntMinus1},
        {{"cameraCalibration", "source_image_path"}, RepairKind::EmptyText},
        {{"cameraCalibration", "image_width"}, RepairKind::Int0},
        {{"cameraCalibration", "image_height"}, RepairKind::Int0},
        {{"cameraCalibration", "quality_json"}, RepairKind::EmptyText},
        {{"cameraCalibrationMatch", "residual_dx"}, RepairKind::Real0},
        {{"cameraCalibrationMatch", "residual_dy"}, RepairKind::Real0},
        {{"camera_calibration_state", "incarnation_id"}, RepairKind::EmptyText},
        {{"camera_auto_calibration_night", "camera_incarnation_id"}, RepairKind::EmptyText},
    }};
    return table;
}

// Fills parameter 1, the new value; the caller binds parameter 2. The literal's C++ type picks the
// bind overload, so 1.0 is stored as a real and 0 as an integer, subject to the column's affinity.
void BindRepairValue(SQLite::Statement& s, RepairKind kind) {
    switch (kind) {
        case RepairKind::Real1:
            s.bind(1, 1.0);
            break;
        case RepairKind::Real0:
            s.bind(1, 0.0);
            break;
        case RepairKind::Int0:
            s.bind(1, 0);
            break;
        case RepairKind::IntMinus1:
            s.bind(1, -1);
            break;
        case RepairKind::EmptyText:
            s.bind(1, std::string());
            break;
    }
}

// Finalises the statement on every path out of the marker code.
struct StatementGuard {
    // Stays null when prepare fails, and finalising null does nothing.
    sqlite3_stmt* statement = nullptr;
    ~StatementGuard() { sqlite3_finalize(statement); }
};

}  // namespace

// Built once from RepairTable, so the names and the repair values cannot drift apart in order.
const std::array<MigratedColumn, kMigratedColumnCount>& MigratedColumns() {
    static const std::array<MigratedColumn, kMigratedColumnCount> columns = [] {
        std::array<MigratedColumn, kMigratedColumnCount> out{};
        for (int i = 0; i < kMigratedColumnCount; ++i) out[i] = RepairTable()[i].column;
        return out;
    }();
    return columns;
}

// Must be called before another call on the same connection, which could replace the error
// message.
std::runtime_error SqliteError(sqlite3* connection, const std::string& context) {
    return std::runtime_error(context + ": " + (connection ? sqlite3_errmsg(connection) : "no SQLite handle"));
}

namespace {

// The low byte of an extended result code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xff is 5, SQLITE_BUSY.
bool IsBusyCode(int code) {
    return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
}

// A busy or locked file keeps its code, so that the opener can wait for it.
[[noreturn]] void ThrowSqliteError(sqlite3* connection, const std::string& context) {
    const int code = connection ? sqlite3_extended_errcode(connection) : SQLITE_ERROR;
    if (IsBusyCode(code)) throw sql::StorageError(code, context);
    throw SqliteError(connection, context);
}

}  // namespace

// Runs SQL that needs no parameters and whose rows, if any, are ignored. Failures split as in
// ThrowSqliteError: busy or locked gives a StorageError with the code, anything else a
// runtime_error with SQLite's text.
void ExecOrThrow(sqlite3* connection, const std::string& sql, const std::string& context) {
    char* error = nullptr;
    if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return;
    // Copied into a string before sqlite3_free releases the buffer.
    std::string text = error ? error : (connection ? sqlite3_errmsg(connection) : "no SQLite handle");
    sqlite3_free(error);
    const int code = connection ? sqlite3_extended_errcode(connection) : SQLITE_ERROR;
    if (IsBusyCode(code)) throw sql::StorageError(code, context);
    throw std::runtime_error(context + ": " + text);
}

// Returns the pending mask, or an empty marker when no row has the name. The marker table must
// already exist, otherwise the prepare fails and this throws.
MigrationMarker ReadMigrationMarker(sqlite3* connection) {
    StatementGuard guard;
    if (sqlite3_prepare_v2(connection, "SELECT version, columns_mask, phase FROM vt_schema_migration WHERE name=?1", -1,
                           &guard.statement, nullptr) != SQLITE_OK)
        ThrowSqliteError(connection, "prepare schema migration marker");
    // SQLITE_STATIC makes no copy, which is fine for a literal that outlives the statement.
    if (sqlite3_bind_text(guard.statement, 1, kMarkerName, -1, SQLITE_STATIC) != SQLITE_OK)
        ThrowSqliteError(connection, "bind schema migration marker");
    const int rc = sqlite3_step(guard.statement);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) ThrowSqliteError(connection, "read schema migration marker");
    const int version = sqlite3_column_int(guard.statement, 0);
    const int64_t mask64 = sqlite3_column_int64(guard.statement, 1);
    const unsigned char* phaseText = sqlite3_column_text(guard.statement, 2);
    const std::string phase = phaseText ? reinterpret_cast<const char*>(phaseText) : "";
    const auto mask = static_cast<int32_t>(mask64);
    // An unexpected row stops the start instead of guiding a repair. 0x3FFF covers bits 0 to 13,
    // one per entry of RepairTable, so a new entry needs a wider mask here. Zero is refused
    // because a marker is stored only when some column was missing.
    if (version != 1 || phase != kMarkerPhase || mask == 0 || (mask & ~0x3FFF) != 0)
        throw std::runtime_error("invalid event recalibration schema migration marker");
    return {mask, true};
}

// A plain insert: name is the primary key, so storing over an existing marker throws. The version
// and phase written here are the ones ReadMigrationMarker accepts.
void StoreMigrationMarker(sqlite3* connection, int64_t mask) {
    StatementGuard guard;
    if (sqlite3_prepare_v2(connection,
                           "INSERT INTO vt_schema_migration(name, version, columns_mask, phase) VALUES(?1, ?2, ?3, ?4)",
                           -1, &guard.statement, nullptr) != SQLITE_OK)
        ThrowSqliteError(connection, "prepare schema migration marker");
    if (sqlite3_bind_text(guard.statement, 1, kMarkerName, -1, SQLITE_STATIC) != SQLITE_OK ||
        sqlite3_bind_int(guard.statement, 2, 1) != SQLITE_OK ||
        sqlite3_bind_int64(guard.statement, 3, mask) != SQLITE_OK ||
        sqlite3_bind_text(guard.statement, 4, kMarkerPhase, -1, SQLITE_STATIC) != SQLITE_OK)
        ThrowSqliteError(connection, "bind schema migration marker");
    if (sqlite3_step(guard.statement) != SQLITE_DONE) ThrowSqliteError(connection, "store schema migration marker");
}

// An absent table also gives false, so a caller that must tell the two cases apart checks the
// table first.
bool ColumnExists(sql::Storage& storage, const std::string& table, const std::string& column) {
    if (!sql::TableExists(storage.Db(), table)) return false;
    for (const sql::StoredColumn& c : sql::StoredColumns(storage.Db(), table))
        if (c.name == column) return true;
    return false;
}

// A flag is true only when the table exists and the column does not.
MigratedColumnFlags ProbeMigratedColumns(sql::Storage& storage) {
    MigratedColumnFlags flags{};
    for (int i = 0; i < kMigratedColumnCount; ++i) {
        const MigratedColumn& c = MigratedColumns()[i];
        // A missing table is created whole by synchronisation; nothing to repair.
        if (sql::TableExists(storage.Db(), c.table)) flags[i] = !ColumnExists(storage, c.table, c.column);
    }
    return flags;
}

// Needs the flagged columns to exist, so it runs after synchronisation. It opens no transaction
// itself; the caller wraps the loop so that the updates belong together.
void RepairMigratedColumns(sql::Storage& storage, const MigratedColumnFlags& flags) {
    for (int i = 0; i < kMigratedColumnCount; ++i) {
        if (!flags[i]) continue;
        const RepairEntry& entry = RepairTable()[i];
        const std::string table = sql::Quote(entry.column.table);
        const std::string column = sql::Quote(entry.column.column);
        // Only cells whose text equals the column name change: in gamma_est a cell holding
        // 'gamma_est' becomes 1.0, while 2.2 stays. No repair value equals a column name, so a
        // second run finds nothing more to change.
        sql::Guard([&] {
            SQLite::Statement s(storage.Db(),
                                "UPDATE " + table + " SET " + column + " = ? WHERE CAST (" + column + " AS TEXT) = ?");
            BindRepairValue(s, entry.value);
            s.bind(2, std::string(entry.column.column));
            // An UPDATE without RETURNING finishes in one step and yields no row, so a row here is
            // treated as an error.
            if (s.executeStep()) throw sql::StorageError(SQLITE_ROW, "repair update returned a row");
        });
    }
}

// Flags 0 and 2 set give 1 + 4 = 5; no flags give 0, which the caller takes as nothing to record.
int MaskFromFlags(const MigratedColumnFlags& flags) {
    int mask = 0;
    for (int i = 0; i < kMigratedColumnCount; ++i)
        if (flags[i]) mask |= 1 << i;
    return mask;
}

// The inverse of MaskFromFlags: mask 5 sets flags 0 and 2. Higher bits are ignored here;
// ReadMigrationMarker checks the range.
MigratedColumnFlags FlagsFromMask(int mask) {
    MigratedColumnFlags flags{};
    for (int i = 0; i < kMigratedColumnCount; ++i) flags[i] = (mask >> i) & 1;
    return flags;
}
