/*
 * Starts the vtgui beside the test in a child process, in smoke mode, and judges the start by its
 * exit code, its output and the files it leaves in the base folder. A test first prepares a
 * temporary folder as the profile (empty, holding a database, or blocked by a file), then calls
 * RunVtgui, which returns only after the child has ended, so log and database can be read straight
 * away. The smoke-mode test starts no child and calls SmokeExitRequested in this process.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program/run_application.h"
#include "store/database.h"
#include "platform/paths.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct ProcessRun {
    // 0 to 255 for a normal exit, the negated signal number when a signal ended the child (SIGABRT
    // gives -6), and -1000 when neither was learnt. The child is xvfb-run, so vtgui's own status
    // arrives through it.
    int exit_code = -1000;
    std::string output;
};

// Runs vtgui with USERPROFILE and HOME as given, in `cwd`, and collects its output.
ProcessRun RunVtgui(const std::optional<std::string>& userprofile, const std::optional<std::string>& home,
                    const std::string& cwd, const std::string& output_file) {
    const std::string exe = platform::ExecutableDirectory() + "/vtgui";
    pid_t child = fork();
    if (child == 0) {
        // A variable without a value is removed, since the child would otherwise inherit the
        // tester's own home folder and start on that.
        if (userprofile)
            setenv("USERPROFILE", userprofile->c_str(), 1);
        else
            unsetenv("USERPROFILE");
        if (home)
            setenv("HOME", home->c_str(), 1);
        else
            unsetenv("HOME");
        setenv("VT_GUI_SMOKE_EXIT", "1", 1);
        // 120, 121 and 122 tell which step before the program's start failed. _exit leaves out the
        // exit handlers and unflushed buffers that fork copied from the test.
        if (chdir(cwd.c_str()) != 0) _exit(120);
        if (!freopen(output_file.c_str(), "w", stdout) || !freopen(output_file.c_str(), "a", stderr)) _exit(121);
        // The window needs a display: each run gets its own virtual one.
        execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24 -noreset", exe.c_str(),
               static_cast<char*>(nullptr));
        // Reached only when exec fails, for example because xvfb-run is not installed.
        _exit(122);
    }
    ProcessRun run;
    int status = 0;
    // Waits for the end before the output file is read, so the text below is complete.
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.exit_code = -WTERMSIG(status);
    std::ifstream in(output_file);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

TEST(RunApplication, SmokeRunOnAnEmptyProfileEndsCleanly) {
    TempDir dir;
    const ProcessRun run = RunVtgui(dir / "profile", std::nullopt, dir.path(), dir / "out.txt");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(fs::is_regular_file(dir / "profile/vt/vt.db"));
    EXPECT_TRUE(fs::is_directory(dir / "profile/vt/data"));
    // The log file gets the messages of InitApplication, not those before it.
    const std::string log = ReadFile(dir / "profile/vt/vt_log.txt");
    EXPECT_NE(log.find("No calibration solver plugin loaded; Calibration UI disabled"), std::string::npos) << log;
    // A first start without cameras is clean: no error at all.
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
    EXPECT_NE(run.output.find("[vt]"), std::string::npos) << run.output;
}

TEST(RunApplication, StoredCamerasGoThroughStartUpInOrder) {
    TempDir dir;
    fs::create_directories(dir / "profile/vt");
    {
        // The block closes the database before the station opens the same file.
        DataBase database(dir / "profile/vt/vt.db");
        CameraConfig camera;
        camera.name = "roof";
        camera.type = "NOSUCH";
        camera.auto_recalibration.enabled = true;
        // The first camera of a new database gets id 1, the number expected in the log line below.
        database.InsertCamera(camera);
    }
    const ProcessRun run = RunVtgui(dir / "profile", std::nullopt, dir.path(), dir / "out.txt");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::string log = ReadFile(dir / "profile/vt/vt_log.txt");
    // Both finds give offsets in the same log, so the smaller one was written first. A missing
    // line gives npos, which the two checks before the comparison report.
    const size_t recalibration =
        log.find("event_recalibration_startup camera_id=1 state=disabled reason=default_solver_missing");
    // The libav camera plug-in is built beside vtgui, so the unknown type falls back to it.
    const size_t cameras = log.find("Camera 'roof' type 'NOSUCH' not available, falling back to 'LIBAV'");
    EXPECT_NE(recalibration, std::string::npos) << log;
    EXPECT_NE(cameras, std::string::npos) << log;
    EXPECT_LT(recalibration, cameras) << "recalibration is set up before the runtime cameras";
}

// Without USERPROFILE the base folder is vt under HOME; without both it is vt under the current
// directory, which is why the second run starts in a folder of its own.
TEST(RunApplication, BaseFolderFromHomeOrRelative) {
    TempDir dir;
    fs::create_directory(dir / "home");
    fs::create_directory(dir / "cwd");
    EXPECT_EQ(RunVtgui(std::nullopt, dir / "home", dir.path(), dir / "a.txt").exit_code, 0);
    EXPECT_TRUE(fs::is_regular_file(dir / "home/vt/vt.db"));
    EXPECT_EQ(RunVtgui(std::nullopt, std::nullopt, dir / "cwd", dir / "b.txt").exit_code, 0);
    EXPECT_TRUE(fs::is_regular_file(dir / "cwd/vt/vt.db"));
    EXPECT_TRUE(fs::is_directory(dir / "cwd/vt/data"));
}

TEST(RunApplication, FailedStartReturnsMinusOneWithoutCrashing) {
    TempDir dir;
    // A plain file in the way keeps folders from being made below it even for root, which taking
    // away permissions would not.
    std::ofstream(dir / "profile") << "a file where the profile folder should be";
    const ProcessRun run = RunVtgui(dir / "profile", std::nullopt, dir.path(), dir / "out.txt");
    // An exit status keeps only the low eight bits, so -1 arrives as 255.
    EXPECT_EQ(run.exit_code, 255) << run.output;  // -1
    EXPECT_NE(run.output.find("LoadConfig: "), std::string::npos) << run.output;
}

// A database that cannot be opened ends the start, with its reason in the log
// file (not only on a console nobody watches).
TEST(RunApplication, RefusedDatabaseLeavesItsReasonInTheLogFile) {
    struct Case {
        const char* what;
        // Puts the unusable database at the path given; a plain function pointer is enough because
        // the lambdas capture nothing.
        void (*make)(const std::string& db);
    };
    const Case cases[] = {
        {"random bytes",
         [](const std::string& db) {
             std::ofstream out(db, std::ios::binary);
             // The same bytes on each run: i = 0 gives 0, i = 1 gives 7919 >> 3 = 989, cut to its
             // low byte 221. A SQLite file begins with the letter S, so this one is not taken for
             // a database.
             for (int i = 0; i < 8192; ++i) out.put(static_cast<char>((i * 7919) >> 3));
         }},
        {"truncated",
         [](const std::string& db) {
             { DataBase database(db); }
             // SQLite's file header is 100 bytes long, so the header survives and the rest of the
             // first page is gone. The inner block has closed the database before the cut.
             fs::resize_file(db, 100);
         }},
        {"a folder", [](const std::string& db) { fs::create_directories(db + "/inside"); }},
    };
    for (const Case& k : cases) {
        // A new folder for each case, so that one case's log cannot satisfy the check of the next.
        TempDir dir;
        fs::create_directories(dir / "profile/vt");
        k.make(dir / "profile/vt/vt.db");
        const ProcessRun run = RunVtgui(dir / "profile", std::nullopt, dir.path(), dir / "out.txt");
        EXPECT_EQ(run.exit_code, 255) << k.what << run.output;
        const std::string log = ReadFile(dir / "profile/vt/vt_log.txt");
        EXPECT_NE(log.find("[error] LoadConfig: "), std::string::npos) << k.what << "\n" << log << run.output;
    }
}

TEST(RunApplication, SmokeModeOnlyForExactlyOne) {
    struct Case {
        std::optional<std::string> value;
        bool smoke;
    };
    // The near misses each rule out a looser test: "1 " and " 1" one that trims, "11" one that
    // looks at the first character, "0" and "" one that only asks whether the variable is set.
    const Case cases[] = {{"1", true},  {"1 ", false}, {" 1", false}, {"true", false},
                          {"0", false}, {"", false},   {"11", false}, {std::nullopt, false}};
    for (const Case& k : cases) {
        ScopedEnv env;
        env.Set("VT_GUI_SMOKE_EXIT", k.value);
        EXPECT_EQ(SmokeExitRequested(), k.smoke) << "'" << k.value.value_or("<unset>") << "'";
    }
}

}  // namespace
