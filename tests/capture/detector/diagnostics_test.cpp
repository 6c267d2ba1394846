/*
 * Checks the tab-separated diagnostic tables that a Detector appends to a folder: when a table is
 * created, which header it starts with and what its rows hold. The tests work in a temporary
 * folder and switch the tables on through SetOptions before anything is written. Rows then come
 * either straight from the test view or from ProcessFrame and Clear, and the file is read back
 * from disk. Headers and rows are compared as exact text, so a changed column order or number
 * format shows up here.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "records/meteor.h"
#include "tests/capture/detector/detector_scene.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/capture/detector/detector_test_view.h"

using namespace Simd::Motion::Detector;

namespace {

// Other settings keep their defaults. A source left empty appears as "unknown" in the first column
// of the rows.
DetectorOptions Diagnostics(const std::filesystem::path& folder, const std::string& source = "") {
    DetectorOptions o;
    o.diagnostics = true;
    o.diagnosticsDir = folder.string();
    o.source = source;
    return o;
}

TEST(DiagnosticTables, NothingIsWrittenWithoutAFolderOrTheSwitch) {
    TempDir tmp;
    Detector d;
    DetectorOptions o = Diagnostics("");
    d.SetOptions(o);
    View(d).AppendDiagnosticRow("builtin_segmentation.tsv", "x");
    // The reverse case: a folder is named but the switch is off, so not even the folder may
    // appear.
    o = Diagnostics(tmp / "off");
    o.diagnostics = false;
    d.SetOptions(o);
    View(d).AppendDiagnosticRow("builtin_segmentation.tsv", "x");
    EXPECT_FALSE(std::filesystem::exists(tmp / "off"));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(DiagnosticTables, MissingFolderIsCreatedAndHeaderWrittenOnce) {
    TempDir tmp;
    Detector d;
    // Two levels are missing, so the parent has to be created along with the folder itself.
    d.SetOptions(Diagnostics(std::filesystem::path(tmp.path()) / "a" / "b"));
    View(d).AppendDiagnosticRow("builtin_pending_v1.tsv", "row1");
    View(d).AppendDiagnosticRow("builtin_pending_v1.tsv", "row2");
    EXPECT_EQ(ReadFile(std::filesystem::path(tmp.path()) / "a" / "b" / "builtin_pending_v1.tsv"),
              "source\ttime\tstage\tpending_chains\tpending_meteors\tunique_frame_refs\tstaged_total\t"
              "released_total\trejected_total\toverflow_released_total\nrow1\nrow2\n");
}

TEST(DiagnosticTables, EmptyTableGetsItsHeaderOtherFilesNone) {
    TempDir tmp;
    // A file that exists but holds zero bytes still counts as new and gets its header before the
    // row.
    std::ofstream(tmp / "builtin_objects.tsv").close();
    std::ofstream(tmp / "builtin_segmentation.tsv") << "old\n";
    Detector d;
    d.SetOptions(Diagnostics(tmp.path()));
    View(d).AppendDiagnosticRow("builtin_objects.tsv", "r");
    View(d).AppendDiagnosticRow("builtin_segmentation.tsv", "r");
    // This name has no header of its own, so the file starts directly with the row.
    View(d).AppendDiagnosticRow("other.tsv", "r");
    EXPECT_EQ(ReadFile(tmp / "builtin_objects.tsv"),
              "source\ttime\tstage\tobject_id\treason\tleft\ttop\tright\tbottom\twidth\theight\ttraj\tobjects\tlimit\n"
              "r\n");
    EXPECT_EQ(ReadFile(tmp / "builtin_segmentation.tsv"), "old\nr\n");
    EXPECT_EQ(ReadFile(tmp / "other.tsv"), "r\n");
}

TEST(DiagnosticTables, UnwritableFolderIsSwallowed) {
    TempDir tmp;
    // A regular file takes the place of the parent folder, so creating "sub" beneath it must fail.
    std::ofstream(tmp / "file") << "x";
    Detector d;
    d.SetOptions(Diagnostics(std::filesystem::path(tmp.path()) / "file" / "sub"));
    EXPECT_NO_THROW(View(d).AppendDiagnosticRow("builtin_objects.tsv", "r"));
    EXPECT_NO_THROW(d.ProcessFrame(detector_scene::MakeFrame(16, 16), 1.0));  // writes a pending row
}

TEST(DiagnosticTables, SourceIsTheFileNameOfTheDevice) {
    // The label is what follows the last slash or backslash, on whichever platform the test runs;
    // a name with neither is kept whole, spaces included.
    const std::pair<const char*, const char*> cases[] = {
        {"", "unknown"},
        {"/home/obs/clips/night 1.mp4", "night 1.mp4"},
        {"C:\\clips\\meteor.avi", "meteor.avi"},
        {"USB Camera", "USB Camera"},
        {"rtsp://cam.local/stream1", "stream1"},
    };
    for (auto [device, label] : cases) {
        TempDir tmp;
        Detector d;
        d.SetOptions(Diagnostics(tmp.path(), device));
        d.ProcessFrame(detector_scene::MakeFrame(16, 16), 1.0);
        const auto lines = ReadLines(tmp / "builtin_pending_v1.tsv");
        ASSERT_EQ(lines.size(), 2u) << device;
        EXPECT_EQ(lines[1].substr(0, lines[1].find('\t')), label) << device;
    }
}

TEST(DiagnosticTables, DecisionRowWithoutChainEndsInSevenZeros) {
    TempDir tmp;
    Detector d;
    d.SetOptions(Diagnostics(tmp.path(), "cam.mp4"));
    Meteor m;
    m.eventTime = 12.5;
    m.box = {10, 20, 110, 60};
    m.duration = 0.25;
    m.speed = 400;
    m.length = 100.5;
    // Chain id -1 with a null evaluation still fills the seven chain columns, with zeros, so both
    // rows have 25 columns.
    View(d).WriteDecisionRow("deleted", 4, "accept", "meteor", m, 3.25, 107.7, 0.1, 9, -1, nullptr);
    ChainEvaluation e;
    e.fragments = 2;
    e.points = 14;
    e.chainDuration = 0.5;
    e.displacement = 120;
    // A float widened to double: 0.1f prints as 0.100000001490116 at 15 significant digits, while
    // the double 0.1 passed as the track's own deviation prints as 0.1.
    e.dev = 0.1f;
    e.lateral = 1.5;
    e.turn = 12.0f;
    View(d).WriteDecisionRow("pending_resolve", 4, "reject", "chain_shape", m, 3.25, 107.7, 0.1, 9, 3, &e);
    const auto lines = ReadLines(tmp / "builtin_decisions_v2.tsv");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1],
              "cam.mp4\t12.5\tdeleted\t4\taccept\tmeteor\t10\t20\t110\t60\t0.25\t400\t100.5\t3.25\t107.7\t0.1\t9\t-1"
              "\t0\t0\t0\t0\t0\t0\t0");
    EXPECT_EQ(lines[2],
              "cam.mp4\t12.5\tpending_resolve\t4\treject\tchain_shape\t10\t20\t110\t60\t0.25\t400\t100.5\t3.25\t107.7"
              "\t0.1\t9\t3\t2\t14\t0.5\t120\t0.100000001490116\t1.5\t12");
}

TEST(DiagnosticTables, PendingRowCountsChainsWithCandidates) {
    TempDir tmp;
    Detector d;
    d.SetOptions(Diagnostics(tmp.path()));
    View(d).intake().currentTime = 7.25;
    MotionChain a, b;
    a.id = 0;
    b.id = 1;
    // Only this chain holds a candidate, so pending_chains is 1 although two chains exist. It must
    // be filled before the assignment below, which copies both chains.
    b.pending.push_back({});
    View(d).chains().chains = {a, b};
    View(d).pending().pendingCount = 1;
    // Staged, released and rejected get different values, so swapping two of these columns would
    // show.
    View(d).pending().stagedTotal = 3;
    View(d).pending().releasedTotal = 2;
    View(d).pending().rejectedTotal = 1;
    d.Clear();  // its row counts what was there before
    const auto lines = ReadLines(tmp / "builtin_pending_v1.tsv");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "unknown\t7.25\tclear\t1\t1\t0\t3\t2\t1\t0");
}

TEST(DiagnosticTables, TimeResetWritesAPendingRow) {
    TempDir tmp;
    Detector d;
    d.SetOptions(Diagnostics(tmp.path()));
    d.ProcessFrame(detector_scene::MakeFrame(16, 16), 10.04);
    // Time steps back by 0.04 s, which is enough to trigger the reset.
    d.ProcessFrame(detector_scene::MakeFrame(16, 16), 10.0);
    const auto lines = ReadLines(tmp / "builtin_pending_v1.tsv");
    // Header, the first frame's row, the reset, the second frame's row.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "unknown\t10.04\tframe\t0\t0\t0\t0\t0\t0\t0");
    // The reset row still carries 10.04, as it is written before the second frame's time takes
    // over.
    EXPECT_EQ(lines[2], "unknown\t10.04\ttime_reset\t0\t0\t0\t0\t0\t0\t0");
    EXPECT_EQ(lines[3], "unknown\t10\tframe\t0\t0\t0\t0\t0\t0\t0");
}

}  // namespace
