#pragma once
// The loopback RTSP server of the tests (rtsp_server_main.c, on GStreamer's
// RTSP server) run as a child program: one H.264 MP4 file served at /live on
// 127.0.0.1, played from its start for every session at its own rate.
#include <sys/types.h>

#include <string>

struct RtspServeOptions {
    std::string media;              // H.264 in MP4
    std::string auth = "none";      // none, basic or digest
    std::string user, password;     // for basic and digest
    std::string protocols = "all";  // lower transports offered: all, tcp or udp
    int port = 0;                   // 0: the server picks a free one at its first start
};

class RtspTestServer {
public:
    RtspTestServer(RtspServeOptions options, std::string work_dir);
    ~RtspTestServer() { Stop(); }
    RtspTestServer(const RtspTestServer&) = delete;
    RtspTestServer& operator=(const RtspTestServer&) = delete;

    // Returns once the server listens (bounded); a restart keeps the port.
    bool Start();
    // Kills the server: its sessions drop at once, as when a camera loses power.
    void Stop();
    bool Running() const { return pid_ >= 0; }
    int Port() const { return options_.port; }
    // rtsp://[user:password@]127.0.0.1:<port>/live
    std::string Url(const std::string& user = "", const std::string& password = "") const;

private:
    RtspServeOptions options_;
    std::string ready_file_;
    pid_t pid_ = -1;
};
