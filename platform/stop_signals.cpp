#include "platform/stop_signals.h"

#include <atomic>
#include <csignal>

namespace platform {

namespace {

// Lock-free, so reading and writing it is safe inside a signal handler.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int sig) {
    int none = 0;
    stop_signal.compare_exchange_strong(none, sig);
#ifdef _WIN32
    // The C run-time resets the handler before it calls it.
    std::signal(sig, OnStopSignal);
#endif
}

}  // namespace

void InstallStopSignalHandlers() {
#ifdef _WIN32
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
#else
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
#endif
}

int StopSignalReceived() {
    return stop_signal.load();
}

void ClearStopSignal() {
    stop_signal.store(0);
}

}  // namespace platform
