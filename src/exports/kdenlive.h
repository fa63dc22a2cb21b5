#ifndef CLIPCULL_EXPORTS_KDENLIVE_H_
#define CLIPCULL_EXPORTS_KDENLIVE_H_

#include <string>
#include <vector>

#include "exports/outcome.h"
#include "exports/timecode.h"

// A Kdenlive project as Kdenlive 22.12 lays one out, which melt renders as
// well: every analysed clip in the bin (its producer listed in main_bin with
// a kdenlive:id), and a timeline of black_track, one audio track holding the
// kept segments of the clips with sound (when any has sound) and one video
// track holding every kept segment, each track a tractor of two playlists.
// Frames as mlt_timeline_of counts them.
std::string kdenlive_text(const std::vector<clip_outcome>& clips,
                          const run_info& run);

// The value of a Kdenlive bin clip's "kdenlive:markers": a JSON list of
// point markers, one at the start of each range ("pos" in frames at the
// profile's rate, "comment" the label, what became of it and its length,
// "type" the Kdenlive marker colour nearest the reason's); ranges starting on
// one frame share a marker. Empty for a clip with no range.
std::string kdenlive_clip_markers(const clip_outcome& c, frame_rate profile);

#endif  // CLIPCULL_EXPORTS_KDENLIVE_H_
