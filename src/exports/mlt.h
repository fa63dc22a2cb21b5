#ifndef CLIPCULL_EXPORTS_MLT_H_
#define CLIPCULL_EXPORTS_MLT_H_

#include <string>
#include <vector>

#include "exports/outcome.h"

// An MLT XML document for Shotcut, Kdenlive and melt: the profile of the
// timeline's lead clip (its rate and size), a producer per analysed clip, and
// a tractor whose one video playlist holds an entry per kept segment, in and
// out inclusive frames at the profile rate. A clip of another rate is placed
// by the nearest frames of the profile, as MLT conforms it.
std::string mlt_text(const std::vector<clip_outcome>& clips,
                     const run_info& run);

#endif  // CLIPCULL_EXPORTS_MLT_H_
