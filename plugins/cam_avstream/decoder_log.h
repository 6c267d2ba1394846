#pragma once
// FFmpeg's own messages (a damaged stream's decoder errors above all) go to
// the host's log instead of the terminal, one line at a time with a count of
// those held back, so that a corrupt stream cannot flood the log.

// Installs the routing once for the process; later calls do nothing.
void RouteLibavLog();
