/*
 * Builds SQL text from table definitions and runs it on one SQLite connection. The column order of
 * a definition ties the text to the values: the builders here write placeholders in the order in
 * which the record binders of the header number them. Exceptions of the SQLite wrapper that pass
 * through Guard leave as StorageError. Prepared write statements belong to the connection, so they
 * are dropped before it is closed. Open has to succeed before any call that goes through Db().
 */
#include "store/sql/storage.h"

#include <sqlite3.h>

namespace sql {

void BindArgs(SQLite::Statement& statement, const std::vector<Value>& args, int first) {
    int index = first;
    for (const Value& v : args) {
        switch (v.kind) {
            case Value::Kind::Integer:
                statement.bind(index, v.integer);
                break;
            case Value::Kind::Real:
                statement.bind(index, v.real);
                break;
            case Value::Kind::Text:
                statement.bind(index, v.text);
                break;
        }
        ++index;
    }
}

// Placeholders come in a fixed order: those inside the condition, then limit, then offset.
// QueryArgs appends its values in the same order, so the two must change together.
std::string SelectSql(const TableDef& def, const Query& query) {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < def.columns.size(); ++i)
        sql += (i ? ", " : "") + Quote(def.name) + "." + Quote(def.columns[i].name);
    sql += " FROM " + Quote(def.name);
    if (!query.where.empty()) sql += " WHERE " + query.where;
    if (!query.orderBy.empty()) sql += " ORDER BY " + query.orderBy;
    // SQLite takes OFFSET only after LIMIT, so an offset alone still writes both. With offset 20
    // and no limit, QueryArgs supplies -1 and 20, and SQLite reads a negative limit as no limit.
    if (query.limit || query.offset) sql += " LIMIT ?";
    if (query.offset) sql += " OFFSET ?";
    return sql;
}

std::string InsertSql(const TableDef& def, bool withKey, const char* verb) {
    std::string names;
    std::string marks;
    for (const ColumnDef& c : def.columns) {
        if (c.primaryKey && !withKey) continue;
        names += (names.empty() ? "" : ", ") + Quote(c.name);
        marks += marks.empty() ? "?" : ", ?";
    }
    return std::string(verb) + " INTO " + Quote(def.name) + " (" + names + ") VALUES (" + marks + ")";
}

// The key's placeholder comes last wherever the key stands in the definition; Storage::Update
// binds the other columns first and the key after them. The definition needs a key column, or the
// condition has no name.
std::string UpdateSql(const TableDef& def) {
    std::string sets;
    std::string key;
    for (const ColumnDef& c : def.columns) {
        if (c.primaryKey)
            key = Quote(c.name);
        else
            sets += (sets.empty() ? "" : ", ") + Quote(c.name) + " = ?";
    }
    return "UPDATE " + Quote(def.name) + " SET " + sets + " WHERE " + key + " = ?";
}

Storage::Storage(std::string path) : path_(std::move(path)) {}
Storage::~Storage() {
    // Statements go before the connection they belong to.
    cached_.clear();
}

void Storage::Open() {
    Guard([&] { db_ = std::make_unique<SQLite::Database>(path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE); });
}

bool Storage::ReadOnly() {
    return sqlite3_db_readonly(Db().getHandle(), "main") == 1;
}

// If Open throws, db_ stays null and Db() reports that the storage is not open until a later Open
// succeeds.
void Storage::Reopen() {
    cached_.clear();
    db_.reset();
    Open();
    // The timeout is a setting of the connection, so the new one has to be given it again.
    if (busyTimeoutMs_ > 0) SetBusyTimeout(busyTimeoutMs_);
}

SQLite::Database& Storage::Db() {
    if (!db_) throw StorageError(SQLITE_MISUSE, "storage is not open");
    return *db_;
}

void Storage::SetBusyTimeout(int milliseconds) {
    Guard([&] { Db().setBusyTimeout(milliseconds); });
    busyTimeoutMs_ = milliseconds;
}

void Storage::Exec(const std::string& sql) {
    Guard([&] { Db().exec(sql); });
}

int64_t Storage::LastInsertRowid() {
    return Db().getLastInsertRowid();
}
int Storage::Changes() {
    return sqlite3_changes(Db().getHandle());
}

void Storage::ForEachRow(const std::string& sql, const std::vector<Value>& args,
                         const std::function<void(SQLite::Statement&)>& onRow) {
    Guard([&] {
        SQLite::Statement s(Db(), sql);
        BindArgs(s, args);
        while (s.executeStep()) onRow(s);
    });
}

bool Storage::Transaction(const std::function<bool()>& body) {
    Exec("BEGIN TRANSACTION");
    bool commit = false;
    try {
        commit = body();
        // COMMIT can itself fail, for instance on a busy database, and leave the transaction open;
        // it is inside the try so that the handler covers this too.
        Exec(commit ? "COMMIT" : "ROLLBACK");
    } catch (...) {
        // A failed body or commit must not leave the transaction open for
        // the next caller; the first error is the one worth reporting.
        if (!Db().getHandle() || !sqlite3_get_autocommit(Db().getHandle())) {
            // SQLite ends a transaction by itself on some errors, and autocommit is then on again;
            // a ROLLBACK would only fail.
            try {
                Exec("ROLLBACK");
            } catch (...) {
            }
        }
        throw;
    }
    return commit;
}

void Storage::RemoveByKey(const TableDef& def, int64_t key) {
    Guard([&] {
        SQLite::Statement s(
            Db(), "DELETE FROM " + Quote(def.name) + " WHERE " + Quote(def.columns[def.KeyIndex()].name) + " = ?");
        s.bind(1, key);
        Step(s);
    });
}

std::vector<Value> Storage::QueryArgs(const Query& query) {
    std::vector<Value> args = query.args;
    if (query.limit || query.offset) args.push_back(Value(query.limit.value_or(int64_t{-1})));
    if (query.offset) args.push_back(Value(*query.offset));
    return args;
}

// The slot is found by the address of the definition, so a definition must stay in place while the
// storage uses it. Callers share the statement: bind and step it before asking for the same kind
// again.
SQLite::Statement& Storage::Cached(const TableDef& def, CachedKind kind) {
    auto& slot = cached_[{&def, kind}];
    if (!slot) {
        const std::string sql = kind == CachedKind::Update          ? UpdateSql(def)
                                : kind == CachedKind::Insert        ? InsertSql(def, false, "INSERT")
                                : kind == CachedKind::InsertWithKey ? InsertSql(def, true, "INSERT")
                                                                    : InsertSql(def, true, "REPLACE");
        slot = std::make_unique<SQLite::Statement>(Db(), sql);
    }
    // A failed step leaves its code for the next reset; it was reported then.
    slot->tryReset();
    // A reset keeps the old bindings; clearing them stops a value of the previous record from
    // being written again.
    slot->clearBindings();
    return *slot;
}

// Resets on both paths, so that a cached statement does not stay active and hold its locks. The
// row flag is checked after the reset for the same reason.
void Storage::Step(SQLite::Statement& statement) {
    bool row = false;
    try {
        row = statement.executeStep();
    } catch (...) {
        statement.tryReset();
        throw;
    }
    statement.tryReset();
    if (row) throw StorageError(SQLITE_ROW, "statement returned a row where none was expected");
}

}  // namespace sql
