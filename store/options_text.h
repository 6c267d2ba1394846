#pragma once
// Local canonical form of a plug-in option text until the plug-in host's own
// canonicaliser is in the tree: the compact JSON object, "{}" for anything else.
#include <string>

std::string StoreCanonicalOptions(const std::string& text);
