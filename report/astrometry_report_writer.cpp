/*
 * Checks a report input, draws it over the event image and publishes a PNG and a JSON file as a
 * pair. RenderAstrometryReport runs in stages that each need the one before: limits and paths,
 * image loading, value checks, lookup tables, projection, drawing, temporary files, and finally
 * links to the final names. A failed stage returns false with one message, and local objects undo
 * what was already on disk. WriteAstrometryReport wraps this and turns exceptions into messages.
 */
#include "report/astrometry_report_writer.h"

#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "astro/projection.h"
#include "report/astrometry_report_input.h"
#include "report/report_error.h"
#include "report/report_files.h"
#include "report/report_json.h"
#include "report/report_overlay.h"
#include "report/report_rules.h"
#include "report/report_writer_seams.h"
#include "imaging/codec.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kResource = "astrometry report resource limit exceeded";
constexpr const char* kValues = "invalid astrometry report values";
constexpr const char* kExists = "report output already exists";
constexpr const char* kPublishFailed = "report publish failed";
// Applies to each list and each coefficient vector on its own, not to their sum.
constexpr std::size_t kMaxElements = 100000;

// Runs before paths are resolved or the image is read, so an oversized input is refused before
// memory is spent on it.
bool WithinLimits(const AstrometryReportInput& in) {
    if (in.image_width < 128 || in.image_height < 64 || in.image_width > 16384 || in.image_height > 16384) return false;
    // Dividing avoids overflow in a 32-bit product. At height 4096 the quotient is 16384, so a
    // width of 16384 still passes; at height 4097 it is 16379 and the same width fails. The
    // minimum height above rules out a zero divisor.
    if (in.image_width > 67108864 / in.image_height) return false;
    if (in.observations.size() > kMaxElements || in.catalog_stars.size() > kMaxElements ||
        in.matches.size() > kMaxElements || in.residuals.size() > kMaxElements)
        return false;
    const SkyFitDistortion& d = in.solution.distortion;
    for (const std::vector<double>* v : {&d.params, &d.params_fwd_x, &d.params_fwd_y, &d.params_rev_x, &d.params_rev_y})
        if (v->size() > kMaxElements) return false;
    return true;
}

bool ValidStation(const AstrometryReportInput& in) {
    const StationCfg& s = in.station;
    if (!std::isfinite(in.event_time) || !(in.event_time > 0.0)) return false;
    if (!std::isfinite(s.latitude) || !std::isfinite(s.longitude) || !std::isfinite(s.altitude)) return false;
    // The longitude range admits both the -180 to 180 and the 0 to 360 convention.
    return s.latitude >= -90.0f && s.latitude <= 90.0f && s.longitude >= -360.0f && s.longitude <= 360.0f;
}

// Final names this call made; removed again when the call fails after them.
struct ReportPublication {
    // Borrowed pointers: the paths must outlive this object, so RenderAstrometryReport declares
    // them first.
    const fs::path* image = nullptr;
    const fs::path* json = nullptr;
    bool image_linked = false;
    bool json_linked = false;

    // Runs on early returns and on exceptions alike. A name is removed only while its flag is set,
    // so a file this call did not link is left alone.
    ~ReportPublication() {
        if (image_linked) RemovePublishedReportFile(*image);
        if (json_linked) RemovePublishedReportFile(*json);
    }
};

// Holds the names of the first failing link and tells which message it gets.
const char* LinkFailure(const fs::path& final_path) {
    // Looks at the path after the link has failed: a name that is there now means it was taken,
    // otherwise the link failed for some other reason.
    return ReportPathExists(final_path) ? kExists : kPublishFailed;
}

}  // namespace

bool RenderAstrometryReport(const AstrometryReportInput& input, std::string* error, const ReportWriterSeams& seams) {
    if (error) error->clear();
    if (input.event_image_path.empty()) return SetReportError(error, "invalid event image path");
    if (!WithinLimits(input)) return SetReportError(error, kResource);

    fs::path image_path;
    fs::path json_path;
    if (!ResolveReportOutputPaths(input, image_path, json_path, error)) return false;
    if (!ReportDirectoryExists(image_path) || !ReportDirectoryExists(json_path))
        return SetReportError(error, "report output directory does not exist");
    // An early test that saves the whole rendering when a name is taken. It is repeated just
    // before linking, since a file can appear in between.
    if (ReportPathExists(image_path) || ReportPathExists(json_path)) return SetReportError(error, kExists);

    ReportCanvas canvas;
    {
        // Lives in its own block so that the file's bytes are freed before drawing starts.
        std::vector<std::uint8_t> file;
        const int read = ReadFileExact(fs::path(input.event_image_path), file);
        if (read == kReadFileTooLarge) return SetReportError(error, kResource);
        if (read != kReadFileOk) return SetReportError(error, "event image load failed");
        // Comparing the header first means a file that declares another size is refused before its
        // pixels are decoded.
        switch (CheckPngHeader(file, input.image_width, input.image_height)) {
            case kPngHeaderFits:
                break;
            case kPngHeaderOtherSize:
                return SetReportError(error, "event image dimensions do not match");
            case kPngHeaderOverLimits:
                return SetReportError(error, kResource);
            default:
                return SetReportError(error, "event image header invalid");
        }
        canvas.image = DecodeImage(file.data(), file.size(), ImageFormatBgr24);
    }
    if (canvas.image.Empty()) return SetReportError(error, "event image load failed");
    // The decoded size is compared as well, because the projection centre and the drawing take the
    // input's width and height for the canvas size.
    if (canvas.image.width != std::uint64_t(input.image_width) ||
        canvas.image.height != std::uint64_t(input.image_height))
        return SetReportError(error, "event image dimensions do not match");

    if (!ValidStation(input) || !IsValidReportSolution(input.solution)) return SetReportError(error, kValues);
    if (input.matches.size() != input.residuals.size())
        return SetReportError(error, "match and residual counts differ");

    ReportTables tables;
    tables.observations.reserve(input.observations.size());
    for (const StarObservation& o : input.observations) {
        if (!IsValidObservation(o, input.image_width, input.image_height)) return SetReportError(error, kValues);
        // The table keeps pointers into the input's vector, which must not change while the tables
        // are in use. emplace gives false for an id already present, so duplicate ids are refused
        // and a match can mean only one observation.
        if (!tables.observations.emplace(o.id, &o).second) return SetReportError(error, kValues);
    }
    tables.catalog.reserve(input.catalog_stars.size());
    for (const CatalogStar& star : input.catalog_stars) {
        if (!IsValidCatalogStar(star)) return SetReportError(error, kValues);
        if (!tables.catalog.emplace(star.hr, &star).second) return SetReportError(error, kValues);
    }
    for (const StarResidual& r : input.residuals)
        if (!IsValidResidual(r)) return SetReportError(error, kValues);
    for (const AstrometryReportMatch& m : input.matches) {
        if (!IsValidReportMatch(m)) return SetReportError(error, kValues);
        // Both ids of a match must be known before anything looks them up.
        if (!tables.observations.count(m.obs_id) || !tables.catalog.count(m.catalog_id))
            return SetReportError(error, "invalid match reference");
    }

    // Refraction as the solution was fitted.
    const ProjectionContext context = SiteContext(input.station.latitude, input.station.longitude, input.event_time,
                                                  input.solution.pointing.refraction);
    if (!std::isfinite(context.jd) || !(context.jd > 0.0)) return SetReportError(error, kValues);

    const double cx = double(input.image_width) * 0.5;
    const double cy = double(input.image_height) * 0.5;
    SkyFitPointing event_pointing;
    // Moves the fitted pointing to the event time about the image centre. The result is tested
    // before use, as every star position below is computed from it.
    RotatePointingToTime(input.solution.pointing, context, cx, cy, event_pointing, &input.solution.distortion);
    if (!std::isfinite(event_pointing.ra0_rad) || !std::isfinite(event_pointing.dec0_rad) ||
        !std::isfinite(event_pointing.roll_rad))
        return SetReportError(error, "invalid projected coordinates");

    tables.projections.reserve(input.catalog_stars.size());
    for (const CatalogStar& star : input.catalog_stars) {
        ReportPoint p;
        // A star that cannot be projected is simply left out of the table. That is an error only
        // for a star some match refers to, which the next loop checks.
        if (ProjectCatalogStarToPixel(star, input.solution, event_pointing, context, cx, cy, p.x, p.y))
            tables.projections.emplace(star.hr, p);
    }
    for (const AstrometryReportMatch& m : input.matches)
        if (!tables.projections.count(m.catalog_id)) return SetReportError(error, "invalid projected coordinates");

    ReportRms rms;
    // Needs the filled projection table. The same rms object then goes to both the overlay and the
    // JSON, so picture and document show the same figures.
    if (!CheckResidualConsistency(input, tables, rms))
        return SetReportError(error, "inconsistent astrometry residuals");

    DrawReportOverlay(canvas, input, tables, event_pointing, context, rms);
    const nlohmann::json document = BuildAstrometryReportJson(input, tables.projections, rms);
    const std::vector<std::uint8_t> png = EncodeReportPng(canvas);
    // Done with once encoded: the files are written without it.
    canvas.image.Release();
    if (png.empty()) return SetReportError(error, "report image write failed");
    const std::string text = SerializeReportJson(document);
    // Measured on the serialized text, before any temporary file is created.
    if (text.size() > kReportMaxFileBytes) return SetReportError(error, kResource);

    // Declared in this order so that the JSON temporary goes first on exit.
    TemporaryReportFile image_temp;
    TemporaryReportFile json_temp;
    // Both temporaries are created before either is written, so a failure here leaves no final
    // name behind.
    if (!CreateReportTemporary(image_temp, image_path, seams.temporary_name))
        return SetReportError(error, "report image write failed");
    if (!CreateReportTemporary(json_temp, json_path, seams.temporary_name))
        return SetReportError(error, "report JSON write failed");
    if (!WriteReportBytes(image_temp, png.data(), png.size()))
        return SetReportError(error, "report image write failed");
    if (!WriteReportBytes(json_temp, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
        return SetReportError(error, "report JSON write failed");
    // The last check while nothing is visible under the final names.
    if (!VerifyReportTemporaries(image_temp, json_temp, png, text, document, input.image_width, input.image_height))
        return SetReportError(error, "temporary report validation failed");

    if (ReportPathExists(image_path) || ReportPathExists(json_path)) return SetReportError(error, kExists);
    // Declared after the temporaries, so on failure it is destroyed first and the published names
    // go before the temporary ones.
    ReportPublication publication{&image_path, &json_path};
    if (!LinkReportFile(image_temp, image_path)) return SetReportError(error, LinkFailure(image_path));
    // Set only once the link exists; setting it earlier would let the destructor remove another
    // writer's file.
    publication.image_linked = true;
    // Called at the moment when the image is published and the JSON is not.
    if (seams.between_links) seams.between_links();
    if (!LinkReportFile(json_temp, json_path)) return SetReportError(error, LinkFailure(json_path));
    publication.json_linked = true;
    // From here to the folder sync both flags are still set, so a failure withdraws both files
    // even though they were linked.
    if (!RemoveTemporaryReportFile(image_temp) || !RemoveTemporaryReportFile(json_temp))
        return SetReportError(error, kPublishFailed);
    if (!SyncReportFolder(image_path) || !SyncReportFolder(json_path)) return SetReportError(error, kPublishFailed);
    // The point of commitment: with the flags cleared, the destructor leaves the files in place.
    publication.image_linked = false;
    publication.json_linked = false;
    return true;
}

bool WriteAstrometryReport(const AstrometryReportInput& input, std::string* error, const ReportWriterSeams& seams) {
    try {
        return RenderAstrometryReport(input, error, seams);
    } catch (const std::bad_alloc&) {
        return SetReportError(error, kResource);
    } catch (const std::length_error&) {
        return SetReportError(error, kResource);
    } catch (...) {
        return SetReportError(error, "astrometry report failed");
    }
}

bool WriteAstrometryReport(const AstrometryReportInput& input, std::string* error) {
    return WriteAstrometryReport(input, error, ReportWriterSeams{});
}
