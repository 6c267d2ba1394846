/*
 * Samples the process's memory from the frame loop and logs a report when a limit is reached. Tick
 * refreshes the configuration, samples at the set interval, keeps a short history and picks a
 * reason; Report logs the figures before and after an allocator collection, then the camera
 * diagnostics and, in the worse cases, the allocator's statistics. The configuration is the
 * settings record with environment variables laid over it. Nothing here locks, so Tick and the
 * public fields belong to one thread.
 */
#include "app/memory_monitor.h"

#include <mimalloc.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <utility>

#include "app/app_state.h"
#include "app/camera_threads.h"
#include "capture/detector_backend.h"
#include "capture/format_bytes.h"
#include "capture/frame_queue.h"
#include "capture/meteor_queue.h"
#include "platform/paths.h"
#include "platform/process_memory.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSec = 1000000000;

// Values above the int64 maximum become 0, which SampleProcessMemory treats as unknown; a size_t
// holding -1 thus reads as 0.
uint64_t BelowInt64Max(size_t value) {
    return static_cast<uint64_t>(value) > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? 0
               : static_cast<uint64_t>(value);
}

// The number passes through 32 bits although the field has 64, which keeps later products in
// range: 2147483647 seconds times kNsPerSec is about 2.1e18, below the int64 limit of about
// 9.2e18.
void ApplyInt64(const char* name, int64_t* field) {
    std::optional<std::string> text = platform::GetEnv(name);
    if (!text) return;
    if (std::optional<int32_t> value = ParseEnvInt32(*text)) *field = *value;
}

void ApplyMegabytes(const char* name, uint64_t* field) {
    std::optional<std::string> text = platform::GetEnv(name);
    if (!text) return;
    if (std::optional<uint64_t> value = ParseEnvUint64(*text)) *field = MegabytesToBytes(*value);
}

// The allocator may deliver its print-out in pieces that don't end at line breaks, so they are
// joined here and split later by MimallocStatsLines.
void AppendStats(const char* text, void* arg) {
    if (text) static_cast<std::string*>(arg)->append(text);
}

}  // namespace

MemoryMonitor::MemoryMonitor(Config config_in, Diagnostics diagnostics_in, ConfigProvider provider_in, Probes probes)
    : config(config_in),
      diagnostics(std::move(diagnostics_in)),
      config_provider(std::move(provider_in)),
      probes_(std::move(probes)) {}

int64_t MemoryMonitor::Now() const {
    if (probes_.now_ns) return probes_.now_ns();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

MemorySample MemoryMonitor::Sample() const {
    return probes_.sample ? probes_.sample() : SampleProcessMemory();
}

void MemoryMonitor::Tick() {
    // Asked again on each pass, so changed settings take effect without a restart; the
    // constructor's config lasts only while there is no provider.
    if (config_provider) config = config_provider();
    if (!config.enabled) return;
    const int64_t now = Now();
    if (last_sample_ns != 0 && now - last_sample_ns < config.interval_millis * kNsPerMs) return;
    last_sample_ns = now;

    const MemorySample sample = Sample();
    history.push_back({now, sample.rss, sample.swap});
    // The point just added has age 0 and stays unless the window is negative; then the deque runs
    // empty, which the size test below allows for.
    while (!history.empty() && now - history.front().time_ns > config.growth_window_sec * kNsPerSec)
        history.pop_front();

    const char* reason = nullptr;
    // The tests run from gravest to mildest and the first match names the report. With limits of
    // 2000 and 4000 MiB, 4100 gives rss_critical and 2500 gives rss_warn, whatever swap and growth
    // are. A limit of 0 is met by any sample.
    if (sample.rss >= config.rss_critical_bytes) {
        reason = "rss_critical";
    } else if (sample.rss >= config.rss_warn_bytes) {
        reason = "rss_warn";
    } else if (sample.swap >= config.swap_warn_bytes) {
        reason = "swap_warn";
    } else if (history.size() >= 2 && history.front().rss < sample.rss &&
               sample.rss - history.front().rss >= config.growth_warn_bytes) {
        // Growth is measured against the oldest point in the window, not the previous sample.
        // Testing first that the oldest value is smaller keeps the unsigned subtraction from
        // wrapping when memory has shrunk.
        reason = "rss_growth";
    } else {
        return;
    }
    // Critical reports ignore the cooldown.
    if (last_report_ns != 0 && now - last_report_ns < config.log_cooldown_sec * kNsPerSec &&
        sample.rss < config.rss_critical_bytes)
        return;
    // Suppressed reports don't move this mark, so a lasting warning is logged once per cooldown; a
    // critical report does move it and so delays the next warning.
    last_report_ns = now;
    Report(sample, reason);
}

void MemoryMonitor::Report(const MemorySample& s, const std::string& reason) {
    // The sample in s predates this forced collection, so the two log lines show how much memory
    // the allocator could give back.
    mi_collect(true);
    const MemorySample after = Sample();
    spdlog::warn(
        "MemoryMonitor reason={} rss={} peak_rss={} virt={} private={} anon={} private_dirty={} swap/pagefile={} "
        "sys_mem_avail={}/{} sys_mem_free={} sys_swap_free={}/{} mi_commit={} mi_peak_commit={} faults={} "
        "cgroup_current={} oom_score={}",
        reason, FormatBytes(s.rss), FormatBytes(s.peak_rss), FormatBytes(s.virt), FormatBytes(s.private_),
        FormatBytes(s.anon), FormatBytes(s.private_dirty), FormatBytes(s.swap), FormatBytes(s.sys_mem_avail),
        FormatBytes(s.sys_mem_total), FormatBytes(s.sys_mem_free), FormatBytes(s.sys_swap_free),
        FormatBytes(s.sys_swap_total), FormatBytes(s.mi_commit), FormatBytes(s.mi_peak_commit), s.faults,
        FormatBytes(s.cgroup_current), s.oom_score);
    spdlog::warn(
        "MemoryMonitor after mi_collect rss={} private={} swap/pagefile={} sys_mem_avail={}/{} sys_swap_free={}/{} "
        "mi_commit={} mi_peak_commit={}",
        FormatBytes(after.rss), FormatBytes(after.private_), FormatBytes(after.swap), FormatBytes(after.sys_mem_avail),
        FormatBytes(after.sys_mem_total), FormatBytes(after.sys_swap_free), FormatBytes(after.sys_swap_total),
        FormatBytes(after.mi_commit), FormatBytes(after.mi_peak_commit));
    if (diagnostics) {
        for (const std::string& line : diagnostics()) spdlog::warn("MemoryMonitor {}", line);
    }
    // The long statistics are left out when the collection helped enough: with low swap and a
    // warning limit of 2000 MiB, 2100 before and 1900 after skips them. The reason is compared as
    // text, so its spelling must match the one in Tick.
    if (reason == "rss_critical" || s.swap >= config.swap_warn_bytes || after.rss >= config.rss_warn_bytes) {
        for (const std::string& line : MimallocStatsLines()) spdlog::warn("MemoryMonitor mimalloc {}", line);
    }
}

uint64_t MegabytesToBytes(uint64_t megabytes) {
    // The shift is exact up to 2^44 - 1 megabytes; from 2^44 on the product needs more than 64
    // bits. 512 gives 536870912.
    if (megabytes > (std::numeric_limits<uint64_t>::max() >> 20)) return std::numeric_limits<uint64_t>::max();
    return megabytes << 20;
}

MemoryMonitor::Config MemoryMonitorConfigFrom(const MemoryMonitorSettings& s) {
    // A negative size read from the settings widens to a huge one, which then
    // saturates: such a limit is never reached.
    auto bytes = [](int32_t mb) { return MegabytesToBytes(static_cast<uint64_t>(static_cast<int64_t>(mb))); };
    MemoryMonitor::Config c;
    c.enabled = s.enable;
    c.interval_millis = s.interval;
    c.rss_warn_bytes = bytes(s.rss_warn);
    c.rss_critical_bytes = bytes(s.rss_critical);
    c.swap_warn_bytes = bytes(s.swap_warn);
    c.growth_warn_bytes = bytes(s.growth_warn);
    c.growth_window_sec = s.growth_window;
    c.log_cooldown_sec = s.log_cooldown;
    return c;
}

std::optional<int32_t> ParseEnvInt32(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // strtoll saturates at its own range and the clamp narrows that to 32 bits, so "5000000000"
    // becomes 2147483647. Trailing text fails the end test: "12ms" gives nullopt.
    long long value = std::strtoll(begin, &end, 10);
    if (end == begin || *end != '\0') return std::nullopt;
    value = std::clamp<long long>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(value);
}

std::optional<uint64_t> ParseEnvUint64(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // strtoull would take "-1" as the largest value.
    if (text.find('-') != std::string::npos) return std::nullopt;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(begin, &end, 10);
    if (end == begin || *end != '\0') return std::nullopt;
    return static_cast<uint64_t>(value);  // ERANGE already gives the largest value
}

bool EnvFlag(const char* name, bool default_value) {
    std::optional<std::string> text = platform::GetEnv(name);
    if (!text || text->empty()) return default_value;
    std::string value = *text;
    // tolower is undefined for negative values other than EOF, hence the unsigned char. "ON" then
    // matches, while "maybe" falls through to the default.
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (value == "1" || value == "true" || value == "yes" || value == "on") return true;
    if (value == "0" || value == "false" || value == "off" || value == "no") return false;
    return default_value;
}

MemoryMonitor::Config ApplyMemoryMonitorEnv(MemoryMonitor::Config c) {
    c.enabled = EnvFlag("VT_MEMMONITOR", c.enabled);
    ApplyInt64("VT_MEMMON_INTERVAL_MS", &c.interval_millis);
    ApplyMegabytes("VT_MEMMON_RSS_WARN_MB", &c.rss_warn_bytes);
    ApplyMegabytes("VT_MEMMON_RSS_CRITICAL_MB", &c.rss_critical_bytes);
    ApplyMegabytes("VT_MEMMON_SWAP_WARN_MB", &c.swap_warn_bytes);
    ApplyMegabytes("VT_MEMMON_GROWTH_WARN_MB", &c.growth_warn_bytes);
    ApplyInt64("VT_MEMMON_GROWTH_WINDOW_SEC", &c.growth_window_sec);
    ApplyInt64("VT_MEMMON_LOG_COOLDOWN_SEC", &c.log_cooldown_sec);
    return c;
}

MemoryMonitor::Config BuildMemoryMonitorConfig() {
    return ApplyMemoryMonitorEnv(MemoryMonitorConfigFrom(TheAppConfig.memmon));
}

MemorySample SampleProcessMemory() {
    MemorySample s;
    size_t elapsed = 0, user = 0, system = 0, rss = 0, peak_rss = 0, commit = 0, peak_commit = 0, faults = 0;
    mi_process_info(&elapsed, &user, &system, &rss, &peak_rss, &commit, &peak_commit, &faults);
    s.mi_commit = BelowInt64Max(commit);
    s.mi_peak_commit = BelowInt64Max(peak_commit);
    // When a peak is known, a current commit that is zero or above it is replaced by the peak: 0
    // with a peak of 300 MiB reads as 300 MiB.
    if (s.mi_peak_commit != 0 && (s.mi_commit == 0 || s.mi_commit > s.mi_peak_commit)) s.mi_commit = s.mi_peak_commit;
    s.faults = faults;
    if (rss != 0) s.rss = rss;
    if (peak_rss != 0) s.peak_rss = peak_rss;
    platform::ProcessMemory counters;
    // On success the platform's figures replace the allocator's, zeros included; on failure the
    // allocator's resident sizes and fault count stand.
    if (platform::SampleProcessMemory(&counters)) {
        s.rss = counters.rss;
        s.peak_rss = counters.peak_rss;
        s.private_ = counters.private_bytes;
        s.swap = counters.swap;
        s.faults = counters.faults;
    }
    if (s.private_ == 0) s.private_ = s.rss;
    return s;
}

std::vector<std::string> MimallocStatsLines() {
    std::string text;
    mi_stats_print_out(AppendStats, &text);
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> CollectDiagnostics() {
    std::vector<std::string> lines;
    {
        std::ostringstream line;
        line << "queues meteor=" << GlobalMeteorQueue().size_approx() << " cameras=" << RuntimeCameras.size();
        lines.push_back(line.str());
    }
    for (const auto& camera : RuntimeCameras) {
        if (!camera) continue;
        const CameraConfig& c = camera->Config();
        const CamCounters counts = camera->Counters();
        const int64_t queued = counts.frames_queued;
        std::ostringstream line;
        line << "cam name=" << c.name << " id=" << c.id << " cam_type=" << c.type
             << " detector=" << (c.detector_type.empty() ? "builtin" : c.detector_type)
             << " color=" << (c.color ? 1 : 0) << " detecting=" << (camera->Detecting() ? 1 : 0)
             << " fps=" << camera->MeasuredFps() << " frame_q=" << (queued < 0 ? 0 : queued) << "/"
             << FrameQueue::kCapacity << " pending=" << counts.meteors_held << " resolution=" << c.width << "x"
             << c.height;
        // Object counts are asked for when the built-in detector runs; otherwise n/a keeps the
        // line's fields in place.
        if (c.detector_type.empty()) {
            const DetectorObjectCounts objects = camera->DetectorObjects();
            line << " tracking=" << objects.tracking << " moving=" << objects.moving;
        } else {
            line << " tracking=n/a moving=n/a";
        }
        lines.push_back(line.str());
        // The camera appends to the same list right after its summary line, so its lines stay
        // grouped.
        camera->MemoryReport(lines);
    }
    return lines;
}
