#include <cstring>

#include "ui/translation.h"
#include "ui/ui_language.h"

namespace {
TrMissHook MissHook = nullptr;
}  // namespace

void SetTrMissHook(TrMissHook hook) {
    MissHook = hook;
}

const char* Tr(const char* text) {
    if (text == nullptr || text[0] == '\0') return text;
    if (UiLanguage == 0 && MissHook == nullptr) return text;
    // strcmp compares bytes as unsigned, which is the order the table is kept in.
    size_t lower = 0;
    size_t upper = TranslationTableSize;  // one past the last candidate
    while (lower < upper) {
        const size_t middle = lower + (upper - lower) / 2;
        const int order = std::strcmp(text, TranslationTable[middle].english);
        if (order == 0) return UiLanguage == 0 ? text : TranslationTable[middle].chinese;
        if (order < 0) {
            upper = middle;
        } else {
            lower = middle + 1;
        }
    }
    if (MissHook) MissHook(text);
    return text;
}
