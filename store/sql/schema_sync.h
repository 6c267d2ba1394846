#pragma once
// What schema synchronisation finds and does for one table.
#include "store/sql/table.h"

#include <SQLiteCpp/Database.h>

#include <string>
#include <vector>

namespace sql {

// One column as the file has it (PRAGMA table_xinfo).
struct StoredColumn {
    std::string name;
    std::string type;
    bool notNull = false;
    std::string defaultValue;  // as SQLite keeps it, without parentheses; empty for none
    bool hasDefault = false;
    bool primaryKey = false;
};

enum class SyncAction { Create, None, AddColumns, Rebuild };

struct SyncPlan {
    SyncAction action = SyncAction::None;
    std::vector<const ColumnDef*> added;  // for AddColumns
    std::vector<std::string> shared;      // for Rebuild: columns both forms have
    // Columns the definition does not know (a newer program's): kept as
    // they are, also through a rebuild.
    std::vector<StoredColumn> unknown;
    std::string reason;  // why a rebuild is needed, for the log
};

bool TableExists(SQLite::Database& db, const std::string& table);
std::vector<StoredColumn> StoredColumns(SQLite::Database& db, const std::string& table);
// The columns of the table's UNIQUE constraint, empty when it has none.
std::vector<std::string> StoredUnique(SQLite::Database& db, const std::string& table);

// The stored text of the table's indexes that the definition does not
// declare (a newer program's); a rebuild puts them back.
std::vector<std::string> UnknownIndexes(SQLite::Database& db, const TableDef& def);

SyncPlan PlanSync(const TableDef& def, bool exists, const std::vector<StoredColumn>& stored,
                  const std::vector<std::string>& storedUnique);

}  // namespace sql
