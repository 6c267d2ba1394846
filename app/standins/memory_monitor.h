/*
 * Declares a monitor that owns its configuration by value and can fetch a new one on each tick,
 * along with the functions that build that configuration from the settings.
 */
#pragma once
// Stand-in for the memory monitor: the configuration start-up builds and a
// tick that samples nothing yet.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct MemoryMonitorSettings;

class MemoryMonitor {
 public:
  // Thresholds are in bytes, while the settings hold MiB; MemoryMonitorConfigFrom converts them.
  // The interval is in milliseconds, the window and cooldown in seconds.
  struct Config {
    bool enabled = false;
    int64_t interval_millis = 1000;
    uint64_t rss_warn_bytes = 0;
    uint64_t rss_critical_bytes = 0;
    uint64_t swap_warn_bytes = 0;
    uint64_t growth_warn_bytes = 0;
    int64_t growth_window_sec = 30;
    int64_t log_cooldown_sec = 30;
  };

  MemoryMonitor(Config config, std::function<std::vector<std::string>()> diagnostics,
                std::function<Config()> config_provider);
  void Tick();
  // Refers to the member that Tick overwrites; copy it to keep one state across ticks.
  const Config& CurrentConfig() const { return config_; }

 private:
  Config config_;
  std::function<std::vector<std::string>()> diagnostics_;
  std::function<Config()> config_provider_;
};

MemoryMonitor::Config MemoryMonitorConfigFrom(const MemoryMonitorSettings& settings);
MemoryMonitor::Config ApplyMemoryMonitorEnv(MemoryMonitor::Config config);
MemoryMonitor::Config BuildMemoryMonitorConfig();
std::vector<std::string> CollectDiagnostics();
