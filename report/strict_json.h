#pragma once
// Strict reads of stored JSON values: the key must be there with a number
// (or a boolean where noted); integers are range-checked before narrowing.
#include <cstdint>

#include <nlohmann/json.hpp>

// Numbers and booleans (1/0); fractions cut toward zero.
std::int32_t StrictInt32(const nlohmann::json& object, const char* key);
std::uint32_t StrictUint32(const nlohmann::json& object, const char* key);
// Numbers and booleans (1/0) that fit a float.
float StrictFloat(const nlohmann::json& object, const char* key);
