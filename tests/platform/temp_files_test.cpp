/*
 * Checks private temporary folders and files against the real file system. The first tests look at
 * modes, locations, unique names and how hints are turned into file names. The last one needs a
 * second process, because removal happens at exit: a forked child creates a file, sends the
 * folder's path through a pipe and exits, and the parent then looks for the folder.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/temp_files.h"
#include "platform/temp_name.h"

namespace {

// lstat reports on a link itself rather than its target, and the mask drops the file type bits, so
// 0100600 becomes 0600.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(PrivateTemp, FolderIsPrivateAndStable) {
    const std::string dir = platform::PrivateTempDirectory();
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(ModeOf(dir), 0700u);
    EXPECT_EQ(platform::PrivateTempDirectory(), dir);
}

TEST(PrivateTemp, FilesAreNewPrivateAndInsideTheFolder) {
    const std::string dir = platform::PrivateTempDirectory();
    std::set<std::string> paths;
    for (const char* hint : {"model.onnx", "model.onnx", "../../etc/passwd", "..", "", "a b/$(rm -rf x)"}) {
        std::string path, error;
        ASSERT_TRUE(platform::CreatePrivateTempFile(hint, &path, &error)) << hint << ": " << error;
        EXPECT_EQ(std::filesystem::path(path).parent_path().string(), dir) << hint;
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << hint;
        EXPECT_EQ(std::filesystem::file_size(path), 0u) << hint;
        EXPECT_EQ(ModeOf(path), 0600u) << hint;
        // insert gives false for a path already in the set, so the repeated model.onnx hint must
        // yield two different files.
        EXPECT_TRUE(paths.insert(path).second) << "reused " << path;
    }
}

TEST(PrivateTemp, SafeNamesKeepOnlyHarmlessCharacters) {
    struct Case {
        const char* hint;
        const char* expected;
    };
    const Case cases[] = {
        {"model.onnx", "model.onnx"},
        {"dir/sub/model.bin", "model.bin"},
        {"C:\\x\\m.bin", "m.bin"},
        {"..", "tmp.."},
        {"", "tmp"},
        {"a b;c", "a_b_c"},
    };
    for (const Case& k : cases) EXPECT_EQ(platform::SafeTempFileName(k.hint), k.expected) << k.hint;
}

TEST(PrivateTemp, FolderIsRemovedAtExit) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        std::string path, error;
        bool ok = platform::CreatePrivateTempFile("left-over", &path, &error);
        std::string dir = platform::PrivateTempDirectory() + "\n";
        if (ok && write(fds[1], dir.data(), dir.size()) != static_cast<ssize_t>(dir.size())) ok = false;
        close(fds[1]);
        // exit rather than _exit, since _exit would skip the handlers registered for process end.
        std::exit(ok ? 0 : 1);
    }
    // With a write end still open here, the read loop would never see end of file if the child
    // died early.
    close(fds[1]);
    std::string dir;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') dir += c;
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(dir.empty());
    EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
}

}  // namespace
