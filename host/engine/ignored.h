// Loop commands the engine will do nothing with. The engine drops such a
// command without a word; the timeline should say so, since a press that
// changes nothing is what a player notices first.
#pragma once
#include "timeline.h"

// Why the engine will ignore cmd on track (LC_*; track unused for
// LC_ALL_TRACKS and LC_CLEARALL), judged from the looper as s shows it at
// the block boundary where the command is handled; nullptr when it acts.
// A redo refused because a different master was recorded since cannot be
// told beforehand: see redo_refused.
const char *loop_ignored(const Snap &s, int cmd, int track);

// After the block: an undo command that found a redo available (undo entry
// 2 in before) and left it so, the version stepping at most once (a pass
// of the engine's own finishing), was a refused redo.
bool redo_refused(const Snap &before, const Snap &after, int track);
