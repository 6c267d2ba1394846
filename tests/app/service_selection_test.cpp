/*
 * Feeds hand-built plugin tables and camera lists to the selection functions and checks both what
 * they return and what they log. The fixture swaps the default spdlog logger for one that writes
 * into a string stream, so a warning can be asserted as plain text. The exporter tests follow a
 * choice through its two steps: first which registered exporter wins, then which camera supplies
 * its options. The recalibration tests cover the conditions a solver must meet and the warning
 * given when recalibration is disabled.
 */
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/service_selection.h"

namespace {

class Selection : public ::testing::Test {
protected:
    void SetUp() override {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
        // The pattern leaves out time and logger name, so a record reads "warning|text" and tests
        // can compare it literally.
        sink->set_pattern("%l|%v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    }
    std::ostringstream log_;
};

// Sets only the fields the exporter choice reads or logs; the rest keep their defaults.
CameraConfig Cam(int id, const std::string& name, const std::string& exporter, const std::string& options) {
    CameraConfig c;
    c.id = id;
    c.name = name;
    c.video_exporter_type = exporter;
    c.video_exporter_options = options;
    return c;
}

// Camera wishes come before the fallback, and only the first non-empty wish counts. With LIBAV and
// OPENCV loaded and A wanted first, the result is OPENCV although LIBAV sorts lower, so OPENCV is
// preferred before the smallest name is taken.
TEST_F(Selection, VideoExporterChoice) {
    struct Case {
        std::vector<std::string> registered;
        std::vector<std::string> wanted_by_cameras;
        std::string chosen;
    };
    const Case cases[] = {
        {{}, {"LIBAV"}, ""},
        {{"LIBAV", "OPENCV", "X"}, {"X"}, "X"},
        {{"LIBAV", "OPENCV"}, {"A", "B"}, "OPENCV"},  // A wanted, not loaded
        {{"A", "B"}, {"", "B", "A"}, "B"},            // the first non-empty type wins
        {{"LIBAV", "ZZ"}, {""}, "LIBAV"},
        {{"MP4", "AVI"}, {""}, "AVI"},  // smallest type name
    };
    for (const Case& k : cases) {
        PluginManager plugins;
        // Indexing the map creates the entry; its type has to be set as well, since the check
        // below reads the type and not the key.
        for (const std::string& type : k.registered) plugins.video_exporter[type].type = type;
        std::vector<CameraConfig> cameras;
        for (const std::string& type : k.wanted_by_cameras) cameras.push_back(Cam(1, "c", type, "{}"));
        const VideoExporterPluginEntry* entry = SelectVideoExporter(plugins, cameras);
        // A null entry, expected when nothing is registered, is compared as an empty type.
        EXPECT_EQ(entry ? entry->type : "", k.chosen);
    }
}

TEST_F(Selection, DifferentExporterTypesWarnNamingTheFirst) {
    PluginManager plugins;
    plugins.video_exporter["A"].type = "A";
    plugins.video_exporter["B"].type = "B";
    const VideoExporterPluginEntry* entry =
        SelectVideoExporter(plugins, {Cam(1, "one", "A", "{}"), Cam(2, "two", "B", "{}")});
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, "A");
    EXPECT_NE(log_.str().find("warning|Multiple video_exporter_type values configured; using 'A'"), std::string::npos);
}

// Options follow the first camera whose type equals the chosen entry's. Camera 1 names another
// type and camera 2 names none, so both are passed over for camera 3. Without a match, or without
// cameras, the result is an empty string.
TEST_F(Selection, ExporterOptionsComeFromTheSourceCamera) {
    VideoExporterPluginEntry entry;
    entry.type = "LIBAV";
    const std::vector<CameraConfig> cameras = {Cam(1, "other", "OPENCV", "{\"o\":1}"), Cam(2, "plain", "", "{\"p\":1}"),
                                               Cam(3, "named", "LIBAV", "{\"n\":1}")};
    EXPECT_EQ(SelectExporterOptions(cameras, &entry), "{\"n\":1}");
    EXPECT_NE(log_.str().find("for global video exporter 'LIBAV'; using camera 'named' (id=3)"), std::string::npos)
        << log_.str();
    EXPECT_EQ(SelectExporterOptions({Cam(1, "x", "OPENCV", "{}")}, &entry), "");
    EXPECT_EQ(SelectExporterOptions({}, &entry), "");
}

// Gives the solver table a non-null function pointer of the right signature; the cases below
// depend on the slot being filled, not on a solution.
PluginStatus SolveNothing(void*, const SfsolveObservation*, int32_t, const SfsolveCatalogStar*, int32_t,
                          const SfsolveMatch*, int32_t, double, double, const SfsolveProjectionContext*,
                          SfsolveSolution*) {
    return 0;
}

// Three conditions must hold together: minor version 2, a struct size of 96 and a filled slot. The
// unsupported rows with ASTRO break one at a time. The reason's prefix tells whether the name was
// configured or the default was used.
TEST_F(Selection, RecalibrationSolverNeedsFixedScalePointing) {
    struct Case {
        std::string configured;
        bool registered;
        uint32_t api_minor, struct_size;
        bool has_slot;
        std::string reason;
    };
    const Case cases[] = {
        {"", false, 2, 96, true, "default_solver_missing"},
        {"ASTRO", false, 2, 96, true, "configured_solver_missing"},
        {"", true, 1, 96, true, "default_solver_unsupported"},
        {"ASTRO", true, 1, 96, true, "configured_solver_unsupported"},
        {"ASTRO", true, 2, 88, true, "configured_solver_unsupported"},
        {"ASTRO", true, 2, 96, false, "configured_solver_unsupported"},
        {"ASTRO", true, 2, 96, true, ""},
    };
    for (const Case& k : cases) {
        SkyFitSolverRegistry solvers;
        if (k.registered) {
            // An empty configured name is looked up as DEFAULT, so the entry has to be registered
            // under that key for the default cases to find it.
            SkyFitSolverPluginEntry& e = solvers[k.configured.empty() ? "DEFAULT" : k.configured];
            e.type = k.configured.empty() ? "DEFAULT" : k.configured;
            e.table.api_minor = k.api_minor;
            e.table.struct_size = k.struct_size;
            e.table.solve_pointing_fixed_scale = k.has_slot ? SolveNothing : nullptr;
        }
        RecalibrationSolverSelection s = SelectRecalibrationSolver(solvers, k.configured, "{\"x\":1}");
        EXPECT_EQ(s.reason, k.reason) << k.configured << " minor " << k.api_minor << " size " << k.struct_size;
        EXPECT_EQ(s.entry != nullptr, k.reason.empty());
        // Options are handed back unchanged even when the solver is rejected.
        EXPECT_EQ(s.options, "{\"x\":1}");
        if (k.reason.find("unsupported") != std::string::npos) {
            EXPECT_NE(s.message.find("lacks fixed-scale pointing support"), std::string::npos);
        }
    }
}

TEST_F(Selection, DisabledRecalibrationWarnsForEnabledCamerasOnly) {
    CameraConfig on = Cam(4, "on", "", "{}");
    on.auto_recalibration.enabled = true;
    LogRecalibrationStartupDisabled({on, Cam(5, "off", "", "{}")}, "default_solver_missing");
    // Comparing the whole log, not a part of it, also proves that camera 5, which is not enabled,
    // adds no line.
    EXPECT_EQ(log_.str(),
              "warning|event_recalibration_startup camera_id=4 state=disabled reason=default_solver_missing\n");
}

}  // namespace
