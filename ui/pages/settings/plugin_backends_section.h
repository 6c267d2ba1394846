#pragma once
// The rows of the "Plugin Backends" section: plug-in directory, the security
// note, and per category the back-end choice with its options.
#include <cstddef>

struct AppConfig;

// Rows into the open settings table for the `current` settings; a change is
// written through EditAppConfig. `plugin_dir` is the pane's text buffer of
// `plugin_dir_size` bytes, shown read-only. True when the settings changed.
bool DrawPluginBackendRows(const AppConfig& current, char* plugin_dir, size_t plugin_dir_size);
