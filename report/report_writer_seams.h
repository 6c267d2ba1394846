#pragma once
// Points where tests step into a report write.
#include <functional>
#include <string>

#include "report/report_temporary.h"

struct AstrometryReportInput;

struct ReportWriterSeams {
    TemporaryNameProbe temporary_name;    // before each temporary is tried
    std::function<void()> between_links;  // after the image link, before the JSON link
};

// May throw; WriteAstrometryReport turns that into a message.
bool RenderAstrometryReport(const AstrometryReportInput& input, std::string* error, const ReportWriterSeams& seams);
bool WriteAstrometryReport(const AstrometryReportInput& input, std::string* error, const ReportWriterSeams& seams);
