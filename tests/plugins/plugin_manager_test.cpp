/*
 * Loads folders of fixture shared libraries into a PluginManager, then checks what reached the
 * per-category registries, the list of loaded libraries and the log. An accepted library shows up
 * as a registry entry and a library record, a refused one as a warning with its path and reason.
 * Tests that read the log create LogCapture before the step they observe, and its lines have the
 * form "level|text". The last tests cover the default plug-in folder and the callback through
 * which plug-ins write to the host log.
 */
#include "plugins/host/plugin_manager.h"

#include <errno.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture_paths.h"
#include "tests/support/log_capture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const std::string kRejected = "Plugin load rejected: ";

// Collects the keys in the registry's own iteration order. ElementsAre compares position by
// position, so the expected lists below must follow that order.
template <class Registry>
std::vector<std::string> Keys(const Registry& registry) {
    std::vector<std::string> keys;
    for (const auto& [type, entry] : registry) keys.push_back(type);
    return keys;
}

// Rejection lines by file name: "warning|Plugin load rejected: <path>: <reason>".
std::map<std::string, std::string> Rejections(const LogCapture& log, const std::string& dir) {
    std::map<std::string, std::string> out;
    // With() hands back the matching lines with the given prefix already removed, so each one
    // starts at the plug-in path.
    for (const std::string& line : log.With("warning|" + kRejected)) {
        // rfind with position 0 can match at index 0 and nowhere else, which makes it a prefix
        // test.
        EXPECT_EQ(line.rfind(dir + "/", 0), 0u) << line;
        std::string rest = line.substr(dir.size() + 1);
        // The first ": " after the folder ends the file name. Reasons may contain ": " themselves,
        // as in "missing required symbol: cls_plugin_get_api_v1", so searching from the end would
        // split in the wrong place.
        size_t colon = rest.find(": ");
        out[rest.substr(0, colon)] = rest.substr(colon + 2);
    }
    return out;
}

TEST(PluginManagerAccept, RegistersEachCategoryFromDirectoryAndSubfolder) {
    LogCapture log;
    PluginManager manager;
    const std::string dir = FixtureDir("accept");
    manager.LoadDirectory(dir);

    EXPECT_THAT(Keys(manager.camera), ElementsAre("GOOD", "SUB"));
    EXPECT_THAT(Keys(manager.classifier), ElementsAre("CLS"));
    // A cam_ file whose descriptor says "detector" is bound and registered as a detector.
    EXPECT_THAT(Keys(manager.detector), ElementsAre("CAMDET", "DET"));
    EXPECT_THAT(Keys(manager.video_exporter), ElementsAre("VEXP"));
    EXPECT_THAT(Keys(manager.video_reader), ElementsAre("VREADER"));
    EXPECT_THAT(Keys(manager.skyfit_solver), ElementsAre("SOLVER"));
    EXPECT_THAT(log.With("warning|"), IsEmpty());

    // Loaded in sorted full-path order.
    EXPECT_THAT(
        log.With("info|Loaded plugin "),
        ElementsAre("[camera]: GOOD", "[detector]: CAMDET", "[classifier]: CLS", "[detector]: DET",
                    "[skyfit_solver]: SOLVER", "[camera]: SUB", "[video_exporter]: VEXP", "[video_reader]: VREADER"));
    // The list follows load order. "sub/cam_sub.so" is sorted by its folder name, so SUB lands at
    // index 5 and not next to GOOD. The size check is an ASSERT because index 5 is read right
    // after it.
    ASSERT_EQ(manager.libraries.size(), 8u);
    EXPECT_EQ(manager.libraries[5].category, "camera");
    EXPECT_EQ(manager.libraries[5].type, "SUB");
    EXPECT_FALSE(manager.libraries[5].library.empty());

    const CameraPluginEntry* good = FindPluginEntry(manager.camera, "GOOD");
    // Stops the test here when the lookup fails, since the lines below dereference the pointer.
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->type, "GOOD");
    EXPECT_EQ(good->info.category, "camera");
    EXPECT_EQ(good->info.name, "Fixture GOOD");
    EXPECT_EQ(good->info.plugin_version, "1.0.0");
    EXPECT_EQ(good->info.api_major, 1u);
    EXPECT_EQ(good->info.api_minor, 2u);
    EXPECT_EQ(good->info.min_host_minor, 0u);
    EXPECT_EQ(good->info.path, dir + "/cam_good.so");
    EXPECT_EQ(FindPluginEntry(manager.camera, "SUB")->info.path, dir + "/sub/cam_sub.so");
    // The 120 bytes reach to the end of get_options: the sizes test shows that a camera table of
    // 112 bytes stops just before that 8-byte slot.
    EXPECT_EQ(good->table.struct_size, 120u);
    EXPECT_EQ(good->table.api_minor, 2u);
    EXPECT_NE(good->table.scan_file, nullptr);
    EXPECT_NE(good->table.free_string, nullptr);
    EXPECT_NE(good->table.get_options, nullptr);
}

// Reads the option list that loading stored in the entry's info: texts as strings, numbers
// unchanged, in the order gain, mode, blank.
TEST(PluginManagerAccept, CopiesOptionDescriptorsOutOfTheLibrary) {
    PluginManager manager;
    manager.LoadDirectory(FixtureDir("accept"));
    const CameraPluginEntry* good = FindPluginEntry(manager.camera, "GOOD");
    ASSERT_NE(good, nullptr);
    const std::vector<PluginOptionSpec>& o = good->info.options;
    // The elements are indexed below, so a wrong count has to end the test.
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].key, "gain");
    EXPECT_EQ(o[0].label, "Gain");
    EXPECT_EQ(o[0].type, 1);
    EXPECT_EQ(o[0].default_json, "12");
    EXPECT_EQ(o[0].min, 0.0);
    EXPECT_EQ(o[0].max, 100.0);
    EXPECT_EQ(o[0].step, 1.0);
    EXPECT_EQ(o[0].values_json, "");
    EXPECT_EQ(o[1].key, "mode");
    EXPECT_EQ(o[1].label, "mode");  // no label: the key
    EXPECT_EQ(o[1].type, 4);
    EXPECT_EQ(o[1].flags, 1u);
    EXPECT_EQ(o[1].values_json, R"([{"value":"a","label":"A"},{"value":"b","label":"B"}])");
    // Loading keeps this descriptor although ValidateOptionSchema refuses an empty key. Checking
    // the schema is therefore a separate step from loading the plug-in.
    EXPECT_EQ(o[2].key, "");  // null texts become empty
    EXPECT_EQ(o[2].label, "");
    EXPECT_EQ(o[2].default_json, "");
    EXPECT_THAT(FindPluginEntry(manager.classifier, "CLS")->info.options, IsEmpty());
    EXPECT_EQ(FindPluginEntry(manager.skyfit_solver, "SOLVER")->info.options.size(), 3u);
}

// A lookup searches the one registry it is given and compares the type exactly. DET exists as a
// detector but is not found among cameras, and "good" does not match GOOD because case counts. An
// unknown or empty type gives null.
TEST(PluginManagerAccept, FindPluginEntryIsPerCategoryAndExact) {
    PluginManager manager;
    manager.LoadDirectory(FixtureDir("accept"));
    EXPECT_EQ(FindPluginEntry(manager.camera, ""), nullptr);
    EXPECT_EQ(FindPluginEntry(manager.camera, "DET"), nullptr);
    EXPECT_EQ(FindPluginEntry(manager.camera, "good"), nullptr);
    EXPECT_EQ(FindPluginEntry(manager.camera, "DEEP"), nullptr);
    EXPECT_NE(FindPluginEntry(manager.detector, "DET"), nullptr);
}

// Log lines read "(status=4, error=...)" with text and "(status=4)" without.
TEST(PluginErrorSuffix, SeparatorOnlyWithText) {
    struct Case {
        const char* name;
        PluginGetLastErrorFn get_last_error;
        const char* separator;
        const char* text;
    };
    // The lambdas capture nothing, so they convert to the plain function pointer of the slot. The
    // null case needs its written return type: without it the lambda would return nullptr_t and
    // the conversion would fail. A missing slot, a null text and an empty text must give the same
    // empty suffix.
    const Case cases[] = {
        {"text", [](void*) -> const char* { return "device lost"; }, ", error=", "device lost"},
        {"empty text", [](void*) -> const char* { return ""; }, "", ""},
        {"null text", [](void*) -> const char* { return nullptr; }, "", ""},
        {"no slot", nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClassifierPluginEntry entry;
        entry.table.get_last_error = c.get_last_error;
        const ErrorSuffix e = PluginErrorSuffix(entry, nullptr);
        EXPECT_EQ(e.separator, c.separator);
        EXPECT_EQ(e.text, c.text);
    }
}

// The reason is compared in full, not as a prefix, so the wording of a rejection is part of what
// is tested.
struct RejectCase {
    const char* file;
    const char* reason;
};

// Loads one folder in which each listed library breaks a different rule, then looks up the logged
// reason by file name. The version cases show both limits: api_major 2 differs from the host's 1,
// and min_host_minor 3 is above the host's minor 2. One bad library does not stop the scan, since
// the others still get their own reason.
TEST(PluginManagerReject, EveryReasonComesFromARealLibrary) {
    LogCapture log;
    PluginManager manager;
    const std::string dir = FixtureDir("rejects");
    manager.LoadDirectory(dir);

    const RejectCase cases[] = {
        {"cam_noinfo.so", "missing plugin_info symbol"},
        {"cam_nullinfo.so", "plugin_info() returned null"},
        {"cam_array.so", "invalid plugin_info JSON"},
        {"cam_empty.so", "plugin_info missing category/type"},
        {"cam_typenum.so", "plugin_info field 'type' must be a string"},
        {"cam_major.so", "api_major 2 incompatible with host api_major 1"},
        {"cam_minhost.so", "min_host_minor 3 above host api_minor 2"},
        {"cam_category.so", "unknown category 'telescope'"},
        {"vexp_nogetter.so", "missing required symbol: vexp_plugin_get_api_v1"},
        {"cls_wronggetter.so", "missing required symbol: cls_plugin_get_api_v1"},
        {"cam_getterfail.so", "api getter failed with status 1"},
        {"cam_header.so", "invalid header struct_size"},
        {"cam_nocreate.so", "missing required function: create"},
        {"cam_nofree.so", "missing required function: free_string (required by list_*)"},
        {"det_short.so", "missing required function: clear"},
        {"vreader_nofps.so", "missing required function: fps"},
        {"sfsolve_nophot.so", "missing required function: solve_photometry"},
        {"vexp_noabort.so", "missing required function: abort_event"},
        {"cls_nodetect.so", "missing required function: detect"},
    };
    std::map<std::string, std::string> seen = Rejections(log, dir);
    for (const RejectCase& c : cases) {
        auto it = seen.find(c.file);
        // The iterator is dereferenced next, so a file without a rejection ends the test and names
        // itself.
        ASSERT_NE(it, seen.end()) << c.file;
        EXPECT_EQ(it->second, c.reason) << c.file;
    }
    // The unloadable file names itself twice: as the path and in the reason.
    ASSERT_EQ(seen.count("cam_broken.so"), 1u);
    const std::string broken = dir + "/cam_broken.so";
    // Compares the text up to the opening parenthesis and leaves the loader's detail after it
    // unchecked.
    EXPECT_EQ(seen["cam_broken.so"].rfind("LoadLibrary failed: " + broken + " (", 0), 0u) << seen["cam_broken.so"];
    // The table has 19 entries and cam_broken.so makes 20. A fixture that is rejected but not
    // listed here makes the count fail.
    EXPECT_EQ(seen.size(), std::size(cases) + 1);

    // A refused library must leave nothing behind, neither a record in the list nor an entry in
    // one of the six registries.
    EXPECT_THAT(manager.libraries, IsEmpty());
    EXPECT_THAT(manager.camera, IsEmpty());
    EXPECT_THAT(manager.classifier, IsEmpty());
    EXPECT_THAT(manager.detector, IsEmpty());
    EXPECT_THAT(manager.video_exporter, IsEmpty());
    EXPECT_THAT(manager.video_reader, IsEmpty());
    EXPECT_THAT(manager.skyfit_solver, IsEmpty());
}

// Calls LoadPlugin directly, without a folder scan. A path that does not exist takes the same
// route as an unloadable file: one warning, no exception, and the path named before and inside the
// reason.
TEST(PluginManagerReject, LoadPluginOfAMissingFileIsARejectionNotAnError) {
    LogCapture log;
    PluginManager manager;
    const std::string path = FixturePath("rejects", "cam_absent.so");
    EXPECT_NO_THROW(manager.LoadPlugin(path));
    std::vector<std::string> lines = log.With("warning|" + kRejected);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(path + ": LoadLibrary failed: " + path, 0), 0u) << lines[0];
}

// Sorted loading puts cam_dup_a.so before cam_dup_b.so, so the winner does not depend on the order
// in which the file system lists them. Uniqueness holds per category, which is why a detector may
// also be called DUP.
TEST(PluginManagerDuplicate, FirstPathWinsAndSecondIsRejected) {
    LogCapture log;
    PluginManager manager;
    const std::string dir = FixtureDir("duplicate");
    manager.LoadDirectory(dir);
    EXPECT_THAT(Keys(manager.camera), ElementsAre("DUP"));
    EXPECT_THAT(Keys(manager.detector), ElementsAre("DUP"));  // same type, other category
    const CameraPluginEntry* dup = FindPluginEntry(manager.camera, "DUP");
    EXPECT_EQ(dup->info.path, dir + "/cam_dup_a.so");
    EXPECT_EQ(dup->info.options.size(), 3u);
    EXPECT_THAT(
        log.With("warning|" + kRejected),
        ElementsAre(dir + "/cam_dup_b.so: duplicate type 'DUP' already registered from " + dir + "/cam_dup_a.so"));
    // The first camera and the detector. The rejected second camera is not kept in the list.
    EXPECT_EQ(manager.libraries.size(), 2u);
}

// Covers plug-ins whose function table is shorter or longer than the host's, or whose minor
// version differs. A slot counts when it lies completely within the declared struct_size and the
// minor version offers it. Optional slots that fail this become null and the plug-in is still
// accepted, without a warning.
TEST(PluginManagerSizes, OlderNewerAndOddTablesAreNegotiated) {
    LogCapture log;
    PluginManager manager;
    manager.LoadDirectory(FixtureDir("sizes"));
    EXPECT_THAT(log.With("warning|"), IsEmpty());

    // Camera without get_options (112 bytes): accepted, no options even though
    // the library has a descriptor array.
    const CameraPluginEntry* c112 = FindPluginEntry(manager.camera, "C112");
    ASSERT_NE(c112, nullptr);
    EXPECT_EQ(c112->table.struct_size, 112u);
    EXPECT_NE(c112->table.free_string, nullptr);
    EXPECT_EQ(c112->table.get_options, nullptr);
    EXPECT_THAT(c112->info.options, IsEmpty());

    // A size that cuts a slot in half: the cut slot is not provided.
    const CameraPluginEntry* c116 = FindPluginEntry(manager.camera, "C116");
    ASSERT_NE(c116, nullptr);
    // get_options occupies bytes 112 to 119, and a size of 116 covers just the first four of them.
    // Using the slot anyway would mean calling through half a pointer.
    EXPECT_EQ(c116->table.struct_size, 116u);
    EXPECT_EQ(c116->table.get_options, nullptr);
    EXPECT_THAT(c116->info.options, IsEmpty());

    // Minor 0: get_options is never used, whatever the slot holds.
    const CameraPluginEntry* minor0 = FindPluginEntry(manager.camera, "MINOR0");
    ASSERT_NE(minor0, nullptr);
    EXPECT_EQ(minor0->table.api_minor, 0u);
    EXPECT_EQ(minor0->table.get_options, nullptr);
    EXPECT_THAT(minor0->info.options, IsEmpty());
    // With minor 0 the options are ignored and with minor 1 they are read, so get_options counts
    // from minor 1 on.
    EXPECT_EQ(FindPluginEntry(manager.camera, "MINOR1")->info.options.size(), 3u);

    // Neither list slots nor free_string: accepted.
    const CameraPluginEntry* nolist = FindPluginEntry(manager.camera, "NOLIST");
    ASSERT_NE(nolist, nullptr);
    // The counterpart is cam_nofree.so in the rejects folder: once a list slot is filled,
    // free_string becomes required, because the returned strings have to be released.
    EXPECT_EQ(nolist->table.list_devices, nullptr);
    EXPECT_EQ(nolist->table.free_string, nullptr);

    // get_options failing or handing out no array: accepted without options.
    EXPECT_THAT(FindPluginEntry(manager.camera, "OPTFAIL")->info.options, IsEmpty());
    EXPECT_THAT(FindPluginEntry(manager.camera, "OPTNULL")->info.options, IsEmpty());

    const DetectorPluginEntry* d80 = FindPluginEntry(manager.detector, "D80");
    ASSERT_NE(d80, nullptr);
    // A detector cannot do without clear, as the rejection of det_short.so shows, while
    // get_input_format and get_options may be missing.
    EXPECT_NE(d80->table.clear, nullptr);
    EXPECT_EQ(d80->table.get_input_format, nullptr);
    EXPECT_EQ(d80->table.get_options, nullptr);
    EXPECT_THAT(d80->info.options, IsEmpty());

    // Larger than the host's table: the header keeps the plug-in's size.
    const SkyFitSolverPluginEntry* s200 = FindPluginEntry(manager.skyfit_solver, "S200");
    ASSERT_NE(s200, nullptr);
    EXPECT_EQ(s200->table.struct_size, 200u);
    EXPECT_NE(s200->table.solve_pointing_fixed_scale, nullptr);
    EXPECT_EQ(s200->info.options.size(), 3u);

    const SkyFitSolverPluginEntry* s88 = FindPluginEntry(manager.skyfit_solver, "S88");
    ASSERT_NE(s88, nullptr);
    // A missing optional function does not affect the others: this solver lacks the fixed-scale
    // call and still delivers its three options.
    EXPECT_EQ(s88->table.solve_pointing_fixed_scale, nullptr);
    EXPECT_EQ(s88->info.options.size(), 3u);

    const CameraPluginEntry* newer = FindPluginEntry(manager.camera, "NEWER");
    ASSERT_NE(newer, nullptr);
    // A plug-in minor of 7 is above the host's 2 and still accepted. What decides is
    // min_host_minor, and 2 is not above 2; with 3 the plug-in would be refused like
    // cam_minhost.so.
    EXPECT_EQ(newer->info.api_minor, 7u);
    EXPECT_EQ(newer->info.min_host_minor, 2u);

    const VideoReaderPluginEntry* bare = FindPluginEntry(manager.video_reader, "BARE");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->info.name, "BARE");
    // An empty version text does not prevent registration.
    EXPECT_EQ(bare->info.plugin_version, "");
    EXPECT_EQ(bare->info.api_major, 1u);
    EXPECT_EQ(bare->info.api_minor, 0u);
}

TEST(PluginManagerDirectory, MissingDirectoryIsOnlyADebugLine) {
    LogCapture log;
    PluginManager manager;
    const std::string dir = FixtureDir("no-such-folder");
    manager.LoadDirectory(dir);
    // Compares the complete log, so a further line at another level would also fail the test.
    EXPECT_THAT(log.Lines(), ElementsAre("debug|Plugin dir not found: " + dir));
    EXPECT_THAT(manager.libraries, IsEmpty());
    EXPECT_THAT(manager.camera, IsEmpty());
}

// The path exists but is a regular file, so a check for mere existence would not be enough.
TEST(PluginManagerDirectory, AFileInPlaceOfTheDirectoryIsNotFound) {
    LogCapture log;
    PluginManager manager;
    manager.LoadDirectory(FixturePath("accept", "readme.txt"));
    EXPECT_EQ(log.With("debug|Plugin dir not found: ").size(), 1u);
}

TEST(PluginManagerDirectory, RelativeDirectoryNeverComesFromTheWorkingDirectory) {
    LogCapture log;
    // The working directory belongs to the whole process. It is saved here and put back before the
    // checks, so that later tests do not run inside the fixture folder.
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(VT_FIXTURE_ROOT);
    PluginManager manager;
    manager.LoadDirectory("accept");  // exists in the working directory only
    std::filesystem::current_path(saved);
    EXPECT_THAT(manager.libraries, IsEmpty());
    // A relative name is joined to the default plug-in folder, and the message shows the resulting
    // full path.
    EXPECT_THAT(log.With("debug|Plugin dir not found: "), ElementsAre(DefaultPluginDirectory() + "/accept"));
}

// A start that finds no camera plug-in says so once, naming the folder it
// searched; a folder with one says nothing.
TEST(PluginManagerDirectory, NoCameraPluginIsReportedWithTheFolderSearched) {
    const std::string missing = FixtureDir("no-such-folder");
    const struct {
        std::string dir;
        bool warned;
    } cases[] = {{missing, true}, {FixtureDir("accept"), false}, {"relative-folder", true}};
    for (const auto& c : cases) {
        PluginManager manager;
        manager.LoadDirectory(c.dir);
        // Created after LoadDirectory on purpose: the lines written while loading would otherwise
        // be captured too and break the exact comparisons below.
        LogCapture log;
        EXPECT_EQ(WarnWhenNoCameraPlugin(manager, c.dir), c.warned) << c.dir;
        // Mirrors how the manager resolves names: absolute folders stay as they are, a relative
        // one is placed under the default plug-in folder.
        const std::string searched = c.dir == "relative-folder" ? DefaultPluginDirectory() + "/relative-folder" : c.dir;
        if (c.warned)
            EXPECT_THAT(log.Lines(), ElementsAre("warning|No camera plug-in found in '" + searched +
                                                 "': cameras cannot be added or started"));
        else
            EXPECT_THAT(log.Lines(), IsEmpty()) << c.dir;
    }
}

TEST(DefaultPluginDirectory, IsTheExecutablesFolder) {
    std::string dir = DefaultPluginDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(std::filesystem::path(dir).is_absolute());
    // The folder holds this test program, whatever program it is linked into.
    const std::string self = std::filesystem::path(program_invocation_name).filename().string();
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / self)) << self;
}

// Levels outside 0 to 5 are moved to the nearest end: -7 becomes trace and 1000 becomes critical.
// Level 6 matters because spdlog uses that number for "off". The text contains both brace and
// percent placeholders, which must arrive untouched, so it may not be used as a format string.
TEST(PluginLogCallback, ForwardsTextUnchangedAtClampedLevels) {
    LogCapture log;
    const struct {
        int level;
        const char* name;
    } cases[] = {{-7, "trace"}, {0, "trace"},    {1, "debug"},    {2, "info"},       {3, "warning"},
                 {4, "error"},  {5, "critical"}, {6, "critical"}, {1000, "critical"}};
    for (const auto& c : cases) PluginLogCallback(nullptr, c.level, "{} %s {0}");
    // A null text is logged as an empty message, which accounts for the extra line counted below.
    PluginLogCallback(nullptr, 2, nullptr);
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i], std::string(cases[i].name) + "|{} %s {0}");
    EXPECT_EQ(lines.back(), "info|");
}

TEST(PluginLogCallback, DropsLevelsBelowTheLoggers) {
    // With the logger at warn, level 2 (info) is dropped and level 4 (error) gets through.
    LogCapture log(spdlog::level::warn);
    PluginLogCallback(nullptr, 2, "quiet");
    PluginLogCallback(nullptr, 4, "loud");
    EXPECT_THAT(log.Lines(), ElementsAre("error|loud"));
}

TEST(PluginLogCallback, PluginsLogThroughTheHook) {
    LogCapture log;
    PluginManager manager;
    manager.LoadDirectory(FixtureDir("accept"));
    const CameraPluginEntry* good = FindPluginEntry(manager.camera, "GOOD");
    ASSERT_NE(good, nullptr);
    void* ctx = nullptr;
    // create fills ctx through the pointer. Without a context neither open nor destroy can be
    // called, hence the ASSERT.
    ASSERT_EQ(good->table.create(&ctx), PLUGIN_OK);
    // An EXPECT and not an ASSERT, so that destroy still releases the context when open fails.
    EXPECT_EQ(good->table.open(ctx, "log-long", 0, 0, 0, "{}"), PLUGIN_OK);
    good->table.destroy(ctx);
    EXPECT_THAT(log.With("info|[fixture] "), ElementsAre("created context 1"));
    // A 600-character line arrives cut to 511 characters.
    EXPECT_THAT(log.With("warning|"), ElementsAre(std::string(511, 'x')));
}

}  // namespace
