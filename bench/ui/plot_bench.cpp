// A year of hourly bins (87,600 points) drawn as the statistics charts draw
// them, a shaded area under a line, against one AddPolyline of every point:
// the least a chart that shows each bin would cost. Report
// Plot/LineAndShaded as a ratio to Baseline/OnePolyline.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>
#include <vector>

#include "bench/ui/headless_imgui.h"
#include "ui/plot/plot.h"

namespace {

// Draws the same hourly series in two ways, once as a hand-scaled polyline and once through the
// plot calls, inside identical headless ImGui frames. Context builds the data once, outside the
// timed loops, and its Begin and End must bracket the drawing in each iteration. Both benchmarks
// report kBins items per iteration, so their rates compare per bin.
constexpr int kBins = 87600;
const ImVec2 kChart(1200, 400);

struct Context {
    Context() {
        for (int i = 0; i < kBins; ++i) {
            xs.push_back(1.7e9 + 3600.0 * i);
            // The first six bins of each 24 are lifted by 20, so values stay in 0 to 33: bin 2
            // gives 1.62 + 20 = 21.62, bin 6 gives 4.86.
            ys.push_back(std::fmod(i * 7.31, 13.0) + (i % 24 < 6 ? 20 : 0));
        }
    }

    void Begin() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
    }
    void End() {
        ImGui::End();
        // Ends the frame without Render: the draw lists are already filled and nothing is shown.
        ImGui::EndFrame();
    }

    HeadlessImGui imgui;
    std::vector<double> xs, ys;
};

void Baseline_OnePolyline(benchmark::State& state) {
    Context c;
    // Allocated once, so the loop times the scaling and drawing but not the allocation.
    std::vector<ImVec2> points(kBins);
    for (auto _ : state) {
        c.Begin();
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // About 73 bins share each horizontal pixel. Vertically 40 units fill 400 pixels, so the
        // highest values stay below 330.
        const double sx = kChart.x / (c.xs.back() - c.xs.front()), sy = kChart.y / 40.0;
        // The first time is subtracted in double before narrowing, since a float near 1.7e9 has
        // steps of 128 s. Screen y grows downward, hence the subtraction from the chart's bottom.
        for (int i = 0; i < kBins; ++i)
            points[i] = ImVec2(static_cast<float>(p.x + (c.xs[i] - c.xs.front()) * sx),
                               static_cast<float>(p.y + kChart.y - c.ys[i] * sy));
        ImGui::GetWindowDrawList()->AddPolyline(points.data(), kBins, IM_COL32(59, 130, 246, 255), 0, 1.8f);
        benchmark::DoNotOptimize(ImGui::GetWindowDrawList()->VtxBuffer.Data);
        c.End();
    }
    state.SetItemsProcessed(state.iterations() * kBins);
}
BENCHMARK(Baseline_OnePolyline)->Unit(benchmark::kMicrosecond);

void Plot_LineAndShaded(benchmark::State& state) {
    Context c;
    for (auto _ : state) {
        c.Begin();
        // EndPlot belongs inside the branch, paired with a BeginPlot that returned true.
        if (plot::BeginPlot("Meteors", kChart)) {
            plot::SetupAxes("Time", "Count");
            plot::SetupAxisTime(plot::Axis::kX);
            plot::PlotShaded("##ms", c.xs.data(), c.ys.data(), kBins, IM_COL32(59, 130, 246, 46));
            plot::PlotLine("Meteors", c.xs.data(), c.ys.data(), kBins, IM_COL32(59, 130, 246, 255), 1.8f);
            plot::EndPlot();
        }
        benchmark::DoNotOptimize(ImGui::GetWindowDrawList()->VtxBuffer.Data);
        c.End();
    }
    // Counts each bin once although two calls draw it, to match the baseline.
    state.SetItemsProcessed(state.iterations() * kBins);
}
BENCHMARK(Plot_LineAndShaded)->Unit(benchmark::kMicrosecond);

}  // namespace
