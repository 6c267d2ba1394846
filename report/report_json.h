#pragma once
// The report document and the re-read check of both report files before
// they are published.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/report_point.h"
#include "report/report_rules.h"

struct AstrometryReportInput;
struct TemporaryReportFile;

nlohmann::json BuildAstrometryReportJson(const AstrometryReportInput& input,
                                         const std::unordered_map<std::int32_t, ReportPoint>& projections,
                                         const ReportRms& rms);

// Indent 2, keys in byte order, one final "\n"; text that is not UTF-8 throws.
std::string SerializeReportJson(const nlohmann::json& document);

// Both temporaries, read back through their descriptors, hold exactly what
// was written: the PNG decodes to the expected size, the text parses to the
// document.
bool VerifyReportTemporaries(const TemporaryReportFile& image, const TemporaryReportFile& json,
                             const std::vector<std::uint8_t>& png_bytes, const std::string& json_text,
                             const nlohmann::json& document, std::int32_t width, std::int32_t height);
