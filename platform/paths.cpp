/*
 * Derives the base folder from the first non-empty variable, trying USERPROFILE before HOME on
 * every platform.
 */
#include "platform/paths.h"

namespace platform {

std::string BaseFolderFromEnvironment() {
#ifdef _WIN32
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    for (const char* name : {"USERPROFILE", "HOME"}) {
        std::optional<std::string> value = GetEnv(name);
        if (value && !value->empty()) {
            std::string base = *value;
            // Both /home/u and /home/u/ give /home/u/vt.
            if (base.back() != '/' && base.back() != separator) base += separator;
            return base + "vt";
        }
    }
    return "vt";
}

}  // namespace platform
