#include "video_fixtures.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/files.h"

extern char** environ;

namespace {

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& stdout_path) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.empty() ? "/dev/null" : stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

bool RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& stdout_path) {
    pid_t pid = Spawn(program, args, stdout_path);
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
    args.insert(args.end(), codec_args.begin(), codec_args.end());
    args.push_back(path);
    if (!RunTool("ffmpeg", args)) throw std::runtime_error("ffmpeg could not write " + path);
}

void MakeH264(const std::string& path, int width, int height, int frames, const std::string& rate) {
    MakeVideo(path, width, height, frames, rate,
              {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-pix_fmt", "yuv420p"});
}

void MakeMjpeg(const std::string& path, int width, int height, int frames) {
    MakeVideo(path, width, height, frames, "25", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "3"});
}

void MakeFlatMjpeg(const std::string& path, int level, int frames) {
    char color[16];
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
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "width") facts.width = std::stoi(value);
        if (key == "height") facts.height = std::stoi(value);
        if (key == "nb_read_frames") facts.frames = std::stoi(value);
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

int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

bool LoopbackPortListening(int port) {
    // Reading the kernel's table does not take the server's single connection.
    std::ifstream tcp("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    for (std::string line; std::getline(tcp, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

bool HttpStreamServer::Start() {
    Stop();
    pid_ = Spawn("ffmpeg",
                 {"-loglevel", "quiet", "-re", "-stream_loop", "-1", "-i", source_, "-c", "copy", "-f", "mpegts",
                  "-listen", "1", Url()},
                 "");
    if (pid_ < 0) return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (LoopbackPortListening(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void HttpStreamServer::Stop() {
    if (pid_ < 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string HttpStreamServer::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/live.ts";
}
