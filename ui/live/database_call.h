#pragma once
// One database call made by the camera windows.
#include <functional>
#include <string>

class DataBase;

// Runs `call` on the open database under DataBaseMutex and clears
// LastDatabaseError. A failure is logged with LogException(`context`) after
// the lock is released and its text returned; empty on success and when no
// database is open.
std::string CallDatabase(const char* context, const std::function<void(DataBase&)>& call);
