#pragma once
// English-keyed translation of every interface text.
#include <cstddef>

struct TranslationRow {
    const char* english;
    const char* chinese;
};

// Rows sorted strictly by `strcmp` of the English keys (bytes compared unsigned).
extern const TranslationRow TranslationTable[];
extern const size_t TranslationTableSize;

// The Chinese text of `text` when the Chinese interface is active and `text` is
// a key of the table; otherwise `text` itself, the same pointer. Never
// allocates; the result lives as long as the program.
const char* Tr(const char* text);

// Told of every non-empty text that has no row, in either language, while set
// (tests use it to find untranslated texts; null to stop).
using TrMissHook = void (*)(const char* text);
void SetTrMissHook(TrMissHook hook);
