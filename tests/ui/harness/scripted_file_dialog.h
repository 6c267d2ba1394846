#pragma once
// A file picker for page tests: answers from a script, in order, and keeps
// every request it was given. Installed for its lifetime.
#include <deque>
#include <string>
#include <vector>

#include "ui/file_dialog.h"

class ScriptedFileDialog : public FileDialog {
public:
    ScriptedFileDialog() { SetFileDialog(this); }
    ~ScriptedFileDialog() override { SetFileDialog(nullptr); }
    ScriptedFileDialog(const ScriptedFileDialog&) = delete;
    ScriptedFileDialog& operator=(const ScriptedFileDialog&) = delete;

    // The next answer: the chosen paths, or none for a cancel.
    void Answer(std::vector<std::string> paths) { answers_.push_back(std::move(paths)); }
    void Cancel() { answers_.emplace_back(); }

    std::vector<std::string> Run(const FileDialogRequest& request) override {
        requests.push_back(request);
        if (answers_.empty()) return {};
        std::vector<std::string> answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }

    std::vector<FileDialogRequest> requests;

private:
    std::deque<std::vector<std::string>> answers_;
};
