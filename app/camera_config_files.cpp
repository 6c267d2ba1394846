/*
 * Turns a camera's settings and its station into an indented JSON file and back, and finds such
 * files in the configs folder. One set of visitor functions pairs keys with fields; a KeyWriter
 * passed through them fills a document, and a KeyReader passed through the same lists fills the
 * structs, so both directions share one spelling of each key. Writing builds the whole text in
 * memory before the file is replaced. Reading runs a nesting check, a parse, the key visits, a
 * range check and then normalisation, in that order. Helpers report bad values by throwing, and
 * the file read and write functions turn that into false and an error text.
 */
#include "app/camera_config_files.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "app/app_state.h"
#include "app/camera_folders.h"
#include "platform/replace_file.h"
#include "plugins/host/plugin_options.h"
#include "records/camera_ranges.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The library's own "cannot use value() with <type>" error for a non-object.
void RequireObject(const json& object, const char* key) {
    // Calling value() on a non-object always throws, so the result is never used; the call is made
    // for its exception.
    if (!object.is_object()) (void)object.value(key, json());
}

// Must not return: IntegerOf and the float reader go straight on to the narrowing cast after this
// call.
[[noreturn]] void OutOfRange(const char* key, const json& value) {
    throw std::out_of_range(std::string("key \"") + key + "\" out of range: " + value.dump());
}

// A number (any kind) or a boolean as 0 or 1; anything else raises the
// library's "type must be number" error.
double NumberOf(const json& value) {
    // Lets a numeric key hold true or false, so true read into an integer field becomes 1. The
    // reverse is refused: a bool field given 1 raises a type error.
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    return value.get<double>();
}

template <class Int>
Int IntegerOf(const json& value, const char* key) {
    // The unsigned test comes first because is_number_integer() is also true for unsigned values,
    // and one above the int64 maximum would not survive get<int64_t>(). With an int32 field,
    // 3000000000 is refused here; with a uint32 field it fits.
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) OutOfRange(key, value);
        return static_cast<Int>(u);
    }
    if (value.is_number_integer()) {
        const int64_t i = value.get<int64_t>();
        // Negative numbers end up here, so -1 for a uint32 field is below the minimum of 0 and is
        // refused rather than wrapped.
        if (i < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
            i > static_cast<int64_t>(std::numeric_limits<Int>::max()))
            OutOfRange(key, value);
        return static_cast<Int>(i);
    }
    const double d = std::trunc(NumberOf(value));  // a fraction is cut toward zero
    // The test is negated so that a NaN, which fails both comparisons, is refused too. Both bounds
    // are exact as doubles for 32-bit types; a 64-bit maximum would round up and let one value too
    // many through. As examples, 2.9 gives 2, and -0.5 is cut to zero and accepted even for an
    // unsigned field.
    if (!(d >= static_cast<double>(std::numeric_limits<Int>::min()) &&
          d <= static_cast<double>(std::numeric_limits<Int>::max())))
        OutOfRange(key, value);
    return static_cast<Int>(d);
}

// The type of the field picks the overload. The fields are non-const references, so a field of
// another type does not convert but fails to compile until it gets its own overload, declared
// above KeyReader.
void ReadInto(const json& v, const char*, bool& field) {
    field = v.get<bool>();
}
void ReadInto(const json& v, const char*, std::string& field) {
    field = v.get<std::string>();
}
void ReadInto(const json& v, const char* key, int32_t& field) {
    field = IntegerOf<int32_t>(v, key);
}
void ReadInto(const json& v, const char* key, uint32_t& field) {
    field = IntegerOf<uint32_t>(v, key);
}
void ReadInto(const json& v, const char*, double& field) {
    field = NumberOf(v);
}
void ReadInto(const json& v, const char* key, float& field) {
    const double d = NumberOf(v);
    // Checked before the cast, since converting a double beyond the float range is undefined. 1e39
    // is refused; 0.1 passes and is rounded to the nearest float.
    if (std::fabs(d) > std::numeric_limits<float>::max()) OutOfRange(key, v);
    field = static_cast<float>(d);
}

// Values the camera cannot use are refused when the file is read, so no
// such row is ever stored (a negative objects limit stops the detector, a
// downscale of a million saves nothing).
void CheckCameraRanges(const CameraConfig& c) {
    // An empty text from CameraRangeError means that the camera passed.
    if (std::string error = CameraRangeError(c); !error.empty()) throw std::out_of_range(error);
}

// A settings file is a few levels deep; a hostile one thousands of levels
// deep is refused before it is parsed.
constexpr int kMaxConfigFileNesting = 64;

// Reads one key into the field; a missing key keeps the field.
struct KeyReader {
    const json& object;
    template <class T>
    void operator()(const char* key, T& field) const {
        // find() on a non-object just reports the key as missing, which would silently keep the
        // field; this check makes it an error instead. A key that is present with null is not
        // missing either: it reaches ReadInto and raises a type error.
        RequireObject(object, key);
        auto it = object.find(key);
        if (it != object.end()) ReadInto(*it, key, field);
    }
};

// Writes one key from the field (floats widen to double).
struct KeyWriter {
    json& object;
    template <class T>
    void operator()(const char* key, T& field) const {
        // A float 0.1 is therefore written as 0.10000000149011612, and narrowing that on reading
        // gives the same float again.
        object[key] = field;
    }
};

// Identity and device keys, in reading order.
template <class Visit>
void VisitCameraNames(CameraConfig& c, const Visit& v) {
    // The order decides which bad key is reported first when reading. It does not shape the
    // written file, because this JSON type sorts its keys.
    v("name", c.name);
    v("type", c.type);
    v("detector_type", c.detector_type);
    v("video_exporter_type", c.video_exporter_type);
    v("device", c.device);
}

// Capture, detector and view keys, in reading order (after "resolution").
template <class Visit>
void VisitCameraSettings(CameraConfig& c, const Visit& v) {
    // The key texts are the file format, whatever the members are called. A key renamed here
    // counts as missing in files written before, and the field then quietly keeps its earlier
    // value.
    v("fps", c.fps);
    v("exposure_auto", c.exposureAuto);
    v("exposure_ms", c.exposureMs);
    v("gain_auto", c.gainAuto);
    v("gain", c.gain);
    v("color", c.color);
    v("single_thread", c.singleThd);
    v("denoise", c.denoise);
    v("max_detect_size", c.maxDetSize);
    v("bright_threshold", c.brightThreshold);
    v("region_width_thresh", c.regionWidthThresh);
    v("objects_limit", c.objectsLimit);
    v("motion_chain_limit", c.motionChainLimit);
    v("motion_chain_heading_tol", c.motionChainHeadingTol);
    v("skip", c.skip);
    v("speed_limit", c.speedLimit);
    v("min_length", c.minLength);
    v("strict_connectivity", c.strictConnectivity);
    v("min_aspect_ratio", c.minAspectRatio);
    v("accum_frames", c.accumFrames);
    v("adaptive_thresh_k", c.adaptiveThreshK);
    v("max_deviation_ratio", c.maxDeviationRatio);
    v("accum_before_binarize", c.accumBeforeBinarize);
    v("daytime_detect", c.daytimeDetect);
    v("bbox_dominance", c.bboxDominance);
    v("bbox_min_ratio", c.bboxMinRatio);
    v("monotonic_max_backtrack", c.monotonicMaxBacktrack);
    v("speed_cv_max", c.speedCVMax);
    v("persistence_angle_tol", c.persistenceAngleTol);
    v("hit_accum_increment", c.hitAccumIncrement);
    v("hit_accum_decay", c.hitAccumDecay);
    v("hit_accum_decay_interval", c.hitAccumDecayInterval);
    v("hit_suppress_threshold", c.hitSuppressThreshold);
    v("time_limit", c.timeLimit);
    v("link_angle_thresh", c.linkAngleThresh);
    v("downscale", c.downscale);
    v("time_delay", c.timeDelay);
    v("buffer_time", c.bufferTime);
    v("fovHorizDeg", c.fovHorizDeg);
    v("fovVertDeg", c.fovVertDeg);
    v("azimuthDeg", c.azimuthDeg);
    v("elevationDeg", c.elevationDeg);
}

// Used only by the two recalibration functions below, which normalise around it: before writing
// and after reading.
template <class Visit>
void VisitRecalibration(EventRecalibrationConfig& r, const Visit& v) {
    v("enabled", r.enabled);
    v("min_stars", r.min_stars);
    v("min_inliers", r.min_inliers);
    v("min_inlier_ratio", r.min_inlier_ratio);
    v("min_grid_cells", r.min_grid_cells);
    v("initial_radius_px", r.initial_radius_px);
    v("final_radius_px", r.final_radius_px);
    v("min_improvement", r.min_improvement);
    v("max_center_shift_px", r.max_center_shift_px);
    v("max_edge_shift_px", r.max_edge_shift_px);
    v("max_masked_fraction", r.max_masked_fraction);
    v("min_candidates", r.min_candidates);
    v("min_span_minutes", r.min_span_minutes);
    v("cluster_radius_px", r.cluster_radius_px);
    v("cluster_majority", r.cluster_majority);
    v("queue_capacity", r.queue_capacity);
}

// Takes a non-const station because the reader assigns through the same references that the writer
// reads; the same holds for the camera visitors.
template <class Visit>
void VisitStation(StationCfg& s, const Visit& v) {
    v("name", s.name);
    v("longitude", s.longitude);
    v("latitude", s.latitude);
    v("altitude_m", s.altitude);
    v("utc_offset", s.utcoffset);
}

// The canonical option text; a text that is not one JSON object is an error.
std::string CanonicalOptions(const std::string& text) {
    // The parsed value is dropped. Only the verdict matters here, and the error text travels on as
    // an exception.
    json parsed;
    std::string error;
    if (!ParseOptionsText(text, &parsed, &error)) throw std::invalid_argument(error);
    return CanonicalizeOptionsText(text);
}

// An unset path still gets its key with an empty text, so reading the file back clears the field
// instead of keeping what the caller had.
std::string PortablePathOrEmpty(const fs::path& folder, const std::string& path) {
    return path.empty() ? std::string() : MakeConfigRelativePath(folder.string(), path);
}

// Works on copies because the visitors need non-const structs. Throws when one of the three option
// texts is refused, so the caller gets no half-built document.
json BuildDocument(const CameraConfig& source, const StationCfg& station_in, const fs::path& folder) {
    CameraConfig c = source;
    json camera = json::object();
    KeyWriter writer{camera};
    VisitCameraNames(c, writer);
    camera["resolution"] = {{"width", c.width}, {"height", c.height}};
    VisitCameraSettings(c, writer);
    camera["auto_recalibration"] = WriteRecalibrationConfigJson(c.auto_recalibration);
    camera["dark_path"] = PortablePathOrEmpty(folder, c.dark);
    camera["flat_path"] = PortablePathOrEmpty(folder, c.flat);
    camera["mask_path"] = PortablePathOrEmpty(folder, c.mask);
    // The options are stored as a JSON string holding JSON text, not as a nested object; the
    // reader expects a string here.
    camera["camera_plugin_options"] = CanonicalOptions(c.camera_plugin_options);
    camera["detector_options"] = CanonicalOptions(c.detector_options);
    camera["video_exporter_options"] = CanonicalOptions(c.video_exporter_options);

    StationCfg s = station_in;
    json station = json::object();
    VisitStation(s, KeyWriter{station});

    json document = json::object();
    document["schema_version"] = 1;
    // The writer refers to this object, so it may be moved away only after the last key has been
    // written.
    document["camera"] = std::move(camera);
    document["station"] = std::move(station);
    return document;
}

// The texts the configuration files report for a failed rewrite.
bool ReplaceFile(const fs::path& target, const std::string& text, std::string* error) {
    // It may hold a stream's password.
    const platform::ReplaceFileResult result =
        platform::ReplaceFile(target, text.data(), text.size(), platform::FileAccess::kOwnerOnly);
    switch (result.status) {
        case platform::ReplaceFileStatus::kReplaced:
            return true;
        case platform::ReplaceFileStatus::kOpenFailed:
            if (error) *error = "open failed";
            return false;
        case platform::ReplaceFileStatus::kWriteFailed:
            if (error) *error = "write failed: " + result.detail;
            return false;
        case platform::ReplaceFileStatus::kRenameFailed:
            if (error) *error = "rename failed: " + result.detail;
            return false;
    }
    // Reached only for a status without a case above; it counts as a failure and leaves the error
    // text untouched.
    return false;
}

}  // namespace

// Creates the folder on every call and ignores a failure, so the returned path may not exist;
// LoadCameraConfigFiles tests for that itself. Without a BaseFolder the result is vt/configs,
// relative to the working directory.
std::string CameraConfigDir() {
    const fs::path base = BaseFolder.empty() ? fs::path("vt") : fs::path(BaseFolder);
    const fs::path folder = base / "configs";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return folder.string();
}

// The ending must stay the one LoadCameraConfigFiles filters on. Names that sanitise to the same
// text share one file.
std::string CameraConfigFilePath(const std::string& camera_name) {
    return (fs::path(CameraConfigDir()) / (SanitizeCameraName(camera_name) + ".config")).string();
}

json WriteRecalibrationConfigJson(const EventRecalibrationConfig& config) {
    EventRecalibrationConfig normal = NormalizeRecalibrationConfig(config);
    json object = json::object();
    VisitRecalibration(normal, KeyWriter{object});
    return object;
}

// A value that is not an object is ignored and the config stays as it was. A bad value inside an
// object throws, and by then the keys before it have been assigned but not normalised.
void ReadRecalibrationConfigJson(const json& value, EventRecalibrationConfig& config) {
    if (!value.is_object()) return;
    VisitRecalibration(config, KeyReader{value});
    config = NormalizeRecalibrationConfig(config);
}

std::string MakeConfigRelativePath(const std::string& folder_text, const std::string& path_text) {
    if (folder_text.empty() || path_text.empty()) return path_text;
    const fs::path folder = fs::path(folder_text).lexically_normal();
    const fs::path path = fs::path(path_text).lexically_normal();
    auto f = folder.begin(), p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the empty element after a trailing separator
        if (p == path.end() || *f != *p) return path_text;
    }
    std::string relative = path.lexically_relative(folder).string();
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return relative;
}

std::string ResolveConfigRelativePath(const std::string& folder, const std::string& path_text) {
    if (path_text.empty()) return {};
    std::string text = path_text;
    // Undoes the backslashes that MakeConfigRelativePath writes; where a backslash is an ordinary
    // file name character, sub\dark.png would otherwise be one name. With the folder /cfg it
    // resolves to /cfg/sub/dark.png.
    std::replace(text.begin(), text.end(), '\\', '/');
    const fs::path path(text);
    if (path.is_relative()) return (fs::path(folder) / path).lexically_normal().string();
    return path.lexically_normal().string();
}

bool WriteCameraConfigFile(const CameraConfig& camera, const StationCfg& station, const std::string& path,
                           std::string* error) {
    try {
        // Image paths are made relative to the folder of this very file, and the reader resolves
        // them against the same folder, so the folder can be moved together with its images.
        const fs::path target(path);
        // Serialised before anything is opened: a refused text (invalid UTF-8)
        // leaves no partial file.
        const std::string text = BuildDocument(camera, station, target.parent_path()).dump(4) + "\n";
        return ReplaceFile(target, text, error);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

// Fills the caller's structs in place: absent keys keep the values passed in, and on false some
// fields may already be overwritten, so the caller should then discard them. A root without
// "camera" is no error; the camera passed in is only normalised.
bool ReadCameraConfigFile(const std::string& path, CameraConfig& camera, StationCfg* station, bool read_station,
                          std::string* error) {
    std::ifstream file(fs::path(path), std::ios::binary);
    if (!file) {
        if (error) *error = "open failed";
        return false;
    }
    std::stringstream in;
    in << file.rdbuf();
    // Looks at a copy of the text, so the parse below still starts at the beginning. Exactly 64
    // levels are accepted, 65 are not.
    if (JsonNestedDeeperThan(in.str(), kMaxConfigFileNesting)) {
        if (error) *error = "nested deeper than " + std::to_string(kMaxConfigFileNesting) + " levels";
        return false;
    }
    json root;
    try {
        in >> root;  // one value; whatever follows it is not examined
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    try {
        const fs::path folder = fs::path(path).parent_path();
        if (root.is_object() && root.contains("camera")) {
            const json& c = root["camera"];
            const KeyReader reader{c};
            // Also proves that "camera" is an object, since the first key throws otherwise; the
            // lookups by key further down rely on that.
            VisitCameraNames(camera, reader);
            if (c.is_object() && c.contains("resolution")) {
                const KeyReader resolution{c["resolution"]};
                resolution("width", camera.width);
                resolution("height", camera.height);
            }
            VisitCameraSettings(camera, reader);
            // Checks the merged camera, so values that the file left out and the caller supplied
            // are tested as well. It has to follow both the resolution and the settings.
            CheckCameraRanges(camera);
            if (c.contains("auto_recalibration"))
                ReadRecalibrationConfigJson(c["auto_recalibration"], camera.auto_recalibration);
            const std::pair<const char*, std::string*> paths[] = {
                {"dark_path", &camera.dark}, {"flat_path", &camera.flat}, {"mask_path", &camera.mask}};
            for (const auto& [key, field] : paths) {
                std::string text;
                auto it = c.find(key);
                // A missing key keeps the path; a key with an empty text clears it.
                if (it == c.end()) continue;
                ReadInto(*it, key, text);
                *field = ResolveConfigRelativePath(folder.string(), text);
            }
            reader("camera_plugin_options", camera.camera_plugin_options);
            reader("detector_options", camera.detector_options);
            reader("video_exporter_options", camera.video_exporter_options);
        }
        // Stands outside the "camera" block so that options kept from the caller are checked and
        // brought to canonical form too.
        camera.camera_plugin_options = CanonicalOptions(camera.camera_plugin_options);
        camera.detector_options = CanonicalOptions(camera.detector_options);
        camera.video_exporter_options = CanonicalOptions(camera.video_exporter_options);
        camera.auto_recalibration = NormalizeRecalibrationConfig(camera.auto_recalibration);
        // The station comes last, so an error in it returns false although the camera is already
        // complete.
        if (read_station && station && root.is_object() && root.contains("station"))
            VisitStation(*station, KeyReader{root["station"]});
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    return true;
}

// Tests in order and reports only the first problem; the error text is left alone when there is
// none. The length counts bytes, so 60 two-byte UTF-8 letters make 120 and are too long. The
// message spells out the limit and must change along with the constant.
bool CameraIdentityUsable(const CameraConfig& camera, std::string* error) {
    const char* problem = nullptr;
    if (camera.name.empty())
        problem = "camera has no name";
    else if (camera.name.size() > kMaxCameraNameBytes)
        problem = "camera name longer than 100 bytes";
    else if (camera.device.empty())
        problem = "camera has no device";
    if (problem && error) *error = problem;
    return !problem;
}

// One bad file is logged and skipped without stopping the rest. The map is emptied even when there
// is no folder. If two files give the same name, both cameras are returned, but the map keeps the
// path visited last, and directory order is unspecified.
std::vector<CameraConfig> LoadCameraConfigFiles(std::unordered_map<std::string, std::string>& paths_by_name) {
    std::vector<CameraConfig> cameras;
    paths_by_name.clear();
    const fs::path folder(CameraConfigDir());
    if (!fs::is_directory(fs::status(folder))) return cameras;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".config") continue;
        const std::string path = entry.path().string();
        // A new camera for each file, so values from a file that failed halfway cannot leak into
        // the next one.
        CameraConfig camera;
        std::string error;
        if (!ReadCameraConfigFile(path, camera, nullptr, false, &error) || !CameraIdentityUsable(camera, &error)) {
            spdlog::warn("Load camera config failed {}: {}", path, error);
            continue;
        }
        // The name is needed as the key before the move below empties the camera.
        paths_by_name[camera.name] = path;
        cameras.push_back(std::move(camera));
    }
    return cameras;
}
