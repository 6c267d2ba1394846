#pragma once
// A read-only copy of TheAppConfig for threads other than the UI. The UI
// edits TheAppConfig in place, so other threads never read it directly: they
// take the copy published after the UI's last change.
#include <functional>
#include <memory>

#include "records/app_config.h"

// Copies TheAppConfig into a new shared copy. UI thread (or start-up) only.
void PublishAppConfig();

// Applies `edit` to TheAppConfig and publishes the result: how a page changes
// a setting outside the settings editor. UI thread only.
void EditAppConfig(const std::function<void(AppConfig&)>& edit);

// The last copy published; an empty pointer before the first publication.
std::shared_ptr<const AppConfig> PublishedAppConfig();
