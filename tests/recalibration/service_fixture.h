#pragma once
// The recalibration service over a real temporary database, the test solver
// through the real plug-in manager, a steady clock the test moves and a
// process hook the test controls.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "astro/calibration_store.h"
#include "recalibration/event_recalibration_service.h"
#include "plugins/host/plugin_manager.h"
#include "tests/store/calstate_fixture.h"

namespace recal_test {

// A gate a hook waits at until the test opens it.
class Gate {
public:
    void Wait();
    void Open();
    int Waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    int waiting_ = 0;
};

// Saves `solution` (the night's base when null) as the camera's manual
// calibration, of the night's image size; the calibration id, -1 on failure.
int SaveBaseCalibration(CalibrationStateService& service, CameraConfig& camera,
                        const SkyFitSolution* solution = nullptr);

class ServiceTest : public calstate_test::CalibrationStateTest {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // A result as the solve stores it: the mount's pointing at the event,
    // turned by `roll_turn` radians.
    static EventRecalibrationProcessResult Qualified(const EventRecalibrationTask& task, double roll_turn = 0.0);

protected:
    // Stops the service when it leaves scope. Declared after a LogCapture, the
    // worker has ended before the capture gives the default logger back.
    class StopServiceAtScopeEnd {
    public:
        explicit StopServiceAtScopeEnd(ServiceTest& test) : test_(test) {}
        ~StopServiceAtScopeEnd() { test_.StopService(); }

    private:
        ServiceTest& test_;
    };

    void SetUp() override;
    void TearDown() override;
    void StopService();

    // A camera with automatic recalibration on and a stored manual calibration.
    CameraConfig AddRecalCamera(int queue_capacity = 2, bool unset_size = false);
    EventRecalibrationHooks Hooks();
    EventRecalibrationService& MakeService(const std::vector<CameraConfig>& cameras, bool fixed_scale = true);

    // Every solve waits at the returned gate until it opens.
    std::shared_ptr<Gate> HoldSolves();
    // A token that the hooks MakeService hands over hold (in
    // `after_finalization_started`; clear `extra` after MakeService): expired
    // once the service and any worker it left behind are gone.
    std::weak_ptr<int> ServiceLifetime();

    EventRecalibrationRequest Request(int camera_id, int event_id, double event_time) const;
    // Reserve and submit in one step, as the saver does.
    bool SubmitEvent(int camera_id, int event_id, double event_time);
    static bool WaitFor(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<CameraAutoCalibrationCandidate> Rows(int night_id);

    static PluginManager* solvers;
    static PluginManager* minor1;
    static double night_time;  // in astronomical night at the station
    static double day_time;    // the following day
    static double next_night_time;

    std::shared_ptr<CalibrationStore> store_owner = std::make_shared<CalibrationStore>();
    CalibrationStore& store = *store_owner;
    std::atomic<int64_t> steady_ns{1000000000000};
    // The optional hooks handed to the service as they stand at MakeService.
    EventRecalibrationHooks extra;
    // What the process hook does; Qualified by default.
    std::function<EventRecalibrationProcessResult(const EventRecalibrationTask&)> on_process;
    std::unique_ptr<EventRecalibrationService> recal;
};

}  // namespace recal_test
