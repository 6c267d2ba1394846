// Opening vt.db: schema synchronisation and the recorded column repair.
#include "store/database.h"

#include "store/migration.h"
#include "store/schema.h"

#include <sqlite3.h>

namespace {

// Both connections to the file wait up to 5000 ms for a lock before a call reports busy.
constexpr int kBusyTimeoutMs = 5000;

// The plain second connection the migration marker lives on; closed on every path.
class MigrationConnection {
public:
    explicit MigrationConnection(const std::string& path) {
        const int rc = sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            // A failed open can still hand back a handle that holds the error text, so the text is
            // copied before the close. A destructor does not run when its constructor throws, so
            // the handle is closed here.
            const std::string text = handle_ ? sqlite3_errmsg(handle_) : "no SQLite handle";
            sqlite3_close(handle_);
            handle_ = nullptr;
            throw std::runtime_error("open schema migration connection: " + text);
        }
        sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
    }
    ~MigrationConnection() { sqlite3_close(handle_); }
    MigrationConnection(const MigrationConnection&) = delete;
    MigrationConnection& operator=(const MigrationConnection&) = delete;
    sqlite3* get() const { return handle_; }

private:
    sqlite3* handle_ = nullptr;
};

}  // namespace

DataBase::DataBase(const std::string& path) : storage_(InitStorage(path)) {
    storage_->Open();
    storage_->SetBusyTimeout(kBusyTimeoutMs);

    MigrationConnection migration(path);
    ExecOrThrow(migration.get(),
                "CREATE TABLE IF NOT EXISTS vt_schema_migration(name TEXT PRIMARY KEY,version INTEGER NOT "
                "NULL,columns_mask INTEGER NOT NULL,phase TEXT NOT NULL)",
                "create schema migration marker table");

    MigrationMarker marker = ReadMigrationMarker(migration.get());
    // Must run before SyncSchema, while a missing column can still be told from an existing one.
    const int probed = MaskFromFlags(ProbeMigratedColumns(*storage_));
    // A stored marker wins over the probe: after a stop between SyncSchema and the repair, the
    // probe can give 0 while the marker still holds the mask.
    if (!marker.present && probed != 0) {
        // Written before the schema changes, so an interrupted start repeats the repair.
        StoreMigrationMarker(migration.get(), probed);
        marker = {probed, true};
    }

    storage_->SyncSchema(SchemaTables());

    if (marker.present) {
        storage_->Transaction([&] {
            RepairMigratedColumns(*storage_, FlagsFromMask(marker.columns_mask));
            return true;
        });
        // Cleared last, so a stop before this line repeats the repair at the next start; cells
        // already repaired no longer match it. The name must equal the one StoreMigrationMarker
        // writes.
        ExecOrThrow(migration.get(), "DELETE FROM vt_schema_migration WHERE name='event_recalibration_v1'",
                    "clear schema migration marker");
    }
}

DataBase::~DataBase() = default;
