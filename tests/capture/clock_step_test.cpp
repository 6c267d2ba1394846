// A step of the wall clock (NTP after a power cut) while the detector holds a
// meteor: the meteor still comes out about when it is due, and only once.
// The live road runs in a child process of this test under libfaketime,
// whose wall clock the child steps by rewriting the offset file; the steady
// clock is left alone.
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

#include "tests/capture/fake_camera.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kChildTest = "ClockStepChild.HeldMeteorUnderASteppedWallClock";

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text << "\n";
}

// Runs this test program's child test with the given environment added;
// returns its exit status (-1 when it could not run or did not end in time)
// and leaves its output in `out`.
int RunChild(const std::vector<std::string>& env, const fs::path& out) {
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
    if (rc != 0) return -1;
    const auto until = std::chrono::steady_clock::now() + 120s;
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

TEST(ClockStep, AHeldMeteorIsSavedOnTimeAndOnceWhenTheWallClockSteps) {
    const std::string library = fake_time::Library();
    ASSERT_FALSE(library.empty()) << "libfaketime is missing (Debian package libfaketime)";
    for (const char* step : {"-3600", "+3600"}) {
        SCOPED_TRACE(step);
        TempDir dir;
        const fs::path offset = fs::path(dir.path()) / "faketime.rc";
        WriteText(offset, "+0");
        const fs::path out = fs::path(dir.path()) / "child.txt";
        std::vector<std::string> env = fake_time::Environment(library, offset.string());
        env.push_back(std::string("VT_CLOCK_STEP=") + step);
        // libfaketime rereads its offset file, unlocked, in every thread that
        // asks the time; the race detector looks away from its calls.
        const fs::path suppressions = fs::path(dir.path()) / "tsan.supp";
        WriteText(suppressions, "called_from_lib:libfaketime.so.1");
        const char* tsan = std::getenv("TSAN_OPTIONS");
        env.push_back(std::string("TSAN_OPTIONS=") + (tsan ? std::string(tsan) + ":" : "") +
                      "suppressions=" + suppressions.string());
        const int status = RunChild(env, out);
        const std::string text = ReadText(out);
        EXPECT_EQ(status, 0) << text;
        EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
    }
}

// The child: the fake camera's sky meteor (0.8 s to 1.4 s after start) through
// the built-in detector with a hold of 3 s. The wall clock steps at 3.5 s,
// after the meteor was decided and while it is held.
TEST(ClockStepChild, HeldMeteorUnderASteppedWallClock) {
    const char* step = std::getenv("VT_CLOCK_STEP");
    const char* offset = std::getenv("FAKETIME_TIMESTAMP_FILE");
    if (!step || !offset) GTEST_SKIP() << "run by ClockStep under libfaketime";
    FakeCameraRig rig;
    auto config = FakeCameraConfig("sky", R"({"sky_meteor":true})");
    config.width = 320;
    config.height = 240;
    config.fps = 25;
    config.timeLimit = 3.0f;
    auto camera = std::make_shared<CamPlugin>(config, &rig.queue, StationCfg{}, rig.Entry(), nullptr);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(camera->Start());
    std::this_thread::sleep_until(began + 3500ms);
    const double before = WallClockSeconds();
    WriteText(offset, step);
    ASSERT_GT(std::abs(WallClockSeconds() - before), 3000.0) << "the fake clock did not step";

    // Due when the chain has been idle for the hold: about 4.4 s after the
    // start, or at once when the step resets the detector. Generous time-out.
    std::vector<MeteorPtr> got;
    const auto deadline = began + 20s;
    while (got.empty() && std::chrono::steady_clock::now() < deadline) {
        DrainQueue(rig.queue, &got);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(got.size(), 1u) << "the held meteor did not come out within 20 s of the start";
    EXPECT_TRUE(camera->Running()) << "released while the camera runs, not by the stop";
    // A while longer: nothing comes out a second time.
    std::this_thread::sleep_for(3s);
    camera->Stop(false);
    DrainQueue(rig.queue, &got);
    EXPECT_EQ(got.size(), 1u);
}

}  // namespace
