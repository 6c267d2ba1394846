#pragma once
// The host's handle on one open video, read frame by frame through a
// video-reader plug-in. A handle belongs to the thread that uses it.
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "plugins/host/plugin_registry.h"

// Readers to try for `requested_type`: just that one when named (none when it
// is not registered), else "LIBAV", "OPENCV", then every other in type order.
std::vector<const VideoReaderPluginEntry*> SelectVideoReaderPlugin(const VideoReaderRegistry& registry,
                                                                   const std::string& requested_type);

class VideoReaderClient {
public:
    enum ReadResult { kFrame = 0, kEnd = 1, kFailed = 2 };

    explicit VideoReaderClient(const VideoReaderRegistry& registry) : registry_(registry) {}
    ~VideoReaderClient() { Close(); }
    VideoReaderClient(const VideoReaderClient&) = delete;
    VideoReaderClient& operator=(const VideoReaderClient&) = delete;

    // A new empty handle over the readers of `registry`.
    static VideoReaderClient* Create(const VideoReaderRegistry& registry);
    // Closes and frees; null is allowed.
    static void Destroy(VideoReaderClient* handle);

    // Closes any open video, then tries the candidate readers in order.
    bool Open(const std::string& path, const std::string& options_json, const std::string& requested_type);
    // Copies the next frame into `image` (Rgb24, emptied first).
    int ReadFrame(Image& image);
    bool IsOpen() const { return entry_ && context_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    double Fps() const { return fps_; }
    const std::string& Error() const { return error_; }
    // Closes the open video, if any; the handle can open another.
    void Close();

private:
    const VideoReaderRegistry& registry_;
    const VideoReaderPluginEntry* entry_ = nullptr;
    void* context_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    double fps_ = 0;
    std::string error_;
};
