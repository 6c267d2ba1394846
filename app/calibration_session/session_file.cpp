/*
 * Writes a calibration session to a JSON file and reads one back, checking the content before
 * anything is replaced. Export makes sure that every match finds its two stars, builds the whole
 * document, refuses non-finite numbers and only then writes. Reading fills a separate record in a
 * fixed order, as later steps need the size, context and ids of earlier ones. AdoptDebugSession
 * moves that record into the session, and ImportDebugSession chains the two. Inner steps report
 * through Fail or throw; ExportDebugSession and ReadDebugSession turn exceptions into error text.
 */
#include "app/calibration_session/session_file.h"

#include <cerrno>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <sstream>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/camera_threads.h"
#include "astro/skyfit_json.h"
#include "imaging/image_helpers.h"
#include "platform/replace_file.h"
#include "records/error_out.h"
#include "store/stored_refraction.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Export writes this and import demands it, so a changed value makes existing files unreadable.
constexpr const char* kKind = "skyfit_debug_session";
constexpr const char* kOldFormat = "旧格式 JSON 不完整，缺少 image_info/proj_ctx/catalog_stars，无法恢复调试会话";

// Far above any session the page writes (a few megabytes at most).
constexpr off_t kMaxSessionFileBytes = 64 * 1024 * 1024;

// The whole file, when it is a regular file of bounded size. Opened without
// blocking, so that a FIFO or a device named here cannot hold the caller.
bool ReadSessionText(const std::string& path, std::string& text, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(error, "open failed");
    // Closes the descriptor on whichever return is taken below.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file that is checked is also the one
    // that is read, even if the path is replaced in between.
    if (::fstat(fd, &st) != 0) return Fail(error, "open failed");
    if (!S_ISREG(st.st_mode)) return Fail(error, "not a regular file");
    if (st.st_size > kMaxSessionFileBytes) return Fail(error, "file too large");
    // The size at this moment bounds the read: bytes appended later are left out, and a file that
    // shrinks is cut to what arrived.
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
        // One call may deliver fewer bytes than asked for, so each part lands at offset done:
        // after 4096 of 10000 bytes the next call asks for 5904. A call interrupted by a signal is
        // simply repeated.
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(error, "read failed");
        if (n == 0) break;  // shortened while read
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return true;
}

// ---- writing

json ObservationJson(const StarObservation& o) {
    json j = json::object();
    j["id"] = o.id;
    j["x"] = o.x;
    j["y"] = o.y;
    j["raw_x"] = o.raw_x;
    j["raw_y"] = o.raw_y;
    j["flux"] = o.flux;
    j["peak"] = o.peak;
    j["fwhm"] = o.fwhm;
    j["snr"] = o.snr;
    j["manual"] = o.manual;
    j["locked"] = o.locked;
    j["quality"] = static_cast<double>(o.quality);
    j["mag"] = o.mag;
    return j;
}

json CatalogStarJson(const CatalogStar& s) {
    json j = json::object();
    // The star's hr number becomes its id in the file; the cat_id of a match refers to this value.
    j["id"] = s.hr;
    j["name"] = s.name;
    j["ra_rad"] = s.ra_rad;
    j["dec_rad"] = s.dec_rad;
    j["mag"] = static_cast<double>(s.vmag);
    j["bv"] = static_cast<double>(s.bv);
    j["color"] = s.rgb;
    return j;
}

json ResidualJson(const StarResidual& r) {
    json j = json::object();
    j["dx"] = r.dx;
    j["dy"] = r.dy;
    j["radial_err_px"] = r.radial_err_px;
    j["angular_err_arcsec"] = r.angular_err_arcsec;
    return j;
}

// The id of the selected running camera, when it has one.
bool SelectedCameraId(std::int32_t index, std::int32_t& id) {
    // An index outside the list, an empty slot and a negative id all give false; the document then
    // carries no camera_id, and an import keeps the camera chosen at that time.
    if (index < 0 || static_cast<std::size_t>(index) >= RuntimeCameras.size()) return false;
    const auto& camera = RuntimeCameras[static_cast<std::size_t>(index)];
    if (!camera || camera->Config().id < 0) return false;
    id = camera->Config().id;
    return true;
}

// The stars come as their own list because WriteSession may have added matched stars that the
// session's list lacks.
json BuildDocument(const CalibrationPageState& s, const std::vector<CatalogStar>& stars) {
    json image = json::object();
    image["source"] = s.source;
    // A fixed value, as WriteSession has already refused sessions whose source is not an image
    // file.
    image["src_type"] = "file";
    image["width"] = s.width;
    image["height"] = s.height;
    image["timestamp_unix"] = s.timestamp_unix;

    json settings = json::object();
    settings["fov_radius_deg"] = s.fov_radius_deg;
    settings["max_catalog_mag"] = static_cast<double>(s.max_catalog_mag);

    json guess = json::object();
    guess["fov_horiz_deg"] = s.fov_horiz_deg;
    guess["az_deg"] = s.az_deg;
    guess["el_deg"] = s.el_deg;
    // Without an observation time the image's own time is written, so the reader, which requires
    // this key, still finds a number.
    guess["obs_time_unix"] = s.obs_time_unix > 0.0 ? s.obs_time_unix : s.timestamp_unix;
    guess["has_initial_guess"] = s.has_initial_guess;

    json context = json::object();
    context["lat_rad"] = s.proj_ctx.lat_rad;
    context["lon_rad"] = s.proj_ctx.lon_rad;
    context["jd"] = s.proj_ctx.jd;
    context["refraction"] = s.proj_ctx.refraction;

    json observations = json::array();
    for (const StarObservation& o : s.observations) observations.push_back(ObservationJson(o));
    json catalog = json::array();
    for (const CatalogStar& star : stars) catalog.push_back(CatalogStarJson(star));
    json matches = json::array();
    // The residual values held in the match itself are left out. After an import they are 0, and
    // the separate residuals list carries the figures.
    for (const StarMatch& m : s.matches)
        matches.push_back({{"obs_id", m.obs_id}, {"cat_id", m.cat_id}, {"weight", m.weight}});
    json residuals = json::array();
    for (const StarResidual& r : s.residuals) residuals.push_back(ResidualJson(r));

    json meta = json::object();
    meta["next_obs_id"] = s.next_obs_id;
    meta["next_match_id"] = s.next_match_id;
    std::int32_t camera_id = -1;
    if (SelectedCameraId(s.camera_index, camera_id)) meta["camera_id"] = camera_id;

    json root = json::object();
    root["kind"] = kKind;
    // CheckKind accepts this version alone, so the two have to change together.
    root["version"] = 2;
    root["image_info"] = std::move(image);
    root["catalog_settings"] = std::move(settings);
    root["initial_guess"] = std::move(guess);
    root["proj_ctx"] = std::move(context);
    root["solution"] = WriteSolutionJson(s.solution);
    root["observations"] = std::move(observations);
    root["catalog_stars"] = std::move(catalog);
    root["matches"] = std::move(matches);
    root["residuals"] = std::move(residuals);
    root["session_meta"] = std::move(meta);
    return root;
}

// JSON pointers write ~ as ~0 and / as ~1, so the key a/b~ is appended as /a~1b~0. Going character
// by character keeps an escape from being escaped again.
void AppendPointerToken(std::string& pointer, const std::string& key) {
    pointer.push_back('/');
    for (char c : key) {
        if (c == '~') {
            pointer.append("~0");
        } else if (c == '/') {
            pointer.append("~1");
        } else {
            pointer.push_back(c);
        }
    }
}

// The first non-finite number in document order; `pointer` ends as its JSON
// pointer. The library would write it as null, which no reader accepts.
bool FindNonFinite(const json& value, std::string& pointer) {
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    // A hit returns at once and leaves the path standing. Otherwise the path is cut back to this
    // length before the next child: /observations/0/flux shrinks to /observations/0 before the
    // next key is added.
    const std::size_t length = pointer.size();
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            AppendPointerToken(pointer, it.key());
            if (FindNonFinite(it.value(), pointer)) return true;
            pointer.resize(length);
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            AppendPointerToken(pointer, std::to_string(i));
            if (FindNonFinite(value[i], pointer)) return true;
            pointer.resize(length);
        }
    }
    return false;
}

bool WriteSession(const CalibrationPageState& s, const std::string& path, std::string* error) {
    // The refusals here mirror what the reader demands, so that an exported file is not turned
    // down later for its source, size or residual count.
    if (s.source.empty()) return Fail(error, "no image source");
    if (s.src_type != 1) return Fail(error, "debug session export only supports file sources");
    if (s.width <= 0 || s.height <= 0) return Fail(error, "invalid image size");
    if (!s.residuals.empty() && s.residuals.size() != s.matches.size()) {
        return Fail(error, "residual count does not match matches");
    }
    // Sets of ids let each match be checked without walking through the lists again.
    std::unordered_set<std::int32_t> observation_ids;
    for (const StarObservation& o : s.observations) observation_ids.insert(o.id);
    // A copy, because stars that a match needs are appended below while the session stays const.
    std::vector<CatalogStar> stars = s.catalog_stars;
    std::unordered_set<std::int32_t> star_ids;
    for (const CatalogStar& star : stars) star_ids.insert(star.hr);
    for (const StarMatch& m : s.matches) {
        if (!observation_ids.count(m.obs_id)) return Fail(error, "match references missing observation");
        if (star_ids.count(m.cat_id)) continue;
        // A matched star may be missing from the session's list but present in the loaded
        // catalogue. It is then added to the file, since the reader refuses a match to an unknown
        // star. Recording its id stops a second match from adding it again, which the reader would
        // refuse as a duplicate.
        const CatalogStar* found = FindCatalogStar(s.catalog, m.cat_id);
        if (!found) return Fail(error, "match references missing catalog star");
        stars.push_back(*found);
        star_ids.insert(m.cat_id);
    }
    const json document = BuildDocument(s, stars);
    std::string where;
    // The path found names the exact value, for example /solution/rms_px.
    if (FindNonFinite(document, where)) return Fail(error, "non-finite value at " + where);
    // Serialised whole before anything is opened: a refused text (invalid
    // UTF-8) touches no file.
    const std::string text = document.dump(2) + "\n";
    const platform::ReplaceFileResult written =
        platform::ReplaceFile(fs::path(path), text.data(), text.size(), platform::FileAccess::kOwnerOnly);
    switch (written.status) {
        case platform::ReplaceFileStatus::kReplaced:
            return true;
        case platform::ReplaceFileStatus::kOpenFailed:
            return Fail(error, "open failed");
        case platform::ReplaceFileStatus::kWriteFailed:
        case platform::ReplaceFileStatus::kRenameFailed:
            return Fail(error, "write failed");
    }
    // Covers a status outside the cases above, so that each path returns a result.
    return Fail(error, "write failed");
}

// ---- reading

// A required integer: absent raises the library's error naming the key.
std::int32_t RequiredInt32(const json& object, const char* key) {
    (void)object.at(key);
    // The key is known to exist here, so the 0 cannot stand in for a missing one.
    return ReadInt32Json(object, key, 0);
}

// A single-precision field, range-checked before it is narrowed.
float ReadFloat(const json& object, const char* key, float fallback, bool required) {
    // The range is tested on the double because narrowing a value beyond the float range is
    // undefined behaviour: 1e39 is refused, as the largest float is about 3.4e38.
    const double d = required ? object.at(key).get<double>() : object.value(key, static_cast<double>(fallback));
    if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
        // Raised as the library's own exception type, so that ReadDebugSession reports it with the
        // same prefix as other JSON faults.
        throw json::out_of_range::create(406, std::string("value of key \"") + key + "\" is out of range", &object);
    }
    return static_cast<float>(d);
}

// Checks the root's kind and version; false with the text in `error`.
bool CheckKind(const json& root, std::string* error) {
    const std::int32_t version = ReadInt32Json(root, "version", 0);
    // A file without a kind is called old when it states version 1 or holds observations or
    // matches; any other file is merely told that the kind is missing.
    if (!root.contains("kind")) {
        if (version == 1 || root.contains("observations") || root.contains("matches")) return Fail(error, kOldFormat);
        return Fail(error, "missing kind");
    }
    if (root.at("kind").get<std::string>() != kKind) return Fail(error, "unsupported JSON kind");
    if (version == 1) return Fail(error, kOldFormat);
    if (version != 2) return Fail(error, "unsupported JSON version");
    return true;
}

// The image named by the file: a regular file (a FIFO would block the
// interface) that loads with the stated size.
bool CheckImage(const DebugSessionFile& r, std::string* error) {
    std::error_code ec;
    // The form with an error code gives false instead of throwing when the path cannot be
    // examined.
    if (!fs::is_regular_file(fs::path(r.source), ec)) return Fail(error, "image file not found or unreadable");
    Image image;
    // The image is decoded to prove that it loads and to learn its size; its pixels are dropped on
    // return.
    if (!LoadImageFile(r.source, ImageFormatBgr24, image) || image.Empty()) {
        return Fail(error, "image file not found or unreadable");
    }
    // ReadSessionFile has refused sizes of 0 or less before this call, so the casts cannot turn a
    // negative number into a huge one.
    if (image.width != static_cast<std::uint64_t>(r.width) || image.height != static_cast<std::uint64_t>(r.height)) {
        return Fail(error, "image dimensions do not match JSON");
    }
    return true;
}

void ReadSettings(const json& root, DebugSessionFile& r) {
    // Keys read with at() must exist, and a missing one ends the import by exception. Only
    // has_initial_guess and refraction have a default here.
    const json& settings = root.at("catalog_settings");
    r.radius_deg = settings.at("fov_radius_deg").get<double>();
    r.mag_limit = ReadFloat(settings, "max_catalog_mag", 0.0f, true);
    const json& guess = root.at("initial_guess");
    r.az_deg = guess.at("az_deg").get<double>();
    r.el_deg = guess.at("el_deg").get<double>();
    r.fov_deg = guess.at("fov_horiz_deg").get<double>();
    r.has_guess = guess.value("has_initial_guess", false);
    r.obs_time = guess.at("obs_time_unix").get<double>();
    const json& context = root.at("proj_ctx");
    r.context.jd = context.at("jd").get<double>();
    r.context.lat_rad = context.at("lat_rad").get<double>();
    r.context.lon_rad = context.at("lon_rad").get<double>();
    r.context.refraction = context.value("refraction", true);
}

void ReadSolution(const json& root, DebugSessionFile& r) {
    const json& o = root.at("solution");
    SkyFitSolution& s = r.solution;
    const json& pointing = o.at("pointing");
    // The distortion is read first because the pointing is read with it, together with the context
    // that ReadSettings has filled and the image centre.
    ReadDistortionJson(s.distortion, o.at("distortion"));
    ReadPointingJson(s.pointing, pointing, &r.context, r.width * 0.5, r.height * 0.5, &s.distortion);
    // From here on the values are optional. A missing converged reads as false, and
    // SaveSkyFitCalibration then refuses the session.
    s.color_term = o.value("color_term", 0.0);
    s.converged = o.value("converged", false);
    s.gamma_est = o.value("gamma_est", 1.0);
    s.inliers = ReadInt32Json(o, "inliers", 0);
    s.mag_lev = o.value("mag_lev", 0.0);
    s.mag_lev_stddev = o.value("mag_lev_stddev", 0.0);
    s.photom_valid = o.value("photom_valid", false);
    s.rms_arcsec = o.value("rms_arcsec", 0.0);
    s.rms_px = o.value("rms_px", 0.0);
    s.total = ReadInt32Json(o, "total", 0);
    s.vignetting_coeff = o.value("vignetting_coeff", 0.001);
}

bool ReadLists(const json& root, DebugSessionFile& r, std::string* error) {
    // Observations and stars are read before the matches, so that both ids of a match can be
    // checked against complete sets.
    std::unordered_set<std::int32_t> observation_ids;
    for (const json& e : root.at("observations")) {
        StarObservation o;
        o.id = RequiredInt32(e, "id");
        o.x = e.at("x").get<double>();
        o.y = e.at("y").get<double>();
        o.raw_x = e.at("raw_x").get<double>();
        o.raw_y = e.at("raw_y").get<double>();
        o.flux = e.at("flux").get<double>();
        o.fwhm = e.at("fwhm").get<double>();
        o.snr = e.at("snr").get<double>();
        o.peak = e.value("peak", 0.0);
        o.manual = e.value("manual", true);
        o.locked = e.value("locked", false);
        o.quality = ReadFloat(e, "quality", 0.0f, false);
        o.mag = e.value("mag", 99.0);
        // The insert reports false for an id already seen; with two stars under one id, a match
        // could not tell which one it means.
        if (!observation_ids.insert(o.id).second) return Fail(error, "duplicate observation id");
        r.observations.push_back(o);
    }
    std::unordered_set<std::int32_t> star_ids;
    for (const json& e : root.at("catalog_stars")) {
        CatalogStar s;
        s.hr = RequiredInt32(e, "id");
        s.name = e.value("name", std::string());
        s.ra_rad = e.at("ra_rad").get<double>();
        s.dec_rad = e.at("dec_rad").get<double>();
        s.vmag = ReadFloat(e, "mag", 99.0f, false);
        s.bv = ReadFloat(e, "bv", 99.0f, false);
        s.rgb = ReadUint32Json(e, "color", 0xffffffffu);
        if (!star_ids.insert(s.hr).second) return Fail(error, "duplicate catalog star id");
        r.stars.push_back(std::move(s));
    }
    const json& matches = root.at("matches");
    // The check for each match below would refuse this as well; testing here names the real cause,
    // the absent star list.
    if (r.stars.empty() && !matches.empty()) return Fail(error, "missing catalog_stars");
    for (const json& e : matches) {
        // The last two values, the match's own residuals, stay 0, as the file keeps residuals in a
        // list of their own.
        StarMatch m{-1, -1, 1.0, 0.0, 0.0};
        m.obs_id = RequiredInt32(e, "obs_id");
        m.cat_id = RequiredInt32(e, "cat_id");
        m.weight = e.value("weight", 1.0);
        if (!observation_ids.count(m.obs_id)) return Fail(error, "match references unknown observation");
        if (!star_ids.count(m.cat_id)) return Fail(error, "match references unknown catalog star");
        r.matches.push_back(m);
    }
    if (root.contains("residuals")) {
        const json& residuals = root.at("residuals");
        if (!residuals.is_array()) return Fail(error, "residuals must be an array");
        // A missing or empty list is accepted. Otherwise there must be one residual per match:
        // three matches with two residuals are refused, since they are paired by position.
        if (!residuals.empty() && residuals.size() != r.matches.size()) {
            return Fail(error, "residual count does not match matches");
        }
        for (const json& e : residuals) {
            StarResidual res{};
            res.angular_err_arcsec = e.value("angular_err_arcsec", 0.0);
            res.dx = e.value("dx", 0.0);
            res.dy = e.value("dy", 0.0);
            res.radial_err_px = e.value("radial_err_px", 0.0);
            r.residuals.push_back(res);
        }
    }
    return true;
}

void ReadMeta(const json& root, DebugSessionFile& r) {
    const json& meta = root.at("session_meta");
    // Missing or too small, it is raised above every id when the session is adopted.
    r.next_obs_id = ReadInt32Json(meta, "next_obs_id", 1);
    r.next_match_number = ReadInt32Json(meta, "next_match_id", 1);
    // A number below 1 is rebuilt from the matches, so 12 of them give 13; the minimum keeps the
    // result within 32 bits. This needs ReadLists to have run before.
    if (r.next_match_number < 1) {
        r.next_match_number = static_cast<std::int32_t>(
            std::min<std::size_t>(r.matches.size() + 1, std::numeric_limits<std::int32_t>::max()));
    }
    // Read before anything is adopted, so that a bad id changes nothing.
    r.has_camera = meta.contains("camera_id");
    if (r.has_camera) r.camera_id = ReadInt32Json(meta, "camera_id", -1);
}

bool ReadSessionFile(const std::string& path, DebugSessionFile& r, std::string* error) {
    std::string text;
    if (!ReadSessionText(path, text, error)) return false;
    std::istringstream in(text);
    json root;
    in >> root;  // what follows the first value is ignored
    // Later steps look up keys by name, which only an object allows.
    if (!root.is_object()) return Fail(error, "invalid JSON root");
    if (!CheckKind(root, error)) return false;

    const json& image = root.at("image_info");
    r.source = image.at("source").get<std::string>();
    if (r.source.empty()) return Fail(error, "image_info.source is empty");
    const std::string type = image.at("src_type").get<std::string>();
    if (type != "file" && type != "live") return Fail(error, "invalid image_info.src_type");
    // A live session is a known type, so it gets its own reason instead of being called invalid.
    if (type == "live") return Fail(error, "only file image sessions can be imported");
    r.width = RequiredInt32(image, "width");
    r.height = RequiredInt32(image, "height");
    r.image_time = image.value("timestamp_unix", 0.0);
    if (r.width <= 0 || r.height <= 0) return Fail(error, "invalid image dimensions");
    if (!CheckImage(r, error)) return false;

    ReadSettings(root, r);
    ReadSolution(root, r);
    if (!ReadLists(root, r, error)) return false;
    ReadMeta(root, r);
    // Noted only after the other steps have passed, so a refused file leaves no such entry. It
    // concerns the flag of the solution's pointing, not the one in proj_ctx.
    if (!root.at("solution").at("pointing").contains("refraction")) LogAssumedRefraction("session_file=" + path);
    return true;
}

}  // namespace

// Searches from the front and gives the first star with this number, or null. The pointer leads
// into the view's own array and is valid only as long as that array.
const CatalogStar* FindCatalogStar(CatalogView view, std::int32_t id) {
    for (std::size_t i = 0; i < view.count; ++i) {
        if (view.stars[i].hr == id) return &view.stars[i];
    }
    return nullptr;
}

// Exceptions thrown while the session is written, such as the library's refusal of invalid UTF-8,
// come back as false with their text.
bool ExportDebugSession(const CalibrationPageState& session, const std::string& path, std::string* error) {
    try {
        return WriteSession(session, path, error);
    } catch (const std::exception& e) {
        return Fail(error, e.what());
    }
}

bool ReadDebugSession(const std::string& path, DebugSessionFile& file, std::string* error) {
    try {
        // Filled locally and moved out at the end, so the caller's record is untouched when
        // reading fails.
        DebugSessionFile read;
        if (!ReadSessionFile(path, read, error)) return false;
        file = std::move(read);
        return true;
    } catch (const json::exception& e) {
        // The library's exceptions derive from std::exception, so this handler has to stand before
        // the general one to add its prefix.
        return Fail(error, std::string("session JSON invalid: ") + e.what());
    } catch (const std::exception& e) {
        return Fail(error, e.what());
    }
}

// Makes no checks of its own and relies on a record filled by ReadDebugSession. Strings and lists
// are moved out of the record, so it must not be used again afterwards.
void AdoptDebugSession(DebugSessionFile&& r, CalibrationPageState& s) {
    s.width = r.width;
    s.height = r.height;
    s.timestamp_unix = r.image_time;
    s.source = std::move(r.source);
    s.src_type = 1;
    s.observations = std::move(r.observations);
    s.catalog_stars = std::move(r.stars);
    s.matches = std::move(r.matches);
    s.solution = std::move(r.solution);
    s.residuals = std::move(r.residuals);
    // Set before AdoptObservations, which may raise it: a stored 5 with a largest id of 9 becomes
    // 10. Observations and matches also have to be in place by then, in case they are renumbered.
    s.next_obs_id = r.next_obs_id;
    AdoptObservations(s);
    s.next_match_id = r.next_match_number;
    s.proj_ctx = r.context;
    s.max_catalog_mag = r.mag_limit;
    s.fov_radius_deg = r.radius_deg;
    s.fov_horiz_deg = r.fov_deg;
    s.az_deg = r.az_deg;
    s.el_deg = r.el_deg;
    s.obs_time_unix = r.obs_time;
    s.has_initial_guess = r.has_guess;
    s.texture_dirty = true;
    s.fit_view_request = true;
    if (!r.has_camera) return;
    // A camera that is not among the running ones gives a negative index, and the present choice
    // then stays.
    if (const int index = RuntimeCameraIndexOf(r.camera_id); index >= 0) s.camera_index = index;
}

bool ImportDebugSession(CalibrationPageState& session, const std::string& path, std::string* error) {
    DebugSessionFile file;
    // Nothing in the session has been touched when this fails.
    if (!ReadDebugSession(path, file, error)) return false;
    AdoptDebugSession(std::move(file), session);
    return true;
}
