// The classifier service against real fixture plug-ins: model choice,
// candidate order, the load request, container decryption and detection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "classifier_fixture.h"
#include "tests/support/log_capture.h"
#include "model_container.h"
#include "plugins/host/classifier.h"
#include "plugins/host/model_file.h"

namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first. The stream is a temporary, so the file is flushed and
// closed when the statement ends and can be read at once.
void WriteText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// All four fixture classifiers: BROKEN, NCNN, OPENCV_DNN, ZETA.
class ClassifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* file : {"cls_ncnn", "cls_dnn", "cls_zeta", "cls_broken"})
            plugins.LoadPlugin(ClsFixture("cls", file));
        // Stops the test here if a fixture did not load, since the tests look entries up by type
        // and dereference or use the result without a check.
        ASSERT_EQ(plugins.classifier.size(), 4u);
    }
    const ClassifierPluginEntry* Entry(const std::string& type) { return FindPluginEntry(plugins.classifier, type); }

    // Declared before the plug-in manager, so VT_FIXTURE_RECORD is already set when SetUp loads
    // the fixtures.
    FixtureRecorder record;
    TempDir dir;
    // A Classifier local to a test body is destroyed before the fixture object, so its context is
    // released while this manager still exists.
    PluginManager plugins;
};

// Extensions are compared without regard to case and a final ".enc" is looked through, but backend
// names are case sensitive. "ncnn" is therefore an unknown type, and unknown types such as ZETA
// accept any file. A name without extension passes for NCNN and fails for OPENCV_DNN.
TEST(ModelSupport, ByBackendAndExtension) {
    struct Case {
        const char* type;
        const char* path;
        bool supported;
    };
    const Case cases[] = {
        {"NCNN", "/m/meteor.param", true},        {"NCNN", "/m/meteor.bin", true},
        {"NCNN", "/m/meteor.param.enc", true},    {"NCNN", "/m/meteor", true},
        {"NCNN", "/m/meteor.PARAM", true},        {"NCNN", "/m/meteor.onnx", false},
        {"OPENCV_DNN", "/m/meteor.onnx", true},   {"OPENCV_DNN", "/m/data.bin", true},
        {"OPENCV_DNN", "/m/meteor.param", false}, {"OPENCV_DNN", "/m/meteor", false},
        {"ncnn", "/m/meteor.onnx", true},         {"ZETA", "/m/anything.xyz", true},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckModelSupport(c.type, c.path), c.supported) << c.type << " " << c.path;
}

TEST(ModelCandidates, FixedOrderDataFolderFirstEachPathOnce) {
    TempDir root;
    const std::string data = root / "data";
    const std::string prog = root / "prog";
    // Written in another order than the expected list, so the result cannot simply mirror creation
    // order.
    for (const char* name : {"data.bin", "meteor.onnx", "meteor.param.enc"}) WriteText(data + "/" + name, "x");
    WriteText(root / "elsewhere/model.param", "x");
    fs::create_directories(data + "/meteor.bin");  // a folder is no model
    // A link to a regular file is a candidate and is listed under the link's own path, not that of
    // its target.
    fs::create_symlink(root / "elsewhere/model.param", data + "/meteor.param");
    // The target does not exist, so this link must be left out.
    fs::create_symlink(root / "missing", data + "/meteor.bin.enc");
    for (const char* name : {"data.bin", "meteor.bin"}) WriteText(prog + "/models/" + name, "x");

    // data.bin appears twice because the two folders hold different paths; only a repeated path is
    // dropped. The meteor.bin folder under data is skipped, yet the file of that name under prog
    // still counts.
    EXPECT_EQ(FindModelCandidates(data, prog),
              (std::vector<std::string>{data + "/meteor.param.enc", data + "/meteor.param", data + "/meteor.onnx",
                                        data + "/data.bin", prog + "/models/meteor.bin", prog + "/models/data.bin"}));
    // The models folder given as the data folder too: listed once.
    EXPECT_EQ(FindModelCandidates(prog + "/models", prog),
              (std::vector<std::string>{prog + "/models/meteor.bin", prog + "/models/data.bin"}));
    // An empty program folder adds nothing, so only the data folder's four candidates remain.
    EXPECT_EQ(FindModelCandidates(data, ""),
              (std::vector<std::string>{data + "/meteor.param.enc", data + "/meteor.param", data + "/meteor.onnx",
                                        data + "/data.bin"}));
    EXPECT_TRUE(FindModelCandidates(root / "nowhere", root / "nowhere").empty());
}

// Compares the exact JSON text the plug-in received with the expected request, and the network
// size the classifier keeps for itself. The two can differ: a given net_size is passed on
// unchanged, even when the classifier cannot use it.
TEST_F(ClassifierTest, LoadRequestTexts) {
    const std::string bin = dir / "data.bin";
    const std::string enc = dir / "meteor.param.enc";
    const std::string onnx = dir / "meteor.onnx";
    // The content is plain text rather than a container, so data.bin goes to the plug-in under its
    // own path.
    for (const std::string& p : {bin, enc, onnx}) WriteText(p, "plain model");
    struct Case {
        const char* name;
        const char* type;
        std::string model;
        std::string options;
        nlohmann::json request;
        int32_t net_size;
    };
    using J = nlohmann::json;
    // For a .bin model NCNN also gets param_path and bin_path, with data.param derived from
    // data.bin, unless the options bring their own. A missing net_size is filled in as 128. Zero,
    // negative, fractional or text values stay in the request while NetSize falls back to 128, and
    // so does 4294967296, which is 2 to the power 32 and does not fit an int32. Options that are
    // not a JSON object count as empty.
    const Case cases[] = {
        {"ncnn_bin_passed_as_is", "NCNN", bin, "{}",
         J{{"model_path", bin}, {"param_path", dir / "data.param"}, {"bin_path", bin}, {"net_size", 128}}, 128},
        {"ncnn_enc_only_model_path", "NCNN", enc, "{}", J{{"model_path", enc}, {"net_size", 128}}, 128},
        {"ncnn_own_paths_kept", "NCNN", bin, R"({"param_path":"/p","bin_path":"/b"})",
         J{{"model_path", bin}, {"param_path", "/p"}, {"bin_path", "/b"}, {"net_size", 128}}, 128},
        {"net_size_set", "ZETA", onnx, R"({"net_size":416,"extra":"x"})",
         J{{"model_path", onnx}, {"net_size", 416}, {"extra", "x"}}, 416},
        {"net_size_zero", "ZETA", onnx, R"({"net_size":0})", J{{"model_path", onnx}, {"net_size", 0}}, 128},
        {"net_size_negative", "ZETA", onnx, R"({"net_size":-3})", J{{"model_path", onnx}, {"net_size", -3}}, 128},
        {"net_size_fraction", "ZETA", onnx, R"({"net_size":320.5})", J{{"model_path", onnx}, {"net_size", 320.5}}, 128},
        {"net_size_text", "ZETA", onnx, R"({"net_size":"416"})", J{{"model_path", onnx}, {"net_size", "416"}}, 128},
        {"net_size_beyond_int32", "ZETA", onnx, R"({"net_size":4294967296})",
         J{{"model_path", onnx}, {"net_size", 4294967296ull}}, 128},
        {"options_not_object", "ZETA", onnx, "[1,2]", J{{"model_path", onnx}, {"net_size", 128}}, 128},
        {"options_unparsable", "OPENCV_DNN", onnx, "{oops", J{{"model_path", onnx}, {"net_size", 128}}, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixtures append to one file, so lines of the previous case must go before sizes and
        // indexes mean anything.
        record.Clear();
        Classifier classifier;
        classifier.SetBackend(Entry(c.type));
        ASSERT_TRUE(classifier.LoadModel(c.model, c.options));
        EXPECT_TRUE(classifier.IsLoaded());
        std::vector<std::string> sent = record.With("load_model ");
        // Exactly one load call: a retry or a second attempt with other options would show here.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.request.dump());  // compact, keys ascending
        EXPECT_EQ(classifier.NetSize(), c.net_size);
    }
}

// The decrypted file is gone by the time LoadModel returns, so its content and modes can only be
// checked through what the plug-in recorded while loading.
TEST_F(ClassifierTest, ContainerIsDecryptedToAPrivateFileRemovedAfterLoading) {
    const std::string model = "decrypted onnx bytes";
    const std::string container = dir / "data.bin";
    // The container is built with the key material the classifier uses, so decryption must give
    // back exactly these model bytes.
    WriteBytes(container, BuildContainer(model, {ModelKeyMaterial()}));
    for (const char* type : {"OPENCV_DNN", "ZETA"}) {
        SCOPED_TRACE(type);
        record.Clear();
        Classifier classifier;
        classifier.SetBackend(Entry(type));
        ASSERT_TRUE(classifier.LoadModel(container, "{}"));
        nlohmann::json request = nlohmann::json::parse(record.With("load_model ").at(0));
        const std::string temp = request["model_path"];
        EXPECT_NE(temp, container);
        // The prefix test allows any private folder below the system's temporary directory.
        EXPECT_EQ(fs::path(temp).parent_path().string().rfind(fs::temp_directory_path().string(), 0), 0u) << temp;
        // find rather than equality, because the temporary name may have extra text around the
        // part derived from the container.
        EXPECT_NE(temp.find(TempModelFileName(container)), std::string::npos) << temp;
        EXPECT_EQ(record.With("model_bytes "), std::vector<std::string>{model});
        // Owner-only access on the file and on its folder, as seen by the plug-in at load time.
        EXPECT_EQ(record.With("model_mode "), std::vector<std::string>{"600 dir_mode 700"});
        EXPECT_FALSE(fs::exists(temp));
        // The remembered path is cleared along with the file, while the model itself stays loaded.
        EXPECT_TRUE(classifier.TempModelPath().empty());
        EXPECT_TRUE(classifier.IsLoaded());
    }
}

TEST_F(ClassifierTest, ContainerLeftAloneWhenPathsAreGivenOrBackendIsNcnn) {
    const std::string container = dir / "data.bin";
    WriteBytes(container, BuildContainer("decrypted", {ModelKeyMaterial()}));
    Classifier classifier;
    classifier.SetBackend(Entry("OPENCV_DNN"));
    // A param_path in the options turns decryption off, so the plug-in sees the container's own
    // path, although OPENCV_DNN would otherwise get a decrypted copy.
    ASSERT_TRUE(classifier.LoadModel(container, R"({"param_path":"/p"})"));
    EXPECT_EQ(nlohmann::json::parse(record.With("load_model ").at(0))["model_path"], container);
}

// Each case stops at a different step: no backend, unsupported file, context creation, the
// plug-in's load, or decryption. The log must hold one line that names that step, so a failure is
// neither silent nor reported twice.
TEST_F(ClassifierTest, FailuresAreLoggedAndReportedAsNotLoaded) {
    const std::string onnx = dir / "meteor.onnx";
    const std::string bad = dir / "data.bin";
    WriteText(onnx, "m");
    WriteText(bad, "too short");
    struct Case {
        const char* name;
        const char* type;
        std::string model;
        std::string options;
        std::string log;
    };
    // An unsupported file is a debug message, since trying backends in turn meets it routinely;
    // the others are errors. The absent model gets its message from the plug-in, which shows that
    // the classifier hands the path on without checking that it exists.
    const Case cases[] = {
        {"no_backend", nullptr, onnx, "{}", "error|Classifier: no backend set"},
        {"unsupported", "NCNN", onnx, "{}", "debug|Classifier: backend 'NCNN' does not support model '" + onnx + "'"},
        {"create_fails", "BROKEN", onnx, "{}",
         "error|Classifier: create failed for backend 'BROKEN' (status=4, error=no inference device)"},
        {"load_refused", "ZETA", onnx, R"({"fixture_fail_load":true})",
         "error|Classifier: load_model failed for backend 'ZETA' model '" + onnx +
             "' (status=4, error=model rejected)"},
        {"model_unreadable", "ZETA", dir / "absent.onnx", "{}",
         "error|Classifier: load_model failed for backend 'ZETA' model '" + (dir / "absent.onnx") +
             "' (status=4, error=cannot open model)"},
        {"container_damaged", "OPENCV_DNN", bad, "{}", "error|Classifier: decrypt failed: Model binary data too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record.Clear();
        LogCapture log;
        Classifier classifier;
        // A null type stands for no backend and must not reach Entry, whose std::string parameter
        // cannot be built from a null pointer.
        classifier.SetBackend(c.type ? Entry(c.type) : nullptr);
        EXPECT_FALSE(classifier.LoadModel(c.model, c.options));
        EXPECT_FALSE(classifier.IsLoaded());
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.log});
    }
    // A damaged container never reaches the plug-in.
    record.Clear();
    Classifier classifier;
    classifier.SetBackend(Entry("OPENCV_DNN"));
    EXPECT_FALSE(classifier.LoadModel(bad, "{}"));
    // The prefix has no trailing space here, so any line that begins with load_model would fail
    // the check.
    EXPECT_TRUE(record.With("load_model").empty());
}

// The registry is walked in type order: BROKEN fails to create a context, NCNN does not support
// .onnx, and OPENCV_DNN loads. The walk ends there, so ZETA is not reported although it accepts
// any file.
TEST_F(ClassifierTest, TryAllBackendsWalksTypesInOrder) {
    const std::string onnx = dir / "meteor.onnx";
    WriteText(onnx, "m");
    {
        LogCapture log(spdlog::level::debug);
        Classifier classifier;
        // Seeded so that a type left unwritten is noticed, on success as well as on failure.
        std::string type = "stale";
        ASSERT_TRUE(classifier.TryAllBackends(plugins.classifier, onnx, "{}", &type));
        EXPECT_EQ(type, "OPENCV_DNN");
        std::vector<std::string> lines = log.With("debug|");
        ASSERT_GE(lines.size(), 2u);
        // Indexed from the end because other debug lines, such as those from LoadModel, may come
        // before these two.
        EXPECT_EQ(lines[lines.size() - 2], "Classifier: backend BROKEN rejected model " + onnx);
        EXPECT_EQ(lines.back(), "Classifier: backend NCNN skipped for model " + onnx);
    }
    {
        Classifier classifier;
        std::string type = "stale";
        // The option makes loading fail in the backends that get that far, and the type must then
        // be emptied rather than left at the last one tried.
        EXPECT_FALSE(classifier.TryAllBackends(plugins.classifier, onnx, R"({"fixture_fail_load":true})", &type));
        EXPECT_EQ(type, "");
    }
}

// Runs the whole choice made at startup: find the candidates, then try them with either the
// configured backend or all of them. The result, the loaded state and the log must agree in each
// case.
TEST_F(ClassifierTest, StartupSelection) {
    const std::string data = dir / "data";
    const std::string prog = dir / "prog";
    // These two files give two candidates, the data folder's first, which is where the "all 2" in
    // the expected warnings comes from.
    WriteText(data + "/meteor.param", "p");
    WriteText(prog + "/models/meteor.onnx", "o");
    // With only this backend the .param file is unsupported, so the search has to go on to the
    // .onnx file in the second folder.
    ClassifierRegistry dnn_only;
    dnn_only.emplace("OPENCV_DNN", *Entry("OPENCV_DNN"));
    struct Case {
        const char* name;
        const ClassifierRegistry* registry;
        std::string data_dir;
        std::string program_dir;
        std::string type;
        std::string options;
        bool enabled;
        std::vector<std::string> log;  // non-debug lines
    };
    const ClassifierRegistry empty;
    // No plug-ins at all is a quiet false, even though models exist. A configured type that is
    // absent gets its own warning and does not fall back to other backends. With no type
    // configured, the first candidate is tried on all backends before the second, so NCNN takes
    // meteor.param.
    const Case cases[] = {
        {"no_candidates",
         &plugins.classifier,
         dir / "none",
         dir / "none",
         "",
         "{}",
         false,
         {"warning|YOLO unavailable for this session: no model candidates found"}},
        {"no_plugins", &empty, data, prog, "", "{}", false, {}},
        {"configured_missing",
         &plugins.classifier,
         data,
         prog,
         "TFLITE",
         "{}",
         false,
         {"warning|Requested classifier backend 'TFLITE' is not loaded",
          "warning|YOLO unavailable for this session: all 2 model candidates failed"}},
        {"second_candidate_loads",
         &dnn_only,
         data,
         prog,
         "",
         "{}",
         true,
         {"info|Classifier backend: OPENCV_DNN model: " + prog + "/models/meteor.onnx"}},
        {"first_candidate_any_backend",
         &plugins.classifier,
         data,
         prog,
         "",
         "{}",
         true,
         {"info|Classifier backend: NCNN model: " + data + "/meteor.param"}},
        {"configured_type",
         &plugins.classifier,
         data,
         prog,
         "ZETA",
         "{}",
         true,
         {"info|Classifier backend: ZETA model: " + data + "/meteor.param"}},
        {"all_fail",
         &plugins.classifier,
         data,
         prog,
         "",
         R"({"fixture_fail_load":true})",
         false,
         {"warning|YOLO unavailable for this session: all 2 model candidates failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(spdlog::level::info);
        Classifier classifier;
        EXPECT_EQ(SelectClassifierModel(classifier, *c.registry, c.data_dir, c.program_dir, c.type, c.options),
                  c.enabled);
        EXPECT_EQ(classifier.IsLoaded(), c.enabled);
        std::vector<std::string> lines;
        // Errors from single attempts are left out, for example BROKEN failing before NCNN
        // succeeds; the lists above hold only the messages about the overall choice.
        for (const std::string& line : log.Lines())
            if (line.rfind("error|", 0) != 0) lines.push_back(line);
        EXPECT_EQ(lines, c.log);
    }
}

// Fills row by row through Row and RowBytes, so it does not depend on rows being adjacent in
// memory.
Image Bgr(uint64_t w, uint64_t h, uint8_t value) {
    Image img(w, h, ImageFormatBgr24);
    for (uint64_t y = 0; y < h; ++y) std::fill(img.Row(y), img.Row(y) + img.RowBytes(), value);
    return img;
}

TEST_F(ClassifierTest, DetectMapsBoxesAndDropsNonFiniteOnes) {
    const std::string onnx = dir / "meteor.onnx";
    WriteText(onnx, "m");
    Classifier classifier;
    classifier.SetBackend(Entry("ZETA"));
    // Four boxes go in. The one with "nan" and the one with "inf" are dropped, while 1e30 is huge
    // but finite and stays.
    ASSERT_TRUE(classifier.LoadModel(
        onnx,
        R"({"fixture_boxes":[[0,0.9,10,20,50,60],[1,0.5,"nan",0,1,1],[0,0.7,"1e30","-1e30",5,"inf"],[0,0.6,"1e30","-1e30",5,5]]})"));
    Image src = Bgr(100, 80, 40);
    // Starts with three entries, so the size of two below proves that the list is replaced and not
    // appended to.
    std::vector<ClassifierDetection> detections(3);
    Image crop, net;
    ASSERT_TRUE(classifier.Detect(src, 40, 30, 50, 40, detections, crop, net));
    ASSERT_EQ(detections.size(), 2u);
    EXPECT_EQ(detections[0].class_id, 0);
    EXPECT_FLOAT_EQ(detections[0].confidence, 0.9f);
    // The values fit a scale of 128 / 100 = 1.28 and about 13 rows of padding above the picture.
    // Left is 10 / 1.28 = 7.8, cut to 7; top is (20 - 13) / 1.28 = 5.5, cut to 5. In the same way
    // 50 gives 39 and 60 gives 36. In the second box the huge left becomes 99, the last column of
    // the 100-wide crop.
    EXPECT_EQ((ImageRect{detections[0].left, detections[0].top, detections[0].right, detections[0].bottom}),
              (ImageRect{7, 5, 39, 36}));
    // Saturated instead of overflowing, then clamped into the crop.
    EXPECT_EQ((ImageRect{detections[1].left, detections[1].top, detections[1].right, detections[1].bottom}),
              (ImageRect{99, 0, 3, 0}));
    EXPECT_EQ(crop.width, 100u);
    EXPECT_EQ(net.width, 128u);
    std::vector<std::string> calls = record.With("detect ");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("128x128 stride=", 0), 0u);
    // The corner shows the padding value 114 and the centre the source value 40, so the picture
    // was fitted into the square with borders rather than stretched over it.
    EXPECT_NE(calls[0].find("corner=114,114,114 centre=40,40,40"), std::string::npos) << calls[0];
}

// False comes back in three situations: nothing loaded, a run without boxes, and a plug-in error.
// The caller's earlier entry must survive each of them.
TEST_F(ClassifierTest, DetectWithoutResultLeavesTheListAlone) {
    const std::string onnx = dir / "meteor.onnx";
    WriteText(onnx, "m");
    Image src = Bgr(64, 64, 9);
    Image crop, net;
    const std::vector<ClassifierDetection> before{{3, 0.1f, 1, 2, 3, 4}};
    {
        Classifier unloaded;
        std::vector<ClassifierDetection> detections = before;
        EXPECT_FALSE(unloaded.Detect(src, 0, 0, 10, 10, detections, crop, net));
        EXPECT_EQ(detections.size(), 1u);
    }
    {
        Classifier classifier;
        classifier.SetBackend(Entry("ZETA"));
        ASSERT_TRUE(classifier.LoadModel(onnx, "{}"));
        std::vector<ClassifierDetection> detections = before;
        EXPECT_FALSE(classifier.Detect(src, 0, 0, 10, 10, detections, crop, net));
        EXPECT_EQ(detections.size(), 1u);
    }
    {
        LogCapture log;
        Classifier classifier;
        classifier.SetBackend(Entry("ZETA"));
        // The fixture is given a box as well as an error status, so the test shows that results of
        // a failed call are ignored.
        ASSERT_TRUE(classifier.LoadModel(onnx, R"({"fixture_detect_status":4,"fixture_boxes":[[0,1,1,1,2,2]]})"));
        std::vector<ClassifierDetection> detections = before;
        EXPECT_FALSE(classifier.Detect(src, 0, 0, 10, 10, detections, crop, net));
        EXPECT_EQ(detections.size(), 1u);
        EXPECT_EQ(log.Lines(),
                  std::vector<std::string>{
                      "error|Classifier: detect failed for backend 'ZETA' (status=4, error=inference failed)"});
    }
}

// The saver keeps an event unclassified when the run failed and drops it
// only when the model ran and found no box, so the two must never mix.
TEST_F(ClassifierTest, DetectStatusTellsAFailedRunFromOneWithoutBoxes) {
    const std::string onnx = dir / "meteor.onnx";
    WriteText(onnx, "m");
    struct Case {
        const char* name;
        const char* options;  // null: no model loaded
        bool reset;           // context destroyed after loading
        bool empty_source;
        ClassifierDetectStatus status;
    };
    // A cancelled call counts as failed, and so does an input without pixels. Boxes that are all
    // dropped as non-finite count as NoDetection, because the model did run.
    const Case cases[] = {
        {"no model", nullptr, false, false, ClassifierDetectStatus::Failed},
        {"context reset", "{}", true, false, ClassifierDetectStatus::Failed},
        {"no network input", "{}", false, true, ClassifierDetectStatus::Failed},
        {"plug-in error", R"({"fixture_detect_status":4,"fixture_boxes":[[0,0.9,1,1,2,2]]})", false, false,
         ClassifierDetectStatus::Failed},
        {"plug-in cancelled", R"({"fixture_detect_status":1})", false, false, ClassifierDetectStatus::Failed},
        {"no box", "{}", false, false, ClassifierDetectStatus::NoDetection},
        {"only unusable boxes", R"({"fixture_boxes":[[0,0.9,"nan",1,2,2]]})", false, false,
         ClassifierDetectStatus::NoDetection},
        {"boxes", R"({"fixture_boxes":[[0,0.9,10,20,50,60]]})", false, false, ClassifierDetectStatus::Detections},
    };
    const Image src = Bgr(64, 64, 9);
    const Image no_pixels;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Classifier classifier;
        classifier.SetBackend(Entry("ZETA"));
        if (c.options) {
            ASSERT_TRUE(classifier.LoadModel(onnx, c.options));
        }
        // Reset comes after a successful load, so this case differs from the one where no model
        // was ever loaded.
        if (c.reset) classifier.Reset();
        std::vector<ClassifierDetection> detections;
        Image crop, net;
        // Seeded with the opposite of a failure, so an untouched status shows.
        ClassifierDetectStatus status = c.status == ClassifierDetectStatus::Failed ? ClassifierDetectStatus::Detections
                                                                                   : ClassifierDetectStatus::Failed;
        const bool found =
            classifier.Detect(c.empty_source ? no_pixels : src, 0, 0, 10, 10, detections, crop, net, &status);
        EXPECT_EQ(status, c.status);
        // The return value is true for Detections only; it cannot tell Failed from NoDetection,
        // which is why the status exists.
        EXPECT_EQ(found, c.status == ClassifierDetectStatus::Detections);
    }
}

TEST_F(ClassifierTest, ClassifyNeedsNoBackendAndResetDestroysTheContext) {
    Classifier local;
    Image src = Bgr(300, 200, 5);
    Image crop, net;
    // Classify only prepares the crop and the network image, so it works on a classifier without
    // backend or model. The one input refused here is an empty image.
    EXPECT_TRUE(local.Classify(src, 10, 10, 20, 20, crop, net));
    EXPECT_EQ(crop.width, 128u);
    EXPECT_EQ(net.width, 128u);
    EXPECT_FALSE(local.Classify(Image(), 10, 10, 20, 20, crop, net));

    const std::string onnx = dir / "meteor.onnx";
    WriteText(onnx, "m");
    {
        // The inner scope lets the destructor run before the last count. The record is not cleared
        // in between, so the counts add up: 1 after the first Reset, still 1 after the second, and
        // 2 once the reloaded context is destroyed.
        Classifier classifier;
        classifier.SetBackend(Entry("ZETA"));
        ASSERT_TRUE(classifier.LoadModel(onnx, "{}"));
        classifier.Reset();
        EXPECT_EQ(record.With("destroy").size(), 1u);
        classifier.Reset();  // nothing left to destroy
        EXPECT_EQ(record.With("destroy").size(), 1u);
        ASSERT_TRUE(classifier.LoadModel(onnx, "{}"));  // a new context
    }
    EXPECT_EQ(record.With("destroy").size(), 2u);  // the destructor resets
}

// One classifier and one source image are shared by four threads, while each round has its own
// outputs. Any clash must therefore come from the classifier or the plug-in.
TEST_F(ClassifierTest, CallsFromSeveralThreadsReachThePluginOneAtATime) {
    const std::string onnx = dir / "meteor.onnx";
    WriteText(onnx, "m");
    Classifier classifier;
    classifier.SetBackend(Entry("ZETA"));
    ASSERT_TRUE(classifier.LoadModel(onnx, R"({"fixture_boxes":[[0,0.9,10,20,50,60]]})"));
    Image src = Bgr(200, 150, 7);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                std::vector<ClassifierDetection> detections;
                Image crop, net;
                EXPECT_TRUE(classifier.Detect(src, 10, 10, 40, 40, detections, crop, net));
                // IsLoaded and Classify are mixed in so that they also run while another thread
                // may be inside Detect.
                EXPECT_TRUE(classifier.IsLoaded());
                EXPECT_TRUE(classifier.Classify(src, 10, 10, 40, 40, crop, net));
            }
        });
    }
    // The record is read only after all threads have ended, when no more lines can be added.
    for (std::thread& t : threads) t.join();
    // 4 threads times 25 rounds make 100 calls; a lower count would mean lost calls or lost lines.
    EXPECT_EQ(record.With("detect ").size(), 100u);
    // An overlap line would mean that two calls were inside the plug-in at the same time, so there
    // must be none.
    EXPECT_TRUE(record.With("overlap").empty());
}

}  // namespace
