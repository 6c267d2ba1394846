#pragma once
// The event's clip: its snapshots, captioned when enabled, through the
// clip exporter.
#include <string>

#include "records/meteor.h"
#include "imaging/image.h"

struct MeteorSaveContext;

// True when a clip was made; its path is then in meteor.video. Otherwise
// `error` says why. Every event begun is ended or aborted, also when an
// exception passes through.
bool ExportMeteorVideo(Simd::Motion::Detector::Meteor& meteor, const MeteorSaveContext& context,
                       const std::string& base, const Image& event_image, const std::string& camera_tag,
                       std::string& error);
