#pragma once
// A database file in a test's folder, installed as the program's open
// database while the object lives. The last database error starts and ends
// empty, so one test's failure never shows in the next.
#include <filesystem>
#include <memory>

#include "app/database_access.h"
#include "app/database_call.h"
#include "store/database.h"

class TempDatabase {
public:
    explicit TempDatabase(const std::filesystem::path& folder) : owner_(std::make_shared<DataBase>(folder / "vt.db")) {
        Install();
        ClearDatabaseError();
    }
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;
    ~TempDatabase() {
        Withdraw();
        if (DataBaseOwner == owner_) DataBaseOwner.reset();
        ClearDatabaseError();
    }

    DataBase& db() { return *owner_; }
    DataBase* get() { return owner_.get(); }

    // The program sees no open database until Install().
    void Withdraw() { DataBaseInstance = nullptr; }
    void Install() {
        DataBaseOwner = owner_;
        DataBaseInstance = owner_.get();
    }

private:
    std::shared_ptr<DataBase> owner_;
};
