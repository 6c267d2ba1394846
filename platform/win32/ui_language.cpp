/*
 * Drops the sublanguage from the user's Windows UI language: 0x0409 becomes 9.
 */
#include "platform/ui_language.h"

#include <windows.h>

namespace platform {

int SystemUiPrimaryLanguage() {
    return GetUserDefaultUILanguage() & 0x3ff;
}

}  // namespace platform
