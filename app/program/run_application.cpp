/*
 * Runs the program from start to exit code: configuration, main window, application start, frame
 * loop, shutdown, release. Exceptions are logged at each stage and turned into -1, and the failure
 * paths of RunApplication release the services and the logger too.
 */
#include "app/program/run_application.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <memory>

#include "app/app_state.h"
#include "app/camera_threads.h"
#include "app/program/init_application.h"
#include "app/program/load_config.h"
#include "app/program/logging.h"
#include "app/memory_monitor.h"
#include "app/services.h"
#include "app/program/shutdown_sequence.h"
#include "app/program/shutdown_steps.h"
#include "app/program/ui_host_wiring.h"
#include "platform/crash_handler.h"
#include "platform/paths.h"
#include "ui/main_window.h"

namespace {

// Services, then the plug-in manager, then the logger: nothing is left to the
// order of static destruction.
void ReleaseEverything() {
    // Caught here so that the logger is still shut down, and after the message has been written.
    try {
        ReleaseServices();
    } catch (const std::exception& e) {
        spdlog::error("Releasing services failed: {}", e.what());
    }
    ShutdownLogging();
}

int RunWindow(GLFWwindow* window) {
    // Prepared before InitApplication, so a start that fails halfway can still be wound down
    // below.
    ShutdownSequence shutdown(StopCameras, JoinMeteorWorker, StopRecalibrationService,
                              [window] { ShutdownUi(window); });
    try {
        InitApplication();
        {
            // The inner scope destroys the monitor before shutdown begins. The first argument is
            // just the starting configuration; Tick replaces it through the provider.
            MemoryMonitor monitor(ApplyMemoryMonitorEnv(MemoryMonitorConfigFrom(TheAppConfig.memmon)),
                                  CollectDiagnostics, BuildMemoryMonitorConfig);
            RunFrameLoop(window, SmokeExitRequested(), [&monitor] { monitor.Tick(); });
        }
        shutdown.Run();
        return 0;
    } catch (const std::exception& e) {
        spdlog::error("GUI runtime failed: {}", e.what());
    } catch (...) {
        spdlog::error("GUI runtime failed: unknown error");
    }
    // Reached when the start, the frame loop or the shutdown above threw. A second exception is
    // logged as well, so the caller still gets -1 and can release the rest.
    try {
        shutdown.Run();
    } catch (const std::exception& e) {
        spdlog::error("GUI runtime failed: {}", e.what());
    } catch (...) {
        spdlog::error("GUI runtime failed: unknown error");
    }
    return -1;
}

}  // namespace

bool SmokeExitRequested() {
    std::optional<std::string> value = platform::GetEnv("VT_GUI_SMOKE_EXIT");
    // Exactly "1" counts; unlike EnvFlag, "true" or "on" gives false.
    return value && *value == "1";
}

int RunApplication() {
    platform::InstallCrashHandler();
    SetAllLogLevelsToTrace();

    try {
        LoadConfig();
    } catch (const std::exception& e) {
        spdlog::error("{}: {}", "LoadConfig", e.what());
        ReleaseEverything();
        return -1;
    } catch (...) {
        spdlog::error("{}: {}", "LoadConfig", "unknown error");
        ReleaseEverything();
        return -1;
    }

    SetUiHost(MakeUiHost());
    GLFWwindow* window = nullptr;
    try {
        window = CreateMainWindow();
    } catch (const std::exception& e) {
        spdlog::error("{}: {}", "CreateMainWindow", e.what());
    } catch (...) {
        spdlog::error("{}: {}", "CreateMainWindow", "unknown error");
    }
    // Both a thrown error and a null result end here, since window stays null after an exception.
    if (!window) {
        spdlog::error("Main window could not be created");
        ReleaseEverything();
        return -1;
    }
    const int rc = RunWindow(window);
    ReleaseEverything();
    return rc;
}
