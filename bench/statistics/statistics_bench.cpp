// The Statistics page over a year of stored meteors (VT_STATS_BENCH_ROWS,
// default 1,000,000, the year ending now).
//
// Queries: each fetch of the page against a bare COUNT(*) over the same
// window (Anchor/Count), and the radiant fetch against a plain read of the
// same rows (Anchor/TrackRows). Report Query/... as a ratio to its anchor.
// Frames: frames without a fetch against a main-window frame with an empty
// page (Frame/EmptyPage). BuildRadiantTracks: time against copying its input
// rows, and the bytes the built set holds.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/database_access.h"
#include "bench/ui/headless_imgui.h"
#include "store/database.h"
#include "tests/support/sky_events.h"
#include "tests/support/temp_dir.h"
#include "ui/draw_main_window.h"
#include "ui/layer_cache.h"
#include "ui/meteor_list/meteor_list_state.h"
#include "ui/meteor_list/radiant_intersection_view.h"
#include "ui/pages/page_states.h"
#include "ui/pages/statistics/radiants_view.h"
#include "ui/pages/statistics/shower_views.h"
#include "ui/pages/statistics/statistics_queries.h"
#include "ui/texture_upload.h"

namespace {

constexpr int64_t kDay = 86400;

int64_t RowCount() {
    const char* text = std::getenv("VT_STATS_BENCH_ROWS");
    return text ? std::max<int64_t>(1000, std::atoll(text)) : 1000000;
}

int64_t Now() {
    static const int64_t now = std::time(nullptr);
    return now;
}

DataBase& Filled() {
    static TempDir folder;
    static std::unique_ptr<DataBase> db = [] {
        auto made = std::make_unique<DataBase>(folder / "stats.db");
        FillSkyEvents(*made, static_cast<double>(Now() - 365 * kDay), static_cast<double>(Now()), RowCount(), 9);
        return made;
    }();
    DataBaseInstance = db.get();
    return *db;
}

// The window of `days` ending now.
int64_t From(const benchmark::State& state) {
    return Now() - state.range(0) * kDay;
}

void Anchor_Count(benchmark::State& state) {
    sqlite3* db = Filled().Storage().Db().getHandle();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM meteor WHERE eventTime >= ? AND eventTime < ?", -1, &s, nullptr);
    for (auto _ : state) {
        sqlite3_bind_int64(s, 1, From(state));
        sqlite3_bind_int64(s, 2, Now());
        sqlite3_step(s);
        benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
}
BENCHMARK(Anchor_Count)->Arg(1)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);

void Anchor_TrackRows(benchmark::State& state) {
    sqlite3* db = Filled().Storage().Db().getHandle();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT eventTime, beginRa, beginDec, endRa, endDec, showerState, showerIauNo, showerCode, "
                       "showerRadiantRa, showerRadiantDec FROM meteor WHERE eventTime >= ? AND eventTime < ? "
                       "ORDER BY eventTime",
                       -1, &s, nullptr);
    for (auto _ : state) {
        sqlite3_bind_int64(s, 1, From(state));
        sqlite3_bind_int64(s, 2, Now());
        double sum = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int c = 0; c < 10; ++c) sum += c == 7 ? sqlite3_column_bytes(s, c) : sqlite3_column_double(s, c);
        }
        benchmark::DoNotOptimize(sum);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
}
BENCHMARK(Anchor_TrackRows)->Arg(1)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);

void Query_AutoRefresh(benchmark::State& state) {
    Filled();
    std::vector<double> bins, counts;
    for (auto _ : state) {
        CountMeteors(Now() - kDay, Now(), bins, counts, true);
        CountMeteors(Now() - 7 * kDay, Now(), bins, counts, false);
        CountMeteors(Now() - 30 * kDay, Now(), bins, counts, false);
        benchmark::DoNotOptimize(counts.data());
    }
}
BENCHMARK(Query_AutoRefresh)->Unit(benchmark::kMillisecond);

void Query_HourCounts(benchmark::State& state) {
    Filled();
    std::vector<double> bins, counts;
    for (auto _ : state) {
        CountMeteors(From(state), Now(), bins, counts, true);
        benchmark::DoNotOptimize(counts.data());
    }
}
BENCHMARK(Query_HourCounts)->Arg(1)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);

void Query_Showers(benchmark::State& state) {
    Filled();
    StatisticsPageState page;
    for (auto _ : state) benchmark::DoNotOptimize(CountMeteorShowers(page, From(state), Now()));
}
BENCHMARK(Query_Showers)->Arg(1)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);

void Query_RadiantTracks(benchmark::State& state) {
    Filled();
    StatisticsPageState page;
    for (auto _ : state) benchmark::DoNotOptimize(GetRadiantTracks(page, From(state), Now()));
    state.counters["tracks"] = static_cast<double>(page.radiants.tracks.size());
}
BENCHMARK(Query_RadiantTracks)->Arg(1)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);

// Texture calls go nowhere: there is no GL context here.
class NoGl : public TextureGl {
public:
    void GenTexture(uint32_t* name) override { *name = 1; }
    void DeleteTexture(uint32_t) override {}
    void BindTexture2D(uint32_t) override {}
    int GetInteger(uint32_t) override { return 0; }
    void PixelStore(uint32_t, int) override {}
    void SetLinearFilters() override {}
    void TexImageRgb(int, int, const uint8_t*) override {}
    void TexSubImageRgb(int, int, const uint8_t*) override {}
};

// Layers are "made" without drawing anything: a frame costs what it costs
// once its layers exist.
class NoLayerRenderer : public LayerRenderer {
public:
    bool Begin(uint32_t* texture, int, int) override {
        *texture = 1;
        return true;
    }
    void Render(ImDrawData*) override {}
    void End() override {}
    void Delete(uint32_t) override {}
};

struct Frames {
    // `layers`: keep layers as the program does; false draws them every frame.
    explicit Frames(bool layers = true) {
        SetLayerRenderer(layers ? &renderer : nullptr);
        SetTextureGl(&gl);
    }
    ~Frames() {
        PageState.statistics.Reset();
        SetLayerRenderer(nullptr);
        SetTextureGl(nullptr);
    }
    // One frame of the main window; `extra` draws in a window over its content.
    template <typename Draw>
    void Frame(Page page, Draw&& extra) {
        ImGui::NewFrame();
        CurrentPage = page;
        DrawMainWindow();
        ImGui::SetNextWindowPos(ImVec2(0, 60));
        ImGui::SetNextWindowSize(ImVec2(1280, 740));
        ImGui::Begin("##tab", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        extra();
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }

    HeadlessImGui imgui;
    NoGl gl;
    NoLayerRenderer renderer;
};

void Frame_EmptyPage(benchmark::State& state) {
    Frames f;
    for (auto _ : state) f.Frame(Page::kSettings, [] {});
}
BENCHMARK(Frame_EmptyPage)->Unit(benchmark::kMicrosecond);

void Frame_Auto(benchmark::State& state) {
    Filled();
    Frames f;
    PageState.statistics.Reset();
    f.Frame(Page::kStatistics, [] {});  // the first frame fetches
    for (auto _ : state) f.Frame(Page::kStatistics, [] {});
}
BENCHMARK(Frame_Auto)->Unit(benchmark::kMicrosecond);

// The open Manual tab over 30 days: the count chart is the page's first tab;
// the other two tabs' content is drawn as the tab draws it.
void Frame_Manual(benchmark::State& state) {
    Filled();
    Frames f;
    StatisticsPageState& page = PageState.statistics;
    page.Reset();
    page.auto_mode = false;
    page.refresh_started = true;
    page.manual_from = Now() - 30 * kDay;
    page.manual_to = Now();
    CountMeteors(page.manual_from, page.manual_to, page.count_bins, page.count_values, true);
    page.counts_dirty = false;
    GetRadiantTracks(page, page.manual_from, page.manual_to);
    CountMeteorShowers(page, page.manual_from, page.manual_to);
    const int tab = static_cast<int>(state.range(0));
    auto frame = [&] {
        if (tab == 0) {
            f.Frame(Page::kStatistics, [] {});
        } else if (tab == 1) {
            f.Frame(Page::kSettings, [&] {
                DrawShowerFilters(page);
                if (!page.radiants_view) page.radiants_view = std::make_unique<RadiantsViewCache>();
                DrawRadiantsView(page.radiants, page, *page.radiants_view);
            });
        } else {
            f.Frame(Page::kSettings, [&] {
                DrawShowerFilters(page);
                DrawShowerTotals(page.shower_counts);
                DrawShowerBarChart(page.shower_counts, page);
            });
        }
    };
    frame();  // makes the layers; the timed frames only show them
    for (auto _ : state) frame();
}
BENCHMARK(Frame_Manual)->ArgName("tab")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The Meteor Count tab's frame over a Manual range of `days`: one hour bin
// each, drawn every frame. 3,653 days is the longest range the pickers
// allow; 401,500 days is 1900 to 3000, which they allowed before.
void Frame_ManualRange(benchmark::State& state) {
    Filled();
    Frames f;
    StatisticsPageState& page = PageState.statistics;
    page.Reset();
    page.auto_mode = false;
    page.refresh_started = true;
    page.manual_to = Now();
    page.manual_from = Now() - state.range(0) * kDay;
    const std::time_t from = static_cast<std::time_t>(page.manual_from), to = static_cast<std::time_t>(Now());
    localtime_r(&from, &page.begin_date);
    localtime_r(&to, &page.end_date);   // a set End keeps the page from setting itself up
    f.Frame(Page::kStatistics, [] {});  // the tab counts once
    for (auto _ : state) f.Frame(Page::kStatistics, [] {});
    state.counters["bins"] = static_cast<double>(page.count_bins.size());
    state.counters["bin_MB"] =
        static_cast<double>(page.count_bins.capacity() + page.count_values.capacity()) * sizeof(double) / 1e6;
}
BENCHMARK(Frame_ManualRange)->ArgName("days")->Arg(30)->Arg(3653)->Arg(401500)->Unit(benchmark::kMicrosecond);

// `rows` sky events as a list view holds them; the smoke run scales down.
std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> SkyMeteors(int64_t rows) {
    rows = std::max<int64_t>(10, rows * RowCount() / 1000000);
    std::mt19937 rng(4);
    std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> meteors;
    for (int64_t i = 0; i < rows; ++i)
        meteors.push_back(std::make_shared<Simd::Motion::Detector::Meteor>(MakeSkyEvent(rng, 1.7e9 + i)));
    return meteors;
}

double PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Opening the view as the operator does: the click's capture and the first
// frame of the popup. The baseline is Frame_IntersectionView, the frames
// after it. Peak memory is the process's, so run one size per process.
// Opens the view over `meteors` in a new list state, then draws frames
// while `more` holds; the state's release is not timed.
void OpenView(benchmark::State& state, Frames& f,
              const std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>>& meteors,
              const std::function<bool(const MeteorListState&)>& more) {
    auto list = std::make_unique<MeteorListState>(VideoReaderRegistry());
    list->CaptureRadiantRows(meteors);
    list->radiant_view_request = true;
    do {
        f.Frame(Page::kSettings, [&] { list->DrawRadiantView(); });
    } while (more(*list));
    state.counters["crossings"] = list->radiant_dots ? static_cast<double>(list->radiant_dots->shown.crossings) : 0;
    state.PauseTiming();
    list.reset();
    state.ResumeTiming();
}

// Opens the view over `rows` meteors until `working` says the frames are done.
void TimeOpening(benchmark::State& state, const std::function<bool(const MeteorListState&)>& working) {
    Frames f;
    f.Frame(Page::kSettings, [] {});  // the context's own first frame (font atlas, windows) is not timed
    const auto meteors = SkyMeteors(state.range(0));
    for (auto _ : state) OpenView(state, f, meteors, working);
    state.counters["rows"] = static_cast<double>(meteors.size());
    state.counters["peak_MB"] = PeakMegabytes();
}

void Open_IntersectionView(benchmark::State& state) {
    TimeOpening(state, [](const MeteorListState&) { return false; });
}
BENCHMARK(Open_IntersectionView)
    ->ArgName("rows")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void Frame_IntersectionView(benchmark::State& state) {
    Frames f(state.range(1) != 0);
    VideoReaderRegistry none;
    MeteorListState list(none);
    // 1,000 and 10,000 rows at the default million stored.
    const auto meteors = SkyMeteors(state.range(0));
    list.CaptureRadiantRows(meteors);
    list.radiant_view_request = true;
    // Frames until the crossings are counted; the timed frames show the layer.
    do {
        f.Frame(Page::kSettings, [&] { list.DrawRadiantView(); });
    } while (list.radiant_dots && list.radiant_dots->Counting());
    for (auto _ : state) f.Frame(Page::kSettings, [&] { list.DrawRadiantView(); });
    state.counters["rows"] = static_cast<double>(meteors.size());
    state.counters["crossings"] = list.radiant_dots ? static_cast<double>(list.radiant_dots->shown.crossings) : 0;
}

// From the click to the frame that shows every crossing counted: the
// counting thread's time, with frames drawn meanwhile as the program does.
void Count_IntersectionView(benchmark::State& state) {
    TimeOpening(state, [](const MeteorListState& list) { return list.radiant_dots && list.radiant_dots->Counting(); });
}
BENCHMARK(Count_IntersectionView)
    ->ArgName("rows")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK(Frame_IntersectionView)
    ->ArgNames({"rows", "layers"})
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMicrosecond);

std::vector<MeteorTrackRow> TrackRows(int64_t n) {
    std::mt19937 rng(21);
    std::vector<MeteorTrackRow> rows;
    rows.reserve(n);
    for (int64_t i = 0; i < n; ++i) {
        const auto m = MakeSkyEvent(rng, 1.7e9 + 30.0 * i);
        rows.push_back({m.eventTime, m.beginRa, m.beginDec, m.endRa, m.endDec, m.showerState, m.showerIauNo,
                        m.showerCode, m.showerRadiantRa, m.showerRadiantDec});
    }
    return rows;
}

size_t Bytes(const SkyPolylineList& lines) {
    size_t n = lines.capacity() * sizeof(SkyPolyline);
    for (const auto& l : lines) n += l.capacity() * sizeof(SkyMapPoint);
    return n;
}

// Arg: a divisor of the row count (1e5 and 1e6 tracks by default).
void Build_CopyRowsBaseline(benchmark::State& state) {
    const auto rows = TrackRows(RowCount() / state.range(0));
    for (auto _ : state) {
        std::vector<MeteorTrackRow> copy = rows;
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(Build_CopyRowsBaseline)->ArgName("rows/")->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void Build_RadiantTracks(benchmark::State& state) {
    const auto rows = TrackRows(RowCount() / state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        RadiantTrackSet set = BuildRadiantTracks(rows, {40.0, 116.0, 7.5});
        bytes = set.tracks.capacity() * sizeof(RadiantTrack);
        for (const RadiantTrack& t : set.tracks) bytes += Bytes(t.trackLines) + Bytes(t.backLines);
        for (const ShowerRadiantMark& m : set.radiants) bytes += sizeof(m) + Bytes(m.circleLines);
        benchmark::DoNotOptimize(set.tracks.data());
    }
    state.counters["tracks"] = static_cast<double>(rows.size());
    state.counters["set_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(Build_RadiantTracks)->ArgName("rows/")->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
