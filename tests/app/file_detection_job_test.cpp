// The file detection job: per input a file camera with id -(K+1), its output
// registration, the scanning plug-in's choice, skipped inputs, cancel and
// failures; scans run through the real libav camera plug-in over generated
// sky videos.
#include "app/file_detection/file_detection_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/output_registry.h"
#include "app/services.h"
#include "app/ui_data.h"
#include "capture/meteor_queue.h"
#include "capture/save_pending.h"
#include "tests/support/log_capture.h"
#include "tests/support/scene_video.h"
#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;
using sky_scene::WriteSkyVideo;

namespace {

// Plays the saver's part: each meteor leaves the global queue and loses its save-pending mark, so
// nothing leaks into the next test. With a target list the pointers are kept for checking; the
// push copies, so the mark can still be cleared through the local pointer.
void DrainQueue(std::vector<MeteorPtr>* into = nullptr) {
    MeteorPtr m;
    while (GlobalMeteorQueue().try_dequeue(m)) {
        if (into) into->push_back(m);
        ClearSavePending(m.get());
    }
}

// Daytime detection is on because the generated videos are stamped with the current time, which
// may fall in daylight.
CameraConfig DetectionConfig(const std::string& name = "") {
    CameraConfig c;
    c.name = name;
    c.daytimeDetect = true;
    return c;
}

// Collects what the job delivers, keyed by zero-based input index. A missing key means the
// callback never ran for that input, which differs from an empty list. The callback holds a
// pointer to this object, so the object must outlive the job.
struct Delivered {
    std::map<int, MeteorPtrList> results;
    FileResultCallback Callback() {
        return [this](int k, MeteorPtrList m) { results[k] = std::move(m); };
    }
};

class FileDetectionJobTest : public ::testing::Test {
protected:
    // Starts with a plug-in manager into which nothing has been loaded. Output registrations,
    // progress and the cancel flag are global and outlive a job, so each is reset; a leftover
    // cancel would stop the next run. Ids -1 to -6 cover more inputs than any test here passes.
    void SetUp() override {
        Plugins = std::make_unique<PluginManager>();
        DrainQueue();
        for (int id = -1; id >= -6; --id) CameraOutputs().EraseFileDetection(id);
        FileDetectionProgress.store(1.0f);
        FileDetectionCancel.store(false);
    }
    void TearDown() override {
        DrainQueue();
        // The hook is global as well and would otherwise fire in the next test's run.
        FileDetectionFileHook = nullptr;
        Plugins.reset();
    }
    // Makes a regular file that exists but cannot be decoded, for tests that need just a valid
    // path. The temporary stream closes at the end of its statement, so the text is on disk before
    // the path is returned.
    std::string File(const std::string& name) {
        const fs::path p = fs::path(dir_.path()) / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "not a video";
        return p.string();
    }
    TempDir dir_;
};

TEST_F(FileDetectionJobTest, RegistersEachFileCameraWithoutScanningPlugin) {
    const std::string root = dir_.path();
    const std::string custom = root + "/out";
    fs::create_directories(custom);
    struct Case {
        const char* name;
        std::vector<std::string> inputs;  // relative to the test folder; "/" alone: the folder itself
        std::string camera_name;
        bool custom_output;
        std::string output_folder;
        // The id follows the position in the input list, not the number of accepted files. With
        // "gone.avi" and the folder skipped, "a/x.avi" at index 2 still gets -(2+1) = -3.
        std::map<int32_t, std::string> folders;  // camera id -> output folder
        std::string registered_name;
    };
    // A custom folder counts only when the flag is set and the folder exists. Otherwise each file
    // gets a "vt" folder beside it, so two inputs in different folders have two outputs.
    const Case cases[] = {
        {"default folders",
         {"a/x.avi", "a/sub/y.avi"},
         "",
         false,
         "",
         {{-1, root + "/a/vt"}, {-2, root + "/a/sub/vt"}},
         "filedet"},
        {"custom folder", {"a/x.avi"}, "roof", true, custom + "/./", {{-1, custom + "/"}}, "roof"},
        {"missing custom folder", {"a/x.avi"}, "", true, root + "/nowhere", {{-1, root + "/a/vt"}}, "filedet"},
        {"custom flag without folder", {"a/x.avi"}, "", true, "", {{-1, root + "/a/vt"}}, "filedet"},
        {"missing and directory inputs skipped",
         {"gone.avi", "/", "a/x.avi"},
         "",
         false,
         "",
         {{-3, root + "/a/vt"}},
         "filedet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Registrations outlast a job, so without this an earlier case's ids would show up as
        // unexpected ones here.
        for (int id = -1; id >= -6; --id) CameraOutputs().EraseFileDetection(id);
        std::vector<std::string> paths;
        for (const std::string& in : c.inputs)
            paths.push_back(in == "/" ? root : (in == "gone.avi" ? root + "/gone.avi" : File(in)));
        Delivered delivered;
        LogCapture log;
        FileDetectionJob(DetectionConfig(c.camera_name), StationCfg{}, paths, true, 0, c.custom_output, c.output_folder,
                         delivered.Callback());

        EXPECT_FLOAT_EQ(FileDetectionProgress.load(), 1.0f);
        EXPECT_TRUE(delivered.results.empty());  // no plug-in: no row changes
        // Goes through all the reset ids, not just the expected ones, so a registration for a
        // skipped input is caught too.
        for (int32_t id = -1; id >= -6; --id) {
            const auto info = CameraOutputs().Find(id);
            const auto want = c.folders.find(id);
            if (want == c.folders.end()) {
                EXPECT_FALSE(info.has_value()) << id;
                continue;
            }
            ASSERT_TRUE(info.has_value()) << id;
            // Normalising makes "out/./" and "out/" equal. It keeps a trailing slash, which is why
            // the expected custom folder is written with one.
            EXPECT_EQ(fs::path(info->output_dir).lexically_normal(), fs::path(want->second).lexically_normal());
            EXPECT_EQ(info->name, c.registered_name);
            EXPECT_TRUE(info->config_path.empty());
        }
        // Each registered input gives one error and skipped inputs give none: two for the default
        // folders case, one for each of the others.
        int errors = 0;
        for (const std::string& line : log.Lines())
            if (line.rfind("error|No camera plugin with file scanning support; cannot scan file ", 0) == 0) ++errors;
        EXPECT_EQ(errors, static_cast<int>(c.folders.size()));
    }
}

TEST_F(FileDetectionJobTest, UnreadableInputIsSkippedAndAFailureEndsTheRun) {
    const fs::path loop = fs::path(dir_.path()) / "loop.avi";
    // A link to itself makes the file query fail with an error rather than report "not found",
    // which is a different path from the missing file above.
    fs::create_symlink(loop, loop);
    const std::string plain = File("b.avi");
    {
        LogCapture log;
        FileDetectionJob(DetectionConfig(), StationCfg{}, {loop.string(), plain}, true, 0, false, "", nullptr);
        bool warned = false;
        for (const std::string& line : log.Lines())
            if (line.rfind("warning|", 0) == 0 && line.find(loop.string()) != std::string::npos) warned = true;
        EXPECT_TRUE(warned);
        // The unreadable file leaves no registration, while the next one still runs under its own
        // id, -2.
        EXPECT_FALSE(CameraOutputs().Find(-1).has_value());
        EXPECT_TRUE(CameraOutputs().Find(-2).has_value());
    }
    // An exception from inside the job must not leave Run: it comes back as the returned text, and
    // progress still ends at 1.
    FileDetectionFileHook = [](int) { throw std::runtime_error("scanner exploded"); };
    FileResultRows rows(1);
    DetectFilesTask task;
    task.paths = {plain};
    task.rows = &rows;
    EXPECT_EQ(task.Run(), "scanner exploded");
    EXPECT_FLOAT_EQ(FileDetectionProgress.load(), 1.0f);
}

TEST_F(FileDetectionJobTest, ScanningPluginChoice) {
    // Never called; it is there to give scan_file a value. It captures nothing, so it converts to
    // a plain function pointer.
    auto scan = [](void*, const char*, FrameCallback, void*, ScanProgressCallback, void*, const volatile int32_t*,
                   double*, int64_t*, int64_t*) -> PluginStatus { return PLUGIN_OK; };
    // Builds a registry from pairs of type and "can scan"; entries marked false leave scan_file as
    // it was.
    auto Registry = [&](std::vector<std::pair<std::string, bool>> entries) {
        CameraRegistry r;
        for (const auto& [type, scans] : entries) {
            CameraPluginEntry e;
            e.type = type;
            if (scans) e.table.scan_file = scan;
            r.emplace(type, e);
        }
        return r;
    };
    struct Case {
        const char* name;
        CameraRegistry registry;
        std::string configured;
        std::string chosen;  // empty: none
    };
    // Each case adds a rival that would win if its rule were missing. In the registry order case
    // AAA comes before BBB but cannot scan, so BBB is chosen. V4L2 is refused even when it is
    // configured, can scan and has no rival.
    const Case cases[] = {
        {"configured type first", Registry({{"AAA", true}, {"LIBAV", true}, {"MINE", true}}), "MINE", "MINE"},
        {"configured type cannot scan", Registry({{"AAA", true}, {"LIBAV", true}, {"MINE", false}}), "MINE", "LIBAV"},
        {"OPENCV before LIBAV", Registry({{"LIBAV", true}, {"OPENCV", true}}), "", "OPENCV"},
        {"GSTREAMER after LIBAV", Registry({{"GSTREAMER", true}, {"LIBAV", true}}), "", "LIBAV"},
        {"then registry order", Registry({{"BBB", true}, {"AAA", false}, {"CCC", true}}), "", "BBB"},
        {"never V4L2", Registry({{"V4L2", true}}), "V4L2", ""},
        {"none scans", Registry({{"AAA", false}}), "AAA", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraConfig config;
        config.type = c.configured;
        const CameraPluginEntry* entry = ChooseFileScanPlugin(c.registry, config);
        // A null result is turned into an empty string, so that "none" can be compared like any
        // other choice.
        EXPECT_EQ(entry ? entry->type : std::string(), c.chosen);
    }
}

class FileDetectionScanTest : public FileDetectionJobTest {
protected:
    // The base set-up must run first, as it makes the manager that the libav plug-ins are loaded
    // into. A failed assertion here keeps the test body from running, so no scan test goes ahead
    // without the plug-in.
    void SetUp() override {
        FileDetectionJobTest::SetUp();
        LoadLibavPlugins(*Plugins);
        ASSERT_NE(FindPluginEntry(Plugins->camera, "LIBAV"), nullptr);
    }
};

TEST_F(FileDetectionScanTest, MeteorsReachTheirRowsAndTheSaver) {
    const fs::path root = dir_.path();
    WriteSkyVideo(root / "two.avi", {1.0, 2.5});
    WriteSkyVideo(root / "sub/one.mp4", {1.5});
    WriteSkyVideo(root / "none.avi", {});
    const double written = static_cast<double>(std::time(nullptr));
    // One row for each path, at the same index.
    FileResultRows rows(4);
    rows[0].meteors = {MakeMeteor()};  // the skipped input keeps what it had
    DetectFilesTask task;
    task.config = DetectionConfig();
    task.paths = {(root / "gone.avi").string(), (root / "two.avi").string(), (root / "sub/one.mp4").string(),
                  (root / "none.avi").string()};
    task.use_file_time = false;
    // Lies years before the files' own time, so a run that used it would miss the 60 s window
    // checked below.
    task.start_time = 1600000000;
    task.rows = &rows;
    ASSERT_EQ(task.Run(), "");

    EXPECT_FLOAT_EQ(FileDetectionProgress.load(), 1.0f);
    EXPECT_EQ(rows[0].meteors.size(), 1u);
    EXPECT_GE(rows[1].meteors.size(), 2u);
    EXPECT_GE(rows[2].meteors.size(), 1u);
    EXPECT_TRUE(rows[3].meteors.empty());
    for (int r = 1; r <= 2; ++r)
        for (const MeteorPtr& m : rows[static_cast<size_t>(r)].meteors) {
            // Row 1 belongs to camera -2 and row 2 to camera -3, as the missing file at index 0
            // still uses up -1.
            EXPECT_EQ(m->camid, -(r + 1));
            EXPECT_TRUE(IsSavePending(m.get()));  // until the saver is done with it
            // The plug-in reports the file's time, which wins over the given start.
            EXPECT_GT(m->eventTime, written - 60.0);
            EXPECT_LT(m->eventTime, written + 60.0);
        }
    EXPECT_EQ(CameraOutputs().Find(-3)->output_dir, (root / "sub/vt").string());
    std::vector<MeteorPtr> queued;
    // Comes after the save-pending checks because draining clears those marks. The rows were
    // checked against minimum counts, so this comparison ties them to the queue exactly: every
    // delivered meteor must also have been queued once.
    DrainQueue(&queued);
    EXPECT_EQ(queued.size(), rows[1].meteors.size() + rows[2].meteors.size());
}

TEST_F(FileDetectionScanTest, CancelDuringTheSecondFileKeepsTheThird) {
    const fs::path root = dir_.path();
    WriteSkyVideo(root / "a.avi", {1.0});
    const std::string b = File("b.avi");
    const std::string c = File("c.avi");
    // The hook receives the zero-based input index, so the cancel falls on "b.avi", after "a.avi"
    // has been scanned.
    FileDetectionFileHook = [](int k) {
        if (k == 1) FileDetectionCancel.store(true);
    };
    FileResultRows rows(3);
    // Filled in advance so that an untouched row can be told from one overwritten with an empty
    // list.
    rows[2].meteors = {MakeMeteor()};
    DetectFilesTask task;
    task.config = DetectionConfig();
    task.paths = {(root / "a.avi").string(), b, c};
    task.rows = &rows;
    ASSERT_EQ(task.Run(), "");

    EXPECT_FLOAT_EQ(FileDetectionProgress.load(), 1.0f);
    // The job leaves the flag up, so it has to be lowered before another run can scan.
    EXPECT_TRUE(FileDetectionCancel.load());
    EXPECT_GE(rows[0].meteors.size(), 1u);
    EXPECT_TRUE(rows[1].meteors.empty());
    EXPECT_EQ(rows[2].meteors.size(), 1u);
    std::vector<MeteorPtr> queued;
    DrainQueue(&queued);
    EXPECT_EQ(queued.size(), rows[0].meteors.size());  // the cancelled scan queues nothing
}

TEST_F(FileDetectionScanTest, CancelEndsTheScanOfALongVideoWithinTwoSeconds) {
    const fs::path video = fs::path(dir_.path()) / "long.avi";
    {
        sky_scene::SkyConfig sky;
        sky.width = 160;
        sky.height = 120;
        sky_scene::SkyScene scene(sky);
        sky_scene::VideoSettings settings;
        settings.encoder = "mpeg2video";
        // 25 * 120 gives 3000 frames, enough for the scan to be caught midway, while the small
        // picture keeps writing them quick.
        sky_scene::WriteSceneVideo(scene, 25 * 120, video.string(), settings);
    }
    FileResultRows rows(1);
    DetectFilesTask task;
    task.config = DetectionConfig();
    task.paths = {video.string()};
    task.rows = &rows;
    // Declared after the task and rows it uses: if an assertion leaves the test early, the
    // future's destructor waits for the run before those are destroyed.
    auto run = std::async(std::launch::async, [&task] { return task.Run(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Progress is 1 both before a run and after it, so only a value strictly between 0 and 1
    // proves that a scan is under way.
    auto scanning = [] { return FileDetectionProgress.load() > 0.0f && FileDetectionProgress.load() < 1.0f; };
    while (!scanning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(scanning());
    const auto start = std::chrono::steady_clock::now();
    FileDetectionCancel.store(true);
    // Waits with a limit before get(), which would otherwise block until the scan ended, however
    // long that took.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(run.get(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FLOAT_EQ(FileDetectionProgress.load(), 1.0f);
}

TEST_F(FileDetectionScanTest, StationEditedDuringARunIsNotReadByTheWorker) {
    // The Settings page writes the station on the interface thread without a
    // lock while a run scans; the run works on the copy taken at launch.
    WriteSkyVideo(fs::path(dir_.path()) / "a.avi", {1.0});
    FileResultRows rows(2);
    DetectFilesTask task;
    task.config = DetectionConfig();
    task.station = TheAppConfig.station;
    // The same video twice makes the run longer, giving the writes below more time to overlap it.
    task.paths = {(fs::path(dir_.path()) / "a.avi").string(), (fs::path(dir_.path()) / "a.avi").string()};
    task.rows = &rows;
    const StationCfg before = TheAppConfig.station;
    auto run = std::async(std::launch::async, [&task] { return task.Run(); });
    // The 1 ms wait both paces the writes and ends the loop when the run is done. Names alternate
    // between short and long so the string has to move to heap storage, which makes a concurrent
    // read by the worker more likely to show, above all under a thread sanitizer.
    for (int i = 0; run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i) {
        TheAppConfig.station.name = i % 2 ? "a station name too long for any short-string buffer" : "roof";
        TheAppConfig.station.latitude = static_cast<float>(i % 90);
    }
    EXPECT_EQ(run.get(), "");
    EXPECT_EQ(rows[0].meteors.size(), 1u);
    // The config is global, so the station is put back for later tests.
    TheAppConfig.station = before;
}

TEST_F(FileDetectionScanTest, CancelBeforeTheJobStartsIsKept) {
    WriteSkyVideo(fs::path(dir_.path()) / "a.avi", {1.0});
    FileDetectionCancel.store(true);  // e.g. the program closing right after a launch
    Delivered delivered;
    FileDetectionJob(DetectionConfig(), StationCfg{}, {(fs::path(dir_.path()) / "a.avi").string()}, true, 0, false, "",
                     delivered.Callback());
    // The callback never ran, not even with an empty list, so the rows of a run cancelled this
    // early keep their contents.
    EXPECT_TRUE(delivered.results.empty());
    EXPECT_TRUE(FileDetectionCancel.load());
    EXPECT_FLOAT_EQ(FileDetectionProgress.load(), 1.0f);
}

TEST(FileResultStore, IndexOutOfRangeDropsTheList) {
    FileResultRows rows(2);
    StoreFileResult(rows, 1, {MakeMeteor(), MakeMeteor()});
    // Two rows allow indexes 0 and 1, so 2 is the first one past the end. The -1 below checks the
    // other side, where a bare conversion to an unsigned index would give a huge number.
    StoreFileResult(rows, 2, {MakeMeteor()});
    StoreFileResult(rows, -1, {MakeMeteor()});
    EXPECT_TRUE(rows[0].meteors.empty());
    EXPECT_EQ(rows[1].meteors.size(), 2u);
}

}  // namespace
