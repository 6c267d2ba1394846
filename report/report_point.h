#pragma once
// A position in the event image, pixels (pixel centres at integers).

struct ReportPoint {
    double x = 0.0;
    double y = 0.0;
};
