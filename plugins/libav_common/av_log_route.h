#pragma once
// libav's own messages (probing, demuxer and decoder notices) belong in the
// program's log, not on the console: its errors (a damaged stream's above
// all) at info level, at most one line per ten seconds with a count of those
// held back, so a corrupt stream cannot flood the log; the rest at debug.

// Sets libav's level to warnings and installs the routing. Called on every
// entry that may make libav talk; cheap.
void RouteLibavLog();
