#pragma once
// Small text helpers for option texts and the JSON documents plug-ins write.
#include <string>

// Start of the value of `key` in an options JSON text, found by text search:
// the first occurrence of the quoted key, then the first ':' after it, then
// past blanks, tabs and line breaks. Null when either is missing.
const char* FindOptionValue(const char* options, const char* key);

// `text` escaped for use between double quotes in JSON; UTF-8 passes unchanged.
std::string JsonEscape(const std::string& text);

// A copy on the C heap, for texts the host releases with free_string.
// Throws std::bad_alloc when memory runs out.
char* PluginDupString(const std::string& text);
