#include "plugins/cam_directshow/graph_controller.h"

#include <algorithm>

#include "plugins/cam_directshow/ds_formats.h"
#include "plugins/common/plugin_log.h"

namespace ds {

bool IsGraphStoppedEvent(long code) {
    return code == 1 || code == 3 || code == 6 || code == 31;
}

bool GraphWaits::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         std::chrono::milliseconds duration, const std::function<bool()>& done) {
    return cv.wait_for(lock, duration, done);
}

GraphController::GraphController(std::shared_ptr<GraphBackend> backend, std::shared_ptr<GraphWaits> waits,
                                 GraphTimeouts timeouts)
    : backend_(std::move(backend)), waits_(std::move(waits)), timeouts_(timeouts) {
    if (!waits_) waits_ = std::make_shared<GraphWaits>();
}

GraphController::~GraphController() {
    StopGraphThread();
}

GraphState GraphController::State() {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return state_;
}

void GraphController::SetState(GraphState state) {
    state_ = state;
    state_changed_.notify_all();
}

PluginStatus GraphController::Open(const std::string& device, int width, int height, int fps, const char* options,
                                   std::string& error) {
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (state_ == GraphState::kStarting || state_ == GraphState::kRunning || state_ == GraphState::kReconnecting) {
            error = "camera is already running";
            return PLUGIN_BUSY;
        }
    }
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
    StopGraphThread();
    request_ = request;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        state_ = GraphState::kOpening;
        build_done_ = build_ok_ = run_requested_ = exit_requested_ = false;
    }
    try {
        graph_thread_ = std::thread(&GraphController::GraphThread, this);
    } catch (const std::exception&) {
        PluginLogPrint(4, "[cam_directshow] Failed to create capture thread");
        return false;
    }
    bool ok = false;
    {
        std::unique_lock<std::mutex> lock(state_mutex_);
        // A driver that never finishes its first build must not hang the host.
        bool done = state_changed_.wait_for(lock, timeouts_.open, [this] { return build_done_; });
        ok = done && build_ok_;
        if (!done) {
            PluginLogPrint(4, "[cam_directshow] Capture graph not built within %lld ms",
                           static_cast<long long>(timeouts_.open.count()));
        }
    }
    if (!ok) StopGraphThread();
    return ok;
}

PluginStatus GraphController::Start(FrameCallback callback, void* user, std::string& error) {
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (state_ == GraphState::kStarting || state_ == GraphState::kRunning) {
            error = "camera is already running";
            return PLUGIN_BUSY;
        }
        if (state_ != GraphState::kReady) {
            error = "camera is not ready to start";
            return PLUGIN_FAILED;
        }
    }
    if (!graph_thread_.joinable()) {
        error = "failed to start camera capture";
        return PLUGIN_FAILED;
    }
    delivery_.SetCallback(callback, user);
    std::unique_lock<std::mutex> lock(state_mutex_);
    if (state_ != GraphState::kReady) {
        error = "failed to start camera capture";
        return PLUGIN_FAILED;
    }
    run_requested_ = true;
    state_changed_.notify_all();
    auto settled = [this] {
        return state_ == GraphState::kRunning || state_ == GraphState::kFailed || state_ == GraphState::kStopped;
    };
    if (!state_changed_.wait_for(lock, timeouts_.start, settled)) {
        // Withdraw the request (a device that stays away keeps the thread
        // reconnecting): no frame may reach a host that was told start failed.
        run_requested_ = false;
        delivery_.delivering = false;
        state_changed_.notify_all();
        error = "failed to start camera capture";
        return PLUGIN_FAILED;
    }
    if (state_ != GraphState::kRunning) {
        error = "failed to start camera capture";
        return PLUGIN_FAILED;
    }
    error.clear();
    return PLUGIN_OK;
}

void GraphController::Stop() {
    if (!graph_thread_.joinable()) return;
    delivery_.delivering = false;
    {
        std::unique_lock<std::mutex> lock(state_mutex_);
        run_requested_ = false;
        state_changed_.notify_all();
        state_changed_.wait(lock, [this] {
            return state_ == GraphState::kReady || state_ == GraphState::kFailed || state_ == GraphState::kStopped;
        });
    }
    delivery_.WaitForDelivery();
}

void GraphController::Close() {
    Stop();
    StopGraphThread();
}

void GraphController::StopGraphThread() {
    delivery_.delivering = false;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        run_requested_ = false;
        exit_requested_ = true;
        state_changed_.notify_all();
    }
    if (graph_thread_.joinable()) graph_thread_.join();
    delivery_.ClearCallback();
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_ = GraphState::kIdle;
    build_done_ = build_ok_ = run_requested_ = exit_requested_ = false;
}

void GraphController::TeardownGraph() {
    delivery_.delivering = false;
    backend_->Teardown();
    delivery_.ClearGeometry();
}

bool GraphController::BuildWithFallback() {
    FrameGeometry connected;
    auto build = [&](bool convert) {
        TeardownGraph();
        HResult hr = backend_->Build(request_, convert, connected);
        if (Failed(hr)) TeardownGraph();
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
    delivery_.SetGeometry(connected);
    return true;
}

void GraphController::GraphThread() {
    const bool com_ok = backend_->EnterThread();
    const bool built_first = com_ok && BuildWithFallback();
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        build_done_ = true;
        build_ok_ = built_first;
        SetState(built_first ? GraphState::kReady : GraphState::kFailed);
    }
    if (!built_first) {
        TeardownGraph();
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            SetState(GraphState::kStopped);
        }
        if (com_ok) backend_->LeaveThread();
        return;
    }

    bool built = true;
    bool was_running = false;
    int32_t delay_ms = kFirstReconnectDelayMs;
    auto withdrawn = [this] { return exit_requested_ || !run_requested_; };
    std::unique_lock<std::mutex> lock(state_mutex_);
    for (;;) {
        if (!exit_requested_ && !run_requested_ && state_ != GraphState::kReady && state_ != GraphState::kFailed) {
            // The run was withdrawn while a rebuild or a run was failing: settle in
            // Ready, or stop would wait for ever on a state no one changes.
            SetState(GraphState::kReady);
        }
        state_changed_.wait(lock, [this] { return exit_requested_ || run_requested_; });
        if (exit_requested_) break;
        bool run = built;
        if (!built) {
            // Reconnect: wait, then rebuild.
            SetState(GraphState::kReconnecting);
            waits_->WaitFor(lock, state_changed_, std::chrono::milliseconds(delay_ms), withdrawn);
            if (exit_requested_) break;
            if (!run_requested_) {
                SetState(GraphState::kReady);
                continue;
            }
            lock.unlock();
            bool ok = BuildWithFallback();
            lock.lock();
            if (!ok) {
                delay_ms = std::min(2 * delay_ms, kLongestReconnectDelayMs);
                continue;
            }
            built = true;
            PluginLogPrint(2, "[cam_directshow] Camera reconnected");
            delay_ms = kFirstReconnectDelayMs;
            if (exit_requested_) break;
            if (!run_requested_) {
                SetState(GraphState::kReady);
                continue;
            }
            run = true;
        }
        if (!run) continue;

        // Run the graph; the frame callback stored by start is used again.
        if (withdrawn()) continue;
        SetState(GraphState::kStarting);
        delivery_.delivering = true;
        lock.unlock();
        HResult hr = backend_->Run();
        if (Failed(hr)) {
            delivery_.delivering = false;
            PluginLogPrint(4, "[cam_directshow] IMediaControl::Run failed: 0x%08lX", HrBits(hr));
            if (!was_running) {
                lock.lock();
                run_requested_ = false;
                SetState(GraphState::kFailed);
                continue;
            }
            TeardownGraph();
            built = false;
            lock.lock();
            continue;
        }
        was_running = true;
        lock.lock();
        SetState(GraphState::kRunning);
        bool lost = false;
        for (;;) {
            if (waits_->WaitFor(lock, state_changed_, kPollPeriod, withdrawn)) break;
            lock.unlock();
            lost = backend_->DrainEvents();
            lock.lock();
            if (lost) break;
        }
        lock.unlock();
        delivery_.delivering = false;
        backend_->Stop();
        lock.lock();
        if (exit_requested_) break;
        if (run_requested_ && lost) {
            lock.unlock();
            TeardownGraph();
            built = false;
            lock.lock();
            SetState(GraphState::kReconnecting);
            continue;
        }
        if (run_requested_) continue;
        SetState(GraphState::kReady);
    }
    lock.unlock();
    TeardownGraph();
    lock.lock();
    SetState(GraphState::kStopped);
    lock.unlock();
    backend_->LeaveThread();
}

}  // namespace ds
