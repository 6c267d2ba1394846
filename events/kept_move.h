#pragma once
// A kept event takes another id when its own went to another event. The
// move is safe against a kill at any step: the event's marker records the
// move before any file is placed, and the marker's rename to the new base
// is the one step that decides which copy is the event. Before it the new
// files are a stray copy, after it the old ones; the next start's recovery
// removes whichever a kill left.
#include <cstdint>
#include <string>

#include "events/event_move.h"
#include "events/kept_events.h"

// Moves the event's files, sidecar and marker to the id and updates
// `event`. Throws when the move fails, leaving the event whole under its
// old id. `step` is the test seam of event_move.h.
void MoveKeptEvent(KeptEvent& event, int32_t id, const MoveStep& step = {});

// Removes the stray copy a killed move left of the event whose marker
// stands for `base`; true when the marker recorded a move.
bool SettleKeptMove(const std::string& base);
