#pragma once
// The classifier service: owns the classifier plug-in's context, loads a
// model, builds the letterboxed network input around an event and maps the
// boxes the plug-in returns back into the image.
//
// One mutex serialises every operation, plug-in calls included, so the
// plug-in never sees two calls at once (start-up, the meteor saver and UI
// tasks share the process's classifier).
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "records/meteor.h"
#include "imaging/image.h"
#include "plugins/host/plugin_registry.h"

// One box of the plug-in, copied and mapped into image pixels.
struct ClassifierDetection {
    int32_t class_id = 0;
    float confidence = 0.0f;
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
};

// How the network input was made from the source image.
struct LetterboxInfo {
    int64_t crop_left = 0;
    int64_t crop_top = 0;
    int64_t crop_right = 0;  // exclusive
    int64_t crop_bottom = 0;
    float scale = 1.0f;  // network pixels per crop pixel
    int32_t pad_x = 0;
    int32_t pad_y = 0;
};

struct DetectionMatch {
    bool accepted = false;
    bool box_valid = false;
    bool location_rejected = false;
    float confidence = 0.0f;
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
    bool trajectory_checked = false;
    int32_t margin = 0;
};

// How a detection run ended. Failed: no model or context, no network input,
// or the plug-in returned an error; the image got no verdict at all.
enum class ClassifierDetectStatus { Detections, NoDetection, Failed };

struct OverlapCheck {
    bool pass = false;
    bool trajectory_checked = false;
    int32_t margin = 0;
};

class Classifier {
public:
    Classifier() = default;
    ~Classifier();
    Classifier(const Classifier&) = delete;
    Classifier& operator=(const Classifier&) = delete;

    // Destroys the current context and selects `entry` (may be null).
    void SetBackend(const ClassifierPluginEntry* entry);
    // Walks the registry in type order; `accepted_type` gets the type that loaded it.
    bool TryAllBackends(const ClassifierRegistry& registry, const std::string& model_path,
                        const std::string& options_json, std::string* accepted_type = nullptr);
    bool LoadModel(const std::string& model_path, const std::string& options_json);
    // True when at least one box came back; `detections` is replaced then.
    // `status`, when given, tells a failed run from one that found no box.
    bool Detect(const Image& source, int64_t left, int64_t top, int64_t right, int64_t bottom,
                std::vector<ClassifierDetection>& detections, Image& crop, Image& network,
                ClassifierDetectStatus* status = nullptr);
    // Only the crop and the network input; needs no back-end.
    bool Classify(const Image& source, int64_t left, int64_t top, int64_t right, int64_t bottom, Image& crop,
                  Image& network);
    // Destroys the context and removes a decrypted model file still on disk.
    void Reset();

    bool IsLoaded();
    int32_t NetSize();
    // Path of a decrypted model file still on disk; empty when none.
    std::string TempModelPath();

private:
    void SelectLocked(const ClassifierPluginEntry* entry);
    void RemoveTempModelLocked();

    std::mutex mutex;  // guards every member below and the plug-in context
    const ClassifierPluginEntry* entry = nullptr;
    void* context = nullptr;
    bool loaded = false;
    int32_t net_size = 128;
    std::string temp_model_path;
};

// Whether a back-end type takes a model file, by the file's extension.
bool CheckModelSupport(const ClassifierPluginEntry& entry, const std::string& model_path);
bool CheckModelSupport(const std::string& type, const std::string& model_path);

// Model files in the data folder, then in "models" beside the program, in a
// fixed name order; each path once.
std::vector<std::string> FindModelCandidates(const std::string& data_dir, const std::string& program_dir);

// Builds the square crop around the region and the letterboxed network input
// (Bgr24, net_size x net_size, grey 114 padding). Empties both outputs when
// nothing can be made.
LetterboxInfo MakeNetworkInput(const Image& source, int64_t left, int64_t top, int64_t right, int64_t bottom,
                               int32_t net_size, Image& crop, Image& network);

// Maps one network-input box into the source image, clamped to the crop and the image.
void MapDetectionToImage(ClassifierDetection& detection, const LetterboxInfo& info, uint64_t width, uint64_t height);

OverlapCheck CheckOverlap(int64_t left, int64_t top, int64_t right, int64_t bottom,
                          const Simd::Motion::Detector::Meteor& meteor);

DetectionMatch MatchDetectionToMeteor(const std::vector<ClassifierDetection>& detections,
                                      const Simd::Motion::Detector::Meteor& meteor, float threshold);

// Owned deep copy with an aligned stride; empty for an image without pixels.
Image ShareImageCopy(const Image& view);

// Start-up's model choice: first candidate some back-end loads. Logs as the
// station's operator expects and returns whether classification is on.
bool SelectClassifierModel(Classifier& classifier, const ClassifierRegistry& registry, const std::string& data_dir,
                           const std::string& program_dir, const std::string& classifier_type,
                           const std::string& classifier_options);
