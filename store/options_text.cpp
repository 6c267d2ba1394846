/*
 * Reparses an option text without throwing; objects are rewritten with sorted keys, so key order
 * makes no difference.
 */
#include "store/options_text.h"

#include <nlohmann/json.hpp>

std::string StoreCanonicalOptions(const std::string& text)
{
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return "{}";
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
