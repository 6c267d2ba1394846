// The meteor list over 10,000 stored events: a plain frame, a frame that
// scrolls to a target row, and the reload of the classifier rows of all
// 10,000 ids, beside a main-window frame with an empty page. Report each as
// a ratio to Baseline/EmptyPage; the goal is a frame under 16 ms.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <mutex>
#include <vector>

#include "app/database_access.h"
#include "bench/ui/headless_imgui.h"
#include "store/database.h"
#include "tests/support/event_store.h"
#include "tests/support/temp_dir.h"
#include "ui/draw_main_window.h"
#include "ui/meteor_list/meteor_list_view.h"
#include "ui/pages/page_states.h"

namespace {

constexpr int kRows = 10000;

using Context = HeadlessImGui;

// 10,000 stored events with their classifier rows, made once per program.
struct Store {
    Store() {
        db = std::make_shared<DataBase>(dir / "vt.db");
        std::vector<GeneratedEvent> events(kRows);
        for (int i = 0; i < kRows; ++i) {
            events[i].event_time = 1700000000.0 + 30.0 * i;
            events[i].label = i % 3 == 0 ? 0 : 1;
            events[i].picture = false;
        }
        meteors = GenerateEvents(*db, dir.path(), events);
        DataBaseOwner = db;
        DataBaseInstance = db.get();
    }
    ~Store() {
        DataBaseInstance = nullptr;
        DataBaseOwner.reset();
    }
    TempDir dir;
    std::shared_ptr<DataBase> db;
    MeteorList meteors;
};

Store& TheStore() {
    static Store store;
    return store;
}

void ListFrame(MeteorListState& state, MeteorList& list) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration);
    DrawMeteorList(state, list, kHistoryList);
    ImGui::End();
    ImGui::EndFrame();
}

void Baseline_EmptyPage(benchmark::State& state) {
    Context c;
    CurrentPage = Page::kFileDetection;
    for (auto _ : state) {
        ImGui::NewFrame();
        DrawMainWindow();
        ImGui::EndFrame();
    }
    PageState.file_detection.Reset();
}
BENCHMARK(Baseline_EmptyPage)->Unit(benchmark::kMicrosecond);

void MeteorList_Frame(benchmark::State& state) {
    Store& store = TheStore();
    Context c;
    MeteorListState list_state;
    ListFrame(list_state, store.meteors);  // the first frame loads the classifier rows
    for (auto _ : state) ListFrame(list_state, store.meteors);
}
BENCHMARK(MeteorList_Frame)->Unit(benchmark::kMicrosecond);

void MeteorList_ScrollTargetFrame(benchmark::State& state) {
    Store& store = TheStore();
    Context c;
    MeteorListState list_state;
    ListFrame(list_state, store.meteors);
    int target = 0;
    for (auto _ : state) {
        list_state.scroll_to_row = target;
        target = (target + 997) % kRows;
        ListFrame(list_state, store.meteors);
    }
}
BENCHMARK(MeteorList_ScrollTargetFrame)->Unit(benchmark::kMicrosecond);

void MeteorList_ClassifierRowsReload(benchmark::State& state) {
    Store& store = TheStore();
    MeteorListState list_state;
    for (auto _ : state) {
        list_state.extras_reload = true;
        SyncMeteorExtras(list_state, store.meteors);
    }
    state.counters["rows"] = static_cast<double>(list_state.extras.size());
}
BENCHMARK(MeteorList_ClassifierRowsReload)->Unit(benchmark::kMicrosecond);

}  // namespace
