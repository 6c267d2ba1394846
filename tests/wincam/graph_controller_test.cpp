/*
 * Drives GraphController through opening, starting, loss, reconnection, stopping and closing, with
 * a scripted graph and shortened waits in place of a camera. The controller works on its own graph
 * thread, which calls FakeGraph and FakeWaits while the test thread calls the public methods, so
 * both fakes guard their scripts and records with mutexes or atomics. Tests queue results or raise
 * a flag, then check status codes, state, log lines and whether a frame gets through. The last two
 * tests stream from a second thread to check that stopping and geometry changes are orderly.
 */
#include "plugins/cam_directshow/graph_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "log_capture.h"

namespace ds {
namespace {

using namespace std::chrono_literals;

// A capture graph whose builds, runs and losses are scripted by the test.
class FakeGraph : public GraphBackend {
public:
    bool enter_ok = true;
    std::chrono::milliseconds build_time{0};
    // A one-shot signal: DrainEvents reports the loss once and clears it.
    std::atomic<bool> lose{false};
    std::atomic<int> teardowns{0};
    // Counts graph threads that have finished with the backend, which lets a test notice the end
    // of a thread it cannot join.
    std::atomic<int> leaves{0};

    // Appends results that later builds use up one by one. Once the queue is empty, builds succeed
    // again.
    void ScriptBuilds(std::initializer_list<HResult> results) {
        std::lock_guard<std::mutex> lock(script_mutex_);
        builds_.insert(builds_.end(), results);
    }
    void ScriptRuns(std::initializer_list<HResult> results) {
        std::lock_guard<std::mutex> lock(script_mutex_);
        runs_.insert(runs_.end(), results);
    }
    // Overrides the script without consuming it, for tests that cannot know how many attempts will
    // be made.
    void FailBuildsFromNowOn(bool fail) { fail_all_ = fail; }
    std::vector<bool> BuildCalls() {
        std::lock_guard<std::mutex> lock(script_mutex_);
        return build_calls_;
    }

    bool EnterThread() override { return enter_ok; }
    void LeaveThread() override { ++leaves; }
    HResult Build(const GraphRequest& request, bool convert, FrameGeometry& connected) override {
        // Sleeps before taking the lock, so a slow build does not block BuildCalls or LastRequest.
        // As a consequence, a call is recorded at the end of its sleep rather than at the start.
        std::this_thread::sleep_for(build_time);
        std::lock_guard<std::mutex> lock(script_mutex_);
        last_request_ = request;
        // Keeps the convert flag of the attempt: true for the RGB24 graph, false for the native
        // format.
        build_calls_.push_back(convert);
        HResult hr = kHrOk;
        if (fail_all_) {
            hr = kHrFail;
        } else if (!builds_.empty()) {
            hr = builds_.front();
            builds_.pop_front();
        }
        // Two rows of 12 bytes make 24, the size of the sample that SendFrame sends. The geometry
        // is left alone on failure.
        if (!Failed(hr)) connected = {kKindRgb24, 4, 2, 12, false};
        return hr;
    }
    void Teardown() override { ++teardowns; }
    HResult Run() override {
        std::lock_guard<std::mutex> lock(script_mutex_);
        if (runs_.empty()) return kHrOk;
        HResult hr = runs_.front();
        runs_.pop_front();
        return hr;
    }
    void Stop() override {}
    // The exchange reads and clears the flag in one step, so a single loss cannot be reported
    // twice.
    bool DrainEvents() override { return lose.exchange(false); }

    GraphRequest LastRequest() {
        std::lock_guard<std::mutex> lock(script_mutex_);
        return last_request_;
    }

private:
    std::mutex script_mutex_;
    std::deque<HResult> builds_;
    std::deque<HResult> runs_;
    std::vector<bool> build_calls_;
    std::atomic<bool> fail_all_{false};
    GraphRequest last_request_;
};

// Runs the graph thread's timed waits on a fake clock: every wait except
// the poll period is recorded and, unless `hold_reconnect` is set, ends at once.
class FakeWaits : public GraphWaits {
public:
    std::atomic<bool> hold_reconnect{false};

    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds duration,
                 const std::function<bool()>& done) override {
        // Poll waits recur all the time and would bury the reconnect delays. The record has a
        // mutex of its own because lock belongs to the caller and Delays is called from the test
        // thread.
        if (duration != kPollPeriod) {
            std::lock_guard<std::mutex> guard(delays_mutex_);
            delays_.push_back(static_cast<int>(duration.count()));
        }
        // A held wait lasts 10 s, long enough to keep the controller in its reconnecting state,
        // but done can still end it early once cv is notified.
        auto real = (duration != kPollPeriod && hold_reconnect) ? 10s : 1ms;
        return cv.wait_for(lock, real, done);
    }
    std::vector<int> Delays() {
        std::lock_guard<std::mutex> guard(delays_mutex_);
        return delays_;
    }

private:
    std::mutex delays_mutex_;
    std::vector<int> delays_;
};

// Global because CountFrame ignores its user pointer. SetUp resets it for each fixture test.
std::atomic<int> g_frames{0};
void CountFrame(void*, const uint8_t*, int32_t, int32_t, int32_t, int32_t) {
    ++g_frames;
}

// Polls up to 2000 times with 1 ms pauses, so a change made by another thread has at least two
// seconds to appear.
template <typename Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class GraphControllerTest : public ::testing::Test {
protected:
    void SetUp() override { g_frames = 0; }

    // The first time-out limits Open and the second limits Start. A test that wants one to expire
    // shortens that one and leaves the other at 2 s.
    GraphController& Make(GraphTimeouts timeouts = {2000ms, 2000ms}) {
        controller_ = std::make_unique<GraphController>(graph_, waits_, timeouts);
        return *controller_;
    }
    // Deliver calls the callback on this thread, so the counter has already moved when it returns
    // if the frame was let through.
    bool SendFrame() {
        uint8_t sample[24] = {};
        int before = g_frames;
        controller_->Delivery().Deliver(sample, sizeof sample);
        return g_frames > before;
    }

    // Shared with the controller, so the fakes outlive it and can still be read after it is gone.
    std::shared_ptr<FakeGraph> graph_ = std::make_shared<FakeGraph>();
    std::shared_ptr<FakeWaits> waits_ = std::make_shared<FakeWaits>();
    std::unique_ptr<GraphController> controller_;
    std::string error_;
    LogCapture log_;
};

TEST_F(GraphControllerTest, OpenStartStopClose) {
    GraphController& c = Make();
    // The rate of 0 is replaced by the default of 30 before the request reaches the backend.
    ASSERT_EQ(c.Open("cam", 640, 480, 0, "{\"format\":\"YUY2\",\"gain\":4}", error_), PLUGIN_OK);
    EXPECT_EQ(c.State(), GraphState::kReady);
    EXPECT_EQ(graph_->LastRequest().fps, 30);
    EXPECT_EQ(graph_->LastRequest().format, "YUY2");
    EXPECT_TRUE(graph_->LastRequest().controls.gain_present);
    // An opened graph is built but not started, so frames are held back until Start.
    EXPECT_FALSE(SendFrame());

    ASSERT_EQ(c.Start(&CountFrame, nullptr, error_), PLUGIN_OK) << error_;
    EXPECT_EQ(c.State(), GraphState::kRunning);
    EXPECT_TRUE(SendFrame());
    EXPECT_EQ(c.Start(&CountFrame, nullptr, error_), PLUGIN_BUSY);
    EXPECT_EQ(error_, "camera is already running");
    EXPECT_EQ(c.Open("cam", 0, 0, 0, nullptr, error_), PLUGIN_BUSY);

    c.Stop();
    EXPECT_EQ(c.State(), GraphState::kReady);
    EXPECT_FALSE(SendFrame());
    c.Stop();  // a second stop changes nothing
    EXPECT_EQ(c.State(), GraphState::kReady);

    // The graph stays built: a new start runs it without a rebuild.
    size_t builds = graph_->BuildCalls().size();
    ASSERT_EQ(c.Start(&CountFrame, nullptr, error_), PLUGIN_OK);
    EXPECT_EQ(graph_->BuildCalls().size(), builds);
    c.Close();
    EXPECT_EQ(c.State(), GraphState::kIdle);
    EXPECT_FALSE(SendFrame());
    // Stop left the graph thread alive, and Close is what made it leave.
    EXPECT_EQ(graph_->leaves, 1);
    c.Close();
    EXPECT_EQ(c.State(), GraphState::kIdle);
}

TEST_F(GraphControllerTest, NativeFormatIsTriedWhenRgb24Fails) {
    // One Open uses up both results: the first for the RGB24 graph, the second for the native one.
    graph_->ScriptBuilds({kHrInvalidMediaType, kHrOk});
    GraphController& c = Make();
    ASSERT_EQ(c.Open("cam", 0, 0, 30, nullptr, error_), PLUGIN_OK);
    EXPECT_EQ(graph_->BuildCalls(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(log_.Has("[cam_directshow] RGB24 graph failed (0x80040200); trying native format"));
}

TEST_F(GraphControllerTest, FailedFirstBuildLeavesContextIdleAndReopenable) {
    // The errors differ so that the log check below can tell which one is reported: it is that of
    // the second, native attempt.
    graph_->ScriptBuilds({kHrFail, kHrNotFound});
    GraphController& c = Make();
    EXPECT_EQ(c.Open("cam", 0, 0, 30, nullptr, error_), PLUGIN_FAILED);
    EXPECT_EQ(error_, "failed to open camera device");
    EXPECT_EQ(c.State(), GraphState::kIdle);
    EXPECT_TRUE(log_.Has("[cam_directshow] Failed to build capture graph: 0x80070490"));
    EXPECT_EQ(c.Start(&CountFrame, nullptr, error_), PLUGIN_FAILED);
    EXPECT_EQ(error_, "camera is not ready to start");
    // The script is used up by now, so this build succeeds and shows that the failure left nothing
    // behind that blocks a new open.
    EXPECT_EQ(c.Open("cam", 0, 0, 30, nullptr, error_), PLUGIN_OK);
}

TEST_F(GraphControllerTest, UnusableComBuildsNothing) {
    graph_->enter_ok = false;
    GraphController& c = Make();
    EXPECT_EQ(c.Open("cam", 0, 0, 30, nullptr, error_), PLUGIN_FAILED);
    EXPECT_TRUE(graph_->BuildCalls().empty());
    EXPECT_TRUE(log_.Lines().empty());
    // LeaveThread is paired with a successful EnterThread, so it must not be called when entering
    // failed.
    EXPECT_EQ(graph_->leaves, 0);
}

TEST_F(GraphControllerTest, FirstRunFailureFailsStartUntilReopened) {
    // Scripts a single failure. The second Start would succeed if it reached Run, so its refusal
    // shows that the failed state itself blocks it.
    graph_->ScriptRuns({kHrFail});
    GraphController& c = Make();
    ASSERT_EQ(c.Open("cam", 0, 0, 30, nullptr, error_), PLUGIN_OK);
    EXPECT_EQ(c.Start(&CountFrame, nullptr, error_), PLUGIN_FAILED);
    EXPECT_EQ(error_, "failed to start camera capture");
    EXPECT_TRUE(log_.Has("[cam_directshow] IMediaControl::Run failed: 0x80004005"));
    EXPECT_EQ(c.Start(&CountFrame, nullptr, error_), PLUGIN_FAILED);
    EXPECT_EQ(error_, "camera is not ready to start");
    c.Stop();  // returns at once in Failed
    // Open is accepted straight from the failed state, with no Close in between.
    ASSERT_EQ(c.Open("cam", 0, 0, 30, nullptr, error_), PLUGIN_OK);
    EXPECT_EQ(c.Start(&CountFrame, nullptr, error_), PLUGIN_OK);
}

TEST_F(GraphControllerTest, LostGraphIsRebuiltWithDoublingDelaysAndFramesResume) {
    GraphController& c = Make();
    ASSERT_EQ(c.Open("cam", 0, 0, 30, nullptr, error_), PLUGIN_OK);
    ASSERT_EQ(c.Start(&CountFrame, nullptr, error_), PLUGIN_OK);
    // Seven failed reconnections (two builds each), then the device is back.
    std::initializer_list<HResult> failures = {kHrFail, kHrFail, kHrFail, kHrFail, kHrFail, kHrFail, kHrFail,
                                               kHrFail, kHrFail, kHrFail, kHrFail, kHrFail, kHrFail, kHrFail};
    // Queued after Open and Start, because the first build would otherwise consume one of the
    // failures.
    graph_->ScriptBuilds(failures);
    graph_->lose = true;
    ASSERT_TRUE(Eventually([&] { return log_.Has("[cam_directshow] Camera reconnected"); }));
    ASSERT_TRUE(Eventually([&] { return c.State() == GraphState::kRunning; }));
    // The wait comes before the attempt, so seven failures and one success give eight delays. They
    // double from 1000 to 16000, and the next step of 32000 is cut to 30000 and stays there.
    EXPECT_EQ(waits_->Delays(), (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    EXPECT_TRUE(SendFrame());  // no new start was needed
    c.Close();
    EXPECT_EQ(c.State(), GraphState::kIdle);
}

TEST_F(GraphControllerTest, StopWhileReconnectingLeavesReadyAndStartReconnectsFirst) {
    waits_->hold_reconnect = true;
    // The short second limit makes the Start that has no device to run give up after 100 ms.
    GraphController& c = Make({2000ms, 100ms});
    ASSERT_EQ(c.Open("cam", 0, 0, 30, nullptr, error_), PLUGIN_OK);
    ASSERT_EQ(c.Start(&CountFrame, nullptr, error_), PLUGIN_OK);
    graph_->FailBuildsFromNowOn(true);
    graph_->lose = true;
    ASSERT_TRUE(Eventually([&] { return c.State() == GraphState::kReconnecting; }));
    EXPECT_EQ(c.Start(&CountFrame, nullptr, error_), PLUGIN_FAILED);
    EXPECT_EQ(error_, "camera is not ready to start");
    EXPECT_EQ(c.Open("cam", 0, 0, 30, nullptr, error_), PLUGIN_BUSY);

    auto before = std::chrono::steady_clock::now();
    c.Stop();
    // The held wait would last 10 s, so finishing within 5 s shows that Stop wakes the graph
    // thread instead of sitting it out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(c.State(), GraphState::kReady);

    // The graph is not built: start waits for a reconnection that does not
    // come, gives up after its time-out and withdraws the run request.
    EXPECT_EQ(c.Start(&CountFrame, nullptr, error_), PLUGIN_FAILED);
    EXPECT_EQ(error_, "failed to start camera capture");
    // Start returns on its own time-out, so the graph thread may need a moment more to notice the
    // withdrawn request and settle.
    ASSERT_TRUE(Eventually([&] { return c.State() == GraphState::kReady; }));
    EXPECT_FALSE(SendFrame());

    // When the device returns, the next start reconnects and runs.
    graph_->FailBuildsFromNowOn(false);
    // Ends the holding of waits, so the reconnect delay set off by the next Start is over in about
    // 1 ms.
    waits_->hold_reconnect = false;
    GraphController& again = c;
    EXPECT_EQ(again.Start(&CountFrame, nullptr, error_), PLUGIN_OK);
    EXPECT_TRUE(SendFrame());
}

TEST_F(GraphControllerTest, StopDuringAFailingRebuildSettlesInReady) {
    GraphController& c = Make();
    ASSERT_EQ(c.Open("cam", 0, 0, 30, nullptr, error_), PLUGIN_OK);
    ASSERT_EQ(c.Start(&CountFrame, nullptr, error_), PLUGIN_OK);
    // Gives both attempts of a rebuild a measurable length, so that Stop can arrive in the middle.
    graph_->build_time = 30ms;
    graph_->FailBuildsFromNowOn(true);
    graph_->lose = true;
    // The count grows when the RGB24 attempt has finished its sleep. The native attempt follows
    // with another 30 ms, which is the window in which Stop lands.
    size_t builds = graph_->BuildCalls().size();
    // Stop lands while a rebuild is under way and then fails.
    ASSERT_TRUE(Eventually([&] { return graph_->BuildCalls().size() > builds; }));
    c.Stop();
    EXPECT_EQ(c.State(), GraphState::kReady);
    graph_->build_time = 0ms;
    c.Close();
}

// A driver stuck in its first build: open gives up at its limit without
// waiting for the build, refuses a second open while the driver is still
// busy, and opens again once the stuck thread has ended by itself.
TEST_F(GraphControllerTest, OpenGivesUpOnASlowFirstBuild) {
    graph_->build_time = 5s;
    GraphController& c = Make({50ms, 2000ms});
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(c.Open("cam", 0, 0, 30, nullptr, error_), PLUGIN_FAILED);
    const auto took = std::chrono::steady_clock::now() - began;
    // A generous bound on a 50 ms limit: only a wait for the 5 s build passes it.
    EXPECT_LT(took, 2500ms) << "open took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms: it waited for the driver instead of giving up at its 50 ms limit";
    EXPECT_EQ(error_, "failed to open camera device");
    EXPECT_EQ(c.State(), GraphState::kIdle);
    // Refused at once instead of starting a second thread, because the first is still inside the
    // driver.
    EXPECT_EQ(c.Open("cam", 0, 0, 30, nullptr, error_), PLUGIN_BUSY);
    EXPECT_EQ(error_, "camera driver is still busy with an earlier open");

    // The build ends; the thread throws the graph away and leaves.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (graph_->leaves == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(graph_->leaves, 1) << "the abandoned graph thread never ended";
    EXPECT_GE(graph_->teardowns, 1);
    graph_->build_time = 0ms;
    // The leave counter rises while the old thread is still finishing, so Open may answer busy a
    // little longer. Any other status ends the loop and is judged below.
    PluginStatus reopened = PLUGIN_BUSY;
    while (reopened == PLUGIN_BUSY && std::chrono::steady_clock::now() < until) {
        reopened = c.Open("cam", 0, 0, 30, nullptr, error_);
        if (reopened == PLUGIN_BUSY) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(reopened, PLUGIN_OK) << error_;
    EXPECT_EQ(c.State(), GraphState::kReady);
    c.Close();
}

// The controller goes while its abandoned thread is still in the driver:
// the thread keeps what it uses and ends later on its own.
TEST_F(GraphControllerTest, ControllerClosedWhileAnAbandonedBuildRuns) {
    // Far longer than the 20 ms limit for Open, so the build is still running when the controller
    // is destroyed.
    graph_->build_time = 300ms;
    {
        GraphController& c = Make({20ms, 2000ms});
        EXPECT_EQ(c.Open("cam", 0, 0, 30, nullptr, error_), PLUGIN_FAILED);
        c.Close();
        controller_.reset();
    }
    // The counter is read through the fixture's own pointer to the graph, since the controller no
    // longer exists here.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (graph_->leaves == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(graph_->leaves, 1);
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

// Above zero while a callback is running, which lets the test see one that Stop failed to wait
// for.
std::atomic<int> g_in_callback{0};
std::atomic<int> g_calls{0};
void SlowFrame(void*, const uint8_t*, int32_t, int32_t, int32_t, int32_t) {
    ++g_in_callback;
    ++g_calls;
    // Stretches the callback so that Stop is likely to arrive while one is in progress.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --g_in_callback;
}

TEST(GraphControllerStreaming, NoCallbackRunsOrStartsAfterStopReturns) {
    auto graph = std::make_shared<FakeGraph>();
    GraphController c(graph, std::make_shared<FakeWaits>(), {2000ms, 2000ms});
    std::string error;
    ASSERT_EQ(c.Open("cam", 0, 0, 30, nullptr, error), PLUGIN_OK);
    ASSERT_EQ(c.Start(&SlowFrame, nullptr, error), PLUGIN_OK);
    std::atomic<bool> streaming{true};
    std::thread streamer([&] {
        uint8_t sample[24] = {};
        while (streaming) c.Delivery().Deliver(sample, sizeof sample);
    });
    // Makes sure frames are flowing before Stop is called, as the test would prove nothing on an
    // idle stream.
    ASSERT_TRUE(Eventually([] { return g_calls > 5; }));
    c.Stop();
    // Stop has to wait for a callback already under way, so none may be active once it returns.
    EXPECT_EQ(g_in_callback, 0);
    int calls = g_calls;
    // The streamer keeps calling Deliver during this pause, which leaves room for dozens of 200
    // microsecond callbacks if frames were still let through.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(g_calls, calls);
    streaming = false;
    // Joined before the controller is closed and destroyed, since the thread uses its Delivery
    // object.
    streamer.join();
    c.Close();
}

TEST(FrameDeliveryStreaming, GeometryChangesNeverTearAFrame) {
    FrameDelivery d;
    struct Seen {
        std::atomic<int> bad{0};
        std::atomic<int> frames{0};
    } seen;
    // The lambda captures nothing so that it converts to a plain function pointer; its counters
    // arrive through the user pointer.
    d.SetCallback(
        [](void* user, const uint8_t*, int32_t stride, int32_t width, int32_t height, int32_t format) {
            auto* s = static_cast<Seen*>(user);
            ++s->frames;
            // Stride, width and height must belong to the same geometry. A frame with stride 48
            // but width 4 would mean that half of an update was seen.
            bool small = stride == 12 && width == 4 && height == 2;
            bool large = stride == 48 && width == 16 && height == 8;
            if (format != FRAME_FORMAT_BGR24 || !(small || large)) ++s->bad;
        },
        &seen);
    d.SetGeometry({kKindRgb24, 4, 2, 12, false});
    d.delivering = true;
    std::atomic<bool> streaming{true};
    std::thread streamer([&] {
        // 48 * 8 = 384 bytes cover the larger geometry, so neither layout is dropped for being too
        // short.
        std::vector<uint8_t> sample(48 * 8);
        while (streaming) d.Deliver(sample.data(), static_cast<int32_t>(sample.size()));
    });
    for (int i = 0; i < 2000; ++i) {
        if (i % 2) {
            d.SetGeometry({kKindRgb24, 16, 8, 48, true});
        } else {
            d.SetGeometry({kKindRgb24, 4, 2, 12, false});
        }
        // Also mixes in moments without a geometry, during which samples are dropped. The next
        // pass sets one again.
        if (i % 7 == 0) d.ClearGeometry();
    }
    streaming = false;
    streamer.join();
    EXPECT_EQ(seen.bad, 0);
}

}  // namespace
}  // namespace ds
