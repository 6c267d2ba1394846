#pragma once
// The system's file pickers: open one or several files, save, pick a folder.
// Each call blocks until the user closes the picker and gives UTF-8 paths, or
// nothing when it was cancelled or could not be shown (failures are logged).
#include <optional>
#include <string>
#include <vector>

struct FileFilter {
    std::string name;                     // "Images"
    std::vector<std::string> extensions;  // {"png", "jpg"}: matched in any case
};

enum class FileDialogKind { kOpenFile, kOpenFiles, kSave, kPickFolder };

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::kOpenFile;
    std::string title;
    std::vector<FileFilter> filters;
    std::string default_folder;
    std::string default_name;  // save only
};

class FileDialog {
public:
    virtual ~FileDialog() = default;
    // The chosen paths; empty when nothing was chosen.
    virtual std::vector<std::string> Run(const FileDialogRequest& request) = 0;
};

// The GTK 3 file chooser. Without a display it shows nothing and returns nothing.
FileDialog& GtkFileDialog();

// Starts GTK as the first chooser does (once per process, UI thread); false
// without a display.
bool StartFileDialogToolkit();
// Called once, right after GTK's start-up: the program puts back what that
// replaced (its handler for a lost display). Set before the first dialog.
void SetFileDialogToolkitHook(void (*hook)());

// The picker the pages use: GTK unless a test set another (null: GTK again).
FileDialog& CurrentFileDialog();
void SetFileDialog(FileDialog* dialog);

std::optional<std::string> OpenFileDialog(const std::string& title, const std::vector<FileFilter>& filters,
                                          const std::string& default_folder = {});
std::vector<std::string> OpenFilesDialog(const std::string& title, const std::vector<FileFilter>& filters,
                                         const std::string& default_folder = {});
// Asks before replacing an existing file.
std::optional<std::string> SaveFileDialog(const std::string& title, const std::vector<FileFilter>& filters,
                                          const std::string& default_folder, const std::string& default_name);
std::optional<std::string> PickFolderDialog(const std::string& title, const std::string& default_folder = {});
