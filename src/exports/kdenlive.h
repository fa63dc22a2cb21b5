#ifndef CLIPCULL_EXPORTS_KDENLIVE_H_
#define CLIPCULL_EXPORTS_KDENLIVE_H_

#include <string>
#include <vector>

#include "exports/outcome.h"
#include "exports/review.h"
#include "exports/timecode.h"

// A Kdenlive project as Kdenlive 22.12 lays one out, which melt renders as
// well: every analysed clip in the bin (its producer listed in main_bin with
// a kdenlive:id, rated and tagged Kept or Rejected), and a timeline of
// black_track, one audio track holding the kept segments of the clips with
// sound (when any has sound) and one video track holding every kept
// segment, each track a tractor of two playlists; each segment's picture and
// sound grouped as one (an AVSplit group), the document's marker categories
// one per reason, and its channels as many as the widest sound's (2, 4 or
// 6). Frames as mlt_timeline_of counts them.
std::string kdenlive_text(const std::vector<clip_outcome>& clips,
                          const run_info& run);

// The marker category of a range: 0 for a kept one, else 1 + its reason's
// place in the reasons table, each named and coloured as the reason.
int review_category(const review_range& x);

// The value of a Kdenlive bin clip's "kdenlive:markers": a JSON list of
// point markers, one at the start of each kept range, flag and cut range of
// a reason seen in the picture ("pos" in frames at the profile's rate,
// "comment" its label, "type" its review_category); the cuts of other
// reasons (the trims, the margin) are left out, as they start where a
// timeline clip ends. Ranges starting on one frame share a marker, their
// labels joined by " + ", in the first one's category. Empty for a clip
// with no range so marked.
std::string kdenlive_clip_markers(const clip_outcome& c, frame_rate profile);

#endif  // CLIPCULL_EXPORTS_KDENLIVE_H_
