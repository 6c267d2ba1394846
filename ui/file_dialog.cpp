/*
 * Turns the four picker functions into requests for whichever FileDialog is current and cuts the
 * answer down to what each caller expects.
 */
#include "ui/file_dialog.h"

namespace {

// Null stands for the GTK chooser. The pointer owns nothing, so a dialog set here must live as
// long as it stays set.
FileDialog* Current = nullptr;

// An empty list, the answer to a cancelled picker, becomes nullopt, so callers need not tell it
// from an empty path.
std::optional<std::string> First(const std::vector<std::string>& paths) {
    if (paths.empty()) return std::nullopt;
    return paths.front();
}

}  // namespace

FileDialog& CurrentFileDialog() {
    return Current ? *Current : GtkFileDialog();
}

void SetFileDialog(FileDialog* dialog) {
    Current = dialog;
}

std::optional<std::string> OpenFileDialog(const std::string& title, const std::vector<FileFilter>& filters,
                                          const std::string& default_folder) {
    return First(CurrentFileDialog().Run({FileDialogKind::kOpenFile, title, filters, default_folder, {}}));
}

std::vector<std::string> OpenFilesDialog(const std::string& title, const std::vector<FileFilter>& filters,
                                         const std::string& default_folder) {
    // Here the list itself is the answer: cancelling gives an empty vector.
    return CurrentFileDialog().Run({FileDialogKind::kOpenFiles, title, filters, default_folder, {}});
}

std::optional<std::string> SaveFileDialog(const std::string& title, const std::vector<FileFilter>& filters,
                                          const std::string& default_folder, const std::string& default_name) {
    return First(CurrentFileDialog().Run({FileDialogKind::kSave, title, filters, default_folder, default_name}));
}

std::optional<std::string> PickFolderDialog(const std::string& title, const std::string& default_folder) {
    return First(CurrentFileDialog().Run({FileDialogKind::kPickFolder, title, {}, default_folder, {}}));
}
