/*
 * Turns table definitions and default values into SQL text, and moves single values between record
 * members and SQLite statements. Names go through Quote and text defaults through Literal, so
 * quote characters inside them cannot end the token early. The bind and read overloads mirror each
 * other by type, which lets a value come back as the member type it was bound from.
 */
#include "store/sql/table.h"

#include <sstream>

namespace sql {

std::string Quote(const std::string& identifier) {
    std::string out = "\"";
    for (char c : identifier) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

const char* TypeName(ColumnType type) {
    switch (type) {
        case ColumnType::Integer:
            return "INTEGER";
        case ColumnType::Real:
            return "REAL";
        case ColumnType::Text:
            return "TEXT";
        case ColumnType::Blob:
            return "BLOB";
    }
    return "INTEGER";
}

// A key "id" and a real column "gain" with default 10.0 give: "id" INTEGER PRIMARY KEY NOT NULL,
// "gain" REAL DEFAULT (10) NOT NULL. Each column but the key needs a non-empty literal, since
// empty parentheses are not valid SQL.
std::string TableDef::CreateSql(const std::string& tableName) const {
    std::string sql = "CREATE TABLE " + Quote(tableName) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
        const ColumnDef& c = columns[i];
        if (i) sql += ", ";
        sql += Quote(c.name) + " " + TypeName(c.type);
        if (c.primaryKey)
            sql += " PRIMARY KEY";
        else
            sql += " DEFAULT (" + c.defaultLiteral + ")";
        sql += " NOT NULL";
    }
    if (!unique.empty()) {
        sql += ", UNIQUE (";
        for (size_t i = 0; i < unique.size(); ++i) sql += (i ? ", " : "") + Quote(unique[i]);
        sql += ")";
    }
    return sql + ")";
}

// IF NOT EXISTS goes by the name alone: an index of that name with other columns is left as it is.
std::string IndexDef::CreateSql(const std::string& table) const {
    std::string sql = "CREATE INDEX IF NOT EXISTS " + Quote(name) + " ON " + Quote(table) + " (";
    for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + Quote(columns[i]);
    return sql + ")";
}

// The pointer leads into columns and is valid only until that vector changes. Names are compared
// with case, unlike in SQLite itself.
const ColumnDef* TableDef::Find(const std::string& column) const {
    for (const ColumnDef& c : columns)
        if (c.name == column) return &c;
    return nullptr;
}

// Gives -1 without a key column. Storage uses the result directly as an index when it gets,
// updates or removes a row, so those calls need a definition with a key.
int TableDef::KeyIndex() const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].primaryKey) return static_cast<int>(i);
    return -1;
}

std::string Literal(bool value) {
    return value ? "1" : "0";
}
std::string Literal(int value) {
    return std::to_string(value);
}
std::string Literal(int64_t value) {
    return std::to_string(value);
}

// Default stream formatting: 10.0 gives "10", 0.001 gives "0.001".
std::string Literal(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Stream formatting keeps six significant digits: 0.12345678 gives "0.123457".
std::string Literal(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Doubles inner single quotes, so it's becomes 'it''s'.
std::string Literal(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

void BindValue(SQLite::Statement& statement, int index, bool value) {
    statement.bind(index, value ? 1 : 0);
}
void BindValue(SQLite::Statement& statement, int index, double value) {
    statement.bind(index, value);
}
void BindValue(SQLite::Statement& statement, int index, const std::string& value) {
    statement.bind(index, value);
}

void BindValue(SQLite::Statement& statement, int index, const Blob& value) {
    // A null pointer would bind NULL; an empty vector must stay an empty blob.
    static const uint8_t empty = 0;
    statement.bind(index, value.empty() ? &empty : value.data(), static_cast<int>(value.size()));
}

void ReadValue(const SQLite::Column& column, bool& out) {
    out = column.getInt64() != 0;
}
void ReadValue(const SQLite::Column& column, double& out) {
    out = column.getDouble();
}
void ReadValue(const SQLite::Column& column, float& out) {
    out = static_cast<float>(column.getDouble());
}
void ReadValue(const SQLite::Column& column, std::string& out) {
    out = column.getString();
}

void ReadValue(const SQLite::Column& column, Blob& out) {
    const auto* data = static_cast<const uint8_t*>(column.getBlob());
    const int size = column.getBytes();
    // SQLite hands out a null pointer for an empty blob as well as for NULL; both leave an empty
    // vector.
    out.assign(data, data + (data ? size : 0));
}

}  // namespace sql
