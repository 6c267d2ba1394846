// The calibration page's session written to its JSON file and read back:
// round trip, the reader's refusals in check order, and a failed write that
// leaves the old file as it was.
#include "app/calibration_session/session_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/camera_threads.h"
#include "imaging/codec.h"
#include "imaging/image_helpers.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Exports a calibration session to JSON with ExportDebugSession, imports it with
// ImportDebugSession and compares the two, then damages one side to test the refusals. SetUp
// writes a real image next to the session file, because the import opens the image and checks its
// size. Reader tests take the valid document from Exported, change it, put it back with Write and
// import it into a session from Fresh. Writer tests change a copy of the session instead and look
// at what is left on disk. Cameras are found through the global RuntimeCameras, which TearDown
// empties after each test.
constexpr int kW = 64;
constexpr int kH = 48;

CatalogStar Star(std::int32_t hr, const char* name, double ra, double dec, float vmag) {
    CatalogStar s;
    s.hr = hr;
    s.name = name;
    s.ra_rad = ra;
    s.dec_rad = dec;
    s.vmag = vmag;
    s.bv = 0.25f;
    s.rgb = 0x80a0ff;
    return s;
}

// A camera with an id and a name and null for its other parts; the tests need it just as a holder
// of an id in RuntimeCameras.
std::shared_ptr<CamPlugin> Camera(std::int32_t id) {
    CameraConfig config;
    config.id = id;
    config.name = "cam" + std::to_string(id);
    return std::make_shared<CamPlugin>(config, nullptr, StationCfg{}, nullptr, nullptr);
}

class SessionFile : public ::testing::Test {
protected:
    TempDir dir;
    std::string image_path;
    std::string session_path;
    // The catalogue the page views: one star the session lists, two it lacks.
    std::vector<CatalogStar> view{Star(424, "Polaris", 0.66, 1.56, 2.0f), Star(1708, "Capella", 1.38, 0.80, 0.1f),
                                  Star(2061, "Betelgeuse", 1.55, 0.13, 0.5f)};
    CalibrationPageState session;

    void SetUp() override {
        image_path = dir / "sky.png";
        session_path = dir / "session.json";
        // The size must equal the session's 64 by 48, or the import refuses the file.
        // ReaderRefusesInCheckOrderAndLeavesTheSessionAlone uses an image one row shorter to get
        // that refusal.
        ASSERT_TRUE(SaveImageFile(image_path, MakeFilledImage(kW, kH, ImageFormatBgr24, 10, 20, 30), ImageFilePng, 7));
        session.width = kW;
        session.height = kH;
        // The quarter second is exact in a double, so the tests can ask for the very same time
        // back and would notice whole seconds.
        session.timestamp_unix = 1765750000.25;
        session.source = image_path;
        // Source type 1 is written as "file"; the writer refuses 0 as a live source.
        session.src_type = 1;
        // As the largest id is in the middle, the next free id must be 7 + 1 = 8; going by the
        // last star would give 6.
        for (int id : {3, 7, 5}) {
            StarObservation o;
            o.id = id;
            o.x = 10.5 + id;
            o.y = 20.25 + id;
            // Raw and corrected positions differ by 0.5 and 0.25, so a mix-up of the two pairs
            // shows in the round trip.
            o.raw_x = 10.0 + id;
            o.raw_y = 20.0 + id;
            o.flux = 1000.0 * id;
            o.peak = 90.0;
            o.fwhm = 2.5;
            o.snr = 40.0 + id;
            // Star 5 is the one not set manually and star 7 the one locked, so swapped flags would
            // be noticed.
            o.manual = id != 5;
            o.locked = id == 7;
            // 0.1f has no exact decimal form of its own, which makes it a test that the file
            // carries enough digits to give back the same float.
            o.quality = 0.1f;
            o.mag = id == 3 ? 3.5 : 99.0;
            session.observations.push_back(o);
        }
        // Polaris is the session's own star. Capella, matched below, is missing here, so the
        // writer has to fetch it from the catalogue view.
        session.catalog_stars = {view[0]};
        // Capella is matched twice and only in the view.
        session.matches = {{3, 424, 1.0, 0.7, 40.0}, {7, 1708, 0.5, 0.0, 0.0}, {5, 1708, 0.25, 0.0, 0.0}};
        // The first match carries 0.7 and 40.0 itself, but its entry here says 0.5 and 55.0. The
        // different numbers tell which of the two the file keeps.
        session.residuals = {{0.3, -0.4, 0.5, 55.0}, {1.0, 0.0, 1.0, 110.0}, {0.0, 0.0, 0.0, 0.0}};
        session.next_obs_id = 8;
        session.next_match_id = 4;
        session.proj_ctx = {0.7, 2.02, 2461023.5, true};
        // A pointer and a length into the fixture's view, not a copy, so view must keep its
        // storage while a session uses it. Fresh hands out the same pointer.
        session.catalog = {view.data(), view.size()};
        session.max_catalog_mag = 0.1f;
        session.fov_radius_deg = 35.0;
        session.has_initial_guess = true;
        session.fov_horiz_deg = 90.0;
        session.az_deg = 120.0;
        session.el_deg = 55.0;
        session.obs_time_unix = 0.0;  // the image time is written instead
        SkyFitSolution& s = session.solution;
        s.pointing.ra0_rad = 1.25;
        s.pointing.dec0_rad = 0.6;
        s.pointing.roll_rad = 0.2;
        s.pointing.scale_x = s.pointing.scale_y = 110.0;
        s.pointing.ref_time_unix = 1765750000.25;
        s.distortion.type = 1;
        s.distortion.params = {32.0, 24.0, 1e-3};
        s.rms_px = 0.8;
        s.rms_arcsec = 88.0;
        s.inliers = 3;
        s.total = 3;
        s.converged = true;
        s.mag_lev = 12.5;
        s.photom_valid = true;
    }
    // RuntimeCameras is global, so cameras left in it would change what the next test exports and
    // imports.
    void TearDown() override { RuntimeCameras.clear(); }

    // Returns the parsed document and also leaves it at session_path, ready to be imported. It
    // uses EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    json Exported() {
        std::string error;
        EXPECT_TRUE(ExportDebugSession(session, session_path, &error)) << error;
        return json::parse(ReadFile(session_path));
    }
    // Writes past the exporter and its checks, so documents it would refuse can be put on disk.
    // The temporary stream closes at the end of the statement, which flushes the text before an
    // import reads it.
    void Write(const json& document) { std::ofstream(session_path) << document.dump(2) << "\n"; }
    // The target of an import. It starts with the catalogue view and camera 0 because the import
    // has to leave both in place when the file names no camera.
    CalibrationPageState Fresh() const {
        CalibrationPageState fresh;
        fresh.catalog = session.catalog;
        fresh.camera_index = 0;
        return fresh;
    }
};

TEST_F(SessionFile, RoundTripKeepsTheSessionAndAppendsAViewStarOnce) {
    std::string error;
    ASSERT_TRUE(ExportDebugSession(session, session_path, &error)) << error;
    const std::string text = ReadFile(session_path);
    std::vector<std::string> root_keys;
    for (const std::string& line : ReadLines(session_path)) {
        // Picks out the root keys by their indent of exactly two spaces; nested lines are indented
        // further, so their third character is a space and not a quote. Working on the text shows
        // the order as written, which the parsed document would hide by sorting.
        if (line.size() > 3 && line.rfind("  \"", 0) == 0 && line[2] == '"') {
            root_keys.push_back(line.substr(3, line.find('"', 3) - 3));
        }
    }
    EXPECT_EQ(root_keys, (std::vector<std::string>{"catalog_settings", "catalog_stars", "image_info", "initial_guess",
                                                   "kind", "matches", "observations", "proj_ctx", "residuals",
                                                   "session_meta", "solution", "version"}));
    // The float 0.1f is written as the double it widens to. A plain 0.1 in the file would be a
    // different number.
    EXPECT_NE(text.find("\"max_catalog_mag\": 0.10000000149011612"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    const json doc = json::parse(text);
    // Polaris and Capella. Capella is added once although two matches name it, and Betelgeuse
    // stays out because no match does.
    EXPECT_EQ(doc["catalog_stars"].size(), 2u);
    // The session's own observation time was 0.0, so the image's time stands here, and the import
    // below returns it as the observation time.
    EXPECT_EQ(doc["initial_guess"]["obs_time_unix"], 1765750000.25);
    EXPECT_EQ(doc["image_info"]["src_type"], "file");
    EXPECT_FALSE(doc["session_meta"].contains("camera_id"));
    EXPECT_FALSE(doc["matches"][0].contains("residual_px"));

    CalibrationPageState back = Fresh();
    // A pick left over from before the import; the checks near the end expect it to be gone.
    back.selected_obs_id = 5;
    back.match_mode = 1;
    back.match_obs_id = 3;
    ASSERT_TRUE(ImportDebugSession(back, session_path, &error)) << error;
    EXPECT_EQ(back.width, kW);
    EXPECT_EQ(back.height, kH);
    EXPECT_EQ(back.timestamp_unix, session.timestamp_unix);
    EXPECT_EQ(back.source, image_path);
    EXPECT_EQ(back.src_type, 1);
    ASSERT_EQ(back.observations.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const StarObservation& a = session.observations[i];
        const StarObservation& b = back.observations[i];
        // Exact equality is right for the doubles too: nlohmann::json writes enough digits for a
        // parsed number to be the same double again.
        EXPECT_EQ(std::tie(a.id, a.x, a.y, a.raw_x, a.raw_y, a.flux, a.peak, a.fwhm, a.snr, a.manual, a.locked,
                           a.quality, a.mag),
                  std::tie(b.id, b.x, b.y, b.raw_x, b.raw_y, b.flux, b.peak, b.fwhm, b.snr, b.manual, b.locked,
                           b.quality, b.mag));
    }
    EXPECT_EQ(back.observations[0].quality, 0.1f);
    ASSERT_EQ(back.catalog_stars.size(), 2u);  // Capella once, after the session's own
    EXPECT_EQ(back.catalog_stars[1].hr, 1708);
    EXPECT_EQ(back.catalog_stars[1].name, "Capella");
    EXPECT_EQ(back.catalog_stars[1].vmag, 0.1f);
    EXPECT_EQ(back.catalog_stars[1].bv, 0.25f);
    EXPECT_EQ(back.catalog_stars[1].rgb, 0x80a0ffu);
    // The two matches on Capella both survive, although the star itself is listed once.
    ASSERT_EQ(back.matches.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.matches[i].obs_id, session.matches[i].obs_id);
        EXPECT_EQ(back.matches[i].cat_id, session.matches[i].cat_id);
        EXPECT_EQ(back.matches[i].weight, session.matches[i].weight);
        EXPECT_EQ(back.matches[i].residual_px, 0.0);  // not carried by the file
        EXPECT_EQ(back.matches[i].residual_arcsec, 0.0);
        EXPECT_EQ(back.residuals[i].dx, session.residuals[i].dx);
        EXPECT_EQ(back.residuals[i].dy, session.residuals[i].dy);
        EXPECT_EQ(back.residuals[i].radial_err_px, session.residuals[i].radial_err_px);
        EXPECT_EQ(back.residuals[i].angular_err_arcsec, session.residuals[i].angular_err_arcsec);
    }
    EXPECT_EQ(back.next_obs_id, 8);
    EXPECT_EQ(back.next_match_id, 4);
    EXPECT_EQ(back.proj_ctx.jd, session.proj_ctx.jd);
    EXPECT_EQ(back.proj_ctx.lat_rad, session.proj_ctx.lat_rad);
    EXPECT_EQ(back.proj_ctx.lon_rad, session.proj_ctx.lon_rad);
    EXPECT_TRUE(back.proj_ctx.refraction);
    EXPECT_EQ(back.max_catalog_mag, 0.1f);
    EXPECT_EQ(back.fov_radius_deg, 35.0);
    EXPECT_TRUE(back.has_initial_guess);
    EXPECT_EQ(back.fov_horiz_deg, 90.0);
    EXPECT_EQ(back.az_deg, 120.0);
    EXPECT_EQ(back.el_deg, 55.0);
    EXPECT_EQ(back.obs_time_unix, 1765750000.25);
    const SkyFitSolution& s = back.solution;
    EXPECT_NEAR(s.pointing.ra0_rad, 1.25, 1e-12);
    EXPECT_NEAR(s.pointing.dec0_rad, 0.6, 1e-12);
    EXPECT_NEAR(s.pointing.roll_rad, 0.2, 1e-12);
    EXPECT_EQ(s.pointing.scale_x, 110.0);
    EXPECT_EQ(s.pointing.ref_time_unix, 1765750000.25);
    EXPECT_EQ(s.distortion.type, 1);
    EXPECT_EQ(std::tie(s.rms_px, s.rms_arcsec, s.inliers, s.total, s.converged, s.mag_lev, s.photom_valid),
              std::make_tuple(0.8, 88.0, 3, 3, true, 12.5, true));
    // SetUp sets neither this coefficient nor gamma_est, so these are the values a solution has
    // when nobody fills them in.
    EXPECT_EQ(s.vignetting_coeff, 0.001);
    EXPECT_EQ(s.gamma_est, 1.0);
    // The view is reset; the catalogue view and camera stay the record's.
    EXPECT_TRUE(back.texture_dirty);
    EXPECT_TRUE(back.fit_view_request);
    EXPECT_EQ(back.selected_obs_id, -1);
    EXPECT_EQ(back.match_mode, 0);
    EXPECT_EQ(back.match_obs_id, -1);
    EXPECT_EQ(back.catalog.stars, view.data());
    EXPECT_EQ(back.camera_index, 0);

    // Read back and written again, the file does not change.
    const std::string again = dir / "again.json";
    // Capella now belongs to the imported session's own stars. A second export must find it there
    // and not append it again from the view, or the star lists would differ.
    ASSERT_TRUE(ExportDebugSession(back, again, &error)) << error;
    const json redone = json::parse(ReadFile(again));
    EXPECT_EQ(redone["catalog_stars"], doc["catalog_stars"]);
    EXPECT_EQ(redone["observations"], doc["observations"]);
    EXPECT_EQ(redone["matches"], doc["matches"]);
    EXPECT_EQ(redone["residuals"], doc["residuals"]);
    EXPECT_EQ(redone["catalog_settings"], doc["catalog_settings"]);
}

// A file written before solutions carried their refraction flag is read as
// refracted, and that is logged once for the file however often it is read.
TEST_F(SessionFile, PointingWithoutItsRefractionFlagIsAssumedRefractedAndLoggedOnce) {
    const std::string prefix = "warning|Calibration: no refraction flag stored, assumed refracted ";
    LogCapture log;
    // The first import shows that a recorded false is read as false and logs nothing. After that
    // the same document loses its flag.
    session.solution.pointing.refraction = false;
    json doc = Exported();
    std::string error;
    CalibrationPageState recorded = Fresh();
    ASSERT_TRUE(ImportDebugSession(recorded, session_path, &error)) << error;
    EXPECT_FALSE(recorded.solution.pointing.refraction);
    EXPECT_TRUE(log.With(prefix).empty()) << log.Text();

    doc["solution"]["pointing"].erase("refraction");
    Write(doc);
    // Each round reads into a new session, so the knowledge that the warning was already given
    // cannot be kept in the session.
    for (int i = 0; i < 2; ++i) {
        CalibrationPageState back = Fresh();
        ASSERT_TRUE(ImportDebugSession(back, session_path, &error)) << error;
        // True although the fit was exported as false: without the flag nothing in the file brings
        // the old value back.
        EXPECT_TRUE(back.solution.pointing.refraction);
    }
    // The result holds what follows the prefix in a matching line, here the path of the file. One
    // entry after two imports shows that the second one was silent.
    EXPECT_EQ(log.With(prefix), (std::vector<std::string>{"session_file=" + session_path}));
}

TEST_F(SessionFile, CameraTravelsAsItsId) {
    // The empty slot at the front must be passed over by the search for an id. Id 9 occurs twice,
    // at index 2 and 3, so the test can tell which one is picked.
    RuntimeCameras = {nullptr, Camera(5), Camera(9), Camera(9)};
    session.camera_index = 2;
    EXPECT_EQ(Exported()["session_meta"]["camera_id"], 9);

    CalibrationPageState back = Fresh();
    back.camera_index = -1;
    std::string error;
    ASSERT_TRUE(ImportDebugSession(back, session_path, &error)) << error;
    EXPECT_EQ(back.camera_index, 2);  // the first running camera with that id

    // Id 9 is no longer running, and a selection of 0 must not be replaced by -1 or by a guess.
    RuntimeCameras = {Camera(5)};
    back.camera_index = 0;
    ASSERT_TRUE(ImportDebugSession(back, session_path, &error)) << error;
    EXPECT_EQ(back.camera_index, 0);  // none has it: the selection stays

    // An id of -1 counts as no id: the key is left out even though a camera is selected and
    // running.
    RuntimeCameras = {Camera(-1)};
    session.camera_index = 0;
    EXPECT_FALSE(Exported()["session_meta"].contains("camera_id"));
}

// The observation counter ends up above the largest id: a stored 4 over id 7 becomes 8, while 100
// is kept. The match counter is repaired when it is below 1, to the number of matches plus one, so
// 0 over three matches gives 4. A missing match counter is different: it comes out as 1 even with
// three matches present.
TEST_F(SessionFile, CountersBelowOneAreRepaired) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::int32_t next_obs_id;
        std::int32_t next_match_id;
    } cases[] = {
        {"both absent over ids 3, 7, 5", [](json& d) { d["session_meta"] = json::object(); }, 8, 1},
        {"obs 0 over ids 3, 7, 5", [](json& d) { d["session_meta"]["next_obs_id"] = 0; }, 8, 4},
        {"obs 4 below id 7", [](json& d) { d["session_meta"]["next_obs_id"] = 4; }, 8, 4},
        {"obs 100 above every id", [](json& d) { d["session_meta"]["next_obs_id"] = 100; }, 100, 4},
        {"obs -4 without observations",
         [](json& d) {
             // With no ids to go by, the counter falls back to 1.
             d["session_meta"]["next_obs_id"] = -4;
             d["observations"] = json::array();
             // Matches must go along with the observations they name, and residuals with the
             // matches, or the import would refuse the document before the counters matter.
             d["matches"] = d["residuals"] = json::array();
         },
         1, 4},
        {"match 0 over three matches", [](json& d) { d["session_meta"]["next_match_id"] = 0; }, 8, 4},
        {"match -1 over no matches",
         [](json& d) {
             d["session_meta"]["next_match_id"] = -1;
             d["matches"] = nullptr;  // null is an empty list
             // Null will not do here as it does for matches: the reader insists that residuals,
             // when present, are an array.
             d["residuals"] = json::array();
         },
         8, 1},
        {"match 0 over five matches",
         [](json& d) {
             d["session_meta"]["next_match_id"] = 0;
             d["matches"].push_back(d["matches"][0]);
             d["matches"].push_back(d["matches"][1]);
             // Three residuals would no longer fit five matches. Leaving the key out is allowed,
             // whereas a wrong count is refused.
             d.erase("residuals");
         },
         8, 6},
    };
    // Exported once; each case changes its own copy, so the changes do not add up.
    const json base = Exported();
    for (const Case& c : cases) {
        json doc = base;
        c.change(doc);
        Write(doc);
        CalibrationPageState back = Fresh();
        std::string error;
        ASSERT_TRUE(ImportDebugSession(back, session_path, &error)) << c.name << ": " << error;
        EXPECT_EQ(back.next_obs_id, c.next_obs_id) << c.name;
        EXPECT_EQ(back.next_match_id, c.next_match_id) << c.name;
    }
}

// Ids that leave no room for a new one are renumbered in order, their
// matches following; a pending pick from before the import is dropped.
TEST_F(SessionFile, IdsWithoutRoomAreRenumbered) {
    // An id below 1 or equal to 2147483647 makes the import renumber the whole list, so 3, -1, 5
    // becomes 1, 2, 3. The last case is the border: 2147483646 still leaves one free id above it,
    // and the ids stay as they are.
    struct Case {
        const char* name;
        std::vector<std::int32_t> ids;  // replacing 3, 7, 5, matched in that order
        std::vector<std::int32_t> after;
        std::int32_t next_obs_id;
    } cases[] = {
        {"largest id", {3, 2147483647, 5}, {1, 2, 3}, 4},
        {"id 0", {0, 7, 5}, {1, 2, 3}, 4},
        {"negative id", {3, -1, 5}, {1, 2, 3}, 4},
        {"one below the largest", {3, 2147483646, 5}, {3, 2147483646, 5}, 2147483647},
    };
    const json base = Exported();
    for (const Case& c : cases) {
        json doc = base;
        for (std::size_t i = 0; i < 3; ++i) {
            doc["observations"][i]["id"] = c.ids[i];
            // In the exported document, match i belongs to observation i, so both get the same id
            // and the reference stays valid.
            doc["matches"][i]["obs_id"] = c.ids[i];
        }
        Write(doc);
        CalibrationPageState back = Fresh();
        // After renumbering, id 1 does exist, but it belongs to a star that had another id before.
        // A pick that survived the import would quietly point to the wrong star.
        back.selected_obs_id = 1;
        back.match_mode = 1;
        back.match_obs_id = 1;
        std::string error;
        ASSERT_TRUE(ImportDebugSession(back, session_path, &error)) << c.name << ": " << error;
        ASSERT_EQ(back.observations.size(), 3u) << c.name;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(back.observations[i].id, c.after[i]) << c.name;
            EXPECT_EQ(back.matches[i].obs_id, c.after[i]) << c.name;
            // The flux shows that the stars kept their places and their data and that just the id
            // was replaced.
            EXPECT_EQ(back.observations[i].flux, base["observations"][i]["flux"].get<double>()) << c.name;
        }
        EXPECT_EQ(back.next_obs_id, c.next_obs_id) << c.name;
        EXPECT_EQ(back.selected_obs_id, -1) << c.name;
        EXPECT_EQ(back.match_mode, 0) << c.name;
        EXPECT_EQ(back.match_obs_id, -1) << c.name;
        // The next pick gets an id of its own, and the one after it too.
        const std::int32_t first = TakeObservationId(back);
        // The hard case is the last one, where next_obs_id is 2147483647. Counting up by one for
        // the second pick would overflow, yet it too must get a positive id that no star has.
        const std::int32_t second = TakeObservationId(back);
        for (const StarObservation& o : back.observations) {
            EXPECT_NE(first, o.id) << c.name;
            EXPECT_NE(second, o.id) << c.name;
        }
        EXPECT_NE(first, second) << c.name;
        EXPECT_GE(first, 1) << c.name;
        EXPECT_GE(second, 1) << c.name;
    }
}

// A session path that is not a regular file of bounded size is refused
// before it is read: a FIFO would block the interface thread.
TEST_F(SessionFile, ReaderOpensOnlyBoundedRegularFiles) {
    const std::string fifo = dir / "session.fifo";
    // Opening a FIFO for reading waits until somebody opens it for writing, and here nobody does.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir / "huge.json";
    // Creates the empty file first, because resize_file needs one that exists.
    std::ofstream(huge).flush();
    fs::resize_file(huge, 65ull * 1024 * 1024);  // sparse
    const struct {
        std::string path;
        const char* error;
    } cases[] = {{fifo, "not a regular file"}, {dir.path(), "not a regular file"}, {huge, "file too large"}};
    for (const auto& c : cases) {
        CalibrationPageState target = Fresh();
        std::string error;
        // Runs in a thread of its own so that a blocked import becomes a failure after ten seconds
        // and not a hung test. The lambda works on target and error by reference; get below waits
        // for it before they go out of scope.
        auto imported = std::async(std::launch::async, [&] { return ImportDebugSession(target, c.path, &error); });
        if (imported.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << c.path << ": the import blocked";
            // A writer's open releases the blocked reader.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // With O_NONBLOCK the open fails at once if no reader is waiting, so the descriptor
            // may be negative. Closing it gives a waiting reader the end of the file.
            if (fd >= 0) ::close(fd);
        }
        // This waits without a limit, so the reader has to be released before it.
        EXPECT_FALSE(imported.get()) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        EXPECT_TRUE(target.observations.empty()) << c.path;
    }
}

// Each case damages a valid document and names the message expected. Where two things are wrong at
// once, the message shows which check runs first. After a refusal the session must look as it did
// before.
TEST_F(SessionFile, ReaderRefusesInCheckOrderAndLeavesTheSessionAlone) {
    // Shared by several cases: a document without a kind that has a version, observations or
    // matches, and one with the right kind but version 1. An empty object gets "missing kind"
    // instead.
    const std::string old_format = "旧格式 JSON 不完整，缺少 image_info/proj_ctx/catalog_stars，无法恢复调试会话";
    const std::string fifo = dir / "fifo.png";
    // A pipe as the image source has to be refused without being opened for reading, which would
    // wait for a writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string small = dir / "small.png";
    // 64 by 47 against the 64 by 48 in the document, the smallest difference in height.
    ASSERT_TRUE(SaveImageFile(small, MakeFilledImage(kW, kH - 1, ImageFormatBgr24, 1, 2, 3), ImageFilePng, 7));
    struct Case {
        const char* name;
        std::function<void(json&)> change;  // applied to a valid document
        std::string text;                   // the error, or its start when it ends with "..."
    };
    // Makes a change that throws the exported document away and puts the given value in its place,
    // for the cases about the root itself.
    const auto replace = [](json value) { return [value](json& d) { d = value; }; };
    // The indices rest on the exported document: catalog_stars[1] is Capella, which the writer
    // appended, and matches[2] is the match of star 5. Null is treated differently by list: it
    // means no stars, which fails because matches need them, but for residuals it is an error in
    // itself.
    const Case cases[] = {
        {"array root", replace(json::array()), "invalid JSON root"},
        {"empty object", replace(json::object()), "missing kind"},
        {"old version only", replace({{"version", 1}}), old_format},
        {"old observations only", replace({{"observations", json::array()}}), old_format},
        {"old matches only", replace({{"matches", json::array()}}), old_format},
        {"other kind", [](json& d) { d["kind"] = "other"; }, "unsupported JSON kind"},
        {"kind with version 1", [](json& d) { d["version"] = 1; }, old_format},
        {"kind with version 3", [](json& d) { d["version"] = 3; }, "unsupported JSON version"},
        {"version as text", [](json& d) { d["version"] = "2"; }, "session JSON invalid: [json.exception.type_error..."},
        {"empty source", [](json& d) { d["image_info"]["source"] = ""; }, "image_info.source is empty"},
        {"other source type", [](json& d) { d["image_info"]["src_type"] = "File"; }, "invalid image_info.src_type"},
        {"live before size",
         [](json& d) {
             // Both the source type and the width are wrong, and the live source must be the one
             // reported.
             d["image_info"]["src_type"] = "live";
             d["image_info"]["width"] = 0;
         },
         "only file image sessions can be imported"},
        {"height 0", [](json& d) { d["image_info"]["height"] = 0; }, "invalid image dimensions"},
        {"image missing before duplicates",
         [&](json& d) {
             // The image is looked for before the ids are compared, so the repeated id 3 goes
             // unmentioned.
             d["image_info"]["source"] = dir / "nowhere.png";
             d["observations"][1]["id"] = 3;
         },
         "image file not found or unreadable"},
        {"FIFO as image", [&](json& d) { d["image_info"]["source"] = fifo; }, "image file not found or unreadable"},
        {"folder as image", [&](json& d) { d["image_info"]["source"] = dir.path(); },
         "image file not found or unreadable"},
        {"image of another size", [&](json& d) { d["image_info"]["source"] = small; },
         "image dimensions do not match JSON"},
        {"duplicate observation", [](json& d) { d["observations"][1]["id"] = 3; }, "duplicate observation id"},
        {"duplicate star", [](json& d) { d["catalog_stars"][1]["id"] = 424; }, "duplicate catalog star id"},
        {"no stars but matches", [](json& d) { d["catalog_stars"] = nullptr; }, "missing catalog_stars"},
        {"unknown observation", [](json& d) { d["matches"][2]["obs_id"] = 4; }, "match references unknown observation"},
        {"unknown star", [](json& d) { d["matches"][2]["cat_id"] = 99; }, "match references unknown catalog star"},
        {"residuals null", [](json& d) { d["residuals"] = nullptr; }, "residuals must be an array"},
        {"residuals short", [](json& d) { d["residuals"].erase(2); }, "residual count does not match matches"},
        {"required key absent", [](json& d) { d["observations"][0].erase("snr"); },
         "session JSON invalid: [json.exception.out_of_range.403] key 'snr' not found"},
        {"NaN written as null", [](json& d) { d["solution"]["rms_px"] = nullptr; },
         "session JSON invalid: [json.exception.type_error.302] type must be number, but is null"},
        {"width beyond 32 bits", [](json& d) { d["image_info"]["width"] = 4294967296LL; },
         "session JSON invalid: [json.exception.out_of_range.406] value of key \"width\" is out of range"},
        {"id 1e300", [](json& d) { d["observations"][0]["id"] = 1e300; },
         "session JSON invalid: [json.exception.out_of_range.406] value of key \"id\" is out of range"},
        {"quality 1e300", [](json& d) { d["observations"][0]["quality"] = 1e300; },
         "session JSON invalid: [json.exception.out_of_range.406] value of key \"quality\" is out of range"},
        {"colour -1", [](json& d) { d["catalog_stars"][0]["color"] = -1; },
         "session JSON invalid: [json.exception.out_of_range.406] value of key \"color\" is out of range"},
        {"camera id as text", [](json& d) { d["session_meta"]["camera_id"] = "9"; },
         "session JSON invalid: [json.exception.type_error.302] type must be number, but is string"},
    };
    const json base = Exported();
    for (const Case& c : cases) {
        json doc = base;
        c.change(doc);
        Write(doc);
        CalibrationPageState target = Fresh();
        // Three marks that an import would overwrite: the source, a list of one star and the next
        // id. They are checked after each refusal.
        target.source = "before.png";
        target.observations.resize(1);
        target.next_obs_id = 42;
        std::string error;
        EXPECT_FALSE(ImportDebugSession(target, session_path, &error)) << c.name;
        // An expected text ending in three dots is compared as a beginning, with the dots cut off
        // first. This serves messages whose tail comes from the JSON library and is not spelled
        // out here.
        if (c.text.size() > 3 && c.text.compare(c.text.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(error.substr(0, c.text.size() - 3), c.text.substr(0, c.text.size() - 3)) << c.name;
        } else {
            EXPECT_EQ(error, c.text) << c.name;
        }
        EXPECT_EQ(target.source, "before.png") << c.name;
        EXPECT_EQ(target.observations.size(), 1u) << c.name;
        EXPECT_EQ(target.next_obs_id, 42) << c.name;
        // Still false, so the page is not told to reload its picture for a session that was never
        // taken over.
        EXPECT_FALSE(target.texture_dirty) << c.name;
    }

    std::string error;
    CalibrationPageState target = Fresh();
    EXPECT_FALSE(ImportDebugSession(target, dir / "absent.json", &error));
    EXPECT_EQ(error, "open failed");
    // Leaves an empty file, which opens well but fails in the parser, unlike the missing file
    // before it.
    std::ofstream(session_path, std::ios::trunc).flush();
    EXPECT_FALSE(ImportDebugSession(target, session_path, &error));
    EXPECT_EQ(error.rfind("session JSON invalid: [json.exception.parse_error.101]", 0), 0u) << error;
    // Text after the root's closing brace is not read.
    std::ofstream(session_path) << base.dump() << " trailing {";
    EXPECT_TRUE(ImportDebugSession(target, session_path, &error)) << error;
}

// The cases end in three kinds of message: the writer's own checks, numbers that JSON cannot hold,
// and text that is not UTF-8. For a number the message gives its path in the document, with list
// indices counted from 0. The check matters because nlohmann::json writes NaN as null, which the
// reader then refuses.
TEST_F(SessionFile, WriterRefusesBeforeTouchingTheFile) {
    // Short known content: if it is still there after a refusal, the file was neither truncated
    // nor rewritten.
    std::ofstream(session_path) << "old";
    struct Case {
        const char* name;
        std::function<void(CalibrationPageState&)> change;
        std::string text;
    } cases[] = {
        {"no source", [](CalibrationPageState& s) { s.source.clear(); }, "no image source"},
        {"live source", [](CalibrationPageState& s) { s.src_type = 0; },
         "debug session export only supports file sources"},
        {"width 0", [](CalibrationPageState& s) { s.width = 0; }, "invalid image size"},
        {"three matches, two residuals", [](CalibrationPageState& s) { s.residuals.pop_back(); },
         "residual count does not match matches"},
        {"dangling observation", [](CalibrationPageState& s) { s.matches[1].obs_id = 4; },
         "match references missing observation"},
        {"star nowhere", [](CalibrationPageState& s) { s.matches[2].cat_id = 99; },
         "match references missing catalog star"},
        {"NaN RMS", [](CalibrationPageState& s) { s.solution.rms_px = std::nan(""); },
         "non-finite value at /solution/rms_px"},
        {"infinite x", [](CalibrationPageState& s) { s.observations[1].x = std::numeric_limits<double>::infinity(); },
         "non-finite value at /observations/1/x"},
        {"NaN coefficient", [](CalibrationPageState& s) { s.solution.distortion.params[2] = std::nan(""); },
         "non-finite value at /solution/distortion/params/2"},
        {"invalid UTF-8 name", [](CalibrationPageState& s) { s.catalog_stars[0].name = "\xff"; },
         "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF"},
    };
    for (const Case& c : cases) {
        // Works on a copy, so the fixture's session stays valid for the next case and for the
        // export after the loop.
        CalibrationPageState s = session;
        c.change(s);
        std::string error;
        EXPECT_FALSE(ExportDebugSession(s, session_path, &error)) << c.name;
        EXPECT_EQ(error, c.text) << c.name;
        EXPECT_EQ(ReadFile(session_path), "old") << c.name;
    }
    std::string error;
    // The session is in order here; the parent folder does not exist, so the failure is in opening
    // the file for writing.
    EXPECT_FALSE(ExportDebugSession(session, dir / "no/such/folder.json", &error));
    EXPECT_EQ(error, "open failed");
    // A temporary file left behind by one of the exports above would make the count 3.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // image, old file
}

// A child process whose file-size limit lies below the document's size: the
// temporary cannot be written whole, so the old file stays and no temporary
// is left behind.
TEST_F(SessionFile, FailedWriteKeepsTheOldFile) {
    const std::string old_text = "{\"old\": true}\n";
    std::ofstream(session_path) << old_text;
    // The size limit holds for a whole process, so it is set in a child and the test process can
    // still write normally afterwards.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // a refused write then fails with EFBIG
        // Both the soft and the hard limit are 512 bytes, which is less than the document needs.
        const rlimit limit{512, 512};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        // The child reports through its exit status, 0 for the expected "write failed", because a
        // failed check there would not reach the parent's test result. It leaves with _exit, which
        // runs no destructors or exit handlers, so it cannot tear down the fixture the parent
        // still uses.
        const bool ok = ExportDebugSession(session, session_path, &error);
        ::_exit(!ok && error == "write failed" ? 0 : 1);
    }
    int status = 0;
    // The directory may be looked at once the child has ended, not earlier.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning just after a normal exit; a child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(session_path), old_text);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no fixed order, so the names are sorted before
    // they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"session.json", "sky.png"}));

    // Without the limit the same session is written and replaces the file.
    std::string error;
    ASSERT_TRUE(ExportDebugSession(session, session_path, &error)) << error;
    // Confirms that the document really is larger than the child's limit, so the limit did stand
    // in the way of the write.
    EXPECT_GT(ReadFile(session_path).size(), 512u);
}

}  // namespace
