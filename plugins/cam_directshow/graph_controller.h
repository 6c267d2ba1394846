#pragma once
// The DirectShow camera's graph thread and the context operations open,
// start, stop and close around it. Every call into the capture graph goes
// through GraphBackend on the graph thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "plugins/wincam_common/camera_controls.h"
#include "plugins/cam_directshow/frame_delivery.h"
#include "plugins/wincam_common/hresult.h"
#include "plugins/api/plugin_api.h"

namespace ds {

enum class GraphState : int32_t {
    kIdle = 0,
    kOpening = 1,
    kReady = 2,
    kStarting = 3,
    kRunning = 4,
    kReconnecting = 5,
    kFailed = 6,
    kStopped = 7,
};

// What `open` asked for; read by the backend at every build.
struct GraphRequest {
    std::string device;
    std::string format;
    int32_t width = 0;
    int32_t height = 0;
    int32_t fps = 30;
    CameraControlOptions controls;
};

// The capture graph as the graph thread drives it (COM on Windows, fakes in tests).
class GraphBackend {
public:
    virtual ~GraphBackend() = default;
    // Joins the thread to the COM apartment; false when it may not go on.
    virtual bool EnterThread() = 0;
    virtual void LeaveThread() = 0;
    // Builds the graph (RGB24 when convert, else the native format) and gives
    // the connected geometry on success. A failing build leaves no graph.
    virtual HResult Build(const GraphRequest& request, bool convert, FrameGeometry& connected) = 0;
    virtual void Teardown() = 0;
    virtual HResult Run() = 0;
    virtual void Stop() = 0;
    // Drains the graph's event queue; true when an event says the graph stopped.
    virtual bool DrainEvents() = 0;
};

// Event codes that end a running graph (complete, error abort, stream
// error stopped, device lost).
bool IsGraphStoppedEvent(long code);

// The graph thread's timed waits; tests replace them to run on a fake clock.
class GraphWaits {
public:
    virtual ~GraphWaits() = default;
    // Waits on `cv` for at most `duration` or until `done`; returns done().
    virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         std::chrono::milliseconds duration, const std::function<bool()>& done);
};

struct GraphTimeouts {
    // Longest waits for the graph thread: open covers two graph builds of a
    // possibly slow driver, start one run (or a reconnection that may never come).
    std::chrono::milliseconds open{10000};
    std::chrono::milliseconds start{5000};
};

constexpr std::chrono::milliseconds kPollPeriod{200};
constexpr int32_t kFirstReconnectDelayMs = 1000;
constexpr int32_t kLongestReconnectDelayMs = 30000;

// What the graph thread uses. The controller and the thread each hold a
// reference, so a thread left in a driver's build when open gives up keeps
// all of it alive until the driver returns and the thread ends.
struct GraphShared {
    std::shared_ptr<GraphBackend> backend;
    std::shared_ptr<GraphWaits> waits;
    std::shared_ptr<FrameDelivery> delivery;
    GraphRequest request;  // written before the thread starts

    std::mutex state_mutex;
    std::condition_variable state_changed;
    GraphState state = GraphState::kIdle;
    bool build_done = false;
    bool build_ok = false;
    bool run_requested = false;
    bool exit_requested = false;
    bool thread_ended = false;
};

class GraphController {
public:
    GraphController(std::shared_ptr<GraphBackend> backend, std::shared_ptr<GraphWaits> waits,
                    GraphTimeouts timeouts = {});
    ~GraphController();
    GraphController(const GraphController&) = delete;
    GraphController& operator=(const GraphController&) = delete;

    // Table operations after their argument checks; failures set `error`.
    PluginStatus Open(const std::string& device, int width, int height, int fps, const char* options,
                      std::string& error);
    PluginStatus Start(FrameCallback callback, void* user, std::string& error);
    void Stop();
    void Close();
    void StopGraphThread();

    GraphState State();
    FrameDelivery& Delivery() { return *delivery_; }

private:
    bool OpenGraph(const GraphRequest& request);
    // Leaves a thread still in its first build to end by itself.
    void AbandonGraphThread();
    std::shared_ptr<GraphShared> NewShared() const;

    std::shared_ptr<GraphBackend> backend_;
    std::shared_ptr<GraphWaits> waits_;
    GraphTimeouts timeouts_;
    std::shared_ptr<FrameDelivery> delivery_;

    std::shared_ptr<GraphShared> shared_;     // the current graph thread's
    std::shared_ptr<GraphShared> abandoned_;  // a thread open gave up on, until it ends
    std::thread graph_thread_;                // started and joined only by the host's thread
};

}  // namespace ds
