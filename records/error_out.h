#pragma once
// Giving an optional error text back from a call that failed.
#include <string>

inline void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

inline bool Fail(std::string* error, const std::string& text) {
    SetError(error, text);
    return false;
}
