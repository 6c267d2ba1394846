/*
 * Derives the two report names from the event image path and brings path texts into canonical
 * form, ending with a purely lexical cleanup.
 */
#include "report/astrometry_report_input.h"

#include <filesystem>

#include "store/canonical_path.h"

namespace fs = std::filesystem;

std::pair<std::string, std::string> AstrometryReportPaths(const AstrometryReportInput& input) {
    fs::path stem = fs::path(input.event_image_path);
    // extension() already has none for ".", "..", ".name" and names without a dot.
    if (stem.has_filename() && !stem.extension().empty()) stem.replace_extension();
    // Only the last extension is gone: x.01.png leaves x.01 and gives x.01.astrometry.png.
    const std::string base = stem.string();
    return {base + ".astrometry.png", base + ".astrometry.json"};
}

std::string CanonicalNarrowPath(const std::string& path_text) {
    return fs::path(CanonicalPathText(fs::path(path_text))).lexically_normal().string();
}
