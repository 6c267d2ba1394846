#pragma once
// Base folder, database and configuration rows.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class DataBase;

// Sets BaseFolder (created when missing), opens the database in it, makes the
// calibration-state service, reads the configuration rows into TheAppConfig
// and makes sure the data folder exists. Throws std::filesystem::filesystem_error
// or the database's error when the folders or the database cannot be made.
// A failed read of the rows is logged and kept in LastDatabaseError; start-up
// goes on with the defaults and what was read.
void LoadConfig();

// Reads the configuration rows into TheAppConfig from the open database. A
// failure leaves the fields read so far, is logged and is kept in
// LastDatabaseError; the result tells whether every row was read.
bool ReadConfigRows();

// What start-up's wait for a held database reads and sleeps on: the steady
// clock and a pause; tests give their own.
struct DatabaseWaitClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds pause) {
        std::this_thread::sleep_for(pause);
    };
};

// Opens the database, waiting with growing pauses for as long as another
// program holds its lock (a stop signal ends the wait); the wait is logged
// when it begins and then once a minute. Other failures, and a lock still
// held when a stop signal arrives, throw.
std::shared_ptr<DataBase> OpenDatabaseWaiting(const std::string& path, const DatabaseWaitClock& clock = {});
