#pragma once
// The rows of the "Plugin Backends" section: plug-in directory, the security
// note, and per category the back-end choice with its options.
#include <cstddef>

// Rows into the open settings table. `plugin_dir` is the pane's text buffer
// of `plugin_dir_size` bytes, shown read-only. True when the configuration
// changed.
bool DrawPluginBackendRows(char* plugin_dir, size_t plugin_dir_size);
