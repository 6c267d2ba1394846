#pragma once
// One event's files (picture, clip, crops, sidecar) and its database rows.
#include <cstdint>
#include <string>

#include "records/meteor.h"
#include "imaging/image.h"
#include "store/meteor_rows.h"

struct MeteorSaveContext;
struct MeteorClassification;
struct MeteorOutputPaths;

struct MeteorSaveResult {
    bool saved = false;
    int32_t meteor_id = -1;
    std::string picture_path;
    // The data disk refused a file (full, over quota, read-only): nothing of
    // the event was kept; it can be saved again once the disk takes files.
    bool disk_refused = false;
    std::string disk_cause;
};

// Stores the event: every file is written to a temporary in its folder and
// flushed, then the rows commit (one transaction: the meteor row, its final
// names, the meteorExtra row; the sidecar is written inside it), then the
// temporaries are renamed. A busy database is waited for (the context's
// busy_wait). When the database refuses the rows (read-only, full) the files
// take their final names and the event waits in the context's kept events;
// saved is then false but the id is kept. Any other failure before the
// commit removes every file and gives id -1; disk_refused tells when the
// data disk was the cause. A clip that fails for another reason leaves the
// event without a clip and a warning naming the event. The overlay is drawn into
// event_image. `counter` is the last id handed out; the event's id is
// ProposeMeteorId's.
MeteorSaveResult WriteMeteorOutputs(Simd::Motion::Detector::Meteor& meteor, const MeteorSaveContext& context,
                                    Image& event_image, const MeteorClassification& classification,
                                    const MeteorOutputPaths& paths, int32_t& counter);

// The id a new event is proposed: above every id the store names (events,
// recalibration candidates, calibrations) and every id of an event kept for
// it; `counter` + 1 when the store cannot be read.
int32_t ProposeMeteorId(const MeteorSaveContext& context, int32_t counter);

// The classifier's crop, else the meteor's box cut from the event image,
// reduced so that its longer side is at most 256.
Image MakeMeteorThumbnail(const Simd::Motion::Detector::Meteor& meteor, const Image& event_image, const Image& roi);

MeteorExtra MakeMeteorExtra(const Simd::Motion::Detector::Meteor& meteor, const MeteorClassification& classification);

// The sidecar: sorted keys, four-space indent, one final newline; invalid
// UTF-8 in texts is replaced.
std::string MeteorSidecarJson(const Simd::Motion::Detector::Meteor& meteor, const MeteorSaveContext& context,
                              const MeteorClassification& classification, const MeteorOutputPaths& paths,
                              const std::string& base);
