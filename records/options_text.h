#pragma once
// The JSON option text a camera's configuration carries for its plug-in. An
// options text is one JSON object; its canonical form is the compact text
// with keys in byte order and non-ASCII characters written as they are.
#include <string>

#include <nlohmann/json_fwd.hpp>

// An empty text is the empty object. Stores the message in `error` (when
// non-null) on failure and clears it on success.
bool ParseOptionsText(const std::string& text, nlohmann::json* out, std::string* error);

// Canonical text of an options object; "{}" for an empty, unparsable or
// non-object text. Never throws.
std::string CanonicalizeOptionsText(const std::string& text);

// Throws std::invalid_argument for a value that is not an object.
std::string SerializeOptionsObject(const nlohmann::json& value);
