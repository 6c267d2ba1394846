/*
 * Turns a stored candidate row into a report input record. The row's plain fields are checked
 * first, then paths and identity are set, and last the solution and details texts are parsed into
 * the record. Parsing steps signal trouble by throwing, and the single catch in the builder turns
 * whatever arrives into one error code. Values are converted but not judged for plausibility or
 * matched against one another here.
 */
#include "report/report_input_builder.h"

#include <cstddef>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/candidate_solution.h"
#include "report/strict_json.h"

using nlohmann::json;

namespace {

// Applies to one array at a time: element 100000 is accepted and the next one throws.
constexpr std::size_t kMaxArrayElements = 100000;

bool Fail(std::string* error, const char* reason) {
    if (error) *error = reason;
    return false;
}

// Parses with every array held to the element limit as it is read, so that
// a hostile text cannot make the parser build a huge list first.
json ParseDetails(const std::string& text) {
    // Objects are stacked too, so that a value inside an object is not counted towards the array
    // around it.
    std::vector<std::pair<bool, std::size_t>> open;  // (is array, elements so far)
    // Counts one element for the innermost open container if that is an array. For [[1,2],3] the
    // outer array reaches 2 and the inner one 2.
    auto count_element = [&open]() {
        if (!open.empty() && open.back().first && ++open.back().second > kMaxArrayElements)
            throw std::length_error("details array too long");
    };
    const json::parser_callback_t limit = [&](int, json::parse_event_t event, json&) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                // Counted before the push, because the new container is itself an element of its
                // parent.
                count_element();
                open.emplace_back(event == json::parse_event_t::array_start, 0);
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!open.empty()) open.pop_back();
                break;
            case json::parse_event_t::value:
                count_element();
                break;
            case json::parse_event_t::key:
                break;
        }
        // True keeps the parsed item; false would drop it from the result.
        return true;
    };
    // Exceptions are on, so malformed text throws, and comments in the text count as malformed.
    return json::parse(text, limit, true, false);
}

// A missing key throws as well. The type test matters because an object can be looped over just
// like an array. The reference points into doc, which must outlive it.
const json& ArrayAt(const json& doc, const char* key) {
    const json& array = doc.at(key);
    if (!array.is_array()) throw std::invalid_argument(std::string(key) + " is not an array");
    return array;
}

// All three arrays are looked up before anything is appended, so a missing one leaves the lists
// empty.
void ReadDetails(const std::string& text, AstrometryReportInput& out) {
    const json doc = ParseDetails(text);
    const json& observations = ArrayAt(doc, "observations");
    const json& catalog = ArrayAt(doc, "catalog");
    const json& matches = ArrayAt(doc, "matches");
    out.observations.reserve(observations.size());
    for (const json& e : observations) {
        StarObservation o;
        o.id = StrictInt32(e, "id");
        o.x = e.at("x").get<double>();
        o.y = e.at("y").get<double>();
        o.raw_x = e.at("raw_x").get<double>();
        o.raw_y = e.at("raw_y").get<double>();
        o.flux = e.at("flux").get<double>();
        // The one optional number: absent gives 0.0, while a null still throws.
        o.peak = e.contains("peak") ? e.at("peak").get<double>() : 0.0;
        o.fwhm = e.at("fwhm").get<double>();
        o.snr = e.at("snr").get<double>();
        o.quality = StrictFloat(e, "quality");
        // These three are fixed here and not read from the text.
        o.manual = true;
        o.locked = false;
        o.mag = 99.0;
        out.observations.push_back(o);
    }
    out.catalog_stars.reserve(catalog.size());
    for (const json& e : catalog) {
        CatalogStar star;
        // The text's "id" lands in hr, the key by which a match's catalog_id finds its star.
        star.hr = StrictInt32(e, "id");
        star.name = e.at("name").get<std::string>();
        star.ra_rad = e.at("ra").get<double>();
        star.dec_rad = e.at("dec").get<double>();
        star.vmag = StrictFloat(e, "mag");
        star.bv = StrictFloat(e, "bv");
        star.rgb = StrictUint32(e, "color");
        out.catalog_stars.push_back(std::move(star));
    }
    out.matches.reserve(matches.size());
    out.residuals.reserve(matches.size());
    for (const json& e : matches) {
        AstrometryReportMatch m;
        m.obs_id = StrictInt32(e, "obs_id");
        m.catalog_id = StrictInt32(e, "catalog_id");
        m.weight = e.at("weight").get<double>();
        m.residual_px = e.at("residual_px").get<double>();
        m.residual_arcsec = e.at("residual_arcsec").get<double>();
        // Built in the same pass as the match, so both lists keep the same length and order; later
        // code pairs them by index. The two error sizes are copied from the match, so they agree
        // exactly.
        StarResidual r;
        r.dx = e.at("residual_dx").get<double>();
        r.dy = e.at("residual_dy").get<double>();
        r.radial_err_px = m.residual_px;
        r.angular_err_arcsec = m.residual_arcsec;
        out.matches.push_back(m);
        out.residuals.push_back(r);
    }
}

}  // namespace

bool BuildAstrometryReportInput(const StationCfg& station, const CameraAutoCalibrationCandidate& candidate,
                                int night_id, const std::string& root_fingerprint, AstrometryReportInput* out,
                                std::string* error) {
    // The null test comes first, and the whole check runs before out is reset.
    if (!out || night_id < 0 || candidate.id < 0 || candidate.night_id != night_id || candidate.image_path.empty() ||
        candidate.image_width <= 0 || candidate.image_height <= 0 || root_fingerprint.empty())
        return Fail(error, "report_input_mismatch");
    *out = AstrometryReportInput{};
    try {
        out->event_image_path = CanonicalNarrowPath(candidate.image_path);
        // Called while the event path is set and both report paths are still empty, so this order
        // must stay.
        const auto paths = AstrometryReportPaths(*out);
        out->report_image_path = CanonicalNarrowPath(paths.first);
        out->report_json_path = CanonicalNarrowPath(paths.second);
        // Night 12, candidate 7 and fingerprint "ab" give event-recalibration-v1:12:7:ab.
        out->report_identity = "event-recalibration-v1:" + std::to_string(night_id) + ":" +
                               std::to_string(candidate.id) + ":" + root_fingerprint;
        out->image_width = candidate.image_width;
        out->image_height = candidate.image_height;
        out->event_time = candidate.event_time;
        out->station = station;
        out->solution = ParseCandidateSolution(candidate.solution_json);
        ReadDetails(candidate.details_json, *out);
    } catch (...) {
        // By now out has been reset and may be partly filled; callers must discard it.
        return Fail(error, "report_input_invalid");
    }
    // Clears a message left from an earlier call.
    if (error) error->clear();
    return true;
}
