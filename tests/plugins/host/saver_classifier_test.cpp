// The meteor saver with the real classifier service and a fixture plug-in:
// only a model that ran and found no meteor box drops an event; a plug-in
// that fails keeps it, unclassified, as if no model were loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "classifier_fixture.h"
#include "events/host_classifier.h"
#include "tests/support/log_capture.h"
#include "plugins/host/classifier.h"
#include "tests/events/saver_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string LastLine(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
}

class SaverWithPluginTest : public SaverTest {
protected:
    void SetUp() override {
        SaverTest::SetUp();
        plugins.LoadPlugin(ClsFixture("cls", "cls_zeta"));
        ASSERT_NE(FindPluginEntry(plugins.classifier, "ZETA"), nullptr);
        std::ofstream(model) << "m";
        ClassifyWithDiagnostics(1, diag);
    }

    PluginManager plugins;
    const std::string model = dir / "meteor.onnx";
    const std::string diag = dir / "diag";
};

TEST_F(SaverWithPluginTest, FailedClassifierKeepsTheEventUnclassified) {
    // StreakMeteor(1, 320, 240) crops at (32, 56) with scale 1: the box below
    // covers the streak in network pixels.
    const char* box = R"([[0,0.9,40,55,90,75]])";
    struct Case {
        const char* name;
        std::string options;
        bool stored;
        int32_t label;
        const char* diagnostic;
        std::vector<std::string> logs;  // the classifier's warnings and errors, in order
    };
    const Case cases[] = {
        {"plug-in error",
         std::string(R"({"fixture_detect_status":4,"fixture_boxes":)") + box + "}",
         true,
         -1,
         "classifier_unavailable",
         {"error|Classifier: detect failed for backend 'ZETA' (status=4, error=inference failed)",
          "warning|Cam 1 : classifier failed, event kept unclassified"}},
        {"ran without a box", "{}", false, 0, "reject", {}},
        {"meteor box", std::string(R"({"fixture_boxes":)") + box + "}", true, 1, "accept", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Classifier service;
        service.SetBackend(FindPluginEntry(plugins.classifier, "ZETA"));
        ASSERT_TRUE(service.LoadModel(model, c.options));
        HostClassifier classifier(service);
        context.classifier = &classifier;
        const size_t rows_before = MeteorRows().size();
        const int32_t counter_before = MeteorIdCounter;
        std::vector<std::string> logs;
        {
            LogCapture log;
            Save({StreakMeteor(1, 320, 240)});
            for (const std::string& line : log.Lines())
                if ((line.rfind("error|", 0) == 0 || line.rfind("warning|", 0) == 0) &&
                    line.find("lassifier") != std::string::npos)
                    logs.push_back(line);
        }
        EXPECT_EQ(logs, c.logs);
        const std::string row = LastLine(diag + "/builtin_classifier.tsv");
        EXPECT_NE(row.find(std::string("\t") + c.diagnostic + "\t" + std::to_string(c.label) + "\t"), std::string::npos)
            << row;
        ASSERT_EQ(MeteorRows().size(), rows_before + (c.stored ? 1 : 0));
        if (!c.stored) {
            EXPECT_EQ(MeteorIdCounter, counter_before);  // no id used
            continue;
        }
        const int32_t id = MeteorIdCounter;
        EXPECT_EQ(ExtraRows().back().yolo_label, c.label);
        // Saved like an event seen without a model: crop and network input too.
        for (const char* ext : {".png", ".roi.png", ".net.png", ".json"})
            EXPECT_TRUE(fs::exists(Base(id) + ext)) << ext;
    }
}

// A service whose context is gone (reset after loading) still reports a
// loaded model; its events are kept unclassified, not rejected.
TEST_F(SaverWithPluginTest, ServiceWithoutContextKeepsTheEventWithItsCrops) {
    Classifier service;
    service.SetBackend(FindPluginEntry(plugins.classifier, "ZETA"));
    ASSERT_TRUE(service.LoadModel(model, "{}"));
    service.Reset();
    ASSERT_TRUE(service.IsLoaded());
    HostClassifier classifier(service);
    context.classifier = &classifier;
    Save({StreakMeteor(1, 320, 240)});
    ASSERT_EQ(MeteorRows().size(), 1u);
    EXPECT_EQ(ExtraRows().back().yolo_label, -1);
    for (const char* ext : {".roi.png", ".net.png"}) EXPECT_TRUE(fs::exists(Base(1) + ext)) << ext;
}

}  // namespace
