#pragma once
// File-name hints reduced to characters that are safe on every platform.
#include <string>

namespace platform {

// Keeps letters, digits, '.', '-' and '_' of the hint's last path element;
// never gives an empty name or one made of dots only.
std::string SafeTempFileName(const std::string& hint);

}  // namespace platform
