// A main-window frame on the File Detection page with 1,000 result lines
// (copy, display list, verdict polling, table) against the same frame with
// an empty page. Report Page/ThousandLines as a ratio to Baseline/EmptyPage;
// the goal is a frame under 16 ms.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <string>

#include "app/file_detection/file_detection_job.h"
#include "bench/ui/headless_imgui.h"
#include "ui/draw_main_window.h"
#include "ui/pages/page_states.h"

namespace {

struct Context {
    Context() { CurrentPage = Page::kFileDetection; }
    ~Context() { PageState.file_detection.Reset(); }
    void Frame() {
        ImGui::NewFrame();
        DrawMainWindow();
        ImGui::EndFrame();
    }
    HeadlessImGui imgui;
};

void Run(benchmark::State& state, int lines) {
    Context c;
    c.Frame();  // the page's first draw makes its state
    FileResultRows& rows = PageState.file_detection.rows;
    for (int f = 0; f < lines / 5; ++f) {
        FileResultRow row{"/videos/night" + std::to_string(f) + ".avi", "night" + std::to_string(f) + ".avi", {}};
        for (int i = 0; i < 5; ++i) {
            auto m = std::make_shared<Simd::Motion::Detector::Meteor>();
            m->id = f * 5 + i;
            m->speed = 10.0 + i;
            m->length = 40.0 + i;
            row.meteors.push_back(m);
        }
        rows.push_back(std::move(row));
    }
    for (auto _ : state) c.Frame();
}

void Baseline_EmptyPage(benchmark::State& state) {
    Run(state, 0);
}
BENCHMARK(Baseline_EmptyPage)->Unit(benchmark::kMicrosecond);

void Page_ThousandLines(benchmark::State& state) {
    Run(state, 1000);
}
BENCHMARK(Page_ThousandLines)->Unit(benchmark::kMicrosecond);

}  // namespace
