/*
 * Runs one table of replacements, each in a fresh folder, and compares status, text, permissions
 * and folder listing afterwards. The rule under test is all or nothing: the target ends up with
 * the whole new text and the requested mode, or the old content stays as it was. Failures are
 * provoked by a missing folder, a file size limit and a folder in the target's place. The umask
 * and the size limit belong to the whole process, so both are restored after use.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/replace_file.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using platform::FileAccess;
using platform::ReplaceFileStatus;

// A file that cannot be opened reads as empty text, so an empty result alone does not prove that
// the file exists; the mode check does that.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is closed at the end of its statement. The mode is set explicitly because the one
// given at creation depends on the umask.
void WriteText(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// lstat does not follow links, so a symbolic link would show its own mode and not that of its
// target.
mode_t ModeBits(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Files may not grow past a few bytes: writes fail as on a full disk.
class FileSizeLimit {
public:
    // Writing past the limit raises SIGXFSZ, which kills the process by default; with it ignored,
    // the write fails with an error instead.
    FileSizeLimit() {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old_;
        // Lowering the soft limit alone leaves the hard limit in place, so the destructor can
        // raise it again without privileges. The 64-byte text then cannot be written whole.
        small.rlim_cur = 4;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
};

TEST(ReplaceFile, ReplacesWholeOrLeavesTheOldFile) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> setup;
        const char* target;  // in the folder
        std::string text;
        FileAccess access;
        bool size_limit;
        ReplaceFileStatus status;
        std::string after;  // the target's text afterwards
        mode_t mode;        // the target's mode afterwards (0: not a file)
    };
    // Returns a setup step that creates the old file with the given mode.
    const auto old_file = [](mode_t mode) {
        return [mode](const TempDir& d) { WriteText(d / "cam.config", "old", mode); };
    };
    const std::string big(64, 'x');
    const Case cases[] = {
        {"private over shared", old_file(0644), "cam.config", "new text", FileAccess::kOwnerOnly, false,
         ReplaceFileStatus::kReplaced, "new text", 0600},
        {"shared over private", old_file(0600), "cam.config", "new text", FileAccess::kShared, false,
         ReplaceFileStatus::kReplaced, "new text", 0644},
        {"no old file", [](const TempDir&) {}, "cam.config", "new", FileAccess::kOwnerOnly, false,
         ReplaceFileStatus::kReplaced, "new", 0600},
        {"empty text", old_file(0600), "cam.config", "", FileAccess::kOwnerOnly, false, ReplaceFileStatus::kReplaced,
         "", 0600},
        {"folder missing", old_file(0600), "gone/cam.config", "new", FileAccess::kOwnerOnly, false,
         ReplaceFileStatus::kOpenFailed, "", 0},
        {"write fails", old_file(0640), "cam.config", big, FileAccess::kOwnerOnly, true,
         ReplaceFileStatus::kWriteFailed, "old", 0640},
        {"target is a folder",
         [](const TempDir& d) {
             fs::create_directory(d / "cam.config");
             WriteText(d / "cam.config/inner", "inner", 0644);
         },
         "cam.config", "new", FileAccess::kOwnerOnly, false, ReplaceFileStatus::kRenameFailed, "", 0},
    };
    // A fixed umask makes the expected modes independent of the caller's environment.
    const mode_t old_umask = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.setup(dir);
        const std::set<std::string> before = Names(dir.path());
        platform::ReplaceFileResult result;
        {
            // The limit covers just the call under test, since it would also hit other files this
            // process writes, such as a test report.
            std::unique_ptr<FileSizeLimit> limit(c.size_limit ? new FileSizeLimit : nullptr);
            result = platform::ReplaceFile(dir / c.target, c.text.data(), c.text.size(), c.access);
        }
        EXPECT_EQ(result.status, c.status) << result.detail;
        // The detail text is present exactly when the replacement did not succeed.
        EXPECT_EQ(result.detail.empty(), c.status == ReplaceFileStatus::kReplaced) << result.detail;
        if (c.mode != 0) {
            EXPECT_EQ(ReadText(dir / c.target), c.after);
            EXPECT_EQ(ModeBits(dir / c.target), c.mode);
        }
        // No temporary is left beside it, and nothing else changed.
        std::set<std::string> expected = before;
        // Inserting the name matters for the case without an old file; elsewhere it is already in
        // the set. A target in a missing folder must add nothing, so there the earlier listing is
        // used.
        expected.insert("cam.config");
        if (std::string(c.target).find('/') != std::string::npos) expected = before;
        EXPECT_EQ(Names(dir.path()), expected);
        if (c.status == ReplaceFileStatus::kRenameFailed) {
            EXPECT_EQ(ReadText(dir / "cam.config/inner"), "inner");
        }
    }
    ::umask(old_umask);
}

}  // namespace
