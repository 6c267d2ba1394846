#pragma once
// The storage: one SQLite connection kept open for the object's life, typed
// insert/replace/update/get/select over Table definitions, transactions and
// schema synchronisation. Every failure is a std::system_error (sql/error.h).
#include "store/sql/error.h"
#include "store/sql/table.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sql {

// One bound parameter value.
struct Value {
    enum class Kind { Integer, Real, Text };
    Kind kind = Kind::Integer;
    int64_t integer = 0;
    double real = 0.0;
    std::string text;

    Value(int64_t v) : kind(Kind::Integer), integer(v) {}
    Value(int32_t v) : kind(Kind::Integer), integer(v) {}
    Value(double v) : kind(Kind::Real), real(v) {}
    Value(std::string v) : kind(Kind::Text), text(std::move(v)) {}
    Value(const char* v) : kind(Kind::Text), text(v) {}
};

// Clauses of a select; every value is a bound parameter, never part of the text.
struct Query {
    std::string where;  // condition with ? placeholders, empty for all rows
    std::vector<Value> args;
    std::string orderBy;  // e.g. "\"id\" DESC"
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
};

// Runs f, turning the SQLite wrapper's exceptions into StorageError.
template <class F>
auto Guard(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const SQLite::Exception& e) {
        throw StorageError(e.getErrorCode() > 0 ? e.getErrorCode() : 1, e.what());
    }
}

void BindArgs(SQLite::Statement& statement, const std::vector<Value>& args, int first = 1);

// Builds "SELECT <columns> FROM <table> [WHERE] [GROUP] [ORDER] [LIMIT ? OFFSET ?]".
std::string SelectSql(const TableDef& def, const Query& query);
std::string InsertSql(const TableDef& def, bool withKey, const char* verb);
std::string UpdateSql(const TableDef& def);

class Storage {
public:
    explicit Storage(std::string path);
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Opens the one connection (read-write, creating the file). SQLite falls
    // back to reading only when the file is write-protected.
    void Open();
    // True when the connection can only read (the file was write-protected).
    bool ReadOnly();
    // Closes and opens the connection again: a file made writable is only
    // written through a new connection. Keeps the busy timeout.
    void Reopen();
    bool IsOpen() const { return db_ != nullptr; }
    const std::string& Path() const { return path_; }
    SQLite::Database& Db();
    void SetBusyTimeout(int milliseconds);

    void Exec(const std::string& sql);
    int64_t LastInsertRowid();
    int Changes();

    // Runs one statement with bound args and calls onRow for each result row.
    void ForEachRow(const std::string& sql, const std::vector<Value>& args,
                    const std::function<void(SQLite::Statement&)>& onRow);

    // Runs body inside BEGIN/COMMIT; false or an exception rolls back.
    // Returns whether the body committed; an exception is passed on.
    bool Transaction(const std::function<bool()>& body);

    // Brings every table to its definition, last declared first, keeping rows.
    void SyncSchema(const std::vector<const TableDef*>& tables);

    // Inserts every column but the key; returns the new rowid.
    template <class T>
    int64_t Insert(const Table<T>& table, const T& record) {
        return Guard([&] {
            SQLite::Statement& s = Cached(table.def, CachedKind::Insert);
            BindRecord(table, record, s, false);
            Step(s);
            return Db().getLastInsertRowid();
        });
    }

    // Inserts the row with the record's own key; an existing key is an error.
    template <class T>
    void InsertWithKey(const Table<T>& table, const T& record) {
        Guard([&] {
            SQLite::Statement& s = Cached(table.def, CachedKind::InsertWithKey);
            BindRecord(table, record, s, true);
            Step(s);
        });
    }

    // Inserts or wholly replaces the row with the record's key.
    template <class T>
    void Replace(const Table<T>& table, const T& record) {
        Guard([&] {
            SQLite::Statement& s = Cached(table.def, CachedKind::Replace);
            BindRecord(table, record, s, true);
            Step(s);
        });
    }

    // Sets every column but the key of the row with the record's key; no row, no change.
    template <class T>
    void Update(const Table<T>& table, const T& record) {
        Guard([&] {
            SQLite::Statement& s = Cached(table.def, CachedKind::Update);
            int index = 1;
            const int key = table.def.KeyIndex();
            for (size_t i = 0; i < table.bind.size(); ++i)
                if (static_cast<int>(i) != key) table.bind[i](record, s, index++);
            table.bind[key](record, s, index);
            Step(s);
        });
    }

    // The row with that key; NotFoundError when there is none.
    template <class T>
    T Get(const Table<T>& table, int64_t key) {
        Query q;
        q.where = Quote(table.def.columns[table.def.KeyIndex()].name) + " = ?";
        q.args = {key};
        std::vector<T> rows = GetAll(table, q);
        if (rows.empty()) throw NotFoundError();
        return std::move(rows.front());
    }

    // Rows read into records that start from T's default values.
    template <class T>
    std::vector<T> GetAll(const Table<T>& table, const Query& query = {}) {
        std::vector<T> rows;
        ForEachRow(SelectSql(table.def, query), QueryArgs(query), [&](SQLite::Statement& s) {
            T record{};
            ReadRecord(table, s, record);
            rows.push_back(std::move(record));
        });
        return rows;
    }

    template <class T>
    static void ReadRecord(const Table<T>& table, SQLite::Statement& s, T& record, int first = 0) {
        for (size_t i = 0; i < table.read.size(); ++i) table.read[i](record, s.getColumn(first + static_cast<int>(i)));
    }

    void RemoveByKey(const TableDef& def, int64_t key);

private:
    template <class T>
    static void BindRecord(const Table<T>& table, const T& record, SQLite::Statement& s, bool withKey) {
        int index = 1;
        const int key = table.def.KeyIndex();
        for (size_t i = 0; i < table.bind.size(); ++i)
            if (withKey || static_cast<int>(i) != key) table.bind[i](record, s, index++);
    }
    enum class CachedKind { Insert, InsertWithKey, Replace, Update };
    // Write statements are prepared once per table and kind; returned reset
    // and with cleared bindings.
    SQLite::Statement& Cached(const TableDef& def, CachedKind kind);
    static std::vector<Value> QueryArgs(const Query& query);
    // Steps a statement that returns no rows; anything else than completion is an error.
    void Step(SQLite::Statement& statement);

    std::string path_;
    std::unique_ptr<SQLite::Database> db_;
    int busyTimeoutMs_ = 0;
    std::map<std::pair<const TableDef*, CachedKind>, std::unique_ptr<SQLite::Statement>> cached_;
};

}  // namespace sql
