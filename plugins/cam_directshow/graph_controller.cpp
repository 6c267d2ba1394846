/*
 * Runs a capture graph on a thread of its own and lets the host open, start, stop and close it.
 * The controller sets request flags in GraphShared under state_mutex, and the graph thread answers
 * through build_done and state, both sides waking each other with state_changed. Backend calls are
 * made on the graph thread without that mutex. Open must succeed before Start; Stop keeps the
 * graph for another Start, and Close ends the thread. A graph lost while running is rebuilt after
 * growing waits, with the same callback.
 */
#include "plugins/cam_directshow/graph_controller.h"

#include <algorithm>

#include "plugins/cam_directshow/ds_formats.h"
#include "plugins/common/plugin_log.h"

namespace ds {

bool IsGraphStoppedEvent(long code) {
    return code == 1 || code == 3 || code == 6 || code == 31;
}

// Returns the last value of `done`: false means the time ran out first. The lock is released
// during the wait and held again on return.
bool GraphWaits::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         std::chrono::milliseconds duration, const std::function<bool()>& done) {
    return cv.wait_for(lock, duration, done);
}

namespace {

void SetState(GraphShared& g, GraphState state) {  // state_mutex held
    g.state = state;
    g.state_changed.notify_all();
}

// Delivery is switched off first so that samples arriving during the teardown are dropped. This
// also runs before the first build and again after a failed one, so the backend's Teardown must
// accept having no graph.
void TeardownGraph(GraphShared& g) {
    g.delivery->delivering = false;
    g.backend->Teardown();
    g.delivery->ClearGeometry();
}

bool BuildWithFallback(GraphShared& g) {
    FrameGeometry connected;
    // Each attempt begins with an empty graph and leaves none behind on failure, so the native try
    // inherits nothing from the RGB24 one.
    auto build = [&](bool convert) {
        TeardownGraph(g);
        HResult hr = g.backend->Build(g.request, convert, connected);
        if (Failed(hr)) TeardownGraph(g);
        return hr;
    };
    HResult hr = build(true);
    if (Failed(hr)) {
        PluginLogPrint(3, "[cam_directshow] RGB24 graph failed (0x%08lX); trying native format", HrBits(hr));
        hr = build(false);
        if (Failed(hr)) {
            PluginLogPrint(4, "[cam_directshow] Failed to build capture graph: 0x%08lX", HrBits(hr));
            return false;
        }
    }
    // Set only after a successful build; until then the cleared geometry keeps Deliver from
    // passing samples on.
    g.delivery->SetGeometry(connected);
    return true;
}

// Builds the graph once and reports the result, then waits, runs and rebuilds until exit is
// requested. In the loop, state_mutex is released around backend calls, so the request flags must
// be read again after each relock.
void RunGraph(GraphShared& g) {
    const bool com_ok = g.backend->EnterThread();
    const bool built_first = com_ok && BuildWithFallback(g);
    {
        std::lock_guard<std::mutex> lock(g.state_mutex);
        // Set after a failure too, so that OpenGraph wakes at once instead of waiting out its time
        // limit.
        g.build_done = true;
        g.build_ok = built_first;
        SetState(g, built_first ? GraphState::kReady : GraphState::kFailed);
    }
    if (!built_first) {
        TeardownGraph(g);
        {
            std::lock_guard<std::mutex> lock(g.state_mutex);
            SetState(g, GraphState::kStopped);
        }
        // Paired with EnterThread, so it is left out when that call failed.
        if (com_ok) g.backend->LeaveThread();
        return;
    }

    bool built = true;
    bool was_running = false;
    int32_t delay_ms = kFirstReconnectDelayMs;
    auto withdrawn = [&g] { return g.exit_requested || !g.run_requested; };
    std::unique_lock<std::mutex> lock(g.state_mutex);
    for (;;) {
        if (!g.exit_requested && !g.run_requested && g.state != GraphState::kReady && g.state != GraphState::kFailed) {
            // The run was withdrawn while a rebuild or a run was failing: settle in
            // Ready, or stop would wait for ever on a state no one changes.
            SetState(g, GraphState::kReady);
        }
        g.state_changed.wait(lock, [&g] { return g.exit_requested || g.run_requested; });
        if (g.exit_requested) break;
        bool run = built;
        if (!built) {
            // Reconnect: wait, then rebuild.
            SetState(g, GraphState::kReconnecting);
            // A stop or exit request ends this wait early, so neither has to sit through a long
            // delay.
            g.waits->WaitFor(lock, g.state_changed, std::chrono::milliseconds(delay_ms), withdrawn);
            if (g.exit_requested) break;
            if (!g.run_requested) {
                SetState(g, GraphState::kReady);
                continue;
            }
            lock.unlock();
            bool ok = BuildWithFallback(g);
            lock.lock();
            if (!ok) {
                // The delay doubles with each failed rebuild up to the longest one, and a
                // successful rebuild sets it back.
                delay_ms = std::min(2 * delay_ms, kLongestReconnectDelayMs);
                continue;
            }
            built = true;
            PluginLogPrint(2, "[cam_directshow] Camera reconnected");
            delay_ms = kFirstReconnectDelayMs;
            // Stop or exit may have been requested during the rebuild. After a stop, the new graph
            // is kept in Ready for the next start.
            if (g.exit_requested) break;
            if (!g.run_requested) {
                SetState(g, GraphState::kReady);
                continue;
            }
            run = true;
        }
        if (!run) continue;

        // Run the graph; the frame callback stored by start is used again.
        if (withdrawn()) continue;
        SetState(g, GraphState::kStarting);
        // Set before Run, or the first samples could be dropped while Run is still returning.
        g.delivery->delivering = true;
        lock.unlock();
        HResult hr = g.backend->Run();
        if (Failed(hr)) {
            g.delivery->delivering = false;
            PluginLogPrint(4, "[cam_directshow] IMediaControl::Run failed: 0x%08lX", HrBits(hr));
            // A graph that has never run reports the failure to Start and gives up the request.
            // Once it has run, the same failure is treated as a lost device and leads to a
            // rebuild.
            if (!was_running) {
                lock.lock();
                g.run_requested = false;
                SetState(g, GraphState::kFailed);
                continue;
            }
            TeardownGraph(g);
            built = false;
            lock.lock();
            continue;
        }
        was_running = true;
        lock.lock();
        SetState(g, GraphState::kRunning);
        bool lost = false;
        for (;;) {
            // True means the run was withdrawn. False means a poll period has passed, and the
            // events are then drained without the mutex so that the controller can set its flags
            // meanwhile.
            if (g.waits->WaitFor(lock, g.state_changed, kPollPeriod, withdrawn)) break;
            lock.unlock();
            lost = g.backend->DrainEvents();
            lock.lock();
            if (lost) break;
        }
        lock.unlock();
        // Cleared before the backend stops, so samples that still arrive while it stops are
        // dropped.
        g.delivery->delivering = false;
        g.backend->Stop();
        lock.lock();
        if (g.exit_requested) break;
        if (g.run_requested && lost) {
            lock.unlock();
            TeardownGraph(g);
            built = false;
            lock.lock();
            SetState(g, GraphState::kReconnecting);
            continue;
        }
        if (g.run_requested) continue;
        // Set only after the backend has stopped, because this state releases the wait in Stop.
        SetState(g, GraphState::kReady);
    }
    lock.unlock();
    TeardownGraph(g);
    lock.lock();
    SetState(g, GraphState::kStopped);
    lock.unlock();
    g.backend->LeaveThread();
}

// The graph thread's body; `shared` is its own reference.
void GraphThread(std::shared_ptr<GraphShared> shared) {
    RunGraph(*shared);
    std::lock_guard<std::mutex> lock(shared->state_mutex);
    // The last step, after all use of the backend, so Open can take it as leave to put a new graph
    // on the same device.
    shared->thread_ended = true;
    shared->state_changed.notify_all();
}

}  // namespace

GraphController::GraphController(std::shared_ptr<GraphBackend> backend, std::shared_ptr<GraphWaits> waits,
                                 GraphTimeouts timeouts)
    : backend_(std::move(backend)),
      waits_(std::move(waits)),
      timeouts_(timeouts),
      delivery_(std::make_shared<FrameDelivery>()) {
    if (!waits_) waits_ = std::make_shared<GraphWaits>();
    // shared_ is never null from here on, so State and Stop can use it before any Open.
    shared_ = NewShared();
}

GraphController::~GraphController() {
    StopGraphThread();
}

// Gives a new thread fresh flags and state with the same backend, waits and delivery. Requests
// left for an abandoned thread therefore can't reach its successor.
std::shared_ptr<GraphShared> GraphController::NewShared() const {
    auto shared = std::make_shared<GraphShared>();
    shared->backend = backend_;
    shared->waits = waits_;
    shared->delivery = delivery_;
    return shared;
}

GraphState GraphController::State() {
    std::lock_guard<std::mutex> lock(shared_->state_mutex);
    return shared_->state;
}

// A graph that is ready or failed is replaced without a Close first; one that is starting, running
// or reconnecting is refused as busy. A frame rate below 1 becomes 30.
PluginStatus GraphController::Open(const std::string& device, int width, int height, int fps, const char* options,
                                   std::string& error) {
    {
        std::lock_guard<std::mutex> lock(shared_->state_mutex);
        const GraphState state = shared_->state;
        if (state == GraphState::kStarting || state == GraphState::kRunning || state == GraphState::kReconnecting) {
            error = "camera is already running";
            return PLUGIN_BUSY;
        }
    }
    if (abandoned_) {
        // The device is still inside an earlier open's build: a second graph
        // on the same device and backend would race it.
        std::lock_guard<std::mutex> lock(abandoned_->state_mutex);
        if (!abandoned_->thread_ended) {
            error = "camera driver is still busy with an earlier open";
            return PLUGIN_BUSY;
        }
    }
    // Outside the block above, because this may free the state whose mutex was locked there.
    abandoned_.reset();
    GraphRequest request;
    request.device = device;
    request.width = width;
    request.height = height;
    request.fps = fps < 1 ? 30 : fps;
    request.format = RequestedFormat(options);
    request.controls = ParseCameraControlOptions(options);
    if (!OpenGraph(request)) {
        error = "failed to open camera device";
        return PLUGIN_FAILED;
    }
    error.clear();
    return PLUGIN_OK;
}

bool GraphController::OpenGraph(const GraphRequest& request) {
    // The old thread must be joined first, since both threads would use the same backend.
    StopGraphThread();
    shared_ = NewShared();
    shared_->request = request;
    // Set before the thread exists, so no lock is needed.
    shared_->state = GraphState::kOpening;
    try {
        graph_thread_ = std::thread(GraphThread, shared_);
    } catch (const std::exception&) {
        PluginLogPrint(4, "[cam_directshow] Failed to create capture thread");
        // Replaces the state left in Opening, which no thread would ever change.
        shared_ = NewShared();
        return false;
    }
    bool done = false;
    bool ok = false;
    {
        std::unique_lock<std::mutex> lock(shared_->state_mutex);
        // A driver that never finishes its first build must not hang the host.
        done = shared_->state_changed.wait_for(lock, timeouts_.open, [this] { return shared_->build_done; });
        ok = done && shared_->build_ok;
    }
    if (!done) {
        PluginLogPrint(4, "[cam_directshow] Capture graph not built within %lld ms",
                       static_cast<long long>(timeouts_.open.count()));
        AbandonGraphThread();
        return false;
    }
    // The thread is already ending after a failed build; joining it brings the state back to Idle.
    if (!ok) StopGraphThread();
    return ok;
}

void GraphController::AbandonGraphThread() {
    delivery_->delivering = false;
    {
        std::lock_guard<std::mutex> lock(shared_->state_mutex);
        shared_->run_requested = false;
        shared_->exit_requested = true;
        shared_->state_changed.notify_all();
    }
    // The thread holds its own reference to everything it uses; once the
    // driver returns it sees the exit request, tears the graph down and ends.
    graph_thread_.detach();
    // Kept so that Open can see when the thread has ended. The controller goes on with a fresh
    // idle state that the old thread can't change.
    abandoned_ = shared_;
    shared_ = NewShared();
}

// Returns OK only once the graph is running. Only the Ready state may start, so a failed graph has
// to be opened again.
PluginStatus GraphController::Start(FrameCallback callback, void* user, std::string& error) {
    GraphShared& g = *shared_;
    {
        std::lock_guard<std::mutex> lock(g.state_mutex);
        if (g.state == GraphState::kStarting || g.state == GraphState::kRunning) {
            error = "camera is already running";
            return PLUGIN_BUSY;
        }
        if (g.state != GraphState::kReady) {
            error = "camera is not ready to start";
            return PLUGIN_FAILED;
        }
    }
    if (!graph_thread_.joinable()) {
        error = "failed to start camera capture";
        return PLUGIN_FAILED;
    }
    // Stored before the run is requested, so the first frame finds it. state_mutex is not held
    // here, which is why the state is checked again below.
    delivery_->SetCallback(callback, user);
    std::unique_lock<std::mutex> lock(g.state_mutex);
    if (g.state != GraphState::kReady) {
        error = "failed to start camera capture";
        return PLUGIN_FAILED;
    }
    g.run_requested = true;
    g.state_changed.notify_all();
    // Ready is left out because it is still the state when the wait begins and would end it at
    // once.
    auto settled = [&g] {
        return g.state == GraphState::kRunning || g.state == GraphState::kFailed || g.state == GraphState::kStopped;
    };
    if (!g.state_changed.wait_for(lock, timeouts_.start, settled)) {
        // Withdraw the request (a device that stays away keeps the thread
        // reconnecting): no frame may reach a host that was told start failed.
        g.run_requested = false;
        delivery_->delivering = false;
        g.state_changed.notify_all();
        error = "failed to start camera capture";
        return PLUGIN_FAILED;
    }
    if (g.state != GraphState::kRunning) {
        error = "failed to start camera capture";
        return PLUGIN_FAILED;
    }
    error.clear();
    return PLUGIN_OK;
}

// Ends the run but keeps the thread and the built graph. It must not be called from the frame
// callback, which runs under the mutex that WaitForDelivery takes.
void GraphController::Stop() {
    if (!graph_thread_.joinable()) return;
    GraphShared& g = *shared_;
    delivery_->delivering = false;
    {
        std::unique_lock<std::mutex> lock(g.state_mutex);
        g.run_requested = false;
        g.state_changed.notify_all();
        // Has no time limit: it lasts until the graph thread has left its current backend call and
        // settled.
        g.state_changed.wait(lock, [&g] {
            return g.state == GraphState::kReady || g.state == GraphState::kFailed || g.state == GraphState::kStopped;
        });
    }
    // A delivery that passed its check before the flag was cleared may still be in the callback,
    // so it is waited for before returning.
    delivery_->WaitForDelivery();
}

void GraphController::Close() {
    Stop();
    StopGraphThread();
}

// Also works without a thread, as in the destructor after Close.
void GraphController::StopGraphThread() {
    GraphShared& g = *shared_;
    delivery_->delivering = false;
    {
        std::lock_guard<std::mutex> lock(g.state_mutex);
        g.run_requested = false;
        g.exit_requested = true;
        g.state_changed.notify_all();
    }
    // Joined without state_mutex, which the thread needs in order to finish. The callback is
    // cleared only afterwards.
    if (graph_thread_.joinable()) graph_thread_.join();
    delivery_->ClearCallback();
    std::lock_guard<std::mutex> lock(g.state_mutex);
    g.state = GraphState::kIdle;
    // The flags are reset only after the join; any earlier, the thread could miss the exit request
    // and the join would never return.
    g.build_done = g.build_ok = g.run_requested = g.exit_requested = false;
}

}  // namespace ds
