#pragma once
// One spelling per file: image paths are stored in this form so that equal
// files compare equal.
#include <filesystem>
#include <string>

// Weakly canonical, else absolute, else the path unchanged; as narrow text.
std::string CanonicalPathText(const std::filesystem::path& path);
