/*
 * Builds the report document, turns it into text and checks both temporary files against what was
 * meant to be written. The check needs the same document and the same text that were produced
 * here, since it compares the file with the text and the parsed text with the document. Missing
 * projections and bad UTF-8 surface as exceptions while building and serializing, but as false in
 * the check.
 */
#include "report/report_json.h"

#include <filesystem>

#include "report/astrometry_report_input.h"
#include "report/report_files.h"
#include "report/report_temporary.h"

using nlohmann::json;

// Needs residuals at least as long as matches, as they are read by the same index. A match whose
// star has no projection makes at() throw.
json BuildAstrometryReportJson(const AstrometryReportInput& input,
                               const std::unordered_map<std::int32_t, ReportPoint>& projections, const ReportRms& rms) {
    json matches = json::array();
    json residuals = json::array();
    for (std::size_t i = 0; i < input.matches.size(); ++i) {
        const AstrometryReportMatch& m = input.matches[i];
        const StarResidual& r = input.residuals[i];
        const ReportPoint& q = projections.at(m.catalog_id);
        residuals.push_back({{"angular_error_arcsec", r.angular_err_arcsec},
                             {"dx", r.dx},
                             {"dy", r.dy},
                             {"radial_error_px", r.radial_err_px}});
        // The residual's dx and dy are repeated here so that a match can be read alone; the
        // catalogue position comes from the projections.
        matches.push_back({{"catalog_id", m.catalog_id},
                           {"catalog_x", q.x},
                           {"catalog_y", q.y},
                           {"dx", r.dx},
                           {"dy", r.dy},
                           {"observation_id", m.obs_id},
                           {"residual_arcsec", m.residual_arcsec},
                           {"residual_px", m.residual_px},
                           {"weight", m.weight}});
    }
    json doc = json::object();
    doc["center"] = {{"dec_rad", input.solution.pointing.dec0_rad}, {"ra_rad", input.solution.pointing.ra0_rad}};
    // Normalized, so a relative input does not leave the document dependent on the working
    // directory.
    doc["event_image_path"] = NormalizeReportPath(std::filesystem::path(input.event_image_path)).string();
    doc["event_time"] = input.event_time;
    doc["image_height"] = input.image_height;
    doc["image_width"] = input.image_width;
    doc["match_count"] = static_cast<std::uint64_t>(input.matches.size());
    doc["matches"] = std::move(matches);
    doc["report_identity"] = input.report_identity;
    doc["residuals"] = std::move(residuals);
    doc["rms"] = {{"arcsec", rms.arcsec}, {"px", rms.px}};
    doc["roll_rad"] = input.solution.pointing.roll_rad;
    // The solution's own figures, kept apart from the "rms" passed in by the caller.
    doc["solution_rms"] = {{"arcsec", input.solution.rms_arcsec}, {"px", input.solution.rms_px}};
    return doc;
}

std::string SerializeReportJson(const json& document) {
    // Characters beyond ASCII are written as they are, not as escapes.
    std::string text = document.dump(2, ' ', false, json::error_handler_t::strict);
    text.push_back('\n');
    return text;
}

// Every exception counts as a failed check, including one from parsing.
bool VerifyReportTemporaries(const TemporaryReportFile& image, const TemporaryReportFile& json_file,
                             const std::vector<std::uint8_t>& png_bytes, const std::string& json_text,
                             const json& document, std::int32_t width, std::int32_t height) {
    try {
        // Compared piece by piece, so the check holds no second copy of either file.
        if (!TemporaryHoldsExactly(image, png_bytes.data(), png_bytes.size())) return false;
        // The file holds exactly the bytes the encoder made, so its header
        // tells the size without decoding the picture a second time.
        if (CheckPngHeader(png_bytes, width, height) != kPngHeaderFits) return false;
        if (!TemporaryHoldsExactly(json_file, reinterpret_cast<const std::uint8_t*>(json_text.data()),
                                   json_text.size()))
            return false;
        // Finite numbers survive the round trip unchanged. A NaN or infinity is dumped as null, so
        // it differs from the document here and fails.
        const json parsed = json::parse(json_text, nullptr, true, false);
        if (parsed != document || !parsed.is_object()) return false;
        // Equality cannot notice a key the document itself lacks, hence this list.
        for (const char* key : {"report_identity", "event_time", "event_image_path", "center", "roll_rad",
                                "match_count", "rms", "residuals", "matches"})
            if (!parsed.contains(key)) return false;
        return true;
    } catch (...) {
        return false;
    }
}
