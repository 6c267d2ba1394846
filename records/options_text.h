#pragma once
// The JSON option text a camera's configuration carries for its plug-in. An
// options text is one JSON object; its canonical form is the compact text
// with keys in byte order and non-ASCII characters written as they are.
#include <string>

#include <nlohmann/json_fwd.hpp>

// Options nested deeper than this are refused: settings need a few levels,
// and a hostile text thousands deep would exhaust the stack of any recursive
// reader or writer.
constexpr int kMaxOptionsNesting = 32;

// True when the JSON text opens more than `limit` arrays or objects inside
// each other (brackets inside strings do not count). Reads the text once.
bool JsonNestedDeeperThan(const std::string& text, int limit);

// An empty text is the empty object. Stores the message in `error` (when
// non-null) on failure and clears it on success.
bool ParseOptionsText(const std::string& text, nlohmann::json* out, std::string* error);

// Why the text is not an options object, or empty when it is.
std::string OptionsTextProblem(const std::string& text);

// Canonical text of an options object; "{}" for an empty, unparsable or
// non-object text. Never throws.
std::string CanonicalizeOptionsText(const std::string& text);

// Throws std::invalid_argument for a value that is not an object.
std::string SerializeOptionsObject(const nlohmann::json& value);
