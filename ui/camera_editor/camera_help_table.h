#pragma once
// Bilingual help of every camera-editor field, keyed by its English label.
#include <cstddef>
#include <string_view>

struct CameraHelpRow {
    std::string_view key;
    std::string_view english;
    std::string_view chinese;
};

extern const CameraHelpRow CameraHelpTable[];
extern const size_t CameraHelpTableSize;

// The help of the row whose key equals `key` exactly: Chinese for language
// 1, else English; an empty view when no row has that key.
std::string_view LookupCameraHelp(std::string_view key, int language);
