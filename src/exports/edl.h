#ifndef CLIPCULL_EXPORTS_EDL_H_
#define CLIPCULL_EXPORTS_EDL_H_

#include <string>
#include <vector>

#include "exports/outcome.h"

// At most this many events fit one CMX 3600 list.
inline constexpr int EDL_MAX_EVENTS = 999;

// One CMX 3600 list and what its file's name adds to the run's name.
struct edl_list {
  std::string suffix;  // "", "-2", "-25fps", "-29.97fps-df-2"
  std::string text;
};

// CMX 3600 edit decision lists, one rate to a list: the kept segments of the
// clips of one rate and drop mode, in the order of the clips, make one list
// whose record side runs at that rate from 01:00:00:00 (01:00:00;00 with
// drop) without a gap, on into a next list when it holds more than
// EDL_MAX_EVENTS events. A run of one rate gives lists suffixed "", "-2", ...;
// a run of several rates suffixes each rate's lists by the rate ("-25fps",
// "-29.97fps-df"), in the order the rates first come. Each event is a cut
// of a reel named after its clip (at most 8 characters, unique in the
// rate's lists) on V, or with the clip's sound on B (one channel) or AA/V,
// followed by "* FROM CLIP NAME:" and "* FROM FILE:" (the path). Source
// timecodes count from the clip's start timecode; source and record
// durations are equal. Always at least one list.
std::vector<edl_list> edl_lists(const std::vector<clip_outcome>& clips,
                                const run_info& run);

#endif  // CLIPCULL_EXPORTS_EDL_H_
