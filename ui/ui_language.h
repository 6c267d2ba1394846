#pragma once
// The interface language, chosen once when the window is created.
#include <cstdint>
#include <functional>

// 1 Chinese, 0 English. Written once before the first frame; read by `Tr`.
extern int32_t UiLanguage;

using EnvironmentLookup = std::function<const char*(const char*)>;

// Chinese when the primary language (low 10 bits) of the system's default UI
// language id is 4; otherwise Chinese as soon as LC_ALL, LC_MESSAGES or LANG,
// read in that order, is set and contains "zh_" or "zh-"; else English.
// `system_ui_language` is 0 where the platform has no such id.
int32_t ChooseUiLanguage(uint16_t system_ui_language, const EnvironmentLookup& get_env);

// The same from the process environment.
int32_t ChooseUiLanguageFromEnvironment();
