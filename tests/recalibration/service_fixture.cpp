/*
 * Runs a recalibration service for tests and lets them steer its clock and its solves. The suite
 * setup loads two solver plug-in directories and picks two night-time instants with a daytime one
 * between them. A test adds cameras, builds the service with MakeService and feeds it through
 * SubmitEvent. The service calls back into the fixture through hooks: its steady clock reads
 * steady_ns and its solves run on_process. Cameras and changes to extra must therefore be in place
 * before MakeService.
 */
#include "service_fixture.h"

#include <thread>

#include "consensus_night.h"
#include "sfsolve_fixture.h"
#include "store/night_key.h"

namespace recal_test {

namespace cn = consensus_night;

// open_ is never set back, so a thread that arrives after Open passes straight through. The
// predicate also absorbs spurious wake-ups.
void Gate::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    cv_.wait(lock, [this] { return open_; });
    --waiting_;
}

void Gate::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
}

int Gate::Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

int SaveBaseCalibration(CalibrationStateService& service, CameraConfig& camera, const SkyFitSolution* solution) {
    CalibrationSnapshot base = cn::Base();
    base.camera_id = camera.id;
    if (solution) base.solution = *solution;
    // Built after the optional override, so the row and the snapshot carry the same solution.
    CameraCalibration row = calstate_test::ManualRow(camera.id, base.solution);
    row.image_width = cn::kWidth;
    row.image_height = cn::kHeight;
    CalibrationSnapshot out;
    std::string reason;
    const bool saved = service.SaveManualCalibration(camera, row, base, {}, {}, &out, &reason);
    EXPECT_TRUE(saved) << reason;
    return saved ? out.calibration_id : -1;
}

PluginManager* ServiceTest::solvers = nullptr;
PluginManager* ServiceTest::minor1 = nullptr;
double ServiceTest::night_time = 0.0;
double ServiceTest::day_time = 0.0;
double ServiceTest::next_night_time = 0.0;

void ServiceTest::SetUpTestSuite() {
    solvers = new PluginManager();
    solvers->LoadDirectory(SfsolveFixtureDir());
    minor1 = new PluginManager();
    minor1->LoadDirectory(SfsolveFixtureMinor1Dir());
    const StationCfg station = cn::Station();
    // Steps of 600 s find the first sample inside the night, at most 600 s after it began if the
    // search started outside it. Adding 1800 s then lands 30 to 40 minutes in, which needs a night
    // longer than that. The later searches start from the previous result, which keeps the three
    // times in order.
    double t = cn::kNightStart;
    while (!NightKey(t, station).in_night) t += 600.0;
    night_time = t + 1800.0;
    t = night_time;
    while (NightKey(t, station).in_night) t += 600.0;
    day_time = t + 3600.0;
    t = day_time;
    while (!NightKey(t, station).in_night) t += 600.0;
    next_night_time = t + 1800.0;
}

void ServiceTest::TearDownTestSuite() {
    delete solvers;
    delete minor1;
}

void ServiceTest::SetUp() {
    on_process = [](const EventRecalibrationTask& task) { return Qualified(task); };
}

void ServiceTest::TearDown() {
    // The hooks capture this, so the service is dropped while the fixture's members still exist.
    recal.reset();
}

void ServiceTest::StopService() {
    if (recal) recal->Stop(5000);
    recal.reset();
}

CameraConfig ServiceTest::AddRecalCamera(int queue_capacity, bool unset_size) {
    CameraConfig camera;
    camera.name = "cam";
    camera.type = "LIBAV";
    camera.device = "file";
    camera.width = unset_size ? 0 : cn::kWidth;
    camera.height = unset_size ? 0 : cn::kHeight;
    camera.auto_recalibration.enabled = true;
    camera.auto_recalibration.queue_capacity = queue_capacity;
    // The insert comes first because SaveBaseCalibration copies camera.id into the snapshot and
    // the row.
    db.InsertCamera(camera);
    SaveBaseCalibration(service, camera);
    return camera;
}

EventRecalibrationHooks ServiceTest::Hooks() {
    // The copy is taken before two hooks are overwritten, so steady_now and process_task set in
    // extra have no effect. on_process is looked up at each call, so replacing it after
    // MakeService still works, as long as no solve is running.
    EventRecalibrationHooks hooks = extra;
    hooks.steady_now = [this] {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steady_ns.load()));
    };
    hooks.process_task = [this](const EventRecalibrationTask& task, const CalibrationSnapshot&, const StationCfg&,
                                const EventRecalibrationConfig&, SkyFitSolverBackend&) { return on_process(task); };
    return hooks;
}

EventRecalibrationService& ServiceTest::MakeService(const std::vector<CameraConfig>& cameras, bool fixed_scale) {
    const PluginManager* plugins = fixed_scale ? solvers : minor1;
    // begin() is dereferenced directly, so the chosen manager must have loaded at least one
    // solver.
    const SkyFitSolverPluginEntry& entry = plugins->skyfit_solver.begin()->second;
    recal =
        std::make_unique<EventRecalibrationService>(service, store_owner, cn::Station(), cameras, entry, "{}", Hooks());
    std::string error;
    EXPECT_TRUE(recal->Start(&error)) << error;
    return *recal;
}

std::shared_ptr<Gate> ServiceTest::HoldSolves() {
    auto gate = std::make_shared<Gate>();
    // The lambda shares ownership of the gate. The test has to call Open, or the solve never
    // returns.
    on_process = [gate](const EventRecalibrationTask& task) {
        gate->Wait();
        return Qualified(task);
    };
    return gate;
}

std::weak_ptr<int> ServiceTest::ServiceLifetime() {
    auto token = std::make_shared<int>(0);
    extra.after_finalization_started = [token] {};
    return token;
}

EventRecalibrationRequest ServiceTest::Request(int camera_id, int event_id, double event_time) const {
    EventRecalibrationRequest r;
    r.camera_id = camera_id;
    r.event_id = event_id;
    r.event_time = event_time;
    r.image_path = dir / ("event" + std::to_string(event_id) + ".png");
    r.gray = Image(cn::kWidth, cn::kHeight, ImageFormatGray8);
    return r;
}

bool ServiceTest::SubmitEvent(int camera_id, int event_id, double event_time) {
    OptionalQueueReservation reservation = recal->TryReserve(camera_id);
    if (!reservation) return false;
    EventRecalibrationRequest request = Request(camera_id, event_id, event_time);
    return recal->Submit(*reservation, request);
}

bool ServiceTest::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Catches a condition that came true during the last sleep, and gives a zero timeout one
    // evaluation.
    return condition();
}

std::vector<CameraAutoCalibrationCandidate> ServiceTest::Rows(int night_id) {
    sql::Query q;
    q.where = "\"night_id\" = ?";
    q.args = {night_id};
    q.orderBy = "\"id\"";
    return Storage().GetAll(CameraAutoCalibrationCandidateTable(), q);
}

EventRecalibrationProcessResult ServiceTest::Qualified(const EventRecalibrationTask& task, double roll_turn) {
    EventRecalibrationProcessResult r;
    r.analysis.accepted = true;
    r.analysis.reason = 0;
    r.analysis.background_median = 25.0;
    EventSolveResult& s = r.solve;
    s.accepted = true;
    s.reason = 0;
    s.solution = cn::MountedSolution(task.base, task.request.event_time, roll_turn);
    for (int i = 1; i <= 40; ++i) {
        StarObservation o;
        o.id = i;
        o.x = 20.0 * i;
        o.y = 10.0 * i;
        s.observations.push_back(o);
    }
    // Matches, residuals, catalogue stars and flags are parallel lists of 30; observations 31 to
    // 40 stay unmatched. The figures below are set by hand to fit: 40 eligible, 30 matched, and 25
    // inliers for a ratio of 0.83.
    for (int i = 1; i <= 30; ++i) {
        s.matches.push_back(StarMatch{i, i, 1.0, 0.0, 0.0});
        s.residuals.push_back(StarResidual{0.1, 0.1, 0.14, 20.0});
        CatalogStar star;
        star.hr = i;
        star.name = "star";
        s.catalog_stars.push_back(star);
        s.validation_flags.push_back(i % 2);
    }
    EventSolveFigures& f = s.figures;
    f.eligible_star_count = 40;
    f.match_count = 30;
    f.inlier_count = 25;
    f.grid_cell_count = 6;
    f.inlier_ratio = 25.0 / 30.0;
    f.validation_rms_px = 0.5;
    f.validation_p90_px = 1.0;
    f.validation_max_px = 1.5;
    f.rank_score = 1.0;
    return r;
}

}  // namespace recal_test
