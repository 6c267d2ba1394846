/*
 * Brings the tables of a database into line with their definitions while keeping the stored rows
 * and the columns a definition lacks. Storage::SyncSchema reads a table's columns and UNIQUE list
 * from SQLite, PlanSync compares them with the definition without touching the database, and the
 * plan selects creating, adding columns, copying into a new table, or nothing. Indexes are created
 * last, because dropping the old table during a copy removes them.
 */
#include "store/sql/schema_sync.h"

#include "store/sql/storage.h"

#include <SQLiteCpp/Statement.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

namespace sql {
namespace {

std::string Upper(std::string text) {
    // The cast to unsigned char matters: std::toupper is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool SameColumn(const ColumnDef& want, const StoredColumn& have) {
    if (Upper(have.type) != TypeName(want.type) || !have.notNull || have.primaryKey != want.primaryKey) return false;
    if (want.primaryKey) return true;
    return have.hasDefault && have.defaultValue == want.defaultLiteral;
}

// The copy expression of a shared column: old NULLs take the new default, so
// a column that became NOT NULL keeps its rows.
std::string CopyExpression(const ColumnDef& c) {
    if (c.primaryKey) return Quote(c.name);
    return "COALESCE(" + Quote(c.name) + ", " + c.defaultLiteral + ")";
}

// A column we cannot fill (NOT NULL without a default) would refuse every
// insert of ours; it keeps its values but accepts NULL.
bool Fillable(const StoredColumn& c) {
    return !c.notNull || c.hasDefault;
}

// The definition's form plus the columns it does not know, as they were.
std::string RebuiltCreateSql(const TableDef& def, const std::string& name, const std::vector<StoredColumn>& unknown) {
    // Starts from the definition's own CREATE statement and splices the unknown columns into its
    // text. A stored TEXT column note with default 'x' and NOT NULL adds: , "note" TEXT DEFAULT
    // ('x') NOT NULL.
    std::string sql = def.CreateSql(name);
    std::string extra;
    for (const StoredColumn& c : unknown) {
        extra += ", " + Quote(c.name) + (c.type.empty() ? "" : " " + c.type);
        if (c.hasDefault) extra += " DEFAULT (" + c.defaultValue + ")";
        if (c.notNull && c.hasDefault) extra += " NOT NULL";
    }
    // Column definitions go before the table constraints.
    const size_t at = def.unique.empty() ? sql.size() - 1 : sql.rfind(", UNIQUE (");
    // Without a UNIQUE list the insertion point is just before the last character, so CreateSql
    // must end with the closing parenthesis and nothing after it.
    return sql.insert(at, extra);
}

// SQLite cannot alter a column's type or constraints in place, so the rows move to a new table
// that then takes the old name. The steps share one transaction because the old table is dropped
// along the way.
void Rebuild(Storage& storage, const TableDef& def, const SyncPlan& plan, const std::vector<std::string>& indexes) {
    const std::string backup = def.name + "_backup";
    storage.Transaction([&] {
        storage.Exec("DROP TABLE IF EXISTS " + Quote(backup));
        storage.Exec(RebuiltCreateSql(def, backup, plan.unknown));
        std::string names;
        std::string values;
        // Names and values grow in step, so position n of the column list always matches position
        // n of the SELECT. Columns new to the definition are left out of both and take their
        // DEFAULT.
        for (const std::string& name : plan.shared) {
            names += (names.empty() ? "" : ", ") + Quote(name);
            values += (values.empty() ? "" : ", ") + CopyExpression(*def.Find(name));
        }
        for (const StoredColumn& c : plan.unknown) {
            names += (names.empty() ? "" : ", ") + Quote(c.name);
            values += (values.empty() ? "" : ", ") + Quote(c.name);
        }
        if (!names.empty())
            storage.Exec("INSERT INTO " + Quote(backup) + " (" + names + ") SELECT " + values + " FROM " +
                         Quote(def.name));
        storage.Exec("DROP TABLE " + Quote(def.name));
        storage.Exec("ALTER TABLE " + Quote(backup) + " RENAME TO " + Quote(def.name));
        // These statements name the original table, so they can run only after the rename.
        for (const std::string& index : indexes) storage.Exec(index);
        return true;
    });
}

std::string JoinNames(const std::vector<StoredColumn>& columns) {
    std::string names;
    for (const StoredColumn& c : columns) names += (names.empty() ? "" : ", ") + c.name;
    return names;
}

}  // namespace

bool TableExists(SQLite::Database& db, const std::string& table) {
    return Guard([&] {
        SQLite::Statement s(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
        s.bind(1, table);
        return s.executeStep() && s.getColumn(0).getInt64() > 0;
    });
}

std::vector<StoredColumn> StoredColumns(SQLite::Database& db, const std::string& table) {
    return Guard([&] {
        std::vector<StoredColumn> columns;
        SQLite::Statement s(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_xinfo(?)");
        s.bind(1, table);
        while (s.executeStep()) {
            StoredColumn c;
            c.name = s.getColumn(0).getString();
            c.type = s.getColumn(1).getString();
            c.notNull = s.getColumn(2).getInt() != 0;
            c.hasDefault = !s.getColumn(3).isNull();
            // A NULL default reads as an empty string here, so hasDefault is what separates "no
            // default" from a real one.
            c.defaultValue = s.getColumn(3).getString();
            // SQLite reports the column's 1-based position within the key, so 2 also means a key
            // column in a composite key.
            c.primaryKey = s.getColumn(4).getInt() != 0;
            columns.push_back(std::move(c));
        }
        return columns;
    });
}

std::vector<std::string> StoredUnique(SQLite::Database& db, const std::string& table) {
    return Guard([&] {
        std::string index;
        {
            // Origin 'u' selects indexes made by a UNIQUE constraint, leaving out those of the
            // primary key and of CREATE INDEX.
            SQLite::Statement s(db, "SELECT name FROM pragma_index_list(?) WHERE origin = 'u'");
            s.bind(1, table);
            if (s.executeStep()) index = s.getColumn(0).getString();
        }
        std::vector<std::string> columns;
        if (index.empty()) return columns;
        // The order matters because the caller compares lists element by element: (a, b) and (b,
        // a) count as different constraints.
        SQLite::Statement s(db, "SELECT name FROM pragma_index_info(?) ORDER BY seqno");
        s.bind(1, index);
        while (s.executeStep()) columns.push_back(s.getColumn(0).getString());
        return columns;
    });
}

std::vector<std::string> UnknownIndexes(SQLite::Database& db, const TableDef& def) {
    return Guard([&] {
        std::vector<std::string> indexes;
        // Automatic indexes (UNIQUE, key) have no text and come back with the table.
        SQLite::Statement s(db,
                            "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql "
                            "IS NOT NULL ORDER BY name");
        s.bind(1, def.name);
        while (s.executeStep()) {
            const std::string name = s.getColumn(0).getString();
            const bool known = std::any_of(def.indexes.begin(), def.indexes.end(),
                                           [&](const IndexDef& index) { return index.name == name; });
            if (!known) indexes.push_back(s.getColumn(1).getString());
        }
        return indexes;
    });
}

// Sorts stored columns into shared and unknown, then finds the missing ones. The added entries
// point into def.columns, so the definition must outlive the plan.
SyncPlan PlanSync(const TableDef& def, bool exists, const std::vector<StoredColumn>& stored,
                  const std::vector<std::string>& storedUnique) {
    SyncPlan plan;
    if (!exists) {
        plan.action = SyncAction::Create;
        return plan;
    }
    // The collected text is also the decision: any reason at all forces a rebuild, and several are
    // joined with "; " for the log.
    auto because = [&](const std::string& why) { plan.reason += (plan.reason.empty() ? "" : "; ") + why; };
    if (storedUnique != def.unique) because("its UNIQUE constraint differs");
    for (const StoredColumn& have : stored) {
        const ColumnDef* want = def.Find(have.name);
        if (!want) {
            // A newer program's column: kept, unless it would refuse our inserts.
            if (!Fillable(have)) because("column '" + have.name + "' is NOT NULL without a default");
            plan.unknown.push_back(have);
            continue;
        }
        plan.shared.push_back(have.name);
        if (!SameColumn(*want, have)) because("column '" + have.name + "' changed");
    }
    for (const ColumnDef& want : def.columns) {
        const bool present =
            std::any_of(stored.begin(), stored.end(), [&](const StoredColumn& c) { return c.name == want.name; });
        if (present) continue;
        // A missing key column goes through a rebuild, since ALTER TABLE cannot add a PRIMARY KEY
        // column.
        if (want.primaryKey) because("key column '" + want.name + "' is missing");
        plan.added.push_back(&want);
    }
    // Rebuild wins over AddColumns because the new table is created from the full definition and
    // so already has the missing columns. Unknown columns that accept our inserts cause no action
    // by themselves.
    if (!plan.reason.empty())
        plan.action = SyncAction::Rebuild;
    else if (!plan.added.empty())
        plan.action = SyncAction::AddColumns;
    return plan;
}

void Storage::SyncSchema(const std::vector<const TableDef*>& tables) {
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
        const TableDef& def = **it;
        const bool exists = TableExists(Db(), def.name);
        const SyncPlan plan = exists ? PlanSync(def, true, StoredColumns(Db(), def.name), StoredUnique(Db(), def.name))
                                     : PlanSync(def, false, {}, {});
        switch (plan.action) {
            case SyncAction::Create:
                Exec(def.CreateSql());
                break;
            case SyncAction::AddColumns:
                // One transaction covers all the new columns. SQLite accepts a NOT NULL column on
                // an existing table only with a non-NULL default, which also fills the rows
                // already there.
                Transaction([&] {
                    for (const ColumnDef* c : plan.added)
                        Exec("ALTER TABLE " + Quote(def.name) + " ADD COLUMN " + Quote(c->name) + " " +
                             TypeName(c->type) + " DEFAULT (" + c->defaultLiteral + ") NOT NULL");
                    return true;
                });
                break;
            case SyncAction::Rebuild: {
                // Must be read before Rebuild, because dropping the table also removes its index
                // entries from sqlite_master.
                const std::vector<std::string> indexes = UnknownIndexes(Db(), def);
                spdlog::warn("Schema: rebuilding table '{}': {}", def.name, plan.reason);
                Rebuild(*this, def, plan, indexes);
                break;
            }
            // The index loop below runs even when nothing changed, so its statements must tolerate
            // an index that already exists.
            case SyncAction::None:
                break;
        }
        if (!plan.unknown.empty())
            spdlog::info("Schema: table '{}' keeps columns this version does not know: {}", def.name,
                         JoinNames(plan.unknown));
        // A rebuild drops the table's indexes with it; put back any that are missing.
        for (const IndexDef& index : def.indexes) Exec(index.CreateSql(def.name));
    }
}

}  // namespace sql
