#pragma once
// The database and what guards it.
#include <memory>
#include <mutex>
#include <string>

class DataBase;
class CalibrationStateService;

// Guards every database call and LastDatabaseError. Not recursive.
extern std::mutex DataBaseMutex;

// Text of the last failed database operation ("<context>: <reason>"); cleared
// by successful calls. Guarded by DataBaseMutex.
extern std::string LastDatabaseError;

// The open database; `DataBaseInstance` is the plain pointer beside the owner.
extern std::shared_ptr<DataBase> DataBaseOwner;
extern DataBase* DataBaseInstance;

// Made by LoadConfig over the database; lives for the process.
extern std::unique_ptr<CalibrationStateService> CalibrationState;
