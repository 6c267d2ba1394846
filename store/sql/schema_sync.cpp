#include "store/sql/schema_sync.h"

#include "store/sql/storage.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cctype>

namespace sql {
namespace {

std::string Upper(std::string text) {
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

void Rebuild(Storage& storage, const TableDef& def, const std::vector<std::string>& shared) {
    const std::string backup = def.name + "_backup";
    storage.Transaction([&] {
        storage.Exec("DROP TABLE IF EXISTS " + Quote(backup));
        storage.Exec(def.CreateSql(backup));
        if (!shared.empty()) {
            std::string names;
            std::string values;
            for (const std::string& name : shared) {
                names += (names.empty() ? "" : ", ") + Quote(name);
                values += (values.empty() ? "" : ", ") + CopyExpression(*def.Find(name));
            }
            storage.Exec("INSERT INTO " + Quote(backup) + " (" + names + ") SELECT " + values + " FROM " +
                         Quote(def.name));
        }
        storage.Exec("DROP TABLE " + Quote(def.name));
        storage.Exec("ALTER TABLE " + Quote(backup) + " RENAME TO " + Quote(def.name));
        return true;
    });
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
            c.defaultValue = s.getColumn(3).getString();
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
            SQLite::Statement s(db, "SELECT name FROM pragma_index_list(?) WHERE origin = 'u'");
            s.bind(1, table);
            if (s.executeStep()) index = s.getColumn(0).getString();
        }
        std::vector<std::string> columns;
        if (index.empty()) return columns;
        SQLite::Statement s(db, "SELECT name FROM pragma_index_info(?) ORDER BY seqno");
        s.bind(1, index);
        while (s.executeStep()) columns.push_back(s.getColumn(0).getString());
        return columns;
    });
}

SyncPlan PlanSync(const TableDef& def, bool exists, const std::vector<StoredColumn>& stored,
                  const std::vector<std::string>& storedUnique) {
    SyncPlan plan;
    if (!exists) {
        plan.action = SyncAction::Create;
        return plan;
    }
    bool rebuild = storedUnique != def.unique;
    for (const StoredColumn& have : stored) {
        const ColumnDef* want = def.Find(have.name);
        if (!want) {
            rebuild = true;  // a column the definition no longer has
            continue;
        }
        plan.shared.push_back(have.name);
        if (!SameColumn(*want, have)) rebuild = true;
    }
    for (const ColumnDef& want : def.columns) {
        const bool present =
            std::any_of(stored.begin(), stored.end(), [&](const StoredColumn& c) { return c.name == want.name; });
        if (present) continue;
        if (want.primaryKey) rebuild = true;
        plan.added.push_back(&want);
    }
    if (rebuild)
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
                Transaction([&] {
                    for (const ColumnDef* c : plan.added)
                        Exec("ALTER TABLE " + Quote(def.name) + " ADD COLUMN " + Quote(c->name) + " " +
                             TypeName(c->type) + " DEFAULT (" + c->defaultLiteral + ") NOT NULL");
                    return true;
                });
                break;
            case SyncAction::Rebuild:
                Rebuild(*this, def, plan.shared);
                break;
            case SyncAction::None:
                break;
        }
        // A rebuild drops the table's indexes with it; put back any that are missing.
        for (const IndexDef& index : def.indexes) Exec(index.CreateSql(def.name));
    }
}

}  // namespace sql
