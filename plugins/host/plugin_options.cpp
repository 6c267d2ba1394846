/*
 * Checks the option lists that plug-ins declare and the JSON texts that carry the option values.
 * ValidateOptionSchema passes each default through ValidateOptionValue, which turns to
 * ValidateEnumValues for enumerations, so defaults and stored values obey the same rules.
 * ValidateOptionsText and BuildMergedOptions check the schema first and parse the text only after
 * that. Nothing is kept between calls; results go out through return values and the caller's
 * pointers.
 */
#include "plugins/host/plugin_options.h"

#include <cmath>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

using nlohmann::json;

namespace {

// The constant false lets a caller store its message and leave in one return statement; with a
// null `error` the message is dropped.
bool Fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

void Clear(std::string* error) {
    if (error) error->clear();
}

// Strict parse without exceptions; a discarded value marks a syntax error.
json ParseQuiet(const std::string& text) {
    return json::parse(text, nullptr, false);
}

}  // namespace

bool OptionKindMatches(int32_t type, const json& value) {
    switch (type) {
        case 0:
            return value.is_boolean();
        // A JSON 3.0 is a floating-point number and fails here, while a plain 3 also passes as
        // type 2 below.
        case 1:
            return value.is_number_integer();
        case 2:
            return value.is_number();
        case 3:
        case 4:
        case 5:
            return value.is_string();
        default:
            return false;
    }
}

bool ValidateOptionSchema(const std::vector<PluginOptionSpec>& specs, std::string* error) {
    std::set<std::string> seen;
    for (const PluginOptionSpec& spec : specs) {
        const std::string& key = spec.key;
        if (key.empty()) return Fail(error, "plugin option key is empty");
        if (!seen.insert(key).second) return Fail(error, "duplicate plugin option key '" + key + "'");
        if (spec.type < 0 || spec.type > 5) return Fail(error, "option '" + key + "' has an unknown type");
        if (spec.flags > 3u) return Fail(error, "option '" + key + "' has unknown flags");
        // The default is JSON text, not a bare value: a string default needs its quotes, and an
        // empty text is a syntax error.
        json value = ParseQuiet(spec.default_json);
        if (value.is_discarded()) return Fail(error, "option '" + key + "' has invalid default JSON");
        if (spec.type == 1 || spec.type == 2) {
            // NaN makes both comparisons of the next test false, so finiteness has to be tested
            // separately. Equal bounds are allowed, a step of 0 is not.
            bool finite = std::isfinite(spec.min) && std::isfinite(spec.max) && std::isfinite(spec.step);
            if (!finite || spec.min > spec.max || spec.step <= 0.0)
                return Fail(error, "option '" + key + "' has invalid numeric bounds");
        }
        // Runs after the bounds check because it compares the default with those bounds. The
        // callee has already stored the message.
        if (!ValidateOptionValue(spec, value, error)) return false;
    }
    Clear(error);
    return true;
}

bool ValidateEnumValues(const PluginOptionSpec& spec, json* values, std::string* error) {
    const std::string& key = spec.key;
    if (spec.values_json.empty()) return Fail(error, "enum option '" + key + "' has no values");
    json parsed = ParseQuiet(spec.values_json);
    if (parsed.is_discarded() || !parsed.is_array() || parsed.empty())
        return Fail(error, "enum option '" + key + "' has invalid values JSON");
    std::set<std::string> seen;
    for (const json& entry : parsed) {
        // The order matters: operator[] on a const object requires the key to exist, so contains()
        // must come first.
        bool ok = entry.is_object() && entry.contains("value") && entry.contains("label") &&
                  entry["value"].is_string() && entry["label"].is_string();
        if (!ok) return Fail(error, "enum option '" + key + "' requires string value and label fields");
        // Only values must be unique; two entries may share a label.
        if (!seen.insert(entry["value"].get<std::string>()).second)
            return Fail(error, "enum option '" + key + "' has duplicate values");
    }
    // Handed over only after every entry has passed, so a failure leaves the caller's array
    // untouched.
    if (values) *values = std::move(parsed);
    return true;
}

bool ValidateOptionValue(const PluginOptionSpec& spec, const json& value, std::string* error) {
    const std::string& key = spec.key;
    if (!OptionKindMatches(spec.type, value)) return Fail(error, "option '" + key + "' has an incompatible JSON value");
    if (spec.type == 4) {
        json values;
        if (!ValidateEnumValues(spec, &values, error)) return false;
        // get_ref throws on a value of another kind; the kind check above has already ensured a
        // string.
        const std::string& chosen = value.get_ref<const std::string&>();
        bool listed = false;
        for (const json& entry : values) listed = listed || entry["value"] == chosen;
        if (!listed) return Fail(error, "enum option '" + key + "' default is not listed");
    }
    if (spec.type == 1 || spec.type == 2) {
        double x = value.get<double>();
        // Both bounds are inclusive: with 0 to 10, 10 passes and 11 fails. The negated form also
        // rejects NaN.
        if (!(spec.min <= x && x <= spec.max)) return Fail(error, "option '" + key + "' is outside its numeric bounds");
    }
    return true;
}

bool ValidateOptionsText(const std::vector<PluginOptionSpec>& specs, const std::string& text, std::string* error) {
    if (!ValidateOptionSchema(specs, error)) return false;
    json object;
    if (!ParseOptionsText(text, &object, error)) return false;
    for (const PluginOptionSpec& spec : specs) {
        auto it = object.find(spec.key);
        // A missing key is accepted, and members that no spec names are not looked at.
        if (it != object.end() && !ValidateOptionValue(spec, *it, error)) return false;
    }
    Clear(error);
    return true;
}

json BuildMergedOptions(const std::vector<PluginOptionSpec>& specs, const std::string& text) {
    std::string error;
    if (!ValidateOptionSchema(specs, &error)) throw std::invalid_argument(error);
    json object;
    if (!ParseOptionsText(text, &object, &error)) throw std::invalid_argument(error);
    for (const PluginOptionSpec& spec : specs) {
        // This parse can throw, but the schema check has already parsed the same text. With
        // defaults a=5 and b=2, {"a":1} becomes {"a":1,"b":2}; a member holding null counts as
        // present.
        if (!object.contains(spec.key)) object[spec.key] = json::parse(spec.default_json);
    }
    return object;
}

void ApplyOptionDefaults(const PluginInfo& info, std::string* text) {
    if (!text || info.options.empty()) return;
    try {
        *text = SerializeOptionsObject(BuildMergedOptions(info.options, *text));
    } catch (const std::exception& e) {
        // The assignment to `*text` comes last, after merging and serializing, so an exception
        // from either leaves the old text in place.
        spdlog::warn("Cannot merge defaults for plugin '{}': {}", info.type, e.what());
    }
}

bool MergePluginOptions(const std::string& base, const json& overrides, std::string* out, std::string* error) {
    if (!out) return Fail(error, "merged plugin options output is null");
    if (!overrides.is_object()) return Fail(error, "plugin option overrides must be a JSON object");
    json object;
    if (!ParseOptionsText(base, &object, error)) return false;
    // Members are replaced whole: a nested object is not merged, and a null override is stored,
    // not taken as a removal. {"a":1,"b":2} with {"b":3} gives {"a":1,"b":3}.
    for (auto it = overrides.begin(); it != overrides.end(); ++it) object[it.key()] = it.value();
    *out = SerializeOptionsObject(object);
    return true;
}
