#pragma once
// The one way the program calls the open database: under DataBaseMutex, with
// a failure recorded in LastDatabaseError and logged once the lock is let go.
#include <functional>
#include <string>

class DataBase;

enum class DatabaseCallStatus {
    kDone = 1,
    kNoDatabase,  // nothing ran: no database is open
    kFailed,
};

struct DatabaseCallResult {
    DatabaseCallStatus status = DatabaseCallStatus::kNoDatabase;
    std::string error;  // the failure's own text, without the context; empty otherwise
};

using DatabaseCall = std::function<void(DataBase&)>;

// Runs `call` on the open database under its lock. Success clears
// LastDatabaseError; a throw is recorded there as "<context>: <what>" and
// logged at error level after the lock is released. A call reports a failure
// that is not an exception by throwing one.
DatabaseCallResult CallDatabase(const char* context, const DatabaseCall& call);

// The same for a call repeated on a timer: every failure is recorded, but one
// whose text equals `logged_cause` is not logged again. `logged_cause` holds
// the text last logged and is cleared by a success.
DatabaseCallResult CallDatabase(const char* context, const DatabaseCall& call, std::string& logged_cause);

// The same, but a failure is only returned: the caller reports it, and
// LastDatabaseError is left as it was either way.
DatabaseCallResult CallDatabaseUnrecorded(const DatabaseCall& call);

// Whether a database is open. Takes no lock, so a frame never waits for a
// worker that holds the database: the pointer changes only at start-up and
// shut-down, on the UI thread.
bool DatabaseIsOpen();

// LastDatabaseError, read and written under its lock, for failures that come
// from outside a database call.
std::string DatabaseError();
void ClearDatabaseError();
void SetDatabaseError(const std::string& text);
