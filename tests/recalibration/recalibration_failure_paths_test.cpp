// The service when the event store, a hook or the report writer fails: at
// dawn, at the next dusk, in the operator's rollback and invalidation, and
// when a night left "Finalizing" is taken up again at start.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>

#include "report/astrometry_report_input.h"
#include "service_fixture.h"
#include "store/night_key.h"
#include "tests/support/log_capture.h"
#include "consensus_night.h"

namespace {

using recal_test::Gate;
using recal_test::ServiceTest;

// Fails every write of `table` (for `when`, when given) inside the store's transaction.
std::string RefuseTrigger(const std::string& name, const std::string& event, const std::string& table,
                          const std::string& when = "") {
    return "CREATE TRIGGER " + name + " BEFORE " + event + " ON \"" + table + "\" " +
           (when.empty() ? "" : "WHEN " + when + " ") + "BEGIN SELECT RAISE(ABORT, 'disk full'); END";
}

class FailurePaths : public ServiceTest {
public:
    void SetUp() override {
        ServiceTest::SetUp();
        // The hooks reach what the case sets later, after the service is made.
        extra.after_consensus = [this] {
            if (after_consensus) after_consensus();
        };
        extra.write_report = [this](const AstrometryReportInput& input, std::string* error) {
            return write_report ? write_report(input, error) : true;
        };
    }

    EventRecalibrationStatus Status(int camera_id) const { return recal->GetCameraStatus(camera_id); }
    bool Idle(int camera_id) const { return Status(camera_id).queued == 0; }

    // Runs SQL on the test's own connection under the database lock.
    void Sql(const std::string& text) {
        std::lock_guard<std::mutex> lock(databaseMutex);
        Storage().Exec(text);
    }

    // Each case's start: no service, no refusing trigger, the hooks as
    // made, and a new camera.
    CameraConfig FreshCamera(int queue_capacity = 2) {
        recal.reset();
        after_consensus = nullptr;
        write_report = nullptr;
        for (const char* name : {"refuse_close", "refuse_calibration", "refuse_report", "refuse_switch", "refuse_night",
                                 "refuse_invalidation"})
            Sql(std::string("DROP TRIGGER IF EXISTS ") + name);
        return AddRecalCamera(queue_capacity);
    }

    // Three qualified events of the first night; the night's id.
    int CollectNight(const CameraConfig& camera) {
        recal->Tick(night_time);
        EXPECT_EQ(Status(camera.id).state, "Collecting");
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(SubmitEvent(camera.id, 10 + k, night_time + 900.0 * k));
            EXPECT_TRUE(WaitFor([&] { return Idle(camera.id); }));
        }
        return service.GetOpenNights(camera.id, 2).at(0).id;
    }

    // The first night collected and promoted; the pending calibration's id.
    int RunToPending(const CameraConfig& camera, LogCapture& log) {
        CollectNight(camera);
        recal->Tick(day_time);
        EXPECT_TRUE(WaitFor([&] { return Has(log, "report_generated"); })) << Status(camera.id).state << "\n"
                                                                           << log.Text();
        EXPECT_EQ(Status(camera.id).state, "Pending");
        return Status(camera.id).pending_calibration_id;
    }

    // A fresh camera in a new service, its first night promoted: the camera,
    // its base calibration's id and the pending one's.
    std::tuple<CameraConfig, int, int> StartPending(LogCapture& log) {
        CameraConfig camera = FreshCamera();
        MakeService({camera});
        const int base_id = Status(camera.id).base_calibration_id;
        return {camera, base_id, RunToPending(camera, log)};
    }

    // `copies` more qualified rows of the night, made from its own rows.
    void CopyQualifiedRows(int night_id, int copies) {
        const std::vector<CameraAutoCalibrationCandidate> rows = Rows(night_id);
        ASSERT_FALSE(rows.empty());
        std::lock_guard<std::mutex> lock(databaseMutex);
        Storage().Exec("BEGIN");
        for (int i = 0; i < copies; ++i) {
            CameraAutoCalibrationCandidate row = rows[static_cast<size_t>(i) % rows.size()];
            row.event_id = 1000 + i;
            Storage().Insert(CameraAutoCalibrationCandidateTable(), row);
        }
        Storage().Exec("COMMIT");
    }

    // The start of the night after next_night_time, in the middle of it.
    static double ThirdNightTime() {
        const StationCfg station = consensus_night::Station();
        double t = next_night_time;
        while (NightKey(t, station).in_night) t += 600.0;
        while (!NightKey(t, station).in_night) t += 600.0;
        return t + 1800.0;
    }

    // The night that promoted `calibration_id`.
    CameraAutoCalibrationNight NightPromoting(int calibration_id) {
        sql::Query q;
        q.where = "\"promoted_calibration_id\" = ?";
        q.args = {calibration_id};
        const std::vector<CameraAutoCalibrationNight> nights = Storage().GetAll(CameraAutoCalibrationNightTable(), q);
        EXPECT_EQ(nights.size(), 1u);
        return nights.empty() ? CameraAutoCalibrationNight{} : nights.front();
    }

    static bool Has(const LogCapture& log, const std::string& reason) {
        return log.Text().find("reason=" + reason + " ") != std::string::npos;
    }

    std::function<void()> after_consensus;
    std::function<bool(const AstrometryReportInput&, std::string*)> write_report;
};

// Dawn: the candidate limit on both sides, a night that cannot be closed, a
// refused or failed promotion, and a consensus hook that throws.
TEST_F(FailurePaths, DawnFinalizationFailures) {
    struct Case {
        const char* name;
        int copies;  // qualified rows added beside the night's three
        std::function<void(FailurePaths&)> arm;
        const char* state;
        const char* last_reason;
        const char* night_state;
        const char* night_reason;
        const char* log_reason;  // logged once the finalization ends; "" when none
    };
    const Case cases[] = {
        {"4096 qualified are finalized", 4093, [](FailurePaths&) {}, "Pending", "", "Pending", "", "candidate_pending"},
        {"4097 qualified close the night", 4094, [](FailurePaths&) {}, "FinalizedNoUpdate", "candidate_limit_exceeded",
         "FinalizedNoUpdate", "candidate_limit_exceeded", ""},
        {"4097 qualified and the night cannot be closed", 4094,
         [](FailurePaths& t) {
             t.Sql(RefuseTrigger("refuse_close", "UPDATE", "camera_auto_calibration_night",
                                 "NEW.state = 'FinalizedNoUpdate'"));
         },
         "RecoveryRequired", "persistence_failed", "Finalizing", "", ""},
        {"promotion refused: the calibration state changed under it", 0,
         [](FailurePaths& t) {
             t.after_consensus = [&t] {
                 t.Sql("UPDATE camera_calibration_state SET pending_calibration_id = active_calibration_id");
             };
         },
         "FinalizedNoUpdate", "calibration_state_changed", "FinalizedNoUpdate", "calibration_state_changed",
         "promotion_rejected"},
        {"promotion not stored", 0,
         [](FailurePaths& t) { t.Sql(RefuseTrigger("refuse_calibration", "INSERT", "cameraCalibration")); },
         "RecoveryRequired", "persistence_failed", "Finalizing", "", "finalization_persistence_failed"},
        {"consensus hook throws", 0,
         [](FailurePaths& t) { t.after_consensus = [] { throw std::runtime_error("consensus hook"); }; },
         "FinalizedNoUpdate", "persistence_failed", "FinalizedNoUpdate", "persistence_failed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraConfig camera = FreshCamera();
        LogCapture log;
        const StopServiceAtScopeEnd stop_service(*this);
        MakeService({camera});
        const int base_id = Status(camera.id).base_calibration_id;
        const int night_id = CollectNight(camera);
        CopyQualifiedRows(night_id, c.copies);
        c.arm(*this);
        recal->Tick(day_time);
        // The reason is logged just after the state is published.
        ASSERT_TRUE(WaitFor(
            [&] { return Status(camera.id).state != "Finalizing" && (!*c.log_reason || Has(log, c.log_reason)); },
            std::chrono::seconds(300)))
            << Status(camera.id).state << "\n"
            << log.Text();
        const EventRecalibrationStatus status = Status(camera.id);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.last_reason, c.last_reason);
        EXPECT_EQ(status.base_calibration_id, base_id);
        EXPECT_EQ(store.Get(camera.id)->calibration_id, base_id);
        const CameraAutoCalibrationNight night = Night(night_id);
        EXPECT_EQ(night.state, c.night_state);
        EXPECT_EQ(night.final_reason, c.night_reason);
        if (*c.log_reason) {
            EXPECT_TRUE(Has(log, c.log_reason)) << log.Text();
        }
        EXPECT_FALSE(Has(log, "finalized_without_update")) << log.Text();
        EXPECT_FALSE(recal->TryReserve(camera.id));
    }
}

// A promotion stands whatever becomes of its report; the camera's report
// status shows only what the night row holds.
TEST_F(FailurePaths, ReportFailuresLeaveThePromotion) {
    struct Case {
        const char* name;
        std::function<void(FailurePaths&)> arm;
        const char* report_status;  // the camera's and the night row's
        const char* log_reason;
    };
    const Case cases[] = {
        {"written", [](FailurePaths&) {}, "generated", "report_generated"},
        {"the writer fails",
         [](FailurePaths& t) {
             t.write_report = [](const AstrometryReportInput&, std::string* error) {
                 *error = "no space";
                 return false;
             };
         },
         "report_generation_failed", "report_generation_failed"},
        {"the writer throws",
         [](FailurePaths& t) {
             t.write_report = [](const AstrometryReportInput&, std::string*) -> bool {
                 throw std::runtime_error("writer");
             };
         },
         "report_generation_failed", "report_generation_failed"},
        {"the result cannot be recorded",
         [](FailurePaths& t) {
             t.Sql(RefuseTrigger("refuse_report", "UPDATE", "camera_auto_calibration_night",
                                 "NEW.report_status <> OLD.report_status"));
         },
         "", "report_result_persistence_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraConfig camera = FreshCamera();
        LogCapture log;
        const StopServiceAtScopeEnd stop_service(*this);
        MakeService({camera});
        const int night_id = CollectNight(camera);
        c.arm(*this);
        recal->Tick(day_time);
        ASSERT_TRUE(WaitFor([&] { return Has(log, c.log_reason); })) << log.Text();
        const EventRecalibrationStatus status = Status(camera.id);
        EXPECT_EQ(status.state, "Pending");
        EXPECT_TRUE(status.last_reason.empty()) << status.last_reason;
        EXPECT_EQ(status.report_status, c.report_status);
        const CameraAutoCalibrationNight night = Night(night_id);
        EXPECT_EQ(night.state, "Pending");
        EXPECT_EQ(night.report_status, c.report_status);
        if (std::string(c.report_status) != "generated") {
            EXPECT_TRUE(night.report_path.empty()) << night.report_path;
        }
        // The pending calibration is taken up at the next dusk all the same.
        const int pending = status.pending_calibration_id;
        ASSERT_GE(pending, 0);
        recal->Tick(next_night_time);
        EXPECT_EQ(Status(camera.id).state, "Collecting");
        EXPECT_EQ(Status(camera.id).base_calibration_id, pending);
    }
}

// The next dusk with a calibration pending: a lineage that no longer holds
// cancels it; an activation the store refuses or cannot write leaves the
// camera idle for that night and is tried again the night after.
TEST_F(FailurePaths, DuskActivationFailures) {
    struct Case {
        const char* name;
        std::function<void(FailurePaths&, int pending_id)> arm;
        bool lineage;             // the check fails: the pending calibration is cancelled
        const char* last_reason;  // a prefix for the store's exception text
    };
    const Case cases[] = {
        {"pending calibration of another size",
         [](FailurePaths& t, int id) {
             t.Sql("UPDATE cameraCalibration SET image_width = 640 WHERE id = " + std::to_string(id));
         },
         true, "pending_lineage_invalid"},
        {"pending calibration not made by the service",
         [](FailurePaths& t, int id) {
             t.Sql("UPDATE cameraCalibration SET auto_generated = 0 WHERE id = " + std::to_string(id));
         },
         true, "pending_lineage_invalid"},
        {"pending calibration with another scale",
         [](FailurePaths& t, int id) {
             t.Sql(
                 "UPDATE cameraCalibration SET params_json = json_set(params_json, '$.pointing.scale_x', "
                 "json_extract(params_json, '$.pointing.scale_x') * 1.01), scale_x = scale_x * 1.01 WHERE id = " +
                 std::to_string(id));
         },
         true, "pending_lineage_invalid"},
        {"its night no longer pending",
         [](FailurePaths& t, int id) {
             t.Sql("UPDATE camera_auto_calibration_night SET state = 'Activated' WHERE promoted_calibration_id = " +
                   std::to_string(id));
         },
         false, "pending_night_not_found"},
        {"the switch cannot be written",
         [](FailurePaths& t, int) { t.Sql(RefuseTrigger("refuse_switch", "UPDATE", "camera_calibration_state")); },
         false, "disk full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const StopServiceAtScopeEnd stop_service(*this);
        const auto [camera, base_id, pending] = StartPending(log);
        ASSERT_GE(pending, 0);
        c.arm(*this, pending);
        recal->Tick(next_night_time);
        EventRecalibrationStatus status = Status(camera.id);
        EXPECT_EQ(status.base_calibration_id, base_id);
        EXPECT_EQ(store.Get(camera.id)->calibration_id, base_id);
        EXPECT_EQ(State(camera.id).active_calibration_id, base_id);
        EXPECT_FALSE(Has(log, "pending_activated")) << log.Text();
        EXPECT_FALSE(recal->TryReserve(camera.id));
        if (c.lineage) {
            EXPECT_EQ(status.state, "FinalizedNoUpdate");
            EXPECT_EQ(status.last_reason, c.last_reason);
            EXPECT_EQ(status.pending_calibration_id, -1);
            EXPECT_EQ(State(camera.id).pending_calibration_id, -1);
            const CameraAutoCalibrationNight promoted = NightPromoting(pending);
            EXPECT_EQ(promoted.state, "FinalizedNoUpdate");
            EXPECT_EQ(promoted.final_reason, "pending_cancelled");
            // The next pass opens the night on the base calibration.
            recal->Tick(next_night_time + 60.0);
            EXPECT_EQ(Status(camera.id).state, "Collecting");
            EXPECT_EQ(Status(camera.id).base_calibration_id, base_id);
            continue;
        }
        EXPECT_EQ(status.state, "Pending");
        EXPECT_EQ(status.last_reason.rfind(c.last_reason, 0), 0u) << status.last_reason;
        EXPECT_EQ(State(camera.id).pending_calibration_id, pending);
        // Idle for the rest of that night, even once the store would take it.
        Sql("DROP TRIGGER IF EXISTS refuse_switch");
        Sql("UPDATE camera_auto_calibration_night SET state = 'Pending' WHERE promoted_calibration_id = " +
            std::to_string(pending));
        recal->Tick(next_night_time + 60.0);
        EXPECT_EQ(Status(camera.id).state, "Pending");
        EXPECT_EQ(State(camera.id).pending_calibration_id, pending);
        EXPECT_FALSE(recal->TryReserve(camera.id));
        // The next night activates it.
        recal->Tick(ThirdNightTime());
        EXPECT_EQ(Status(camera.id).state, "Collecting") << Status(camera.id).last_reason;
        EXPECT_EQ(Status(camera.id).base_calibration_id, pending);
        EXPECT_EQ(store.Get(camera.id)->calibration_id, pending);
    }
}

// Every way a rollback of an activated camera fails after its checks: the
// error text, the logged reason, the camera's state, and which calibration
// the service and the event store then hold.
TEST_F(FailurePaths, RollbackFailures) {
    struct Case {
        const char* name;
        std::function<void(FailurePaths&, int base_id)> arm;
        const char* error;  // a prefix for the store's exception text; "": any reason
        const char* log_reason;
        const char* state;
        bool stored;  // the event store switched back all the same
    };
    const Case cases[] = {
        {"previous calibration gone",
         [](FailurePaths& t, int) { t.Sql("UPDATE camera_calibration_state SET previous_calibration_id = 99999"); },
         "previous_calibration_not_found", "rollback_failed", "FinalizedNoUpdate", false},
        {"previous calibration of another root",
         [](FailurePaths& t, int base) {
             t.Sql("UPDATE cameraCalibration SET root_fingerprint = 'other' WHERE id = " + std::to_string(base));
         },
         "root_fingerprint_mismatch", "rollback_failed", "FinalizedNoUpdate", false},
        {"the switch cannot be written",
         [](FailurePaths& t, int) { t.Sql(RefuseTrigger("refuse_switch", "UPDATE", "camera_calibration_state")); },
         "disk full", "rollback_failed", "FinalizedNoUpdate", false},
        {"the night cannot be suspended",
         [](FailurePaths& t, int) { t.Sql(RefuseTrigger("refuse_night", "UPDATE", "camera_auto_calibration_night")); },
         "suspension_persistence_failed", "suspension_persistence_failed", "RecoveryRequired", false},
        {"the previous calibration cannot be read back",
         [](FailurePaths& t, int base) {
             t.Sql("UPDATE cameraCalibration SET params_json = 'not json' WHERE id = " + std::to_string(base));
         },
         "", "reconcile_failed", "FinalizedNoUpdate", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const StopServiceAtScopeEnd stop_service(*this);
        const auto [camera, base_id, pending] = StartPending(log);
        recal->Tick(next_night_time);
        ASSERT_EQ(Status(camera.id).state, "Collecting");
        ASSERT_EQ(Status(camera.id).base_calibration_id, pending);
        const int night_id = service.GetOpenNights(camera.id, 2).at(0).id;
        c.arm(*this, base_id);
        std::string error;
        EXPECT_FALSE(recal->Rollback(camera.id, &error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(Has(log, c.log_reason)) << log.Text();
        EXPECT_FALSE(Has(log, "rollback_activated")) << log.Text();
        const EventRecalibrationStatus status = Status(camera.id);
        EXPECT_EQ(status.state, c.state);
        // The service keeps working on what it had.
        EXPECT_EQ(status.base_calibration_id, pending);
        EXPECT_EQ(store.Get(camera.id)->calibration_id, pending);
        EXPECT_EQ(State(camera.id).active_calibration_id, c.stored ? base_id : pending);
        EXPECT_EQ(Night(night_id).state,
                  std::string(c.state) == "RecoveryRequired" ? "Collecting" : "FinalizedNoUpdate");
        EXPECT_FALSE(recal->TryReserve(camera.id));
    }
}

// A camera whose state row exists but that the service does not run cannot
// be rolled back: nothing could suspend its night.
TEST_F(FailurePaths, RollbackOfACameraTheServiceDoesNotRun) {
    CameraConfig camera = AddRecalCamera();
    CameraConfig other = AddRecalCamera();
    MakeService({other});
    std::string error;
    EXPECT_FALSE(recal->Rollback(camera.id, &error));
    EXPECT_EQ(error, "suspension_persistence_failed");
    EXPECT_EQ(Status(camera.id).state, "Unknown");
}

// Invalidation: refused arguments and a store that cannot write leave the
// camera running as it was; a done one removes it, its snapshot and the
// result of the task it was solving, with or without a replacement record.
TEST_F(FailurePaths, InvalidateCamera) {
    struct Case {
        const char* name;
        int camera_offset;  // added to the camera's id
        const char* reason;
        bool replacement;
        int replacement_offset;
        bool refuse_store;
        const char* error;  // empty: the invalidation is done
    };
    const Case cases[] = {
        {"negative id", -1000000, "camera_deleted", false, 0, false, "invalid_camera_invalidation"},
        {"empty reason", 0, "", false, 0, false, "invalid_camera_invalidation"},
        {"replacement of another camera", 0, "replaced", true, 1, false, "invalid_camera_invalidation"},
        {"the store cannot write", 0, "camera_deleted", false, 0, true, "camera_invalidation_persistence_failed"},
        {"deleted", 0, "camera_deleted", false, 0, false, ""},
        {"replaced", 0, "replaced", true, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraConfig camera = FreshCamera();
        auto gate = std::make_shared<Gate>();
        on_process = [gate](const EventRecalibrationTask& task) {
            gate->Wait();
            return Qualified(task);
        };
        MakeService({camera});
        const int base_id = Status(camera.id).base_calibration_id;
        recal->Tick(night_time);
        ASSERT_TRUE(SubmitEvent(camera.id, 1, night_time));
        ASSERT_TRUE(WaitFor([&] { return gate->Waiting() == 1; }));
        const int night_id = service.GetOpenNights(camera.id, 2).at(0).id;
        if (c.refuse_store) Sql(RefuseTrigger("refuse_invalidation", "DELETE", "camera_calibration_state"));

        CameraConfig replacement = camera;
        replacement.id = camera.id + c.replacement_offset;
        replacement.device = "other";
        std::string error = "x";
        const bool done = recal->InvalidateCamera(camera.id + c.camera_offset, c.reason, &error,
                                                  c.replacement ? &replacement : nullptr);
        EXPECT_EQ(done, !*c.error);
        EXPECT_EQ(error, c.error);
        gate->Open();
        if (*c.error) {
            ASSERT_TRUE(WaitFor([&] { return Idle(camera.id); }));
            EXPECT_EQ(Status(camera.id).state, "Collecting");
            EXPECT_EQ(Status(camera.id).base_calibration_id, base_id);
            ASSERT_TRUE(store.Get(camera.id));
            EXPECT_EQ(store.Get(camera.id)->calibration_id, base_id);
            EXPECT_EQ(Rows(night_id).size(), 1u);
            EXPECT_TRUE(recal->TryReserve(camera.id));
            continue;
        }
        recal->Stop(5000);  // the running solve ends first
        EXPECT_EQ(Status(camera.id).state, "Unknown");
        EXPECT_FALSE(store.Get(camera.id));
        EXPECT_TRUE(Rows(night_id).empty());
        EXPECT_EQ(Night(night_id).state, "FinalizedNoUpdate");
        EXPECT_EQ(Night(night_id).final_reason, c.reason);
        EXPECT_FALSE(service.GetCalibrationState(camera.id));
        const std::optional<CameraConfig> row = service.GetCamera(camera.id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->activeCalibrationId, -1);
        EXPECT_EQ(row->device, c.replacement ? "other" : camera.device);
    }
}

// A process hook that throws, of any kind, while collecting and while the
// night is being finalized: the worker goes on, the event leaves no row, and
// a night waiting for that task is still finalized.
TEST_F(FailurePaths, AThrowingProcessHook) {
    struct Case {
        const char* name;
        bool at_dawn;
        bool standard;  // a std::exception, else any other thrown value
    };
    const Case cases[] = {
        {"std exception while collecting", false, true},
        {"other value while collecting", false, false},
        {"std exception at dawn", true, true},
        {"other value at dawn", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraConfig camera = FreshCamera(4);
        auto gate = std::make_shared<Gate>();
        const bool standard = c.standard;
        on_process = [gate, standard](const EventRecalibrationTask& task) {
            if (task.request.event_id != 99) return Qualified(task);
            gate->Wait();
            if (standard) throw std::runtime_error("hook failed");
            throw 7;
        };
        LogCapture log;
        const StopServiceAtScopeEnd stop_service(*this);
        MakeService({camera});
        const int night_id = CollectNight(camera);
        ASSERT_TRUE(SubmitEvent(camera.id, 99, night_time + 3000.0));
        ASSERT_TRUE(WaitFor([&] { return gate->Waiting() == 1; }));
        if (c.at_dawn) {
            recal->Tick(day_time);
            EXPECT_EQ(Status(camera.id).state, "Finalizing");
        }
        gate->Open();
        ASSERT_TRUE(WaitFor([&] { return Idle(camera.id); }));
        EXPECT_EQ(Rows(night_id).size(), 3u);
        if (c.at_dawn) {
            // Nothing but the finished task can let the night go on.
            ASSERT_TRUE(WaitFor([&] { return Status(camera.id).state == "Pending"; })) << Status(camera.id).state;
            EXPECT_EQ(Status(camera.id).processed, 3);
            continue;
        }
        EXPECT_EQ(Status(camera.id).state, "Collecting");
        EXPECT_EQ(Status(camera.id).last_reason, "worker_exception");
        ASSERT_TRUE(SubmitEvent(camera.id, 20, night_time + 3600.0));
        ASSERT_TRUE(WaitFor([&] { return Status(camera.id).processed == 4; }));
        EXPECT_TRUE(Status(camera.id).last_reason.empty());
    }
}

// The program stopped after dawn had begun: the next start takes the
// "Finalizing" night up and the worker finalizes it at once, however long
// ago its dawn was; a row without a usable end time disables the camera.
TEST_F(FailurePaths, AFinalizingNightIsTakenUpAtStart) {
    struct Case {
        const char* name;
        double ended;       // seconds from now; the clock may have been set back since
        const char* spoil;  // SQL run on the night row before the start, "" for none
        const char* state;
        const char* last_reason;
    };
    const Case cases[] = {
        {"dawn a moment ago", -1.0, "", "Pending", ""},
        {"dawn an hour ago", -3600.0, "", "Pending", ""},
        {"dawn an hour ahead", 3600.0, "", "Pending", ""},
        {"no end time", -1.0, "SET ended_at = 0", "Disabled", "recovery_failed"},
        {"another base calibration", -1.0, "SET base_calibration_id = base_calibration_id + 1000", "Disabled",
         "open_night_lineage_mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraConfig camera = FreshCamera();
        MakeService({camera});
        const int night_id = CollectNight(camera);
        recal->Stop(5000);
        recal.reset();
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        ASSERT_EQ(service.BeginNightFinalization(night_id, now + c.ended, 0).status, 0);
        if (*c.spoil)
            Sql(std::string("UPDATE camera_auto_calibration_night ") + c.spoil +
                " WHERE id = " + std::to_string(night_id));

        LogCapture log;
        const StopServiceAtScopeEnd stop_service(*this);
        MakeService({camera});
        EXPECT_FALSE(recal->TryReserve(camera.id));
        ASSERT_TRUE(WaitFor([&] { return Status(camera.id).state == c.state; })) << Status(camera.id).state;
        EXPECT_EQ(Status(camera.id).last_reason, c.last_reason);
        EXPECT_EQ(Night(night_id).state, std::string(c.state) == "Pending" ? "Pending" : "Finalizing");
        if (std::string(c.state) == "Pending") {
            EXPECT_GE(Status(camera.id).pending_calibration_id, 0);
            EXPECT_TRUE(WaitFor([&] { return Has(log, "report_generated"); })) << log.Text();
        }
    }
}

}  // namespace
