#pragma once
// The still preview of a meteor: its saved picture, or its frame snapshots
// stacked, uploaded into a list's preview texture.
#include <cstdint>
#include <string>

#include "records/meteor.h"
#include "imaging/image.h"

struct MeteorListState;

// The per-pixel maximum of the meteor's snapshots (colour where there is
// one) as Rgb24 into `out` (cleared first); snapshots of another size or
// format than the first are left out. False when none has pixels.
bool StackMeteorFrames(const Simd::Motion::Detector::Meteor& meteor, Image& out);

// Loads the picture file, uploads it and writes its size (also when the
// upload fails). False, with the sizes untouched, when it cannot be read.
bool LoadPreviewPicture(const std::string& path, MeteorListState& state, int32_t& width, int32_t& height);

// A non-empty Rgb24 image into the state's preview texture.
bool UploadPreviewTexture(MeteorListState& state, const Image& image);
