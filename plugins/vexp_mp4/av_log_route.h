#pragma once
// libav's own messages (probing, demuxer and decoder notices) belong in the
// program's log at debug level, not on the console.

// Sets libav's level to warnings and routes its lines to the plug-in log at
// debug level. Called on every entry that may make libav talk; cheap.
void RouteLibavLog();
