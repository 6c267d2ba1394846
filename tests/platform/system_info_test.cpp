/*
 * Exercises small platform helpers: memory figures from process status text, the choice of a
 * Chinese interface, opening a folder in the desktop's file manager, and file creation times.
 * Parsing and language choice are first tested on supplied input, then on the live process. The
 * folder test puts its own xdg-open script ahead on PATH and reads back the arguments it received.
 */
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_time.h"
#include "platform/open_folder.h"
#include "platform/process_memory.h"
#include "platform/process_memory_status.h"
#include "platform/ui_language.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ProcessMemory, ParsesStatusLines) {
    const std::string text =
        "Name:\tvtgui\nVmPeak:\t  999 kB\nVmHWM:\t    2048 kB\nVmRSS:\t    1024 kB\n"
        "RssAnon:\t     512 kB\nRssFile:\t 400 kB\nVmSwap:\t       3 kB\nThreads:\t4\n";
    platform::ProcessMemory m;
    ASSERT_TRUE(platform::ParseProcStatus(text, &m));
    // The text gives kB and the fields hold bytes, so 1024 kB becomes 1024 << 10 = 1048576. VmPeak
    // and RssFile are near misses that must not be taken for VmHWM or VmRSS.
    EXPECT_EQ(m.rss, 1024u << 10);
    EXPECT_EQ(m.peak_rss, 2048u << 10);
    EXPECT_EQ(m.private_bytes, 512u << 10);
    EXPECT_EQ(m.swap, 3u << 10);

    platform::ProcessMemory broken;
    EXPECT_FALSE(platform::ParseProcStatus("VmRSS:\tlots kB\nVmSwap:\n", &broken));
    EXPECT_EQ(broken.rss, 0u);
    // The number does not fit in 64 bits, so it must be refused and not wrapped or clamped.
    EXPECT_FALSE(platform::ParseProcStatus("VmRSS:\t99999999999999999999999 kB\n", &broken));
    EXPECT_FALSE(platform::ParseProcStatus("", &broken));
}

TEST(ProcessMemory, SampleSeesMemoryTouched) {
    platform::ProcessMemory before;
    ASSERT_TRUE(platform::SampleProcessMemory(&before));
    EXPECT_GT(before.rss, 0u);
    EXPECT_GE(before.peak_rss, before.rss);
    EXPECT_GT(before.faults, 0u);

    constexpr size_t kBytes = 64u << 20;
    std::vector<char> block(kBytes);
    // Writing to the pages makes them resident; reserved address space alone would not count in
    // rss.
    std::memset(block.data(), 1, block.size());
    platform::ProcessMemory after;
    ASSERT_TRUE(platform::SampleProcessMemory(&after));
    // Half of the 64 MiB is enough to pass, which leaves room for other memory being released
    // meanwhile. The message reads the block, so it is still in use after the sample.
    EXPECT_GT(after.rss, before.rss + kBytes / 2) << "block " << static_cast<int>(block[kBytes - 1]);
    EXPECT_GT(after.faults, before.faults);
}

TEST(UiLanguage, ChineseFromSystemOrLocaleVariables) {
    struct Case {
        int system;
        std::optional<std::string> lc_all, lc_messages, lang;
        bool chinese;
    };
    const std::optional<std::string> unset;
    const Case cases[] = {
        {0, unset, unset, "zh_CN.UTF-8", true},
        {0, unset, unset, "zh", false},  // no separator
        {0, unset, unset, "en_US.UTF-8", false},
        {0, "zh-TW", unset, unset, true},
        {0, unset, "zh_TW.UTF-8", "en_GB.UTF-8", true},
        {0, "C", unset, "zh_CN.UTF-8", true},  // any of the three
        {0, unset, unset, unset, false},
        {4, unset, unset, "en_US.UTF-8", true},  // Chinese system whatever the environment
        {9, unset, unset, "en_US.UTF-8", false},
    };
    for (const Case& k : cases) {
        // Stands in for the process environment, so the result depends on the table row alone.
        auto env = [&](const char* name) -> std::optional<std::string> {
            if (std::strcmp(name, "LC_ALL") == 0) return k.lc_all;
            if (std::strcmp(name, "LC_MESSAGES") == 0) return k.lc_messages;
            if (std::strcmp(name, "LANG") == 0) return k.lang;
            return std::nullopt;
        };
        EXPECT_EQ(platform::PreferChineseUi(k.system, env), k.chinese)
            << "system=" << k.system << " LC_ALL=" << k.lc_all.value_or("-")
            << " LC_MESSAGES=" << k.lc_messages.value_or("-") << " LANG=" << k.lang.value_or("-");
    }
}

TEST(UiLanguage, ReadsTheProcessEnvironment) {
    ScopedEnv env;
    // All three variables are controlled, because any one of them left over from the caller could
    // decide the answer.
    env.Set("LC_ALL", std::nullopt);
    env.Set("LC_MESSAGES", std::nullopt);
    env.Set("LANG", "zh_CN.UTF-8");
    EXPECT_TRUE(platform::PreferChineseUi());
    env.Set("LANG", "de_DE.UTF-8");
    EXPECT_FALSE(platform::PreferChineseUi());
}

TEST(OpenFolder, RefusesWhatIsNotAnExistingFolder) {
    TempDir dir;
    std::ofstream(dir / "file.txt") << "x";
    // An empty path, a missing one and a regular file are all refused with the same message.
    for (const std::string& path : {std::string(), dir / "missing", dir / "file.txt"}) {
        std::string error;
        EXPECT_FALSE(platform::OpenFolder(path, &error)) << path;
        EXPECT_NE(error.find("not an existing folder"), std::string::npos) << error;
    }
}

TEST(OpenFolder, PassesThePathAsOneArgumentWithoutAShell) {
    // A stand-in xdg-open on PATH records the arguments it receives.
    TempDir bin;
    TempDir target;
    const std::string record = bin / "args.txt";
    {
        // The script prints one argument per line, into a temporary name that it then renames. The
        // record thus appears complete, and the waiting loop cannot read it half written.
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record << ".part'\nmv '" << record
               << ".part' '" << record << "'\n";
    }
    chmod((bin / "xdg-open").c_str(), 0700);
    // A shell would split this name at the spaces and the semicolon and run the commands inside
    // it. Passed as a single argument, it stays plain text.
    const std::string tricky = target / "night 1; $(touch pwned) `id`";
    std::filesystem::create_directory(tricky);

    ScopedEnv env;
    // The script's folder comes first, so its xdg-open is found before an installed one; the
    // system folders remain because the script needs mv.
    env.Set("PATH", bin.path() + ":/usr/bin:/bin");
    std::string error;
    ASSERT_TRUE(platform::OpenFolder(tricky, &error)) << error;

    // The script may still be running when OpenFolder returns, so wait for the record, at most 500
    // x 10 ms = 5 s.
    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(record);
    std::string line;
    std::vector<std::string> args;
    while (std::getline(in, line)) args.push_back(line);
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0], tricky);
    // A command run from the name would create the file in its working directory, so the current
    // folder is checked as well as the target.
    EXPECT_FALSE(std::filesystem::exists(target / "pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(FileTime, CreationTimeOfANewFileAndOfNothing) {
    TempDir dir;
    // Five seconds of slack on either side allow for file system timestamps that are coarser than
    // the system clock.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
    std::ofstream(dir / "new.bin") << "x";
    const auto after = std::chrono::system_clock::now() + std::chrono::seconds(5);
    const auto t = platform::FileCreationTime(dir / "new.bin");
    ASSERT_TRUE(t.has_value());
    EXPECT_GE(*t, before);
    EXPECT_LE(*t, after);
    EXPECT_FALSE(platform::FileCreationTime(dir / "absent.bin").has_value());
}

}  // namespace
