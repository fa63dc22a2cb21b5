#ifndef CLIPCULL_EXPORTS_EDL_H_
#define CLIPCULL_EXPORTS_EDL_H_

#include <string>
#include <vector>

#include "exports/outcome.h"

// At most this many events fit one CMX 3600 list.
inline constexpr int EDL_MAX_EVENTS = 999;

// CMX 3600 edit decision lists: one cut event per kept segment on reel AX,
// each followed by its "* FROM CLIP NAME:" and "* SOURCE FILE:" lines. Source
// timecodes count from the clip's start timecode at its own rate; the record
// timecode runs at the lead clip's rate and drop mode from 01:00:00:00 without
// a gap, on into the next list when one holds more than EDL_MAX_EVENTS events.
// Always at least one list; list k > 1 is titled after the run with "-k".
std::vector<std::string> edl_lists(const std::vector<clip_outcome>& clips,
                                   const run_info& run);

#endif  // CLIPCULL_EXPORTS_EDL_H_
