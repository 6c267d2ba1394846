/*
 * Decides whether to show the Chinese interface, from the system language first and the locale
 * variables after it.
 */
#include "platform/ui_language.h"

#include "platform/paths.h"

namespace platform {

namespace {
constexpr int kLangChinese = 4;
}

bool PreferChineseUi(int system_primary_language,
                     const std::function<std::optional<std::string>(const char*)>& get_env) {
    if (system_primary_language == kLangChinese) return true;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::optional<std::string> value = get_env(name);
        // A variable in another language does not end the search: LC_ALL=en_US with
        // LANG=zh_CN.UTF-8 still gives true.
        if (value && (value->find("zh_") != std::string::npos || value->find("zh-") != std::string::npos)) {
            return true;
        }
    }
    return false;
}

bool PreferChineseUi() {
    return PreferChineseUi(SystemUiPrimaryLanguage(), GetEnv);
}

}  // namespace platform
