#pragma once
// The "Data Storage" section's body: data folder, folder layout, watermark
// and the debug log level.

struct AppConfig;

// Shows the `current` settings; a change is written through EditAppConfig.
// True when the settings changed. `debug_log` is the box's state.
bool DrawDataStorageBody(const AppConfig& current, float font_size, bool* debug_log);
