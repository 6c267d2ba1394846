/*
 * Prepares image regions for a classifier plug-in, runs it, and judges its boxes against a meteor
 * found by motion detection. SelectClassifierModel tries model files until LoadModel succeeds with
 * some backend. Detect then cuts a region out of the source, letterboxes it into a square network
 * image, calls the plug-in and maps the boxes back to source pixels, ready for
 * MatchDetectionToMeteor. The Classifier methods share the backend entry, its context and net_size
 * under one mutex. A backend must be set and a model loaded before Detect, while Classify needs
 * neither.
 */
#include "plugins/host/classifier.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "imaging/convert.h"
#include "imaging/copy_fill.h"
#include "imaging/resize.h"
#include "plugins/host/model_file.h"
#include "platform/temp_files.h"

namespace {

// Gives the last extension with its dot: "Meteor.BIN" yields ".bin" and "meteor.param.enc" yields
// ".enc". The cast to unsigned char matters because tolower is undefined for negative values other
// than EOF.
std::string LowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::string ReplaceExtension(const std::string& path, const std::string& ext) {
    return std::filesystem::path(path).replace_extension(ext).string();
}

// Fills "param_path" / "bin_path" for an NCNN model from the model path.
void AddNcnnPaths(nlohmann::json& request, const std::string& model_path) {
    // Paths already given in the options win. Otherwise the missing partner is derived from the
    // model's name: "meteor.bin" also gives "meteor.param", and a bare "meteor" gives both. Any
    // other extension adds no key here.
    const std::string ext = std::filesystem::path(model_path).extension().string();
    if (!request.contains("param_path")) {
        if (ext == ".param")
            request["param_path"] = model_path;
        else if (ext == ".bin")
            request["param_path"] = ReplaceExtension(model_path, ".param");
        else if (ext.empty())
            request["param_path"] = model_path + ".param";
    }
    if (!request.contains("bin_path")) {
        if (ext == ".bin")
            request["bin_path"] = model_path;
        else if (ext == ".param")
            request["bin_path"] = ReplaceExtension(model_path, ".bin");
        else if (ext.empty())
            request["bin_path"] = model_path + ".bin";
    }
}

// Converts any of the four supported formats to BGR with three bytes per pixel, the layout the
// resize and the network image use. On an unsupported format or a failed allocation, out is left
// empty and the result is false.
bool ToBgr(const Image& src, Image& out) {
    out = Image(src.width, src.height, ImageFormatBgr24);
    if (out.Empty()) return false;
    switch (src.format) {
        case ImageFormatBgr24:
            CopyPlane(src.data, src.stride, src.RowBytes(), src.height, out.data, out.stride);
            return true;
        case ImageFormatGray8:
            GrayToBgr(src.data, src.stride, src.width, src.height, out.data, out.stride);
            return true;
        case ImageFormatBgra32:
            BgraToBgr(src.data, src.stride, src.width, src.height, out.data, out.stride);
            return true;
        case ImageFormatRgb24:
            BgrToRgb(src.data, src.stride, src.width, src.height, out.data, out.stride);  // the swap is symmetric
            return true;
        default:
            out = Image();
            return false;
    }
}

// A float box corner as the int32 the plug-in meant; out-of-range values
// saturate instead of overflowing the cast.
int64_t BoxCoordinate(float v) {
    // 2^31 itself is a float but not an int32, so the upper limit has to be the next float below
    // it; 3e9 becomes 2147483520. clamp does not filter NaN, which is why Detect drops non-finite
    // corners before calling this.
    constexpr float lo = -2147483648.0f;
    constexpr float hi = 2147483520.0f;  // largest float below 2^31
    return static_cast<int64_t>(static_cast<int32_t>(std::clamp(v, lo, hi)));
}

// Undoes the letterbox for one coordinate: take off the padding, divide by the scale, add the
// crop's origin. With pad 50, scale 0.5 and crop_lo 0, 270 becomes 440. The result is held to the
// last pixel of the crop and then of the image, so even a right or bottom edge stays a valid pixel
// index.
int64_t MapCoordinate(int64_t x, int32_t pad, float scale, int64_t crop_lo, int64_t crop_hi, uint64_t size) {
    float v = (static_cast<float>(x) - static_cast<float>(pad)) / scale + static_cast<float>(crop_lo);
    v = std::min(v, static_cast<float>(crop_hi - 1));
    v = std::max(v, static_cast<float>(crop_lo));
    v = std::min(v, static_cast<float>(static_cast<int64_t>(size) - 1));
    v = std::max(v, 0.0f);
    return static_cast<int64_t>(v);
}

// The comparison is strict: a confidence equal to the threshold does not pass.
bool AboveThreshold(float confidence, float threshold) {
    // NaN compares false: a confidence that is not a number never confirms.
    return confidence > threshold;
}

}  // namespace

Classifier::~Classifier() {
    Reset();
}

// The caller holds the mutex. The old context is destroyed through the entry that created it, so
// this has to happen before entry changes. The new entry is kept as a pointer, so the registry
// that owns it must outlive its use here.
void Classifier::SelectLocked(const ClassifierPluginEntry* new_entry) {
    if (context && entry && entry->table.destroy) entry->table.destroy(context);
    context = nullptr;
    loaded = false;
    entry = new_entry;
}

void Classifier::SetBackend(const ClassifierPluginEntry* new_entry) {
    std::lock_guard<std::mutex> lock(mutex);
    SelectLocked(new_entry);
}

// Tries the backends in registry order and stops at the first that loads the model. If none does,
// the last one tried stays selected without a loaded model; if all were skipped by file type, the
// earlier selection is untouched.
bool Classifier::TryAllBackends(const ClassifierRegistry& registry, const std::string& model_path,
                                const std::string& options_json, std::string* accepted_type) {
    if (accepted_type) accepted_type->clear();
    for (const auto& [type, candidate] : registry) {
        if (!CheckModelSupport(candidate, model_path)) {
            spdlog::debug("Classifier: backend {} skipped for model {}", type, model_path);
            continue;
        }
        {
            // The inner scope releases the lock before LoadModel, which takes the same
            // non-recursive mutex and would otherwise deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            SelectLocked(&candidate);
        }
        if (LoadModel(model_path, options_json)) {
            if (accepted_type) *accepted_type = type;
            return true;
        }
        spdlog::debug("Classifier: backend {} rejected model {}", type, model_path);
    }
    return false;
}

// The caller holds the mutex. Nothing happens when no temporary file is recorded, so LoadModel can
// call this on every path. The error_code overload reports a failed removal without throwing,
// which matters inside the catch blocks there.
void Classifier::RemoveTempModelLocked() {
    if (temp_model_path.empty()) return;
    std::error_code ec;
    std::filesystem::remove(temp_model_path, ec);
    temp_model_path.clear();
}

// Builds one JSON request from the options and passes it to the plug-in's load_model. loaded is
// cleared first, so after a failed attempt Detect refuses to run, even if an earlier model had
// loaded. An existing context is reused, and it survives a failed load for the next attempt.
bool Classifier::LoadModel(const std::string& model_path, const std::string& options_json) {
    std::lock_guard<std::mutex> lock(mutex);
    loaded = false;
    if (!entry || !entry->table.create || !entry->table.load_model) {
        spdlog::error("Classifier: no backend set");
        return false;
    }
    const std::string& type = entry->type;
    if (!CheckModelSupport(*entry, model_path)) {
        spdlog::debug("Classifier: backend '{}' does not support model '{}'", type, model_path);
        return false;
    }
    if (!context) {
        void* created = nullptr;
        PluginStatus status = entry->table.create(&created);
        if (status != PLUGIN_OK || !created) {
            // There is no usable context yet, so null is passed to ask for the error text. It is
            // logged before destroy runs, since destroy may report into the same thread text.
            ErrorSuffix e = PluginErrorSuffix(*entry, nullptr);
            spdlog::error("Classifier: create failed for backend '{}' (status={}{}{})", type, status, e.separator,
                          e.text);
            if (created && entry->table.destroy) entry->table.destroy(created);
            context = nullptr;
            return false;
        }
        context = created;
    }

    // Parsing runs without exceptions. Malformed text and valid JSON that is not an object, such
    // as an array, are both replaced by an empty object, so bad options alone do not stop the
    // load.
    nlohmann::json request = nlohmann::json::parse(options_json, nullptr, false);
    if (request.is_discarded() || !request.is_object()) request = nlohmann::json::object();

    std::string path = model_path;
    // A .bin file counts as encrypted for every backend but NCNN, where .bin is an ordinary part
    // of the model. Options that name param_path or bin_path also switch decryption off.
    const bool encrypted = std::filesystem::path(model_path).extension().string() == ".bin" && type != "NCNN" &&
                           !request.contains("param_path") && !request.contains("bin_path");
    if (encrypted) {
        // temp_model_path holds a single path, so an earlier file must go before a new one is
        // recorded.
        RemoveTempModelLocked();
        try {
            std::vector<uint8_t> model = LoadModelFile(model_path);
            std::string temp_path;
            std::string error;
            if (!platform::CreatePrivateTempFile(TempModelFileName(model_path), &temp_path, &error))
                throw std::runtime_error("temporary model file: " + error);
            // Recorded before anything is written, so the catch block can also remove a file that
            // was only partly written.
            temp_model_path = temp_path;
            std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(model.data()), static_cast<std::streamsize>(model.size()));
            // Closing first flushes the buffered bytes, so the test below also catches errors that
            // show up only then, such as a full disk.
            out.close();
            if (!out) throw std::runtime_error("cannot write temporary model file " + temp_path);
            path = temp_path;
        } catch (const std::exception& e) {
            RemoveTempModelLocked();
            spdlog::error("Classifier: decrypt failed: {}", e.what());
            return false;
        }
    }

    // This replaces any model_path in the options, so the plug-in opens the decrypted copy when
    // there is one.
    request["model_path"] = path;
    if (type == "NCNN") AddNcnnPaths(request, path);
    // The plug-in and MakeNetworkInput have to agree on the input size. Without the option the
    // current net_size is sent along; a positive integer that fits int32 becomes the new net_size.
    // Any other value stays in the request but leaves net_size as it is.
    auto size = request.find("net_size");
    if (size == request.end()) {
        request["net_size"] = net_size;
    } else if (size->is_number_integer()) {
        // Narrowed only when it fits: a larger value is left for the plug-in to refuse.
        if (size->is_number_unsigned()) {
            // Unsigned values are read as uint64 because those from 2^63 up do not fit int64. The
            // parser stores plain non-negative integers this way, so the other branch sees numbers
            // written with a minus sign.
            uint64_t v = size->get<uint64_t>();
            if (v > 0 && v <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
                net_size = static_cast<int32_t>(v);
        } else {
            int64_t v = size->get<int64_t>();
            if (v > 0 && v <= std::numeric_limits<int32_t>::max()) net_size = static_cast<int32_t>(v);
        }
    }

    std::string text;
    try {
        // dump throws when a string is not valid UTF-8, which a file path can cause. The decrypted
        // file must then be removed here, as load_model is not reached.
        text = request.dump();
    } catch (const std::exception& e) {
        spdlog::error("Classifier: load_model request for model '{}' cannot be written: {}", model_path, e.what());
        RemoveTempModelLocked();
        return false;
    }
    PluginStatus status = entry->table.load_model(context, text.c_str());
    // The plug-in has read the decrypted model by now; it leaves the disk at once.
    RemoveTempModelLocked();
    if (status != PLUGIN_OK) {
        ErrorSuffix e = PluginErrorSuffix(*entry, context);
        spdlog::error("Classifier: load_model failed for backend '{}' model '{}' (status={}{}{})", type, model_path,
                      status, e.separator, e.text);
        return false;
    }
    loaded = true;
    return true;
}

// Returns true only when at least one usable box was found; status tells an empty result from a
// failure. On a failure, or when the plug-in returns no boxes, detections keeps its earlier
// content, so callers must check the result before reading it.
bool Classifier::Detect(const Image& source, int64_t left, int64_t top, int64_t right, int64_t bottom,
                        std::vector<ClassifierDetection>& detections, Image& crop, Image& network,
                        ClassifierDetectStatus* status) {
    auto finish = [&](ClassifierDetectStatus result) {
        if (status) *status = result;
        return result == ClassifierDetectStatus::Detections;
    };
    // Held through the plug-in call and the reading of its boxes, so no other thread can destroy
    // the context or load another model in between.
    std::lock_guard<std::mutex> lock(mutex);
    if (!loaded || !entry || !entry->table.detect || !context) return finish(ClassifierDetectStatus::Failed);
    LetterboxInfo info = MakeNetworkInput(source, left, top, right, bottom, net_size, crop, network);
    if (network.Empty()) return finish(ClassifierDetectStatus::Failed);
    ClassifierOutput output{};
    PluginStatus plugin_status =
        entry->table.detect(context, network.data, static_cast<int>(network.width), static_cast<int>(network.height),
                            static_cast<int>(network.stride), &output);
    if (plugin_status != PLUGIN_OK) {
        ErrorSuffix e = PluginErrorSuffix(*entry, context);
        spdlog::error("Classifier: detect failed for backend '{}' (status={}{}{})", entry->type, plugin_status,
                      e.separator, e.text);
        return finish(ClassifierDetectStatus::Failed);
    }
    if (!output.boxes || output.count <= 0) return finish(ClassifierDetectStatus::NoDetection);
    detections.clear();
    detections.reserve(static_cast<size_t>(output.count));
    for (int32_t i = 0; i < output.count; ++i) {
        const ClassifierBox& box = output.boxes[i];
        // A box with a NaN or infinite corner is skipped, because it cannot be converted to
        // integers. The confidence is not tested here; AboveThreshold turns a NaN down later.
        if (!std::isfinite(box.x1) || !std::isfinite(box.y1) || !std::isfinite(box.x2) || !std::isfinite(box.y2))
            continue;
        ClassifierDetection d;
        d.class_id = box.class_id;
        d.confidence = box.confidence;
        d.left = BoxCoordinate(box.x1);
        d.top = BoxCoordinate(box.y1);
        d.right = BoxCoordinate(box.x2);
        d.bottom = BoxCoordinate(box.y2);
        MapDetectionToImage(d, info, source.width, source.height);
        detections.push_back(d);
    }
    // Boxes that were all unusable: the plug-in ran and found nothing to go on.
    return finish(detections.empty() ? ClassifierDetectStatus::NoDetection : ClassifierDetectStatus::Detections);
}

// Only prepares the two images and does not call the plug-in, so it works without a loaded model.
// The lock is needed for net_size, which LoadModel may change. A failed preparation leaves both
// images empty and gives false.
bool Classifier::Classify(const Image& source, int64_t left, int64_t top, int64_t right, int64_t bottom, Image& crop,
                          Image& network) {
    std::lock_guard<std::mutex> lock(mutex);
    MakeNetworkInput(source, left, top, right, bottom, net_size, crop, network);
    return crop.width > 0 && crop.height > 0 && !network.Empty();
}

// Keeps the selected entry, so a later LoadModel can create a new context without another
// SetBackend.
void Classifier::Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    if (context && entry && entry->table.destroy) entry->table.destroy(context);
    context = nullptr;
    RemoveTempModelLocked();
}

bool Classifier::IsLoaded() {
    std::lock_guard<std::mutex> lock(mutex);
    return loaded;
}

int32_t Classifier::NetSize() {
    std::lock_guard<std::mutex> lock(mutex);
    return net_size;
}

std::string Classifier::TempModelPath() {
    std::lock_guard<std::mutex> lock(mutex);
    return temp_model_path;
}

// Judges by extension alone and does not open the file. ".bin" suits both named types, while
// ".onnx" is refused for NCNN. Types other than these two accept any path, leaving the decision to
// the plug-in's load_model.
bool CheckModelSupport(const std::string& type, const std::string& model_path) {
    const std::string ext = LowerExtension(model_path);
    if (type == "NCNN") return ext.empty() || ext == ".param" || ext == ".bin" || ext == ".enc";
    if (type == "OPENCV_DNN") return ext == ".onnx" || ext == ".bin";
    return true;
}

bool CheckModelSupport(const ClassifierPluginEntry& entry, const std::string& model_path) {
    return CheckModelSupport(entry.type, model_path);
}

// The order is the priority, since SelectClassifierModel stops at the first file that loads. All
// names in data_dir come before those in the models folder under program_dir, and files that do
// not exist are left out.
std::vector<std::string> FindModelCandidates(const std::string& data_dir, const std::string& program_dir) {
    static const char* const kNames[] = {"meteor.param.enc", "meteor.bin.enc", "meteor.param",
                                         "meteor.bin",       "meteor.onnx",    "data.bin"};
    std::vector<std::filesystem::path> folders;
    if (!data_dir.empty()) folders.emplace_back(data_dir);
    if (!program_dir.empty()) folders.push_back(std::filesystem::path(program_dir) / "models");
    std::vector<std::string> found;
    for (const auto& folder : folders) {
        for (const char* name : kNames) {
            std::filesystem::path candidate = folder / name;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(candidate, ec) || ec) continue;
            std::string text = candidate.string();
            // Both folders can be the same, for example data_dir "app/models" with program_dir
            // "app". Comparing the path texts then keeps each file from being tried twice.
            if (std::find(found.begin(), found.end(), text) == found.end()) found.push_back(text);
        }
    }
    return found;
}

// Copies the pixels row by row, so the result no longer depends on the viewed buffer and may have
// a different stride. An empty view, an unknown format or a failed allocation gives an empty
// image.
Image ShareImageCopy(const Image& view) {
    if (!view.data || view.width == 0 || view.height == 0 || BytesPerPixel(view.format) == 0) return Image();
    Image copy(view.width, view.height, view.format);
    if (!copy.data) return Image();
    CopyPlane(view.data, view.stride, view.RowBytes(), view.height, copy.data, copy.stride);
    return copy;
}

// Cuts a square around the region's centre and fits it into a net_size square. The crop side is at
// least net_size, so a small meteor is shown with its surroundings instead of being enlarged: a 40
// by 60 region with net_size 640 takes a 640 by 640 crop if the image is large enough. On failure
// both images are emptied.
LetterboxInfo MakeNetworkInput(const Image& source, int64_t l, int64_t t, int64_t r, int64_t b, int32_t net_size,
                               Image& crop, Image& network) {
    LetterboxInfo info;
    auto clear = [&] {
        crop = Image();
        network = Image();
    };
    if (!source.data || source.width == 0 || source.height == 0 || BytesPerPixel(source.format) == 0 || net_size <= 0) {
        clear();
        return info;
    }
    const int64_t W = static_cast<int64_t>(source.width);
    const int64_t H = static_cast<int64_t>(source.height);
    // 64-bit throughout: a wild region must not overflow before it is clamped.
    const int64_t w = std::max<int64_t>(1, r - l);
    const int64_t h = std::max<int64_t>(1, b - t);
    const int64_t side = std::max({w, h, static_cast<int64_t>(net_size)});
    const int64_t half = side / 2;
    // Shifts the window into the image before shrinking it: start 1500 with side 640 in a width of
    // 1920 moves to 1280. Only a window larger than the image is cut, to the full size from 0.
    // Afterwards start is at least 0 and start + extent at most size, which the pointer arithmetic
    // for the view relies on.
    auto place = [](int64_t start, int64_t side, int64_t size, int64_t& extent) {
        extent = side;
        if (start < 0) {
            start = 0;
            extent = std::min(side, size);
        }
        if (start + extent > size) {
            if (extent > size) {
                extent = size;
                start = 0;
            } else {
                start = size - extent;
            }
        }
        return start;
    };
    int64_t sw = 0;
    int64_t sh = 0;
    const int64_t y0 = place((t + b) / 2 - half, side, H, sh);
    const int64_t x0 = place((l + r) / 2 - half, side, W, sw);

    const size_t bpp = BytesPerPixel(source.format);
    Image view = Image::Alias(source.data + y0 * source.stride + x0 * static_cast<int64_t>(bpp), source.stride,
                              static_cast<uint64_t>(sw), static_cast<uint64_t>(sh), source.format);
    crop = ShareImageCopy(view);
    if (crop.Empty()) {
        clear();
        return info;
    }
    Image bgr;
    if (!ToBgr(crop, bgr)) {
        clear();
        return info;
    }
    const float cw = static_cast<float>(crop.width);
    const float ch = static_cast<float>(crop.height);
    const float n = static_cast<float>(net_size);
    // The smaller ratio makes the longer side fill the square while keeping the proportions. A
    // 1280 by 1080 crop with net_size 640 gets scale 0.5 and becomes 640 by 540, leaving 100 rows
    // to pad.
    const float scale = std::min(n / cw, n / ch);
    // An extremely narrow crop could round to 0 pixels, which could not be resized; at least 1 is
    // kept.
    const int32_t nw = std::max(1, static_cast<int32_t>(std::roundf(scale * cw)));
    const int32_t nh = std::max(1, static_cast<int32_t>(std::roundf(scale * ch)));
    // Taking off 0.1 makes an odd slack round down on the left and top: a slack of 5 gives 2.5 -
    // 0.1 = 2.4, so 2 before the image and 3 after it. MapCoordinate needs these same pads to undo
    // the shift.
    const int32_t pad_x = static_cast<int32_t>(std::roundf((n - static_cast<float>(nw)) * 0.5f - 0.1f));
    const int32_t pad_y = static_cast<int32_t>(std::roundf((n - static_cast<float>(nh)) * 0.5f - 0.1f));

    Image resized;
    if (static_cast<int32_t>(bgr.width) == nw && static_cast<int32_t>(bgr.height) == nh) {
        resized = std::move(bgr);
    } else {
        resized = Image(static_cast<uint64_t>(nw), static_cast<uint64_t>(nh), ImageFormatBgr24);
        if (resized.Empty()) {
            clear();
            return info;
        }
        Resize(bgr.data, bgr.stride, bgr.width, bgr.height, resized.data, resized.stride, resized.width, resized.height,
               3, ResizeMethod::Bilinear);
    }
    network = Image(static_cast<uint64_t>(net_size), static_cast<uint64_t>(net_size), ImageFormatBgr24);
    if (network.Empty()) {
        clear();
        return info;
    }
    // The whole square is filled first, so the value remains wherever the scaled crop does not
    // cover it.
    FillPlane(network.data, network.stride, network.RowBytes(), network.height, 114);
    // The scaled crop fits by construction: nw, nh <= net_size and the pads are half the slack.
    CopyPlane(resized.data, resized.stride, resized.RowBytes(), resized.height,
              network.Row(static_cast<uint64_t>(pad_y)) + static_cast<size_t>(pad_x) * 3, network.stride);
    info.crop_left = x0;
    info.crop_top = y0;
    info.crop_right = x0 + sw;
    info.crop_bottom = y0 + sh;
    info.scale = scale;
    info.pad_x = pad_x;
    info.pad_y = pad_y;
    return info;
}

// Without a positive scale there is no mapping to undo and the box stays unchanged. Each edge is
// clamped on its own, so a box entirely beyond one side of the crop collapses to zero width or
// height, which MatchDetectionToMeteor reports as not valid.
void MapDetectionToImage(ClassifierDetection& d, const LetterboxInfo& info, uint64_t width, uint64_t height) {
    if (!(info.scale > 0.0f)) return;
    d.left = MapCoordinate(d.left, info.pad_x, info.scale, info.crop_left, info.crop_right, width);
    d.right = MapCoordinate(d.right, info.pad_x, info.scale, info.crop_left, info.crop_right, width);
    d.top = MapCoordinate(d.top, info.pad_y, info.scale, info.crop_top, info.crop_bottom, height);
    d.bottom = MapCoordinate(d.bottom, info.pad_y, info.scale, info.crop_top, info.crop_bottom, height);
}

// Tests whether a detection lies where the motion detector saw the meteor. The detection must
// overlap the meteor's box grown by a margin; if the track's end points are usable, the line
// between them must also cross the detection grown by the same margin. An empty box on either side
// does not pass.
OverlapCheck CheckOverlap(int64_t left, int64_t top, int64_t right, int64_t bottom,
                          const Simd::Motion::Detector::Meteor& meteor) {
    OverlapCheck result;
    const auto& mb = meteor.box;
    const bool meteor_valid = mb.right > mb.left && mb.bottom > mb.top;
    int32_t m = 8;
    if (meteor_valid) {
        const double extent = static_cast<double>(std::max(mb.right - mb.left, mb.bottom - mb.top));
        // The margin is a tenth of the longer side, rounded up and kept between 8 and 32: a side
        // of 205 gives 21, 40 gives 8 and 500 gives 32.
        m = static_cast<int32_t>(std::min(32.0, std::max(8.0, std::ceil(0.1 * extent))));
    }
    result.margin = m;
    if (!meteor_valid || right <= left || bottom <= top) return result;
    const int64_t L = mb.left - m;
    const int64_t T = mb.top - m;
    const int64_t R = mb.right + m;
    const int64_t B = mb.bottom + m;
    // Strict comparisons: boxes that merely share an edge do not overlap.
    if (!(L < right && R > left && T < bottom && B > top)) return result;
    const int64_t bx = meteor.beginX;
    const int64_t by = meteor.beginY;
    const int64_t ex = meteor.endX;
    const int64_t ey = meteor.endY;
    auto outside = [&](int64_t x, int64_t y) { return x < L || x >= R || y < T || y >= B; };
    // A track with no length, or with an end outside the grown meteor box, says nothing reliable
    // about the path. The overlap alone then decides, and trajectory_checked stays unset.
    if ((bx == ex && by == ey) || outside(bx, by) || outside(ex, ey)) {
        result.pass = true;
        return result;
    }
    result.trajectory_checked = true;
    // Liang-Barsky clipping of begin->end against the grown box, borders included.
    const double x0 = static_cast<double>(bx);
    const double y0 = static_cast<double>(by);
    const double dx = static_cast<double>(ex - bx);
    const double dy = static_cast<double>(ey - by);
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - static_cast<double>(left - m), static_cast<double>(right + m) - x0,
                         y0 - static_cast<double>(top - m), static_cast<double>(bottom + m) - y0};
    double t0 = 0.0;
    double t1 = 1.0;
    for (int i = 0; i < 4; ++i) {
        // The line runs parallel to this pair of borders, so dividing is impossible. A negative q
        // means it lies outside them along its whole length.
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return result;
            continue;
        }
        // A negative p means the line enters across this border, a positive one that it leaves.
        // With x from 0 to 400 and a grown box from 92 to 208, it enters at -92 / -400 = 0.23 and
        // leaves at 208 / 400 = 0.52. Once t0 exceeds t1, no part of the line is inside.
        const double tt = q[i] / p[i];
        if (p[i] < 0.0)
            t0 = std::max(t0, tt);
        else
            t1 = std::min(t1, tt);
        if (t0 > t1) return result;
    }
    result.pass = true;
    return result;
}

// Prefers the most confident detection that passes both the threshold and the location test. With
// threshold 0.5, a 0.6 in the right place wins over a 0.9 elsewhere. If none passes, the most
// confident one is still reported, with accepted false, so the caller can see what was turned
// down.
DetectionMatch MatchDetectionToMeteor(const std::vector<ClassifierDetection>& detections,
                                      const Simd::Motion::Detector::Meteor& meteor, float threshold) {
    DetectionMatch match;
    const ClassifierDetection* best = nullptr;
    const ClassifierDetection* chosen = nullptr;
    OverlapCheck best_check;
    OverlapCheck chosen_check;
    bool any_above = false;
    for (const ClassifierDetection& d : detections) {
        // Other classes are ignored altogether; if no detection has class 0, the default match is
        // returned.
        if (d.class_id != 0) continue;
        OverlapCheck check = CheckOverlap(d.left, d.top, d.right, d.bottom, meteor);
        if (!best || d.confidence > best->confidence) {
            best = &d;
            best_check = check;
        }
        if (!AboveThreshold(d.confidence, threshold)) continue;
        any_above = true;
        if (check.pass && (!chosen || d.confidence > chosen->confidence)) {
            chosen = &d;
            chosen_check = check;
        }
    }
    const ClassifierDetection* reported = chosen ? chosen : best;
    if (!reported) return match;
    const OverlapCheck& check = chosen ? chosen_check : best_check;
    match.accepted = chosen != nullptr;
    // Tells a confident detection in the wrong place from detections that were all too weak.
    match.location_rejected = any_above && !chosen;
    match.confidence = reported->confidence;
    match.left = reported->left;
    match.top = reported->top;
    match.right = reported->right;
    match.bottom = reported->bottom;
    match.box_valid = reported->right > reported->left && reported->bottom > reported->top;
    match.trajectory_checked = check.trajectory_checked;
    match.margin = check.margin;
    return match;
}

// Walks the files in priority order and, for each, tries the configured backend or else all of
// them, so an earlier file with any backend beats a later one. A configured backend that is not
// loaded ends the search; there is no fallback to the others.
bool SelectClassifierModel(Classifier& classifier, const ClassifierRegistry& registry, const std::string& data_dir,
                           const std::string& program_dir, const std::string& classifier_type,
                           const std::string& classifier_options) {
    const std::vector<std::string> candidates = FindModelCandidates(data_dir, program_dir);
    if (candidates.empty()) {
        spdlog::warn("YOLO unavailable for this session: no model candidates found");
        return false;
    }
    if (registry.empty()) {
        spdlog::debug("No classifier plugin loaded, disabling classification");
        return false;
    }
    const ClassifierPluginEntry* configured = nullptr;
    if (!classifier_type.empty()) {
        configured = FindPluginEntry(registry, classifier_type);
        if (!configured) {
            spdlog::warn("Requested classifier backend '{}' is not loaded", classifier_type);
            spdlog::warn("YOLO unavailable for this session: all {} model candidates failed", candidates.size());
            return false;
        }
    }
    for (const std::string& candidate : candidates) {
        std::string type;
        bool ok = false;
        if (configured) {
            // Selecting again for every file discards the context of the previous attempt, so each
            // model starts with a new one.
            classifier.SetBackend(configured);
            ok = classifier.LoadModel(candidate, classifier_options);
            type = configured->type;
        } else {
            ok = classifier.TryAllBackends(registry, candidate, classifier_options, &type);
        }
        if (ok) {
            spdlog::info("Classifier backend: {} model: {}", type, candidate);
            return true;
        }
    }
    spdlog::warn("YOLO unavailable for this session: all {} model candidates failed", candidates.size());
    return false;
}
