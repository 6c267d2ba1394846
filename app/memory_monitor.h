#pragma once
// Watches the process's memory from the frame loop and writes one detailed
// report to the log when a limit is passed. It only observes.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct MemoryMonitorSettings;

// One sample; byte counts except `faults` (a count) and `oom_score`.
struct MemorySample {
    uint64_t rss = 0;
    uint64_t peak_rss = 0;
    uint64_t virt = 0;
    uint64_t private_ = 0;  // "private" is a keyword
    uint64_t anon = 0;
    uint64_t private_dirty = 0;
    uint64_t sys_mem_total = 0;
    uint64_t sys_mem_avail = 0;
    uint64_t sys_mem_free = 0;
    uint64_t swap = 0;
    uint64_t sys_swap_total = 0;
    uint64_t sys_swap_free = 0;
    uint64_t faults = 0;
    uint64_t mi_commit = 0;
    uint64_t mi_peak_commit = 0;
    uint64_t cgroup_current = 0;
    int32_t oom_score = -1;
};

class MemoryMonitor {
public:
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
    struct GrowthPoint {
        int64_t time_ns = 0;
        uint64_t rss = 0;
        uint64_t swap = 0;
    };
    using Diagnostics = std::function<std::vector<std::string>()>;
    using ConfigProvider = std::function<Config()>;
    // The clock and the sampler a tick reads; empty members use the steady
    // clock and SampleProcessMemory. Tests give their own.
    struct Probes {
        std::function<int64_t()> now_ns;
        std::function<MemorySample()> sample;
    };

    MemoryMonitor(Config config, Diagnostics diagnostics, ConfigProvider config_provider, Probes probes = {});

    // Main thread, once per frame-loop pass.
    void Tick();
    void Report(const MemorySample& sample, const std::string& reason);

    Config config;
    Diagnostics diagnostics;
    ConfigProvider config_provider;
    int64_t last_sample_ns = 0;       // 0: none yet
    int64_t last_report_ns = 0;       // 0: none yet
    std::deque<GrowthPoint> history;  // oldest first

private:
    int64_t Now() const;
    MemorySample Sample() const;

    Probes probes_;
};

// Sizes in MiB become bytes; a size too large for 64 bits saturates.
MemoryMonitor::Config MemoryMonitorConfigFrom(const MemoryMonitorSettings& settings);
MemoryMonitor::Config ApplyMemoryMonitorEnv(MemoryMonitor::Config config);
// The settings' memmon record with the environment applied.
MemoryMonitor::Config BuildMemoryMonitorConfig();
// The report's per-camera lines.
std::vector<std::string> CollectDiagnostics();

MemorySample SampleProcessMemory();
// The allocator's statistics print-out, one entry per non-empty line.
std::vector<std::string> MimallocStatsLines();
// Unset, empty or unknown texts give `default_value`.
bool EnvFlag(const char* name, bool default_value);

// Whole-text base-10 parsing of an environment value (leading blanks and a
// sign accepted for the signed form, saturating); nullopt leaves a setting
// unchanged. The unsigned form refuses a minus sign.
std::optional<int32_t> ParseEnvInt32(const std::string& text);
std::optional<uint64_t> ParseEnvUint64(const std::string& text);
// MiB to bytes, saturating instead of wrapping.
uint64_t MegabytesToBytes(uint64_t megabytes);
