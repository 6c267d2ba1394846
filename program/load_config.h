#pragma once
// Base folder, database and configuration rows.

#include <chrono>
#include <memory>
#include <string>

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

// Opens the database, waiting with growing pauses while another program holds
// its lock, for at most `wait` (less when a stop signal arrives); the first
// wait is logged. Other failures, and a lock that outlasts the wait, throw.
std::shared_ptr<DataBase> OpenDatabaseWaiting(const std::string& path, std::chrono::milliseconds wait);
