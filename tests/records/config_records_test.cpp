/*
 * Pins the default values of the configuration records and the rules that keep them in range.
 * Camera fields are checked against a range table, which reports the offending key and leaves the
 * record alone, while recalibration settings pass through a normalizing step that returns a
 * corrected copy. The setters store what they are given, so code that uses recalibration settings
 * depends on that step having run. The remaining tests cover when two camera records mean the same
 * camera, and that copying a record also copies its calibration. Several tests work from tables of
 * cases, where each row changes one or two fields of a default record.
 */
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "records/app_config.h"
#include "records/camera_ranges.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every row holds the record's default, inside its range, and each range
// refuses what lies just past either end and NaN, naming its key.
TEST(ConfigRecords, CameraRangesHoldTheDefaultsAndRefuseWhatLiesOutside) {
    // An empty string means that no field is out of range.
    EXPECT_EQ(CameraRangeError(CameraConfig{}), "");
    size_t count = 0;
    const CameraFieldRange* ranges = CameraFieldRanges(&count);
    ASSERT_NE(ranges, nullptr);
    for (size_t i = 0; i < count; ++i) {
        const CameraFieldRange& r = ranges[i];
        SCOPED_TRACE(r.key);
        // The getter reads a freshly built record, so the default in the table and the one in the
        // record can't drift apart unnoticed.
        EXPECT_EQ(r.defaultValue, r.get(CameraConfig{}));
        EXPECT_LE(r.range.min, r.defaultValue);
        EXPECT_GE(r.range.max, r.defaultValue);
    }
    // One field of each type, through the record itself.
    struct Case {
        const char* key;
        // Writes through the field's own type, so a value is narrowed just as the record would
        // store it. A lambda without captures converts to this plain function pointer.
        void (*set)(CameraConfig&, double);
        double inside, below, above;
    };
    // The values for the int field are whole numbers because the cast drops fractions: -0.5 would
    // turn into 0. NaN compares false with everything, so a check written only as "below min or
    // above max" would let it through. 1e39 is a finite double, yet larger than any float.
    const Case cases[] = {
        {"fps", [](CameraConfig& c, double v) { c.fps = static_cast<int32_t>(v); }, 25, -1, 1001},
        {"downscale", [](CameraConfig& c, double v) { c.downscale = static_cast<float>(v); }, 2, -0.5, 64.5},
        {"elevationDeg", [](CameraConfig& c, double v) { c.elevationDeg = v; }, -90, -90.01, kInf},
        {"fovHorizDeg", [](CameraConfig& c, double v) { c.fovHorizDeg = v; }, 360, kNaN, 1e39},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        CameraConfig c;
        k.set(c, k.inside);
        EXPECT_EQ(CameraRangeError(c), "");
        // The same record serves both bad values. Each write replaces the previous one, so just
        // this field is ever out of range.
        for (double bad : {k.below, k.above}) {
            k.set(c, bad);
            // Searching backwards from position 0 can match only at the very start, so a result of
            // 0 means the message begins with this prefix. The text after the prefix is left open.
            EXPECT_EQ(CameraRangeError(c).rfind(std::string("key \"") + k.key + "\" out of range: ", 0), 0u)
                << CameraRangeError(c);
        }
    }
}

// A new camera passes the limits single floors hold unchanged.
TEST(ConfigRecords, CameraDefaultsPassEachFloorsOwnLimits) {
    size_t count = 0;
    const CameraFieldRange* ranges = CameraFieldRanges(&count);
    for (size_t i = 0; i < count; ++i) {
        for (const FloorLimit* limit : ranges[i].floorLimits) {
            // A field need not fill all its limit slots; an empty one is a null pointer.
            if (!limit) continue;
            SCOPED_TRACE(ranges[i].key);
            double value = ranges[i].defaultValue;
            // This limit is recognized by its address, not by the field's key. It counts frames,
            // so the default has to be multiplied by the default frame rate before the two can be
            // compared.
            if (limit == &camera_limits::kMappingBufferFrames) value *= camera_defaults::kFps;  // in frames
            // A clamping limit accepts the default if clamping leaves it unchanged. Other kinds
            // have a plain range to lie in.
            if (limit->kind == LimitKind::kClamp)
                EXPECT_EQ(ClampToLimit(value, *limit), value);
            else
                EXPECT_TRUE(InRange(value, limit->range));
        }
    }
}

// Each value is written out again here, so changing a default in the record has to be a deliberate
// change in two places.
TEST(ConfigRecords, AppConfigDefaults) {
    AppConfig c;
    EXPECT_EQ(c.id, -1);
    EXPECT_TRUE(c.data.empty());
    // The option strings start as a pair of braces and not as empty text.
    EXPECT_EQ(c.classifier_options, "{}");
    EXPECT_EQ(c.video_reader_options, "{}");
    EXPECT_EQ(c.skyfit_solver_options, "{}");
    // The float comparison allows a few units in the last place, while zero defaults such as
    // font_scale are compared exactly.
    EXPECT_FLOAT_EQ(c.detConf, 0.55f);
    EXPECT_FLOAT_EQ(c.showerMaxRadiantSepDeg, 7.5f);
    EXPECT_FLOAT_EQ(c.showerScoreHeightWeight, 0.1f);
    EXPECT_TRUE(c.overlayWatermark);
    EXPECT_EQ(c.font_scale, 0.0f);
    EXPECT_EQ(c.storage_layout, "yyyymmdd");
    EXPECT_EQ(c.storage_subdir_format, "YYYY/YYYYMM/YYYYMMDD");
    EXPECT_TRUE(c.memmon.enable);
    EXPECT_EQ(c.memmon.interval, 1000);
    // The warning level lies below the critical one, so growing memory reaches the warning first.
    EXPECT_EQ(c.memmon.rss_warn, 1536);
    EXPECT_EQ(c.memmon.rss_critical, 2048);
    EXPECT_EQ(c.memmon.swap_warn, 128);
    EXPECT_EQ(c.memmon.growth_warn, 200);
    EXPECT_EQ(c.memmon.growth_window, 30);
    EXPECT_EQ(c.memmon.log_cooldown, 30);
    EXPECT_TRUE(c.cameras.empty());
    EXPECT_TRUE(c.plugin_dir.empty());
    // The station member starts at the site defaults.
    EXPECT_EQ(c.station.id, -1);
    EXPECT_EQ(c.station.name, "MySite");
    EXPECT_FLOAT_EQ(c.station.longitude, 110.0f);
    EXPECT_FLOAT_EQ(c.station.latitude, 23.0f);
    EXPECT_FLOAT_EQ(c.station.altitude, 20.0f);
    EXPECT_FLOAT_EQ(c.station.utcoffset, 8.0f);
}

TEST(ConfigRecords, CameraConfigDefaults) {
    CameraConfig c;
    EXPECT_FALSE(c.singleThd);
    EXPECT_FALSE(c.color);
    // The id can't start at 0, because the identity rule tested below treats 0 as a stored id.
    EXPECT_EQ(c.id, -1);
    EXPECT_EQ(c.width, 0);
    EXPECT_EQ(c.height, 0);
    EXPECT_EQ(c.fps, 30);
    EXPECT_TRUE(c.exposureAuto);
    EXPECT_DOUBLE_EQ(c.exposureMs, 10.0);
    EXPECT_TRUE(c.gainAuto);
    EXPECT_EQ(c.brightThreshold, 15);
    EXPECT_EQ(c.regionWidthThresh, 5);
    EXPECT_EQ(c.objectsLimit, 32);
    EXPECT_EQ(c.motionChainLimit, 128);
    EXPECT_FLOAT_EQ(c.motionChainHeadingTol, -1.0f);
    EXPECT_EQ(c.skip, 0u);
    EXPECT_FLOAT_EQ(c.speedLimit, 15.0f);
    EXPECT_FLOAT_EQ(c.minLength, 5.0f);
    EXPECT_FLOAT_EQ(c.timeLimit, 5.0f);
    EXPECT_FLOAT_EQ(c.linkAngleThresh, 45.0f);
    EXPECT_EQ(c.downscale, 0.0f);
    EXPECT_FLOAT_EQ(c.bufferTime, 1.0f);
    EXPECT_TRUE(c.strictConnectivity);
    EXPECT_EQ(c.accumFrames, 2);
    EXPECT_FALSE(c.shortTrackRescue);
    EXPECT_FLOAT_EQ(c.maxDeviationRatio, 0.15f);
    EXPECT_TRUE(c.accumBeforeBinarize);
    EXPECT_FLOAT_EQ(c.bboxDominance, 1.5f);
    EXPECT_FLOAT_EQ(c.bboxMinRatio, 0.25f);
    EXPECT_FLOAT_EQ(c.monotonicMaxBacktrack, 0.25f);
    EXPECT_FLOAT_EQ(c.speedCVMax, 1.2f);
    EXPECT_FLOAT_EQ(c.persistenceAngleTol, 25.0f);
    EXPECT_EQ(c.hitAccumIncrement, 8);
    EXPECT_EQ(c.hitAccumDecay, 2);
    EXPECT_EQ(c.hitAccumDecayInterval, 25);
    EXPECT_EQ(c.hitSuppressThreshold, 96);
    EXPECT_EQ(c.camera_plugin_options, "{}");
    EXPECT_EQ(c.detector_options, "{}");
    EXPECT_EQ(c.video_exporter_options, "{}");
    EXPECT_FALSE(c.diagnostics);
    EXPECT_FALSE(c.calibEnabled);
    EXPECT_EQ(c.activeCalibrationId, -1);
    EXPECT_DOUBLE_EQ(c.fovHorizDeg, 90.0);
    EXPECT_DOUBLE_EQ(c.fovVertDeg, 0.0);
    EXPECT_DOUBLE_EQ(c.azimuthDeg, 0.0);
    EXPECT_DOUBLE_EQ(c.elevationDeg, 45.0);
    EXPECT_FALSE(c.daytimeDetect);
    EXPECT_EQ(c.embeddedCalibration.version, 1);
    EXPECT_FALSE(c.embeddedCalibration.enabled);
    EXPECT_FALSE(c.embeddedCalibration.has_solution);
    // The scale starts at 1, the neutral factor, although there is no solution yet.
    EXPECT_DOUBLE_EQ(c.embeddedCalibration.solution.pointing.scale_x, 1.0);
}

// The defaults must come through normalizing unchanged. Otherwise a record that nobody edited
// would run with other values than the ones it states.
TEST(ConfigRecords, RecalibrationDefaultsAreAlreadyNormal) {
    EventRecalibrationConfig d;
    EXPECT_FALSE(d.enabled);
    EXPECT_EQ(d.min_stars, 20);
    EXPECT_EQ(d.min_inliers, 15);
    EXPECT_DOUBLE_EQ(d.min_inlier_ratio, 0.6);
    EXPECT_EQ(d.min_grid_cells, 4);
    EXPECT_DOUBLE_EQ(d.initial_radius_px, 12.0);
    EXPECT_DOUBLE_EQ(d.final_radius_px, 4.0);
    EXPECT_DOUBLE_EQ(d.min_improvement, 0.1);
    EXPECT_DOUBLE_EQ(d.max_center_shift_px, 20.0);
    EXPECT_DOUBLE_EQ(d.max_edge_shift_px, 20.0);
    EXPECT_DOUBLE_EQ(d.max_masked_fraction, 0.2);
    EXPECT_EQ(d.min_candidates, 3);
    EXPECT_EQ(d.min_span_minutes, 10);
    EXPECT_DOUBLE_EQ(d.cluster_radius_px, 3.0);
    EXPECT_DOUBLE_EQ(d.cluster_majority, 0.6);
    EXPECT_EQ(d.queue_capacity, 2);

    const EventRecalibrationConfig n = NormalizeRecalibrationConfig(d);
    EXPECT_EQ(n.min_stars, d.min_stars);
    EXPECT_EQ(n.min_grid_cells, d.min_grid_cells);
    EXPECT_DOUBLE_EQ(n.final_radius_px, d.final_radius_px);
    EXPECT_DOUBLE_EQ(n.cluster_majority, d.cluster_majority);
    EXPECT_EQ(n.queue_capacity, d.queue_capacity);
}

// One test body serves all double fields: the member pointer selects the field to set and read
// back, and the name is there for the failure text.
struct DoubleCase {
    const char* field;
    double EventRecalibrationConfig::*member;
    double input;
    double expected;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const DoubleCase& k, std::ostream* os) {
    *os << k.field << "=" << k.input;
}

// Carries only the parameter type; the test needs no shared setup.
class NormalizeDouble : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(NormalizeDouble, ClampsOrReplaces) {
    const DoubleCase& k = GetParam();
    EventRecalibrationConfig c;
    // Member access binds tighter than the member pointer operator, so this reads as
    // c.*(k.member).
    c.*k.member = k.input;
    const EventRecalibrationConfig n = NormalizeRecalibrationConfig(c);
    EXPECT_DOUBLE_EQ(n.*k.member, k.expected) << k.field << " from " << k.input;
}

using R = EventRecalibrationConfig;
// NaN and the infinities bring back the default: an infinite min_inlier_ratio gives 0.6, not the
// upper bound 1. Finite ratios are clamped, so -0.5 becomes 0 and 1.5 becomes 1. The pixel limits
// and cluster_majority must be above zero, so 0 is replaced by the default and not clamped. A
// large shift limit such as 500 is kept.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizeDouble,
                         ::testing::Values(DoubleCase{"min_inlier_ratio", &R::min_inlier_ratio, kNaN, 0.6},
                                           DoubleCase{"min_inlier_ratio", &R::min_inlier_ratio, -0.5, 0.0},
                                           DoubleCase{"min_inlier_ratio", &R::min_inlier_ratio, 1.5, 1.0},
                                           DoubleCase{"min_inlier_ratio", &R::min_inlier_ratio, kInf, 0.6},
                                           DoubleCase{"min_improvement", &R::min_improvement, -kInf, 0.1},
                                           DoubleCase{"min_improvement", &R::min_improvement, 3.0, 1.0},
                                           DoubleCase{"max_center_shift_px", &R::max_center_shift_px, 0.0, 20.0},
                                           DoubleCase{"max_center_shift_px", &R::max_center_shift_px, 500.0, 500.0},
                                           DoubleCase{"max_edge_shift_px", &R::max_edge_shift_px, kNaN, 20.0},
                                           DoubleCase{"max_edge_shift_px", &R::max_edge_shift_px, -1.0, 20.0},
                                           DoubleCase{"max_masked_fraction", &R::max_masked_fraction, kNaN, 0.2},
                                           DoubleCase{"max_masked_fraction", &R::max_masked_fraction, 1.2, 1.0},
                                           DoubleCase{"cluster_radius_px", &R::cluster_radius_px, 0.0, 3.0},
                                           DoubleCase{"cluster_radius_px", &R::cluster_radius_px, kInf, 3.0},
                                           DoubleCase{"cluster_majority", &R::cluster_majority, 0.0, 0.6},
                                           DoubleCase{"cluster_majority", &R::cluster_majority, 2.0, 1.0},
                                           DoubleCase{"cluster_majority", &R::cluster_majority, 0.3, 0.3}));

// A separate struct is needed because the type of a member pointer includes the field's type, so
// an int32_t field can't be held by the double version.
struct IntCase {
    const char* field;
    int32_t EventRecalibrationConfig::*member;
    int32_t input;
    int32_t expected;
};

void PrintTo(const IntCase& k, std::ostream* os) {
    *os << k.field << "=" << k.input;
}

class NormalizeInt : public ::testing::TestWithParam<IntCase> {};

// Integers have no NaN or infinity, so these cases need clamping alone: the result is the nearest
// bound, not the default. A min_stars of 0 becomes 1 and not 20.
TEST_P(NormalizeInt, ClampsToRange) {
    const IntCase& k = GetParam();
    EventRecalibrationConfig c;
    c.*k.member = k.input;
    EXPECT_EQ(NormalizeRecalibrationConfig(c).*k.member, k.expected) << k.field << " from " << k.input;
}

// The grid has nine cells, so asking for 12 is lowered to 9; a higher minimum could never be met.
// min_candidates has a floor of 3, a span may be as short as 0 minutes, and a queue capacity of
// 1000 passes unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizeInt,
                         ::testing::Values(IntCase{"min_stars", &R::min_stars, 0, 1},
                                           IntCase{"min_inliers", &R::min_inliers, -7, 1},
                                           IntCase{"min_grid_cells", &R::min_grid_cells, 0, 1},
                                           IntCase{"min_grid_cells", &R::min_grid_cells, 12, 9},
                                           IntCase{"min_candidates", &R::min_candidates, 1, 3},
                                           IntCase{"min_span_minutes", &R::min_span_minutes, -5, 0},
                                           IntCase{"queue_capacity", &R::queue_capacity, 0, 1},
                                           IntCase{"queue_capacity", &R::queue_capacity, 1000, 1000}));

// Both radii are made valid first, and then the final one is capped by the initial one. The order
// matters: with 3 and 0, capping first would leave 0, which is then replaced by 4 and ends up
// above the initial 3.
TEST(NormalizeRecalibration, FinalRadiusNeverExceedsInitial) {
    struct Case {
        double initial, final_in, initial_out, final_out;
    };
    const Case cases[] = {
        {5.0, 8.0, 5.0, 5.0},      // final pulled down to initial
        {-1.0, 30.0, 12.0, 12.0},  // initial replaced first, then final capped by it
        {12.0, kNaN, 12.0, 4.0},
        {3.0, 0.0, 3.0, 3.0},  // replaced final 4 still exceeds initial 3
    };
    for (const Case& k : cases) {
        EventRecalibrationConfig c;
        c.initial_radius_px = k.initial;
        c.final_radius_px = k.final_in;
        const EventRecalibrationConfig n = NormalizeRecalibrationConfig(c);
        EXPECT_DOUBLE_EQ(n.initial_radius_px, k.initial_out) << k.initial << "/" << k.final_in;
        EXPECT_DOUBLE_EQ(n.final_radius_px, k.final_out) << k.initial << "/" << k.final_in;
    }
}

TEST(NormalizeRecalibration, EnabledPassesUnchanged) {
    EventRecalibrationConfig c;
    c.enabled = true;
    // An invalid setting beside it must not switch the feature off.
    c.min_stars = -3;
    EXPECT_TRUE(NormalizeRecalibrationConfig(c).enabled);
}

// Fills just the fields that the identity rule compares. The strings are taken by value and moved
// into the record.
CameraConfig Cam(int32_t id, std::string name, std::string device) {
    CameraConfig c;
    c.id = id;
    c.name = std::move(name);
    c.device = std::move(device);
    return c;
}

// If both records have a stored id, 0 or higher, the ids alone decide. Otherwise equal names that
// are not empty make a match, and after them equal devices that are not empty. Two blank records
// therefore never match, or all unnamed new cameras would count as one.
TEST(SameCamera, IdentityRule) {
    struct Case {
        CameraConfig a, b;
        bool same;
        const char* why;
    };
    const Case cases[] = {
        {Cam(3, "roof", "d0"), Cam(3, "yard", "d1"), true, "equal ids win over names"},
        {Cam(3, "roof", "d0"), Cam(5, "roof", "d0"), false, "different stored ids are different cameras"},
        {Cam(0, "", ""), Cam(0, "", ""), true, "id 0 is a stored id"},
        {Cam(3, "roof", ""), Cam(-1, "roof", ""), true, "unstored record matches by name"},
        {Cam(-1, "roof", "d0"), Cam(-1, "yard", "d0"), true, "names differ, devices match"},
        {Cam(-1, "", "d0"), Cam(-1, "", "d0"), true, "empty names, equal devices"},
        {Cam(-1, "", ""), Cam(-1, "", ""), false, "nothing to compare"},
        {Cam(-1, "Roof", ""), Cam(-1, "roof", ""), false, "names compare byte for byte"},
        {Cam(-1, "roof", "d0"), Cam(-1, "yard", "d1"), false, "nothing equal"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.a.SameCamera(k.b), k.same) << k.why;
        // The rule has to be symmetric, which matters most where just one side has a stored id.
        EXPECT_EQ(k.b.SameCamera(k.a), k.same) << k.why << " (reversed)";
    }
}

TEST(ConfigRecords, CameraCopyCarriesEmbeddedCalibrationWhole) {
    CameraConfig a;
    a.name = "roof";
    a.embeddedCalibration.enabled = true;
    a.embeddedCalibration.has_solution = true;
    a.embeddedCalibration.solution.distortion.params_fwd_x = {1.0, 2.0, 3.0};
    a.embeddedCalibration.solution.rms_px = 0.7;

    CameraConfig copy = a;
    // Changes the source after the copy. If the two shared the vector, the copy would now show
    // 9.0.
    a.embeddedCalibration.solution.distortion.params_fwd_x[0] = 9.0;
    EXPECT_EQ(copy.embeddedCalibration.solution.distortion.params_fwd_x, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_DOUBLE_EQ(copy.embeddedCalibration.solution.rms_px, 0.7);
    EXPECT_TRUE(copy.embeddedCalibration.Usable());

    CameraConfig moved = std::move(copy);
    // From here on only the new record is read, since a moved-from record has no promised
    // contents.
    EXPECT_EQ(moved.name, "roof");
    EXPECT_EQ(moved.embeddedCalibration.solution.distortion.params_fwd_x.size(), 3u);
}

// The setters keep out-of-range values as they are. Normalizing would turn the 42 into 9 and the
// capacity 0 into 1, so a caller that reads these getters directly has to expect raw values.
TEST(ConfigRecords, RecalibrationAccessorsStoreWithoutClamping) {
    CameraConfig c;
    c.SetAutoRecalibrationMinGridCells(42);
    c.SetAutoRecalibrationClusterMajority(-2.0);
    c.SetAutoRecalibrationQueueCapacity(0);
    c.SetAutoRecalibrationEnabled(true);
    // The field and its getter are both checked, so an accessor pair wired to the wrong field
    // can't pass by agreeing with itself.
    EXPECT_EQ(c.auto_recalibration.min_grid_cells, 42);
    EXPECT_EQ(c.GetAutoRecalibrationMinGridCells(), 42);
    EXPECT_DOUBLE_EQ(c.GetAutoRecalibrationClusterMajority(), -2.0);
    EXPECT_EQ(c.GetAutoRecalibrationQueueCapacity(), 0);
    EXPECT_TRUE(c.GetAutoRecalibrationEnabled());
}

}  // namespace
