#ifndef CLIPCULL_EXPORTS_SOURCE_GRID_H_
#define CLIPCULL_EXPORTS_SOURCE_GRID_H_

#include <vector>

#include "exports/clock.h"
#include "exports/outcome.h"

// The clip whose rate and size a timeline takes: the first analysed one
// with a kept segment, else the first analysed one; null when none was.
// A timeline of every clip `whole` keeps something of each: its first
// analysed clip.
const clip_outcome* timeline_lead(const std::vector<clip_outcome>& clips,
                                  bool whole = false);

// The spans of `c` a timeline lays out, in frame order: its kept segments,
// or, `whole`, one span over all its decoded frames (at least one); none of
// a clip that was not analysed.
std::vector<frame_span> timeline_spans(const clip_outcome& c, bool whole);

#endif  // CLIPCULL_EXPORTS_SOURCE_GRID_H_
