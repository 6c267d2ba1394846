/*
 * Builds the monitor's configuration from the application settings and lets each tick refresh it.
 */
#include "app/standins/memory_monitor.h"

#include <utility>

#include "app/app_state.h"

MemoryMonitor::MemoryMonitor(Config config, std::function<std::vector<std::string>()> diagnostics,
                             std::function<Config()> config_provider)
    : config_(config), diagnostics_(std::move(diagnostics)), config_provider_(std::move(config_provider)) {}

void MemoryMonitor::Tick() {
  // Without a provider the configuration given to the constructor stays in force.
  if (config_provider_) config_ = config_provider_();
}

MemoryMonitor::Config MemoryMonitorConfigFrom(const MemoryMonitorSettings& s) {
  MemoryMonitor::Config c;
  c.enabled = s.enable;
  c.interval_millis = s.interval;
  // Thresholds are set in MiB: 512 becomes 536870912 bytes. The cast comes before the shift so
  // that it is done in 64 bits.
  c.rss_warn_bytes = static_cast<uint64_t>(s.rss_warn) << 20;
  c.rss_critical_bytes = static_cast<uint64_t>(s.rss_critical) << 20;
  c.swap_warn_bytes = static_cast<uint64_t>(s.swap_warn) << 20;
  c.growth_warn_bytes = static_cast<uint64_t>(s.growth_warn) << 20;
  c.growth_window_sec = s.growth_window;
  c.log_cooldown_sec = s.log_cooldown;
  return c;
}

MemoryMonitor::Config ApplyMemoryMonitorEnv(MemoryMonitor::Config config) { return config; }

MemoryMonitor::Config BuildMemoryMonitorConfig() {
  // Reads TheAppConfig itself rather than the published copy, so it belongs on the UI thread or in
  // start-up.
  return ApplyMemoryMonitorEnv(MemoryMonitorConfigFrom(TheAppConfig.memmon));
}

std::vector<std::string> CollectDiagnostics() { return {}; }
