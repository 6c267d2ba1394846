#pragma once
// A read-only copy of TheAppConfig. Other threads never read TheAppConfig
// itself, and pages read the copy too: they take the copy published after the
// last change.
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

// The last copy published, else a default AppConfig: what pages read. Hold
// the pointer for the use, not across frames.
std::shared_ptr<const AppConfig> ReadAppConfig();
