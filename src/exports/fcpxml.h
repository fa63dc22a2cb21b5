#ifndef CLIPCULL_EXPORTS_FCPXML_H_
#define CLIPCULL_EXPORTS_FCPXML_H_

#include <string>
#include <vector>

#include "exports/outcome.h"
#include "exports/timecode.h"

// An FCPXML 1.9 document: a format per distinct rate and size, an asset
// per analysed clip, and a project whose spine holds one asset-clip per
// kept segment. Every time is a whole number of frames of its format; the
// sequence takes the run's timeline (timeline_of), and a clip of a rate no
// editor holds is counted on the timeline's grid (clip_grid_of).
std::string fcpxml_text(const std::vector<clip_outcome>& clips,
                        const run_info& run);

// Seconds of `frames` frames at `r`, as FCPXML writes time: "1001/30000s",
// "2s", "0s".
std::string fcpxml_time(long long frames, frame_rate r);

#endif  // CLIPCULL_EXPORTS_FCPXML_H_
