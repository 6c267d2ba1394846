/*
 * Checks that a fitted sky solution survives the trip to JSON text and back, and that bad input is
 * refused with a useful message. A sample record is written, dumped, parsed again and read, and
 * the result is compared with the original after the same normalising step the reader applies.
 * Distortion data can be read through a free function or a member function, and the tests pin
 * where the two differ when keys are absent. The later tests cover number conversion, 32-bit
 * bounds, values that are not finite, and the observer context handed to the pointing reader.
 */
#include "astro/skyfit_json.h"
#include "astro/time_coords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using nlohmann::json;

namespace {

// Fills a record whose values differ from field to field wherever a mix-up would matter, so a
// swapped key shows up as a failed comparison. hour_angle_ref_rad and f_scale_px_per_deg are left
// at their defaults, because the tests compare them only after normalising.
SkyFitSolution SampleSolution(DistortionType type) {
    SkyFitSolution s;
    s.pointing.ra0_rad = 5.123456789012345;
    s.pointing.dec0_rad = -0.3141592653589793;
    s.pointing.roll_rad = 2.5;
    s.pointing.pos_angle_ref_rad = 2.5;
    s.pointing.scale_x = 152.4;
    s.pointing.scale_y = 151.9;
    s.pointing.ref_time_unix = 1718937000.25;
    s.pointing.rotation_from_horiz_rad = 0.1;
    s.pointing.az_center_rad = 3.3;
    s.pointing.alt_center_rad = 0.9;
    s.distortion.type = type;
    s.distortion.equal_aspect = false;
    s.distortion.asymmetry_corr = true;
    // The term count picks the shape of the coefficients: a positive count fills all four lists
    // with that many entries, and another nonzero type gets the x lists alone.
    const int n = PolynomialTermCount(type);
    if (n > 0) {
        for (int i = 0; i < n; ++i) {
            // The divisors keep the lists distinct. For i = 0 they receive 0.001, -0.001, about
            // -0.00067 and about 0.00067.
            s.distortion.params_fwd_x.push_back(1e-3 / (i + 1));
            s.distortion.params_fwd_y.push_back(-2e-3 / (i + 2));
            s.distortion.params_rev_x.push_back(-1e-3 / (i + 1.5));
            s.distortion.params_rev_y.push_back(2e-3 / (i + 3));
        }
    } else if (type != 0) {
        // The y lists stay empty here, and KeysComeOutInByteOrder relies on that for type 1 when
        // it looks for an empty params_fwd_y array.
        s.distortion.params_fwd_x = {0.01, -0.02, 0.003, 1e-4, 0.25, -0.07, 0.001};
        s.distortion.params_rev_x = {0.011, -0.021, 0.0031, 1.1e-4, 0.26, 0.071, -0.001};
    }
    s.rms_px = 0.41;
    s.rms_arcsec = 62.5;
    s.inliers = 37;
    s.total = 41;
    s.converged = true;
    s.mag_lev = 8.25;
    s.vignetting_coeff = 0.0012;
    s.mag_lev_stddev = 0.07;
    s.gamma_est = 0.45;
    s.color_term = -0.03;
    s.photom_valid = true;
    return s;
}

// Compares with exact equality, not a tolerance, because the JSON library prints a double with
// enough digits to get the same value back. A NaN in either argument would fail, since NaN is
// unequal to itself.
void ExpectSamePointing(const SkyFitPointing& a, const SkyFitPointing& b) {
    EXPECT_EQ(a.ra0_rad, b.ra0_rad);
    EXPECT_EQ(a.dec0_rad, b.dec0_rad);
    EXPECT_EQ(a.roll_rad, b.roll_rad);
    EXPECT_EQ(a.scale_x, b.scale_x);
    EXPECT_EQ(a.scale_y, b.scale_y);
    EXPECT_EQ(a.ref_time_unix, b.ref_time_unix);
    EXPECT_EQ(a.pos_angle_ref_rad, b.pos_angle_ref_rad);
    EXPECT_EQ(a.rotation_from_horiz_rad, b.rotation_from_horiz_rad);
    EXPECT_EQ(a.az_center_rad, b.az_center_rad);
    EXPECT_EQ(a.alt_center_rad, b.alt_center_rad);
    EXPECT_EQ(a.hour_angle_ref_rad, b.hour_angle_ref_rad);
    EXPECT_EQ(a.f_scale_px_per_deg, b.f_scale_px_per_deg);
}

// Runs a reader and hands back the text of the type error it throws. A read that succeeds gives
// "no error", which then fails the caller's substring search and appears in its message. Other
// exception types pass through and fail the test.
std::string TypeErrorOf(void (*read)(const json&), const json& input) {
    try {
        read(input);
    } catch (const json::type_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(SkyFitJsonTest, SolutionTextRoundTripsForEveryType) {
    for (DistortionType type = 0; type <= 5; ++type) {
        const SkyFitSolution original = SampleSolution(type);
        const std::string text = WriteSolutionJson(original).dump();
        const json back = json::parse(text);

        SkyFitPointing expected_pointing = original.pointing;
        // The reader normalises what it has read, so the expected value must go through the same
        // step with the same null context and zero sizes. Comparing with the raw original would
        // mix up a lost value and a derived one.
        expected_pointing.Normalize(nullptr, 0.0, 0.0, nullptr);
        SkyFitPointing pointing;
        ReadPointingJson(pointing, back.at("pointing"), nullptr, 0.0, 0.0, nullptr);
        ExpectSamePointing(pointing, expected_pointing);

        SkyFitDistortion expected = original.distortion;
        expected.Normalize(0.0, 0.0);
        SkyFitDistortion d;
        ReadDistortionJson(d, back.at("distortion"));
        SkyFitDistortion m;
        m.ReadJson(back.at("distortion"));
        // With all keys present both readers must give the same result, so one expected record
        // serves for the two.
        for (const SkyFitDistortion* got : {&d, &m}) {
            EXPECT_EQ(got->type, expected.type) << type;
            EXPECT_EQ(got->params, expected.params) << type;
            EXPECT_EQ(got->params_fwd_x, expected.params_fwd_x) << type;
            EXPECT_EQ(got->params_fwd_y, expected.params_fwd_y) << type;
            EXPECT_EQ(got->params_rev_x, expected.params_rev_x) << type;
            EXPECT_EQ(got->params_rev_y, expected.params_rev_y) << type;
            EXPECT_EQ(got->equal_aspect, expected.equal_aspect) << type;
            EXPECT_EQ(got->force_distortion_centre, expected.force_distortion_centre) << type;
            EXPECT_EQ(got->asymmetry_corr, expected.asymmetry_corr) << type;
        }
        EXPECT_EQ(back.at("rms_px").get<double>(), original.rms_px);
        EXPECT_EQ(back.at("inliers").get<int>(), original.inliers);
        EXPECT_EQ(back.at("photom_valid").get<bool>(), true);
        EXPECT_EQ(back.at("color_term").get<double>(), original.color_term);
        // Thirteen is the two nested objects plus the eleven scalars that SampleSolution sets at
        // the top level. A key added to or dropped from the writer must change this number.
        EXPECT_EQ(back.size(), 13u);
    }
}

TEST(SkyFitJsonTest, KeysComeOutInByteOrder) {
    const SkyFitSolution s = SampleSolution(1);
    json row = json::object();
    // The pointing goes in first on purpose: the output must still start with the distortion,
    // since the object sorts its keys and does not keep insertion order.
    row["pointing"] = PointingJsonObject(s.pointing);
    row["distortion"] = WriteDistortionJson(s.distortion);
    const std::string text = row.dump();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("{\"distortion\":{\"asymmetry_corr\":", 0), 0u) << text;
    const std::string tail = "\"scale_y\":151.9}}";
    // Stops the test if the text is too short; the subtraction below would otherwise wrap around
    // and make substr throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_NE(text.find("\"params_fwd_y\":[]"), std::string::npos);
    EXPECT_NE(text.find("\"ra0_rad\":5.123456789012345"), std::string::npos);
    // An integral double keeps its ".0".
    SkyFitPointing p;
    p.scale_x = 20.0;
    EXPECT_NE(PointingJsonObject(p).dump().find("\"scale_x\":20.0"), std::string::npos);
}

TEST(SkyFitJsonTest, ModelNames) {
    // Values outside 0 to 5 are included at both ends: 7 and -1 must fall back to the same name as
    // type 0.
    const std::pair<DistortionType, const char*> cases[] = {
        {0, "pointing_only"}, {1, "radial3"},       {2, "radial5"},       {3, "poly3+radial"},
        {4, "poly3+radial3"}, {5, "poly3+radial5"}, {7, "pointing_only"}, {-1, "pointing_only"}};
    for (const auto& [type, name] : cases) EXPECT_EQ(DistortionModelName(type), name) << type;
}

TEST(SkyFitJsonTest, MissingKeysKeepTheTargetsValues) {
    SkyFitPointing p;
    p.scale_x = 10.0;
    p.scale_y = 30.0;
    // The integer 20 must be accepted for a floating-point field, and the absent scale_y must
    // leave the 30 alone.
    ReadPointingJson(p, json::parse(R"({"scale_x": 20})"), nullptr, 0.0, 0.0, nullptr);
    EXPECT_EQ(p.scale_x, 20.0);
    EXPECT_EQ(p.scale_y, 30.0);
    // The derived scale uses the mean of the value read and the value kept: (20 + 30) / 2 = 25,
    // and 3600 / 25 = 144.
    EXPECT_EQ(p.f_scale_px_per_deg, 3600.0 / 25.0);

    SkyFitDistortion d;
    d.type = 1;
    d.params = {0.2};
    d.params_fwd_x = {0.3};
    // The free function treats absent keys as a reset: type goes back to 0 and the lists are
    // emptied, although the target held values. The member function below keeps them instead, so
    // the two can't be swapped where input may be partial.
    ReadDistortionJson(d, json::object());
    EXPECT_EQ(d.type, 0);
    EXPECT_TRUE(d.params.empty());
    EXPECT_TRUE(d.params_fwd_x.empty());

    SkyFitDistortion m;
    m.type = 1;
    m.params = {0.2};
    m.params_fwd_x = {0.3};
    m.ReadJson(json::object());
    // Type and flat list kept; the per-axis lists are rebuilt from the flat one.
    EXPECT_EQ(m.type, 1);
    EXPECT_EQ(m.params, std::vector<double>{0.2});
    EXPECT_EQ(m.params_fwd_x, std::vector<double>{0.2});
    // The input has no such key, so the flag turns true without having been read.
    EXPECT_TRUE(m.force_distortion_centre);
}

TEST(SkyFitJsonTest, TypeConversions) {
    SkyFitDistortion d;
    ReadDistortionJson(d, json::parse(R"({"type": 2.9})"));
    EXPECT_EQ(d.type, 2);
    ReadDistortionJson(d, json::parse(R"({"type": true})"));
    EXPECT_EQ(d.type, 1);
    // Separates cutting toward zero from rounding down: -0.7 must give 0, where a floor would give
    // -1.
    ReadDistortionJson(d, json::parse(R"({"type": -0.7})"));
    EXPECT_EQ(d.type, 0);

    // These lambdas capture nothing, which lets them convert to the plain function pointers that
    // Case and TypeErrorOf take. Each call reads into a fresh target.
    auto read_distortion = [](const json& j) {
        SkyFitDistortion t;
        ReadDistortionJson(t, j);
    };
    auto read_member = [](const json& j) {
        SkyFitDistortion t;
        t.ReadJson(j);
    };
    auto read_pointing = [](const json& j) {
        SkyFitPointing t;
        ReadPointingJson(t, j, nullptr, 0.0, 0.0, nullptr);
    };
    struct Case {
        void (*read)(const json&);
        const char* input;
        const char* message;
    };
    // The table fixes how strict the readers are. A flag does not accept 1 although the type field
    // accepts true, a null is an error and not the same as an absent key, and input that is not an
    // object is refused as a whole.
    const Case cases[] = {
        {read_distortion, R"({"equal_aspect": 1})", "type must be boolean, but is number"},
        {read_member, R"({"asymmetry_corr": "yes"})", "type must be boolean, but is string"},
        {read_distortion, R"({"params": [1, "a"]})", "type must be number, but is string"},
        {read_member, R"({"params_rev_y": 3})", "type must be array, but is number"},
        {read_distortion, R"({"type": "1"})", "type must be number, but is string"},
        {read_member, R"({"type": null})", "type must be number, but is null"},
        {read_pointing, R"({"ra0_rad": null})", "type must be number, but is null"},
        {read_pointing, R"([1, 2])", "cannot use value() with array"},
        {read_distortion, R"("text")", "cannot use value() with string"},
    };
    for (const Case& c : cases) {
        const std::string what = TypeErrorOf(c.read, json::parse(c.input));
        // Matches a substring because the library puts its own exception name and number in front
        // of the message.
        EXPECT_NE(what.find(c.message), std::string::npos) << c.input << " -> " << what;
    }
}

TEST(SkyFitJsonTest, OutOfRangeTypeIsAnErrorNamingTheKey) {
    // The three inputs reach the reader as different stored number kinds: floating point, signed
    // integer and unsigned integer. The second is one below the smallest 32-bit value.
    for (const char* input : {R"({"type": 1e10})", R"({"type": -2147483649})", R"({"type": 18446744073709551615})"}) {
        SkyFitDistortion d;
        try {
            ReadDistortionJson(d, json::parse(input));
            // Reached only when the read did not throw.
            ADD_FAILURE() << input;
        } catch (const json::out_of_range& e) {
            EXPECT_NE(std::string(e.what()).find("\"type\""), std::string::npos) << e.what();
        }
    }
    SkyFitDistortion d;
    ReadDistortionJson(d, json::parse(R"({"type": -2147483648})"));
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would not give an int. The lower bound itself is a valid value.
    EXPECT_EQ(d.type, -2147483647 - 1);
}

// Signed and unsigned 32-bit fields: each bound read, one past it refused
// with the key's name, whatever JSON number type carries the value.
TEST(SkyFitJsonTest, IntegerReadersKeepTheirBounds) {
    // The expected value is 64 bits wide so that one column can hold both the signed and the
    // unsigned range. It is not looked at when refused is true.
    struct Case {
        const char* input;
        bool is_unsigned;
        std::int64_t value;
        bool refused;
    };
    // The fraction is cut before the bound is applied, so 2147483647.9 passes as 2147483647 and
    // -0.5 passes as unsigned 0, while -1 is refused. 4294967296 is there because plain narrowing
    // to 32 bits would turn it into 0 without notice.
    const Case cases[] = {
        {R"({})", false, 7, false},  // absent: the fallback
        {R"({"n": 2147483647})", false, 2147483647, false},
        {R"({"n": 2147483647.9})", false, 2147483647, false},
        {R"({"n": 2147483648})", false, 0, true},
        {R"({"n": 4294967296})", false, 0, true},
        {R"({"n": 1e300})", false, 0, true},
        {R"({"n": -1e300})", false, 0, true},
        {R"({})", true, 7, false},
        {R"({"n": 4294967295})", true, 4294967295, false},
        {R"({"n": 0})", true, 0, false},
        {R"({"n": -0.5})", true, 0, false},  // cut toward zero
        {R"({"n": -1})", true, 0, true},
        {R"({"n": 4294967296})", true, 0, true},
        {R"({"n": 18446744073709551615})", true, 0, true},
        {R"({"n": 1e300})", true, 0, true},
    };
    for (const Case& c : cases) {
        const json object = json::parse(c.input);
        try {
            // Brace initialisation accepts only conversions that can't lose a value, and both
            // 32-bit results fit in 64 bits. The 7 is the fallback that the rows with an empty
            // object expect.
            const std::int64_t got = c.is_unsigned ? std::int64_t{ReadUint32Json(object, "n", 7)}
                                                   : std::int64_t{ReadInt32Json(object, "n", 7)};
            // Getting here means nothing was thrown, so a row marked as refused fails at this
            // point; the handler below checks the opposite mistake.
            EXPECT_FALSE(c.refused) << c.input;
            EXPECT_EQ(got, c.value) << c.input;
        } catch (const json::out_of_range& e) {
            EXPECT_TRUE(c.refused) << c.input;
            EXPECT_NE(std::string(e.what()).find("value of key \"n\" is out of range"), std::string::npos) << e.what();
        }
    }
}

TEST(SkyFitJsonTest, NonFiniteIsWrittenAsNullAndRefusedOnRead) {
    SkyFitPointing p;
    p.ra0_rad = std::nan("");
    const json written = WritePointingJson(p);
    EXPECT_NE(written.dump().find("\"ra0_rad\":null"), std::string::npos);
    // Parsing the text again matters: the library keeps a NaN as a number in memory and turns it
    // into null only when dumping.
    const json back = json::parse(written.dump());
    SkyFitPointing target;
    target.dec0_rad = 0.5;
    EXPECT_THROW(ReadPointingJson(target, back, nullptr, 0.0, 0.0, nullptr), json::type_error);
}

TEST(SkyFitJsonTest, ReaderNormalisesWithTheCallersContext) {
    SkyFitSolution s = SampleSolution(0);
    // A zero reference time counts as not set, so the reader must take the time from the context's
    // Julian date: (2460482.5 - 2440587.5) * 86400 = 1718928000.
    s.pointing.ref_time_unix = 0.0;
    const json written = WritePointingJson(s.pointing);
    ProjectionContext ctx;
    ctx.lat_rad = 0.4;
    ctx.lon_rad = 1.9;
    ctx.jd = 2460482.5;
    ctx.refraction = true;
    SkyFitPointing p;
    ReadPointingJson(p, written, &ctx, 960.0, 540.0, nullptr);
    EXPECT_DOUBLE_EQ(p.ref_time_unix, (ctx.jd - 2440587.5) * 86400.0);
    // The altitude of the centre is worked out again for the context's place and time, so the
    // stored 0.9 must not survive, while the right ascension is kept bit for bit.
    EXPECT_NE(p.alt_center_rad, s.pointing.alt_center_rad);
    EXPECT_EQ(p.ra0_rad, s.pointing.ra0_rad);

    // Refracting as the pointing read was fitted, whatever the caller's context says.
    for (const bool refraction : {false, true}) {
        SCOPED_TRACE(refraction);
        json fitted = written;
        // The context keeps refraction on throughout, so the pass with false is the one that
        // proves the flag stored with the pointing wins.
        fitted["refraction"] = refraction;
        ReadPointingJson(p, fitted, &ctx, 960.0, 540.0, nullptr);
        double alt = 0.0;
        double az = 0.0;
        // Works out the altitude separately from the reader, using the flag that was stored, to
        // compare with what normalising produced.
        J2000ToHorizontal(ctx.jd, ctx.lat_rad, ctx.lon_rad, refraction, p.ra0_rad, p.dec0_rad, alt, az);
        EXPECT_EQ(p.refraction, refraction);
        EXPECT_DOUBLE_EQ(p.alt_center_rad, alt);
    }
}

}  // namespace
