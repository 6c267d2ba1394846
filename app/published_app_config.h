#pragma once
// A read-only copy of TheAppConfig for threads other than the UI. The UI
// edits TheAppConfig in place, so other threads never read it directly: they
// take the copy published after the UI's last change.
#include <memory>

#include "records/app_config.h"

// Copies TheAppConfig into a new shared copy. UI thread (or start-up) only.
void PublishAppConfig();

// The last copy published; an empty pointer before the first publication.
std::shared_ptr<const AppConfig> PublishedAppConfig();
