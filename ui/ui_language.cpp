/*
 * Picks the interface language from a system language id first and the locale variables second.
 * The result is only returned; the caller has to store it in UiLanguage.
 */
#include "ui/ui_language.h"

#include <cstdlib>
#include <cstring>

int32_t UiLanguage = 0;

namespace {
constexpr uint16_t kPrimaryLanguageMask = 0x3ff;
constexpr uint16_t kPrimaryLanguageChinese = 4;
}  // namespace

int32_t ChooseUiLanguage(uint16_t system_ui_language, const EnvironmentLookup& get_env) {
    // The mask drops the regional part: 0x0804 and 0x0404 both leave 4.
    if ((system_ui_language & kPrimaryLanguageMask) == kPrimaryLanguageChinese) return 1;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = get_env ? get_env(name) : nullptr;
        if (value && (std::strstr(value, "zh_") || std::strstr(value, "zh-"))) return 1;
    }
    return 0;
}

int32_t ChooseUiLanguageFromEnvironment() {
    // Linux has no separate system UI language: the locale variables are it.
    return ChooseUiLanguage(0, [](const char* name) -> const char* { return std::getenv(name); });
}
