#pragma once
// The "Data Storage" section's body: data folder, folder layout, watermark
// and the debug log level.

// True when the configuration changed. `debug_log` is the box's state.
bool DrawDataStorageBody(float font_size, bool* debug_log);
