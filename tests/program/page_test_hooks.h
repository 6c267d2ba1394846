#pragma once
// The test build of the program (vtgui_page_tasks): a page's background task
// in the running station, chosen by VT_TEST_PAGE_TASK:
//   classify_day:YYYY-MM-DD  shows that day on the History page, selects all
//                            its meteors and asks for a classifier run over
//                            them, as the date picker, "Select All" and
//                            "Run YOLO (Selected)" do;
//   scan:<path>              queues the file or folder on the File Detection
//                            page and starts its run, as "Start Detection" does;
//   file_dialog              starts the file chooser's toolkit (GTK) as the
//                            first file dialog does, without showing one.
// Acts once, after the page has been drawn, and logs what it started.
#include <ctime>
#include <optional>
#include <string>

struct PageTestTask {
    enum Kind { kClassifyDay, kScan, kFileDialog } kind = kScan;
    std::tm day{};     // kClassifyDay
    std::string path;  // kScan
};

// None when `value` names no task.
std::optional<PageTestTask> ParsePageTestTask(const std::string& value);

// Called once per frame; does nothing when the variable is unset.
void RunPageTestHook();
