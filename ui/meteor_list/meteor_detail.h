#pragma once
// The detail column of a meteor list: the current meteor's picture or video
// with its classifier box, and the play and delete controls.
#include <string>

#include "ui/meteor_list/meteor_list_state.h"

// The area the overlay frames: the track's box, else its end points widened
// by 20 pixels, else the frame; clamped into a w x h frame.
Simd::Motion::Detector::MeteorRect MeteorCropRect(const Simd::Motion::Detector::Meteor& meteor, int w, int h);
// The classifier's box of an accepted meteor where it meets the crop.
Simd::Motion::Detector::MeteorRect MeteorOverlayRect(const Simd::Motion::Detector::Meteor& meteor,
                                                     const MeteorExtra* extra, int w, int h);
// Opens `path` into the state's reader (not playing yet).
bool OpenMeteorVideo(MeteorListState& state, const std::string& path);

// Draws the current meteor's preview; true when its delete button (shown
// with `show_delete`) was clicked.
bool DrawDetail(MeteorListState& state, bool show_video_controls, bool show_delete);

// The Latest toolbar's Play / Pause, disabled without a playable video.
void DrawPlayPauseButton(MeteorListState& state);
// Opens the current meteor's video and plays it; false when it cannot.
bool PlayPreviewVideo(MeteorListState& state);
// Closes the video and shows the picture again.
void StopPreviewVideo(MeteorListState& state);
