#pragma once
// Temporary stand-in for the common plug-in layer until it lands.
#include <string>

const char* FindOptionValue(const char* options, const char* key);
std::string JsonEscape(const std::string& text);
void PluginLogPrint(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
using StandinLogHook = void (*)(void* user, int level, const char* message);
void StandinSetLog(StandinLogHook hook, void* user);
