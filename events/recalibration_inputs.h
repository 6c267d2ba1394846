#pragma once
// The two images a recalibration request carries: the event image in gray
// (taken before the caption is drawn) and the camera's detection mask.
#include <cstdint>

#include "imaging/image.h"

struct MeteorSaveContext;

bool RecreateGrayImage(uint64_t width, uint64_t height, Image* image);
bool MakeRecalibrationGrayImage(const MeteorSaveContext& context, const Image& event_image, Image* gray);
// True with an empty mask when the camera has none published.
bool CopyRecalibrationMask(const MeteorSaveContext& context, int32_t camera_id, uint64_t width, uint64_t height,
                           Image* mask);
