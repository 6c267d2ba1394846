#include "app/camera_folders.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/app_state.h"

namespace fs = std::filesystem;

namespace {

bool IsReservedAscii(unsigned char c) {
  if (c < 0x20) return true;
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

bool InRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Length of the well-formed UTF-8 sequence starting at `i`, or 0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (InRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3, lo = 0xA0;
  } else if (InRange(lead, 0xE1, 0xEC) || lead == 0xEE || lead == 0xEF) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3, hi = 0x9F;
  } else if (lead == 0xF0) {
    length = 4, lo = 0x90;
  } else if (InRange(lead, 0xF1, 0xF3)) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4, hi = 0x8F;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  if (!InRange(static_cast<unsigned char>(s[i + 1]), lo, hi)) return 0;
  for (size_t k = 2; k < length; ++k)
    if (!InRange(static_cast<unsigned char>(s[i + k]), 0x80, 0xBF)) return 0;
  return length;
}

}  // namespace

std::string SanitizeCameraName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out.push_back(IsReservedAscii(c) ? '_' : static_cast<char>(c));
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceLength(name, i);
    if (length == 0) {
      out.push_back('_');
      ++i;
    } else {
      out.append(name.substr(i, length));
      i += length;
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.empty()) return "camera";
  if (IsReservedDeviceName(out)) out.insert(out.begin(), '_');
  return out;
}

bool IsReservedDeviceName(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

std::string DefaultCameraOutputDir(const CameraConfig& config) {
  return (fs::path(TheAppConfig.data) / SanitizeCameraName(config.name)).lexically_normal().string();
}

bool TestOutputFolder(const CameraConfig& config, std::string& message) {
  const fs::path folder = DefaultCameraOutputDir(config);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    message = "mkdir failed";
    return false;
  }
  const fs::path probe = folder / ".write_test";
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) {
      message = "open failed";
      return false;
    }
    out << "ok";
  }
  fs::remove(probe, ec);
  message = "ok";
  return true;
}
