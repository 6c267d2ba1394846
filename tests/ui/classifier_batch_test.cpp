// Classifier re-runs over listed meteors with the fixture classifier plug-in
// loaded through the real plug-in manager, over a generated store.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/published_app_config.h"
#include "app/database_access.h"
#include "app/services.h"
#include "classifier_fixture.h"
#include "plugins/host/classifier.h"
#include "store/database.h"
#include "store/schema.h"
#include "tests/support/event_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "ui/draw_main_window.h"
#include "ui/meteor_list/classifier_batch.h"
#include "ui/meteor_list/meteor_detail.h"
#include "ui/meteor_list/meteor_list_state.h"
#include "ui/pages/page_states.h"
#include "ui/last_det_conf.h"

namespace {

// Gives each test its own directory, store and plug-in manager. Members are destroyed in reverse
// order, so dir_ has to stay first: the database and the model path are both built from it.
class ClassifierBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        database_.emplace(dir_.path());
        // Borrowed from database_ and valid only until TearDown resets it.
        db_ = database_->get();
        plugins_.LoadPlugin(ClsFixture("cls", "cls_zeta"));
        // A fatal failure in SetUp skips the test body, so no test goes on to use a null plug-in
        // entry.
        ASSERT_NE(FindPluginEntry(plugins_.classifier, "ZETA"), nullptr);
        // The unnamed stream closes at the semicolon, so the file is complete before
        // MakeClassifier loads it.
        std::ofstream(model_) << "m";
    }
    void TearDown() override { database_.reset(); }

    // A classifier whose plug-in answers every call with `options`.
    std::unique_ptr<Classifier> MakeClassifier(const std::string& options) {
        auto c = std::make_unique<Classifier>();
        c->SetBackend(FindPluginEntry(plugins_.classifier, "ZETA"));
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(c->LoadModel(model_, options));
        return c;
    }
    // Events are one second apart. The confidence 0.33 differs from every verdict the plug-in is
    // scripted to give, so a row that a run left alone can be recognised by it.
    MeteorList Generate(int n, int label = -1) {
        std::vector<GeneratedEvent> events(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            events[static_cast<size_t>(i)].event_time = 1.7e9 + i;
            events[static_cast<size_t>(i)].label = label;
            events[static_cast<size_t>(i)].confidence = 0.33f;
        }
        return GenerateEvents(*db_, dir_.path(), events);
    }
    // Reads the store again rather than a cached map, so it sees what a run really wrote. An empty
    // result means no row at all, which is not the same as a row with label 0.
    std::optional<MeteorExtra> Stored(int32_t id) {
        auto rows = db_->GetMeteorExtras(std::vector<int32_t>{id});
        if (!rows.count(id)) return std::nullopt;
        return rows.at(id);
    }

    TempDir dir_;
    std::optional<TempDatabase> database_;
    DataBase* db_ = nullptr;
    PluginManager plugins_;
    const std::string model_ = dir_ / "meteor.onnx";
};

TEST_F(ClassifierBatchTest, PerMeteorVerdictsFollowTheDetections) {
    // The generated meteor (10,10)-(30,25) on a 64 x 48 picture.
    const auto crop = MeteorCropRect(*Generate(1).front(), 64, 48);
    struct Case {
        const char* name;
        std::string options;  // the fixture's script; empty: no classifier at all
        float threshold;
        int prior_label;  // the stored row before the run; -1 none
        bool picture;
        bool row_deleted;  // the meteor row is gone when the verdict comes
        // When false, label, conf and rect_is_crop are not compared. The loop instead checks that
        // the earlier row is unchanged or, for prior_label -1, that there is still none.
        bool written;
        int label;
        float conf;
        // True when the stored rectangle is the crop around the meteor instead of a box from the
        // detector.
        bool rect_is_crop;
    };
    // Detector class 0 is the meteor and is stored as label 1. The confidence must exceed the
    // threshold: 0.9 against 0.5 gives label 1, while exactly 0.5 gives label 0 but keeps its
    // confidence. Among several boxes the best of class 0 counts, so 0.8 wins and the 0.99 of
    // class 1 is ignored. A box from x 20 to x 20 has no area, so its verdict stands but the crop
    // is stored in its place.
    const Case cases[] = {
        {"meteor above the threshold", R"({"fixture_boxes":[[0,0.9,10,10,40,40]]})", 0.5f, -1, true, false, true, 1,
         0.9f, false},
        {"confidence equal to the threshold", R"({"fixture_boxes":[[0,0.5,10,10,40,40]]})", 0.5f, -1, true, false, true,
         0, 0.5f, true},
        {"best of several meteor boxes", R"({"fixture_boxes":[[0,0.3,1,1,5,5],[0,0.8,10,10,40,40],[1,0.99,0,0,9,9]]})",
         0.5f, -1, true, false, true, 1, 0.8f, false},
        {"other classes only", R"({"fixture_boxes":[[2,0.95,10,10,40,40]]})", 0.5f, -1, true, false, true, 0, 0.0f,
         true},
        {"zero-area meteor box", R"({"fixture_boxes":[[0,0.9,20,20,20,40]]})", 0.5f, -1, true, false, true, 1, 0.9f,
         true},
        {"no detection at all", R"({"fixture_boxes":[]})", 0.5f, 1, true, false, true, 0, 0.0f, true},
        {"plug-in failure keeps the stored row", R"({"fixture_detect_status":4})", 0.5f, 1, true, false, false, 1,
         0.33f, false},
        {"picture missing", R"({"fixture_boxes":[[0,0.9,10,10,40,40]]})", 0.5f, -1, false, false, false, -1, 0.0f,
         false},
        {"meteor deleted meanwhile", R"({"fixture_boxes":[[0,0.9,10,10,40,40]]})", 0.5f, -1, true, true, false, -1,
         0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GeneratedEvent> events(1);
        events[0].event_time = 1.7e9;
        events[0].label = c.prior_label;
        events[0].confidence = 0.33f;
        events[0].picture = c.picture;
        const auto meteor = GenerateEvents(*db_, std::filesystem::path(dir_.path()) / c.name, events).front();
        std::unordered_map<int32_t, MeteorExtra> extras = db_->GetMeteorExtras(std::vector<int32_t>{meteor->id});
        // The meteor object stays in memory while its row goes, as when a list still shows a
        // meteor deleted elsewhere. The run must not leave a verdict row for it.
        if (c.row_deleted) db_->Storage().RemoveByKey(MeteorTable().def, meteor->id);
        auto classifier = MakeClassifier(c.options);
        // Whole seconds, rounded down, so a verdict stamped later within the same second still
        // passes the comparison.
        const double before = static_cast<double>(std::time(nullptr));

        ClassifyListedMeteor(classifier.get(), *meteor, extras, c.threshold);

        const auto row = Stored(meteor->id);
        if (!c.written) {
            if (c.prior_label < 0) {
                EXPECT_FALSE(row.has_value());
            } else {
                ASSERT_TRUE(row.has_value());
                EXPECT_EQ(row->yolo_label, c.prior_label);
                EXPECT_FLOAT_EQ(row->yolo_conf, 0.33f);
                // The generated row's own time, far from the present, so a rewrite with the same
                // label and confidence would still be noticed.
                EXPECT_DOUBLE_EQ(row->yolo_time, 1.0e9);
            }
            continue;
        }
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->yolo_label, c.label);
        EXPECT_FLOAT_EQ(row->yolo_conf, c.conf);
        EXPECT_GE(row->yolo_time, before);
        const bool is_crop = row->rect_left == crop.left && row->rect_top == crop.top &&
                             row->rect_right == crop.right && row->rect_bottom == crop.bottom;
        EXPECT_EQ(is_crop, c.rect_is_crop);
        // Holds for both kinds of rectangle. Storing the zero-area box as it came would fail here.
        EXPECT_GT(row->rect_right, row->rect_left);
        EXPECT_GT(row->rect_bottom, row->rect_top);
    }
}

TEST_F(ClassifierBatchTest, RunsOverTheListOrItsSelection) {
    const MeteorList list = Generate(4);
    auto classifier = MakeClassifier(R"({"fixture_boxes":[[0,0.9,10,10,40,40]]})");
    struct Case {
        const char* name;
        bool only_selected;
        // Positions in the list, turned into meteor ids when the task is filled, since the task
        // selects by id.
        std::vector<int> selected;
        bool empty_list;
        std::vector<int> classified;
        bool reload;
    };
    const Case cases[] = {
        {"whole list", false, {}, false, {0, 1, 2, 3}, true},
        {"only the selection", true, {1, 3}, false, {1, 3}, true},
        {"empty selection", true, {}, false, {}, false},
        {"empty list", false, {}, true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the verdicts of the case before, so the rows found afterwards come from this run
        // alone.
        for (const auto& m : list) db_->Storage().RemoveByKey(MeteorExtraTable().def, m->id);
        std::atomic<float> progress{0.0f};
        std::atomic<bool> stop{false}, running{true}, reload{false};
        YoloBatchTask task;
        if (!c.empty_list) task.meteors = list;
        // The null goes in second place, so the run has to get past it to reach the rest. In the
        // empty-list case it is the only entry, and the run must still finish with progress 1 and
        // no reload.
        task.meteors.insert(task.meteors.begin() + (task.meteors.empty() ? 0 : 1), nullptr);  // passed over
        for (int i : c.selected) task.selection.insert(list[static_cast<size_t>(i)]->id);
        task.only_selected = c.only_selected;
        task.threshold = 0.5f;
        // The task only points at these atomics and at the classifier, so they must outlive the
        // run. Here they do, because the worker runs on this thread.
        task.progress = &progress;
        task.stop = &stop;
        task.running = &running;
        task.reload = &reload;
        task.classifier = classifier.get();

        // Called directly and not through StartYoloBatch, so the run is over on return and the
        // flags can be read without waiting. It clears the running flag itself.
        YoloBatchWorker(std::move(task));

        EXPECT_FLOAT_EQ(progress.load(), 1.0f);
        EXPECT_FALSE(running.load());
        EXPECT_EQ(reload.load(), c.reload);
        std::vector<int> classified;
        for (size_t i = 0; i < list.size(); ++i)
            if (Stored(list[i]->id)) classified.push_back(static_cast<int>(i));
        EXPECT_EQ(classified, c.classified);
    }
}

TEST_F(ClassifierBatchTest, StopEndsTheRunAfterTheCurrentMeteor) {
    const MeteorList list = Generate(6);
    // At 50 ms a call, six meteors take about 300 ms, which leaves time to stop between the first
    // and the last.
    auto classifier = MakeClassifier(R"({"fixture_detect_delay_ms":50,"fixture_boxes":[[0,0.9,10,10,40,40]]})");
    // This form of StartYoloBatch is given no classifier, so the global one must be set first. It
    // is released only after the stop, when the run no longer needs it.
    GlobalClassifier = std::move(classifier);
    // The extra parentheses matter: without them the line would declare a function instead of a
    // variable.
    MeteorListState state((VideoReaderRegistry()));
    StartYoloBatch(state, list, false);
    EXPECT_TRUE(state.yolo_running.load());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the first progress so that the stop lands inside the run. The deadline keeps a run
    // that never advances from hanging the test, and the progress check below then fails.
    while (state.yolo_progress.load() == 0.0f && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The flags are read straight after this with no further wait, so the call must return only
    // once the worker has ended.
    StopYoloBatch(state);
    GlobalClassifier.reset();

    EXPECT_FALSE(state.yolo_running.load());
    // A stopped run still asks for a reload, because the verdicts it reached are already stored.
    EXPECT_TRUE(state.extras_reload.load());
    EXPECT_GT(state.yolo_progress.load(), 0.0f);
    EXPECT_LT(state.yolo_progress.load(), 1.0f);
    EXPECT_TRUE(Stored(list.front()->id).has_value());
    EXPECT_FALSE(Stored(list.back()->id).has_value());
}

TEST_F(ClassifierBatchTest, ShutDownStopsEveryListsRunWithinTwoSeconds) {
    const MeteorList list = Generate(100);  // 5 s of classifier calls at 50 ms each
    GlobalClassifier = MakeClassifier(R"({"fixture_detect_delay_ms":50})");
    // StopPageTasks takes no arguments and finds the runs through the global PageState, so the
    // lists have to be put there. They are reset at the end so that later tests do not inherit
    // them.
    PageState.latest.list = std::make_unique<MeteorListState>(VideoReaderRegistry());
    PageState.history.list = std::make_unique<MeteorListState>(VideoReaderRegistry());
    StartYoloBatch(*PageState.latest.list, list, false);
    StartYoloBatch(*PageState.history.list, list, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto start = std::chrono::steady_clock::now();
    StopPageTasks();
    const auto took = std::chrono::steady_clock::now() - start;
    GlobalClassifier.reset();
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_FALSE(PageState.latest.list->yolo_running.load());
    EXPECT_FALSE(PageState.history.list->yolo_running.load());
    // Below 1 means the run was cut short and had not simply finished in time.
    EXPECT_LT(PageState.latest.list->yolo_progress.load(), 1.0f);
    PageState.latest.Reset();
    PageState.history.Reset();
}

// A detect call that runs out of memory, as a huge picture would make it.
PluginStatus OutOfMemory(void*, const uint8_t*, int, int, int, ClassifierOutput*) {
    // Leaves by an exception and not by a returned status, so it takes another path than the
    // scripted plug-in failure above.
    throw std::bad_alloc();
}

TEST_F(ClassifierBatchTest, AThrowingMeteorIsSkippedAndTheRunStillEnds) {
    const MeteorList list = Generate(3);
    // A copy, so replacing detect leaves the registered entry intact for others. It is declared
    // before the classifier that is given its address, and so outlives it.
    ClassifierPluginEntry throwing = *FindPluginEntry(plugins_.classifier, "ZETA");
    throwing.table.detect = OutOfMemory;
    Classifier classifier;
    classifier.SetBackend(&throwing);
    ASSERT_TRUE(classifier.LoadModel(model_, "{}"));
    GlobalClassifier.reset();
    MeteorListState state((VideoReaderRegistry()));
    YoloBatchTask task;
    task.meteors = list;
    task.classifier = &classifier;
    StartYoloBatch(state, std::move(task));
    // No stop is requested, so the run has to end by itself although every detect call throws. An
    // exception that escaped the worker's loop would leave progress below 1.
    state.yolo_task.wait();

    EXPECT_FALSE(state.yolo_running.load()) << "the run buttons would stay disabled until a restart";
    EXPECT_FLOAT_EQ(state.yolo_progress.load(), 1.0f);
    // Unlike the runs with nothing to do, a run whose meteors all failed still asks for a reload.
    EXPECT_TRUE(state.extras_reload.load());
    classifier.Reset();
}

TEST_F(ClassifierBatchTest, ThresholdFallsBackWhileClassificationIsOff) {
    const float saved = TheAppConfig.detConf;
    EditAppConfig([&](AppConfig& c) { c.detConf = 0.7f; });
    EXPECT_FLOAT_EQ(ClassifierThreshold(), 0.7f);
    EditAppConfig([&](AppConfig& c) { c.detConf = -1.0f; });
    EXPECT_FLOAT_EQ(ClassifierThreshold(), 0.55f);
    EditAppConfig([&](AppConfig& c) { c.detConf = std::nanf(""); });
    // NaN counts as off too, and the threshold then comes from LastDetConf. A check for negative
    // values alone would miss it, since every ordering comparison with NaN is false.
    LastDetConf = 0.4f;
    EXPECT_FLOAT_EQ(ClassifierThreshold(), 0.4f);
    // Both globals are put back for later tests, and 0.55 is what the step for -1 expects if this
    // test is repeated in one process. The checks are all EXPECT, so a failed one does not skip
    // this.
    LastDetConf = 0.55f;
    EditAppConfig([&](AppConfig& c) { c.detConf = saved; });
}

}  // namespace
