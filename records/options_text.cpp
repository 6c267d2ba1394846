/*
 * Turns option text into a JSON object and back into one canonical text. ParseOptionsText does the
 * checking and scans the nesting before the library's parser sees the text. OptionsTextProblem
 * keeps only its message, while CanonicalizeOptionsText passes its object on to
 * SerializeOptionsObject.
 */
#include "records/options_text.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

using nlohmann::json;

bool JsonNestedDeeperThan(const std::string& text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // A backslash hides the character after it, so the middle quote of "a\"[" does not end
            // the string and the bracket stays uncounted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With limit 2, "[[[" returns at the third bracket, while "[][][]" never gets past
            // depth 1.
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

bool ParseOptionsText(const std::string& text, json* out, std::string* error) {
    const char* failure = nullptr;
    if (!out) {
        failure = "plugin options output is null";
    } else if (text.empty()) {
        *out = json::object();
    } else if (JsonNestedDeeperThan(text, kMaxOptionsNesting)) {
        failure = "plugin options nested deeper than 32 levels";
    } else {
        // With exceptions off, a syntax error comes back as a discarded value. Arrays and plain
        // values fail the same test, and out then keeps its old content.
        json parsed = json::parse(text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object())
            failure = "plugin options must be a top-level JSON object";
        else
            *out = std::move(parsed);
    }
    if (error) *error = failure ? failure : "";
    return failure == nullptr;
}

std::string OptionsTextProblem(const std::string& text) {
    json object;
    std::string error;
    ParseOptionsText(text, &object, &error);
    return error;
}

std::string CanonicalizeOptionsText(const std::string& text) {
    json object;
    if (!ParseOptionsText(text, &object, nullptr)) return "{}";
    try {
        return SerializeOptionsObject(object);
    } catch (const std::exception&) {
        return "{}";
    }
}

std::string SerializeOptionsObject(const json& value) {
    if (!value.is_object()) throw std::invalid_argument("plugin options must be a top-level JSON object");
    // Compact, keys in byte order (the object's map), non-ASCII kept as UTF-8.
    return value.dump(-1, ' ', false);
}
