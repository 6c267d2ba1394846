/*
 * Checks the text lookup Tr in English and Chinese, and audits the rows of TranslationTable that
 * it answers from. The lookup tests tell a hit from a miss by pointer: a miss hands back the
 * argument itself, so they pass copies of the keys, never the table's own strings. The language is
 * the global UiLanguage, which LanguageScope sets for one test and puts back afterwards. The table
 * tests mostly walk the rows directly and check order, the exact set of keys, matching printf
 * conversions and blanks, and distinct Chinese texts. A new row therefore has to satisfy several
 * tests at once, and its key must be added to kListedKeys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ui/translation.h"
#include "ui/ui_language.h"

namespace {

// Sets the interface language for the enclosing scope. The destructor also runs when a failed
// ASSERT returns early, so one test cannot leave its language behind for the next.
class LanguageScope {
public:
    // The member initialiser runs before the body, so the old language is saved before it is
    // overwritten.
    explicit LanguageScope(int32_t language) : saved_(UiLanguage) { UiLanguage = language; }
    ~LanguageScope() { UiLanguage = saved_; }

private:
    int32_t saved_;
};

// The printf conversions of a text, each as written ("%.2f", "%zu", "%%").
std::vector<std::string> Conversions(const std::string& text) {
    // Kept in order of appearance, because printf matches its arguments by position. "Obs: %d
    // Zoom: %.0f%%" gives "%d", "%.0f" and "%%".
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        // The start stays on the percent sign while i moves past it, over flags, width and
        // precision, then over length letters. In "%.2f" the first loop skips ".2" and in "%zu"
        // the second skips "z"; both stop on the conversion letter.
        const size_t start = i++;
        while (i < text.size() && std::strchr("-+ #0123456789.*", text[i])) ++i;
        while (i < text.size() && std::strchr("hlzjtL", text[i])) ++i;
        // The letter is included in the piece, and the outer loop then steps past it, so the
        // second sign of "%%" does not start another conversion. A percent sign with nothing after
        // it adds no entry.
        if (i < text.size()) found.push_back(text.substr(start, i - start + 1));
    }
    return found;
}

// Counts plain spaces, not tabs or wide blanks. A text of nothing but spaces counts in full, and
// an empty one gives 0.
size_t LeadingBlanks(const std::string& s) {
    return s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' ');
}
size_t TrailingBlanks(const std::string& s) {
    // The position of the last character that is not a space gives the count: "Cam " has size 4
    // and last = 2, so 4 - 1 - 2 = 1.
    const size_t last = s.find_last_not_of(' ');
    return last == std::string::npos ? s.size() : s.size() - 1 - last;
}

TEST(TranslationLookup, EnglishReturnsTheSamePointer) {
    LanguageScope english(0);
    const char settings[] = "Settings";  // a copy: equal text, different pointer from any literal in the table
    // EXPECT_EQ on two const char* compares addresses, not text, so an equal string from elsewhere
    // would fail. The list mixes keys that have a row ("Settings", "timeLimit") with texts that
    // have none.
    for (const char* text : {static_cast<const char*>(settings), "Camera Options", "", "timeLimit"})
        EXPECT_EQ(Tr(text), text) << text;
    // Null is passed through rather than looked up; the Chinese test below asks the same of the
    // other language.
    EXPECT_EQ(Tr(nullptr), nullptr);
}

// One lookup with Chinese set: the text asked for and the text that must come back.
struct LookupCase {
    const char* text;
    const char* expected;  // null: the text itself comes back
};

TEST(TranslationLookup, ChineseHitsAndMisses) {
    LanguageScope chinese(1);
    // Besides plain hits, the cases cover near misses that must not match: a different case
    // ("cameras"), a dropped blank ("Cam" against "Cam ") and an added one ("Settings "). Matching
    // is therefore exact to the byte.
    const LookupCase cases[] = {
        {"Settings", "设置"},
        {"Cam ", "相机 "},
        {"Cameras", "全部相机"},
        {"Radiants", "Radiants"},
        {"motionChainLimit", "Motion chain limit"},
        {"  Flags: equal=%s asym=%s force_centre=%s", "  标志: 等比=%s 非对称=%s 强制中心=%s"},  // first row
        {"timeLimit", "时间上限"},                                                               // last row
        {" → BSC ", " → BSC "},  // found only when bytes compare unsigned
        // Labels that once said the opposite of what the setting does.
        {"speedLimit", "速度下限"},  // tracks at or below it are rejected
        {"SingleThd", "单线程"},     // the single-thread option, not a threshold
        {"Manual", "手动"},          // also the Statistics range toggle
        {"Az: %.2f deg  El: %.2f deg", "方位角: %.2f°  仰角: %.2f°"},
        {"Associated: %zu  Sporadic: %zu  Unknown: %zu  Skipped: %zu", "已关联: %zu  偶发: %zu  未知: %zu  跳过: %zu"},
        {"Camera Options", nullptr},
        {"cameras", nullptr},
        {"Cam", nullptr},
        {"Settings ", nullptr},
        {" ", nullptr},         // sorts before the first key
        {"\x01", nullptr},      // sorts before the first key
        {"zzz", nullptr},       // sorts after the last key
        {"\xff\xff", nullptr},  // sorts after every key when bytes are unsigned
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // A copy, so that a hit is told from a miss by the pointer that comes back.
        const std::string text = c.text;
        // The pointer stays valid for the checks below because text lives until the end of the
        // loop body.
        const char* result = Tr(text.c_str());
        if (c.expected == nullptr) {
            EXPECT_EQ(result, text.c_str()) << c.text;
        } else {
            // The pointer is checked before the text because a row may hold the same text in both
            // columns. "Radiants" comes back as "Radiants" either way, and the address alone shows
            // that its row was found.
            ASSERT_NE(result, text.c_str()) << c.text;
            EXPECT_STREQ(result, c.expected) << c.text;
        }
    }
    EXPECT_EQ(Tr(nullptr), nullptr);
}

// Looks up each row by its own key, so a search that skips a row, at either end or in the middle,
// fails with that key in the message.
TEST(TranslationLookup, EveryKeyFindsItsOwnRow) {
    LanguageScope chinese(1);
    for (size_t i = 0; i < TranslationTableSize; ++i) {
        const std::string copy = TranslationTable[i].english;  // by content, not by pointer
        // Compares addresses again: the result has to be this row's Chinese string itself, not a
        // text that merely reads the same.
        EXPECT_EQ(Tr(copy.c_str()), TranslationTable[i].chinese) << copy;
    }
}

// strcmp compares bytes as unsigned, so non-ASCII keys sort after ASCII ones with the same
// beginning. The arrow in " → BSC " starts with byte 0xE2, above the 0x73 of the s in " stars
// loaded", so its row comes later; as a signed byte it would be -30 and come first. Requiring
// strictly less also rules out a repeated key.
TEST(TranslationTable, RowsStrictlyIncreaseAsUnsignedBytes) {
    for (size_t i = 1; i < TranslationTableSize; ++i)
        EXPECT_LT(std::strcmp(TranslationTable[i - 1].english, TranslationTable[i].english), 0)
            << TranslationTable[i - 1].english << " / " << TranslationTable[i].english;
}

// Every key of the table in its order, then the keys added since. The About
// box's author credit and acknowledgements are matched by their prefixes.
const char* const kListedKeys[] = {
    "  Flags: equal=%s asym=%s force_centre=%s", "  Fwd center: x=%.2f y=%.2f", "  Fwd params: %.3e",
    "  Fwd params: %.3e %.3e", "  Rev X: %.2e %.2e %.2e", "  Rev Y: %.2e %.2e %.2e", "  Rev center: x=%.2f y=%.2f",
    "  Rev count: %d", " stars", " stars loaded", " → BSC ", "%d cam(s)", "%zu file(s) queued", "(Builtin)", "(auto)",
    "(no preview)", "(station/camera/time on saved images & videos)", "--", "...", "10 years at most", "24 Hours",
    "30 Days", "7 Days", "About", "Active", "Add", "Add Files", "Add Folder", "AddCam", "AddErr", "Altitude",
    "Apply & Load Stars", "Apply station from config", "Associated meteors",
    "Associated: %zu  Sporadic: %zu  Unknown: %zu  Skipped: %zu", "Auto", "Auto Exposure", "Auto Gain", "Auto Solve",
    "Auto Solve finished", "Auto Solve running...", "Automatic", "Automatic Recalibration",
    "Automatic recalibration action failed", "Automatic recalibration refresh failed",
    "Automatic recalibration service unavailable", "Az: %.2f deg  El: %.2f deg", "Azimuth", "Bar chart", "Base",
    "Base RMS", "Begin", "Black = masked, White = detect", "Browse", "Browse Index Folder...", "Brush Radius",
    "CAMERAS", "Calibration", "Calibration solver plugin unavailable",
    "Calibration unavailable: no calibration solver plugin loaded", "Cam ", "Cam%d | %s | #%d", "Camera",
    "Camera Config", "Camera Settings", "Cameras", "Cancel", "Cancel Pending",
    "Cancel pending calibration #%d for camera %s?", "Capture", "Captured from ", "Cat", "Catalog",
    "Catalog load failed", "Catalog: ", "Class", "Clear All", "Clear All Results", "Clear File List",
    "Cleared all observations", "Click a catalog star to match with obs #", "Clock", "Close", "Cluster",
    "Cluster majority", "Cluster radius (px)", "Code", "Color", "Confidence", "Config", "Config Fragment", "Config...",
    "Confirm", "Confirm to delete camera %s ?", "ConfirmDel", "ConfirmDelBatch", "Converged", "Copy to Clipboard",
    "Count", "Custom DataPath", "Data Storage", "Daytime", "Debug Log", "Dec0: %.4f deg",
    "Default: 'vt' subfolder next to input", "Delete", "Delete Camera", "Delete Detection", "Delete Sel",
    "Delete Selected", "Delete selected meteors ?", "Delete this meteor ?", "Deleted obs #", "Denoise", "Detecting",
    "Detection", "Detection Config", "Detector", "Device", "Display Scale", "Distortion OK! RMS=%.2f px (%.1f\")",
    "Distortion solve failed — restored previous solution", "Distortion: %s", "Distortion: None", "Dropped", "Edit",
    "Elevation", "Enable", "Enable YOLO", "End", "Environment variables still override these values at runtime.",
    "Event", "Export JSON...", "Export failed: ", "Exported", "Exposure (ms)", "FOV (deg)", "FOV radius (deg)",
    "FOV: ", "FOV: %.2f x %.2f deg", "Fail to Add Camera", "Fail to Change Camera Settings",
    "Failed to load: ", "Failed to prepare frame: ", "Failed to prepare image: ", "File", "File Detect", "Final Reason",
    "Final radius (px)", "Font Scale", "From DB...", "Gain", "Gamma est: %.3f", "Grid", "Growth Warn (MB)",
    "Growth Window (s)", "Guess applied: Az=%.1f El=%.1f → %zu catalog stars", "Height", "Height Weight", "History",
    "IAU No.", "ID", "Image", "Import JSON...", "Import failed: ", "Import failed: unable to load image",
    "Imported debug session", "Index Path", "Inherited active calibration (distortion + pointing, time-rotated)",
    "Inherited active calibration (image time unknown — pan overlay with A/D/W/S keys)", "Initial Guess",
    "Initial radius (px)", "Inliers", "Inliers: %d / %d", "Interval (ms)", "Invert", "JSON", "Last 24 h",
    "Last 30 days", "Last 7 days", "Latest", "Latitude", "Layout", "Length", "Live", "Load Config...", "Load FOV Stars",
    "Load an image first", "Load failed: ", "Load from DB...", "Loaded calibration #", "Loaded: ", "Log Cooldown (s)",
    "Longitude", "Mag", "Make", "Manual", "Mask", "Mask Maker", "Mask Maker (drag to paint)", "Mask mode (black)",
    "Match", "Match cancelled", "Matched Stars", "Matched obs #", "Matches", "Max Mag", "Max Sep (deg)",
    "Max center shift (px)", "Max edge shift (px)", "Max masked fraction", "MaxDetSize", "Memory Monitor", "Meteor",
    "Meteor Count", "Meteor Showers", "Meteors", "Meteors: %d (associated: %d, sporadic: %d)", "Min candidates",
    "Min grid cells", "Min improvement", "Min inlier ratio", "Min inliers", "Min span (minutes)", "Min stars", "Name",
    "Need catalog and initial RA/Dec guess", "Next frame (.)", "Night",
    "No calibrated tracks to display in the selected range", "No camera selected",
    "No cameras. Add one from the sidebar.", "No detections with saved image", "No frame available",
    "No meteors in selected range", "No saved calibrations", "No solution yet. Add matches and click Solve.",
    "No solvable parameters to export.", "No star detected — click closer to a bright star",
    "No tracks match the current filters", "None", "Now", "OK", "ObjectsLimit", "Obs #%d moved to (%.1f, %.1f)",
    "Obs: %d  Matches: %d  Zoom: %.0f%%", "Observations", "Offline", "Open", "Open File...", "Other", "Output",
    "OutputRoot", "Overlay Alpha", "Overlays", "PNG Image", "ParamErr",
    "Paste the JSON fragment below into the headless camera config node.", "Pause", "Pending",
    "Pending calibration changed; close and reopen to confirm.", "Photometry: mag0=%.2f +/- %.2f  vign=%.4f  ct=%+.3f",
    "Photometry: not calibrated", "Play", "Playback off: no video reader plug-in is loaded",
    "Playback off: video reader '%s' is not loaded", "Pointing OK! RA=%.3f Dec=%.3f Scale=%.2f\"/px RMS=%.2f px",
    "Pointing solve failed — restored previous solution",
    "Pointing: RA %.2f Dec %.2f roll %.1f scale %.1f\"/px | step %.2f deg (-/=) scale Z/C", "Preview", "Previous",
    "Previous calibration changed; close and reopen to confirm.", "Processed", "Qualified", "Queue capacity", "Queued",
    "RA0:  %.4f deg", "RA=%.3f Dec=%.3f Scale=%.1f\"/px", "RESIDUALS", "RMS: %.3f px / %.2f\"", "RSS Critical (MB)",
    "RSS Warn (MB)", "Radiant View", "RadiantIntersection", "Radiants", "Re-detect selected file", "Reason",
    "Recalibration", "Reconnecting", "Refresh", "Refresh Frame", "Rejected", "Remove File from List", "Reset All White",
    "Reset Solution", "Reset View", "Residuals", "Results", "Resume", "Roll: %.4f deg", "Rollback Previous",
    "Rollback to previous calibration #%d for camera %s?", "Run YOLO", "Run YOLO (All)", "Run YOLO (Selected)",
    "Run YOLO on all results", "SNR", "SOURCE", "Save Camera", "Save Config...", "Save Mask...", "Save Settings",
    "Save Target", "Save failed: ", "Save to DB", "Saved calibration", "ScaleX: %.3f \"/px", "ScaleY: %.3f \"/px",
    "Sel", "Select All", "Select None", "Select YOLO Non-meteors", "Select detection snapshot", "Selected",
    "Selected: %zu", "Selection cleared", "Set index folder path in Catalog section", "Settings", "Show associated",
    "Show reference", "Show shower points", "Show sporadic", "Show unknown", "Shower", "Shower Association",
    "Single-station association, not a multi-station geocentric radiant solution",
    "Single-station shower association — equatorial coordinates (RA/Dec)", "SingleThd", "Solution", "Solve Distortion",
    "Solve Pointing", "Solve state reset", "Solver", "Solving%s", "Solving...", "Speed",
    "Star #%d at (%.1f,%.1f) SNR=%.1f FWHM=%.1fpx — click catalog star", "Star catalog not loaded", "Stars",
    "Start Date", "Start Detection", "Start Time", "State", "Station Info", "Stats", "Status", "Stop", "Stream: %s",
    "Swap Warn (MB)", "System", "Table", "Test Stream", "Test Write", "The camera keeps its previous settings.", "Time",
    "Time updated, %zu catalog stars loaded, Roll=%.2f° — enable Catalog overlay to verify alignment", "Total",
    "Total meteors : %zu", "Total: %zu", "Tracking", "Type", "UTC Offset", "Unavailable: no classifier model loaded",
    "Unavailable: no classifier plugin loaded", "Unknown", "Unsupported", "Update Time Only (Verify)",
    "Use File Creation Time", "Validation RMS", "Vantor", "Video", "Video Files", "View Matched Stars", "View Solution",
    "View reset", "Watermark Overlay", "Wheel: zoom, drag: pan, double-click: reset", "Width", "Write: %s", "X", "Y",
    "YOLO", "YOLO Configuration", "YOLO conf: %.2f", "accumBeforeBinarize", "accumFrames", "adaptiveThreshK",
    "bboxDominance", "bboxMinRatio", "brightThreshold", "bufferTime", "dark", "daytimeDetect", "downscale", "dx", "dy",
    "flat", "hitAccumDecay", "hitAccumDecayInterval", "hitAccumIncrement", "hitSuppressThreshold", "linkAngleThresh",
    "maxDeviationRatio", "minAspectRatio", "minLength", "monotonicMaxBacktrack", "motionChainLimit", "off", "on",
    "persistenceAngleTol", "r(px)", "regionWidthThresh", "speedCVMax", "speedLimit", "strictConnectivity", "timeDelay",
    "timeLimit",
    // Added with the calibration workbench.
    "Auto Solve failed to start", "Auto Solve result discarded: the image changed during the run",
    "Camera row not saved: ", "Δ"};

// Compares the table with the list in both directions, so a lost row and an unlisted one are
// reported separately and by name. Adding, removing or rewording a key means changing the list
// with it.
TEST(TranslationTable, HoldsExactlyTheListedKeys) {
    // Sets are used because set_difference below needs both ranges sorted the same way; the order
    // of the list itself does not matter.
    std::set<std::string> expected(std::begin(kListedKeys), std::end(kListedKeys));
    std::set<std::string> found;
    for (size_t i = 0; i < TranslationTableSize; ++i) {
        const std::string en = TranslationTable[i].english;
        // rfind with position 0 is a test for a prefix. Such a row is added to the expected keys
        // as it is met, so it does not count as unlisted.
        if (en.rfind("By: ", 0) == 0 || en.rfind("Thanks:", 0) == 0) {
            EXPECT_TRUE(expected.insert(en).second) << en;
        }
        // insert reports false when the key is already there, which catches a key with two rows;
        // the set alone would hide it.
        EXPECT_TRUE(found.insert(en).second) << "twice: " << en;
    }
    std::vector<std::string> missing, extra;
    // Listed keys without a row go to missing; the second call swaps the ranges and collects rows
    // that are not listed.
    std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(), std::back_inserter(missing));
    std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "no row: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "not listed: " << ::testing::PrintToString(extra);
}

// These texts must come back unchanged in Chinese, which the returned pointer proves. A row that
// merely repeated the English would still fail here, since the address would be the table's.
TEST(TranslationTable, TextsKeptInEnglishHaveNoRow) {
    LanguageScope chinese(1);
    for (const char* text :
         {"Camera Options", "Resolution", "Detector Options", "Video Exporter", "Video Exporter Options",
          "motionChainHeadingTol", "Classifier Options", "Video Reader Options", "SkyFit Options", "Report Status",
          "Residual calculation failed", "Photometry solve failed"}) {
        // The lookup gets a copy, so the comparison below cannot succeed by matching a literal
        // that shares its storage with the table.
        const std::string copy = text;
        EXPECT_EQ(Tr(copy.c_str()), copy.c_str()) << text;
    }
}

// The two columns have to be interchangeable at the call site, where the same arguments and the
// same neighbouring text are used whichever language is set.
TEST(TranslationTable, ChineseTextKeepsConversionsAndBlanks) {
    for (size_t i = 0; i < TranslationTableSize; ++i) {
        const std::string en = TranslationTable[i].english;
        const std::string zh = TranslationTable[i].chinese;
        // An empty translation would make a label vanish, and the later checks could not tell: for
        // a key without conversions or outer blanks they would pass.
        ASSERT_FALSE(zh.empty()) << en;
        // Type, precision and order all have to agree. If a translation swapped "%s" and "%d",
        // printf would read an argument as the wrong type.
        EXPECT_EQ(Conversions(en), Conversions(zh)) << en << " / " << zh;
        // Outer blanks separate a label from what is joined to it: "Cam " must become "相机 " with
        // its one trailing space, and an indented line such as "  Flags: ..." keeps its two
        // leading ones.
        EXPECT_EQ(LeadingBlanks(en), LeadingBlanks(zh)) << en;
        EXPECT_EQ(TrailingBlanks(en), TrailingBlanks(zh)) << en;
        // The leading space limits this to the unit after a value, as in "%.2f deg"; a heading
        // such as "FOV (deg)" is not affected. The Chinese must use the degree sign and keep no "
        // deg" at all, so a text with two angles cannot convert just one.
        if (en.find(" deg") != std::string::npos) {
            EXPECT_EQ(zh.find(" deg"), std::string::npos) << zh;
            EXPECT_NE(zh.find("°"), std::string::npos) << zh;
        }
    }
}

TEST(TranslationTable, ChineseTextsAreDistinct) {
    // Popup and window identifiers pass through the lookup: two keys sharing a
    // Chinese text would make two widgets one in the Chinese interface.
    std::set<std::string> seen;
    // The comparison is exact, so texts that differ by a blank count as distinct. On a clash, the
    // message names the later of the two rows.
    for (size_t i = 0; i < TranslationTableSize; ++i)
        EXPECT_TRUE(seen.insert(TranslationTable[i].chinese).second)
            << TranslationTable[i].english << " -> " << TranslationTable[i].chinese;
}

// Lists the rows whose Chinese is deliberately the English text. A row left untranslated by
// mistake fails here until it is translated or added to the list, and translating a listed one
// fails too. "motionChainLimit" is not among them: its second column is English, but reads "Motion
// chain limit".
TEST(TranslationTable, IdentityRowsAreExactlyTheSharedTexts) {
    const std::set<std::string> expected = {" → BSC ",
                                            "--",
                                            "...",
                                            "JSON",
                                            "RA=%.3f Dec=%.3f Scale=%.1f\"/px",
                                            "RMS: %.3f px / %.2f\"",
                                            "Radiants",
                                            "ScaleX: %.3f \"/px",
                                            "ScaleY: %.3f \"/px",
                                            "Vantor",
                                            "X",
                                            "Y",
                                            "YOLO",
                                            "dx",
                                            "dy",
                                            "Δ"};
    std::set<std::string> identical;
    for (size_t i = 0; i < TranslationTableSize; ++i)
        if (std::strcmp(TranslationTable[i].english, TranslationTable[i].chinese) == 0)
            identical.insert(TranslationTable[i].english);
    // Comparing whole sets checks both directions at once, and the failure message prints both.
    EXPECT_EQ(identical, expected);
}

// The credits are matched by prefix in the key test, which leaves their content unchecked there;
// their form is checked here.
TEST(TranslationTable, AboutCreditsCarryTheirPrefixes) {
    int author = 0;
    int thanks = 0;
    for (size_t i = 0; i < TranslationTableSize; ++i) {
        const std::string en = TranslationTable[i].english;
        const std::string zh = TranslationTable[i].chinese;
        if (en.rfind("By: ", 0) == 0) {
            ++author;
            // The prefix "By: " is four bytes, so substr(4) is the name. It must follow the
            // Chinese prefix unchanged: "By: X" becomes "作者: X".
            EXPECT_EQ(zh, "作者: " + en.substr(4));
        }
        if (en.rfind("Thanks:", 0) == 0) {
            ++thanks;
            EXPECT_EQ(zh.rfind("鸣谢:", 0), 0u) << zh;
            // Two lines, each a tab and a name, in both columns.
            for (const std::string& text : {en, zh}) {
                // The expected shape is a heading followed by two indented lines,
                // "Thanks:\n\tA\n\tB", which holds two line breaks and two tabs.
                EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
                EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 2) << text;
                EXPECT_NE(text.find("\n\t"), std::string::npos) << text;
            }
        }
    }
    // Without these counts the test would pass on a table that had lost both rows, since the
    // checks inside the loop would never run.
    EXPECT_EQ(author, 1);
    EXPECT_EQ(thanks, 1);
}

}  // namespace
