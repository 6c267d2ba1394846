// The GTK file chooser driven through its own API from GLib timeouts while
// the dialog runs: OK waits until the chooser's selection holds the wanted
// files, as it applies a selection asynchronously. A watchdog cancels a
// dialog that would otherwise wait for ever (OK with nothing chosen does nothing).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ui/file_dialog.h"

namespace {

namespace fs = std::filesystem;

// GTK would take the locale from LC_ALL if it were allowed to set it. No
// session bus here: settings stay in memory and accessibility is off.
const bool kEnvironment = [] {
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    return true;
}();

GtkWidget* OpenChooser() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
}

struct Script {
    explicit Script(std::vector<std::string> paths = {}) : select(std::move(paths)) {}
    std::vector<std::string> select;
    bool cancel = false;
    bool select_all = false;  // every file the filter shows; `select` lists what it should give
    bool watchdog_fired = false;
    std::vector<GtkFileChooserAction> seen_actions;
};

bool HoldsEveryWanted(GtkWidget* dialog, const Script& script) {
    std::vector<std::string> chosen;
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n; n = n->next) chosen.emplace_back(static_cast<char*>(n->data));
    g_slist_free_full(names, g_free);
    for (const std::string& path : script.select)
        if (std::find(chosen.begin(), chosen.end(), path) == chosen.end()) return false;
    return true;
}

// Selects, and accepts only once the selection holds every wanted file: a
// folder still loading can replace a selection, and a loaded machine can take
// seconds to list it. Repeats until the dialog closes.
gboolean Drive(gpointer data) {
    auto* script = static_cast<Script*>(data);
    GtkWidget* dialog = OpenChooser();
    if (!dialog) return G_SOURCE_CONTINUE;
    if (script->seen_actions.empty())
        script->seen_actions.push_back(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)));
    if (script->cancel) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return G_SOURCE_CONTINUE;
    }
    if (HoldsEveryWanted(dialog, *script)) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        return G_SOURCE_CONTINUE;
    }
    if (script->select_all)
        gtk_file_chooser_select_all(GTK_FILE_CHOOSER(dialog));
    else
        for (const std::string& path : script->select)
            gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), path.c_str());
    return G_SOURCE_CONTINUE;
}

gboolean Watchdog(gpointer data) {
    static_cast<Script*>(data)->watchdog_fired = true;
    if (GtkWidget* dialog = OpenChooser()) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_CONTINUE;
}

class FileDialogGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the virtual display";
        dir_ = fs::temp_directory_path() / ("vt_file_dialog_" + std::to_string(getpid())) / "流星 nights";
        fs::create_directories(dir_ / "sub");
        for (const char* name : {"a.PNG", "b.png", "c.txt"}) std::ofstream(dir_ / name) << "x";
    }
    void TearDown() override { fs::remove_all(dir_.parent_path()); }

    // Runs `call` with the script armed, checks the locale stayed "C".
    template <typename Call>
    auto Scripted(Script& script, Call call) {
        const guint drive = g_timeout_add(300, Drive, &script);
        const guint watchdog = g_timeout_add(60000, Watchdog, &script);
        auto result = call();
        g_source_remove(watchdog);
        g_source_remove(drive);
        EXPECT_FALSE(script.watchdog_fired);
        EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C") << "GTK left the locale alone";
        return result;
    }

    std::string Path(const char* name) const { return (dir_ / name).string(); }
    const std::vector<FileFilter> images_{{"Images", {"png"}}};
    fs::path dir_;
};

TEST_F(FileDialogGuiTest, OpenReturnsTheChosenFileWhateverTheExtensionsCase) {
    Script script({Path("a.PNG")});
    const auto path = Scripted(script, [&] { return OpenFileDialog("Open", images_, dir_.string()); });
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, Path("a.PNG"));
    EXPECT_EQ(script.seen_actions, std::vector<GtkFileChooserAction>{GTK_FILE_CHOOSER_ACTION_OPEN});
}

TEST_F(FileDialogGuiTest, OpenSeveralThroughTheFilter) {
    Script script({Path("a.PNG"), Path("b.png")});
    script.select_all = true;
    auto paths = Scripted(script, [&] { return OpenFilesDialog("Open", images_, dir_.string()); });
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{Path("a.PNG"), Path("b.png")}));
}

TEST_F(FileDialogGuiTest, SaveOffersTheDefaultFolderAndName) {
    Script script;
    const auto path = Scripted(script, [&] { return SaveFileDialog("Save", images_, dir_.string(), "夜.png"); });
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, Path("夜.png"));
    EXPECT_EQ(script.seen_actions, std::vector<GtkFileChooserAction>{GTK_FILE_CHOOSER_ACTION_SAVE});
}

TEST_F(FileDialogGuiTest, PickFolder) {
    Script script({Path("sub")});
    const auto path = Scripted(script, [&] { return PickFolderDialog("Folder", dir_.string()); });
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, Path("sub"));
}

TEST_F(FileDialogGuiTest, CancelGivesNothing) {
    Script script;
    script.cancel = true;
    const auto path = Scripted(script, [&] { return OpenFileDialog("Open", images_, dir_.string()); });
    EXPECT_FALSE(path.has_value());
}

TEST(FileDialogNoDisplay, ShowsNothingAndReturnsNothing) {
    if (std::getenv("DISPLAY")) GTEST_SKIP() << "runs without a display";
    EXPECT_FALSE(OpenFileDialog("Open", {}).has_value());
    EXPECT_TRUE(OpenFilesDialog("Open", {}).empty());
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

}  // namespace
