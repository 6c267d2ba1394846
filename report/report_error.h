#pragma once
// The one message of a failing report step.
#include <string>

// Assigns the text when `error` is given; always false, so a step can return it.
inline bool SetReportError(std::string* error, const char* text) {
    if (error) {
        try {
            *error = text;
        } catch (...) {
            error->clear();
        }
    }
    return false;
}
