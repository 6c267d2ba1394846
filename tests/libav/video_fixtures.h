#pragma once
// Small videos made at test time with the ffmpeg command, FFmpeg's own frame
// counts, the libav plug-ins loaded through the plug-in manager, and an ffmpeg
// HTTP server on 127.0.0.1.
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "plugins/host/plugin_manager.h"

// Runs ffmpeg (or ffprobe) with `args` and no shell; true on exit status 0.
// `stdout_path`, when given, receives the program's standard output.
bool RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& stdout_path = "");

// A test pattern of `frames` pictures: H.264 (with B-frames) in MP4, or any
// codec and container the extra arguments name.
void MakeVideo(const std::string& path, int width, int height, int frames, const std::string& rate,
               const std::vector<std::string>& codec_args);
void MakeH264(const std::string& path, int width, int height, int frames, const std::string& rate = "25");
// MJPEG (full-range YUVJ420P) in AVI.
void MakeMjpeg(const std::string& path, int width, int height, int frames);
// A flat picture of one gray level in MJPEG/AVI (full range).
void MakeFlatMjpeg(const std::string& path, int level, int frames);

// Pictures FFmpeg's own decoder yields for the first video stream.
int FfmpegFrameCount(const std::string& path);

struct StreamFacts {
    int width = 0;
    int height = 0;
    int frames = 0;       // decoded pictures
    double duration = 0;  // stream duration, seconds
    std::string codec;
    std::string frame_rate;  // r_frame_rate as "num/den"
};
StreamFacts ProbeVideo(const std::string& path);

// The libav plug-ins of the build, loaded by the real plug-in manager.
std::string PluginBinary(const std::string& name);
void LoadLibavPlugins(PluginManager& manager);

inline const CameraRegistry& RegistryOf(PluginManager& m, const CameraPluginApi*) {
    return m.camera;
}
inline const VideoExporterRegistry& RegistryOf(PluginManager& m, const VideoExporterPluginApi*) {
    return m.video_exporter;
}
inline const VideoReaderRegistry& RegistryOf(PluginManager& m, const VideoReaderPluginApi*) {
    return m.video_reader;
}

// One context of the LIBAV plug-in of a category, destroyed at the end.
template <class Api>
struct LibavPlugin {
    LibavPlugin() {
        LoadLibavPlugins(manager);
        entry = FindPluginEntry(RegistryOf(manager, static_cast<const Api*>(nullptr)), "LIBAV");
        if (!entry) return;
        api = &entry->table;
        if (api->create(&ctx) != PLUGIN_OK) ctx = nullptr;
    }
    ~LibavPlugin() {
        if (ctx) api->destroy(ctx);
    }
    LibavPlugin(const LibavPlugin&) = delete;
    LibavPlugin& operator=(const LibavPlugin&) = delete;
    std::string Error() const { return PluginLastErrorText(*entry, ctx); }

    PluginManager manager;
    const PluginEntry<Api>* entry = nullptr;
    const Api* api = nullptr;
    void* ctx = nullptr;
};

// Serves a looping copy of `source` (MPEG-TS) as HTTP on 127.0.0.1:`port`.
class HttpStreamServer {
public:
    HttpStreamServer(std::string source, int port) : source_(std::move(source)), port_(port) {}
    ~HttpStreamServer() { Stop(); }
    bool Start();  // returns once the port listens (bounded)
    void Stop();
    std::string Url() const;

private:
    std::string source_;
    int port_;
    pid_t pid_ = -1;
};
