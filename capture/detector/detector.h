#pragma once
// The built-in meteor detector: frame differencing, segmentation and object
// tracking on the full-resolution gray frame. One detector per camera, driven
// from one thread at a time; it takes no lock.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <spdlog/logger.h>

#include "capture/detector/detector_memory.h"
#include "capture/detector/detector_options.h"
#include "capture/detector/detector_types.h"
#include "capture/detector/frame_gaps.h"
#include "records/frame_bundle.h"

namespace Simd::Motion::Detector {

using MeteorList = std::vector<std::shared_ptr<Meteor>>;

struct Size {
    int64_t width = 0;
    int64_t height = 0;
    bool operator==(const Size&) const = default;
};

class Detector {
public:
    // A null logger means the process's default logger.
    explicit Detector(std::shared_ptr<spdlog::logger> logger = nullptr);
    virtual ~Detector();

    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;

    // Validated first; throws std::invalid_argument and keeps the old settings.
    void SetOptions(const DetectorOptions& newOptions);
    void SetModel(DetectorModel newModel);
    const DetectorOptions& Options() const { return options; }

    MeteorList ProcessFrame(std::shared_ptr<vtFrame> frame, double t);
    // The next frame follows frames the camera withheld as damaged: it is
    // compared with none before it and starts the comparison afresh, while
    // tracks and waiting meteors go on.
    void RestartDifference() { intake_.restartDifference = true; }

    // End of a file scan: decides every open track and releases or rejects
    // every waiting meteor; the objects are gone afterwards.
    MeteorList Finish();

    // Drops all detection state but the model and the settings; warns when
    // pending meteors are discarded and writes a "clear" pending row.
    void Clear();

    size_t TrackedObjectCount() const { return tracking_.objects.size(); }
    size_t MovingRegionCount() const { return segmentation_.regions.size(); }
    DetectorMemory Memory() const;

private:
    // Tests set up and observe single stages through this view.
    friend class DetectorTestView;

    // Stages, in the order ProcessFrame runs them.
    void Calibrate(const Size& size);
    void CheckTimeReset(double t, MeteorList& result);
    void TakeFrame(std::shared_ptr<vtFrame> frame, double t);
    void EstimateDifference();
    void Segment();
    // Tracking, classification, chains, pending meteors and chain pruning
    // for the current frame's regions.
    MeteorList TrackRegions();
    MeteorList TrackObjects();
    void ClassifyObjects();

    // Calibration helpers.
    void SetRoiPolygon();
    void InitSearchArea();
    void BuildRoiMask();
    void BuildBlocks();
    void AllocateBuffers();

    // Tracking.
    MeteorList RetireObjects();
    void LinkObjects();
    void CreateObjects();
    bool AppendTrackPoint(Object& object, const std::shared_ptr<MovingRegion>& region);
    void RecordTrackEnd(Object* object, bool confirmed);
    void SyncObjectToChain(Object& object);
    // Direction and speed from the chain's recent points.
    static void UpdateChainDirection(MotionChain& chain);
    int32_t CreateChain(bool ambiguous);
    MotionChain* FindChain(int32_t id);
    void PruneChains(double t);

    // Motion chains: assignment of new objects, matching, merging, eviction.
    void AssignChain(Object& object, const MovingRegion& region);
    bool JoinChain(Object& object, const MovingRegion& region, int32_t id);
    // A newcomer joins a chain before its own motion is known. Once it moves
    // several times faster than the chain's other fragments (a meteor that
    // appeared beside an aircraft or an insect) it is not one of them: it
    // leaves the chain and keeps its own start time.
    bool OutrunsChain(const Object& object);
    // Where a meteor crosses an aircraft's track, neither takes the other's
    // regions: a fragment that keeps to its chain's pace does not take a step
    // that outruns the chain, and a fast track does not go on at a crawl.
    bool StepLeavesPace(const Object& object, const MovingRegion& region);
    // A meteor's pace at the least; under it an aircraft's or a satellite's.
    static constexpr double kFastPxPerFrame = 5.0;
    // A fast track (5 px a frame or more) followed at a quarter of its speed
    // or less: what follows is something else, crawling past.
    bool Crawls(double fastSpeed, double stepSpeed) const;
    // The same for a newcomer at `p`, `gap` s after a track's or a chain's
    // end (an aircraft's next blink beside where a meteor's track stopped),
    // once the stream's own pace has set in.
    bool CrawlsFromEnd(const TrackEnd& end, const Point& p, double gap) const;
    // The chain's other fragments' speed along their path; false while they
    // span too short a time to tell.
    bool ChainPace(const MotionChain& chain, int32_t objectId, double& speed) const;
    bool Outruns(double speed, double pace) const;
    double OwnSpeed(const Object& object) const;
    double SpeedOverSteps(const Point& from, const Point& to, double seconds, size_t steps) const;
    // Also gives the chain the end of its remaining points, ends it when
    // none of them is tracked and erases it when nothing is left.
    void LeaveChain(Object& object);
    // Whether the object is in a chain that another track began.
    bool JoinedAChain(const Object& object);
    // After withheld pictures: tracks that joined a chain just before them
    // leave it (see the definition).
    void LeaveChainsBeforeRestart();
    // The box of a chain point's region while its object is known, else the point itself.
    Rect BoxOfChainPoint(const ChainPoint& point) const;
    bool EvictMotionChain(bool makingAmbiguous);
    bool MergeChains(int32_t target, int32_t source, bool markAmbiguous);
    TrackEnd ChainTrackEnd(const MotionChain& chain) const;
    // A chain's direction and pace are read over its last points, this many.
    static constexpr size_t kChainRecentPoints = 8;
    // Pace of a chain over its recent points.
    double RecentPace(const std::vector<ChainPoint>& pts) const;
    static TrackEnd TrackEndWithChainDirection(const TrackEnd& end, const MotionChain& chain);
    bool IsTightMatch(const Rect& region, const TrackEnd& end, double gap) const;
    double DiagonalScale() const;
    float HeadingLimit() const;
    void ReassembleInsectChains(double t, bool final, double hold);

    // Meteor decision.
    std::shared_ptr<Meteor> DecideMeteor(Object& object, const char* stage);
    std::shared_ptr<Meteor> MakeMeteorFromTrack(const Object& object) const;
    bool RescueShortTrack(Object& object, const char* tag, MeteorList& out);
    ChainEvaluation EvaluateChain(int32_t chainId, float limit);
    bool BottomBoundaryHit(const Object& object) const;
    bool InsideRoiMask(const Rect& box, int64_t margin) const;

    // Pending meteors.
    bool StagePending(int32_t chainId, PendingCandidate candidate);
    // Under 5 px a frame once the stream's pace has set in: an aircraft's or
    // a satellite's pace, not a meteor's. An ambiguous chain holds such a
    // candidate like any chain, so that a blinking aircraft whose pieces are
    // too many to tell apart still outlasts the hold.
    bool Crawling(const PendingCandidate& candidate) const;
    bool HoldsOnlyCrawling(const MotionChain& chain) const;
    void ResolveAmbiguousPending(MotionChain& chain, double t, bool idle, double hold);
    bool AdmitPending(int32_t chainId, PendingCandidate& candidate);
    bool PendingOverCapacity(const MotionChain& chain, const PendingCandidate& candidate) const;
    size_t NewFrameRefs(const Meteor& meteor) const;
    uint64_t PendingEstimatedBytes() const;
    size_t PendingChainCount() const;
    bool RejectForChainDuration(int32_t chainId, PendingCandidate& candidate);
    void DropPending(PendingCandidate& candidate, int32_t chainId, const char* word);
    void ReleasePendingOverflow(PendingCandidate& candidate, int32_t chainId, const char* word);
    void RejectChainPending(MotionChain& chain, const char* word, bool forDuration);
    void ReleaseChainPending(MotionChain& chain, const char* word, bool asOverflow = false);
    void ReleaseFrameRefs(const PendingCandidate& candidate);
    void SetObjectReason(int32_t objectId, bool forDuration);
    std::vector<int32_t> ParentCandidates(const MotionChain& chain);
    void ResolveChainParents(double t, bool idle);
    void ResolvePending(double t, bool idle);

    // Diagnostic tables.
    bool DiagnosticsOn() const;
    void AppendDiagnosticRow(std::string_view name, std::string_view row) const;
    std::string SourceLabel() const;
    void WriteDecisionRow(const char* stage, int32_t objectId, const char* decision, const char* reason,
                          const Meteor& meteor, double centroidDist, double bboxDiag, double dev, uint64_t points,
                          int32_t chainId, const ChainEvaluation* evaluation) const;
    void WritePendingRow(const char* stage) const;

    void ComputeBlockThresholds(const Image& gray);
    void BeginRowPass();
    void DifferenceRow(int64_t y);
    void ThresholdRow(int64_t y);
    void ClearSegmentationLabels();
    // The fills of Segment: regions without their masks.
    void FindRegions();
    void FillRegion(MovingRegion& region, const Image& gray, int64_t x, int64_t y);
    // False when the region was not kept (too small, round, too large).
    bool FinishRegion(const std::shared_ptr<MovingRegion>& region);
    // The last idle region of the pool, or a new one; it stays idle until
    // the caller takes it off the idle list.
    std::shared_ptr<MovingRegion> NextRegion(uint8_t label, int32_t level);
    void CollectIdleRegions();
    void CopyMask(MovingRegion& region) const;
    void WriteSegmentationRow(const MovingRegion& region, const char* reason) const;
    void WriteObjectRow(int32_t id, const char* reason, const Rect& rect, uint64_t traj) const;
    Rect SearchBox(const Object& object, const Rect& base, int64_t margin) const;
    Point PredictedPosition(const Object& object) const;
    bool MergeContinuation(Object& object);
    void TrimFrames(std::vector<std::shared_ptr<vtFrame>>& frames) const;
    void FillTrackEndDirection(TrackEnd& end, const Object& object) const;
    void InheritStartTime(Object& object, const Point& p, double t, const std::vector<int32_t>& chainIds);
    std::shared_ptr<Meteor> BuildMeteor(const Object& object, double duration) const;
    void WriteCandidateRow(const char* stage, const char* decision, const char* word, const PendingCandidate& c,
                           int32_t chainId, const ChainEvaluation* evaluation) const;

    // Pending caps: the same figures bound the pending meteors and fill the memory report.
    PendingCaps PendingLimits() const;

    std::shared_ptr<spdlog::logger> log;
    DetectorModel model;
    DetectorOptions options;

    // The frame being worked on, the one before it and the ring of recent ones.
    struct IntakeState {
        std::shared_ptr<vtFrame> current_frame;
        Image last_frame;
        bool hasPrevious = false;
        bool restartDifference = false;
        // When differencing last restarted after pictures the camera withheld:
        // what moved across them is unknown, so no chain that ended before
        // it is continued after it.
        double restartTime = -std::numeric_limits<double>::infinity();
        double currentTime = 0.0;
        double frameInterval = 0.0;
        FrameGaps frameGaps;
        std::vector<std::shared_ptr<vtFrame>> frameRing;
    } intake_;

    // Working sizes, pyramid levels, region of interest and search areas, set by Calibrate.
    struct GeometryState {
        Size frameSize;
        Size workSize;
        int64_t scale = 1;
        int64_t levels = 0;
        int64_t levelCount = 1;
        int32_t levelBias = 3;
        std::vector<Point> roiPolygon;
        std::vector<Image> roi_mask;
        std::vector<Block> blocks;
        int64_t blockSide = 0;
        int64_t blocksPerRow = 0;
        std::vector<SearchArea> searchAreas;
        std::vector<Image> scaled;
        std::vector<Image> work_buffer;
        std::vector<Image> texture;
        int32_t createThreshold = 0;
        int64_t shiftThreshold = 0;
    } geometry_;

    // The thresholded difference and what feeds it: accumulation, adaptive
    // block thresholds and the persistent-hit map. The row scratch is kept
    // across frames so a warm detector allocates nothing per frame.
    struct DifferenceState {
        Image diff;
        Image accum;
        int32_t accumCount = 0;
        std::vector<int32_t> blockThresholds;
        int32_t blockThresholdCounter = 0;
        Image hitMap;
        Image hitMask;
        Image hitDecayImage;
        int32_t hitDecayCounter = 0;
        std::vector<Image> difference;
        Image preMedian;                   // difference before the median when it is not accumulated first
        std::vector<uint8_t> medianRow;    // one median-filtered row
        std::vector<uint8_t> medianAbove;  // the filtered row above it
        std::vector<uint8_t> zeroRow;
        std::vector<uint8_t> onesRow;
        std::vector<uint8_t> roiRowFull;    // per row: every ROI mask pixel is 255
        std::vector<uint8_t> rowHasBright;  // per row: a bright ROI pixel inside the search border
        std::vector<uint8_t> hitRowLive;    // per row: the hit map may hold non-zero values
        std::vector<size_t> rowRunBegin;    // per row: first run of the search area's runs
        struct RowPass {
            bool accumulating = false;
            bool accumBefore = false;
            bool restartWindow = false;
            bool useRoi = false;
            bool adaptive = false;
            bool hits = false;
            Image* source = nullptr;
            uint8_t globalThreshold = 0;
            uint8_t hitIncrement = 0;
            uint8_t hitDecay = 0;
            uint8_t hitLimit = 0;
        } rowPass;
    } difference_;

    // The moving regions of the current frame and the pool they come from.
    struct SegmentationState {
        std::vector<Image> seg_mask;
        std::vector<std::shared_ptr<MovingRegion>> regions;
        Rect labelledArea;  // union of the previous segmentation's filled pixels
        std::vector<Point> fillStack;
        // Regions used again once no trajectory and no region list holds them;
        // idle ones keep at most a working frame's worth of mask pixels.
        std::vector<std::shared_ptr<MovingRegion>> regionPool;
        std::vector<size_t> idleRegions;  // indices into regionPool
        int32_t nextMovingId = 0;
        uint64_t regionCapHits = 0;
    } segmentation_;

    // Tracked objects, the ones decided this frame and the ends of past tracks.
    struct TrackingState {
        std::vector<std::shared_ptr<Object>> objects;
        std::vector<std::shared_ptr<Object>> finishedObjects;
        std::vector<std::shared_ptr<Object>> keptObjects;
        int32_t nextObjectId = 0;
        std::vector<TrackEnd> trackEnds;
        uint64_t objectCapHits = 0;
    } tracking_;

    // Motion chains: fragments of one motion linked across gaps.
    struct ChainState {
        std::vector<MotionChain> chains;
        int32_t nextChainId = 0;
        double lastChainPruneTime = 0.0;
    } chains_;

    // Accepted meteors waiting in their chains, the frames they hold and
    // the meteors released and ready to hand out.
    struct PendingState {
        std::unordered_map<const void*, int64_t> frameRefs;
        int64_t pendingCount = 0;
        uint64_t stagedTotal = 0;
        uint64_t releasedTotal = 0;
        uint64_t rejectedTotal = 0;
        uint64_t overflowReleasedTotal = 0;
        MeteorList readyMeteors;
    } pending_;
};

}  // namespace Simd::Motion::Detector
