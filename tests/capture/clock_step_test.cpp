// A step of the wall clock (NTP after a power cut) while a meteor flies or
// while the detector holds it, with the stream running or stalled: the
// meteor still comes out, about when it is due and only once, with its
// times on the wall clock as it reads after the step. The live road runs in
// child processes of this test under libfaketime, whose wall clock each
// child steps by rewriting its offset file; the steady clock is left alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/wall_clock.h"
#include "tests/capture/fake_camera.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kChildTest = "ClockStepChild.MeteorUnderASteppedWallClock";

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text << "\n";
}

// Starts this test program's child test with the given environment added,
// its output going to `out`; returns its process id, or -1.
pid_t StartChild(const std::vector<std::string>& env, const fs::path& out) {
    const std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> args{self, std::string("--gtest_filter=") + kChildTest};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars = env;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The child's exit status; -1 when it did not start or did not end by `until`.
int WaitChild(pid_t pid, std::chrono::steady_clock::time_point until) {
    if (pid <= 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(50ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// When the wall clock steps, the stream's length and how long in the
// meteor's life the step comes.
struct StepCase {
    const char* name;
    const char* step;     // seconds, as libfaketime's offset file takes them
    const char* frames;   // frames the camera delivers before it stalls; 0: no stall
    const char* step_ms;  // when the child steps the clock, after the camera's start
};

// The fake camera's meteor flies from 0.8 s to 1.4 s after the start; the
// detector holds it 3 s after its end.
constexpr StepCase kStepCases[] = {
    {"back while it flies", "-3600", "0", "1100"},
    {"back while it is held", "-3600", "0", "3500"},
    {"on while it is held", "+3600", "0", "3500"},
    {"back while it flies and the stream stalls", "-3600", "28", "2000"},
    {"back while it is held and the stream stalls", "-3600", "60", "3000"},
};

TEST(ClockStep, AMeteorInFlightOrHeldIsSavedOnceWithWallTimesWhenTheWallClockSteps) {
    const std::string library = fake_time::Library();
    ASSERT_FALSE(library.empty()) << "libfaketime is missing (Debian package libfaketime)";
    TempDir dir;
    // libfaketime rereads its offset file, unlocked, in every thread that
    // asks the time; the race detector looks away from its calls.
    const fs::path suppressions = fs::path(dir.path()) / "tsan.supp";
    WriteText(suppressions, "called_from_lib:libfaketime.so.1");
    // The children run side by side: each mostly waits for its meteor.
    std::vector<pid_t> children;
    for (size_t i = 0; i < std::size(kStepCases); ++i) {
        const StepCase& c = kStepCases[i];
        const fs::path offset = fs::path(dir.path()) / ("faketime" + std::to_string(i) + ".rc");
        WriteText(offset, "+0");
        std::vector<std::string> env = fake_time::Environment(library, offset.string());
        env.push_back(std::string("VT_CLOCK_STEP=") + c.step);
        env.push_back(std::string("VT_CLOCK_STEP_FRAMES=") + c.frames);
        env.push_back(std::string("VT_CLOCK_STEP_AT_MS=") + c.step_ms);
        const char* tsan = std::getenv("TSAN_OPTIONS");
        env.push_back(std::string("TSAN_OPTIONS=") + (tsan ? std::string(tsan) + ":" : "") +
                      "suppressions=" + suppressions.string());
        children.push_back(StartChild(env, fs::path(dir.path()) / ("child" + std::to_string(i) + ".txt")));
    }
    const auto until = std::chrono::steady_clock::now() + 120s;
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(kStepCases[i].name);
        const int status = WaitChild(children[i], until);
        const std::string text = ReadText(fs::path(dir.path()) / ("child" + std::to_string(i) + ".txt"));
        EXPECT_EQ(status, 0) << text;
        EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
    }
}

// The child: the fake camera's sky meteor through the built-in detector with
// a hold of 3 s; the wall clock steps when the parent says.
TEST(ClockStepChild, MeteorUnderASteppedWallClock) {
    const char* step = std::getenv("VT_CLOCK_STEP");
    const char* offset = std::getenv("FAKETIME_TIMESTAMP_FILE");
    const char* frames = std::getenv("VT_CLOCK_STEP_FRAMES");
    const char* step_ms = std::getenv("VT_CLOCK_STEP_AT_MS");
    if (!step || !offset || !frames || !step_ms) GTEST_SKIP() << "run by ClockStep under libfaketime";
    const double shift = std::atof(step);
    FakeCameraRig rig;
    auto config = FakeCameraConfig("sky", std::string(R"({"sky_meteor":true,"frames":)") + frames + "}");
    config.width = 320;
    config.height = 240;
    config.fps = 25;
    config.timeLimit = 3.0f;
    auto camera = std::make_shared<CamPlugin>(config, &rig.queue, StationCfg{}, rig.Entry(), nullptr);
    const double began_wall = UnixNow();
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(camera->Start());
    std::this_thread::sleep_until(began + std::chrono::milliseconds(std::atoi(step_ms)));
    const double before = UnixNow();
    WriteText(offset, step);
    ASSERT_GT(std::abs(UnixNow() - before), 3000.0) << "the fake clock did not step";

    // Due when the chain has been idle for the hold (or the stream for its
    // stall hold): about 4.4 s after the start, 5.4 s for a stalled stream.
    // Generous time-out.
    std::vector<MeteorPtr> got;
    const auto deadline = began + 20s;
    while (got.empty() && std::chrono::steady_clock::now() < deadline) {
        DrainQueue(rig.queue, &got);
        std::this_thread::sleep_for(50ms);
    }
    const double got_wall = UnixNow();
    ASSERT_EQ(got.size(), 1u) << "the meteor did not come out within 20 s of the start";
    EXPECT_TRUE(camera->Running()) << "released while the camera runs, not by the stop";
    // Its times read as the stepped clock does: it flew after the start and
    // was seen before it came out.
    const auto& m = *got[0];
    EXPECT_GE(m.eventTime, began_wall + shift + 0.7) << std::fixed << "began at " << began_wall;
    EXPECT_LE(m.eventTime + m.duration, got_wall) << std::fixed << "came out at " << got_wall;
    // 0.6 s long, or cut to about 0.3 s by the early stall.
    EXPECT_GT(m.duration, 0.15);
    EXPECT_LT(m.duration, 1.0);
    ASSERT_FALSE(m.trajectory.empty());
    for (const auto& p : m.trajectory) {
        EXPECT_GE(p.time, m.eventTime - 1e-6) << std::fixed << p.time;
        EXPECT_LE(p.time, m.eventTime + m.duration + 1e-6) << std::fixed << p.time;
    }
    // A while longer: nothing comes out a second time.
    std::this_thread::sleep_for(3s);
    camera->Stop(false);
    DrainQueue(rig.queue, &got);
    EXPECT_EQ(got.size(), 1u);
}

}  // namespace
