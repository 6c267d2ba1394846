#include "app/published_app_config.h"

#include <mutex>

#include "app/app_state.h"
#include "capture/daynight_gate.h"

namespace {

std::mutex PublishedMutex;
std::shared_ptr<const AppConfig> Published;

}  // namespace

void PublishAppConfig() {
    // The cameras' day/night gate follows the site as it is edited.
    SharedDayNightGate().SetStation(TheAppConfig.station);
    auto copy = std::make_shared<const AppConfig>(TheAppConfig);
    std::shared_ptr<const AppConfig> old;
    {
        std::lock_guard<std::mutex> lock(PublishedMutex);
        old = std::move(Published);
        Published = std::move(copy);
    }
    // The old copy is released outside the lock; readers may still hold it.
}

void EditAppConfig(const std::function<void(AppConfig&)>& edit) {
    edit(TheAppConfig);
    PublishAppConfig();
}

std::shared_ptr<const AppConfig> PublishedAppConfig() {
    std::lock_guard<std::mutex> lock(PublishedMutex);
    return Published;
}

std::shared_ptr<const AppConfig> ReadAppConfig() {
    if (std::shared_ptr<const AppConfig> published = PublishedAppConfig()) return published;
    static const auto kDefault = std::make_shared<const AppConfig>();
    return kDefault;
}
