#pragma once
// Which language the user wants the interface in.
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Primary language of the user's default UI language (its low 10 bits);
// 0 where the platform has no such setting.
int SystemUiPrimaryLanguage();

// Chinese when the system language is Chinese (primary id 4), or when one of
// LC_ALL, LC_MESSAGES and LANG, read in this order, contains "zh_" or "zh-".
bool PreferChineseUi();

// The rule above with the system language and the environment given, for
// callers and tests that supply their own.
bool PreferChineseUi(int system_primary_language,
                     const std::function<std::optional<std::string>(const char*)>& get_env);

}  // namespace platform
