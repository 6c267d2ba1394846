/*
 * Runs a virtual X server and the station as child processes, and lets a test signal them, wait
 * for them with a limit and read what the station wrote. The display comes first, because its name
 * is handed to the station as DISPLAY. Each object owns its child through pid_: Kill and Wait reap
 * the child and set it to -1, so that a number the system has reused is not signalled later, and
 * the destructors end a child that is still owned.
 */
#include "tests/program/station_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/paths.h"
#include "tests/support/files.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls, because waitpid has no time limit of its own. Gives the exit status, the negated signal
// number, -999 when the child cannot be waited for, or -1000 when the limit has passed; in that
// last case the child still runs and the caller has to kill and reap it.
int WaitWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return -WTERMSIG(status);
            return -999;
        }
        if (done < 0) return -999;
        if (Clock::now() > until) return -1000;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-noreset", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this end left open, the read below would never see the end of the pipe if Xvfb quit
    // without writing.
    close(fds[1]);
    char text[32] = {};
    ssize_t n = 0;
    // Xvfb writes the display number once it accepts clients.
    for (size_t got = 0; got < sizeof text - 1; got += static_cast<size_t>(n)) {
        // The number may come in pieces, such as "9" and then "9\n", so reading goes on up to the
        // newline. The zeroed buffer keeps its last byte free and stays a terminated string.
        n = read(fds[0], text + got, sizeof text - 1 - got);
        if (n <= 0 || std::string(text).find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    const std::string number = std::string(text).substr(0, std::string(text).find('\n'));
    // "99\n" becomes ":99". If Xvfb could not start, nothing was read and the name stays empty,
    // which the tests check for.
    if (!number.empty()) name_ = ":" + number;
}

void VirtualDisplay::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string ProgramWithPlugins(const std::string& folder, const std::string& built,
                               const std::vector<std::string>& plugins) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    const fs::path program = fs::path(folder) / "vtgui";
    std::error_code ec;
    // Hard links cannot cross file systems; the program is copied when linking fails.
    fs::create_hard_link(built, program, ec);
    if (ec) fs::copy_file(built, program);
    for (const std::string& plugin : plugins)
        fs::create_symlink(plugin, fs::path(folder) / fs::path(plugin).filename());
    return program.string();
}

VirtualDisplay::~VirtualDisplay() {
    if (pid_ <= 0) return;
    // SIGTERM first, so that Xvfb can remove its lock file and socket; SIGKILL only after 5 s.
    kill(pid_, SIGTERM);
    if (WaitWithin(pid_, std::chrono::seconds(5)) == -1000) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

StationProcess::StationProcess(const std::string& display, const std::string& profile, const std::string& output_file,
                               const std::string& program, const std::vector<std::string>& environment)
    : profile_(profile), output_file_(output_file) {
    const std::string exe = program.empty() ? platform::ExecutableDirectory() + "/vtgui" : program;
    std::vector<std::string> entries = environment;  // putenv keeps the pointers
    pid_ = fork();
    if (pid_ == 0) {
        // The caller's entries go in first, so the profile and display set below win over entries
        // of the same name.
        for (std::string& entry : entries) putenv(entry.data());
        setenv("USERPROFILE", profile.c_str(), 1);
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("VT_GUI_SMOKE_EXIT");
        if (!freopen(output_file.c_str(), "w", stdout) || !freopen(output_file.c_str(), "a", stderr)) _exit(121);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(122);
    }
}

StationProcess::~StationProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

bool StationProcess::Signal(int sig) const {
    // The check on pid_ matters: kill with 0 or -1 would signal the test's own process group or
    // every process it may reach.
    return pid_ > 0 && kill(pid_, sig) == 0;
}

int StationProcess::Wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -999;
    const int code = WaitWithin(pid_, limit);
    // A station past the limit is killed, yet -1000 is still returned, so a test expecting 0
    // fails. A second Wait gives -999.
    if (code == -1000) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return code;
}

std::string StationProcess::LogText() const {
    return ReadFile(profile_ + "/vt/vt_log.txt");
}

std::string StationProcess::Output() const {
    return ReadFile(output_file_);
}

bool StationProcess::LogShowsWithin(const std::string& text, std::chrono::milliseconds limit) const {
    const auto until = Clock::now() + limit;
    // The whole log is read again each round, so text written before the call counts too.
    while (LogText().find(text) == std::string::npos) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}
