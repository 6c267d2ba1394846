/*
 * Reads one page task from an environment variable and starts it from inside the frame loop. The
 * value is parsed on the first call only and kept in a static; each frame then selects the task's
 * page and tries to start the task. While the page lacks the state that the task needs, the task
 * stays and the next frame tries again. Once started it is dropped, so later frames return at
 * once.
 */
#include "tests/program/page_test_hooks.h"

#include <spdlog/spdlog.h>

#include <cstdio>

#include "platform/paths.h"
#include "ui/draw_main_window.h"
#include "ui/file_dialog.h"
#include "ui/pages/page_states.h"

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// True once the task has been handed to its page.
bool Act(const PageTestTask& task) {
    if (task.kind == PageTestTask::kFileDialog) {
        const bool started = StartFileDialogToolkit();
        spdlog::warn("Test hook: file dialog toolkit started={}", started);
        return true;
    }
    if (task.kind == PageTestTask::kScan) {
        FileDetectionPageState& page = PageState.file_detection;
        // Page not set up yet: false keeps the task for the next frame.
        if (!page.initialised) return false;
        page.queue = {task.path};
        StartFileDetection(page);
        spdlog::warn("Test hook: file detection started over '{}'", task.path);
        return true;
    }
    HistoryPageState& page = PageState.history;
    if (!page.list) return false;
    page.date = task.day;
    page.meteors = QueryHistoryDay(page.date);
    // Ids from an earlier selection would otherwise stay in the set beside this day's.
    page.list->selected_ids.clear();
    for (const auto& m : page.meteors)
        if (m) page.list->selected_ids.insert(m->id);
    page.list->yolo_selected_request = true;
    spdlog::warn("Test hook: classifier run requested over {} meteors", page.meteors.size());
    return true;
}

}  // namespace

std::optional<PageTestTask> ParsePageTestTask(const std::string& value) {
    PageTestTask task;
    if (value == "file_dialog") {
        task.kind = PageTestTask::kFileDialog;
        return task;
    }
    // "scan:" alone is 5 characters long, so an empty path gives no task.
    if (StartsWith(value, "scan:") && value.size() > 5) {
        task.kind = PageTestTask::kScan;
        task.path = value.substr(5);
        return task;
    }
    int year = 0, month = 0, day = 0;
    // Catches text after the date: "2024-06-10" fills three fields and passes, "2024-06-10x" fills
    // this one too, gives 4 and is refused.
    char tail = 0;
    if (StartsWith(value, "classify_day:") &&
        std::sscanf(value.c_str() + 13, "%4d-%2d-%2d%c", &year, &month, &day, &tail) == 3 && month >= 1 &&
        month <= 12 && day >= 1 && day <= 31) {
        task.kind = PageTestTask::kClassifyDay;
        // std::tm counts years from 1900 and months from 0, so 2024-06-10 is stored as 124, 5, 10.
        task.day.tm_year = year - 1900;
        task.day.tm_mon = month - 1;
        task.day.tm_mday = day;
        task.day.tm_isdst = -1;
        return task;
    }
    return std::nullopt;
}

void RunPageTestHook() {
    // Main thread only, like the pages it drives.
    static std::optional<PageTestTask> task = [] {
        const std::optional<std::string> value = platform::GetEnv("VT_TEST_PAGE_TASK");
        return value ? ParsePageTestTask(*value) : std::nullopt;
    }();
    if (!task) return;
    if (task->kind != PageTestTask::kFileDialog)
        CurrentPage = task->kind == PageTestTask::kScan ? Page::kFileDetection : Page::kHistory;
    if (Act(*task)) task.reset();
}
