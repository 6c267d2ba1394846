#include "platform/temp_name.h"

namespace platform {

std::string SafeTempFileName(const std::string& hint) {
    size_t start = hint.find_last_of("/\\");
    std::string name;
    for (size_t i = start == std::string::npos ? 0 : start + 1; i < hint.size(); ++i) {
        char c = hint[i];
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
        name += safe ? c : '_';
    }
    if (name.size() > 64) name.erase(0, name.size() - 64);
    if (name.find_first_not_of('.') == std::string::npos) name = "tmp" + name;
    return name;
}

}  // namespace platform
