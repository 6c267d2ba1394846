#pragma once
// The pages the main window switches between. Each page has its own file
// (ui/pages/<page>/<page>_page.h) with a state record of what it keeps between
// frames; Reset() returns the record to how the page first opens.

// The values are the page numbers the navigation has always used.
enum class Page : int {
    kLive = 0,
    kLatest = 1,
    kHistory = 2,
    kStatistics = 3,
    kFileDetection = 4,
    kSettings = 5,
    kCalibration = 6,
};
