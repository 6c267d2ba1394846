#pragma once
// Collects the lines the camera code logs through the plug-in log hook.
#include <mutex>
#include <string>
#include <vector>

#include "plugins/cam_directshow/standin_common.h"

class LogCapture {
 public:
  LogCapture() { StandinSetLog(&LogCapture::Hook, this); }
  ~LogCapture() { StandinSetLog(nullptr, nullptr); }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(lines_mutex_);
    return lines_;
  }
  bool Has(const std::string& line) {
    for (const std::string& l : Lines()) {
      if (l == line) return true;
    }
    return false;
  }

 private:
  static void Hook(void* user, int, const char* message) {
    auto* self = static_cast<LogCapture*>(user);
    std::lock_guard<std::mutex> lock(self->lines_mutex_);
    self->lines_.push_back(message);
  }
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};
