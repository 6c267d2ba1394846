#pragma once
// The real vtgui as a child process on its own virtual display, for tests that
// signal it, watch its log file and wait for its exit status.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// `built` hard-linked (else copied) into `folder` as vtgui with only the given
// plug-ins beside it (symbolic links), so the station loads exactly those;
// the path of that vtgui.
std::string ProgramWithPlugins(const std::string& folder, const std::string& built,
                               const std::vector<std::string>& plugins);

// Xvfb on a display it picks itself (-displayfd), ended with the object.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    // ":N", empty when Xvfb did not start.
    const std::string& Name() const { return name_; }
    // Ends the X server at once, as a crash or a dropped session would.
    void Kill();

private:
    pid_t pid_ = -1;
    std::string name_;
};

// vtgui with USERPROFILE = `profile`, output into `output_file`; `program`
// replaces the vtgui beside the test (one with its own plug-ins beside it),
// `environment` adds "NAME=value" entries.
class StationProcess {
public:
    StationProcess(const std::string& display, const std::string& profile, const std::string& output_file,
                   const std::string& program = "", const std::vector<std::string>& environment = {});
    ~StationProcess();  // kills a station still running
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;

    bool Signal(int sig) const;
    // The exit status (0..255), -signal when it was killed, or -1000 when it
    // did not end within `limit` (it is then killed).
    int Wait(std::chrono::milliseconds limit);
    std::string LogText() const;  // vt_log.txt of the profile
    std::string Output() const;
    // Polls the log file until it holds `text`.
    bool LogShowsWithin(const std::string& text, std::chrono::milliseconds limit) const;

private:
    pid_t pid_ = -1;
    std::string profile_;
    std::string output_file_;
};
