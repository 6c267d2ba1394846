/*
 * Tests how camera exposure and gain are read, described as JSON, parsed from options and applied,
 * using a fake property with a fixed range that records each write. The device holds exposure as a
 * power of two in seconds, while JSON and options use milliseconds, so n reads as 1000 * 2^n ms;
 * gain stays in raw device units. Reading goes from the property through a range struct to JSON.
 * Applying goes from option text through ParseCameraControlOptions to ApplyExposureControl or
 * ApplyGainControl, which finish with Set.
 */
#include "plugins/wincam_common/camera_controls.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// A device property with a fixed range that records what was set.
class FakeProperty : public ControlProperty {
public:
    int32_t min = 0, max = 0, step = 1, def = 0, caps = 0;
    HResult range_hr = kHrOk;
    std::optional<int32_t> current;  // empty: Get fails
    int32_t current_flags = 0;
    std::vector<std::pair<int32_t, int32_t>> sets;

    HResult GetRange(int32_t& mn, int32_t& mx, int32_t& st, int32_t& df, int32_t& cp) override {
        // On failure the output arguments stay unwritten, so a caller must not rely on them.
        if (Failed(range_hr)) return range_hr;
        mn = min, mx = max, st = step, df = def, cp = caps;
        return kHrOk;
    }
    HResult Get(int32_t& value, int32_t& flags) override {
        if (!current) return kHrFail;
        value = *current;
        flags = current_flags;
        return kHrOk;
    }
    // Only records the call. It does not change current, so a later Get still returns the old
    // value and tests must look at sets.
    HResult Set(int32_t value, int32_t flags) override {
        sets.emplace_back(value, flags);
        return kHrOk;
    }
};

FakeProperty ExposureDevice() {
    FakeProperty p;
    // As exponents these mean 0.1220703125 ms up to 500 ms, with a default of 31.25 ms; the
    // current -6 is 15.625 ms.
    p.min = -13, p.max = -1, p.step = 1, p.def = -5, p.caps = kControlFlagAuto | kControlFlagManual;
    p.current = -6;
    return p;
}

// One exponent step has no fixed length in milliseconds, so the reported step is measured upward
// from the default: 2^-4 s less 2^-5 s is 62.5 - 31.25 = 31.25 ms.
TEST(CameraControlsJson, ExposureInMillisecondsWithStepAboveDefault) {
    FakeProperty p = ExposureDevice();
    p.current_flags = kControlFlagAuto;
    CameraControlRange r = ReadExposureRange(&p);
    std::string out;
    WriteControlJson(out, "exposure", r, false);
    EXPECT_EQ(out,
              "\"exposure\":{\"supported\":true,\"min\":0.1220703125,\"max\":500,\"step\":31.25,"
              "\"default\":31.25,\"value\":15.625,\"auto_supported\":true,\"manual_supported\":true,"
              "\"auto\":true,\"unit\":\"ms\"}");
}

TEST(CameraControlsJson, UnreadableControlsAreListedUnsupportedWithDefaults) {
    FakeProperty failing;
    failing.range_hr = kHrNotFound;
    // A range call that fails and a null property end alike: the control is still listed, so the
    // document has the same shape for a camera without it.
    std::string doc = WriteCameraControlsJson(ReadExposureRange(&failing), ReadGainRange(nullptr));
    EXPECT_EQ(doc,
              "{\"exposure\":{\"supported\":false,\"min\":0,\"max\":0,\"step\":1,\"default\":0,"
              "\"value\":0,\"auto_supported\":false,\"manual_supported\":false,\"auto\":false,"
              "\"unit\":\"ms\"},"
              "\"gain\":{\"supported\":false,\"min\":0,\"max\":0,\"step\":1,\"default\":0,\"value\":0,"
              "\"auto_supported\":false,\"manual_supported\":false,\"auto\":false,\"unit\":\"raw\"}}");
}

TEST(CameraControlsJson, GainStepZeroIsOneAndFailedGetShowsDefault) {
    FakeProperty gain;
    // current is left empty, so Get fails and the value has to come from def, 16.
    gain.min = 0, gain.max = 100, gain.step = 0, gain.def = 16, gain.caps = kControlFlagManual;
    CameraControlRange r = ReadGainRange(&gain);
    EXPECT_TRUE(r.supported);
    EXPECT_EQ(r.step, 1);
    EXPECT_EQ(r.value, 16);
    EXPECT_FALSE(r.auto_mode);
    EXPECT_STREQ(r.unit, "raw");
}

TEST(CameraControlsJson, ExposureStepIsCappedAtMaximumAndNeverBelowOneMicrosecond) {
    FakeProperty p = ExposureDevice();
    p.def = -1;  // one step above the default lies beyond the maximum
    // Cut back to -1, the upper end equals the default and the difference is 0, which is raised to
    // 0.001 ms.
    EXPECT_DOUBLE_EQ(ReadExposureRange(&p).step, 0.001);
    p.def = -2;
    // -2 + 3 = 1 is past the maximum and is cut to -1, giving 500 - 250 = 250 ms.
    p.step = 3;
    EXPECT_DOUBLE_EQ(ReadExposureRange(&p).step, 250.0);
}

// The _present fields tell whether the text held a usable value. Without one, the value beside it
// keeps its default: auto on, 10 ms, gain 0.
struct ParseCase {
    const char* options;
    bool exposure_auto_present, exposure_auto, exposure_ms_present;
    double exposure_ms;
    bool gain_present;
    double gain;
};

class ParseOptions : public ::testing::TestWithParam<ParseCase> {};

// A value of the wrong type counts as absent and does not spoil the other keys. So do 1e999, which
// overflows a double, and nan, which is no JSON number. A negative exposure is accepted here and
// dealt with only when it is applied.
TEST_P(ParseOptions, ReadsOnlyValuesOfTheRightShape) {
    const ParseCase& c = GetParam();
    CameraControlOptions o = ParseCameraControlOptions(c.options);
    EXPECT_EQ(o.exposure_auto_present, c.exposure_auto_present);
    EXPECT_EQ(o.exposure_auto, c.exposure_auto);
    EXPECT_EQ(o.exposure_ms_present, c.exposure_ms_present);
    EXPECT_DOUBLE_EQ(o.exposure_ms, c.exposure_ms);
    EXPECT_EQ(o.gain_present, c.gain_present);
    EXPECT_DOUBLE_EQ(o.gain, c.gain);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseOptions,
    ::testing::Values(ParseCase{nullptr, false, true, false, 10.0, false, 0.0},
                      ParseCase{"{\"exposure_auto\":false,\"exposure_ms\":33,\"gain\": 12.5}", true, false, true, 33.0,
                                true, 12.5},
                      ParseCase{"{\"exposure_auto\":\"yes\",\"exposure_ms\":\"33\",\"gain\":1e999}", false, true, false,
                                10.0, false, 0.0},
                      ParseCase{"{\"exposure_auto\":true,\"exposure_ms\":-4}", true, true, true, -4.0, false, 0.0},
                      ParseCase{"{\"gain\":nan}", false, true, false, 10.0, false, 0.0}));

struct QuantizeCase {
    double value, min, max, step, expected;
};

class Quantize : public ::testing::TestWithParam<QuantizeCase> {};

// 37.6 with step 5 is 7.52 steps, rounded to 8, hence 40. The limit also holds after rounding: 98
// goes to 100 and comes back to 99. Step 0 means no rounding, and when min lies above max the
// result is min.
TEST_P(Quantize, ClampsAndRoundsToTheGrid) {
    const QuantizeCase& c = GetParam();
    EXPECT_DOUBLE_EQ(QuantizeControlValue(c.value, c.min, c.max, c.step), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Quantize,
                         ::testing::Values(QuantizeCase{37.6, 0, 100, 5, 40}, QuantizeCase{250, 0, 100, 5, 100},
                                           QuantizeCase{-3, 0, 100, 5, 0},
                                           QuantizeCase{2.5, 0, 100, 5, 5},  // halves away from zero
                                           QuantizeCase{-4.92, -13, -1, 1, -5}, QuantizeCase{7.3, 0, 100, 0, 7.3},
                                           QuantizeCase{98, 0, 99, 5, 99},   // grid point above max
                                           QuantizeCase{5, 10, 0, 1, 10}));  // min above max

TEST(ApplyControls, ManualExposureIsQuantisedExponent) {
    FakeProperty p = ExposureDevice();
    CameraControlOptions o = ParseCameraControlOptions("{\"exposure_ms\":33}");
    EXPECT_EQ(ApplyExposureControl(&p, o), kHrOk);
    ASSERT_EQ(p.sets.size(), 1u);
    // log2(0.033) is about -4.92, which rounds to -5, so the camera gets 31.25 ms for the 33 ms
    // asked.
    EXPECT_EQ(p.sets[0], std::make_pair(-5, kControlFlagManual));
}

TEST(ApplyControls, NonPositiveExposureSetsTheShortest) {
    // Zero and negative times have no logarithm, so they go straight to the smallest exponent,
    // -13.
    for (const char* text : {"{\"exposure_ms\":0}", "{\"exposure_ms\":-20}"}) {
        FakeProperty p = ExposureDevice();
        ApplyExposureControl(&p, ParseCameraControlOptions(text));
        ASSERT_EQ(p.sets.size(), 1u) << text;
        EXPECT_EQ(p.sets[0], std::make_pair(-13, kControlFlagManual)) << text;
    }
}

TEST(ApplyControls, AutoKeepsCurrentValueAndFallsThroughWithoutAutoSupport) {
    FakeProperty p = ExposureDevice();
    // Both keys are given on purpose. Where the device supports auto, auto wins and the 500 ms are
    // ignored: the current -6 is written back with the auto flag.
    CameraControlOptions o = ParseCameraControlOptions("{\"exposure_auto\":true,\"exposure_ms\":500}");
    ApplyExposureControl(&p, o);
    ASSERT_EQ(p.sets.size(), 1u);
    EXPECT_EQ(p.sets[0], std::make_pair(-6, kControlFlagAuto));

    FakeProperty manual_only = ExposureDevice();
    // Without the auto flag the same options fall to the manual path, and 500 ms becomes log2(0.5)
    // = -1.
    manual_only.caps = kControlFlagManual;
    ApplyExposureControl(&manual_only, o);
    ASSERT_EQ(manual_only.sets.size(), 1u);
    EXPECT_EQ(manual_only.sets[0], std::make_pair(-1, kControlFlagManual));
}

TEST(ApplyControls, GainIsQuantisedAndClamped) {
    // 37.6 / 5 = 7.52 rounds to 8 steps, which is 40; 250 is cut to the maximum of 100.
    for (auto [text, expected] : {std::pair{"{\"gain\":37.6}", 40}, std::pair{"{\"gain\":250}", 100}}) {
        FakeProperty g;
        g.min = 0, g.max = 100, g.step = 5, g.caps = kControlFlagManual;
        EXPECT_EQ(ApplyGainControl(&g, ParseCameraControlOptions(text)), kHrOk);
        ASSERT_EQ(g.sets.size(), 1u);
        EXPECT_EQ(g.sets[0].first, expected) << text;
    }
}

TEST(ApplyControls, NothingRequestedWritesNothingAndReportsTheRangeResult) {
    FakeProperty p = ExposureDevice();
    // Null options still have exposure_auto true by default. Nothing is written because
    // exposure_auto_present is false, so the presence flag decides and not the value.
    CameraControlOptions none = ParseCameraControlOptions(nullptr);
    EXPECT_EQ(ApplyExposureControl(&p, none), kHrOk);
    EXPECT_TRUE(p.sets.empty());
    // An explicit manual mode without a value leaves the camera's mode alone.
    EXPECT_EQ(ApplyExposureControl(&p, ParseCameraControlOptions("{\"exposure_auto\":false}")), kHrOk);
    EXPECT_TRUE(p.sets.empty());
    FakeProperty failing;
    failing.range_hr = kHrNotFound;
    // The range is needed before a gain can be quantised, so its error is returned as the result.
    EXPECT_EQ(ApplyGainControl(&failing, ParseCameraControlOptions("{\"gain\":3}")), kHrNotFound);
    // A missing property has its own result, distinct from the kHrOk of a device that was asked
    // for nothing.
    EXPECT_EQ(ApplyGainControl(nullptr, none), kControlNotAttempted);
}

}  // namespace
