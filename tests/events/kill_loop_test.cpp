// The whole program killed at random moments and at fixed points of a save,
// over a served stream with a meteor every two seconds; each run starts where
// the last was killed. After the last run a clean start's recovery pass must
// leave: an intact database, every row's picture a whole PNG and its clip
// playable, no partial file under a final name and no temporary at all.
// VT_KILL_LOOP_RUNS sets how many random kills follow the fixed points.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/codec.h"
#include "platform/paths.h"
#include "store/database.h"
#include "store/schema.h"
#include "temp_dir.h"
#include "tests/support/sky_scene.h"
#include "tests/support/slow_build.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFps = 25, kSeconds = 8;

// Larger frames make longer saves, so more random kills land inside one
// (VT_KILL_LOOP_SIZE=<w>x<h>; the short run keeps a small one).
struct FrameSize {
    int w = 480, h = 270;
};
FrameSize SceneSize() {
    FrameSize size;
    if (const char* env = std::getenv("VT_KILL_LOOP_SIZE")) std::sscanf(env, "%dx%d", &size.w, &size.h);
    return size;
}

// Stars and a meteor every two seconds, in other places each time.
void WriteScene(const std::string& raw, FrameSize size) {
    sky_scene::SkyConfig sky;
    sky.width = size.w;
    sky.height = size.h;
    sky.fps = kFps;
    sky.seed = 21;
    sky_scene::SkyScene scene(sky);
    for (int i = 0; i < kSeconds / 2; ++i) {
        sky_scene::MeteorSpec meteor;
        meteor.start = 1.5 + 2.0 * i;
        meteor.duration = 0.5;
        meteor.x0 = size.w / 6 + size.w / 12 * i;
        meteor.y0 = size.h / 4 + size.h / 9 * (i % 2);
        meteor.angleDeg = 15 + 10 * i;
        meteor.speed = 450;
        meteor.peak = 200;
        scene.meteors.push_back(meteor);
    }
    std::ofstream out(raw, std::ios::binary);
    for (int f = 0; f < kFps * kSeconds; ++f) {
        const Image frame = scene.Render(f);
        for (uint64_t y = 0; y < frame.height; ++y)
            out.write(reinterpret_cast<const char*>(frame.Row(y)), static_cast<std::streamsize>(frame.width));
    }
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KillLoop : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string raw = dir / "scene.gray";
        video = dir / "scene.ts";
        const FrameSize size = SceneSize();
        WriteScene(raw, size);
        ASSERT_TRUE(RunTool("ffmpeg", {"-y",
                                       "-loglevel",
                                       "error",
                                       "-f",
                                       "rawvideo",
                                       "-pix_fmt",
                                       "gray",
                                       "-s",
                                       std::to_string(size.w) + "x" + std::to_string(size.h),
                                       "-r",
                                       std::to_string(kFps),
                                       "-i",
                                       raw,
                                       "-c:v",
                                       "libx264",
                                       "-preset",
                                       "veryfast",
                                       "-qp",
                                       "0",
                                       "-pix_fmt",
                                       "yuv420p",
                                       "-f",
                                       "mpegts",
                                       video}));
        server = std::make_unique<HttpStreamServer>(video, FreeLoopbackPort());
        fs::create_directories(dir / "profile/vt");
        DataBase db(dir / "profile/vt/vt.db");
        CameraConfig camera;
        camera.name = "roof";
        camera.type = "LIBAV";
        camera.device = server->Url();
        camera.daytimeDetect = true;
        db.InsertCamera(camera);
    }

    // Starts vtgui on the test's display; the stream starts over with it.
    pid_t Start(const std::string& kill_at, bool smoke_exit, int run) {
        EXPECT_TRUE(server->Start());
        const std::string exe = platform::ExecutableDirectory() + "/vtgui";
        const std::string out = dir / ("run" + std::to_string(run) + ".txt");
        const pid_t child = fork();
        if (child == 0) {
            setenv("USERPROFILE", (dir / "profile").c_str(), 1);
            if (!kill_at.empty()) setenv("VT_TEST_KILL_AT", kill_at.c_str(), 1);
            if (smoke_exit) setenv("VT_GUI_SMOKE_EXIT", "1", 1);
            if (!freopen(out.c_str(), "w", stdout) || !freopen(out.c_str(), "a", stderr)) _exit(121);
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(122);
        }
        return child;
    }

    // Waits for the run to end by itself until `seconds`, then kills it.
    // True when it died of SIGKILL (ours or its own hook's).
    bool EndRun(pid_t child, double seconds) {
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + std::chrono::duration<double>(seconds);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(child, &status, WNOHANG) == child) {
                std::cout << "run ended by itself after "
                          << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s"
                          << std::endl;
                return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        std::cout << "run killed after " << seconds << " s" << std::endl;
        return true;
    }

    std::string DataFolder() { return dir / "profile/vt/data"; }

    // What a kill left for the next start's recovery.
    size_t Temporaries() {
        size_t n = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(DataFolder(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().rfind(".vtpart-", 0) == 0) ++n;
        return n;
    }

    // Counts of the recovery lines of every start, summed.
    std::vector<long> RecoveryTotals() {
        std::vector<long> totals(5, 0);
        const std::regex line(
            R"(Event recovery: (\d+) temporaries renamed, (\d+) removed, (\d+) kept events stored, (\d+) waiting, (\d+) rows without files)");
        const std::string log = ReadText(dir / "profile/vt/vt_log.txt");
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
            for (size_t i = 0; i < 5; ++i) totals[i] += std::stol((*it)[i + 1].str());
        return totals;
    }

    void CheckStation() {
        SQLite::Database db(dir / "profile/vt/vt.db");
        EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
        std::vector<std::pair<std::string, std::string>> rows;
        SQLite::Statement s(db, "SELECT picture, video FROM meteor");
        while (s.executeStep()) rows.emplace_back(s.getColumn(0).getString(), s.getColumn(1).getString());
        int clips = 0;
        for (const auto& [picture, clip] : rows) {
            const std::string bytes = ReadText(picture);
            const Image image = DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
            EXPECT_TRUE(image.data != nullptr) << "picture of a row not whole: " << picture;
            if (clip.empty()) continue;
            ++clips;
            EXPECT_GT(ProbeVideo(clip).frames, 0) << "clip of a row not playable: " << clip;
        }
        // No file under a final name is partial, and no temporary or marker is left.
        int files = 0;
        for (const auto& e : fs::recursive_directory_iterator(DataFolder())) {
            if (!e.is_regular_file()) continue;
            const std::string name = e.path().filename().string();
            EXPECT_NE(name.rfind(".vtpart-", 0), 0u) << e.path();
            EXPECT_NE(name.rfind(".vtkept-", 0), 0u) << e.path();
            ++files;
            if (e.path().extension() == ".mp4") {
                EXPECT_GT(ProbeVideo(e.path().string()).frames, 0) << e.path();
            }
            if (e.path().extension() == ".png") {
                const std::string bytes = ReadText(e.path().string());
                EXPECT_TRUE(DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0).data)
                    << e.path();
            }
        }
        const std::vector<long> totals = RecoveryTotals();
        std::cout << "kill loop: " << rows.size() << " events stored, " << clips << " clips, " << files
                  << " files; recovery over all starts: " << totals[0] << " temporaries renamed, " << totals[1]
                  << " removed, " << totals[2] << " kept events stored, " << totals[4] << " rows without files"
                  << std::endl;
        EXPECT_EQ(totals[4], 0);
        EXPECT_GT(rows.size(), 0u);
    }

    TempDir dir;
    std::string video;
    std::unique_ptr<HttpStreamServer> server;
};

TEST_F(KillLoop, EveryEventSurvivesKillsWholeOrNotAtAll) {
    const char* env = std::getenv("VT_KILL_LOOP_RUNS");
    const int random_runs = env ? std::atoi(env) : 1;
    std::mt19937 random(20261213);
    // Saves begin about ten seconds after a start (connection, detector warm-up).
    std::uniform_real_distribution<double> moment(8.0, 16.0);
    int run = 0;
    size_t hit = 0, left = 0;
    auto tally = [&] {
        const size_t temps = Temporaries();
        hit += temps > 0 ? 1 : 0;
        left += temps;
    };
    // The fixed points first: each run dies at that point of its first
    // save, or is killed if it never gets there. A busy machine takes a
    // minute or more to come to the first save.
    for (const char* point : {"during_clip", "before_commit", "after_commit"}) {
        const pid_t child = Start(point, false, run++);
        EXPECT_TRUE(EndRun(child, 120.0 * kSlowBuildFactor)) << point;
        tally();
        EXPECT_GT(Temporaries(), 0u) << point;
    }
    for (int i = 0; i < random_runs; ++i) {
        const pid_t child = Start("", false, run++);
        EndRun(child, moment(random));
        tally();
    }
    std::cout << "kill loop: " << run << " kills, " << hit << " of them during a save, leaving " << left
              << " temporaries" << std::endl;
    // A clean start: the recovery pass runs, then the program ends.
    const pid_t last = Start("", true, run++);
    int status = 0;
    waitpid(last, &status, 0);
    server->Stop();
    ASSERT_TRUE(WIFEXITED(status)) << ReadText(dir / ("run" + std::to_string(run - 1) + ".txt"));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    CheckStation();
}

}  // namespace
