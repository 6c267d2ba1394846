// The file pickers over GTK 3's file chooser dialog, run modally beside the
// GLFW window on the UI thread.
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <mutex>

#include "ui/file_dialog.h"

namespace {

void (*toolkit_started_hook)() = nullptr;

// GTK is initialised once per process. Left to itself, gtk_init sets the
// locale from the environment, which would turn decimal points into commas
// in every later number the program prints or parses. Its display start-up
// also installs its own handler for a lost display over the program's.
bool GtkReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        gtk_disable_setlocale();
        ready = gtk_init_check(nullptr, nullptr);
        if (toolkit_started_hook) toolkit_started_hook();
        if (!ready) spdlog::error("FileDialog: no display for the file chooser");
    });
    return ready;
}

// "*.[pP][nN][gG]": GTK 3's patterns match case-sensitively.
std::string AnyCasePattern(const std::string& extension) {
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += '[';
            pattern += static_cast<char>(c);
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

void AddFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const FileFilter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& extension : f.extensions)
            gtk_file_filter_add_pattern(filter, AnyCasePattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the reference
    }
}

// A file name of the chooser (in the file system's encoding) as UTF-8.
bool AppendUtf8(std::vector<std::string>& out, const char* filename) {
    if (!filename) return false;
    GError* error = nullptr;
    gchar* utf8 = g_filename_to_utf8(filename, -1, nullptr, nullptr, &error);
    if (!utf8) {
        spdlog::error("FileDialog: {}", error ? error->message : "path is not convertible to UTF-8");
        if (error) g_error_free(error);
        return false;
    }
    out.emplace_back(utf8);
    g_free(utf8);
    return true;
}

void PumpEvents() {
    // The closed dialog only leaves the screen once its events are handled.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

class GtkChooser : public FileDialog {
public:
    std::vector<std::string> Run(const FileDialogRequest& request) override {
        std::vector<std::string> paths;
        if (!GtkReady()) return paths;
        GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
        const char* accept = "_Open";
        if (request.kind == FileDialogKind::kSave) {
            action = GTK_FILE_CHOOSER_ACTION_SAVE;
            accept = "_Save";
        } else if (request.kind == FileDialogKind::kPickFolder) {
            action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
            accept = "_Select";
        }
        GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), nullptr, action, "_Cancel",
                                                        GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
        if (!dialog) {
            spdlog::error("FileDialog: the file chooser could not be made");
            return paths;
        }
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_file_chooser_set_select_multiple(chooser, request.kind == FileDialogKind::kOpenFiles);
        if (request.kind == FileDialogKind::kSave) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (!request.default_name.empty()) gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
        }
        if (!request.default_folder.empty()) {
            gchar* folder = g_filename_from_utf8(request.default_folder.c_str(), -1, nullptr, nullptr, nullptr);
            if (folder) gtk_file_chooser_set_current_folder(chooser, folder);
            g_free(folder);
        }
        AddFilters(chooser, request.filters);

        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            for (GSList* n = names; n; n = n->next) AppendUtf8(paths, static_cast<const char*>(n->data));
            g_slist_free_full(names, g_free);
        }
        gtk_widget_destroy(dialog);
        PumpEvents();
        return paths;
    }
};

}  // namespace

bool StartFileDialogToolkit() {
    return GtkReady();
}

void SetFileDialogToolkitHook(void (*hook)()) {
    toolkit_started_hook = hook;
}

FileDialog& GtkFileDialog() {
    static GtkChooser chooser;
    return chooser;
}
