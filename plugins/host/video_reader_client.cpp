/*
 * Opens a video with the first reader plug-in that accepts it and then delivers its frames one at
 * a time. SelectVideoReaderPlugin sets the order of the attempts; Open stores entry_ and context_
 * together once one succeeds, and ReadFrame and Close rely on that pair. error_ describes the
 * latest failure and is cleared by a good frame, the end of the stream or Close. The registry must
 * outlive the client, which keeps a reference to it and a pointer into it.
 */
#include "plugins/host/video_reader_client.h"

#include <algorithm>

#include "imaging/image_helpers.h"

std::vector<const VideoReaderPluginEntry*> SelectVideoReaderPlugin(const VideoReaderRegistry& registry,
                                                                   const std::string& requested_type) {
    std::vector<const VideoReaderPluginEntry*> out;
    if (!requested_type.empty()) {
        // A named reader is tried alone, with no fallback to others.
        if (const VideoReaderPluginEntry* entry = FindPluginEntry(registry, requested_type)) out.push_back(entry);
        return out;
    }
    for (const char* preferred : {"LIBAV", "OPENCV"})
        if (const VideoReaderPluginEntry* entry = FindPluginEntry(registry, preferred)) out.push_back(entry);
    // `entry` refers to the map's own element, so its address can be compared with those already
    // listed. A registry of A, LIBAV, OPENCV and Z gives LIBAV, OPENCV, A, Z.
    for (const auto& [type, entry] : registry)
        if (std::find(out.begin(), out.end(), &entry) == out.end()) out.push_back(&entry);
    return out;
}

VideoReaderClient* VideoReaderClient::Create(const VideoReaderRegistry& registry) {
    return new VideoReaderClient(registry);
}

void VideoReaderClient::Destroy(VideoReaderClient* handle) {
    delete handle;
}

void VideoReaderClient::Close() {
    if (entry_ && context_) {
        if (entry_->table.close) entry_->table.close(context_);
        if (entry_->table.destroy) entry_->table.destroy(context_);
    }
    // Clearing the pair keeps a later Close, or the destructor, from releasing the context twice.
    entry_ = nullptr;
    context_ = nullptr;
    width_ = height_ = 0;
    fps_ = 0;
    error_.clear();
}

bool VideoReaderClient::Open(const std::string& path, const std::string& options_json,
                             const std::string& requested_type) {
    Close();
    if (path.empty()) return false;
    const std::string options = options_json.empty() ? "{}" : options_json;
    std::vector<const VideoReaderPluginEntry*> candidates = SelectVideoReaderPlugin(registry_, requested_type);
    if (candidates.empty()) {
        error_ = requested_type.empty() ? "no video reader plugin is loaded"
                                        : "requested video reader plugin is not loaded: " + requested_type;
        return false;
    }
    std::string failure;
    for (const VideoReaderPluginEntry* candidate : candidates) {
        const VideoReaderPluginApi& api = candidate->table;
        // destroy is required up front because a context whose open fails must be released below.
        // A skipped candidate leaves `failure` as it was.
        if (!api.create || !api.destroy || !api.open) continue;
        void* context = nullptr;
        PluginStatus status = api.create(&context);
        if (status != PLUGIN_OK || !context) {
            failure = PluginLastErrorText(*candidate, nullptr);
            if (context) api.destroy(context);
            continue;
        }
        if (api.open(context, path.c_str(), options.c_str()) == PLUGIN_OK) {
            entry_ = candidate;
            context_ = context;
            // Size as the plug-in reports it before any frame is read; ReadFrame replaces it with
            // the size of each delivered frame.
            width_ = api.width ? api.width(context) : 0;
            height_ = api.height ? api.height(context) : 0;
            const double fps = api.fps ? api.fps(context) : 0.0;
            // A rate of zero, a negative one or NaN becomes 25; 29.97 is kept.
            fps_ = fps > 0 ? fps : 25.0;
            error_.clear();
            return true;
        }
        // The text belongs to this context, so it must be copied before the context is destroyed.
        failure = PluginLastErrorText(*candidate, context);
        api.destroy(context);
    }
    // Only the last recorded failure survives: when LIBAV and then OPENCV fail to open the file,
    // the text is OPENCV's.
    error_ = failure;
    return false;
}

int VideoReaderClient::ReadFrame(Image& image) {
    // Emptied before any check, so the caller never sees the previous frame after kEnd or kFailed.
    image = Image();
    if (!entry_ || !context_ || !entry_->table.read_frame) {
        error_ = "video reader is not open";
        return kFailed;
    }
    VideoReaderFrame frame{};
    PluginStatus status = entry_->table.read_frame(context_, &frame);
    // Tested before the general status check, which would otherwise report a normal end as a
    // failure. The video stays open.
    if (status == PLUGIN_END_OF_STREAM) {
        error_.clear();
        return kEnd;
    }
    if (status != PLUGIN_OK) {
        error_ = PluginLastErrorText(*entry_, context_);
        if (error_.empty()) error_ = "video reader frame read failed";
        return kFailed;
    }
    // Three bytes per pixel: a width of 640 needs a stride of at least 1920. The width limit keeps
    // three times the width within 32 signed bits (3 * 715827882 = 2147483646), and the stride
    // comparison is made in 64 bits.
    const bool well_formed = frame.data && frame.format == 0 && frame.width > 0 && frame.height > 0 &&
                             frame.stride > 0 && frame.width <= 715827882 &&
                             static_cast<int64_t>(frame.stride) >= 3 * static_cast<int64_t>(frame.width);
    if (!well_formed) {
        error_ = "video reader returned malformed frame";
        return kFailed;
    }
    image = ImageFromBuffer(frame.data, frame.stride, frame.width, frame.height, ImageFormatRgb24);
    if (image.Empty()) {
        error_ = "video reader frame copy failed";
        return kFailed;
    }
    width_ = static_cast<int32_t>(image.width);
    height_ = static_cast<int32_t>(image.height);
    error_.clear();
    return kFrame;
}
