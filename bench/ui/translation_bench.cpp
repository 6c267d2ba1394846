// Cost of the translation lookup that every drawn text goes through, against
// a baseline of one string comparison per text (the least any keyed lookup
// must do). Report Tr/Chinese and Tr/English as ratios to Baseline/OneStrcmp.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "ui/translation.h"
#include "ui/ui_language.h"

namespace {

// Copies of every key plus as many texts without a row, so that lookups
// compare contents, not pointers.
std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (size_t i = 0; i < TranslationTableSize; ++i) {
        texts.emplace_back(TranslationTable[i].english);
        texts.emplace_back(std::string(TranslationTable[i].english) + " (no row)");
    }
    return texts;
}

void Baseline_OneStrcmp(benchmark::State& state) {
    const auto texts = Texts();
    for (auto _ : state) {
        for (size_t i = 0; i < texts.size(); ++i)
            benchmark::DoNotOptimize(
                std::strcmp(texts[i].c_str(), TranslationTable[(i / 2) % TranslationTableSize].english));
    }
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(Baseline_OneStrcmp);

void Tr_Chinese(benchmark::State& state) {
    const auto texts = Texts();
    UiLanguage = 1;
    for (auto _ : state) {
        for (const auto& text : texts) benchmark::DoNotOptimize(Tr(text.c_str()));
    }
    UiLanguage = 0;
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(Tr_Chinese);

void Tr_English(benchmark::State& state) {
    const auto texts = Texts();
    UiLanguage = 0;
    for (auto _ : state) {
        for (const auto& text : texts) benchmark::DoNotOptimize(Tr(text.c_str()));
    }
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(Tr_English);

}  // namespace
