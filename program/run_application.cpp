#include "program/run_application.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/app_state.h"
#include "app/camera_threads.h"
#include "program/init_application.h"
#include "program/load_config.h"
#include "program/logging.h"
#include "program/lost_display.h"
#include "app/memory_monitor.h"
#include "app/services.h"
#include "program/shutdown_sequence.h"
#include "program/shutdown_steps.h"
#include "program/ui_host_wiring.h"
#include "platform/crash_handler.h"
#include "platform/paths.h"
#include "platform/stop_signals.h"
#include "ui/draw_main_window.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"

namespace {

void (*FrameTestHook)() = nullptr;

// Services, then the plug-in manager, then the logger: nothing is left to the
// order of static destruction.
void ReleaseEverything() {
    // A shut-down that failed before the window went may leave AutoSolve
    // running on the solver plug-in the services are about to unload.
    JoinPageWorkers();
    try {
        ReleaseCameras();  // in case the shut-down sequence stopped early
        ReleaseServices();
    } catch (const std::exception& e) {
        spdlog::error("Releasing services failed: {}", e.what());
    }
    ShutdownLogging();
}

// A stop signal ends the program the way closing the window does, so the
// shut-down sequence runs once and pending meteors are saved.
void CloseOnStopSignal(GLFWwindow* window) {
    static bool reported = false;
    const int sig = platform::StopSignalReceived();
    if (sig == 0 || reported) return;
    reported = true;
    spdlog::info("Stop requested by signal {}; shutting down", sig);
    CloseMainWindow(window);
}

// The shut-down of the running window, for the end on a lost display.
ShutdownSequence* ActiveShutdown = nullptr;

// Runs on the main thread inside Xlib when the display is gone: the
// shut-down runs once (every held meteor saved, the window left alone), the
// log is flushed and the process ends before any static object is destroyed.
[[noreturn]] void EndOnLostDisplay() {
    spdlog::warn("Display connection lost; shutting down");
    int code = 0;
    try {
        spdlog::info("Shutting down");
        if (ActiveShutdown) ActiveShutdown->Run();
        spdlog::info("Shut-down complete");
    } catch (const std::exception& e) {
        spdlog::error("GUI runtime failed: {}", e.what());
        code = 255;
    } catch (...) {
        spdlog::error("GUI runtime failed: unknown error");
        code = 255;
    }
    ShutdownLogging();
    std::fflush(nullptr);
    std::_Exit(code);
}

int RunWindow(GLFWwindow* window) {
    // The pages' tasks end first: the file scans feed the meteor queue and
    // the classifier runs use the classifier the later steps release.
    ShutdownSequence shutdown(
        [] {
            StopPageTasks();
            StopCameras();
        },
        JoinMeteorWorker, StopRecalibrationService, [window] { ShutdownUi(window); });
    ActiveShutdown = &shutdown;
    InstallLostDisplayHandler(EndOnLostDisplay);
    // GTK's start-up at the first file dialog installs its own handler, which
    // would end the process at once with status 1.
    SetFileDialogToolkitHook([] { InstallLostDisplayHandler(EndOnLostDisplay); });
    struct Forget {
        ~Forget() { ActiveShutdown = nullptr; }
    } forget;
    try {
        InitApplication();
        {
            MemoryMonitor monitor(ApplyMemoryMonitorEnv(MemoryMonitorConfigFrom(TheAppConfig.memmon)),
                                  CollectDiagnostics, BuildMemoryMonitorConfig);
            RunFrameLoop(window, SmokeExitRequested(), [&monitor, window] {
                monitor.Tick();
                if (FrameTestHook) FrameTestHook();
                CloseOnStopSignal(window);
            });
        }
        spdlog::info("Shutting down");
        shutdown.Run();
        spdlog::info("Shut-down complete");
        return 0;
    } catch (const std::exception& e) {
        spdlog::error("GUI runtime failed: {}", e.what());
    } catch (...) {
        spdlog::error("GUI runtime failed: unknown error");
    }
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

void SetFrameTestHook(void (*hook)()) {
    FrameTestHook = hook;
}

bool SmokeExitRequested() {
    std::optional<std::string> value = platform::GetEnv("VT_GUI_SMOKE_EXIT");
    return value && *value == "1";
}

int RunApplication() {
    platform::InstallCrashHandler();
    platform::InstallStopSignalHandlers();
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
    if (!window) {
        spdlog::error("Main window could not be created");
        ReleaseEverything();
        return -1;
    }
    const int rc = RunWindow(window);
    ReleaseEverything();
    return rc;
}
