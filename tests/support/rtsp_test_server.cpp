/*
 * Runs the RTSP server as a child process and learns its port from a file. Start clears the old
 * file, spawns the child and polls until a port appears. That port is kept in the options, so Url
 * and a later Start use it.
 */
#include "rtsp_test_server.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "child_process.h"

RtspTestServer::RtspTestServer(RtspServeOptions options, std::string work_dir)
    : options_(std::move(options)), ready_file_(std::move(work_dir) + "/rtsp_server.port") {}

bool RtspTestServer::Start() {
    Stop();
    // A file left from an earlier run would otherwise be taken as the sign that the new child
    // listens.
    std::remove(ready_file_.c_str());
    std::vector<std::string> args{options_.media, ready_file_, std::to_string(options_.port), options_.auth,
                                  options_.protocols};
    if (options_.auth != "none") {
        args.push_back(options_.user);
        args.push_back(options_.password);
    }
    pid_ = SpawnProcess(VT_RTSP_TEST_SERVER, args, "");
    if (pid_ < 0) return false;
    // The steady clock keeps the ten seconds true even if the wall clock is changed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream ready(ready_file_);
        int port = 0;
        if (ready >> port && port > 0) {
            options_.port = port;
            return true;
        }
        if (!ProcessAlive(pid_)) {
            pid_ = -1;  // already reaped
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return false;
}

void RtspTestServer::Stop() {
    KillProcess(pid_);
    pid_ = -1;
}

std::string RtspTestServer::Url(const std::string& user, const std::string& password) const {
    // An empty user leaves out the password as well.
    const std::string credentials = user.empty() ? "" : user + ":" + password + "@";
    return "rtsp://" + credentials + "127.0.0.1:" + std::to_string(options_.port) + "/live";
}
