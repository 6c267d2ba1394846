/*
 * Checks the memory monitor from its settings to its log lines. The environment tests pass
 * variables through ApplyMemoryMonitorEnv and look at the config that comes back. The tick tests
 * call Tick by hand on a Rig, whose clock and samples replace the real ones, and read the reasons
 * back from a LogCapture. Time moves only where a test adds to the rig's clock, so nothing sleeps
 * and report counts are exact.
 */
#include "app/memory_monitor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "records/app_config.h"
#include "tests/support/log_capture.h"

namespace {

constexpr int64_t kSec = 1000000000;
constexpr uint64_t kMiB = 1 << 20;

// Clear unsets just these names, so a variable used in a test must be listed here or its value
// leaks into the next case.
const char* const kEnvNames[] = {
    "VT_MEMMONITOR",          "VT_MEMMON_INTERVAL_MS",    "VT_MEMMON_RSS_WARN_MB",       "VT_MEMMON_RSS_CRITICAL_MB",
    "VT_MEMMON_SWAP_WARN_MB", "VT_MEMMON_GROWTH_WARN_MB", "VT_MEMMON_GROWTH_WINDOW_SEC", "VT_MEMMON_LOG_COOLDOWN_SEC"};

class MemoryEnv : public ::testing::Test {
protected:
    // Clearing before the test as well keeps values from the surrounding shell out of the results.
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        for (const char* name : kEnvNames) unsetenv(name);
    }
};

struct EnvCase {
    const char* name;
    const char* value;
    MemoryMonitor::Config expected;
};

// Baseline for the environment cases and the tick tests. The expected reports below follow from
// these numbers: RSS limits of 100 and 200 MiB, swap at 10 MiB, growth of 20 MiB within 30
// seconds. Changing one moves the point where those tests should report.
MemoryMonitor::Config Base() {
    MemoryMonitor::Config c;
    c.enabled = false;
    c.interval_millis = 1000;
    c.rss_warn_bytes = 100 * kMiB;
    c.rss_critical_bytes = 200 * kMiB;
    c.swap_warn_bytes = 10 * kMiB;
    c.growth_warn_bytes = 20 * kMiB;
    c.growth_window_sec = 30;
    c.log_cooldown_sec = 30;
    return c;
}

// Builds an expected config as the baseline plus one change, so a case also proves that the other
// fields stayed as they were.
template <class F>
MemoryMonitor::Config With(F change) {
    MemoryMonitor::Config c = Base();
    change(c);
    return c;
}

// Compares field by field. A field added to Config must be added here too, or a wrong override of
// it goes unnoticed.
bool Same(const MemoryMonitor::Config& a, const MemoryMonitor::Config& b) {
    return a.enabled == b.enabled && a.interval_millis == b.interval_millis && a.rss_warn_bytes == b.rss_warn_bytes &&
           a.rss_critical_bytes == b.rss_critical_bytes && a.swap_warn_bytes == b.swap_warn_bytes &&
           a.growth_warn_bytes == b.growth_warn_bytes && a.growth_window_sec == b.growth_window_sec &&
           a.log_cooldown_sec == b.log_cooldown_sec;
}

TEST_F(MemoryEnv, OverridesApplyOnlyWholeNumbersAndKnownWords) {
    // Limits in MiB saturate when their byte count does not fit. 17592186044416 is 2^44, and times
    // 2^20 bytes that is 2^64, one more than a uint64_t can hold, so the result is kMax. One MiB
    // less still fits and is kept exactly.
    const uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // Text that is not wholly a number leaves the field alone, as "500x" and "500 " show, while a
    // leading blank or plus sign is accepted. Signed fields take negative numbers and clamp to the
    // 32-bit range; a negative size in MiB is ignored.
    const EnvCase cases[] = {
        {"VT_MEMMONITOR", "Yes", With([](auto& c) { c.enabled = true; })},
        {"VT_MEMMONITOR", "ON", With([](auto& c) { c.enabled = true; })},
        {"VT_MEMMONITOR", "2", Base()},
        {"VT_MEMMONITOR", "", Base()},
        {"VT_MEMMON_INTERVAL_MS", "500x", Base()},
        {"VT_MEMMON_INTERVAL_MS", " 500", With([](auto& c) { c.interval_millis = 500; })},
        {"VT_MEMMON_INTERVAL_MS", "500 ", Base()},
        {"VT_MEMMON_INTERVAL_MS", "", Base()},
        {"VT_MEMMON_INTERVAL_MS", "-7", With([](auto& c) { c.interval_millis = -7; })},
        {"VT_MEMMON_INTERVAL_MS", "99999999999", With([](auto& c) { c.interval_millis = INT32_MAX; })},
        {"VT_MEMMON_LOG_COOLDOWN_SEC", "-99999999999", With([](auto& c) { c.log_cooldown_sec = INT32_MIN; })},
        {"VT_MEMMON_GROWTH_WINDOW_SEC", "+12", With([](auto& c) { c.growth_window_sec = 12; })},
        {"VT_MEMMON_RSS_CRITICAL_MB", "0", With([](auto& c) { c.rss_critical_bytes = 0; })},
        {"VT_MEMMON_RSS_WARN_MB", "3", With([](auto& c) { c.rss_warn_bytes = 3 * kMiB; })},
        {"VT_MEMMON_RSS_WARN_MB", "-1", Base()},
        {"VT_MEMMON_RSS_WARN_MB", " -1", Base()},
        {"VT_MEMMON_SWAP_WARN_MB", "99999999999999999999999", With([&](auto& c) { c.swap_warn_bytes = kMax; })},
        {"VT_MEMMON_GROWTH_WARN_MB", "17592186044416", With([&](auto& c) { c.growth_warn_bytes = kMax; })},
        {"VT_MEMMON_GROWTH_WARN_MB", "17592186044415",
         With([&](auto& c) { c.growth_warn_bytes = uint64_t{17592186044415} << 20; })},
    };
    for (const EnvCase& test : cases) {
        SCOPED_TRACE(std::string(test.name) + "='" + test.value + "'");
        // Drops the previous case's variable, so that one alone is set when the config is built.
        Clear();
        setenv(test.name, test.value, 1);
        EXPECT_TRUE(Same(ApplyMemoryMonitorEnv(Base()), test.expected));
    }
}

TEST_F(MemoryEnv, FlagFalseWordsTurnMonitorOff) {
    for (const char* word : {"0", "false", "OFF", "No"}) {
        setenv("VT_MEMMONITOR", word, 1);
        MemoryMonitor::Config on = Base();
        // Base is already off, so without this the test would pass even if the word were ignored.
        on.enabled = true;
        EXPECT_FALSE(ApplyMemoryMonitorEnv(on).enabled) << word;
    }
}

TEST(MemorySettings, MegabytesSaturateInsteadOfWrapping) {
    MemoryMonitorSettings s;
    s.rss_warn = 1536;
    // A negative setting must end as the largest limit, not as a small wrapped one that would
    // report all the time.
    s.rss_critical = -1;
    MemoryMonitor::Config c = MemoryMonitorConfigFrom(s);
    EXPECT_EQ(c.rss_warn_bytes, 1536 * kMiB);
    EXPECT_EQ(c.rss_critical_bytes, std::numeric_limits<uint64_t>::max());
}

// A monitor on a fake clock whose samples the test sets.
struct Rig {
    int64_t now = 100 * kSec;
    MemorySample next;
    MemorySample after;
    // While false, each sample is next and after is ignored.
    bool after_set = false;
    // Counts sample calls, and its parity picks the sample. With after_set this fits only ticks
    // that sample twice, which means ticks that report.
    int sampled = 0;
    std::vector<std::string> diagnostics{"queues meteor=0 cameras=0"};

    // The callbacks capture this, so the Rig must outlive the monitor and must not be moved. In
    // return, a test can change now, next or diagnostics between ticks and the monitor sees it.
    MemoryMonitor Make(MemoryMonitor::Config config) {
        MemoryMonitor::Probes probes;
        probes.now_ns = [this] { return now; };
        probes.sample = [this] {
            // Every second sample of one tick is the report's "after" sample.
            ++sampled;
            return (after_set && sampled % 2 == 0) ? after : next;
        };
        return MemoryMonitor(
            config, [this] { return diagnostics; }, nullptr, probes);
    }
};

// With returns what follows the prefix on each matching line, so cutting "rss_warn rss=..." at the
// first space leaves the reason word.
std::vector<std::string> Reports(const LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& line : log.With("warning|MemoryMonitor reason="))
        out.push_back(line.substr(0, line.find(' ')));
    return out;
}

MemoryMonitor::Config Enabled() {
    MemoryMonitor::Config c = Base();
    c.enabled = true;
    return c;
}

TEST(MemoryTick, CriticalReportsOncePerIntervalIgnoringCooldown) {
    Rig rig;
    MemoryMonitor::Config c = Enabled();
    // A limit of 0 is reached by any RSS, so each sample is critical. Ten ticks half a second
    // apart against an interval of 1000 ms give five samples, and all five report despite the 30
    // second cooldown.
    c.rss_critical_bytes = 0;
    MemoryMonitor monitor = rig.Make(c);
    LogCapture log;
    rig.next.rss = 5 * kMiB;
    for (int i = 0; i < 5; ++i) {
        monitor.Tick();  // samples
        rig.now += kSec / 2;
        monitor.Tick();  // inside the interval: nothing
        rig.now += kSec / 2;
    }
    EXPECT_EQ(Reports(log), std::vector<std::string>(5, "rss_critical"));
}

TEST(MemoryTick, WarningReportsAtMostOncePerCooldown) {
    Rig rig;
    MemoryMonitor monitor = rig.Make(Enabled());
    LogCapture log;
    rig.next.rss = 150 * kMiB;  // between warning and critical
    // The limit is exceeded in all 61 samples and the cooldown alone thins them out. Its end is
    // inclusive: the tick exactly 30 seconds after a report reports again.
    for (int i = 0; i < 61; ++i) {
        monitor.Tick();
        rig.now += kSec;
    }
    // Seconds 0, 30 and 60.
    EXPECT_EQ(Reports(log), std::vector<std::string>(3, "rss_warn"));
}

TEST(MemoryTick, ReasonsInOrderOfSeverity) {
    // The first limit reached names the report, in the order critical RSS, warning RSS, swap.
    // Limits are inclusive: exactly 100 MiB of RSS or 10 MiB of swap reports, and one byte less
    // swap does not.
    struct Case {
        uint64_t rss;
        uint64_t swap;
        const char* reason;
    } cases[] = {
        {250 * kMiB, 50 * kMiB, "rss_critical"},
        {100 * kMiB, 50 * kMiB, "rss_warn"},
        {10 * kMiB, 10 * kMiB, "swap_warn"},
        {10 * kMiB, 10 * kMiB - 1, ""},
    };
    for (const Case& test : cases) {
        // A new monitor for each case, so the cooldown of the previous report cannot hide this
        // one.
        Rig rig;
        MemoryMonitor monitor = rig.Make(Enabled());
        LogCapture log;
        rig.next.rss = test.rss;
        rig.next.swap = test.swap;
        monitor.Tick();
        std::vector<std::string> expected;
        if (*test.reason) expected.push_back(test.reason);
        EXPECT_EQ(Reports(log), expected) << test.reason;
    }
}

TEST(MemoryTick, GrowthWithinWindowReportsAndFallingNeverDoes) {
    Rig rig;
    MemoryMonitor monitor = rig.Make(Enabled());
    LogCapture log;
    // Rising 1 MiB per second: 20 MiB above the oldest point at second 20.
    for (int i = 0; i <= 20; ++i) {
        rig.next.rss = (10 + i) * kMiB;
        monitor.Tick();
        rig.now += kSec;
    }
    EXPECT_EQ(Reports(log), std::vector<std::string>{"rss_growth"});

    Rig falling;
    MemoryMonitor down = falling.Make(Enabled());
    LogCapture log2;
    for (int i = 0; i <= 40; ++i) {
        // Falls from just over 90 MiB to just over 10 MiB, so it stays below the 100 MiB warning
        // limit. The difference to the oldest point is negative, and in unsigned arithmetic it
        // would wrap to an enormous growth if it were not guarded.
        falling.next.rss = (90 - 2 * i) * kMiB + 1;
        down.Tick();
        falling.now += kSec;
    }
    EXPECT_TRUE(Reports(log2).empty());
}

TEST(MemoryTick, GrowthOlderThanWindowIsForgotten) {
    Rig rig;
    MemoryMonitor::Config c = Enabled();
    c.growth_window_sec = 5;
    MemoryMonitor monitor = rig.Make(c);
    LogCapture log;
    for (int i = 0; i <= 30; ++i) {
        rig.next.rss = (10 + i) * kMiB;  // 1 MiB/s never adds 20 MiB in 5 s
        monitor.Tick();
        rig.now += kSec;
    }
    EXPECT_TRUE(Reports(log).empty());
    // At one sample a second, a 5 second window spans the points from t-5 to t, which makes 6.
    // More would mean that old points are not dropped.
    EXPECT_LE(monitor.history.size(), 6u);
}

TEST(MemoryTick, NegativeWindowEmptiesHistoryEveryTick) {
    Rig rig;
    MemoryMonitor::Config c = Enabled();
    // With a window of -1 even the newest point counts as too old, so no tick finds an earlier one
    // to measure growth from, and the growth limit of 0 brings no report.
    c.growth_window_sec = -1;
    c.growth_warn_bytes = 0;
    MemoryMonitor monitor = rig.Make(c);
    LogCapture log;
    for (int i = 0; i < 10; ++i) {
        // Rises from 5 to 50 MiB, below the 100 MiB warning limit, so growth is the only reason
        // that could show up.
        rig.next.rss = (10 + 10 * i) * kMiB / 2;
        monitor.Tick();
        EXPECT_TRUE(monitor.history.empty());
        rig.now += kSec;
    }
    EXPECT_TRUE(Reports(log).empty());
}

TEST(MemoryTick, OffMonitorSamplesNothingAndKeepsItsState) {
    Rig rig;
    MemoryMonitor::Config c = Enabled();
    c.rss_critical_bytes = 0;
    bool on = true;
    MemoryMonitor monitor = rig.Make(c);
    // The switch reaches the monitor through config_provider, so flipping the local flag takes
    // effect at the next Tick without building a new monitor.
    monitor.config_provider = [&] {
        MemoryMonitor::Config now = c;
        now.enabled = on;
        return now;
    };
    LogCapture log;
    monitor.Tick();
    on = false;
    rig.now += 10 * kSec;
    // The clock is already ten intervals on, so a sample would be due; if the count stays the
    // same, the switch alone held it back.
    const int sampled = rig.sampled;
    monitor.Tick();
    EXPECT_EQ(rig.sampled, sampled);
    EXPECT_EQ(monitor.history.size(), 1u);
    on = true;
    // The clock has not moved since the tick that was off. A sample now shows that such a tick
    // does not use up the interval.
    monitor.Tick();
    EXPECT_EQ(Reports(log).size(), 2u);
    // The point from before the pause is still there, as its age of 10 seconds lies inside the 30
    // second window.
    EXPECT_EQ(monitor.history.size(), 2u);
}

TEST(MemoryReport, LinesCarryBothSamplesDiagnosticsAndAllocatorStatsUnderPressure) {
    Rig rig;
    // The two samples get different sizes to show which line uses which: 1536 bytes print as
    // 1.5KiB in the first line, and the 1024 of the later sample as 1.0KiB in the second. Fields
    // not set here print their defaults.
    rig.next.rss = 1536;
    rig.next.faults = 42;
    rig.after_set = true;
    rig.after.rss = 1024;
    rig.diagnostics = {"queues meteor=3 cameras=1", "cam name=East"};
    MemoryMonitor::Config c = Enabled();
    c.rss_critical_bytes = 0;
    MemoryMonitor monitor = rig.Make(c);
    LogCapture log;
    monitor.Tick();
    std::vector<std::string> lines = log.With("warning|MemoryMonitor ");
    // The indexes below need two sample lines, two diagnostics lines and at least one allocator
    // line, so the test stops here if there are fewer.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0],
              "reason=rss_critical rss=1.5KiB peak_rss=0B virt=0B private=0B anon=0B private_dirty=0B "
              "swap/pagefile=0B sys_mem_avail=0B/0B sys_mem_free=0B sys_swap_free=0B/0B mi_commit=0B "
              "mi_peak_commit=0B faults=42 cgroup_current=0B oom_score=-1");
    EXPECT_EQ(lines[1],
              "after mi_collect rss=1.0KiB private=0B swap/pagefile=0B sys_mem_avail=0B/0B sys_swap_free=0B/0B "
              "mi_commit=0B mi_peak_commit=0B");
    EXPECT_EQ(lines[2], "queues meteor=3 cameras=1");
    EXPECT_EQ(lines[3], "cam name=East");
    EXPECT_EQ(lines[4].rfind("mimalloc ", 0), 0u);
}

TEST(MemoryReport, NoAllocatorStatsWithoutPressure) {
    Rig rig;
    rig.diagnostics.clear();
    MemoryMonitor::Config c = Enabled();
    c.swap_warn_bytes = 0;  // reason swap_warn, so the stats come ...
    MemoryMonitor monitor = rig.Make(c);
    {
        LogCapture log;
        monitor.Tick();
        EXPECT_FALSE(log.With("warning|MemoryMonitor mimalloc ").empty());
    }
    // ... but growth alone, below every limit after the collect, brings none.
    Rig growth;
    growth.diagnostics.clear();
    MemoryMonitor::Config g = Enabled();
    // The first tick leaves a point at 1 MiB. The second, two seconds later, lies 1 MiB above it,
    // far over a limit of one byte, while RSS and swap stay under their own limits.
    g.growth_warn_bytes = 1;
    MemoryMonitor rising = growth.Make(g);
    LogCapture log;
    growth.next.rss = kMiB;
    rising.Tick();
    growth.now += 2 * kSec;
    growth.next.rss = 2 * kMiB;
    rising.Tick();
    EXPECT_EQ(Reports(log), std::vector<std::string>{"rss_growth"});
    EXPECT_TRUE(log.With("warning|MemoryMonitor mimalloc ").empty());
}

TEST(MemorySample, ProcessSampleIsFilledAndPlatformOnlyFieldsStayEmpty) {
    // Samples the process that runs the test, so sizes are checked only against zero and each
    // other. Fields that are not filled must keep 0 or, for oom_score, -1.
    MemorySample s = SampleProcessMemory();
    EXPECT_GT(s.rss, 0u);
    EXPECT_GE(s.peak_rss, s.rss);
    EXPECT_GT(s.private_, 0u);
    EXPECT_EQ(s.oom_score, -1);
    EXPECT_EQ(s.virt, 0u);
    EXPECT_FALSE(MimallocStatsLines().empty());
}

}  // namespace
