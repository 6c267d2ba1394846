/*
 * Lets a test start the later stages of the detector from a state it writes itself, without
 * feeding frames that would lead there. The constructor runs one frame so that geometry exists,
 * then empties the track ends and chains. The Add helpers write into the detector's own lists
 * through View, and NewObject sets the clock and sends one object through chain assignment. Log
 * text and diagnostic files stay with the bench, where tests read them back.
 */
#pragma once
// A calibrated 1920 x 1080 detector with hand-made chains, track ends,
// objects and meteors, for the chain, decision and pending tests.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "capture/detector/detector.h"
#include "records/meteor.h"
#include "tests/capture/detector/detector_scene.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/capture/detector/detector_test_view.h"

namespace back_half {

using namespace Simd::Motion::Detector;

inline Rect Box(int64_t cx, int64_t cy, int64_t half = 2) {
    return {cx - half, cy - half, cx + half, cy + half};
}

struct Bench {
    TempDir folder;
    std::ostringstream text;
    // Declared after text because its logger writes into text: the stream has to be built first
    // and destroyed later.
    Detector d;

    explicit Bench(DetectorOptions o = detector_scene::PlainOptions(), int64_t w = 1920, int64_t h = 1080)
        : d(Logger(text)) {
        o.diagnostics = true;
        o.diagnosticsDir = folder.path();
        d.SetOptions(o);
        d.ProcessFrame(detector_scene::MakeFrame(w, h), 1.0);
        View(d).tracking().trackEnds.clear();
        View(d).chains().chains.clear();
    }
    static std::shared_ptr<spdlog::logger> Logger(std::ostringstream& out) {
        auto log = std::make_shared<spdlog::logger>("back", std::make_shared<spdlog::sinks::ostream_sink_st>(out));
        log->set_pattern("%v");
        log->set_level(spdlog::level::trace);
        return log;
    }

    // A chain with the given points, all of one fragment unless ids are given.
    MotionChain& AddChain(const std::vector<ChainPoint>& points, bool ended = true) {
        const int32_t id = View(d).CreateChain(false);
        // Needs room under the chain limit: CreateChain gives a negative id when a full list
        // cannot make any.
        MotionChain& c = *View(d).FindChain(id);
        c.points = points;
        // Ids are kept once each, in order of first appearance: points of 1, 1, 2, 1 give {1, 2}.
        for (const auto& p : points)
            if (std::find(c.objectIds.begin(), c.objectIds.end(), p.objectId) == c.objectIds.end())
                c.objectIds.push_back(p.objectId);
        if (!points.empty()) {
            c.lastTime = points.back().time;
            c.lastRect = Box(points.back().x, points.back().y);
        }
        c.ended = ended;
        return c;
    }

    TrackEnd& AddEnd(int32_t chainId, int64_t x, int64_t y, double endTime, double startTime, bool confirmed,
                     double dirX = 0, double dirY = 0, double speed = 0) {
        TrackEnd e;
        e.x = x;
        e.y = y;
        e.endTime = endTime;
        e.startTime = startTime;
        e.rect = Box(x, y);
        e.chainId = chainId;
        e.confirmed = confirmed;
        e.dirX = dirX;
        e.dirY = dirY;
        e.speed = speed;
        // Without a speed the end has no direction, so it is matched by distance alone.
        e.dirValid = speed > 0;
        View(d).tracking().trackEnds.push_back(e);
        return View(d).tracking().trackEnds.back();
    }

    // A new object for a region of the given box at time t, run through chain assignment.
    std::shared_ptr<Object> NewObject(const Rect& r, double t) {
        auto region = std::make_shared<MovingRegion>(3, r, 0, t);
        auto o = std::make_shared<Object>();
        o->id = View(d).tracking().nextObjectId++;
        o->trajectory.push_back(region);
        o->startTime = o->lastTime = t;
        // No frame is processed here, so the clock is moved to t by hand before assignment. The
        // object is not put in the tracked list; a test that needs it there adds it.
        View(d).intake().currentTime = t;
        View(d).AssignChain(*o, *region);
        return o;
    }

    // A pending meteor whose frames are `frames` distinct snapshots.
    static PendingCandidate Candidate(int32_t objectId, int frames, double eventTime = 1.0) {
        PendingCandidate c;
        c.meteor = MakeMeteor();
        c.meteor->eventTime = eventTime;
        for (int i = 0; i < frames; ++i) c.meteor->frames.push_back(std::make_shared<Simd::Motion::vtFrame>());
        c.meteor->trajectory.resize(3);
        c.objectId = objectId;
        c.points = 3;
        return c;
    }

    // Reason words of the decision rows with the given decision.
    std::vector<std::string> Reasons(const std::string& decision) const {
        std::vector<std::string> out;
        for (const auto& line : ReadLines(folder / "builtin_decisions_v2.tsv")) {
            std::vector<std::string> cols;
            std::stringstream s(line);
            for (std::string c; std::getline(s, c, '\t');) cols.push_back(c);
            // Decision and reason are the fifth and sixth columns; shorter rows are passed over.
            if (cols.size() > 5 && cols[4] == decision) out.push_back(cols[5]);
        }
        return out;
    }
};

// Points of one fragment along a line, `step` s apart.
inline std::vector<ChainPoint> Line(int32_t objectId, double t0, double step, int n, int x0, int y0, int dx, int dy) {
    std::vector<ChainPoint> pts;
    // Line(7, 0.8, 0.04, 6, 80, 100, 4, 0) ends at x = 100 at 1.0 s: n points make n - 1 steps.
    for (int i = 0; i < n; ++i) pts.push_back({t0 + i * step, x0 + i * dx, y0 + i * dy, objectId});
    return pts;
}

}  // namespace back_half
