/*
 * Makes test clips with the ffmpeg command line, reads their facts back with ffprobe, and serves a
 * clip over loopback HTTP. The clip makers and the probe go through RunTool, which waits for the
 * program to end, while the stream server leaves its process running until Stop. A clip that can't
 * be made throws, but a failed probe returns default facts, so a test notices it when it compares
 * values.
 */
#include "video_fixtures.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/files.h"

// True only for a normal exit with code 0; a program that can't be started or is killed by a
// signal counts as failed.
bool RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& stdout_path) {
    pid_t pid = SpawnProcess(program, args, stdout_path);
    if (pid < 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void MakeVideo(const std::string& path, int width, int height, int frames, const std::string& rate,
               const std::vector<std::string>& codec_args) {
    std::vector<std::string> args{
        "-y",
        "-loglevel",
        "error",
        "-f",
        "lavfi",
        "-i",
        "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + rate,
        "-frames:v",
        std::to_string(frames)};
    // ffmpeg applies options to the next file named, so the codec arguments must come after the
    // input and before the output path. The test source never ends by itself; the frame count
    // stops it.
    args.insert(args.end(), codec_args.begin(), codec_args.end());
    args.push_back(path);
    if (!RunTool("ffmpeg", args)) throw std::runtime_error("ffmpeg could not write " + path);
}

void MakeH264(const std::string& path, int width, int height, int frames, const std::string& rate) {
    // The ultrafast preset turns B-frames off, so -bf asks for them explicitly. With them, frames
    // are stored in a different order from the one they are shown in.
    MakeVideo(path, width, height, frames, rate,
              {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-pix_fmt", "yuv420p"});
}

void MakeMjpeg(const std::string& path, int width, int height, int frames) {
    MakeVideo(path, width, height, frames, "25", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "3"});
}

void MakeFlatMjpeg(const std::string& path, int level, int frames) {
    char color[16];
    // The level must lie in 0 to 255 to give two hex digits a channel: 200 becomes 0xc8c8c8.
    std::snprintf(color, sizeof color, "0x%02x%02x%02x", level, level, level);
    std::vector<std::string> args{"-y",
                                  "-loglevel",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  std::string("color=c=") + color + ":size=64x48:rate=25",
                                  "-frames:v",
                                  std::to_string(frames),
                                  "-c:v",
                                  "mjpeg",
                                  "-pix_fmt",
                                  "yuvj420p",
                                  "-q:v",
                                  "2",
                                  path};
    if (!RunTool("ffmpeg", args)) throw std::runtime_error("ffmpeg could not write " + path);
}

StreamFacts ProbeVideo(const std::string& path) {
    // Written beside the clip, so the clip's directory must be writable.
    const std::string out = path + ".probe";
    StreamFacts facts;
    if (!RunTool("ffprobe",
                 {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                  "stream=width,height,nb_read_frames,duration,codec_name,r_frame_rate", "-of",
                  "default=noprint_wrappers=1", path},
                 out))
        return facts;
    std::istringstream lines(ReadFile(out));
    std::remove(out.c_str());
    for (std::string line; std::getline(lines, line);) {
        // Splits "width=96" into "width" and "96". A key that ffprobe doesn't print leaves its
        // field at the default.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "width") facts.width = std::stoi(value);
        if (key == "height") facts.height = std::stoi(value);
        // Comes from -count_frames, which decodes the stream, so it counts frames that can be read
        // and not what a header claims.
        if (key == "nb_read_frames") facts.frames = std::stoi(value);
        // ffprobe prints N/A for an unknown duration, and std::stod would throw on it.
        if (key == "duration" && value != "N/A") facts.duration = std::stod(value);
        if (key == "codec_name") facts.codec = value;
        if (key == "r_frame_rate") facts.frame_rate = value;
    }
    return facts;
}

int FfmpegFrameCount(const std::string& path) {
    return ProbeVideo(path).frames;
}

std::string PluginBinary(const std::string& name) {
    return std::string(VT_PLUGIN_BIN_DIR) + "/" + name + ".so";
}

void LoadLibavPlugins(PluginManager& manager) {
    for (const char* name : {"cam_avstream", "vexp_mp4", "vreader_avfile"}) manager.LoadPlugin(PluginBinary(name));
}

bool HttpStreamServer::Start() {
    Stop();
    // ffmpeg is the HTTP server itself: it loops the source without end, at its native pace and
    // without encoding it again.
    pid_ = SpawnProcess("ffmpeg",
                        {"-loglevel", "quiet", "-re", "-stream_loop", "-1", "-i", source_, "-c", "copy", "-f", "mpegts",
                         "-listen", "1", Url()},
                        "");
    if (pid_ < 0) return false;
    // Starting the process doesn't mean it accepts clients yet, so the port is polled every 20 ms
    // for up to 10 seconds.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (LoopbackPortListening(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void HttpStreamServer::Stop() {
    KillProcess(pid_);
    // Forgets the process, so a later Stop can't signal an id the system has since given to
    // another.
    pid_ = -1;
}

std::string HttpStreamServer::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/live.ts";
}
