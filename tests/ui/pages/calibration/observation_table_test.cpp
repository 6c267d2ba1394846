// The "Matched Stars" table: rows, names and magnitudes of the first match,
// selection and deletion.
#include <gtest/gtest.h>

#include "tests/ui/harness/ui_harness.h"
#include "ui/pages/calibration/observation_table.h"

namespace {

CatalogStar Star(int hr, const char* name, float vmag) {
    CatalogStar star;
    star.hr = hr;
    star.name = name;
    star.vmag = vmag;
    return star;
}

// Positions grow with the id so that a cell can identify a row: among observations 1 to 4, "30.0"
// appears only as the x of number 3, whereas "10.0" is the x of number 1 and also the y of number
// 2. The default magnitude of 99 counts as no magnitude.
StarObservation Obs(int id, double mag = 99.0) {
    StarObservation o;
    o.id = id;
    o.x = 10.0 * id;
    o.y = 5.0 * id;
    o.snr = 12.0;
    o.mag = mag;
    return o;
}

// Observations 1 to 4, each matched; observation 3 also a second time.
CalibrationPageState FourMatched() {
    CalibrationPageState s;
    for (int id = 1; id <= 4; ++id) s.observations.push_back(Obs(id));
    // The matches are not in observation order, and the two for observation 3 are not adjacent, so
    // a deletion has to search the whole list.
    s.matches = {StarMatch{1, 10}, StarMatch{3, 30}, StarMatch{2, 20}, StarMatch{3, 31}, StarMatch{4, 40}};
    s.residuals.resize(s.matches.size());
    return s;
}

TEST(DeleteObservation, RemovesTheObservationItsMatchesAndTheResiduals) {
    CalibrationPageState s = FourMatched();
    s.selected_obs_id = 3;
    s.match_mode = 1;
    s.match_obs_id = 3;
    DeleteObservation(s, 3);
    std::vector<int> ids;
    for (const StarObservation& o : s.observations) ids.push_back(o.id);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 4}));
    std::vector<int> matched;
    for (const StarMatch& m : s.matches) matched.push_back(m.obs_id);
    EXPECT_EQ(matched, (std::vector<int>{1, 2, 4}));
    // Residuals run parallel to the matches, so once matches are removed the whole list is dropped
    // instead of being left out of step.
    EXPECT_TRUE(s.residuals.empty());
    EXPECT_EQ(s.selected_obs_id, -1);
    EXPECT_EQ(s.match_mode, 0);
    EXPECT_EQ(s.match_obs_id, -1);
    EXPECT_EQ(s.status, "Deleted obs #3");
}

TEST(DeleteObservation, OtherSelectionsStayAndUnknownIdsDoNothing) {
    CalibrationPageState s = FourMatched();
    s.selected_obs_id = 2;
    s.match_mode = 1;
    s.match_obs_id = 4;
    DeleteObservation(s, 1);
    EXPECT_EQ(s.selected_obs_id, 2);
    EXPECT_EQ(s.match_obs_id, 4);
    EXPECT_EQ(s.match_mode, 1);

    // These are the value for no selection, an id that was deleted just above, and one that never
    // existed.
    for (int id : {-1, 1, 99}) {
        CalibrationPageState before = s;
        s.status = "kept";
        DeleteObservation(s, id);
        EXPECT_EQ(s.status, "kept") << id;
        EXPECT_EQ(s.observations.size(), before.observations.size()) << id;
        EXPECT_EQ(s.residuals.size(), before.residuals.size()) << id;
    }
}

// Draws the table from a bare session state, without a page. The callback reads s_ through this,
// so a test may assign a whole new state between frames.
class ObservationTableView : public ::testing::Test {
protected:
    UiHarness ui_{ImVec2(900, 500)};
    CalibrationPageState s_;
    void SetUp() override {
        ui_.SetDrawInWindow([this] { DrawObservationTable(s_, ImGui::GetFontSize()); });
    }
    // A missing text is reported as a failure of its own; otherwise EXPECT_FALSE(Red(...)) would
    // pass for a text that was never drawn.
    bool Red(const std::string& text) {
        for (const TextRun& run : ui_.Texts())
            if (run.Utf8() == text) return run.colour == ImGui::ColorConvertFloat4ToU32(ImVec4(1.0f, 0.3f, 0.3f, 1.0f));
        ADD_FAILURE() << text << " not drawn";
        return false;
    }
};

TEST_F(ObservationTableView, NamesComeFromTheFirstMatchAndMagnitudesOnlyWithPhotometry) {
    s_.catalog_stars = {Star(10, "Vega", 0.0f), Star(20, "Deneb", 1.25f), Star(40, "", 3.0f)};
    // The view refers to this local array, so it has to stay alive for every frame drawn below.
    const CatalogStar full[] = {Star(30, "Altair", 0.8f), Star(31, "Albireo", 3.1f)};
    s_.catalog = CatalogView{full, 2};
    s_.observations = {Obs(1, 1.0), Obs(2, 2.26), Obs(3, 99.0), Obs(5, 4.0)};
    // Observation 3 lists star 30 before 31, so it is named Altair and Albireo stays out of the
    // table. Star 77 is in neither the session stars nor the whole catalogue.
    s_.matches = {StarMatch{3, 30}, StarMatch{1, 10}, StarMatch{3, 31}, StarMatch{2, 20}, StarMatch{5, 77}};
    ui_.Frames(2);
    EXPECT_TRUE(ui_.HasText("Vega"));
    EXPECT_TRUE(ui_.HasText("Altair"));  // found in the whole catalogue
    EXPECT_FALSE(ui_.HasText("Albireo"));
    EXPECT_FALSE(ui_.HasText("Mag"));
    EXPECT_EQ(ui_.FindExactText("--").size(), 1u);  // observation 5: its star is nowhere

    s_.solution.photom_valid = true;
    ui_.Frame();
    EXPECT_TRUE(ui_.HasText("Mag"));
    EXPECT_TRUE(ui_.HasText("\u0394"));
    // 1.0 - 0.0 is exactly one magnitude: normal colour; 2.26 - 1.25 is red.
    EXPECT_FALSE(Red("+1.00"));
    // The difference is taken without rounding to whole magnitudes: 2.26 - 1.25 = 1.01 is just
    // over the limit of one.
    EXPECT_TRUE(Red("+1.01"));
    // Observation 3: no magnitude of its own, and Altair is not a session
    // star (Mag, Cat, Δ); observation 5 has no star at all (Match, Cat, Δ).
    EXPECT_EQ(ui_.FindExactText("--").size(), 6u);
}

TEST_F(ObservationTableView, ARowClickSelectsAndDeleteSelRemovesIt) {
    s_ = FourMatched();
    ui_.Frames(2);
    // With nothing selected the button leaves both the rows and the status alone.
    ASSERT_TRUE(ui_.ClickText("Delete Sel"));
    EXPECT_EQ(s_.observations.size(), 4u);
    EXPECT_TRUE(s_.status.empty());

    ASSERT_TRUE(ui_.ClickText("30.0"));  // x of observation 3
    EXPECT_EQ(s_.selected_obs_id, 3);
    // A second click on the same row keeps the selection and does not toggle it off.
    ASSERT_TRUE(ui_.ClickText("30.0"));
    EXPECT_EQ(s_.selected_obs_id, 3);
    ASSERT_TRUE(ui_.ClickText("Delete Sel"));
    EXPECT_EQ(s_.observations.size(), 3u);
    EXPECT_EQ(s_.status, "Deleted obs #3");

    // Clearing must also end a match in progress, or match_obs_id would go on naming an
    // observation that no longer exists.
    s_.match_mode = 1;
    s_.match_obs_id = 2;
    ASSERT_TRUE(ui_.ClickText("Clear All"));
    EXPECT_TRUE(s_.observations.empty());
    EXPECT_TRUE(s_.matches.empty());
    EXPECT_TRUE(s_.residuals.empty());
    EXPECT_EQ(s_.match_mode, 0);
    EXPECT_EQ(s_.match_obs_id, -1);
    EXPECT_EQ(s_.status, "Cleared all observations");
}

}  // namespace
