/*
 * Reads a JSON member as a double first and narrows it afterwards, so a value that does not fit
 * throws instead of wrapping. A missing key or a wrong type throws as well, from the JSON library.
 */
#include "report/strict_json.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// The value as a double when it is a number or a boolean; the JSON
// library's type error otherwise.
double NumericValue(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    // is_number_integer() is also true for unsigned values, and those above the int64 range need
    // the uint64 read below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return double(value.get<std::int64_t>());
    if (value.is_number_unsigned()) return double(value.get<std::uint64_t>());
    return value.get<double>();
}

double InRange(const nlohmann::json& object, const char* key, double low, double high) {
    // Cutting the fraction before the check lets 4294967295.7 pass as 4294967295 and -0.5 as 0;
    // the negated test also rejects NaN.
    const double v = std::trunc(NumericValue(object.at(key)));
    if (!(v >= low && v <= high)) throw std::out_of_range(std::string(key) + " out of range");
    return v;
}

}  // namespace

std::int32_t StrictInt32(const nlohmann::json& object, const char* key) {
    return static_cast<std::int32_t>(
        InRange(object, key, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t StrictUint32(const nlohmann::json& object, const char* key) {
    return static_cast<std::uint32_t>(InRange(object, key, 0.0, std::numeric_limits<std::uint32_t>::max()));
}

float StrictFloat(const nlohmann::json& object, const char* key) {
    const double v = NumericValue(object.at(key));
    // Checked before the cast, since converting a double beyond the float range is undefined.
    if (std::fabs(v) > double(std::numeric_limits<float>::max()))
        throw std::out_of_range(std::string(key) + " out of range");
    return static_cast<float>(v);
}
