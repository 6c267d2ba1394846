#pragma once
// Stop requests from outside the program (a service manager's SIGTERM, Ctrl+C,
// a closed terminal's SIGHUP). The handler only records the request; the
// frame loop reads it and the program ends the way closing the window does.

namespace platform {

// Installs the handler for SIGTERM, SIGINT and (where it exists) SIGHUP.
void InstallStopSignalHandlers();

// The signal number of the first stop request since start, or 0.
int StopSignalReceived();

// Forgets a received request (tests).
void ClearStopSignal();

}  // namespace platform
