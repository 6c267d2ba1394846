#pragma once
// Child programs for tests (ffmpeg, the loopback stream servers) started
// without a shell, and loopback ports for them to listen on.
#include <sys/types.h>

#include <string>
#include <vector>

// Starts `program` (looked up on PATH) with `args`, standard input from
// /dev/null, standard output to `stdout_path` (or /dev/null) and standard
// error to /dev/null. Returns the child's pid, or -1.
pid_t SpawnProcess(const std::string& program, const std::vector<std::string>& args, const std::string& stdout_path);

// Kills the child with SIGKILL and reaps it; -1 is ignored.
void KillProcess(pid_t pid);

// True while the child has not ended (it is reaped once it has).
bool ProcessAlive(pid_t pid);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();
// Something listens on 127.0.0.1:`port` (read from the kernel's table, so
// a server's single connection is not taken).
bool LoopbackPortListening(int port);
