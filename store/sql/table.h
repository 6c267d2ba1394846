#pragma once
// Table definitions: the column list of one table, the exact CREATE TABLE text
// it produces, and how each column moves between a row record and a statement.
#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace sql {

enum class ColumnType { Integer, Real, Text, Blob };

struct ColumnDef {
    std::string name;
    ColumnType type = ColumnType::Integer;
    bool primaryKey = false;
    std::string defaultLiteral;  // SQL literal, empty for the key
};

// An index the queries need; created beside the table, never part of its text.
struct IndexDef {
    std::string name;
    std::vector<std::string> columns;
    std::string CreateSql(const std::string& table) const;  // CREATE INDEX IF NOT EXISTS ...
};

struct TableDef {
    std::string name;
    std::vector<ColumnDef> columns;
    std::vector<std::string> unique;  // one UNIQUE table constraint, empty for none
    std::vector<IndexDef> indexes;

    // CREATE TABLE text for this definition under another table name.
    std::string CreateSql(const std::string& tableName) const;
    std::string CreateSql() const { return CreateSql(name); }
    const ColumnDef* Find(const std::string& column) const;
    int KeyIndex() const;
};

const char* TypeName(ColumnType type);
std::string Quote(const std::string& identifier);  // "name" with inner quotes doubled

// Default literals follow the type of the declared default value.
std::string Literal(bool value);
std::string Literal(int value);
std::string Literal(int64_t value);
std::string Literal(float value);
std::string Literal(double value);
std::string Literal(const std::string& value);
inline std::string Literal(const char* value) {
    return Literal(std::string(value));
}

using Blob = std::vector<uint8_t>;

// Bind and read one member value; integers of every width go through 64 bits.
void BindValue(SQLite::Statement& statement, int index, bool value);
void BindValue(SQLite::Statement& statement, int index, double value);
void BindValue(SQLite::Statement& statement, int index, const std::string& value);
void BindValue(SQLite::Statement& statement, int index, const Blob& value);
template <class V>
requires(std::is_integral_v<V> && !std::is_same_v<V, bool>) void BindValue(SQLite::Statement& statement, int index,
                                                                           V value) {
    statement.bind(index, static_cast<int64_t>(value));
}
inline void BindValue(SQLite::Statement& statement, int index, float value) {
    BindValue(statement, index, static_cast<double>(value));
}

void ReadValue(const SQLite::Column& column, bool& out);
void ReadValue(const SQLite::Column& column, double& out);
void ReadValue(const SQLite::Column& column, float& out);
void ReadValue(const SQLite::Column& column, std::string& out);
void ReadValue(const SQLite::Column& column, Blob& out);
template <class V>
requires(std::is_integral_v<V> && !std::is_same_v<V, bool>) void ReadValue(const SQLite::Column& column, V& out) {
    out = static_cast<V>(column.getInt64());
}

template <class M>
constexpr ColumnType ColumnTypeOf() {
    if constexpr (std::is_same_v<M, std::string>)
        return ColumnType::Text;
    else if constexpr (std::is_same_v<M, Blob>)
        return ColumnType::Blob;
    else if constexpr (std::is_floating_point_v<M>)
        return ColumnType::Real;
    else
        return ColumnType::Integer;
}

// A table bound to its row record T: column i of `def` is bound by bind[i]
// and read by read[i].
template <class T>
struct Table {
    TableDef def;
    std::vector<std::function<void(const T&, SQLite::Statement&, int)>> bind;
    std::vector<std::function<void(T&, const SQLite::Column&)>> read;

    explicit Table(std::string name) { def.name = std::move(name); }

    template <class M>
    Table& Key(const std::string& name, M T::*member) {
        def.columns.push_back({name, ColumnTypeOf<M>(), true, {}});
        bind.push_back([member](const T& r, SQLite::Statement& s, int i) { BindValue(s, i, r.*member); });
        read.push_back([member](T& r, const SQLite::Column& c) { ReadValue(c, r.*member); });
        return *this;
    }

    template <class M, class D>
    Table& Column(const std::string& name, M T::*member, const D& defaultValue) {
        def.columns.push_back({name, ColumnTypeOf<M>(), false, Literal(defaultValue)});
        bind.push_back([member](const T& r, SQLite::Statement& s, int i) { BindValue(s, i, r.*member); });
        read.push_back([member](T& r, const SQLite::Column& c) { ReadValue(c, r.*member); });
        return *this;
    }

    // A column reached through a getter and a setter instead of a data member.
    template <class M, class D>
    Table& Accessor(const std::string& name, M (T::*get)() const, void (T::*set)(M), const D& defaultValue) {
        def.columns.push_back({name, ColumnTypeOf<M>(), false, Literal(defaultValue)});
        bind.push_back([get](const T& r, SQLite::Statement& s, int i) { BindValue(s, i, (r.*get)()); });
        read.push_back([set](T& r, const SQLite::Column& c) {
            M value{};
            ReadValue(c, value);
            (r.*set)(value);
        });
        return *this;
    }

    Table& Unique(std::vector<std::string> columns) {
        def.unique = std::move(columns);
        return *this;
    }

    Table& Index(std::string name, std::vector<std::string> columns) {
        def.indexes.push_back({std::move(name), std::move(columns)});
        return *this;
    }
};

}  // namespace sql
