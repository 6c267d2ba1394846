/*
 * Checks the functions that validate, normalise and merge plug-in options, which are stored as
 * JSON text and described by a list of PluginOptionSpec. Spec and ExporterSpecs build the
 * descriptions, and tables of named cases feed the parameterised tests. Functions with an error
 * parameter return false and fill in a message, while BuildMergedOptions and
 * SerializeOptionsObject throw std::invalid_argument. Output text is compact JSON with sorted
 * keys, so results can be compared as plain strings.
 */
#include "plugins/host/plugin_options.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Builds one option description from positional values. As the cases below show, type 0 is a
// boolean, 1 an integer, 2 a number, 3 and 5 are strings and 4 is an enum. The zero defaults for
// bounds and step suit the kinds without a range; types 1 and 2 must pass a step above zero to be
// valid.
PluginOptionSpec Spec(std::string key, int32_t type, std::string default_json, double min = 0, double max = 0,
                      double step = 0, std::string values = "", uint32_t flags = 0) {
    PluginOptionSpec spec;
    spec.key = std::move(key);
    // Taken from spec.key because the parameter has already been moved from.
    spec.label = spec.key;
    spec.type = type;
    spec.default_json = std::move(default_json);
    spec.min = min;
    spec.max = max;
    spec.step = step;
    spec.values_json = std::move(values);
    spec.flags = flags;
    return spec;
}

// The format an enum needs: a JSON array of objects, each with a string "value" and a string
// "label".
const char* kPresets = R"([{"value":"veryfast","label":"Very fast"},{"value":"slow","label":"Slow"}])";

// The exporter's four options, as the shipped exporter declares them.
std::vector<PluginOptionSpec> ExporterSpecs() {
    // Defaults are JSON texts, not bare values, so a string default carries its own quotes:
    // "\"libx264\"" is valid where "libx264" alone would not parse.
    return {Spec("encoder", 3, "\"libx264\""), Spec("preset", 4, "\"veryfast\"", 0, 0, 0, kPresets),
            Spec("crf", 1, "23", 0, 51, 1), Spec("faststart", 0, "true")};
}

struct SchemaCase {
    // Also becomes the last part of the test name, so within one list it must be unique and made
    // of letters, digits or underscores.
    const char* name;
    std::vector<PluginOptionSpec> specs;
    const char* error;  // empty: valid
};

// GoogleTest finds this function through the namespace of its argument and prints the case name on
// failure instead of the raw bytes of the struct.
void PrintTo(const SchemaCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionSchema : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(OptionSchema, ReportsFirstFault) {
    const SchemaCase& c = GetParam();
    // Starts with leftover text to prove that a successful check clears the message, since valid
    // cases expect an empty string.
    std::string error = "stale";
    bool ok = ValidateOptionSchema(c.specs, &error);
    EXPECT_EQ(ok, std::string(c.error).empty());
    EXPECT_EQ(error, c.error);
}

// A NaN makes comparisons such as min > max false, and an infinite step is greater than zero. Both
// would pass plain range checks, so the bounds must also be tested for being finite.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Bounds are inclusive and may coincide, as 5 to 5 shows. Flags 1 and 2 may be combined to 3,
// while 4 is unknown. A number accepts the integer 10, but an integer refuses 23.5. FirstFaultWins
// fixes the order: the second option has both type 9 and an empty default and is reported for its
// type, and the empty key of the third is not reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionSchema,
    ::testing::Values(
        SchemaCase{"EmptyList", {}, ""}, SchemaCase{"ExporterSpecs", ExporterSpecs(), ""},
        SchemaCase{"IntegerPinned", {Spec("n", 1, "5", 5, 5, 1)}, ""},
        SchemaCase{"SecondStringKind", {Spec("s", 5, "\"x\"")}, ""},
        SchemaCase{"FlagsAdvancedReadOnly", {Spec("b", 0, "false", 0, 0, 0, "", 3)}, ""},
        SchemaCase{"EmptyKey", {Spec("", 0, "true")}, "plugin option key is empty"},
        SchemaCase{"DuplicateKey", {Spec("a", 0, "true"), Spec("a", 0, "false")}, "duplicate plugin option key 'a'"},
        SchemaCase{"KeysDifferInCase", {Spec("a", 0, "true"), Spec("A", 0, "false")}, ""},
        SchemaCase{"TypeTooLarge", {Spec("t", 6, "1")}, "option 't' has an unknown type"},
        SchemaCase{"TypeNegative", {Spec("t", -1, "1")}, "option 't' has an unknown type"},
        SchemaCase{"UnknownFlag", {Spec("f", 0, "true", 0, 0, 0, "", 4)}, "option 'f' has unknown flags"},
        SchemaCase{"EmptyDefault", {Spec("d", 3, "")}, "option 'd' has invalid default JSON"},
        SchemaCase{"BrokenDefault", {Spec("d", 3, "\"abc")}, "option 'd' has invalid default JSON"},
        SchemaCase{"MinAboveMax", {Spec("n", 1, "1", 2, 1, 1)}, "option 'n' has invalid numeric bounds"},
        SchemaCase{"ZeroStep", {Spec("n", 2, "1", 0, 2, 0)}, "option 'n' has invalid numeric bounds"},
        SchemaCase{"NanBound", {Spec("n", 2, "1", kNan, 2, 1)}, "option 'n' has invalid numeric bounds"},
        SchemaCase{"InfiniteStep", {Spec("n", 1, "1", 0, 2, kInf)}, "option 'n' has invalid numeric bounds"},
        SchemaCase{"FractionalIntegerDefault",
                   {Spec("crf", 1, "23.5", 0, 51, 1)},
                   "option 'crf' has an incompatible JSON value"},
        SchemaCase{"NumberDefaultAboveMax", {Spec("x", 2, "11", 0, 10, 1)}, "option 'x' is outside its numeric bounds"},
        SchemaCase{"NumberAcceptsInteger", {Spec("x", 2, "10", 0, 10, 0.5)}, ""},
        SchemaCase{"BoolFromNumber", {Spec("b", 0, "1")}, "option 'b' has an incompatible JSON value"},
        SchemaCase{"StringFromNumber", {Spec("s", 3, "1")}, "option 's' has an incompatible JSON value"},
        SchemaCase{"EnumWithoutValues", {Spec("e", 4, "\"a\"")}, "enum option 'e' has no values"},
        SchemaCase{"EnumEmptyArray", {Spec("e", 4, "\"a\"", 0, 0, 0, "[]")}, "enum option 'e' has invalid values JSON"},
        SchemaCase{"EnumObjectNotArray",
                   {Spec("e", 4, "\"a\"", 0, 0, 0, R"({"value":"a"})")},
                   "enum option 'e' has invalid values JSON"},
        SchemaCase{"EnumNumericValue",
                   {Spec("e", 4, "\"a\"", 0, 0, 0, R"([{"value":1,"label":"one"}])")},
                   "enum option 'e' requires string value and label fields"},
        SchemaCase{"EnumMissingLabel",
                   {Spec("e", 4, "\"a\"", 0, 0, 0, R"([{"value":"a"}])")},
                   "enum option 'e' requires string value and label fields"},
        SchemaCase{"EnumDuplicateValues",
                   {Spec("e", 4, "\"a\"", 0, 0, 0, R"([{"value":"a","label":"A"},{"value":"a","label":"B"}])")},
                   "enum option 'e' has duplicate values"},
        SchemaCase{"EnumDefaultNotListed",
                   {Spec("preset", 4, "\"fast\"", 0, 0, 0, kPresets)},
                   "enum option 'preset' default is not listed"},
        SchemaCase{"FirstFaultWins",
                   {Spec("ok", 0, "true"), Spec("t", 9, ""), Spec("", 0, "")},
                   "option 't' has an unknown type"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CanonicalCase {
    const char* name;
    std::string text;
    std::string canonical;
};

void PrintTo(const CanonicalCase& c, std::ostream* os) {
    *os << c.name;
}

class Canonical : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(Canonical, GivesCompactSortedObjectOrEmpty) {
    const CanonicalCase& c = GetParam();
    std::string once = CanonicalizeOptionsText(c.text);
    EXPECT_EQ(once, c.canonical);
    // Canonical text must stay the same when processed again, otherwise equal options could
    // compare as different.
    EXPECT_EQ(CanonicalizeOptionsText(once), once);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Canonical,
    ::testing::Values(
        CanonicalCase{"Empty", "", "{}"}, CanonicalCase{"Array", "[]", "{}"}, CanonicalCase{"Number", "1", "{}"},
        CanonicalCase{"Null", "null", "{}"}, CanonicalCase{"Unterminated", "{\"a\":1", "{}"},
        CanonicalCase{"TrailingText", "{\"a\":1} x", "{}"}, CanonicalCase{"Comment", "{/* c */\"a\":1}", "{}"},
        CanonicalCase{"InvalidUtf8", "{\"a\":\"\xff\"}", "{}"},
        CanonicalCase{"Whitespace", " { \"b\" : 2 ,\n \"a\" : [ 1, 2 ] } ", "{\"a\":[1,2],\"b\":2}"},
        CanonicalCase{"ByteOrderOfKeys", "{\"b\":1,\"a\":2,\"B\":3,\"_\":4}", "{\"B\":3,\"_\":4,\"a\":2,\"b\":1}"},
        CanonicalCase{"NestedSorted", "{\"z\":{\"y\":true,\"x\":null}}", "{\"z\":{\"x\":null,\"y\":true}}"},
        CanonicalCase{"NonAsciiKept", "{\"n\\u00e9v\":\"\xc3\xa9t\xc3\xa9\"}",
                      "{\"n\xc3\xa9v\":\"\xc3\xa9t\xc3\xa9\"}"},
        CanonicalCase{"EscapesKept", "{\"q\":\"a\\\"b\\\\c\\n\"}", "{\"q\":\"a\\\"b\\\\c\\n\"}"},
        CanonicalCase{"Numbers", "{\"f\":1.5,\"i\":-3,\"u\":18446744073709551615}",
                      "{\"f\":1.5,\"i\":-3,\"u\":18446744073709551615}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseOptionsText, AcceptsOnlyObjects) {
    // Starts as an array to prove that empty text really stores an empty object in the output.
    json out = json::array();
    std::string error = "stale";
    EXPECT_TRUE(ParseOptionsText("", &out, &error));
    EXPECT_EQ(out, json::object());
    EXPECT_EQ(error, "");
    for (const char* text : {"[]", "1", "{", "\"x\""}) {
        EXPECT_FALSE(ParseOptionsText(text, &out, &error)) << text;
        EXPECT_EQ(error, "plugin options must be a top-level JSON object");
    }
    // The text is valid here, so the failure comes from the null output alone.
    EXPECT_FALSE(ParseOptionsText("{}", nullptr, &error));
    EXPECT_EQ(error, "plugin options output is null");
}

// Makes an object holding levels - 1 nested arrays: Nested(3) gives {"a":[[]]}, where the outer
// object counts as the first level. The count must be at least 1, and with exactly 1 an inner
// value is needed for the JSON to be valid.
std::string Nested(int levels, const std::string& inner = "") {
    return "{\"a\":" + std::string(static_cast<size_t>(levels - 1), '[') + inner +
           std::string(static_cast<size_t>(levels - 1), ']') + "}";
}

// A text thousands of levels deep would overflow the stack of the recursive
// writer; a small bound refuses it with a clear error, everywhere it is read.
TEST(ParseOptionsText, RefusesNestingBeyondTheBound) {
    json out;
    std::string error;
    EXPECT_TRUE(ParseOptionsText(Nested(kMaxOptionsNesting), &out, &error)) << error;
    EXPECT_FALSE(ParseOptionsText(Nested(kMaxOptionsNesting + 1), &out, &error));
    EXPECT_EQ(error, "plugin options nested deeper than 32 levels");
    const std::string deep = Nested(100000);
    EXPECT_FALSE(ParseOptionsText(deep, &out, &error));
    // The canonical form has no error to return, so text that is too deep becomes an empty object
    // like other unusable input.
    EXPECT_EQ(CanonicalizeOptionsText(deep), "{}");
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(ParseOptionsText("{\"a\":\"" + std::string(1000, '[') + "\\\"{{\"}", &out, &error)) << error;
}

struct TextCase {
    const char* name;
    std::string text;
    const char* error;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionsText : public ::testing::TestWithParam<TextCase> {};

// Validates stored text against the exporter's options. Keys without a description are ignored and
// absent ones are no error, so a partial text passes.
TEST_P(OptionsText, ChecksOnlyKnownPresentKeys) {
    const TextCase& c = GetParam();
    std::string error = "stale";
    EXPECT_EQ(ValidateOptionsText(ExporterSpecs(), c.text, &error), std::string(c.error).empty());
    EXPECT_EQ(error, c.error);
}

// The upper bound belongs to the range: crf 51 passes and 99 does not. Key names are
// case-sensitive, so "CRF" counts as unknown and its value is not checked. A stored enum value
// outside the list gives the same message as an unlisted default.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsText,
    ::testing::Values(
        TextCase{"Empty", "", ""}, TextCase{"UnknownAndMissingKeys", R"({"extra":[1],"crf":51})", ""},
        TextCase{"OtherCaseIsAnotherKey", R"({"CRF":"not a number"})", ""},
        TextCase{"OutOfBounds", R"({"crf":99})", "option 'crf' is outside its numeric bounds"},
        TextCase{"WrongKind", R"({"faststart":"yes"})", "option 'faststart' has an incompatible JSON value"},
        TextCase{"EnumNotListed", R"({"preset":"ultrafast"})", "enum option 'preset' default is not listed"},
        TextCase{"NotAnObject", "[1]", "plugin options must be a top-level JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateOptionsText, SchemaFaultComesFirst) {
    std::string error;
    // Both arguments are faulty, and the message shows that the schema is checked before the text
    // is parsed.
    EXPECT_FALSE(ValidateOptionsText({Spec("", 0, "true")}, "[", &error));
    EXPECT_EQ(error, "plugin option key is empty");
}

TEST(ApplyOptionDefaults, FillsDefaultsAndKeepsStoredValues) {
    PluginInfo info;
    info.type = "LIBAV";
    info.options = ExporterSpecs();
    std::string text = R"({"crf":30})";
    ApplyOptionDefaults(info, &text);
    // The stored 30 wins over the default of 23, the three missing options are added, and the
    // result is rewritten with sorted keys.
    EXPECT_EQ(text, R"({"crf":30,"encoder":"libx264","faststart":true,"preset":"veryfast"})");

    // An out-of-range stored value is not corrected; validation reports it.
    std::string bad = R"({"crf":99})";
    ApplyOptionDefaults(info, &bad);
    EXPECT_EQ(bad, R"({"crf":99,"encoder":"libx264","faststart":true,"preset":"veryfast"})");
    std::string error;
    EXPECT_FALSE(ValidateOptionsText(info.options, bad, &error));
    EXPECT_EQ(error, "option 'crf' is outside its numeric bounds");
}

TEST(ApplyOptionDefaults, LeavesTextAloneOnErrorOrWithoutOptions) {
    PluginInfo info;
    info.type = "X";
    std::string untouched = " { \"b\":1 } ";
    // Without declared options the text is not even normalised, so its spaces remain.
    ApplyOptionDefaults(info, &untouched);  // no options declared
    EXPECT_EQ(untouched, " { \"b\":1 } ");

    info.options = ExporterSpecs();
    std::string broken = "[1,2";
    // Unreadable text is kept byte for byte, unlike in CanonicalizeOptionsText, which would turn
    // it into "{}".
    ApplyOptionDefaults(info, &broken);
    EXPECT_EQ(broken, "[1,2");

    info.options.push_back(Spec("crf", 1, "1", 0, 2, 1));  // duplicate key: bad schema
    std::string kept = R"({"a":1})";
    // The text itself is fine; the second "crf" in the schema is what stops the defaults from
    // being added.
    ApplyOptionDefaults(info, &kept);
    EXPECT_EQ(kept, R"({"a":1})");

    // A null text pointer is tolerated: the test passes when the call simply returns.
    ApplyOptionDefaults(info, nullptr);
}

TEST(BuildMergedOptions, ThrowsWithMessageAndKeepsPresentValues) {
    // Merging does not check stored values against the schema: "bogus" is not a listed preset and
    // is still kept. Missing options such as crf receive their defaults.
    json merged = BuildMergedOptions(ExporterSpecs(), R"({"preset":"bogus"})");
    EXPECT_EQ(merged["preset"], "bogus");
    EXPECT_EQ(merged["crf"], 23);
    try {
        BuildMergedOptions(ExporterSpecs(), "1");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "plugin options must be a top-level JSON object");
    }
    // A faulty schema throws too, here because of the unknown type 7, even though the text is a
    // valid empty object.
    EXPECT_THROW(BuildMergedOptions({Spec("x", 7, "1")}, "{}"), std::invalid_argument);
}

TEST(MergePluginOptions, OverridesWinAndOutputIsCanonical) {
    std::string out;
    std::string error;
    // Both sides contain b, and the override 3 replaces the stored 2. The nested braces become a
    // JSON object because each inner pair starts with a string.
    ASSERT_TRUE(MergePluginOptions(R"({ "b":2, "a":1 })", json{{"c", 4}, {"b", 3}}, &out, &error));
    EXPECT_EQ(out, R"({"a":1,"b":3,"c":4})");

    EXPECT_TRUE(MergePluginOptions("", json::object(), &out, &error));
    EXPECT_EQ(out, "{}");

    EXPECT_FALSE(MergePluginOptions("{}", json::object(), nullptr, &error));
    EXPECT_EQ(error, "merged plugin options output is null");
    // A marker value shows that neither of the two failures below writes to the output.
    out = "kept";
    EXPECT_FALSE(MergePluginOptions("{}", json::array(), &out, &error));
    EXPECT_EQ(error, "plugin option overrides must be a JSON object");
    EXPECT_FALSE(MergePluginOptions("[", json::object(), &out, &error));
    EXPECT_EQ(error, "plugin options must be a top-level JSON object");
    EXPECT_EQ(out, "kept");
}

TEST(SerializeOptionsObject, RejectsNonObjects) {
    EXPECT_EQ(SerializeOptionsObject(json{{"b", 1}, {"a", "x"}}), R"({"a":"x","b":1})");
    // Arrays and plain numbers throw here, whereas CanonicalizeOptionsText quietly replaces such
    // input with "{}".
    EXPECT_THROW(SerializeOptionsObject(json::array()), std::invalid_argument);
    EXPECT_THROW(SerializeOptionsObject(json(3)), std::invalid_argument);
}

TEST(ValidateEnumValues, HandsOutParsedValues) {
    json values;
    std::string error;
    // The default text is empty, which ValidateOptionSchema would refuse. This function looks at
    // the list of values and returns it parsed, so a caller need not parse it again.
    ASSERT_TRUE(ValidateEnumValues(Spec("preset", 4, "", 0, 0, 0, kPresets), &values, &error));
    ASSERT_TRUE(values.is_array());
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1]["value"], "slow");
}

}  // namespace
