#include "platform/ui_language.h"

namespace platform {

// Linux has no user UI language apart from the locale variables.
int SystemUiPrimaryLanguage() {
    return 0;
}

}  // namespace platform
